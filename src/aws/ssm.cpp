/*
 * Runs six Parameter Store operations over the JSON protocol client. A public method checks its
 * request with RequestValidator, builds the JSON input, sends it through call(), and copies the
 * answer into plain structs with the small readers in the anonymous namespace. Members without
 * which the answer would mean nothing are demanded with require_member before the copying. The
 * methods are const and keep nothing between calls, so paging state travels only in the request
 * and result structs.
 */
#include "aws/ssm.hpp"

#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

using nlohmann::json;
namespace rd = json_read;

// Fills the struct that both GetParameter and GetParameters return. It makes no demands on the
// answer itself, so a caller that cannot do without a field has to check it first, as
// get_parameter does for Value.
Parameter read_parameter(const json& p) {
  Parameter r;
  r.name = rd::str(p, "Name");
  r.type = rd::str(p, "Type");
  r.value = rd::str(p, "Value");
  r.version = rd::integer(p, "Version");
  r.selector = rd::str(p, "Selector");
  r.source_result = rd::str(p, "SourceResult");
  r.last_modified_date = rd::timestamp(p, "LastModifiedDate");
  r.arn = rd::str(p, "ARN");
  r.data_type = rd::str(p, "DataType");
  return r;
}

// A parameter without policies is normal, so an absent or non-array Policies gives an empty list
// and no error.
std::vector<ParameterPolicy> read_policies(const json& p) {
  std::vector<ParameterPolicy> out;
  const auto it = p.find("Policies");
  if (it == p.end() || !it->is_array()) return out;
  for (const auto& pol : *it) {
    out.push_back({rd::str(pol, "PolicyText"), rd::str(pol, "PolicyType"), rd::str(pol, "PolicyStatus")});
  }
  return out;
}

// An empty NextToken counts as none. A caller that loops while the token has a value then stops,
// where a passed-on empty string would make it ask for another page.
std::optional<std::string> next_token(const json& j) {
  auto t = rd::optional_str(j, "NextToken");
  if (t && t->empty()) return std::nullopt;
  return t;
}

// The fields DescribeParameters and GetParameterHistory both report for a parameter.
template <typename Described>
void read_described_fields(const json& p, Described& d) {
  // ParameterMetadata and ParameterHistory share no base class; the template works because their
  // fields have the same names. Renaming one of these fields in only one struct breaks the build
  // here.
  d.name = rd::str(p, "Name");
  d.type = rd::str(p, "Type");
  d.key_id = rd::str(p, "KeyId");
  d.last_modified_date = rd::timestamp(p, "LastModifiedDate");
  d.last_modified_user = rd::str(p, "LastModifiedUser");
  d.description = rd::str(p, "Description");
  d.allowed_pattern = rd::str(p, "AllowedPattern");
  d.version = rd::integer(p, "Version");
  d.tier = rd::str(p, "Tier");
  d.policies = read_policies(p);
  d.data_type = rd::str(p, "DataType");
}

}  // namespace

// Takes endpoint and credentials settings from the session and hands over to the constructor
// below, so both ways of building a client end in the same setup.
SsmClient::SsmClient(const Session& session) : SsmClient(session.client_config(Service::Ssm)) {}
SsmClient::SsmClient(ClientConfig config) : JsonServiceClient(std::move(config), "AmazonSSM", "1.1") {}

GetParameterResult SsmClient::get_parameter(const GetParameterRequest& request) const {
  RequestValidator().required("Name", request.name, 1, PARAMETER_NAME_MAX).done();
  const json answer = call("GetParameter", {{"Name", request.name}, {"WithDecryption", request.with_decryption}});
  const json& parameter = rd::require_member(answer, "Parameter", "object", "GetParameter");
  // Value is demanded apart from Parameter, so that an answer without it fails here and is not
  // mistaken for a parameter whose value is empty.
  rd::require_member(parameter, "Value", "string", "GetParameter");
  return {read_parameter(parameter)};
}

GetParametersResult SsmClient::get_parameters(const GetParametersRequest& request) const {
  RequestValidator v;
  v.count("Names", request.names.size(), 1, 10);
  // Each name is checked as well as the count, all before done() and so before the call. A list of
  // 10 names passes the count, 11 names or none do not.
  for (const auto& n : request.names) v.required("Names[]", n, 1, PARAMETER_NAME_MAX);
  v.done();
  const json answer = call("GetParameters", {{"Names", request.names}, {"WithDecryption", request.with_decryption}});
  GetParametersResult r;
  for (const auto& p : rd::require_member(answer, "Parameters", "array", "GetParameters")) {
    r.parameters.push_back(read_parameter(p));
  }
  // Names the service rejected do not raise an error here. A caller that needs every name must
  // look at this list too, because parameters may be shorter than the request.
  r.invalid_parameters = rd::strings(answer, "InvalidParameters");
  return r;
}

