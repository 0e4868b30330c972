/*
 * Fetches credentials over HTTP from a container endpoint or from the EC2 instance metadata
 * service. Both paths work out a URL from their settings, make each request through send and hand
 * the final body to read_document, which turns the JSON into Credentials. Failures come in two
 * kinds: AwsConfigError for a wrong setup or an unusable document, and the internal Unavailable
 * for an instance service that gives no role credentials. instance_credentials turns Unavailable
 * into nullopt, required_instance_credentials into an AwsConfigError. No result is kept here, so
 * each call asks again.
 */
#include "aws/metadata_credentials.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aws/errors.hpp"
#include "util/log.hpp"

namespace zelko::aws {

namespace {

constexpr const char* CONTAINER_HOST = "http://169.254.170.2";
constexpr const char* IMDS_DEFAULT = "http://169.254.169.254";
// In seconds, as the name of the header that carries it says: 21600 / 3600 = 6 hours. It is text
// because it goes straight into a header value.
constexpr const char* IMDS_TOKEN_TTL = "21600";

// Puts both limits on the request itself, so they go along with whatever transport the caller
// passes in.
HttpResponse send(HttpTransport& transport, const std::string& method, const std::string& url, Headers headers) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.headers = std::move(headers);
  r.connect_timeout = METADATA_TIMEOUT;
  r.timeout = METADATA_TIMEOUT;
  return transport.send(r);
}

// The credentials document both services answer with; `where` names the service in errors.
Credentials read_document(const std::string& body, const std::string& where, const std::string& source) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    // The body stays out of the message, since a damaged document may still hold part of a secret.
    throw AwsConfigError("The " + where + " answered with something other than credentials (no JSON document)");
  }
  // A missing key, a value that is not a string and a document that is not an object (an array,
  // say) all give an empty string, so the checks below only have to test for empty.
  const auto text = [&](const char* key) {
    const auto it = doc.is_object() ? doc.find(key) : doc.end();
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Code is optional, but when present it must be Success. This comes before the completeness
  // check so that the service's own reason is reported: Code "Failed" with Message "no role" ends
  // the error with "Failed no role" instead of a complaint about missing keys.
  if (const auto code = text("Code"); !code.empty() && code != "Success") {
    throw AwsConfigError("The " + where + " refused to give credentials: " + code + " " + text("Message"));
  }
  Credentials c;
  c.access_key_id = text("AccessKeyId");
  c.secret_access_key = text("SecretAccessKey");
  c.session_token = text("Token");
  c.expiration = parse_iso8601(text("Expiration"));
  c.source = source;
  if (!c.complete()) throw AwsConfigError("The " + where + " answered without AccessKeyId or SecretAccessKey");
  return c;
}

// Compares the host as text and resolves nothing, so a name that merely points to a loopback
// address is refused over http. The IPv6 entries have no brackets and match only a host stored the
// same way.
bool allowed_container_host(const Url& u) {
  if (u.scheme == "https") return true;
  const std::string& h = u.host;
  if (h == "localhost" || h == "::1" || h == "169.254.170.2" || h == "169.254.170.23" || h == "fd00:ec2::23") {
    return true;
  }
  // 127.0.0.0/8, written as a dotted address.
  if (h.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char ch : h) {
    if (ch == '.') ++dots;
    else if (ch < '0' || ch > '9') return false;
  }
  return dots == 3;
}

// The file takes precedence, and one that cannot be read is an error even if the token variable is
// set too. An empty result means that no token is configured.
std::string container_token(const EnvLookup& env) {
  std::string token;
  if (auto file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw AwsConfigError("Unable to read the container authorization token file " + *file);
    std::ostringstream s;
    s << in.rdbuf();
    // Files often end in a newline; trimming lets "abc\n" pass the line break check below. The
    // variable's value is taken as it is, so the same text there is refused.
    token = std::string(trim(s.str()));
  } else if (auto t = env("AWS_CONTAINER_AUTHORIZATION_TOKEN")) {
    token = *t;
  }
  if (token.find_first_of("\r\n") != std::string::npos) {
    throw AwsConfigError("The container authorization token holds a line break, which a header cannot carry");
  }
  return token;
}

// Thrown by fetch_instance and caught by its two callers. It has no base class, so a handler for
// std::exception would not catch it; a new caller of fetch_instance needs its own handler.
struct Unavailable {
  std::string why;
};

