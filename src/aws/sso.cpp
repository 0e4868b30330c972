/*
 * Signs a user in to AWS SSO and turns that sign-in into role credentials. sso_device_sign_in
 * registers a client, polls until the user approves the code, and writes the token to a JSON file
 * under ~/.aws/sso/cache. sso_credentials reads that file, tries to renew a token that is near its
 * end, and trades it for credentials; sso_accounts_and_roles lists accounts and their roles with a
 * token. Both sides find the file through sso_token_cache_file, and refresh_token relies on the
 * members the sign-in stores there, so the two must change together.
 */
#include "aws/sso.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "aws/json_protocol.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace zelko::aws {

namespace {

std::string login_hint(const SsoProfile& sso) {
  return "Run `aws sso login --profile " + sso.profile + "` to sign in again.";
}

// The REST-JSON calls of the portal and of SSO OIDC, sent unsigned: the bearer token or the
// client secret is the proof.
class SsoRestClient : public ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  nlohmann::json send(const std::string& operation, const std::string& method, const std::string& path,
                      const std::string& query, Headers headers, std::string body) const {
    Call call;
    call.operation = operation;
    call.method = method;
    call.path_suffix = path;
    call.query = query;
    call.headers = std::move(headers);
    call.body = std::move(body);
    // A renewal hands out a new token each time it arrives: never resent unasked.
    call.idempotent = method == "GET";
    call.sign = false;
    const HttpResponse r = perform(call, parse_json_error);
    try {
      // A body that is valid JSON but not an object gets through; text_of and integer_of then find
      // no members in it, and the callers' checks for required values reject it.
      return nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception&) {
      throw AwsResponseError("The answer to " + operation + " is not a JSON document");
    }
  }
};

