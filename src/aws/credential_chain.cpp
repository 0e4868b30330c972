/*
 * Decides once, while the chain is built, where credentials will come from, and returns a provider
 * around a fetcher, a closure that gets them when called. ChainBuilder merges a profile's settings
 * from both files, picks its kind, and recurses through source profiles so that a role's fetcher
 * holds the fetcher of its source. The list of visited profiles is passed by reference through
 * that recursion and stops loops. Fetchers share one ChainSettings copy by shared_ptr, so they
 * outlive the builder. Role fetchers look in a RoleCache before asking their source, and write to
 * it after STS answers.
 */
#include "aws/credential_chain.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "aws/credential_process.hpp"
#include "aws/errors.hpp"
#include "aws/metadata_credentials.hpp"
#include "aws/sts.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace zelko::aws {

namespace {

using Settings = std::shared_ptr<const ChainSettings>;

// Cache lifetimes, generated session names and the provider all take their time from here, so a
// clock set in the settings moves them together.
Timestamp now_of(const ChainSettings& s) { return s.now ? s.now() : std::chrono::system_clock::now(); }

// Static keys from one profile section; partial keys are a configuration mistake worth
// reporting rather than silently skipping.
std::optional<Credentials> keys_from(const IniSection* s, const std::string& source,
                                     const std::filesystem::path& file = {}) {
  // setting() gives nothing for a null section or an empty value, so a profile absent from the
  // file yields nullopt, while "aws_secret_access_key =" beside a filled key id counts as a
  // missing secret and throws.
  const auto key = setting(s, "aws_access_key_id");
  const auto secret = setting(s, "aws_secret_access_key");
  if (!key && !secret) return std::nullopt;
  if (!key || !secret) {
    const char* missing = key ? "aws_secret_access_key" : "aws_access_key_id";
    throw AwsConfigError("Partial credentials found in " + source + ", missing: " + missing +
                         (file.empty() ? std::string()
                                       : ". The profile's section in " + file.string() +
                                             " is incomplete (cut short?): add its " + missing +
                                             " or write it again (`aws configure`)."));
  }
  Credentials c;
  c.access_key_id = *key;
  c.secret_access_key = *secret;
  // The older aws_security_token name is used only when aws_session_token is absent or empty. With
  // neither, the token is an empty string, as for long-term keys.
  c.session_token = setting(s, "aws_session_token").value_or(setting(s, "aws_security_token").value_or(""));
  c.source = source;
  return c;
}

// Follows the same both-or-neither rule as keys_from. One variable set without the other throws,
// so credential_chain stops there and does not go on to the profile.
std::optional<Credentials> keys_from_env(const EnvLookup& env) {
  const auto key = env("AWS_ACCESS_KEY_ID");
  const auto secret = env("AWS_SECRET_ACCESS_KEY");
  if (!key && !secret) return std::nullopt;
  if (!key || !secret) {
    throw AwsConfigError(std::string("Partial credentials found in env, missing: ") +
                         (key ? "AWS_SECRET_ACCESS_KEY" : "AWS_ACCESS_KEY_ID"));
  }
  Credentials c;
  c.access_key_id = *key;
  c.secret_access_key = *secret;
  c.session_token = env("AWS_SESSION_TOKEN").value_or(env("AWS_SECURITY_TOKEN").value_or(""));
  // The environment can state when its keys expire; static keys taken from a profile section get
  // no expiration in keys_from.
  if (auto exp = env("AWS_CREDENTIAL_EXPIRATION")) c.expiration = parse_iso8601(*exp);
  c.source = "environment";
  return c;
}

std::optional<int> duration_of(const IniSection& s, const std::string& profile) {
  const auto text = setting(&s, "duration_seconds");
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    const int v = std::stoi(std::string(trim(*text)), &used);
    // The number must fill the whole text: "3600" uses 4 of 4 characters and is returned, "3600s"
    // uses 4 of 5 and falls through to the error. Text that is no number, or too large for an int,
    // makes stoi throw, and the empty catch leads to the same error.
    if (used == trim(*text).size()) return v;
  } catch (const std::exception&) {
  }
  throw AwsConfigError("The profile (" + profile + ") has an invalid duration_seconds: " + *text);
}

