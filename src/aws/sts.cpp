#include "aws/sts.hpp"

#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

// The wrapper element is named after the action, such as AssumeRoleResult for AssumeRole. Throwing
// when it is absent keeps an unexpected document from being read as a result full of empty fields.
XmlNode result_of(const XmlDocument& doc, const std::string& action) {
  const XmlNode result = doc.root().child(action + "Result");
  if (!result) throw AwsResponseError("The answer to " + action + " has no " + action + "Result");
  return result;
}

Credentials read_credentials(const XmlNode& result, const std::string& action) {
  const XmlNode c = result.child("Credentials");
  Credentials out;
  out.access_key_id = c.child("AccessKeyId").text();
  out.secret_access_key = c.child("SecretAccessKey").text();
  out.session_token = c.child("SessionToken").text();
  out.expiration = parse_iso8601(c.child("Expiration").text());
  out.source = "sts:" + action;
  // Temporary credentials are of use only as a set: keys without the session token are refused by
  // AWS, and without an expiry nobody could tell when to renew them. So all the parts are
  // demanded, and an unreadable expiration fails as a missing one does.
  if (!out.complete() || out.session_token.empty() || !out.expiration) {
    throw AwsResponseError("The answer to " + action + " holds incomplete credentials");
  }
  return out;
}

AssumedRoleUser read_user(const XmlNode& result) {
  const XmlNode u = result.child("AssumedRoleUser");
  return {u.child("AssumedRoleId").text(), u.child("Arn").text()};
}

