#pragma once
// Temporary credentials as the session caches keep them, and the proof that a session
// token worked recently.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "aws/credentials.hpp"

namespace zelko {

inline constexpr std::int64_t EXPIRATION_WINDOW = 600;  // seconds

struct ZelkoAWSSession {
  std::string access_key;
  std::string secret_key;
  std::string token;
  std::int64_t expiration = 0;  // whole seconds since the epoch; 0 when unknown

  static ZelkoAWSSession from_credentials(const aws::Credentials& c);
  aws::Credentials credentials() const;
  // Within ten minutes of its expiration a session is not handed out any more.
  bool expires_soon(std::int64_t now_seconds) const { return now_seconds + EXPIRATION_WINDOW > expiration; }
};

void to_json(nlohmann::json& j, const ZelkoAWSSession& s);
void from_json(const nlohmann::json& j, ZelkoAWSSession& s);

struct SessionTokenCache {
  static constexpr std::int64_t MAX_LIFE = 600;  // seconds

  std::string token;
  std::int64_t time_inserted = 0;

  bool is_valid(std::int64_t now_seconds) const { return now_seconds - time_inserted < MAX_LIFE; }
  friend bool operator==(const SessionTokenCache& a, const SessionTokenCache& b) { return a.token == b.token; }
};

}  // namespace zelko