// The seconds since 1970 follow the prefix, as in "zelko-session-1700000000", so the name differs
// from one second to the next.
std::string generated_session_name(const ChainSettings& s, const char* prefix) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now_of(s).time_since_epoch()).count();
  return std::string(prefix) + std::to_string(secs);
}

// json.dumps(args, sort_keys=True) as Python writes it: the AWS CLI names its cache files by
// the SHA-1 of exactly these bytes.
std::string python_json(const std::map<std::string, nlohmann::json>& args) {
  std::string out = "{";
  // The map iterates in key order, which gives the sorted keys. The ", " and ": " separators and
  // the ASCII-only dump match Python's defaults, so DurationSeconds 3600 and RoleArn "a" give
  // {"DurationSeconds": 3600, "RoleArn": "a"}. One changed byte changes the hash and so the file
  // name, and sessions cached by the CLI would no longer be found.
  for (const auto& [k, v] : args) {
    if (out.size() > 1) out += ", ";
    out += nlohmann::json(k).dump(-1, ' ', true) + ": " + v.dump(-1, ' ', true);
  }
  return out + "}";
}

// Each missing level is made owner-only whatever the umask: another user who may write to
// ~/.aws/cli could put a cache folder of theirs in its place, with role sessions of their own.
void make_owner_only_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  // The recursion ends at the first level that exists, or at an empty path for a relative one.
  // symlink_status does not follow links, so a dangling link counts as existing.
  if (dir.empty() || std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) return;
  make_owner_only_folders(dir.parent_path());
  // EEXIST is accepted because another process may create the folder between the check and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + dir.string());
  }
}

// One cached role session. Reading treats a missing or unusable file as a miss, and a failed write
// only logs, so the cache can save a call to STS but is not needed for one to succeed.
struct RoleCache {
  std::filesystem::path file;  // empty: no cache

  std::optional<Credentials> read(Timestamp now) const {
    if (file.empty()) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    try {
      const auto doc = nlohmann::json::parse(s.str());
      // at() and get() throw a json exception for a missing field or a wrong type, so those cases
      // reach the catch below together with malformed JSON.
      const auto& c = doc.at("Credentials");
      Credentials out;
      out.access_key_id = c.at("AccessKeyId").get<std::string>();
      out.secret_access_key = c.at("SecretAccessKey").get<std::string>();
      out.session_token = c.at("SessionToken").get<std::string>();
      out.expiration = parse_iso8601(c.at("Expiration").get<std::string>());
      out.source = "assume-role (cached)";
      // With 15 minutes as the minimum, at 12:00 a session ending at 12:15 is refused (12:15 - 15
      // min <= 12:00) and one ending at 12:16 is used.
      if (!out.complete() || !out.expiration || *out.expiration - ROLE_CACHE_MIN_LIFETIME <= now) return std::nullopt;
      return out;
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;  // another shape is replaced by the next role session
    }
  }

  // The result must carry an expiration, since it is dereferenced here and read() refuses an entry
  // without one.
  void write(const AssumeRoleResult& r) const {
    if (file.empty()) return;
    const nlohmann::json doc{
        {"Credentials",
         {{"AccessKeyId", r.credentials.access_key_id},
          {"SecretAccessKey", r.credentials.secret_access_key},
          {"SessionToken", r.credentials.session_token},
          {"Expiration", format_iso8601(*r.credentials.expiration)}}},
        {"AssumedRoleUser", {{"AssumedRoleId", r.assumed_role_user.assumed_role_id}, {"Arn", r.assumed_role_user.arn}}}};
    try {
      // The folders come first: the file cannot be created without its parent. Errors from either
      // step end in the warning below.
      make_owner_only_folders(file.parent_path());
      write_file_atomically(file, doc.dump(), 0600, true);
    } catch (const std::exception& e) {
      // The role session still works for this run; the next run assumes the role again.
      log::warn("The role session could not be cached in {}: {}", file.string(), e.what());
    }
  }
};

// Turns profiles into fetchers. The closures copy s_ instead of capturing this, because
// credential_chain uses a temporary builder that is gone before the first fetch.
class ChainBuilder {
 public:
  explicit ChainBuilder(Settings s) : s_(std::move(s)) {}

