#pragma once
// The role-session cache that every provider signing in for a role sits behind. A cached,
// unexpired session that proves valid is handed out with no sign-in; otherwise the provider's
// sign-in is asked for fresh credentials, which are stored and read back. With a lock, the
// whole of it runs under that lock, so that of several threads or runs wanting the same
// role one signs in and the others are served from the cache it filled.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "auth/sessions/session_records.hpp"
#include "aws/session.hpp"
#include "data/cache_manager.hpp"
#include "data/roles.hpp"

namespace zelko {

class CachedRoleSessions {
 public:
  struct Settings {
    // Held across the read, the sign-in and the store; none for providers that need no lock.
    std::optional<std::filesystem::path> lock;
    // Said when another run holds the lock.
    std::string lock_notice;
    // Added to the message of the failure after five refused proofs.
    std::string failure_suffix;
  };

  using Now = std::function<std::int64_t()>;
  // A session with these credentials in a region.
  using MakeSession = std::function<aws::Session(const aws::Credentials&, const std::string&)>;
  // Whether AWS still accepts a session.
  using Prove = std::function<bool(const aws::Session&)>;
  // The provider's sign-in for one role.
  using Fresh = std::function<ZelkoAWSSession()>;

  CachedRoleSessions(const CacheManager& cache, Now now, MakeSession make_session, Prove prove, Settings settings);

  // The session of `env`'s role; `prompt` signs in once even with a usable cached session.
  // Fails (SignInError) after five refused proofs, or when the cache keeps nothing it is given.
  aws::Session get(const GlobalEnvironment& env, bool prompt, const Fresh& fresh) const;

  const CacheManager& cache() const { return cache_; }

 private:
  aws::Session unlocked(const GlobalEnvironment& env, bool prompt, const Fresh& fresh) const;

  const CacheManager& cache_;
  Now now_;
  MakeSession make_session_;
  Prove prove_;
  Settings settings_;
};

}  // namespace zelko
