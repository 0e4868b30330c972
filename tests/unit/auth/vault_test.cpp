// ZelkoVault: choosing the key, deleting stale vault files when a key is made anew, and the
// Fernet tokens it writes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "auth/fernet.hpp"
#include "auth/secrets_manager.hpp"
#include "auth/zelko_vault.hpp"
#include "support.hpp"
#include "util/local_state_error.hpp"
#include "util/paths.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

class VaultTest : public ::testing::Test {
 protected:
  void make_vault_files() {
    for (const auto& p : vault_paths()) {
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "old cache";
    }
  }
  std::vector<bool> vault_files_present() const {
    std::vector<bool> present;
    for (const auto& p : vault_paths()) present.push_back(fs::exists(p));
    return present;
  }
  static std::vector<bool> all(bool v) { return std::vector<bool>(4, v); }

  test::SecretsHome home;
  std::shared_ptr<test::MemoryStore> store = std::make_shared<test::MemoryStore>();
  SecretsManager mgr{store};
};

TEST_F(VaultTest, MissingOrEmptyKeyEntryWipesVaultsAndStoresANewKey) {
  for (const std::optional<std::string>& entry : {std::optional<std::string>(), std::optional<std::string>("")}) {
    store->entries.clear();
    if (entry) store->entries[{"zelko", "zelko-encryption-key"}] = *entry;
    make_vault_files();

    ZelkoVault vault(true, mgr);

    EXPECT_EQ(vault_files_present(), all(false));
    const std::optional<std::string> key = mgr.get_encryption_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 44u);
    // The vault encrypts with exactly the stored key.
    EXPECT_EQ(fernet::decrypt(FernetKey::parse(*key), vault.encrypt("payload")), "payload");
  }
}

TEST_F(VaultTest, ExistingKeyEntryIsUsedAndNothingIsDeleted) {
  const std::string key = FernetKey::generate_text();
  store->entries[{"zelko", "zelko-encryption-key"}] = key;
  make_vault_files();

  ZelkoVault vault(true, mgr);

  EXPECT_EQ(vault_files_present(), all(true));
  EXPECT_EQ(mgr.get_encryption_key(), key);
  EXPECT_EQ(fernet::decrypt(FernetKey::parse(key), vault.encrypt("payload")), "payload");
}

TEST_F(VaultTest, PasswordOverrideDoesNotReplaceTheKey) {
  const std::string key = FernetKey::generate_text();
  store->entries[{"zelko", "zelko-encryption-key"}] = key;
  home.env().set("ZELKO_PASSWORD_OVERRIDE", "not-a-fernet-key");
  ZelkoVault vault(true, mgr);
  EXPECT_EQ(fernet::decrypt(FernetKey::parse(key), vault.encrypt("payload")), "payload");
}

TEST_F(VaultTest, InstallationKeyFromTheEnvironment) {
  const std::string key = FernetKey::generate_text();
  home.env().set("ZELKO_VAULT_KEY", key);
  make_vault_files();
  // A vault file written earlier under that key, by another vault.
  const std::string earlier = fernet::encrypt(FernetKey::parse(key), "earlier session");

  ZelkoVault vault(false, mgr);

  EXPECT_EQ(vault.decrypt(earlier), "earlier session");
  EXPECT_EQ(fernet::decrypt(FernetKey::parse(key), vault.encrypt("payload")), "payload");
  EXPECT_EQ(vault_files_present(), all(true));
  EXPECT_FALSE(fs::exists(ZelkoVault::key_file_path()));
  EXPECT_TRUE(store->entries.empty());
}

TEST_F(VaultTest, InstallationKeyFileIsMadeOnceWithOwnerOnlyAccess) {
  make_vault_files();
  const std::string token = ZelkoVault(false, mgr).encrypt("first run");

  const fs::path key_file = home.dir() / ".zelko" / "lockbox" / "vault.key";
  ASSERT_EQ(ZelkoVault::key_file_path(), key_file);
  EXPECT_EQ(vault_files_present(), all(false));
  EXPECT_EQ(test::mode_of(key_file), 0600u);
  EXPECT_EQ(test::mode_of(key_file.parent_path()), 0700u);
  const std::string text = test::read_bytes(key_file);
  EXPECT_EQ(text.size(), 45u);  // the key and a line break
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(store->entries.empty());

  // The next run finds the file: same key, and the caches written meanwhile stay.
  make_vault_files();
  ZelkoVault later(false, mgr);
  EXPECT_EQ(later.decrypt(token), "first run");
  EXPECT_EQ(vault_files_present(), all(true));
}

TEST_F(VaultTest, TextAndBytesEncryptAlike) {
  store->entries[{"zelko", "zelko-encryption-key"}] = FernetKey::generate_text();
  ZelkoVault vault(true, mgr);
  const std::string from_text = vault.encrypt(std::string("abc"));
  const std::string from_bytes = vault.encrypt(std::vector<std::uint8_t>{'a', 'b', 'c'});
  EXPECT_NE(from_text, from_bytes);  // a fresh IV for every token
  EXPECT_EQ(vault.decrypt(from_text), "abc");
  EXPECT_EQ(vault.decrypt(from_bytes), "abc");
}

TEST_F(VaultTest, TokensOfAnotherKeyOrDamagedTokensFail) {
  store->entries[{"zelko", "zelko-encryption-key"}] = FernetKey::generate_text();
  ZelkoVault vault(true, mgr);
  const std::string foreign = fernet::encrypt(FernetKey::parse(FernetKey::generate_text()), "x");
  EXPECT_THROW(vault.decrypt(foreign), InvalidTokenError);
  EXPECT_THROW(vault.decrypt("not a token"), InvalidTokenError);
  EXPECT_THROW(vault.decrypt(""), InvalidTokenError);
}

