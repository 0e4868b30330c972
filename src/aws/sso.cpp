/*
 * Turns an SSO profile into temporary role credentials. read_sso_profile settles the profile's
 * settings; sso_credentials then loads the cached sign-in, renews it when it is near its expiry,
 * and trades the access token for role credentials at the portal. The token is one JSON document
 * passed by reference: a renewal changes it in memory, and both the portal call and the saved file
 * use that changed copy. Problems that a new sign-in would solve are raised as AwsConfigError with
 * the command to run.
 */
#include "aws/sso.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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

  // Sends one call and returns the parsed answer. A body that does not parse becomes an
  // AwsResponseError naming only the operation; the body, which may hold tokens, is not quoted.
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
      return nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception&) {
      throw AwsResponseError("The answer to " + operation + " is not a JSON document");
    }
  }
};

// Returns null for a file that is missing, malformed or not a JSON object, so the caller can treat
// all of these as not signed in. The object check matters: a file holding [] parses well, but
// writing a key into it later would throw.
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

// Gives nothing when the key is absent or not a string, and the callers read that differently:
// without expiresAt a token counts as expired, without registrationExpiresAt a renewal is still
// tried.
std::optional<Timestamp> time_of(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return parse_iso8601(it->get<std::string>());
}

// Absent and wrongly typed values both become an empty string, so callers need a single empty()
// test.
std::string text_of(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Renews the token through CreateToken; false when it cannot be renewed (no refresh token, the
// client registration has lapsed, the service refused).
bool refresh_token(nlohmann::json& token, const SsoProfile& sso, const ClientConfigMaker& clients,
                   const std::function<Timestamp()>& now, const std::filesystem::path& file) {
  if (sso.session_name.empty()) return false;
  const std::string client_id = text_of(token, "clientId");
  const std::string client_secret = text_of(token, "clientSecret");
  const std::string refresh = text_of(token, "refreshToken");
  if (client_id.empty() || client_secret.empty() || refresh.empty()) return false;
  // A registration that ends exactly now counts as lapsed. Stopping here saves a request that
  // could not succeed.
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
    // Both fields are checked before the token is touched, so an incomplete answer leaves the old
    // token as it was.
    if (access.empty() || expires_in == answer.end() || !expires_in->is_number_integer()) {
      throw AwsResponseError("The answer to CreateToken holds no accessToken or expiresIn");
    }
    token["accessToken"] = access;
    // expiresIn is a duration in seconds, while the cache stores a point in time. An answer of
    // 3600 received at 12:00:00 is saved as 13:00:00 on the same day.
    token["expiresAt"] = format_iso8601(std::chrono::time_point_cast<std::chrono::seconds>(
        now() + std::chrono::seconds(expires_in->get<long long>())));
    // The service may replace the refresh token as well. When it sends none, the earlier one stays
    // in place for the next renewal.
    if (const std::string next = text_of(answer, "refreshToken"); !next.empty()) token["refreshToken"] = next;
  } catch (const AwsServiceError& e) {
    log::info("The SSO token of profile {} could not be renewed: {}", sso.profile, e.code());
    // A refusal, like the failed transfer below, is reported as false and not thrown, because the
    // caller may still hold a token that has some minutes left.
    return false;
  } catch (const TransferFailure& e) {
    log::info("The SSO token of profile {} could not be renewed: {}", sso.profile, e.detail());
    return false;
  }
  try {
    // The whole document is written, so fields this code does not know survive the renewal. Mode
    // 0600 keeps the file readable by its owner only, since it holds tokens and the client secret.
    write_file_atomically(file, token.dump(), 0600, true);
  } catch (const std::exception& e) {
    // A failed save is only a warning: the renewed token is already in memory and serves the
    // current call.
    log::warn("The renewed SSO token could not be saved in {}: {}", file.string(), e.what());
  }
  return true;
}

}  // namespace

SsoProfile read_sso_profile(const SharedConfigFiles& files, const std::string& profile, const IniSection& section) {
  SsoProfile sso;
  sso.profile = profile;
  sso.account_id = setting(&section, "sso_account_id").value_or("");
  sso.role_name = setting(&section, "sso_role_name").value_or("");
  const auto start = setting(&section, "sso_start_url");
  const auto region = setting(&section, "sso_region");
  // With an sso-session, the start URL and region come from that section, and the profile may
  // repeat them only with equal values. A profile with sso_region eu-west-1 and a session with
  // us-east-1 is an error. So is a profile value the session lacks, because the session's then
  // reads as empty.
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
  std::string missing;
  // Gathers every missing setting, so that one error names them all, for instance "sso_region,
  // sso_role_name". A setting that is present but empty counts as missing. The first entry spells
  // out the pair type because the list's type is deduced from it.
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

std::filesystem::path sso_token_cache_file(const EnvLookup& env, const SsoProfile& sso) {
  // The text is hashed exactly as configured, so a start URL with and without a trailing slash
  // leads to two different cache files.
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
  // Two limits apply. With 20 minutes left the token is used as it is; with 10 minutes left it is
  // inside the 15-minute window and a renewal is tried, but if that fails the old token still
  // serves. Only a token that has expired or has no readable expiry makes a failed renewal fatal.
  if (!expires || *expires - SSO_TOKEN_REFRESH_WINDOW <= now()) {
    const bool renewed = refresh_token(token, sso, clients, now, file);
    if (!renewed && (!expires || *expires <= now())) {
      throw AwsConfigError("The SSO session for profile (" + sso.profile + ") has expired. " + login_hint(sso));
    }
  }

  SsoRestClient portal(clients(Service::Sso, sso.sso_region));
  nlohmann::json answer;
  try {
    // The access token is read from the document here, after any renewal, so the portal gets the
    // new one. Account and role are encoded because they go into the query string.
    answer = portal.send("GetRoleCredentials", "GET", "/federation/credentials",
                         "account_id=" + uri_encode(sso.account_id) + "&role_name=" + uri_encode(sso.role_name),
                         {{"x-amz-sso_bearer_token", text_of(token, "accessToken")}}, "");
  } catch (const AwsServiceError& e) {
    if (e.code() == "UnauthorizedException") {
      throw AwsConfigError("The SSO session for profile (" + sso.profile + ") is no longer valid. " + login_hint(sso));
    }
    // Other service errors pass on unchanged, since signing in again would not help with them.
    throw;
  }
  const auto rc = answer.find("roleCredentials");
  if (rc == answer.end() || !rc->is_object()) throw AwsResponseError("The answer to GetRoleCredentials has no roleCredentials");
  Credentials c;
  c.access_key_id = text_of(*rc, "accessKeyId");
  c.secret_access_key = text_of(*rc, "secretAccessKey");
  c.session_token = text_of(*rc, "sessionToken");
  // The portal gives the expiry as milliseconds since the epoch, not as text like the cache file:
  // 90000 means 90 seconds after it. Without a number here the expiration stays unset.
  if (const auto exp = rc->find("expiration"); exp != rc->end() && exp->is_number()) {
    c.expiration = Timestamp(std::chrono::duration_cast<Timestamp::duration>(
        std::chrono::milliseconds(exp->get<long long>())));
  }
  c.source = "sso";
  if (!c.complete()) throw AwsResponseError("The answer to GetRoleCredentials holds incomplete credentials");
  return c;
}

}  // namespace zelko::aws
