/*
 * Stores a value encrypted under a fresh random password and returns it to a caller who presents
 * the matching id. put_ots checks the lifetime, draws a key and a password, encrypts, and writes
 * the ciphertext with an expiration policy. The key goes into the parameter name; the password is
 * not stored but returned within the id. get_ots splits that id, reads the parameter, decrypts it
 * and then deletes it.
 */
#include "svc/ots_service.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aws/encoding.hpp"
#include "util/value_error.hpp"

namespace zelko {

// An empty `now` falls back to the system clock; a caller can pass its own to fix the time from
// which expiry is counted.
OTSService::OTSService(SsmDao ssm, KmsDao kms, std::string kms_id, Now now)
    : ssm_(std::move(ssm)),
      kms_(std::move(kms)),
      kms_id_(std::move(kms_id)),
      now_(now ? std::move(now) : Now(&std::chrono::system_clock::now)) {}

std::string OTSService::random_letters(std::size_t count) {
  std::string out;
  out.reserve(count);
  unsigned char buffer[64];
  // Dropped bytes can leave a batch short, so new batches are drawn until `count` letters are
  // there. Byte 27 gives 'b' (27 % 26 = 1), 233 gives 'z', and 234 is skipped.
  while (out.size() < count) {
    if (RAND_bytes(buffer, sizeof buffer) != 1) throw std::runtime_error("No secure random bytes are available.");
    for (unsigned char b : buffer) {
      // 234 = 9 * 26: larger bytes are dropped so that every letter is equally likely.
      if (b < 234 && out.size() < count) out.push_back(static_cast<char>('a' + b % 26));
    }
  }
  return out;
}

std::string OTSService::expiry_timestamp(std::chrono::system_clock::time_point at) {
  // The time is cut to whole milliseconds, then split into seconds for the calendar fields and a
  // remainder for the fraction: 1500 ms after the epoch becomes "1970-01-01T00:00:01.500Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

std::optional<std::pair<std::string, std::string>> OTSService::split_secret_id(const std::string& secret_id) {
  const auto at = secret_id.find("--");
  // The second search starts after the first separator, so "a--b--c" gives nothing. Generated
  // parts hold only lowercase letters and so cannot contain a separator themselves.
  if (at == std::string::npos || secret_id.find("--", at + 2) != std::string::npos) return std::nullopt;
  return std::make_pair(secret_id.substr(0, at), secret_id.substr(at + 2));
}

std::optional<std::string> OTSService::refuse_hours(double hours) {
  if (hours > MAX_HOURS) return "You may not specify an expiration time more than 48 hours in the future.";
  // Also a number that is no number (NaN) fails here: it compares false with everything.
  if (!(hours > 0)) return "You must specify an expiration time more than 0 hours in the future.";
  return std::nullopt;
}

std::string OTSService::put_ots(const std::string& value, double hours) const {
  // Unbounded hours overflow the expiry time into a far future or into the past.
  if (const auto refusal = refuse_hours(hours)) throw ValueError(*refusal);
  const std::string key = random_letters(ID_PART_LENGTH);
  const std::string password = random_letters(ID_PART_LENGTH);
  const std::string ciphertext = aws::base64_encode(kms_.encrypt(kms_id_, value, password));
  // Rounding to milliseconds keeps fractions of an hour: 1.5 hours become 5,400,000 ms.
  const auto lifetime = std::chrono::milliseconds(static_cast<long long>(std::llround(hours * 3600 * 1000)));
  const nlohmann::json policy = {{"Type", "Expiration"},
                                 {"Version", "1.0"},
                                 {"Attributes", {{"Timestamp", expiry_timestamp(now_() + lifetime)}}}};
  ssm_.set_parameter(std::string(OTS_NAMESPACE) + "/" + key, ciphertext, std::string(DEFAULT_DESCRIPTION),
                     std::nullopt, std::nullopt, nlohmann::json::array({policy}));
  return key + "--" + password;
}

std::optional<std::string> OTSService::get_ots(const std::string& secret_id) const {
  const auto parts = split_secret_id(secret_id);
  if (!parts) throw std::invalid_argument("Provided secret id is not a valid format.");
  const std::string name = std::string(OTS_NAMESPACE) + "/" + parts->first;
  const auto stored = ssm_.get_parameter(name);
  if (!stored) return std::nullopt;
  // Decryption must come before the deletion: if it throws, as for a wrong password, the stored
  // secret is left for another try.
  std::string plain = kms_.decrypt(*stored, parts->second);
  ssm_.delete_parameter(name);
  return plain;
}

}  // namespace zelko
