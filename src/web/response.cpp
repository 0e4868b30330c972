/*
 * Builds the answers of the web API as JSON. The named factories tie an error code to its message
 * and status, and ok and failure put either data or such an error into a response. envelope then
 * turns that response into the ordered object with data, status and error. paginated works apart
 * from these and cuts one page out of a list that is already sorted.
 */
#include "web/response.hpp"

#include <algorithm>

namespace zelko::web {

ZelkoError ZelkoError::kms_denied() {
  return {"KMS_DENIED", "Provided role does not have access to decrypt the specified configuration.", 403};
}
ZelkoError ZelkoError::param_access_denied() {
  return {"PARAM_ACCESS_DENIED",
          "Provided role does not have access to perform the attempted action on the specified configuration", 403};
}
// Carries status 200 like ots_missing, so the status alone does not tell this error from a
// success.
ZelkoError ZelkoError::zel_missing() {
  return {"ZEL_MISSING", "Target configuration does not exist in parameter store.", 200};
}
ZelkoError ZelkoError::zel_invalid() {
  return {"ZEL_INVALID", "Provided configuration is invalid and cannot be saved to ParameterStore.", 400};
}
ZelkoError ZelkoError::mfa_required() { return {"MFA_REQUIRED", "MFA is required for authorization.", 401}; }
ZelkoError ZelkoError::force_reauth() { return {"FORCE_REAUTH", "Please reauthenticate.", 401}; }
ZelkoError ZelkoError::bad_request() { return {"BAD_REQUEST", "Invalid request submitted.", 400}; }
// The names "a" and "b" are listed as ['a', 'b'], and an empty vector gives [].
ZelkoError ZelkoError::bad_request_parameters(const std::vector<std::string>& names) {
  std::string listed = "[";
  for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? ", '" : "'") + names[i] + "'";
  listed += "]";
  return {"BAD_REQUEST",
          "Invalid request submitted. The following request parameter(s) were expected but missing or invalid: " +
              listed,
          400};
}
ZelkoError ZelkoError::bad_request(const std::string& validation_message) {
  return {"BAD_REQUEST", "Invalid request submitted. " + validation_message, 400};
}
ZelkoError ZelkoError::ots_missing() {
  return {"OTS_MISSING",
          "The value associated with the provided ID does not exist, has already been retrieved, or has expired.", 200};
}

void to_json(nlohmann::json& j, const ZelkoError& e) {
  j = nlohmann::json::object();
  j["error_code"] = e.error_code;
  j["message"] = e.message;
  j["status_code"] = e.status_code;
  j["is_error"] = true;
}

ZelkoResponse ZelkoResponse::ok(nlohmann::json data) {
  ZelkoResponse r;
  // Null becomes an empty object, so null data stays the mark of a failure.
  r.data = data.is_null() ? nlohmann::json::object() : std::move(data);
  return r;
}

ZelkoResponse ZelkoResponse::failure(ZelkoError error) {
  ZelkoResponse r;
  r.data = nullptr;
  r.error = std::move(error);
  return r;
}

// Writes the error's fields itself because to_json fills a plain json, which sorts its keys
// instead of keeping this order.
nlohmann::ordered_json envelope(const ZelkoResponse& r) {
  nlohmann::ordered_json out;
  out["data"] = r.data;
  if (r.error) {
    out["status_code"] = r.error->status_code;
    nlohmann::ordered_json e;
    e["error_code"] = r.error->error_code;
    e["message"] = r.error->message;
    e["status_code"] = r.error->status_code;
    e["is_error"] = true;
    out["error"] = std::move(e);
  } else {
    // The keys stay present as nulls, so both outcomes have the same shape.
    out["status_code"] = nullptr;
    out["error"] = nullptr;
  }
  return out;
}

nlohmann::json paginated(const nlohmann::json& sorted_items, long long page, long long size) {
  const auto total = static_cast<long long>(sorted_items.size());
  nlohmann::json items = nlohmann::json::array();
  // Pages count from zero. A negative page or a size below one gives no items but still the total,
  // and the check keeps the division from dividing by zero.
  if (page >= 0 && size > 0) {
    // Compared by division, and the end counted from what is left, so that neither a huge
    // page number nor a huge size can overflow.
    const long long from = page > total / size ? total : std::min(total, page * size);
    // With 32 items of size 15, page 2 runs from 30 to 32, and page 3 starts at 32 and is empty.
    const long long to = from + std::min(size, total - from);
    for (long long i = from; i < to; ++i) items.push_back(sorted_items[static_cast<std::size_t>(i)]);
  }
  nlohmann::json out;
  out["data"] = std::move(items);
  out["total"] = total;
  out["page_size"] = size;
  out["page_number"] = page;
  return out;
}

}  // namespace zelko::web