  // The fetcher of the profile's own source, or nullopt when it has none. `top` is the
  // profile the user chose; the others are source profiles, which must have credentials.
  std::optional<CredentialFetcher> profile_source(const std::string& name, std::vector<std::string>& visited,
                                                  bool top) {
    const IniSection* config = s_->files->config_profile(name);
    const IniSection* creds = s_->files->credentials_profile(name);
    IniSection merged = config != nullptr ? *config : IniSection{};
    if (creds != nullptr) {
      // The credentials file wins where both files set a key. The merged view decides the
      // profile's kind and supplies its role, SSO and process settings.
      for (const auto& [k, v] : *creds) merged[k] = v;
    }
    // Either key alone counts, so a source profile with half a pair is not treated as a role; it
    // can then reach keys_from, which reports the missing half.
    const bool has_static = setting(&merged, "aws_access_key_id") || setting(&merged, "aws_secret_access_key");
    const bool role = setting(&merged, "role_arn").has_value();
    const bool web_identity = setting(&merged, "web_identity_token_file").has_value();

    // The chosen profile's role wins over its static keys, but in a source profile static keys win
    // over the role. If A has source_profile = B, and B has both keys and a role_arn, A's role is
    // assumed with B's keys and B's role is left alone.
    if (role && !web_identity && (top || !has_static)) return assume_role(name, merged, visited);
    if (role && web_identity) return web_identity_fetcher(name, merged);
    if (setting(&merged, "sso_session") || setting(&merged, "sso_start_url") ||
        setting(&merged, "sso_account_id")) {
      // The SSO settings are read while the chain is built; the sign-in itself is consulted only
      // when the fetcher runs.
      const SsoProfile sso = read_sso_profile(*s_->files, name, merged);
      Settings s = s_;
      return CredentialFetcher([s, sso]() -> std::optional<Credentials> {
        return sso_credentials(sso, s->env, s->clients, [s] { return now_of(*s); });
      });
    }
    // Takes the credentials file's own section, not the merged one. Keys from the config file must
    // rank below credential_process, and a key id in one file is not paired with a secret from the
    // other.
    if (auto k = keys_from(creds, "shared-credentials-file", s_->files->credentials_file())) return fixed(*k);
    if (auto process = setting(&merged, "credential_process")) {
      Settings s = s_;
      const std::string command = *process;
      return CredentialFetcher([s, command, name]() -> std::optional<Credentials> {
        return run_credential_process(command, name, s->process_timeout);
      });
    }
    if (auto k = keys_from(config, "config-file", s_->files->config_file())) return fixed(*k);
    // A source profile therefore either returns a fetcher or throws; source_of relies on this.
    // Only the chosen profile may come back empty, which lets credential_chain go on to container
    // and instance credentials.
    if (!top) throw AwsConfigError("The source profile \"" + name + "\" must have credentials.");
    return std::nullopt;
  }

 private:
  static CredentialFetcher fixed(Credentials c) {
    return [c]() -> std::optional<Credentials> { return c; };
  }

