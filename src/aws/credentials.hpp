#pragma once
// AWS credentials. The secret parts never reach a log or an error message: there is no
// stream operator, and `describe()` names only the access key id and where it came from.

#include <optional>
#include <string>

#include "aws/encoding.hpp"

namespace zelko::aws {

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};            // empty for long-term keys
  std::optional<Timestamp> expiration{};  // temporary credentials only
  std::string source{};                   // "explicit", "environment", "shared-credentials-file", ...

  bool complete() const { return !access_key_id.empty() && !secret_access_key.empty(); }
  bool temporary() const { return !session_token.empty(); }
  // Safe for logs: the key id (not secret) and the source.
  std::string describe() const;
};

}  // namespace zelko::aws
