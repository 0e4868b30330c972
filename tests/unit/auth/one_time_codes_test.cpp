// One-time codes: the RFC 6238 reference values, the authenticator-style secret text, and the
// rule that one SecretsManager never hands out the same code twice.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auth/secret_codec.hpp"
#include "auth/secrets_manager.hpp"
#include "auth/totp.hpp"
#include "support.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

// Codes are checked at fixed times, first through the totp functions and the Base32 decoder, then
// through SecretsManager with an in-memory store and a fake clock. RFC_SEED and RFC_SEED_BASE32
// are the same secret in raw and encoded form, so expected values carry over between the layers.
// In the manager tests time advances only through the sleep callback, which lets waiting for a
// fresh code be measured exactly.
const std::string RFC_SEED = "12345678901234567890";
const std::string RFC_SEED_BASE32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

struct RfcVector {
  // The last vector, 20000000000, does not fit in 32 bits.
  std::int64_t time;
  const char* code;
};

// RFC 6238 Appendix B, HMAC-SHA-1 column.
TEST(TotpCore, MatchesRfc6238Sha1Vectors) {
  const std::vector<RfcVector> vectors = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& v : vectors) EXPECT_EQ(totp::code_at(RFC_SEED, v.time, 8), v.code) << "T=" << v.time;
}

TEST(TotpCore, SixDigitCodesKeepLeadingZerosAndChangeOnlyAtStepBoundaries) {
  // 07081804 in eight digits: the six-digit code starts with a zero.
  EXPECT_EQ(totp::code_at(RFC_SEED, 1111111109), "081804");
  // T=1111111109 lies in the step [1111111080, 1111111110).
  EXPECT_EQ(totp::code_at(RFC_SEED, 1111111080), "081804");
  // A step is 30 seconds and includes its start but not its end: 1111111110 is 37037037 times 30,
  // so it opens a new step.
  EXPECT_NE(totp::code_at(RFC_SEED, 1111111110), "081804");
  EXPECT_EQ(totp::code_from_secret(RFC_SEED_BASE32, 59), "287082");
}

TEST(TotpCore, RejectsUnusableParameters) {
  // Zero and ten digits are both refused, and so is a time before the epoch; the last call uses
  // the default length, so only its time is at fault.
  EXPECT_THROW(totp::code_at(RFC_SEED, 59, 0), ValueError);
  EXPECT_THROW(totp::code_at(RFC_SEED, 59, 10), ValueError);
  EXPECT_THROW(totp::code_at(RFC_SEED, -1), ValueError);
}

// Case, spaces, hyphens and missing or partial padding must not matter. The 26 letters hold 130
// bits: 16 whole bytes, with 2 bits left over.
TEST(Base32, AcceptsSecretsAsAuthenticatorsShowThem) {
  const std::vector<std::string> spellings = {
      "GEZDGNBVGY3TQOJQGEZDGNBVGY======",
      "GEZDGNBVGY3TQOJQGEZDGNBVGY",
      "gezdgnbvgy3tqojqgezdgnbvgy",
      "gezd gnbv gy3t qojq gezd gnbv gy",
      "GeZd-GnBv-Gy3T-QoJq-GeZd-GnBv-Gy==",
  };
  for (const auto& s : spellings) EXPECT_EQ(secrets::base32_decode(s), "1234567890123456") << s;
}

TEST(Base32, RejectsTextOutsideTheAlphabet) {
  // Padding is accepted only at the end, and text with no letters at all is an error, not an empty
  // secret.
  for (const std::string bad : {"GEZD1GNB", "GEZD=GNB", "", "    ", "GEZD!"})
    EXPECT_THROW(secrets::base32_decode(bad), ValueError) << '"' << bad << '"';
}

// A clock that only moves when the code under test sleeps.
struct FakeTime {
  std::int64_t now = 0;
  std::vector<std::chrono::seconds> sleeps;

  // Both callbacks capture this object, so it must outlive the manager and stay in place.
  MfaClock clock() {
    return MfaClock{[this] { return now; },
                    [this](std::chrono::seconds d) {
                      sleeps.push_back(d);
                      now += d.count();
                    }};
  }
};

class MfaTest : public ::testing::Test {
 protected:
  test::SecretsHome home;
  std::shared_ptr<test::MemoryStore> store = std::make_shared<test::MemoryStore>();
  FakeTime time;
};

TEST_F(MfaTest, GenerateUsesTheStoredSecretAndAnnouncesTheCode) {
  store->entries[{"zelko", "alice-mfa"}] = RFC_SEED_BASE32;
  time.now = 1111111109;
  SecretsManager mgr(store, time.clock());
  test::CoutCapture out;
  EXPECT_EQ(mgr.generate_mfa("alice"), "081804");
  EXPECT_EQ(out.str(), "Authenticating with one-time token: 081804\n");
}

TEST_F(MfaTest, NextCodeWithinOneStepWaitsForTheFollowingStep) {
  store->entries[{"zelko", "alice-mfa"}] = RFC_SEED_BASE32;
  time.now = 1111111110;  // the first second of a step
  SecretsManager mgr(store, time.clock());
  test::CoutCapture out;

  const std::string first = mgr.get_next_mfa("alice");
  ASSERT_TRUE(time.sleeps.empty());
  const std::string second = mgr.get_next_mfa("alice");

  EXPECT_NE(first, second);
  // The waits are 3 seconds each, so nine would reach only 1111111137, still in the old step; the
  // tenth lands on 1111111140.
  EXPECT_EQ(second, totp::code_from_secret(RFC_SEED_BASE32, 1111111140));
  // Ten waits of three seconds carry the clock from the step's start into the next step.
  EXPECT_EQ(time.sleeps, std::vector<std::chrono::seconds>(10, std::chrono::seconds(3)));
  EXPECT_NE(out.str().find("Last token " + first + " has been used, waiting for new MFA token...\n"),
            std::string::npos);
}

TEST_F(MfaTest, LastCodeBelongsToOneManager) {
  store->entries[{"zelko", "alice-mfa"}] = RFC_SEED_BASE32;
  time.now = 1111111110;
  SecretsManager one(store, time.clock());
  SecretsManager other(store, time.clock());
  test::CoutCapture out;
  // Equal codes without a sleep show that the last code is remembered per object, not in the
  // shared store.
  EXPECT_EQ(one.get_next_mfa("alice"), other.get_next_mfa("alice"));
  EXPECT_TRUE(time.sleeps.empty());
}

TEST_F(MfaTest, MissingSecretFailsWithoutACode) {
  SecretsManager mgr(store, time.clock());
  test::CoutCapture out;
  EXPECT_THROW(mgr.generate_mfa("alice"), std::runtime_error);
  // The announcement must not be printed before the secret has been found.
  EXPECT_EQ(out.str(), "");
}

TEST_F(MfaTest, SecretOverrideReplacesTheStoredSecret) {
  store->entries[{"zelko", "alice-mfa"}] = "JBSWY3DPEHPK3PXP";
  home.env().set("ZELKO_MFA_SECRET_OVERRIDE", RFC_SEED_BASE32);
  time.now = 59;
  SecretsManager mgr(store, time.clock());
  test::CoutCapture out;
  // "bob" has no stored entry, so the override also works for a user the store does not know.
  EXPECT_EQ(mgr.generate_mfa("bob"), "287082");
}

}  // namespace
}  // namespace zelko