// Reads an optional number leniently: absent, empty, non-numeric and out-of-range text all give no
// value, because the number is only informative and should not spoil valid credentials.
std::optional<int> read_int(const XmlNode& n, const char* name) {
  const auto t = n.child_text(name);
  if (!t || t->empty()) return std::nullopt;
  try {
    return std::stoi(*t);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Skips unset values only; a string that is set but empty is still sent as a parameter.
void add(QueryParams& p, const char* key, const std::optional<std::string>& v) {
  if (v) p.emplace_back(key, *v);
}

void add(QueryParams& p, const char* key, const std::optional<int>& v) {
  if (v) p.emplace_back(key, std::to_string(*v));
}

// What every AssumeRole* answer carries: the credentials, the assumed role and the policy size.
template <typename Result>
Result assumed_role(const XmlNode& result, const std::string& action) {
  // Result can be any struct with these three fields. The credentials are read first, so an
  // incomplete answer throws before anything else is filled in.
  Result out;
  out.credentials = read_credentials(result, action);
  out.assumed_role_user = read_user(result);
  out.packed_policy_size = read_int(result, "PackedPolicySize");
  return out;
}

// Changes the type for the range check and keeps unset as unset, so a duration the caller did not
// give is not replaced by a number.
std::optional<long long> widen(const std::optional<int>& v) {
  return v ? std::optional<long long>(*v) : std::nullopt;
}

}  // namespace

StsClient::StsClient(const Session& session) : StsClient(session.client_config(Service::Sts)) {}
StsClient::StsClient(ClientConfig config) : QueryServiceClient(std::move(config), "2011-06-15") {}

CallerIdentity StsClient::get_caller_identity() const {
  // Takes no parameters, so there is nothing to validate.
  const XmlDocument doc = call("GetCallerIdentity", {});
  const XmlNode r = result_of(doc, "GetCallerIdentity");
  return {r.child("UserId").text(), r.child("Account").text(), r.child("Arn").text()};
}

AssumeRoleResult StsClient::assume_role(const AssumeRoleRequest& request) const {
  // Both MFA fields or neither must be set: a serial number alone makes the comparison true ==
  // false and fails the check. TokenCode must be exactly 6 characters long, though its characters
  // are not checked here.
  RequestValidator()
      .required("RoleArn", request.role_arn, 20, 2048)
      .required("RoleSessionName", request.role_session_name, 2, 64)
      .range("DurationSeconds", widen(request.duration_seconds), 900, 43200)
      .length("SerialNumber", request.serial_number, 9, 256)
      .length("TokenCode", request.token_code, 6, 6)
      .check(request.serial_number.has_value() == request.token_code.has_value(),
             "SerialNumber and TokenCode must be given together")
      .length("ExternalId", request.external_id, 2, 1224)
      .length("Policy", request.policy, 1)
      .done();
  QueryParams p{{"RoleArn", request.role_arn}, {"RoleSessionName", request.role_session_name}};
  add(p, "DurationSeconds", request.duration_seconds);
  add(p, "SerialNumber", request.serial_number);
  add(p, "TokenCode", request.token_code);
  add(p, "ExternalId", request.external_id);
  add(p, "Policy", request.policy);
  // Unlike the two variants below, this call leaves out the final false and goes out signed, so
  // the client needs credentials to begin with.
  const XmlDocument doc = call("AssumeRole", p);
  const XmlNode r = result_of(doc, "AssumeRole");
  auto out = assumed_role<AssumeRoleResult>(r, "AssumeRole");
  out.source_identity = r.child("SourceIdentity").text();
  return out;
}

Credentials StsClient::get_session_token(std::optional<int> duration_seconds) const {
  RequestValidator().range("DurationSeconds", widen(duration_seconds), 900, 129600).done();
  QueryParams p;
  add(p, "DurationSeconds", duration_seconds);
  const XmlDocument doc = call("GetSessionToken", p);
  return read_credentials(result_of(doc, "GetSessionToken"), "GetSessionToken");
}

AssumeRoleWithSamlResult StsClient::assume_role_with_saml(const AssumeRoleWithSamlRequest& request) const {
  // No session name is asked for, unlike in the other two variants. The policy is limited to 2048
  // characters here, while assume_role sets no upper limit.
  RequestValidator()
      .required("RoleArn", request.role_arn, 20, 2048)
      .required("PrincipalArn", request.principal_arn, 20, 2048)
      .required("SAMLAssertion", request.saml_assertion, 4, 100000)
      .range("DurationSeconds", widen(request.duration_seconds), 900, 43200)
      .length("Policy", request.policy, 1, 2048)
      .done();
  QueryParams p{{"RoleArn", request.role_arn},
                {"PrincipalArn", request.principal_arn},
                {"SAMLAssertion", request.saml_assertion}};
  add(p, "DurationSeconds", request.duration_seconds);
  add(p, "Policy", request.policy);
  // The false turns signing off; the assertion among the parameters takes the place of a
  // signature.
  const XmlDocument doc = call("AssumeRoleWithSAML", p, false);
  const XmlNode r = result_of(doc, "AssumeRoleWithSAML");
  auto out = assumed_role<AssumeRoleWithSamlResult>(r, "AssumeRoleWithSAML");
  out.subject = r.child("Subject").text();
  out.subject_type = r.child("SubjectType").text();
  out.issuer = r.child("Issuer").text();
  out.audience = r.child("Audience").text();
  out.name_qualifier = r.child("NameQualifier").text();
  return out;
}

AssumeRoleResult StsClient::assume_role_with_web_identity(const AssumeRoleWithWebIdentityRequest& request) const {
  RequestValidator()
      .required("RoleArn", request.role_arn, 20, 2048)
      .required("RoleSessionName", request.role_session_name, 2, 64)
      .required("WebIdentityToken", request.web_identity_token, 4, 20000)
      .range("DurationSeconds", widen(request.duration_seconds), 900, 43200)
      .done();
  QueryParams p{{"RoleArn", request.role_arn},
                {"RoleSessionName", request.role_session_name},
                {"WebIdentityToken", request.web_identity_token}};
  add(p, "DurationSeconds", request.duration_seconds);
  const XmlDocument doc = call("AssumeRoleWithWebIdentity", p, false);
  const XmlNode r = result_of(doc, "AssumeRoleWithWebIdentity");
  // Shares its result type with assume_role but does not read SourceIdentity, so source_identity
  // stays empty here.
  return assumed_role<AssumeRoleResult>(r, "AssumeRoleWithWebIdentity");
}

}  // namespace zelko::aws
