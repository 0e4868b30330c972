#pragma once
// Session providers hand out AWS sessions for a role in a run environment's account, and
// keep the temporary credentials they obtain in encrypted cache files so that later runs
// reuse them until shortly before they expire.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/roles.hpp"
#include "auth/sessions/cached_role_sessions.hpp"
#include "auth/sessions/prompter.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "auth/secrets_manager.hpp"
#include "auth/sessions/session_records.hpp"
#include "aws/session.hpp"
#include "settings/cli_defaults.hpp"
#include "data/cache_manager.hpp"

namespace zelko {

using NowSeconds = std::function<std::int64_t()>;
NowSeconds system_now_seconds();

// The web interface cannot ask on the terminal; a provider that would have to raises this.
class CannotRetrieveMFAException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The identity provider rejected the stored credentials; the web interface asks the user to
// sign in again.
class InvalidCredentialsException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cipher of the session caches for these defaults: its key is in the credential store
// unless the user disabled the keyring.
std::shared_ptr<const CacheCipher> session_vault(const CLIDefaults& defaults);

// Serialises SAML sign-ins across threads and processes.
std::filesystem::path saml_provider_lock_path();
// Said by a run that finds the sign-in lock held by another run, which may be waiting for the
// person's answer in another terminal.
inline constexpr const char* SIGN_IN_WAITING_NOTICE =
    "Another zelko run is signing in (it may be waiting for your answer in another terminal); this run goes on "
    "once it is done.";

// The options every session of this tool starts from. The retry mode is adaptive unless
// AWS_RETRY_MODE or the profile's retry_mode says otherwise: listings and bulk reads run on
// several threads at once, and a shared client-side rate then keeps them within the
// service's quota instead of failing when it throttles.
aws::SessionOptions session_options();

// Where a sign-in was asked for: the web interface has no terminal, so providers must not
// prompt there.
enum class SignInFrom { Terminal, WebInterface };

class SessionProvider {
 public:
  SessionProvider(CLIDefaults defaults, SignInFrom from, NowSeconds now = system_now_seconds());
  virtual ~SessionProvider() = default;
  SessionProvider(const SessionProvider&) = delete;
  SessionProvider& operator=(const SessionProvider&) = delete;

  // Proves a session with STS GetCallerIdentity, at most once per token every ten minutes.
  bool _is_valid_session(const aws::Session& session);
  virtual aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                                   const std::optional<std::string>& mfa = std::nullopt) = 0;
  std::pair<aws::Session, AssumableRole> get_session_and_role(const AssumableRole& role, bool prompt,
                                                              bool exit_on_fail = true);
  virtual void cleanup_session_cache() = 0;
  // The roles the user may assume, for setup and the role prompt; only the providers that
  // sign users in through an organisation can list them.
  virtual std::vector<AssumableRole> get_assumable_roles();

  const CLIDefaults& defaults() const { return defaults_; }

  // Where questions go and what the person is told; the terminal unless another is given.
  void use_prompter(std::shared_ptr<SignInPrompter> prompter);
  SignInPrompter& prompter();
  std::shared_ptr<SignInPrompter> shared_prompter();

 protected:
  // A failure reported as an error line, in the run's colours.
  SignInError failure(SignInFailure kind, const std::string& message) const;

  std::string _get_user(bool prompt);
  std::string _get_password(const std::string& user_name, bool prompt, bool save = false);
  SecretsManager& secrets();

  // A session with explicit credentials in a region. Providers reach AWS only through it.
  virtual aws::Session make_session(const aws::Credentials& credentials, const std::string& region) const;

  // The role-session cache around this provider's sign-in: sessions are made with
  // make_session and proven with _is_valid_session.
  CachedRoleSessions role_session_cache(const CacheManager& role_sessions, CachedRoleSessions::Settings settings);
  // The same without a lock: a cached, unexpired session that proves valid is returned;
  // otherwise new credentials are obtained, stored and the cache is read again. After five
  // failed proofs the sign-in fails (Refused) with the failure message.
  aws::Session cached_session(const GlobalEnvironment& env, bool prompt, const CacheManager& role_sessions,
                              const std::function<ZelkoAWSSession()>& new_credentials,
                              const std::string& failure_suffix = "");

  CLIDefaults defaults_;
  SignInFrom from_;
  NowSeconds now_;

 private:
  std::mutex prompter_lock_;
  std::shared_ptr<SignInPrompter> prompter_;
  std::mutex tokens_lock_;
  std::map<std::string, SessionTokenCache> tokens_;
  std::once_flag secrets_once_;
  std::unique_ptr<SecretsManager> secrets_;
};

// Sessions from a local AWS CLI profile: credentials and region as the AWS CLI's own files
// define them. For single-account organisations and pipelines.
class ProfileSessionProvider final : public SessionProvider {
 public:
  using SessionProvider::SessionProvider;
  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                           const std::optional<std::string>& mfa = std::nullopt) override;
  void cleanup_session_cache() override {}
};

// What an unconfigured installation has: every session request is refused.
class UnselectedSessionProvider final : public SessionProvider {
 public:
  using SessionProvider::SessionProvider;
  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                           const std::optional<std::string>& mfa = std::nullopt) override;
  void cleanup_session_cache() override {}
};

class SessionProviderFactory {
 public:
  SessionProviderFactory(CLIDefaults defaults, SignInFrom from, std::shared_ptr<SignInPrompter> prompter = nullptr)
      : defaults_(std::move(defaults)), from_(from), prompter_(std::move(prompter)) {}
  // The same provider object for each kind on later calls; a new unselected one every time.
  std::shared_ptr<SessionProvider> instance();

 private:
  CLIDefaults defaults_;
  SignInFrom from_;
  std::shared_ptr<SignInPrompter> prompter_;
  std::map<Provider, std::shared_ptr<SessionProvider>> made_;
  std::mutex lock_;
};

class SessionManager {
 public:
  // With a prompter, the provider asks and tells through it from then on.
  SessionManager(CLIDefaults defaults, std::shared_ptr<SessionProvider> provider,
                 std::shared_ptr<SignInPrompter> prompter = nullptr)
      : defaults_(std::move(defaults)), session_provider(std::move(provider)) {
    if (prompter && session_provider) session_provider->use_prompter(std::move(prompter));
  }
  aws::Session get_session(const GlobalEnvironment& env, bool prompt, bool exit_on_fail = true,
                           const std::optional<std::string>& mfa = std::nullopt);
  const CLIDefaults& defaults() const { return defaults_; }

 private:
  CLIDefaults defaults_;

 public:
  std::shared_ptr<SessionProvider> session_provider;
};

}  // namespace zelko