// The instance role's credentials, or Unavailable with the reason.
Credentials fetch_instance(const EnvLookup& env, const IniSection* profile, HttpTransport& transport) {
  std::string base = IMDS_DEFAULT;
  // The environment wins over the profile, where an empty value counts as unset and leaves the
  // default in place.
  if (auto e = env("AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
    base = *e;
  } else if (profile != nullptr) {
    if (auto it = profile->find("ec2_metadata_service_endpoint"); it != profile->end() && !it->second.empty()) {
      base = it->second;
    }
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The paths added below begin with a slash, hence the trimming above. A bad endpoint is a
  // configuration mistake, so it is not reported as Unavailable, which instance_credentials would
  // turn into nullopt.
  if (!parse_url(base)) throw AwsConfigError("Invalid instance metadata endpoint: " + base);
  // Up to three requests follow one another, each with its own limit, so the whole exchange can
  // take about 3 x 1000 ms.
  try {
    // Stays empty when the service has no session tokens; both GET requests then go out without
    // the token header.
    Headers auth;
    const HttpResponse token =
        send(transport, "PUT", base + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", IMDS_TOKEN_TTL}});
    if (token.status == 200) {
      auth.emplace_back("X-aws-ec2-metadata-token", token.body);
    } else if (token.status != 403 && token.status != 404 && token.status != 405) {
      // Those three mean a service without session tokens (IMDSv1); anything else is trouble.
      throw Unavailable{"its token request was answered with HTTP " + std::to_string(token.status)};
    }
    const std::string roles_url = base + "/latest/meta-data/iam/security-credentials/";
    const HttpResponse roles = send(transport, "GET", roles_url, auth);
    if (roles.status == 404) throw Unavailable{"the instance has no IAM role"};
    if (roles.status != 200) throw Unavailable{"the role request was answered with HTTP " + std::to_string(roles.status)};
    // Only the first line counts: "role-a\nrole-b" gives "role-a". Without a newline find returns
    // npos and substr takes the whole body.
    const std::string role(trim(roles.body.substr(0, roles.body.find('\n'))));
    if (role.empty()) throw Unavailable{"the instance has no IAM role"};
    const HttpResponse creds = send(transport, "GET", roles_url + role, auth);
    if (creds.status != 200) {
      throw Unavailable{"the credentials request was answered with HTTP " + std::to_string(creds.status)};
    }
    return read_document(creds.body, "instance metadata service", "instance-metadata");
  } catch (const AwsConnectionError& e) {
    throw Unavailable{"it could not be reached at " + base + " within " +
                      std::to_string(METADATA_TIMEOUT.count()) + " ms (" + e.detail() + ")"};
  } catch (const AwsAnswerLostError& e) {
    throw Unavailable{"it did not answer at " + base + " within " + std::to_string(METADATA_TIMEOUT.count()) +
                      " ms (" + e.detail() + ")"};
  }
}

}  // namespace

std::shared_ptr<HttpTransport> metadata_transport() {
  HttpOptions o;
  o.connect_timeout = METADATA_TIMEOUT;
  o.request_timeout = METADATA_TIMEOUT;
  return CurlTransport::shared(o);
}

bool container_credentials_configured(const EnvLookup& env) {
  return env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").has_value() ||
         env("AWS_CONTAINER_CREDENTIALS_FULL_URI").has_value();
}

Credentials container_credentials(const EnvLookup& env, HttpTransport& transport) {
  std::string url;
  if (auto rel = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    url = std::string(CONTAINER_HOST) + (rel->front() == '/' ? "" : "/") + *rel;
  } else if (auto full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    const auto parsed = parse_url(*full);
    if (!parsed) throw AwsConfigError("AWS_CONTAINER_CREDENTIALS_FULL_URI is not an http(s) URL: " + *full);
    // Must come before the request, which carries the authorization token to this host.
    if (!allowed_container_host(*parsed)) {
      throw AwsConfigError("Unsupported host '" + parsed->host +
                           "' in AWS_CONTAINER_CREDENTIALS_FULL_URI. Can only retrieve credentials over http from a "
                           "loopback address or one of these hosts: 169.254.170.2, 169.254.170.23, fd00:ec2::23, "
                           "localhost");
    }
    url = *full;
  } else {
    throw AwsConfigError("No container credentials endpoint is configured");
  }
  Headers headers;
  if (const std::string token = container_token(env); !token.empty()) headers.emplace_back("Authorization", token);
  HttpResponse r;
  try {
    // An endpoint was configured explicitly, so failing to reach it is an error here, not a reason
    // to go on without credentials.
    r = send(transport, "GET", url, headers);
  } catch (const TransferFailure& e) {
    throw AwsConfigError("The container credentials endpoint " + url + " could not be reached within " +
                         std::to_string(METADATA_TIMEOUT.count()) + " ms (" + e.detail() + ")");
  }
  if (r.status != 200) {
    throw AwsConfigError("The container credentials endpoint " + url + " answered with HTTP " +
                         std::to_string(r.status));
  }
  return read_document(r.body, "container credentials endpoint", "container");
}

// The profile is consulted only when the variable is unset, so a variable set to "false" overrides
// "true" in the profile. Case and surrounding blanks are ignored: " True " turns the service off,
// while "1" leaves it on.
bool instance_metadata_disabled(const EnvLookup& env, const IniSection* profile) {
  std::optional<std::string> v = env("AWS_EC2_METADATA_DISABLED");
  if (!v && profile != nullptr) {
    if (auto it = profile->find("ec2_metadata_disabled"); it != profile->end()) v = it->second;
  }
  return v && iequals(trim(*v), "true");
}

std::optional<Credentials> instance_credentials(const EnvLookup& env, const IniSection* profile,
                                                HttpTransport& transport) {
  // Tested before fetch_instance, so a disabled service gets no request and a bad endpoint setting
  // goes unnoticed.
  if (instance_metadata_disabled(env, profile)) return std::nullopt;
  try {
    return fetch_instance(env, profile, transport);
  } catch (const Unavailable& u) {
    log::debug("No instance role credentials: the instance metadata service {}", u.why);
    return std::nullopt;
  }
}

Credentials required_instance_credentials(const EnvLookup& env, const IniSection* profile, HttpTransport& transport) {
  if (instance_metadata_disabled(env, profile)) {
    throw AwsConfigError("The instance metadata service is turned off (AWS_EC2_METADATA_DISABLED)");
  }
  try {
    return fetch_instance(env, profile, transport);
  } catch (const Unavailable& u) {
    throw AwsConfigError("No credentials from the instance metadata service: " + u.why);
  }
}

}  // namespace zelko::aws
