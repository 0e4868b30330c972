#pragma once
// The JSON envelope every API answer of the web interface travels in, and the errors the
// browser application knows how to react to.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko::web {

struct ZelkoError {
  std::string error_code;
  std::string message;
  int status_code = 500;

  static ZelkoError kms_denied();
  static ZelkoError param_access_denied();
  static ZelkoError zel_missing();
  static ZelkoError zel_invalid();
  static ZelkoError mfa_required();
  static ZelkoError force_reauth();
  static ZelkoError bad_request();
  // "BAD_REQUEST" naming the query parameters that were missing or invalid.
  static ZelkoError bad_request_parameters(const std::vector<std::string>& names);
  // "BAD_REQUEST" carrying a validation message.
  static ZelkoError bad_request(const std::string& validation_message);
  static ZelkoError ots_missing();
};

void to_json(nlohmann::json& j, const ZelkoError& e);

struct ZelkoResponse {
  nlohmann::json data = nlohmann::json::object();
  std::optional<ZelkoError> error;

  static ZelkoResponse ok(nlohmann::json data);
  static ZelkoResponse failure(ZelkoError error);
  // The HTTP status the envelope is sent with.
  int http_status() const { return error ? error->status_code : 200; }
};

// {"data": ..., "status_code": null or the error's status, "error": null or the error}
nlohmann::ordered_json envelope(const ZelkoResponse& r);

// One page of a sorted list: the slice [page * size, page * size + size).
nlohmann::json paginated(const nlohmann::json& sorted_items, long long page, long long size);

}  // namespace zelko::web
