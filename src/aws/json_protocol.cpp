/*
 * Sends operations as JSON documents and turns the answers into either a parsed object or a typed
 * error. JsonServiceClient::call serialises the input, then hands perform both a check that parses
 * the answer body and parse_json_error for failures. Service clients pick their fields out of the
 * returned object with the json_read helpers. Of these, require_member throws on a missing or
 * mistyped member, while the others fall back to an empty value.
 */
#include "aws/json_protocol.hpp"

#include "aws/query_protocol.hpp"
#include "util/json_reader.hpp"

namespace zelko::aws {

namespace {

// "com.amazonaws.ssm#ParameterNotFound" -> "ParameterNotFound";
// "ValidationException:http://internal.amazon.com/..." -> "ValidationException".
std::string bare_code(std::string code) {
  if (const auto colon = code.find(':'); colon != std::string::npos) code.erase(colon);
  if (const auto hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
  return std::string(trim(code));
}

// Tries the two header spellings in turn; an empty string means that the answer carried neither.
std::string request_id_of(const HttpResponse& r) {
  if (auto id = r.header("x-amzn-RequestId")) return *id;
  if (auto id = r.header("x-amz-request-id")) return *id;
  return {};
}

}  // namespace

// The version ends up in the media type: "1.1" gives "application/x-amz-json-1.1".
JsonServiceClient::JsonServiceClient(ClientConfig config, std::string target_prefix, std::string json_version)
    : ServiceClient(std::move(config)),
      target_prefix_(std::move(target_prefix)),
      content_type_("application/x-amz-json-" + json_version) {}

nlohmann::json JsonServiceClient::call(const std::string& operation, const nlohmann::json& input,
                                       bool idempotent) const {
  Call c;
  c.operation = operation;
  c.idempotent = idempotent;
  c.headers = {{"Content-Type", content_type_}, {"X-Amz-Target", target_prefix_ + "." + operation}};
  try {
    // A null input would serialise as "null", which is not an object, so an operation without
    // parameters sends "{}".
    c.body = input.is_null() ? std::string("{}") : input.dump();
  } catch (const nlohmann::json::type_error& e) {
    // dump throws type_error on strings that are not valid UTF-8. It is reported as a validation
    // error before anything is sent.
    throw AwsValidationError("Parameter validation failed:\nInvalid text for " + operation + ": " + e.what());
  }
  // Every JSON answer is a document, "{}" at the least: an empty or unreadable body was cut
  // short on the way and is fetched again like any other lost answer.
  nlohmann::json answer;
  // Parsing happens inside the check so that a bad body can still lead to a retry. The lambda
  // writes to the local answer by reference, so it must not outlive this function. A returned text
  // says what is wrong with the answer; nullopt accepts it.
  c.check = [&answer](const HttpResponse& r) -> std::optional<std::string> {
    if (trim(r.body).empty()) return "came with an empty body";
    try {
      answer = read_json(r.body);
    } catch (const nlohmann::json::parse_error& e) {
      return std::string("was cut short or is not valid JSON: ") + e.what();
    }
    // Valid JSON such as "[]" or "3" is refused too, which keeps the promise that callers get an
    // object.
    if (!answer.is_object()) return "is not a JSON object";
    return std::nullopt;
  };
  perform(c, &parse_json_error);
  return answer;
}

// Looks for the code in the body, then in the header, then in an XML body, and settles for the
// HTTP status, so the resulting error never has an empty code.
AwsServiceError parse_json_error(const HttpResponse& response, const std::string& operation) {
  std::string code;
  std::string message;
  // With exceptions turned off, unreadable text gives a discarded value, for which is_object is
  // false; an HTML or empty body thus passes on to the fallbacks below.
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    // The first key that holds a string wins. A key with another type, such as a numeric "code",
    // is passed over and the next one tried.
    for (const char* key : {"__type", "code", "Code"}) {
      if (auto it = body.find(key); it != body.end() && it->is_string()) {
        code = it->get<std::string>();
        break;
      }
    }
    for (const char* key : {"message", "Message", "errorMessage"}) {
      if (auto it = body.find(key); it != body.end() && it->is_string()) {
        message = it->get<std::string>();
        break;
      }
    }
  }
  if (code.empty()) {
    if (auto h = response.header("x-amzn-ErrorType")) code = *h;
  }
  // Front ends that reject a request before the service sees it (signature checks,
  // gateways) may answer in the query protocol's XML.
  if (code.empty() && !body.is_object() && trim(response.body).substr(0, 1) == "<") {
    AwsServiceError xml = parse_xml_error(response, operation);
    // A code equal to the status number, such as "403" on a 403 answer, tells nothing beyond the
    // status, so the XML reading is dropped.
    if (xml.code() != std::to_string(response.status)) return xml;
  }
  // Done after the header fallback because a header value can carry the same prefix and suffix as
  // "__type". Stripping may leave nothing, hence the status check comes after it.
  code = bare_code(code);
  if (code.empty()) code = std::to_string(response.status);
  return AwsServiceError(code, message, response.status, request_id_of(response), operation);
}

namespace json_read {

// Returns a reference into j, so j must outlive its use; don't pass a temporary document and keep
// the result. A type name other than the four compared here matches nothing and throws.
const nlohmann::json& require_member(const nlohmann::json& j, const char* key, const char* type,
                                     const std::string& operation) {
  const std::string_view want(type);
  if (j.is_object()) {
    const auto it = j.find(key);
    if (it != j.end()) {
      const bool fits = (want == "object" && it->is_object()) || (want == "array" && it->is_array()) ||
                        (want == "string" && it->is_string()) || (want == "number" && it->is_number());
      if (fits) return *it;
    }
  }
  throw AwsResponseError("The answer to " + operation + " is malformed: it has no " + type + " " + key);
}

// find gives end() when j is not an object, so here and in the readers below a non-object reads
// like an absent member.
std::string str(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. A number written as a string gives
// 0.
long long integer(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

bool boolean(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> optional_str(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The JSON type picks the format: a number is epoch seconds, a string is ISO-8601. Null and other
// types give nullopt.
std::optional<Timestamp> timestamp(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number()) return from_epoch_seconds(it->get<double>());
  if (it->is_string()) return parse_iso8601(it->get<std::string>());
  return std::nullopt;
}

// Elements that are not strings are skipped, so positions can shift: ["a", 1, "b"] gives "a", "b".
std::vector<std::string> strings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace json_read

}  // namespace zelko::aws
