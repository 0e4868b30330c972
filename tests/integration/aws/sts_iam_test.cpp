// STS and IAM against the emulator, and the emulator checking our signatures.

#include <gtest/gtest.h>

#include "aws/iam.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "moto.hpp"

namespace zelko::itest {
namespace {

using namespace zelko::aws;

// An IAM user with an access key, made through raw query calls while moto does not check
// requests.
struct CreatedUser {
  std::string name;
  Credentials keys;
};

// Builds the user in the order IAM needs: the user first, then its optional policy, then its key.
// Each call names the user, so it fails if the user does not exist yet.
CreatedUser create_user(const IamClient& iam, bool allow_everything) {
  CreatedUser u;
  u.name = unique("itest-user-");
  iam.call("CreateUser", {{"UserName", u.name}});
  // An inline policy matters once moto checks requests, so the authentication test asks for it.
  // The MFA test runs unchecked and passes false.
  if (allow_everything) {
    iam.call("PutUserPolicy",
             {{"UserName", u.name},
              {"PolicyName", "all"},
              {"PolicyDocument", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"}});
  }
  // IAM returns the secret in this response and not again later, so both halves of the key are
  // copied out here.
  const XmlDocument key = iam.call("CreateAccessKey", {{"UserName", u.name}});
  const XmlNode k = key.root().find("AccessKey");
  u.keys.access_key_id = k.child("AccessKeyId").text();
  u.keys.secret_access_key = k.child("SecretAccessKey").text();
  return u;
}

// The role's account differs from the base session's, so a result naming 222222222222 can only
// come from the assumed credentials.
TEST(Sts, CallerIdentityAndAssumeRoleIntoAnotherAccount) {
  const Session base = session();
  const StsClient sts(base);
  const CallerIdentity me = sts.get_caller_identity();
  EXPECT_EQ(me.account, "123456789012");

  AssumeRoleRequest req;
  req.role_arn = "arn:aws:iam::222222222222:role/x";
  req.role_session_name = "zelko-itest";
  req.duration_seconds = 900;
  req.serial_number = "arn:aws:iam::123456789012:mfa/me";
  req.token_code = "123456";
  const AssumeRoleResult r = sts.assume_role(req);
  EXPECT_FALSE(r.credentials.session_token.empty());
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(r.credentials.expiration.has_value());
  EXPECT_GT(*r.credentials.expiration, std::chrono::system_clock::now());
  // The ARN moves from the iam to the sts service and joins role name and session name: role/x
  // with zelko-itest gives assumed-role/x/zelko-itest.
  EXPECT_EQ(r.assumed_role_user.arn, "arn:aws:sts::222222222222:assumed-role/x/zelko-itest");

  // The temporary credentials act in the other account, for every service.
  const Session assumed = base.with_credentials(r.credentials);
  // The base session is used again further down with its own keys, so with_credentials must return
  // a changed session and leave base as it was.
  const CallerIdentity them = StsClient(assumed).get_caller_identity();
  EXPECT_EQ(them.account, "222222222222");
  EXPECT_EQ(them.arn, "arn:aws:sts::222222222222:assumed-role/x/zelko-itest");
  const std::string name = "/" + unique("itest") + "/in-222";
  PutParameterRequest p;
  p.name = name;
  p.value = "theirs";
  p.type = "String";
  SsmClient(assumed).put_parameter(p);
  EXPECT_EQ(SsmClient(assumed).get_parameter({name, false}).parameter.value, "theirs");
  // The same name is read from the first account to show that the write did not land there. FAIL
  // returns from the test instead of throwing an AwsServiceError, so the catch below does not hide
  // it.
  try {
    SsmClient(base).get_parameter({name, false});
    FAIL() << "the parameter should exist only in account 222222222222";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "ParameterNotFound");
  }
}

TEST(Sts, SessionTokenOfLongTermKeysIsTemporaryAndActsAsTheSameIdentity) {
  const Session base = session();
  const Credentials temporary = StsClient(base).get_session_token(900);
  EXPECT_TRUE(temporary.temporary());
  // A different key ID shows that new keys were issued, not the long-term ones handed back.
  EXPECT_NE(temporary.access_key_id, base.credentials()->access_key_id);
  ASSERT_TRUE(temporary.expiration.has_value());
  EXPECT_GT(*temporary.expiration, std::chrono::system_clock::now());
  EXPECT_EQ(StsClient(base.with_credentials(temporary)).get_caller_identity().account, "123456789012");
  // 60 seconds is below the 900 that STS accepts as a minimum. The test expects AwsValidationError
  // here, not the AwsServiceError it catches for refused requests elsewhere.
  EXPECT_THROW(StsClient(base).get_session_token(60), AwsValidationError);
}

TEST(Sts, AssumeRoleWithSamlNeedsNoCredentials) {
  // The Role attribute pairs the role ARN with the provider ARN, and both must match the arguments
  // passed below. RoleSessionName becomes the last part of the resulting ARN, and SessionDuration
  // repeats the 3500 of the request.
  const std::string saml = R"(<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol"
    xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion"><saml:Assertion><saml:AttributeStatement>
    <saml:Attribute Name="https://aws.amazon.com/SAML/Attributes/Role"><saml:AttributeValue>arn:aws:iam::333333333333:role/saml-role,arn:aws:iam::333333333333:saml-provider/idp</saml:AttributeValue></saml:Attribute>
    <saml:Attribute Name="https://aws.amazon.com/SAML/Attributes/RoleSessionName"><saml:AttributeValue>alice@example.com</saml:AttributeValue></saml:Attribute>
    <saml:Attribute Name="https://aws.amazon.com/SAML/Attributes/SessionDuration"><saml:AttributeValue>3500</saml:AttributeValue></saml:Attribute>
    </saml:AttributeStatement></saml:Assertion></samlp:Response>)";
  // No credentials at all: the session is made with an empty environment key pair removed.
  SessionOptions o;
  o.profile = std::nullopt;
  // Hides just the two key variables and passes the rest through, so AWS_ENDPOINT_URL still leads
  // to the emulator. A variable set to an empty string counts as unset.
  o.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "AWS_ACCESS_KEY_ID" || name == "AWS_SECRET_ACCESS_KEY") return std::nullopt;
    const char* v = std::getenv(name.c_str());
    return v != nullptr && *v != '\0' ? std::optional<std::string>(v) : std::nullopt;
  };
  const Session anonymous(o);
  // If credentials were still found, the call below would prove nothing about working without
  // them, so the test stops.
  ASSERT_FALSE(anonymous.credentials().has_value());
  const auto r = StsClient(anonymous).assume_role_with_saml({"arn:aws:iam::333333333333:role/saml-role",
                                                             "arn:aws:iam::333333333333:saml-provider/idp",
                                                             base64_encode(saml), 3500, std::nullopt});
  EXPECT_EQ(r.assumed_role_user.arn, "arn:aws:sts::333333333333:assumed-role/saml-role/alice@example.com");
  EXPECT_EQ(StsClient(anonymous.with_credentials(r.credentials)).get_caller_identity().account, "333333333333");
}

// The user is looked up without a name, so the answer depends on whose key made the request;
// as_user must therefore hold the new user's keys, not the admin's.
TEST(Iam, CurrentUserAndFirstMfaDevice) {
  const IamClient admin(session());
  const CreatedUser u = create_user(admin, false);
  const IamClient as_user(session(u.keys));
  const IamUser me = as_user.get_user();
  EXPECT_EQ(me.user_name, u.name);
  EXPECT_EQ(me.arn, "arn:aws:iam::123456789012:user/" + u.name);
  EXPECT_TRUE(me.create_date.has_value());

  // The empty list is the baseline: the single device found later must come from the calls in
  // between.
  EXPECT_TRUE(as_user.list_mfa_devices({u.name, std::nullopt, std::nullopt}).mfa_devices.empty());
  const XmlDocument device = admin.call("CreateVirtualMFADevice", {{"VirtualMFADeviceName", u.name + "-mfa"}});
  const std::string serial = device.root().find("SerialNumber").text();
  // Creating a virtual device does not attach it to anyone; this call ties the serial number to
  // the user.
  admin.call("EnableMFADevice", {{"UserName", u.name},
                                 {"SerialNumber", serial},
                                 {"AuthenticationCode1", "123456"},
                                 {"AuthenticationCode2", "654321"}});
  const auto devices = as_user.list_mfa_devices({u.name, std::nullopt, std::nullopt});
  ASSERT_EQ(devices.mfa_devices.size(), 1U);
  EXPECT_EQ(devices.mfa_devices[0].serial_number, serial);
  EXPECT_EQ(devices.mfa_devices[0].user_name, u.name);
  EXPECT_FALSE(devices.is_truncated);

  try {
    admin.get_user({"no-such-user"});
    FAIL() << "expected NoSuchEntity";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "NoSuchEntity");
    EXPECT_EQ(e.http_status(), 404);
  }
}

