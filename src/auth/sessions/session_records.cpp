/*
 * Converts temporary credentials between the AWS client's type, the cached record and its JSON
 * form.
 */
#include "auth/sessions/session_records.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace zelko {

ZelkoAWSSession ZelkoAWSSession::from_credentials(const aws::Credentials& c) {
  ZelkoAWSSession s{c.access_key_id, c.secret_access_key, c.session_token, 0};
  // Without an expiration the record keeps 0, and expires_soon then holds for any current time,
  // since now + 600 > 0.
  if (c.expiration) {
    s.expiration = std::chrono::duration_cast<std::chrono::seconds>(c.expiration->time_since_epoch()).count();
  }
  return s;
}

aws::Credentials ZelkoAWSSession::credentials() const {
  aws::Credentials c;
  c.access_key_id = access_key;
  c.secret_access_key = secret_key;
  c.session_token = token;
  if (expiration != 0) c.expiration = aws::Timestamp(std::chrono::seconds(expiration));
  c.source = "zelko-session-cache";
  return c;
}

void to_json(nlohmann::json& j, const ZelkoAWSSession& s) {
  j = {{"access_key", s.access_key}, {"secret_key", s.secret_key}, {"token", s.token}, {"expiration", s.expiration}};
}

void from_json(const nlohmann::json& j, ZelkoAWSSession& s) {
  s.access_key = j.at("access_key").get<std::string>();
  s.secret_key = j.at("secret_key").get<std::string>();
  // Token and expiration may be absent. A missing key above throws a JSON exception, which
  // cached_session treats as no stored session.
  s.token = j.value("token", std::string());
  s.expiration = j.value("expiration", std::int64_t{0});
}

}  // namespace zelko