// Gives a null document alike for a file that cannot be opened, broken JSON and JSON that is not
// an object, so callers need one is_null check and treat each case as nothing cached.
nlohmann::json read_token(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream s;
  s << in.rdbuf();
  try {
    auto doc = nlohmann::json::parse(s.str());
    return doc.is_object() ? doc : nlohmann::json(nullptr);
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

// An absent or non-string member counts as no time, and the caller decides what that means: a
// token without expiresAt is taken as expired, while a missing registrationExpiresAt does not stop
// a renewal.
std::optional<Timestamp> time_of(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return parse_iso8601(it->get<std::string>());
}

// Folds an absent member and one of another type into an empty string, so a single empty() test
// covers both.
std::string text_of(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Renews the token through CreateToken; false when it cannot be renewed (no refresh token, the
// client registration has lapsed, the service refused).
bool refresh_token(nlohmann::json& token, const SsoProfile& sso, const ClientConfigMaker& clients,
                   const std::function<Timestamp()>& now, const std::filesystem::path& file) {
  // Only tokens of an sso-session are renewed; a legacy profile has to sign in again once its
  // token runs out.
  if (sso.session_name.empty()) return false;
  const std::string client_id = text_of(token, "clientId");
  const std::string client_secret = text_of(token, "clientSecret");
  const std::string refresh = text_of(token, "refreshToken");
  if (client_id.empty() || client_secret.empty() || refresh.empty()) return false;
  if (const auto reg = time_of(token, "registrationExpiresAt"); reg && *reg <= now()) return false;
  try {
    SsoRestClient oidc(clients(Service::SsoOidc, sso.sso_region));
    const nlohmann::json answer = oidc.send("CreateToken", "POST", "/token", "", {{"Content-Type", "application/json"}},
                                            nlohmann::json{{"grantType", "refresh_token"},
                                                           {"clientId", client_id},
                                                           {"clientSecret", client_secret},
                                                           {"refreshToken", refresh}}
                                                .dump());
    const std::string access = text_of(answer, "accessToken");
    const auto expires_in = answer.find("expiresIn");
    if (access.empty() || expires_in == answer.end() || !expires_in->is_number_integer()) {
      throw AwsResponseError("The answer to CreateToken holds no accessToken or expiresIn");
    }
    // The token is changed only after the answer has passed its checks, so a false return leaves
    // it as it was read. Editing it in place keeps the client id, secret and registration end for
    // the next renewal, and hands the caller the new accessToken.
    token["accessToken"] = access;
    token["expiresAt"] = format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(
        now() + std::chrono::seconds(expires_in->get<long long>())));
    // When the service sends a new refresh token it replaces the old one; when it sends none, the
    // old one stays for the next renewal.
    if (const std::string next = text_of(answer, "refreshToken"); !next.empty()) token["refreshToken"] = next;
  } catch (const AwsServiceError& e) {
    log::info("The SSO token of profile {} could not be renewed: {}", sso.profile, e.code());
    return false;
  } catch (const TransferFailure& e) {
    log::info("The SSO token of profile {} could not be renewed: {}", sso.profile, e.detail());
    return false;
  }
  // A failed save only logs a warning: the renewed token in memory still serves the current call,
  // though later runs will read the old file.
  try {
    write_file_atomically(file, token.dump(), 0600, true);
  } catch (const std::exception& e) {
    log::warn("The renewed SSO token could not be saved in {}: {}", file.string(), e.what());
  }
  return true;
}

}  // namespace

// With an sso_session, the start URL and region come from that section, and the profile may repeat
// them only with equal values. Without one, the profile's own values count. Account and role are
// read from the profile in both cases, and all four must end up non-empty.
SsoProfile read_sso_profile(const SharedConfigFiles& files, const std::string& profile, const IniSection& section) {
  SsoProfile sso;
  sso.profile = profile;
  sso.account_id = setting(&section, "sso_account_id").value_or("");
  sso.role_name = setting(&section, "sso_role_name").value_or("");
  const auto start = setting(&section, "sso_start_url");
  const auto region = setting(&section, "sso_region");
  if (auto name = setting(&section, "sso_session")) {
    sso.session_name = *name;
    const IniSection* session = files.sso_session_section(*name);
    if (session == nullptr) {
      throw AwsConfigError("The profile (" + profile + ") names the sso-session " + *name +
                           ", which has no [sso-session " + *name + "] section in the config file");
    }
    sso.start_url = setting(session, "sso_start_url").value_or("");
    sso.sso_region = setting(session, "sso_region").value_or("");
    if (start && *start != sso.start_url) {
      throw AwsConfigError("The profile (" + profile + ") has an sso_start_url that differs from its sso-session's");
    }
    if (region && *region != sso.sso_region) {
      throw AwsConfigError("The profile (" + profile + ") has an sso_region that differs from its sso-session's");
    }
  } else {
    sso.start_url = start.value_or("");
    sso.sso_region = region.value_or("");
  }
  // Collects every missing name before throwing, so one message reports them all, such as
  // "sso_account_id, sso_role_name".
  std::string missing;
  for (const auto& [name, v] : {std::pair<const char*, const std::string*>{"sso_start_url", &sso.start_url},
                                {"sso_region", &sso.sso_region},
                                {"sso_account_id", &sso.account_id},
                                {"sso_role_name", &sso.role_name}}) {
    if (v->empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) {
    throw AwsConfigError("The SSO profile (" + profile + ") is missing required configuration: " + missing);
  }
  return sso;
}

// Profiles that share an sso-session also share one token file, and so do legacy profiles with the
// same start URL. Account and role play no part in the name, so one sign-in serves many roles.
std::filesystem::path sso_token_cache_file(const EnvLookup& env, const SsoProfile& sso) {
  const std::string key = sso.session_name.empty() ? sso.start_url : sso.session_name;
  return expand_home("~/.aws/sso/cache", env) / (sha1_hex(key) + ".json");
}

Credentials sso_credentials(const SsoProfile& sso, const EnvLookup& env, const ClientConfigMaker& clients,
                            const std::function<Timestamp()>& now) {
  const auto file = sso_token_cache_file(env, sso);
  nlohmann::json token = read_token(file);
  if (token.is_null() || text_of(token, "accessToken").empty()) {
    throw AwsConfigError("There is no SSO sign-in for profile (" + sso.profile + ") in " + file.string() + ". " +
                         login_hint(sso));
  }
  const auto expires = time_of(token, "expiresAt");
  // Inside the refresh window a renewal is tried early, but its failure is fatal only if the token
  // has really run out. A token with five minutes left whose renewal is refused is still used as
  // it is. A token without a readable expiry must be renewed to go on.
  if (!expires || *expires - SSO_TOKEN_REFRESH_WINDOW <= now()) {
    const bool renewed = refresh_token(token, sso, clients, now, file);
    if (!renewed && (!expires || *expires <= now())) {
      throw AwsConfigError("The SSO session for profile (" + sso.profile + ") has expired. " + login_hint(sso));
    }
  }

  // The portal is called in the region of the SSO setup, sso_region, which need not be the region
  // the resulting credentials are used in.
  SsoRestClient portal(clients(Service::Sso, sso.sso_region));
  nlohmann::json answer;
  try {
    answer = portal.send("GetRoleCredentials", "GET", "/federation/credentials",
                         "account_id=" + uri_encode(sso.account_id) + "&role_name=" + uri_encode(sso.role_name),
                         {{"x-amz-sso_bearer_token", text_of(token, "accessToken")}}, "");
  } catch (const AwsServiceError& e) {
    // The portal can refuse a token that by its stored expiry is still good. Only this code
    // becomes a request to sign in again; other service errors go on to the caller unchanged.
    if (e.code() == "UnauthorizedException") {
      throw AwsConfigError("The SSO session for profile (" + sso.profile + ") is no longer valid. " + login_hint(sso));
    }
    throw;
  }
  const auto rc = answer.find("roleCredentials");
  if (rc == answer.end() || !rc->is_object()) throw AwsResponseError("The answer to GetRoleCredentials has no roleCredentials");
  Credentials c;
  c.access_key_id = text_of(*rc, "accessKeyId");
  c.secret_access_key = text_of(*rc, "secretAccessKey");
  c.session_token = text_of(*rc, "sessionToken");
  // The portal gives the expiry in milliseconds since the epoch, unlike the ISO text in the token
  // file: 1700000000000 is second 1700000000. Without a number here, the credentials carry no
  // expiry from the answer.
  if (const auto exp = rc->find("expiration"); exp != rc->end() && exp->is_number()) {
    c.expiration = Timestamp(std::chrono::duration_cast<Timestamp::duration>(
        std::chrono::milliseconds(exp->get<long long>())));
  }
  c.source = "sso";
  if (!c.complete()) throw AwsResponseError("The answer to GetRoleCredentials holds incomplete credentials");
  return c;
}

}  // namespace zelko::aws

namespace zelko::aws {

namespace {

constexpr const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
// A registration this close to its end is made anew, as the CLI does.
constexpr std::chrono::minutes REGISTRATION_WINDOW{15};

std::string utc_seconds(Timestamp t) { return format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(t)); }

std::vector<std::string> split_scopes(const std::string& text) {
  std::vector<std::string> scopes;
  std::string current;
  // The comma added at the end flushes the last scope through the same branch as the others. Empty
  // pieces are skipped, so "a, b,," gives a and b, and an empty text gives no scopes.
  for (char ch : text + ",") {
    if (ch == ',') {
      const std::string s(trim(current));
      if (!s.empty()) scopes.push_back(s);
      current.clear();
    } else {
      current += ch;
    }
  }
  return scopes;
}

// The CLI names the registration file by the SHA-1 of Python's json.dumps(sort_keys=True) of
// these five members: ", " and ": " separators, null for a legacy profile's session and for
// absent scopes.
std::string registration_cache_key(const SsoSignIn& sso) {
  // The document is put together by hand because dump() of a whole object writes no space after
  // its separators, and a single differing byte changes the SHA-1 and so the file name. Only the
  // strings go through dump(), for quotes and escapes. Scopes a and b become ["a", "b"], in the
  // order they were configured.
  const auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  std::string scopes = "null";
  if (!sso.scopes.empty()) {
    scopes = "[";
    for (std::size_t i = 0; i < sso.scopes.size(); ++i) scopes += (i ? ", " : "") + quoted(sso.scopes[i]);
    scopes += "]";
  }
  const std::string doc = "{\"region\": " + quoted(sso.sso_region) + ", \"scopes\": " + scopes +
                          ", \"session_name\": " + (sso.session_name.empty() ? "null" : quoted(sso.session_name)) +
                          ", \"startUrl\": " + quoted(sso.start_url) + ", \"tool\": \"botocore\"}";
  return sha1_hex(doc);
}

// Sets the directory to owner-only access, replacing whatever mode it had, and writes the file
// readable and writable by the owner alone, since these documents hold client secrets and tokens.
void write_private(const std::filesystem::path& file, const nlohmann::json& doc) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  write_file_atomically(file, doc.dump(), 0600, true);
}

// A number sent as a string or with a fraction also yields the fallback. Callers pass -1 where the
// value is required and a usable default where it is optional.
long long integer_of(const nlohmann::json& doc, const char* key, long long fallback) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_number_integer() ? it->get<long long>() : fallback;
}

// Returns a document with clientId, clientSecret and expiresAt, from the cache file when that is
// still good, otherwise from a new registration that is saved first.
nlohmann::json registration(const SsoSignIn& sso, const std::filesystem::path& dir, const SsoRestClient& oidc,
                            Timestamp now) {
  const auto file = dir / (registration_cache_key(sso) + ".json");
  nlohmann::json cached = read_token(file);
  if (!cached.is_null() && !text_of(cached, "clientId").empty() && !text_of(cached, "clientSecret").empty()) {
    // With the 15-minute window, at 12:00 a registration that ends at 12:20 is reused and one that
    // ends at 12:10 is replaced. A missing or unreadable expiry also leads to a new one.
    if (const auto until = time_of(cached, "expiresAt"); until && *until - REGISTRATION_WINDOW > now) return cached;
  }
  // A legacy profile has no session name to build on, so the current epoch second takes its place,
  // as in "botocore-client-1700000000".
  const std::string name =
      "botocore-client-" + (sso.session_name.empty()
                                ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                     now.time_since_epoch())
                                                     .count())
                                : sso.session_name);
  nlohmann::json request{{"clientName", name}, {"clientType", "public"}};
  if (!sso.scopes.empty()) request["scopes"] = sso.scopes;
  const nlohmann::json answer =
      oidc.send("RegisterClient", "POST", "/client/register", "", {{"Content-Type", "application/json"}}, request.dump());
  const std::string id = text_of(answer, "clientId");
  const std::string secret = text_of(answer, "clientSecret");
  const long long expires = integer_of(answer, "clientSecretExpiresAt", -1);
  if (id.empty() || secret.empty() || expires < 0) {
    throw AwsResponseError("The answer to RegisterClient holds no clientId, clientSecret or clientSecretExpiresAt");
  }
  // The service answers in epoch seconds, but the file stores ISO text, the form in which time_of
  // reads it back on the next run.
  nlohmann::json reg{{"clientId", id}, {"clientSecret", secret}, {"expiresAt", utc_seconds(from_epoch_seconds(
                                                                                   static_cast<double>(expires)))}};
  if (!sso.scopes.empty()) reg["scopes"] = sso.scopes;
  write_private(file, reg);
  return reg;
}

