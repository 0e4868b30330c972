// The role-session cache around a sign-in: which requests it serves from the cache, which
// sign in, and that with a lock two threads wanting the same role sign in once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions/cached_role_sessions.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "support/temp_home.hpp"
#include "unit/auth/scripted_http.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;

// Stores the plain text: what the cache keeps is not this test's concern.
class PlainCipher final : public CacheCipher {
 public:
  std::string encrypt(const std::string& plain) const override { return plain; }
  std::string decrypt(const std::string& token) const override { return token; }
};

GlobalEnvironment env_of(const std::string& env, const std::string& account) {
  AssumableRole role{account, RunEnv(env), Role("devops", "zelko-" + env + "-devops"), std::string("bastion"),
                     std::nullopt};
  return GlobalEnvironment{role, "us-east-1"};
}

class CachedRoleSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CacheManager::forget_memos();
    cache_ = std::make_unique<CacheManager>("sts-sessions", home_ / "sessions", std::make_shared<PlainCipher>());
  }
  void TearDown() override {
    cache_.reset();
    CacheManager::forget_memos();
  }

  CachedRoleSessions sessions(std::optional<fs::path> lock = std::nullopt) {
    CachedRoleSessions::Settings settings;
    settings.lock = std::move(lock);
    return CachedRoleSessions(
        *cache_, [this] { return now.load(); },
        [](const aws::Credentials& credentials, const std::string& region) {
          aws::SessionOptions options;
          options.credentials = credentials;
          options.region = region;
          return aws::Session(std::move(options));
        },
        [this](const aws::Session& session) {
          ++proofs;
          return session.credentials()->session_token != refused_token;
        },
        settings);
  }

  // A sign-in that hands out numbered credentials valid for an hour.
  CachedRoleSessions::Fresh sign_in() {
    return [this] {
      const int n = ++sign_ins;
      return ZelkoAWSSession{"AKIA" + std::to_string(n), "secret", "token" + std::to_string(n), now.load() + 3600};
    };
  }

  test::TempHome home{"zelko-role-sessions-"};
  const fs::path home_ = home.dir();
  std::unique_ptr<CacheManager> cache_;
  std::atomic<std::int64_t> now{1'700'000'000};
  std::atomic<int> sign_ins{0};
  std::atomic<int> proofs{0};
  std::string refused_token;
};

TEST_F(CachedRoleSessionsTest, ACachedSessionIsServedUntilItNearsExpiryOrIsRefusedOrASignInIsAskedFor) {
  auto cached = sessions();
  const auto dev = env_of("dev", "222233334444");
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token1");
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token1");
  EXPECT_EQ(sign_ins, 1);
  // Another role has a session of its own.
  EXPECT_EQ(cached.get(env_of("qa", "333344445555"), false, sign_in()).credentials()->session_token, "token2");
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token1");
  // Asked to sign in, it does so once even though the cached session is good.
  EXPECT_EQ(cached.get(dev, true, sign_in()).credentials()->session_token, "token3");
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token3");
  // Within ten minutes of its end a session is replaced.
  now += 3600 - 599;
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token4");
  // So is one that AWS no longer accepts.
  refused_token = "token4";
  EXPECT_EQ(cached.get(dev, false, sign_in()).credentials()->session_token, "token5");
  EXPECT_EQ(sign_ins, 5);
  // The region is the environment's, whatever region the credentials were made in.
  auto in_europe = dev;
  in_europe.region = "eu-west-1";
  EXPECT_EQ(cached.get(in_europe, false, sign_in()).region(), "eu-west-1");
  EXPECT_EQ(sign_ins, 5);
}

TEST_F(CachedRoleSessionsTest, SessionsThatAreAlwaysRefusedEndTheSignInAfterFiveProofs) {
  auto cached = sessions();
  refused_token = "*";
  // Every session refused: credentials whose token never changes.
  const auto always_refused = [this] {
    ++sign_ins;
    return ZelkoAWSSession{"AKIA", "secret", "*", now.load() + 3600};
  };
  const auto failure = [&]() -> std::optional<SignInError> {
    try {
      cached.get(env_of("dev", "222233334444"), false, always_refused);
    } catch (const SignInError& e) {
      return e;
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), SignInFailure::Refused);
  EXPECT_EQ(failure->message(), "Failed to authenticate with AWS after 5 attempts. Exiting.");
  EXPECT_EQ(sign_ins, 6);
  EXPECT_EQ(proofs, 6);
}

TEST_F(CachedRoleSessionsTest, WithALockTwoThreadsWantingTheSameRoleSignInOnce) {
  auto cached = sessions(home_ / "lockbox" / "sign-in.lock");
  const auto dev = env_of("dev", "222233334444");
  std::mutex m;
  std::condition_variable changed;
  int started = 0;
  int inside = 0;
  // The first sign-in waits for the other thread to start, then gives it time to come in too:
  // without the lock it would, and sign in a second time.
  const CachedRoleSessions::Fresh slow_sign_in = [&] {
    std::unique_lock lock(m);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return started == 2; });
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return inside == 2; });
    lock.unlock();
    return sign_in()();
  };
  std::vector<std::string> tokens(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      {
        std::lock_guard lock(m);
        ++started;
      }
      changed.notify_all();
      tokens[i] = cached.get(dev, false, slow_sign_in).credentials()->session_token;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sign_ins, 1);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(tokens[0], "token1");
  EXPECT_EQ(tokens[1], "token1");
}

}  // namespace
}  // namespace zelko
