// SecretsManager: which store a platform gets, the entry names, and the environment overrides.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/secrets_manager.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "auth/zelko_keyring.hpp"
#include "support.hpp"
#include "util/exit_request.hpp"
#include "io/utils.hpp"

namespace zelko {
namespace {

// One row of the store table. An empty `override_keyring` stands for an unset override, which is a
// different input from an override set to some text.
struct StoreChoice {
  const char* os;
  std::optional<std::string> override_keyring;
  CredentialStoreKind expected;
};

// The function takes the system name and the override as arguments, so every platform's row runs
// on whichever machine builds the tests.
TEST(CredentialStoreChoice, FollowsThePlatformAndOverride) {
  using K = CredentialStoreKind;
  // Only the exact text "true" counts as an override: on Darwin it moves the choice from the
  // Keychain to the encrypted file, while "TRUE" and "1" leave it alone. Windows keeps its own
  // store even with "true", and FreeBSD gets a store only because of it.
  const std::vector<StoreChoice> cases = {
      {"Windows", std::nullopt, K::WindowsCredentialManager},
      {"Windows", "true", K::WindowsCredentialManager},
      {"Darwin", std::nullopt, K::MacKeychain},
      {"Darwin", "true", K::EncryptedFile},
      {"Darwin", "TRUE", K::MacKeychain},
      {"Darwin", "1", K::MacKeychain},
      {"Linux", std::nullopt, K::EncryptedFile},
      {"Linux", "false", K::EncryptedFile},
      {"FreeBSD", "true", K::EncryptedFile},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_credential_store(c.os, c.override_keyring), c.expected)
        << c.os << " / " << c.override_keyring.value_or("<unset>");
}

TEST(CredentialStoreChoice, UnsupportedSystemEndsTheRun) {
  try {
    choose_credential_store("FreeBSD", std::nullopt);
    // Reached only when the call returns normally. FAIL leaves the test here, so a missing
    // exception cannot pass unnoticed.
    FAIL() << "the run should have ended";
  } catch (const SignInError& e) {
    EXPECT_EQ(e.kind(), SignInFailure::NotConfigured);
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.message(), UNSUPPORTED_KEYRING_MESSAGE);
  }
}

// Every test gets its own home and its own empty in-memory store. The store is shared with the
// manager under test, so a test can seed or inspect `entries` directly, behind the manager's back.
class SecretsManagerTest : public ::testing::Test {
 protected:
  test::SecretsHome home;
  std::shared_ptr<test::MemoryStore> store = std::make_shared<test::MemoryStore>();
};

TEST_F(SecretsManagerTest, EntriesLiveUnderTheZelkoServiceName) {
  SecretsManager mgr(store);
  mgr.set_password("alice", "pw-1");
  mgr.set_mfa_secret("alice", "JBFHX9CSUMMI2IFV");
  mgr.set_encryption_key("key-text");
  // The whole map is compared, so a stray extra entry fails as well as a missing one. The MFA
  // secret of "alice" sits beside her password under "alice-mfa".
  const std::map<std::pair<std::string, std::string>, std::string> expected = {
      {{"zelko", "alice"}, "pw-1"},
      {{"zelko", "alice-mfa"}, "JBFHX9CSUMMI2IFV"},
      {{"zelko", "zelko-encryption-key"}, "key-text"},
  };
  EXPECT_EQ(store->entries, expected);
  EXPECT_EQ(mgr.get_password("alice"), "pw-1");
  EXPECT_EQ(mgr.get_mfa_password("alice"), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(mgr.get_encryption_key(), "key-text");
  // A user without entries yields an empty optional, not an exception.
  EXPECT_EQ(mgr.get_password("bob"), std::nullopt);
  EXPECT_EQ(mgr.get_mfa_password("bob"), std::nullopt);
}

struct OverrideCase {
  std::optional<std::string> password_override;
  std::optional<std::string> mfa_override;
  std::optional<std::string> expected_password;
  std::optional<std::string> expected_mfa;
};

TEST_F(SecretsManagerTest, OverridesApplyToEveryUserButNotToTheVaultKey) {
  store->entries[{"zelko", "alice"}] = "stored-pw";
  store->entries[{"zelko", "alice-mfa"}] = "STOREDMFA";
  store->entries[{"zelko", "zelko-encryption-key"}] = "stored-key";
  const std::vector<OverrideCase> cases = {
      {std::nullopt, std::nullopt, "stored-pw", "STOREDMFA"},
      {"env-pw", std::nullopt, "env-pw", "STOREDMFA"},
      {std::nullopt, "ENVMFA", "stored-pw", "ENVMFA"},
      {"", "", "stored-pw", "STOREDMFA"},  // empty counts as unset
  };
  // Each row builds its manager after setting the variables, so the result doesn't depend on when
  // the manager reads them. The entries seeded above stay the same for all rows.
  for (const auto& c : cases) {
    test::EnvScope env;
    env.set("ZELKO_PASSWORD_OVERRIDE", c.password_override);
    env.set("ZELKO_MFA_SECRET_OVERRIDE", c.mfa_override);
    SecretsManager mgr(store);
    EXPECT_EQ(mgr.get_password("alice"), c.expected_password);
    EXPECT_EQ(mgr.get_mfa_password("alice"), c.expected_mfa);
    EXPECT_EQ(mgr.get_encryption_key(), "stored-key");
    // This user has no stored entry, so the answer can come only from the override.
    if (c.password_override && !c.password_override->empty()) {
      EXPECT_EQ(mgr.get_password("someone-else"), c.password_override);
    }
  }
}

TEST_F(SecretsManagerTest, OnLinuxTheDefaultStoreIsTheEncryptedFile) {
  if (Utils::get_os() != "Linux") GTEST_SKIP() << "the default store differs on this system";
  home.env().set("ZELKO_KEYRING_PASSWORD", "store-password");
  {
    // The first manager is gone before `later` is built, so the password has to come back from
    // what was stored, not from the object that wrote it.
    SecretsManager mgr;
    mgr.set_password("alice", "idp-password");
  }
  EXPECT_TRUE(std::filesystem::exists(home.dir() / ".zelko" / "lockbox" / "keyring"));
  SecretsManager later;
  EXPECT_EQ(later.get_password("alice"), "idp-password");
}

}  // namespace
}  // namespace zelko