// The OAuth error of a CreateToken refusal, from the error type or the body's "error".
std::string oauth_error(const AwsServiceError& e) {
  const std::string& code = e.code();
  if (code == "AuthorizationPendingException") return "authorization_pending";
  if (code == "SlowDownException") return "slow_down";
  if (code == "ExpiredTokenException") return "expired_token";
  if (code == "AccessDeniedException") return "access_denied";
  // Other codes pass through unchanged, including one that already is an OAuth word such as
  // "slow_down", so the polling loop compares against a single spelling.
  return code;
}

}  // namespace

// Returns nothing when the profile does not exist or has no SSO settings, and throws when it has
// them but they are incomplete. Account and role are not asked for, so this works before either
// has been chosen.
std::optional<SsoSignIn> read_sso_sign_in(const SharedConfigFiles& files, const std::string& profile) {
  const IniSection* section = files.config_profile(profile);
  if (section == nullptr) return std::nullopt;
  SsoSignIn sso;
  sso.profile = profile;
  if (auto name = setting(section, "sso_session")) {
    const IniSection* session = files.sso_session_section(*name);
    if (session == nullptr) {
      throw AwsConfigError("The profile (" + profile + ") names the sso-session " + *name +
                           ", which has no [sso-session " + *name + "] section in the config file");
    }
    sso.session_name = *name;
    sso.start_url = setting(session, "sso_start_url").value_or("");
    sso.sso_region = setting(session, "sso_region").value_or("");
    sso.scopes = split_scopes(setting(session, "sso_registration_scopes").value_or(""));
  } else if (setting(section, "sso_start_url") || setting(section, "sso_region")) {
    // Either setting alone marks a legacy SSO profile; the check below then names the one that is
    // absent instead of treating the profile as having no SSO.
    sso.start_url = setting(section, "sso_start_url").value_or("");
    sso.sso_region = setting(section, "sso_region").value_or("");
  } else {
    return std::nullopt;
  }
  std::string missing;
  if (sso.start_url.empty()) missing = "sso_start_url";
  if (sso.sso_region.empty()) missing += std::string(missing.empty() ? "" : ", ") + "sso_region";
  if (!missing.empty()) {
    throw AwsConfigError("The SSO profile (" + profile + ") is missing required configuration: " + missing);
  }
  return sso;
}