DescribeParametersResult SsmClient::describe_parameters(const DescribeParametersRequest& request) const {
  RequestValidator v;
  v.range("MaxResults", request.max_results, 1, 50);
  for (const auto& f : request.parameter_filters) {
    v.required("ParameterFilters[].Key", f.key, 1, 132);
    v.length("ParameterFilters[].Option", f.option, 1, 10);
    v.count("ParameterFilters[].Values", f.values.size(), 1, 50);
  }
  v.done();
  // Starts as an explicit object: with no filter, limit or token set, a default-constructed json
  // would stay null instead of becoming {}.
  json input = json::object();
  if (!request.parameter_filters.empty()) {
    json filters = json::array();
    for (const auto& f : request.parameter_filters) {
      json jf{{"Key", f.key}, {"Values", f.values}};
      // Option is added only when given, so a filter without one goes out with just Key and
      // Values.
      if (f.option) jf["Option"] = *f.option;
      filters.push_back(std::move(jf));
    }
    input["ParameterFilters"] = std::move(filters);
  }
  if (request.max_results) input["MaxResults"] = *request.max_results;
  if (request.next_token) input["NextToken"] = *request.next_token;
  const json answer = call("DescribeParameters", input);
  DescribeParametersResult r;
  for (const auto& p : rd::require_member(answer, "Parameters", "array", "DescribeParameters")) {
    ParameterMetadata m;
    read_described_fields(p, m);
    m.arn = rd::str(p, "ARN");
    r.parameters.push_back(std::move(m));
  }
  r.next_token = next_token(answer);
  return r;
}

GetParameterHistoryResult SsmClient::get_parameter_history(const GetParameterHistoryRequest& request) const {
  RequestValidator()
      .required("Name", request.name, 1, PARAMETER_NAME_MAX)
      .range("MaxResults", request.max_results, 1, 50)
      .done();
  // WithDecryption is sent even when false, while MaxResults and NextToken below appear only when
  // the caller set them.
  json input{{"Name", request.name}, {"WithDecryption", request.with_decryption}};
  if (request.max_results) input["MaxResults"] = *request.max_results;
  if (request.next_token) input["NextToken"] = *request.next_token;
  const json answer = call("GetParameterHistory", input);
  GetParameterHistoryResult r;
  for (const auto& p : rd::require_member(answer, "Parameters", "array", "GetParameterHistory")) {
    ParameterHistory h;
    read_described_fields(p, h);
    h.value = rd::str(p, "Value");
    h.labels = rd::strings(p, "Labels");
    r.parameters.push_back(std::move(h));
  }
  r.next_token = next_token(answer);
  return r;
}

// Stores a value and returns the version that made. All checks, tags included, come before the
// input is built, so a rejected request sends nothing. Value needs only to be non-empty; no upper
// length is checked here.
PutParameterResult SsmClient::put_parameter(const PutParameterRequest& request) const {
  RequestValidator v;
  v.required("Name", request.name, 1, PARAMETER_NAME_MAX)
      .check(!request.value.empty(), "Missing required parameter: \"Value\"")
      .length("Description", request.description, 0, 1024)
      .length("KeyId", request.key_id, 1, 256)
      .length("AllowedPattern", request.allowed_pattern, 0, 1024)
      .length("Policies", request.policies, 1, 4096)
      .length("DataType", request.data_type, 0, 128)
      .count("Tags", request.tags.size(), 0, 1000);
  for (const auto& t : request.tags) {
    v.required("Tags[].Key", t.key, 1, 128).length("Tags[].Value", t.value, 0, 256);
  }
  v.done();
  json input{{"Name", request.name}, {"Value", request.value}};
  // These tests ask whether an optional is set, not what it holds. A description of "" is
  // therefore sent as an empty string, and an overwrite of false is sent as false; only unset
  // fields are left out.
  if (request.description) input["Description"] = *request.description;
  if (request.type) input["Type"] = *request.type;
  if (request.key_id) input["KeyId"] = *request.key_id;
  if (request.overwrite) input["Overwrite"] = *request.overwrite;
  if (request.allowed_pattern) input["AllowedPattern"] = *request.allowed_pattern;
  if (!request.tags.empty()) {
    json tags = json::array();
    for (const auto& t : request.tags) tags.push_back({{"Key", t.key}, {"Value", t.value}});
    input["Tags"] = std::move(tags);
  }
  if (request.tier) input["Tier"] = *request.tier;
  if (request.policies) input["Policies"] = *request.policies;
  if (request.data_type) input["DataType"] = *request.data_type;
  // Each PutParameter that arrives makes a new version.
  const json answer = call("PutParameter", input, false);
  // The new version is the proof that something was stored.
  rd::require_member(answer, "Version", "number", "PutParameter");
  return {rd::integer(answer, "Version"), rd::str(answer, "Tier")};
}

void SsmClient::delete_parameter(const DeleteParameterRequest& request) const {
  RequestValidator().required("Name", request.name, 1, PARAMETER_NAME_MAX).done();
  // The answer is dropped, so a failed delete can reach the caller only as an exception.
  call("DeleteParameter", {{"Name", request.name}});
}

}  // namespace zelko::aws
