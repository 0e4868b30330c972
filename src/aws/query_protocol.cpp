/*
 * Sends form-encoded action calls and reads the XML answers through thin wrappers over libxml2.
 * QueryServiceClient::call builds the body, passes it to perform together with parse_xml_error as
 * the reader of error answers, and parses the body that comes back. XmlDocument owns the parsed
 * tree, and XmlNode only points into it. A lookup that finds nothing gives an empty node, on which
 * further lookups are harmless, so callers can chain them and test the end result.
 */
#include "aws/query_protocol.hpp"

#include <libxml/parser.h>

#include <climits>
#include <mutex>

#include "aws/xml_nodes.hpp"

namespace zelko::aws {

namespace {

void init_libxml() {
  // libxml2 must be initialised once before threads parse concurrently.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The type check matters because blanks and line breaks between elements are nodes too, and
// libxml2 names such nodes "text", which a search for an element of that name would otherwise
// match.
bool named(const xmlNode* n, std::string_view name) {
  return n->type == XML_ELEMENT_NODE && n->name != nullptr &&
         std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

}  // namespace

std::string XmlNode::name() const {
  return node_ == nullptr || node_->name == nullptr ? std::string() : reinterpret_cast<const char*>(node_->name);
}

std::string node_text(const xmlNode* node) {
  if (node == nullptr) return {};
  // libxml2 returns a new copy that the caller owns, so it is copied into a string and released
  // with xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

// A missing attribute and an empty one both give an empty string. The value from xmlGetProp is an
// owned copy, released like the one in node_text.
std::string node_attribute(const xmlNode* node, const char* name) {
  if (node == nullptr) return {};
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::string XmlNode::text() const { return node_text(node_); }

XmlNode XmlNode::child(std::string_view name) const {
  if (node_ == nullptr) return {};
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (named(c, name)) return XmlNode(c);
  }
  return {};
}

std::vector<XmlNode> XmlNode::children(std::string_view name) const {
  std::vector<XmlNode> out;
  if (node_ == nullptr) return out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (named(c, name)) out.emplace_back(c);
  }
  return out;
}

// Each step takes the first child of that name and does not go back: if only the second A holds a
// B, the path A, B gives an empty node. An empty path gives the node itself.
XmlNode XmlNode::at(std::initializer_list<std::string_view> path) const {
  XmlNode n = *this;
  for (auto p : path) n = n.child(p);
  return n;
}

// Looks through a child's whole subtree before its next sibling, so in <r><a><x/></a><x/></r> a
// search for x from r finds the one inside a. The starting node itself is not tested.
XmlNode XmlNode::find(std::string_view name) const {
  if (node_ == nullptr) return {};
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (named(c, name)) return XmlNode(c);
    if (XmlNode deeper = XmlNode(c).find(name)) return deeper;
  }
  return {};
}

// Tells a missing child (nullopt) from one that is present but empty (an empty string), which
// text() alone cannot.
std::optional<std::string> XmlNode::child_text(std::string_view name) const {
  const XmlNode c = child(name);
  if (!c) return std::nullopt;
  return c.text();
}

XmlDocument XmlDocument::parse(std::string_view xml) {
  init_libxml();
  // xmlReadMemory takes the length as an int, so a larger size must be refused before the cast.
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) throw AwsResponseError("XML answer too large");
  XmlDocument d;
  // Adding XML_PARSE_NOENT would turn on entity substitution. The NOERROR and NOWARNING flags keep
  // libxml2 from printing its own messages, and "answer.xml" is just a label for the document.
  d.doc_.reset(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "answer.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!d.doc_ || xmlDocGetRootElement(d.doc_.get()) == nullptr) throw AwsResponseError("The answer is not valid XML");
  return d;
}

XmlNode XmlDocument::root() const { return XmlNode(xmlDocGetRootElement(doc_.get())); }

QueryServiceClient::QueryServiceClient(ClientConfig config, std::string api_version)
    : ServiceClient(std::move(config)), api_version_(std::move(api_version)) {}

XmlDocument QueryServiceClient::call(const std::string& action, const QueryParams& params, bool sign) const {
  QueryParams all{{"Action", action}, {"Version", api_version_}};
  // Appended without a check for duplicates, so params should not contain Action or Version.
  all.insert(all.end(), params.begin(), params.end());
  Call c;
  c.operation = action;
  c.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  c.body = form_encode(all);
  c.sign = sign;
  const HttpResponse r = perform(c, &parse_xml_error);
  return XmlDocument::parse(r.body);
}

AwsServiceError parse_xml_error(const HttpResponse& response, const std::string& operation) {
  std::string code;
  std::string message;
  std::string request_id;
  // A starting value, replaced below if the body has a RequestId element.
  if (auto id = response.header("x-amzn-RequestId")) request_id = *id;
  try {
    const XmlDocument doc = XmlDocument::parse(response.body);
    const XmlNode root = doc.root();
    // <ErrorResponse><Error>..., or <Response><Errors><Error>... from older services.
    const XmlNode error = root.name() == "Error" ? root : root.find("Error");
    code = std::string(trim(error.child("Code").text()));
    message = std::string(trim(error.child("Message").text()));
    if (auto id = root.find("RequestId")) request_id = std::string(trim(id.text()));
  } catch (const AwsResponseError&) {
    // Not XML (a proxy's page, an empty body): the status alone describes the failure.
  }
  // The code comes from the first source that has one: the body, then the header cut at its first
  // colon ("Throttling:extra" gives "Throttling"), then the HTTP status as text, such as "503". It
  // therefore has a value even for an empty body.
  if (code.empty()) {
    if (auto h = response.header("x-amzn-ErrorType")) {
      code = *h;
      if (const auto colon = code.find(':'); colon != std::string::npos) code.erase(colon);
    }
  }
  if (code.empty()) code = std::to_string(response.status);
  return AwsServiceError(code, message, response.status, request_id, operation);
}

}  // namespace zelko::aws
