#pragma once
// The two worker pools of dispatch: the warm-up of the data access a config command needs,
// and the sessions of every matching role for `iam export --all-profiles`.

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "data/roles.hpp"
#include "settings/cli_defaults.hpp"
#include "util/thread_pool.hpp"

namespace zelko {

inline constexpr std::size_t WARM_UP_THREADS = 5;
inline constexpr std::size_t ALL_SESSIONS_THREADS = 10;

// Runs the tasks in parallel and waits for all of them. A failure is deliberately not
// reported here: the same construction is asked for again right after and fails there,
// on the main thread, with its own error.
inline void warm_up(const std::vector<std::function<void()>>& tasks) {
  ThreadPool pool(WARM_UP_THREADS);
  std::vector<std::future<void>> done;
  done.reserve(tasks.size());
  for (const auto& task : tasks) done.push_back(pool.submit(task));
  for (auto& f : done) {
    try {
      f.get();
    } catch (...) {
    }
  }
}

// The distinct assumable roles of the record with the given role name.
inline std::vector<AssumableRole> roles_named(const CLIDefaults& defaults, const Role& role) {
  std::vector<AssumableRole> out;
  for (const auto& r : defaults.assumable_roles) {
    if (r.role_name() != role.role) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == r;
    if (!seen) out.push_back(r);
  }
  return out;
}

// Fetches a session for every matching role on a pool, keyed by the role's full name.
// A failure of any request propagates.
template <typename Session>
std::map<std::string, Session> collect_sessions(const CLIDefaults& defaults, const Role& role,
                                                const std::function<Session(const GlobalEnvironment&)>& get_session) {
  const auto roles = roles_named(defaults, role);
  ThreadPool pool(ALL_SESSIONS_THREADS);
  std::vector<std::pair<std::string, std::future<Session>>> pending;
  pending.reserve(roles.size());
  for (const auto& r : roles) {
    GlobalEnvironment env{r, defaults.region};
    pending.emplace_back(r.cache_key(), pool.submit([env, &get_session] { return get_session(env); }));
  }
  std::map<std::string, Session> sessions;
  for (auto& [key, future] : pending) sessions.emplace(key, future.get());
  return sessions;
}

}  // namespace zelko