// Copies moved aside from `file`: "<file>.damaged-<time>".
std::vector<fs::path> copies_of(const fs::path& file) {
  std::vector<fs::path> found;
  if (!fs::exists(file.parent_path())) return found;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0) found.push_back(e.path());
  return found;
}

// A damaged key, in the credential store or in the key file, gives way to a new one; the
// session caches it encrypted are moved aside (never deleted, never left to fail on every
// run) and the notice says where everything went.
TEST_F(VaultTest, DamagedKeyIsReplacedAndItsCachesMovedAside) {
  const std::string truncated = FernetKey::generate_text().substr(0, 30);
  for (const bool keychain : {true, false}) {
    SCOPED_TRACE(keychain ? "credential store" : "key file");
    fs::remove_all(home.dir() / ".zelko");
    store->entries.clear();
    const fs::path key_file = ZelkoVault::key_file_path();
    if (keychain) {
      store->entries[{"zelko", "zelko-encryption-key"}] = truncated;
    } else {
      fs::create_directories(key_file.parent_path());
      std::ofstream(key_file) << truncated << "\n";
    }
    make_vault_files();

    testing::internal::CaptureStderr();
    ZelkoVault vault(keychain, mgr);
    const std::string notice = testing::internal::GetCapturedStderr();

    const std::string key =
        keychain ? store->entries[{"zelko", "zelko-encryption-key"}] : test::read_bytes(key_file).substr(0, 44);
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(fernet::decrypt(FernetKey::parse(key), vault.encrypt("payload")), "payload");
    EXPECT_EQ(vault_files_present(), all(false));
    for (const auto& cache : vault_paths()) {
      const auto copies = copies_of(cache);
      ASSERT_EQ(copies.size(), 1u) << cache;
      EXPECT_EQ(test::read_bytes(copies[0]), "old cache");
      EXPECT_EQ(test::mode_of(copies[0]), 0600u);
      EXPECT_NE(notice.find(copies[0].string()), std::string::npos) << notice;
    }
    if (keychain) {
      EXPECT_EQ(notice.rfind("The vault key in your credential store (\"zelko-encryption-key\") is damaged. The "
                             "session caches it encrypted were moved aside: ",
                             0),
                0u)
          << notice;
    } else {
      const auto copies = copies_of(key_file);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(test::read_bytes(copies[0]), truncated + "\n");
      EXPECT_EQ(notice.rfind("The vault key file " + key_file.string() + " is damaged; it was moved to " +
                                 copies[0].string() + ". The session caches it encrypted were moved aside: ",
                             0),
                0u)
          << notice;
    }
    EXPECT_NE(notice.find(". A new vault key was made; you will be signed in again.\n"), std::string::npos) << notice;

    // The next run uses the new key and leaves the caches written meanwhile alone.
    make_vault_files();
    ZelkoVault later(keychain, mgr);
    EXPECT_EQ(vault_files_present(), all(true));
  }
}

TEST_F(VaultTest, RunsThatFindTheDamagedKeyFileAtOnceAgreeOnOneNewKey) {
  // Parallel runs (credential processes an AWS tool starts side by side) meet the same damaged
  // key: one replaces it, and the others must take that key, not set it aside as damaged too.
  const fs::path key_file = ZelkoVault::key_file_path();
  fs::create_directories(key_file.parent_path());
  std::ofstream(key_file) << FernetKey::generate_text().substr(0, 30) << "\n";
  int go[2];
  int tokens[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(tokens), 0);
  constexpr int RUNS = 8;
  std::vector<pid_t> runs;
  for (int i = 0; i < RUNS; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      ::close(tokens[0]);
      char start = 0;
      int status = 3;
      if (::read(go[0], &start, 1) == 0) {
        try {
          testing::internal::CaptureStderr();
          const std::string token = ZelkoVault(false, mgr).encrypt("run " + std::to_string(i)) + "\n";
          testing::internal::GetCapturedStderr();
          if (::write(tokens[1], token.data(), token.size()) == static_cast<ssize_t>(token.size())) status = 0;
        } catch (...) {
          status = 4;
        }
      }
      ::_exit(status);
    }
    runs.push_back(pid);
  }
  ::close(go[0]);
  ::close(tokens[1]);
  ::close(go[1]);  // every run starts at once
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = ::read(tokens[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  ::close(tokens[0]);
  for (const pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(copies_of(key_file).size(), 1u);
  const FernetKey key = FernetKey::parse(test::read_bytes(key_file).substr(0, 44));
  std::istringstream lines(written);
  int read_back = 0;
  for (std::string token; std::getline(lines, token); ++read_back) {
    EXPECT_NO_THROW(fernet::decrypt(key, token)) << "a run encrypted under a key that was set aside";
  }
  EXPECT_EQ(read_back, RUNS);
}

TEST_F(VaultTest, InvalidKeyInTheEnvironmentIsTheUsersToCorrect) {
  home.env().set("ZELKO_VAULT_KEY", "also not a key");
  make_vault_files();
  try {
    ZelkoVault vault(false, mgr);
    ADD_FAILURE() << "no error";
  } catch (const LocalStateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ZELKO_VAULT_KEY does not hold a vault key (44 characters of URL-safe base64 for 32 bytes). Correct it, "
              "or unset it to use the key in " +
                  ZelkoVault::key_file_path().string() + ".");
  }
  EXPECT_EQ(vault_files_present(), all(true));
}

}  // namespace
}  // namespace zelko
