// KMS access against the emulator: password-protected values and parameter-ARN contexts.

#include <gtest/gtest.h>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "data/kms_dao.hpp"
#include "zelko_cloud.hpp"

namespace zelko::itest {
namespace {

class Kms : public ::testing::Test {
 protected:
  CloudAccount account_ = fresh_cloud_account();
  aws::KmsClient kms_{account_.session};
  std::string key_id_ = create_kms_key(kms_);
};

// The KMS error code of a call, or "" when it succeeds.
template <typename F>
std::string kms_error(F&& call) {
  try {
    call();
    return "";
  } catch (const aws::AwsServiceError& e) {
    return e.code();
  }
}

TEST_F(Kms, OneTimeSecretDecryptsOnlyWithItsPassword) {
  // Made the way the back end's one-time secrets are: the password context with the tool's
  // encryptor, Base64 in the stored parameter.
  aws::EncryptRequest r;
  r.key_id = key_id_;
  r.plaintext = "s3cr3t value \xE2\x9C\x93";
  r.encryption_context = {{"encryptor", "zelko"}, {"password", "zxcvbnmlkjhgfd"}};
  r.encryption_algorithm = "SYMMETRIC_DEFAULT";
  const std::string stored = aws::base64_encode(kms_.encrypt(r).ciphertext_blob);

  const KmsDao dao(kms_);
  EXPECT_EQ(dao.decrypt(stored, "zxcvbnmlkjhgfd"), "s3cr3t value \xE2\x9C\x93");
  EXPECT_EQ(kms_error([&] { dao.decrypt(stored, "wrong-password"); }), "InvalidCiphertextException");
  EXPECT_EQ(kms_error([&] { dao.decrypt(stored, std::nullopt); }), "InvalidCiphertextException");
  // Another encryptor setting cannot read the secrets of this one.
  EXPECT_EQ(kms_error([&] { KmsDao(kms_, "other-tool").decrypt(stored, "zxcvbnmlkjhgfd"); }),
            "InvalidCiphertextException");
}

TEST_F(Kms, EncryptUsesThePasswordContext) {
  const KmsDao dao(kms_);
  const std::string blob = dao.encrypt(key_id_, "shared once", "pw-1");
  ASSERT_FALSE(blob.empty());
  const std::string b64 = aws::base64_encode(blob);
  EXPECT_EQ(dao.decrypt(b64, "pw-1"), "shared once");
  EXPECT_EQ(dao.decrypt_with_context(b64, {{"encryptor", DEFAULT_KMS_ENCRYPTOR}, {"password", "pw-1"}}), "shared once");
  EXPECT_EQ(kms_error([&] { dao.decrypt(b64, "pw-2"); }), "InvalidCiphertextException");

  // Without a password, no context at all.
  aws::EncryptRequest plain;
  plain.key_id = key_id_;
  plain.plaintext = "no context";
  EXPECT_EQ(dao.decrypt(aws::base64_encode(kms_.encrypt(plain).ciphertext_blob), std::nullopt), "no context");

  EXPECT_EQ(kms_error([&] { dao.encrypt("00000000-0000-0000-0000-000000000000", "v", "pw"); }), "NotFoundException");
}

TEST_F(Kms, AuditValueDecryptsUnderItsParameterArnContext) {
  const aws::EncryptionContext context{
      {"PARAMETER_ARN", "arn:aws:ssm:us-east-1:" + account_.account_id + ":parameter/app/billing/db/password"}};
  aws::EncryptRequest r;
  r.key_id = key_id_;
  r.plaintext = "hunter2";
  r.encryption_context = context;
  const std::string value = aws::base64_encode(kms_.encrypt(r).ciphertext_blob);

  const KmsDao dao(kms_);
  EXPECT_EQ(dao.decrypt_with_context(value, context), "hunter2");
  const aws::EncryptionContext other{
      {"PARAMETER_ARN", "arn:aws:ssm:us-east-1:" + account_.account_id + ":parameter/app/billing/db/user"}};
  EXPECT_EQ(kms_error([&] { dao.decrypt_with_context(value, other); }), "InvalidCiphertextException");
}

}  // namespace
}  // namespace zelko::itest
