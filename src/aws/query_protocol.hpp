#pragma once
// The AWS query protocol (STS, IAM): a form-encoded POST of Action, Version and the
// parameters; the answer is namespaced XML, <ActionResponse><ActionResult>...; errors are
// <ErrorResponse><Error><Code/><Message/></Error><RequestId/></ErrorResponse>.

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/client.hpp"

namespace zelko::aws {

// A read-only view of one element of an XmlDocument; valid while the document lives.
// Names are matched on the local name, so namespaces and prefixes do not matter.
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(xmlNode* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  std::string name() const;
  // The concatenated text content; empty for a missing node.
  std::string text() const;
  // The first child element with that name (empty node when none).
  XmlNode child(std::string_view name) const;
  std::vector<XmlNode> children(std::string_view name) const;
  // Follows a path of child names.
  XmlNode at(std::initializer_list<std::string_view> path) const;
  // The first element with that name anywhere below (depth first).
  XmlNode find(std::string_view name) const;
  std::optional<std::string> child_text(std::string_view name) const;

 private:
  xmlNode* node_ = nullptr;
};

class XmlDocument {
 public:
  // Throws AwsResponseError for malformed XML. Entities are not expanded and nothing is
  // fetched from the network.
  static XmlDocument parse(std::string_view xml);
  XmlNode root() const;

 private:
  struct Free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, Free> doc_;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

class QueryServiceClient : public ServiceClient {
 public:
  QueryServiceClient(ClientConfig config, std::string api_version);

  // One action with already flattened parameters ("List.member.1" style). `sign` is false
  // for the few actions that authenticate by their own content (AssumeRoleWithSAML).
  XmlDocument call(const std::string& action, const QueryParams& params, bool sign = true) const;

 private:
  std::string api_version_;
};

AwsServiceError parse_xml_error(const HttpResponse& response, const std::string& operation);

}  // namespace zelko::aws