// With authentication on, moto recomputes every signature with botocore and refuses the
// ones that differ.
TEST(Authentication, EmulatorVerifiesOurSignatures) {
  // Everything the admin session creates has to exist before authentication is switched on, since
  // its dummy keys would be refused afterwards.
  const IamClient admin(session());
  const CreatedUser u = create_user(admin, true);
  const std::string role = unique("itest-role-");
  // The trust policy names the user's ARN, so the user is created first. The document is two raw
  // strings joined around the user name, the second starting with the quote that closes the ARN.
  admin.call("CreateRole",
             {{"RoleName", role},
              {"AssumeRolePolicyDocument",
               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"arn:aws:iam::123456789012:user/)" +
                   u.name + R"("},"Action":"sts:AssumeRole"}]})"}});
  admin.call("PutRolePolicy",
             {{"RoleName", role},
              {"PolicyName", "all"},
              {"PolicyDocument", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"}});

  set_moto_auth("0");
  // The destructor runs on every way out of the test, a failed ASSERT or an exception included.
  // The emulator is shared by the whole binary, so later tests would otherwise have their dummy
  // keys refused.
  struct Restore {
    ~Restore() { set_moto_auth("inf"); }
  } restore;

  const Session good = session(u.keys);
  EXPECT_EQ(StsClient(good).get_caller_identity().arn, "arn:aws:iam::123456789012:user/" + u.name);
  const std::string name = "/" + unique("itest") + "/signed";
  PutParameterRequest p;
  p.name = name;
  // The value ends in a three-byte UTF-8 character, so the body hash in the signature must cover
  // exactly the bytes sent.
  p.value = "checked \xe2\x9c\x93";
  p.type = "String";
  SsmClient(good).put_parameter(p);
  EXPECT_EQ(SsmClient(good).get_parameter({name, false}).parameter.value, "checked \xe2\x9c\x93");
  EXPECT_EQ(IamClient(good).get_user().user_name, u.name);

  // Temporary credentials: the session token is signed and checked too.
  AssumeRoleRequest req;
  req.role_arn = "arn:aws:iam::123456789012:role/" + role;
  req.role_session_name = "signed-session";
  const AssumeRoleResult assumed = StsClient(good).assume_role(req);
  EXPECT_EQ(SsmClient(good.with_credentials(assumed.credentials)).get_parameter({name, false}).parameter.value,
            "checked \xe2\x9c\x93");

  // A known key ID with a wrong secret reaches the signature comparison and fails there. The
  // change is made on a copy, leaving u.keys intact.
  Credentials wrong_secret = u.keys;
  wrong_secret.secret_access_key += "x";
  try {
    SsmClient(session(wrong_secret)).get_parameter({name, false});
    FAIL() << "a wrong secret was accepted";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "SignatureDoesNotMatch");
    EXPECT_EQ(e.http_status(), 403);
  }
  // No user owns this key ID, so there is no secret to compare against and the error code differs
  // from the one above, though the status is 403 in both cases.
  Credentials unknown{"AKIAUNKNOWNKEY000000", "secret", "", std::nullopt, ""};
  try {
    StsClient(session(unknown)).get_caller_identity();
    FAIL() << "an unknown key was accepted";
  } catch (const AwsServiceError& e) {
    EXPECT_EQ(e.code(), "InvalidClientTokenId");
    EXPECT_EQ(e.http_status(), 403);
  }
}

}  // namespace
}  // namespace zelko::itest