  // Expects name to be the last entry of visited. The checks run while the chain is built, so a
  // wrong source is reported before any request is made.
  CredentialFetcher source_of(const std::string& name, const IniSection& profile, std::vector<std::string>& visited) {
    const auto source_profile = setting(&profile, "source_profile");
    const auto credential_source = setting(&profile, "credential_source");
    if (source_profile && credential_source) {
      throw AwsConfigError("The profile \"" + name + "\" contains both source_profile and credential_source.");
    }
    if (credential_source) return named_source(name, *credential_source);
    if (!source_profile) {
      throw AwsConfigError("The profile \"" + name + "\" has a role_arn but neither source_profile nor "
                           "credential_source to assume it with.");
    }
    const std::string& next = *source_profile;
    if (!s_->files->has_profile(next)) {
      throw AwsConfigError("The source_profile \"" + next + "\" referenced in the profile \"" + name +
                           "\" does not exist.");
    }
    // For A -> B -> A, visited is [A, B] when B names A, and the error shows "A -> B -> A". For A
    // naming itself, the keys are taken directly, because going through profile_source could lead
    // back to the role; without keys it is reported as a loop too.
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
      // A profile may name itself to take its own static keys; any other revisit is a loop.
      if (next == name) {
        const IniSection* creds = s_->files->credentials_profile(name);
        if (auto k = keys_from(creds, "shared-credentials-file", s_->files->credentials_file())) return fixed(*k);
        if (auto k = keys_from(s_->files->config_profile(name), "config-file", s_->files->config_file())) return fixed(*k);
      }
      std::string path;
      for (const auto& v : visited) path += v + " -> ";
      throw AwsConfigError("Infinite loop in credential configuration detected: profile \"" + name +
                           "\" names source_profile \"" + next + "\", which has already been visited (" + path + next +
                           ").");
    }
    // The name must be listed before descending, or a later profile pointing back to it would
    // recurse without end. The result can be dereferenced because profile_source does not return
    // nullopt when top is false.
    visited.push_back(next);
    return *profile_source(next, visited, false);
  }

  // The kind is matched exactly, including case, and an unknown one throws at build time. The
  // returned fetchers need s->metadata, which credential_chain fills in before it creates the
  // builder.
  CredentialFetcher named_source(const std::string& name, const std::string& kind) {
    Settings s = s_;
    if (kind == "Environment") {
      return [s, name]() -> std::optional<Credentials> {
        // The variables are read at fetch time. Having none is an error here, unlike in
        // credential_chain, because the role has no other source to try.
        auto c = keys_from_env(s->env);
        if (!c) {
          throw AwsConfigError("The profile (" + name +
                               ") takes its credentials from the environment (credential_source = Environment), "
                               "but AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set.");
        }
        return c;
      };
    }
    if (kind == "Ec2InstanceMetadata") {
      return [s, name]() -> std::optional<Credentials> {
        return required_instance_credentials(s->env, s->files->config_profile(name), *s->metadata);
      };
    }
    if (kind == "EcsContainer") {
      return [s]() -> std::optional<Credentials> { return container_credentials(s->env, *s->metadata); };
    }
    throw AwsConfigError("The credential source \"" + kind + "\" referenced in profile \"" + name +
                         "\" is not valid (Environment, Ec2InstanceMetadata or EcsContainer).");
  }

  CredentialFetcher assume_role(const std::string& name, const IniSection& profile, std::vector<std::string>& visited) {
    // credential_chain seeds visited with the chosen profile and source_of pushes each next one,
    // so name is normally last already; the check keeps it from appearing twice in the loop
    // message.
    if (visited.empty() || visited.back() != name) visited.push_back(name);
    CredentialFetcher source = source_of(name, profile, visited);
    AssumeRoleRequest request;
    request.role_arn = *setting(&profile, "role_arn");
    // Only settings written in the profile enter the cache key. A generated session name changes
    // every second, so including it would give each run a new file name and no hits.
    std::map<std::string, nlohmann::json> key{{"RoleArn", request.role_arn}};
    const auto session_name = setting(&profile, "role_session_name");
    if (session_name) key["RoleSessionName"] = *session_name;
    request.external_id = setting(&profile, "external_id");
    if (request.external_id) key["ExternalId"] = *request.external_id;
    request.serial_number = setting(&profile, "mfa_serial");
    if (request.serial_number) key["SerialNumber"] = *request.serial_number;
    request.duration_seconds = duration_of(profile, name);
    // Stored as a number, so it is dumped as 3600 and not "3600"; the quotes would change the
    // hash.
    if (request.duration_seconds) key["DurationSeconds"] = *request.duration_seconds;
    const RoleCache cache{role_cache_dir(s_->env) / (sha1_hex(python_json(key)) + ".json")};

    Settings s = s_;
    // The lambda is mutable because each fetch fills the session name and MFA code into its own
    // copy of the request.
    return [s, name, source, request, session_name, cache]() mutable -> std::optional<Credentials> {
      // The cache comes first, so a hit needs neither the source credentials nor an MFA code.
      if (auto cached = cache.read(now_of(*s))) {
        log::debug("Role session of profile {} taken from the AWS CLI cache", name);
        return cached;
      }
      // The source may be another role's fetcher with its own cache. If A's source is role B and
      // B's is static keys C, C assumes B, and B's session then assumes A.
      const std::optional<Credentials> from = source();
      if (!from) throw AwsConfigError("The source profile of \"" + name + "\" must have credentials.");
      request.role_session_name = session_name.value_or(generated_session_name(*s, "zelko-session-"));
      if (request.serial_number) {
        if (!s->mfa_code) {
          throw AwsConfigError("The profile (" + name + ") needs a code of the MFA device " + *request.serial_number +
                               ", which cannot be asked for here.");
        }
        // The code is asked for after the source has delivered, so a failing source does not cost
        // the user a prompt. Trimming drops a line end left from typing.
        request.token_code = std::string(trim(s->mfa_code(*request.serial_number)));
      }
      ClientConfig config = s->clients(Service::Sts, s->region);
      // The source's credentials sign the AssumeRole call, in a config made for this fetch.
      config.credentials = *from;
      const AssumeRoleResult result = StsClient(config).assume_role(request);
      cache.write(result);
      Credentials c = result.credentials;
      c.source = "assume-role";
      return c;
    };
  }

  // Both dereferences rely on profile_source having found role_arn and web_identity_token_file. A
  // bad duration_seconds throws here, at build time.
  CredentialFetcher web_identity_fetcher(const std::string& name, const IniSection& profile) {
    return web_identity(s_, *setting(&profile, "role_arn"), *setting(&profile, "web_identity_token_file"),
                        setting(&profile, "role_session_name"), duration_of(profile, name));
  }

 public:
  // Static, with the settings as a parameter, so that credential_chain can use it for the
  // environment variables, where no profile is involved.
  static CredentialFetcher web_identity(Settings s, std::string role_arn, std::string token_file,
                                        std::optional<std::string> session_name, std::optional<int> duration) {
    return [s, role_arn, token_file, session_name, duration]() -> std::optional<Credentials> {
      // Read on every fetch: the platform rotates the token in place.
      const std::filesystem::path path = expand_home(token_file, s->env);
      std::error_code ec;
      // A directory opens as a stream that reads as nothing, which STS would be sent as the token.
      if (std::filesystem::is_directory(path, ec)) {
        throw AwsConfigError("Unable to read the web identity token file " + token_file + ": it is a directory");
      }
      std::ifstream in(path, std::ios::binary);
      if (!in) throw AwsConfigError("Unable to read the web identity token file " + token_file);
      std::ostringstream text;
      text << in.rdbuf();
      AssumeRoleWithWebIdentityRequest request;
      request.role_arn = role_arn;
      // Token files often end in a newline, which is not part of the token.
      request.web_identity_token = std::string(trim(text.str()));
      request.role_session_name = session_name.value_or(generated_session_name(*s, "zelko-web-identity-"));
      request.duration_seconds = duration;
      // No source credentials are set on the client: the token itself proves the identity. This
      // session is not written to the role cache.
      Credentials c = StsClient(s->clients(Service::Sts, s->region)).assume_role_with_web_identity(request).credentials;
      c.source = "web-identity";
      return c;
    };
  }

 private:
  Settings s_;
};

}  // namespace

