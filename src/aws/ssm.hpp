/*
 * Declares the request and result structs of six Parameter Store operations and the client that
 * runs them. An operation takes one request struct and, except for the delete, returns one result
 * struct. Optional request fields are left out of the JSON when unset, and so are empty tag and
 * filter lists. For paged operations the caller copies next_token from the result into the next
 * request, keeping the other fields as they were.
 */
#pragma once
// AWS Systems Manager Parameter Store (JSON 1.1, X-Amz-Target AmazonSSM.<Operation>).
// One page per call: the caller repeats with NextToken.

#include <optional>
#include <string>
#include <vector>

#include "aws/json_protocol.hpp"
#include "aws/session.hpp"

namespace zelko::aws {

struct Parameter {
  std::string name{};
  std::string type{};  // String, StringList, SecureString
  std::string value{};
  long long version = 0;
  std::string selector{};
  std::string source_result{};
  // Optional, so that a missing date cannot be taken for a real point in time.
  std::optional<Timestamp> last_modified_date{};
  std::string arn{};
  std::string data_type{};
};

struct ParameterPolicy {
  std::string policy_text{};
  std::string policy_type{};
  std::string policy_status{};
};

// A parameter as DescribeParameters lists it, without its value. The fields it shares with
// ParameterHistory must keep the same names in both, because one template in ssm.cpp fills either
// struct.
struct ParameterMetadata {
  std::string name{};
  std::string arn{};
  std::string type{};
  std::string key_id{};
  std::optional<Timestamp> last_modified_date{};
  std::string last_modified_user{};
  std::string description{};
  std::string allowed_pattern{};
  long long version = 0;
  std::string tier{};
  std::vector<ParameterPolicy> policies{};
  std::string data_type{};
};

// One version of a parameter, with the value and labels it had; unlike ParameterMetadata it
// carries no ARN.
struct ParameterHistory {
  std::string name{};
  std::string type{};
  std::string key_id{};
  std::optional<Timestamp> last_modified_date{};
  std::string last_modified_user{};
  std::string description{};
  std::string value{};
  std::string allowed_pattern{};
  long long version = 0;
  std::vector<std::string> labels{};
  std::string tier{};
  std::vector<ParameterPolicy> policies{};
  std::string data_type{};
};

struct GetParameterRequest {
  std::string name{};
  // With false, a SecureString comes back still encrypted.
  bool with_decryption = false;
};
struct GetParameterResult {
  Parameter parameter{};
};

struct GetParametersRequest {
  std::vector<std::string> names{};  // 1 to 10
  bool with_decryption = false;
};
struct GetParametersResult {
  std::vector<Parameter> parameters{};        // unknown names are left out
  std::vector<std::string> invalid_parameters{};  // ... and listed here
};

// Key: Name, Type, KeyId, Path, Label, Tier, DataType or tag:<key>. Option for Path is
// "Recursive" or "OneLevel"; for Name "Equals" or "BeginsWith".
struct ParameterStringFilter {
  // Checked for 1 to 132 characters, with 1 to 50 values per filter.
  std::string key{};
  std::optional<std::string> option{};
  std::vector<std::string> values{};
};

struct DescribeParametersRequest {
  std::vector<ParameterStringFilter> parameter_filters{};
  std::optional<int> max_results{};  // 1 to 50
  std::optional<std::string> next_token{};
};
struct DescribeParametersResult {
  std::vector<ParameterMetadata> parameters{};
  // Unset on the last page; an empty token in the answer is turned into unset as well.
  std::optional<std::string> next_token{};
};

struct GetParameterHistoryRequest {
  std::string name{};
  bool with_decryption = false;
  std::optional<int> max_results{};  // 1 to 50
  std::optional<std::string> next_token{};
};
struct GetParameterHistoryResult {
  std::vector<ParameterHistory> parameters{};  // oldest first
  std::optional<std::string> next_token{};
};

struct ParameterTag {
  std::string key{};
  std::string value{};
};

struct PutParameterRequest {
  std::string name{};
  std::optional<std::string> description{};
  std::string value{};
  std::optional<std::string> type{};
  std::optional<std::string> key_id{};
  // Has three states: unset is left out of the request, while false and true are both sent.
  std::optional<bool> overwrite{};
  std::optional<std::string> allowed_pattern{};
  std::vector<ParameterTag> tags{};
  std::optional<std::string> tier{};      // Standard, Advanced, Intelligent-Tiering
  std::optional<std::string> policies{};  // JSON text, e.g. an Expiration policy
  std::optional<std::string> data_type{};
};
struct PutParameterResult {
  // Taken from a number the answer must contain, so it is not a default left over from an
  // incomplete answer.
  long long version = 0;
  std::string tier{};
};

struct DeleteParameterRequest {
  std::string name{};
};

// Holds no paging or request state of its own, and each method validates its request before
// sending it.
class SsmClient : public JsonServiceClient {
 public:
  explicit SsmClient(const Session& session);
  explicit SsmClient(ClientConfig config);

  GetParameterResult get_parameter(const GetParameterRequest& request) const;
  GetParametersResult get_parameters(const GetParametersRequest& request) const;
  DescribeParametersResult describe_parameters(const DescribeParametersRequest& request) const;
  GetParameterHistoryResult get_parameter_history(const GetParameterHistoryRequest& request) const;
  PutParameterResult put_parameter(const PutParameterRequest& request) const;
  void delete_parameter(const DeleteParameterRequest& request) const;
};

}  // namespace zelko::aws
