// The cached-session loop when the role-session file cannot do its job: it must end the run
// with a word about the file after a bounded number of sign-ins, never ask AWS for ever.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "auth/sessions/session_provider.hpp"
#include "util/exit_request.hpp"
#include "util/local_state_error.hpp"
#include "support/temp_home.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// Takes every write and gives back an empty cache on every read, as a file would that
// something else keeps emptying.
class ForgetfulCipher final : public CacheCipher {
 public:
  std::string encrypt(const std::string&) const override { return "token"; }
  std::string decrypt(const std::string&) const override { return "{}"; }
};

// New credentials are made up here; a test that would otherwise loop for ever stops at 50.
class CountingProvider final : public SessionProvider {
 public:
  CountingProvider(const fs::path& file, std::shared_ptr<const CacheCipher> cipher)
      : SessionProvider(CLIDefaults::unconfigured(), SignInFrom::Terminal), cache_("unused", file, std::move(cipher)) {}

  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool = true,
                           const std::optional<std::string>& = std::nullopt) override {
    return cached_session(env, prompt, cache_, [&] {
      if (++fetched > 50) throw std::runtime_error("new credentials were asked for 50 times");
      return ZelkoAWSSession{"AKIA", "secret", "token", now_() + 3600};
    });
  }
  void cleanup_session_cache() override {}

  int fetched = 0;

 private:
  CacheManager cache_;
};

GlobalEnvironment dev_env() {
  AssumableRole role{"222233334444", RunEnv("dev"), Role("devops", std::string("zelko-dev-devops")),
                     std::string("bastion"), std::nullopt};
  return GlobalEnvironment{role, "us-east-1"};
}

class CachedSessionFile : public ::testing::Test {
 protected:
  void SetUp() override { CacheManager::forget_memos(); }
  void TearDown() override { CacheManager::forget_memos(); }
  fs::path sessions() const { return home_ / ".zelko/lockbox/sts/sessions"; }

  test::TempHome home{"zelko-sessions-"};
  const fs::path home_ = home.dir();
};

TEST_F(CachedSessionFile, AFileThatKeepsNothingEndsTheRunAfterFewSignIns) {
  CountingProvider provider(sessions(), std::make_shared<ForgetfulCipher>());
  try {
    provider.get_session(dev_env(), false);
    ADD_FAILURE() << "expected the sign-in to fail";
  } catch (const SignInError& e) {
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.report(), SignInReport::ErrorLine);
    EXPECT_EQ(e.message(), "Failed to authenticate with AWS after 7 attempts: the session cache " + sessions().string() +
                               " does not keep new sessions. Move it out of the way (zelko makes it anew), then try "
                               "again.");
  }
  EXPECT_EQ(provider.fetched, 7);
}

TEST_F(CachedSessionFile, AFileOrLockThatCannotBeUsedEndsTheRunNamingIt) {
  // With `prompt` the first sign-in comes before any read, so its store meets the file first.
  for (const bool prompt : {false, true}) {
    for (const fs::path& in_the_way : {sessions(), fs::path(sessions().string() + ".lock")}) {
      SCOPED_TRACE(in_the_way.string() + (prompt ? " with prompt" : ""));
      fs::remove_all(home_ / ".zelko");
      CacheManager::forget_memos();
      CountingProvider provider(sessions(), std::make_shared<ForgetfulCipher>());
      fs::create_directories(in_the_way / "inside");
      try {
        provider.get_session(dev_env(), prompt);
        ADD_FAILURE() << "expected an error";
      } catch (const LocalStateError& e) {
        EXPECT_NE(std::string(e.what()).find(in_the_way.string()), std::string::npos) << e.what();
      }
      EXPECT_EQ(provider.fetched, prompt ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace zelko
