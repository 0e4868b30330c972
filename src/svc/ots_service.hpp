#pragma once
// One-time secrets: a value encrypted with KMS under a random password, stored in the
// organisation's utility account with an expiry, and handed out once to whoever presents the
// secret id (key + "--" + password). Reading it deletes it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "data/kms_dao.hpp"
#include "data/ssm_dao.hpp"

namespace zelko {

class OTSService {
 public:
  static constexpr const char* OTS_NAMESPACE = "/zelko/ots";
  static constexpr const char* DEFAULT_DESCRIPTION = "One-time password. This will disappear soon.";
  // Letters of the key and of the password: 26^14 (about 2^66) possibilities each.
  static constexpr std::size_t ID_PART_LENGTH = 14;
  // The longest a secret may live, in hours.
  static constexpr double MAX_HOURS = 48;

  using Now = std::function<std::chrono::system_clock::time_point()>;

  OTSService(SsmDao ssm, KmsDao kms, std::string kms_id, Now now = nullptr);

  // Stores the value for `hours` (fractions allowed) and gives the secret id. Hours outside
  // (0, MAX_HOURS] are a ValueError with refuse_hours' message, before anything is sent.
  std::string put_ots(const std::string& value, double hours = 1) const;
  // Why a secret may not live `hours`; nothing when it may.
  static std::optional<std::string> refuse_hours(double hours);
  // The value, deleting the secret; nothing when there is no such secret. A wrong password
  // is refused by KMS (the error reaches the caller) and the secret stays in place.
  std::optional<std::string> get_ots(const std::string& secret_id) const;

  const std::string& kms_id() const { return kms_id_; }

  // "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC), as the expiration policy takes it.
  static std::string expiry_timestamp(std::chrono::system_clock::time_point at);
  // `count` lowercase letters drawn from the cryptographic random source.
  static std::string random_letters(std::size_t count);
  // Key and password of an id with exactly one "--"; nothing otherwise.
  static std::optional<std::pair<std::string, std::string>> split_secret_id(const std::string& secret_id);

 private:
  SsmDao ssm_;
  KmsDao kms_;
  std::string kms_id_;
  Now now_;
};

}  // namespace zelko
