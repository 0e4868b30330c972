#pragma once
// Decrypts values that were read without decryption (history entries, audit values) under
// the encryption context Parameter Store itself uses for a SecureString, so that KMS grants
// scoped to parameters apply to them as well.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "aws/kms.hpp"
#include "data/kms_dao.hpp"
#include "data/ssm_dao.hpp"

namespace zelko {

inline constexpr const char* ACCOUNT_ID_PARAMETER = "/zelko/account_id";
inline constexpr const char* REGION_PARAMETER = "/zelko/region";
// The encryption-context entry under which Parameter Store encrypts a SecureString.
inline constexpr const char* PARAMETER_ARN_CONTEXT_KEY = "PARAMETER_ARN";

class KmsService {
 public:
  // Reads "/zelko/account_id" and "/zelko/region" once, when first needed (a command that
  // decrypts nothing never waits for them); either is absent when its parameter does not
  // exist. Other AWS errors of those reads reach the caller that needed them, and the next
  // caller reads again. Copies share the one read.
  KmsService(KmsDao kms, SsmDao ssm);
  // For a caller that already knows the account and region of the parameters.
  KmsService(KmsDao kms, SsmDao ssm, std::optional<std::string> account_id, std::optional<std::string> region);

  // Base64 ciphertext to plain text under `context`.
  std::string decrypt_with_context(std::string_view base64_ciphertext, const aws::EncryptionContext& context) const;

  // "arn:aws:ssm:<region>:<account id>:parameter<name>". ValueError when the account id or
  // the region is unknown: no context could match then.
  std::string parameter_arn(const std::string& name) const;

  // Base64 ciphertext of parameter `name` to plain text, under {"PARAMETER_ARN": its ARN}.
  std::string decrypt_parameter(const std::string& name, std::string_view base64_ciphertext) const;

  // The plain text, or `value` unchanged when it cannot be decrypted for any reason (no
  // access to the key, not ciphertext, no value): for display, which must never fail.
  std::optional<std::string> safe_decrypt_parameter(const std::string& name,
                                                    const std::optional<std::string>& value) const;

  std::optional<std::string> account_id() const { return place().account_id; }
  std::optional<std::string> region() const { return place().region; }

 private:
  struct Place {
    std::optional<std::string> account_id;
    std::optional<std::string> region;
  };
  struct PlaceRead {
    std::mutex lock;
    std::optional<Place> place;
  };
  const Place& place() const;

  KmsDao kms_;
  SsmDao ssm_;
  std::shared_ptr<PlaceRead> place_read_ = std::make_shared<PlaceRead>();
};

}  // namespace zelko