SsoToken sso_device_sign_in(const SsoSignIn& sso, const EnvLookup& env, const ClientConfigMaker& clients,
                            const DeviceSignInHooks& hooks) {
  // Both hooks are optional: with them a caller can supply its own clock and waiting, without them
  // the system clock and a real sleep are used. The registration, the deadline and the token's
  // expiry all use this one clock.
  const auto now = [&hooks] { return hooks.now ? hooks.now() : std::chrono::system_clock::now(); };
  const auto sleep = [&hooks](std::chrono::seconds s) {
    if (hooks.sleep) {
      hooks.sleep(s);
    } else {
      std::this_thread::sleep_for(s);
    }
  };
  const auto dir = expand_home("~/.aws/sso/cache", env);
  SsoRestClient oidc(clients(Service::SsoOidc, sso.sso_region));
  const Headers json_headers{{"Content-Type", "application/json"}};
  // The registration has to come first: its client id and secret go into both the request for the
  // device code and every poll for the token.
  const nlohmann::json reg = registration(sso, dir, oidc, now());
  const std::string client_id = text_of(reg, "clientId");
  const std::string client_secret = text_of(reg, "clientSecret");

  const nlohmann::json started =
      oidc.send("StartDeviceAuthorization", "POST", "/device_authorization", "", json_headers,
                nlohmann::json{{"clientId", client_id}, {"clientSecret", client_secret}, {"startUrl", sso.start_url}}
                    .dump());
  DeviceAuthorization auth;
  auth.verification_uri = text_of(started, "verificationUri");
  auth.verification_uri_complete = text_of(started, "verificationUriComplete");
  auth.user_code = text_of(started, "userCode");
  auth.expires_in = std::chrono::seconds(integer_of(started, "expiresIn", 600));
  auth.interval = std::chrono::seconds(integer_of(started, "interval", DEVICE_DEFAULT_INTERVAL.count()));
  // Without this, an interval of zero or less from the service would make the loop below poll
  // without a pause.
  if (auth.interval.count() <= 0) auth.interval = DEVICE_DEFAULT_INTERVAL;
  const std::string device_code = text_of(started, "deviceCode");
  if (device_code.empty() || auth.user_code.empty() || auth.verification_uri.empty()) {
    throw AwsResponseError("The answer to StartDeviceAuthorization holds no deviceCode, userCode or verificationUri");
  }
  const std::string create_body = nlohmann::json{{"clientId", client_id},
                                                 {"clientSecret", client_secret},
                                                 {"grantType", DEVICE_GRANT},
                                                 {"deviceCode", device_code}}
                                      .dump();
  // The code is also bounded here, should the service never say it expired.
  const Timestamp give_up = now() + auth.expires_in;
  bool shown = false;
  // A separate copy, because slow_down answers lengthen it while `auth` keeps the interval the
  // service first gave.
  std::chrono::seconds interval = auth.interval;
  while (true) {
    try {
      const nlohmann::json answer = oidc.send("CreateToken", "POST", "/token", "", json_headers, create_body);
      const std::string access = text_of(answer, "accessToken");
      const long long expires_in = integer_of(answer, "expiresIn", -1);
      if (access.empty() || expires_in < 0) {
        throw AwsResponseError("The answer to CreateToken holds no accessToken or expiresIn");
      }
      SsoToken token;
      token.access_token = access;
      token.expires_at = now() + std::chrono::seconds(expires_in);
      // The path depends only on the session name and start URL, so account and role can stay
      // empty. sso_credentials computes the same path for any profile of this session.
      token.file = sso_token_cache_file(env, SsoProfile{sso.profile, sso.session_name, sso.start_url, sso.sso_region,
                                                        "", ""});
      // clientId, clientSecret and registrationExpiresAt are stored next to the token because
      // refresh_token reads them from here. The last is the registration's expiresAt under a new
      // name, since expiresAt in this document is the token's own end.
      nlohmann::json doc{{"startUrl", sso.start_url},
                         {"region", sso.sso_region},
                         {"accessToken", access},
                         {"expiresAt", utc_seconds(token.expires_at)},
                         {"clientId", client_id},
                         {"clientSecret", client_secret},
                         {"registrationExpiresAt", text_of(reg, "expiresAt")}};
      if (const std::string refresh = text_of(answer, "refreshToken"); !refresh.empty()) doc["refreshToken"] = refresh;
      // In contrast to refresh_token, a failed save is not caught here: sso_credentials learns of
      // the sign-in only through this file.
      write_private(token.file, doc);
      return token;
    } catch (const AwsServiceError& e) {
      const std::string error = oauth_error(e);
      if (error == "slow_down") {
        // The longer interval holds for all later attempts, and each further slow_down adds
        // another step. Like authorization_pending, it falls through to the wait below; every
        // other error ends the sign-in.
        interval += DEVICE_SLOW_DOWN_STEP;
      } else if (error == "expired_token") {
        throw SsoSignInError("The sign-in code expired before it was approved. Run the login again.");
      } else if (error == "access_denied") {
        throw SsoSignInError("The sign-in was refused in the browser.");
      } else if (error != "authorization_pending") {
        throw;
      }
    }
    // One silent attempt first: an already approved client needs no page.
    if (!shown) {
      // Set before the hook runs, so on_pending is called at most once, however many polls follow.
      shown = true;
      if (hooks.on_pending) hooks.on_pending(auth);
    }
    // Checked before the wait, so the user is not kept waiting for a poll that would come after
    // the deadline. With a 600-second code and a 5-second interval, a check at second 595 still
    // waits and polls once more, while one at second 596 gives up.
    if (now() + interval > give_up) {
      throw SsoSignInError("The sign-in code expired before it was approved. Run the login again.");
    }
    sleep(interval);
  }
}

