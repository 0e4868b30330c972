/*
 * Decrypts parameter ciphertext under an encryption context that names the parameter's ARN.
 * decrypt_parameter gets the ARN from parameter_arn, which needs the account id and region that
 * place() supplies, and passes the context on to the KMS DAO. place() fills those two under a
 * lock, in state that copies of the service share.
 */
#include "svc/kms_service.hpp"

#include <exception>

#include "util/validation_error.hpp"
#include "util/value_error.hpp"

namespace zelko {

KmsService::KmsService(KmsDao kms, SsmDao ssm) : kms_(std::move(kms)), ssm_(std::move(ssm)) {}

KmsService::KmsService(KmsDao kms, SsmDao ssm, std::optional<std::string> account_id, std::optional<std::string> region)
    : kms_(std::move(kms)), ssm_(std::move(ssm)) {
  // With the place filled here, place() finds it set and reads nothing, even when either value is
  // absent.
  place_read_->place = Place{std::move(account_id), std::move(region)};
}

const KmsService::Place& KmsService::place() const {
  std::lock_guard g(place_read_->lock);
  if (!place_read_->place) {
    // Both reads land in a local first, so a throw from either leaves the shared place unset. Once
    // set it is never replaced, which keeps the returned reference valid after the lock is
    // released.
    Place read;
    read.account_id = ssm_.get_parameter(ACCOUNT_ID_PARAMETER);
    read.region = ssm_.get_parameter(REGION_PARAMETER);
    place_read_->place = std::move(read);
  }
  return *place_read_->place;
}

std::string KmsService::decrypt_with_context(std::string_view base64_ciphertext,
                                             const aws::EncryptionContext& context) const {
  return kms_.decrypt_with_context(base64_ciphertext, context);
}

std::string KmsService::parameter_arn(const std::string& name) const {
  const Place& at = place();
  if (!at.account_id || !at.region) {
    throw ValueError("Cannot build the ARN of " + name + ": " + ACCOUNT_ID_PARAMETER + " or " + REGION_PARAMETER +
                     " is missing.");
  }
  // The name brings its own leading slash: "/a/b" ends the ARN as ":parameter/a/b".
  return "arn:aws:ssm:" + *at.region + ":" + *at.account_id + ":parameter" + name;
}

std::string KmsService::decrypt_parameter(const std::string& name, std::string_view base64_ciphertext) const {
  return decrypt_with_context(base64_ciphertext, {{PARAMETER_ARN_CONTEXT_KEY, parameter_arn(name)}});
}

std::optional<std::string> KmsService::safe_decrypt_parameter(const std::string& name,
                                                              const std::optional<std::string>& value) const {
  if (!value) return value;
  try {
    return decrypt_parameter(name, *value);
  } catch (const std::exception&) {
    return value;
  } catch (const ZelkoValidationError&) {
    return value;
  }
}

}  // namespace zelko
