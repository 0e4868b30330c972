#include "auth/sessions/cached_role_sessions.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "auth/sessions/sign_in_error.hpp"
#include "util/file_lock.hpp"
#include "util/local_state_error.hpp"

namespace zelko {

namespace {

// Fresh credentials are fetched at most this often in one request. A cache file that takes
// them but never gives them back would otherwise have AWS asked for ever.
constexpr int MAX_FETCHES = 7;
// Cached sessions refused by their proof before the sign-in gives up.
constexpr int MAX_REFUSED_PROOFS = 5;

}  // namespace

CachedRoleSessions::CachedRoleSessions(const CacheManager& cache, Now now, MakeSession make_session, Prove prove,
                                       Settings settings)
    : cache_(cache),
      now_(std::move(now)),
      make_session_(std::move(make_session)),
      prove_(std::move(prove)),
      settings_(std::move(settings)) {}

aws::Session CachedRoleSessions::get(const GlobalEnvironment& env, bool prompt, const Fresh& fresh) const {
  if (!settings_.lock) return unlocked(env, prompt, fresh);
  FileLock lock(*settings_.lock, settings_.lock_notice);
  return unlocked(env, prompt, fresh);
}

aws::Session CachedRoleSessions::unlocked(const GlobalEnvironment& env, bool prompt, const Fresh& fresh) const {
  const std::string key = env.role.cache_key();
  const std::string file = cache_.path().string();
  int attempts = 0;
  int fetches = 0;
  bool forced = false;
  while (true) {
    bool need_new = false;
    if (prompt && !forced) {
      forced = true;
      need_new = true;
    } else {
      nlohmann::json cached;
      try {
        cached = cache_.get_val(key);
      } catch (const std::system_error& e) {
        // Only a file that vanished under us reads as an empty cache; a cache that cannot be
        // read at all ends the run (LocalStateError) rather than being taken for "no session".
        if (e.code() != std::errc::no_such_file_or_directory) throw;
      }
      std::optional<ZelkoAWSSession> stored;
      try {
        if (!cached.is_null()) stored = cached.get<ZelkoAWSSession>();
      } catch (const nlohmann::json::exception&) {
        // An entry of another shape is replaced by the new session below.
      }
      if (!stored) {
        need_new = true;
      } else {
        aws::Session session = make_session_(stored->credentials(), env.region);
        if (stored->expires_soon(now_()) || !prove_(session)) {
          if (attempts >= MAX_REFUSED_PROOFS) {
            throw SignInError(SignInFailure::Refused,
                              "Failed to authenticate with AWS after " + std::to_string(attempts) +
                                  " attempts. Exiting." + settings_.failure_suffix,
                              SignInReport::ErrorLine);
          }
          ++attempts;
          need_new = true;
        } else {
          return session;
        }
      }
    }
    if (!need_new) continue;
    if (fetches >= MAX_FETCHES) {
      throw SignInError(SignInFailure::Failed,
                        "Failed to authenticate with AWS after " + std::to_string(fetches) +
                            " attempts: the session cache " + file +
                            " does not keep new sessions. Move it out of the way (zelko makes it anew), then try again.",
                        SignInReport::ErrorLine);
    }
    ++fetches;
    const ZelkoAWSSession credentials = fresh();
    try {
      cache_.store(key, nlohmann::json(credentials));
    } catch (const std::system_error& e) {
      throw LocalStateError("Unable to save your session in " + file + ": " + e.code().message() +
                            ". Make sure you can write to " + cache_.path().parent_path().string() +
                            ", then try again.");
    }
  }
}

}  // namespace zelko