std::vector<SsoAccount> sso_accounts_and_roles(const std::string& access_token, const std::string& sso_region,
                                               const ClientConfigMaker& clients) {
  SsoRestClient portal(clients(Service::Sso, sso_region));
  const Headers bearer{{"x-amz-sso_bearer_token", access_token}};
  // Each page's items, until the portal gives no next token.
  const auto pages = [&](const std::string& operation, const std::string& path, const std::string& query,
                         const char* list, const std::function<void(const nlohmann::json&)>& each) {
    // Empty on the first round, which therefore sends no next_token. The loop body runs at least
    // once, and an answer without nextToken ends it.
    std::string next;
    do {
      std::string q = query;
      // Starts from the base query on each round, so tokens do not pile up: the second page of
      // accounts asks for "max_result=100&next_token=" and the encoded token.
      if (!next.empty()) q += std::string(q.empty() ? "" : "&") + "next_token=" + uri_encode(next);
      const nlohmann::json answer = portal.send(operation, "GET", path, q, bearer, "");
      if (const auto items = answer.find(list); items != answer.end() && items->is_array()) {
        for (const auto& item : *items) {
          if (item.is_object()) each(item);
        }
      }
      const std::string following = text_of(answer, "nextToken");
      // A page that names as its successor the very token it was fetched with would be requested
      // again and again; throwing here ends that loop.
      if (!following.empty() && following == next) throw AwsResponseError(operation + " repeats its page token");
      next = following;
    } while (!next.empty());
  };
  std::vector<SsoAccount> accounts;
  pages("ListAccounts", "/assignment/accounts", "max_result=100", "accountList", [&](const nlohmann::json& a) {
    accounts.push_back(SsoAccount{text_of(a, "accountId"), text_of(a, "accountName"), {}});
  });
  // Roles are fetched only after the account list is complete, so `accounts` no longer grows and
  // the reference the lambda holds stays valid. Each account costs at least one more request:
  // three accounts with short lists make four in all.
  for (auto& account : accounts) {
    pages("ListAccountRoles", "/assignment/roles", "account_id=" + uri_encode(account.account_id) + "&max_result=100",
          "roleList", [&](const nlohmann::json& r) { account.roles.push_back(text_of(r, "roleName")); });
  }
  return accounts;
}

}  // namespace zelko::aws