std::filesystem::path role_cache_dir(const EnvLookup& env) { return expand_home("~/.aws/cli/cache", env); }

std::shared_ptr<CredentialProvider> credential_chain(const ChainSettings& settings, const std::string& profile,
                                                     bool skip_environment) {
  // A private copy lets the default metadata transport be filled in without changing the caller's
  // settings, and keeps them alive for as long as a fetcher holds them.
  auto s = std::make_shared<ChainSettings>(settings);
  if (!s->metadata) s->metadata = metadata_transport();
  const auto now = [s] { return now_of(*s); };
  const auto provider = [&](CredentialFetcher f) { return std::make_shared<CredentialProvider>(std::move(f), now); };

  if (!skip_environment) {
    if (auto keys = keys_from_env(s->env)) return CredentialProvider::fixed(*keys);
    const auto token_file = s->env("AWS_WEB_IDENTITY_TOKEN_FILE");
    const auto role_arn = s->env("AWS_ROLE_ARN");
    // Both variables are needed; with only one of them set, the profile is tried instead.
    if (token_file && role_arn) {
      return provider(ChainBuilder::web_identity(s, *role_arn, *token_file, s->env("AWS_ROLE_SESSION_NAME"), std::nullopt));
    }
  }
  // The chosen profile counts as visited from the start, so a source profile that leads back to it
  // is caught.
  std::vector<std::string> visited{profile};
  if (auto own = ChainBuilder(s).profile_source(profile, visited, true)) return provider(std::move(*own));

  // Nothing configured for the process: the machine's own role, if it has one.
  return provider([s, profile]() -> std::optional<Credentials> {
    // This choice is made at fetch time. Once a container endpoint is configured its answer is
    // final, and the instance role is not tried after it.
    if (container_credentials_configured(s->env)) return container_credentials(s->env, *s->metadata);
    return instance_credentials(s->env, s->files->config_profile(profile), *s->metadata);
  });
}

}  // namespace zelko::aws
