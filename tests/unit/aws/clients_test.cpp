// What each typed operation puts on the wire and how it reads the answer, and the requests
// the layer refuses to send.

#include <gtest/gtest.h>

#include "aws/dynamodb.hpp"
#include "aws/iam.hpp"
#include "aws/kms.hpp"
#include "aws/ssm.hpp"
#include "aws/sts.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

using nlohmann::json;
using test::header_value;
using test::TestSession;

json body_of(const HttpRequest& r) { return json::parse(r.body); }

// Checks the parts every JSON-protocol request shares.
void expect_json_call(const HttpRequest& r, const std::string& url, const std::string& target,
                      const std::string& content_type, const std::string& scope) {
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, url);
  EXPECT_EQ(header_value(r, "X-Amz-Target"), target);
  EXPECT_EQ(header_value(r, "Content-Type"), content_type);
  EXPECT_EQ(header_value(r, "Host"), parse_url(url)->authority());
  const std::string auth = header_value(r, "Authorization");
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDTEST/", 0), 0U) << auth;
  EXPECT_NE(auth.find(scope), std::string::npos) << auth;
  EXPECT_NE(auth.find("SignedHeaders=content-type;host;x-amz-date;x-amz-target,"), std::string::npos) << auth;
}

TEST(SsmClient, GetParameterAndEpochTimestamps) {
  TestSession t;
  t.transport->answer(200, R"({"Parameter":{"Name":"/app/x/pw","Type":"SecureString","Value":"s3cr3t",
      "Version":12,"LastModifiedDate":1700000000.125,"ARN":"arn:aws:ssm:us-east-1:1:parameter/app/x/pw",
      "DataType":"text"}})");
  const SsmClient ssm(t.make());
  const auto r = ssm.get_parameter({"/app/x/pw", true});
  expect_json_call(t.transport->requests[0], "https://ssm.us-east-1.amazonaws.com/", "AmazonSSM.GetParameter",
                   "application/x-amz-json-1.1", "/us-east-1/ssm/aws4_request");
  EXPECT_EQ(body_of(t.transport->requests[0]), json::parse(R"({"Name":"/app/x/pw","WithDecryption":true})"));
  EXPECT_EQ(r.parameter.value, "s3cr3t");
  EXPECT_EQ(r.parameter.version, 12);
  EXPECT_EQ(r.parameter.type, "SecureString");
  ASSERT_TRUE(r.parameter.last_modified_date.has_value());
  EXPECT_EQ(format_iso8601(*r.parameter.last_modified_date), "2023-11-14T22:13:20.125Z");
}

TEST(SsmClient, GetParametersListsUnknownNamesApart) {
  TestSession t;
  t.transport->answer(200, R"({"Parameters":[{"Name":"/a","Value":"1","Version":1}],"InvalidParameters":["/b"]})");
  const auto r = SsmClient(t.make()).get_parameters({{"/a", "/b"}, false});
  EXPECT_EQ(body_of(t.transport->requests[0]), json::parse(R"({"Names":["/a","/b"],"WithDecryption":false})"));
  ASSERT_EQ(r.parameters.size(), 1U);
  EXPECT_EQ(r.parameters[0].name, "/a");
  EXPECT_EQ(r.invalid_parameters, std::vector<std::string>{"/b"});
}

TEST(SsmClient, DescribeParametersSendsFiltersAndReadsOnePage) {
  TestSession t;
  t.transport->answer(200, R"({"Parameters":[{"Name":"/app/x/a","Type":"SecureString","KeyId":"alias/k",
      "LastModifiedDate":1.7E9,"LastModifiedUser":"arn:aws:iam::1:user/me","Description":"d","Version":3,
      "Tier":"Standard","Policies":[{"PolicyText":"{}","PolicyType":"Expiration","PolicyStatus":"Pending"}]}],
      "NextToken":"tok-2"})");
  DescribeParametersRequest req;
  req.parameter_filters = {{"Path", "Recursive", {"/app/x"}}, {"Name", std::nullopt, {"/app/x/a"}}};
  req.max_results = 50;
  req.next_token = "tok-1";
  const auto r = SsmClient(t.make()).describe_parameters(req);
  EXPECT_EQ(body_of(t.transport->requests[0]), json::parse(R"({"ParameterFilters":[
      {"Key":"Path","Option":"Recursive","Values":["/app/x"]},{"Key":"Name","Values":["/app/x/a"]}],
      "MaxResults":50,"NextToken":"tok-1"})"));
  ASSERT_EQ(r.parameters.size(), 1U);
  const auto& m = r.parameters[0];
  EXPECT_EQ(m.key_id, "alias/k");
  EXPECT_EQ(m.last_modified_user, "arn:aws:iam::1:user/me");
  EXPECT_EQ(m.version, 3);
  EXPECT_EQ(format_iso8601(*m.last_modified_date), "2023-11-14T22:13:20Z");
  ASSERT_EQ(m.policies.size(), 1U);
  EXPECT_EQ(m.policies[0].policy_type, "Expiration");
  EXPECT_EQ(r.next_token, "tok-2");
}

TEST(SsmClient, HistoryPutAndDelete) {
  TestSession t;
  t.transport->answer(200, R"({"Parameters":[{"Name":"/a","Value":"v1","Version":1,"Type":"String",
      "Description":"first","LastModifiedUser":"u","Labels":["l"]},{"Name":"/a","Value":"v2","Version":2}]})");
  t.transport->answer(200, R"({"Version":3,"Tier":"Standard"})");
  t.transport->answer(200, "{}");
  const SsmClient ssm(t.make());

  const auto h = ssm.get_parameter_history({"/a", true, 2, std::nullopt});
  ASSERT_EQ(h.parameters.size(), 2U);
  EXPECT_EQ(h.parameters[0].value, "v1");
  EXPECT_EQ(h.parameters[0].description, "first");
  EXPECT_EQ(h.parameters[0].labels, std::vector<std::string>{"l"});
  EXPECT_EQ(h.parameters[1].version, 2);
  EXPECT_FALSE(h.next_token.has_value());
  EXPECT_EQ(body_of(t.transport->requests[0]), json::parse(R"({"Name":"/a","WithDecryption":true,"MaxResults":2})"));

  PutParameterRequest put;
  put.name = "/a";
  put.value = "v3";
  put.description = "";
  put.type = "SecureString";
  put.key_id = "alias/k";
  put.overwrite = true;
  put.tier = "Intelligent-Tiering";
  put.policies = R"([{"Type":"Expiration","Version":"1.0","Attributes":{"Timestamp":"2030-01-01T00:00:00Z"}}])";
  const auto p = ssm.put_parameter(put);
  EXPECT_EQ(p.version, 3);
  EXPECT_EQ(body_of(t.transport->requests[1]),
            json({{"Name", "/a"}, {"Value", "v3"}, {"Description", ""}, {"Type", "SecureString"},
                  {"KeyId", "alias/k"}, {"Overwrite", true}, {"Tier", "Intelligent-Tiering"},
                  {"Policies", *put.policies}}));

  ssm.delete_parameter({"/a"});
  EXPECT_EQ(header_value(t.transport->requests[2], "X-Amz-Target"), "AmazonSSM.DeleteParameter");
  EXPECT_EQ(body_of(t.transport->requests[2]), json::parse(R"({"Name":"/a"})"));
}

TEST(KmsClient, BlobsTravelAsBase64) {
  TestSession t;
  t.transport->answer(200, R"({"CiphertextBlob":"AAEC/w==","KeyId":"arn:aws:kms:us-east-1:1:key/k",
      "EncryptionAlgorithm":"SYMMETRIC_DEFAULT"})");
  t.transport->answer(200, R"({"Plaintext":"aMOpbGxv","KeyId":"arn:aws:kms:us-east-1:1:key/k"})");
  t.transport->answer(200, R"({"Plaintext":"not base64!"})");
  const KmsClient kms(t.make());

  EncryptRequest e;
  e.key_id = "alias/zelko";
  e.plaintext = "h\xc3\xa9llo";
  e.encryption_context = {{"password", "pw"}};
  e.encryption_algorithm = "SYMMETRIC_DEFAULT";
  const auto enc = kms.encrypt(e);
  expect_json_call(t.transport->requests[0], "https://kms.us-east-1.amazonaws.com/", "TrentService.Encrypt",
                   "application/x-amz-json-1.1", "/us-east-1/kms/aws4_request");
  EXPECT_EQ(body_of(t.transport->requests[0]),
            json::parse(R"({"KeyId":"alias/zelko","Plaintext":"aMOpbGxv","EncryptionContext":{"password":"pw"},
                            "EncryptionAlgorithm":"SYMMETRIC_DEFAULT"})"));
  EXPECT_EQ(enc.ciphertext_blob, std::string("\x00\x01\x02\xff", 4));

  DecryptRequest d;
  d.ciphertext_blob = enc.ciphertext_blob;
  const auto dec = kms.decrypt(d);
  EXPECT_EQ(body_of(t.transport->requests[1]), json::parse(R"({"CiphertextBlob":"AAEC/w=="})"));
  EXPECT_EQ(dec.plaintext, "h\xc3\xa9llo");
  EXPECT_THROW(kms.decrypt(d), AwsResponseError);
}

TEST(DynamoDbClient, ScanQueryPutDeleteOnTheWire) {
  TestSession t;
  const std::string page = R"({"Items":[{"name":{"S":"/app/x"},"ts":{"N":"1700000000123"}}],"Count":1,
      "ScannedCount":4,"LastEvaluatedKey":{"name":{"S":"/app/x"}}})";
  t.transport->answer(200, page, {{"x-amz-crc32", std::to_string(crc32(page))}});
  t.transport->answer(200, R"({"Items":[],"Count":0,"ScannedCount":0})");
  t.transport->answer(200, "{}");
  t.transport->answer(200, R"({"Attributes":{"name":{"S":"/app/x"},"n":{"N":"2"}}})");
  const DynamoDbClient ddb(t.make());

  ScanRequest scan;
  scan.table_name = "zelko-names";
  scan.filter_expression = "#ts > :since";
  scan.expression.names = {{"#ts", "ts"}};
  scan.expression.values = {{":since", AttributeValue::number("0")}};
  scan.segment = 1;
  scan.total_segments = 4;
  scan.exclusive_start_key = Item{{"name", AttributeValue::string("/a")}};
  const ItemPage p = ddb.scan(scan);
  expect_json_call(t.transport->requests[0], "https://dynamodb.us-east-1.amazonaws.com/", "DynamoDB_20120810.Scan",
                   "application/x-amz-json-1.0", "/us-east-1/dynamodb/aws4_request");
  EXPECT_EQ(body_of(t.transport->requests[0]), json::parse(R"({"TableName":"zelko-names",
      "FilterExpression":"#ts > :since","ExpressionAttributeNames":{"#ts":"ts"},
      "ExpressionAttributeValues":{":since":{"N":"0"}},"Segment":1,"TotalSegments":4,
      "ExclusiveStartKey":{"name":{"S":"/a"}}})"));
  ASSERT_EQ(p.items.size(), 1U);
  EXPECT_EQ(p.items[0].at("ts").as_int64(), 1700000000123);
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.scanned_count, 4);
  ASSERT_TRUE(p.last_evaluated_key.has_value());
  EXPECT_EQ(p.last_evaluated_key->at("name").as_string(), "/app/x");

  QueryRequest q;
  q.table_name = "usage";
  q.index_name = "by-user";
  q.key_condition_expression = "parameter_name = :p";
  q.expression.values = {{":p", AttributeValue::string("/app/x")}};
  q.scan_index_forward = false;
  q.limit = 10;
  const ItemPage qp = ddb.query(q);
  EXPECT_FALSE(qp.last_evaluated_key.has_value());
  EXPECT_EQ(body_of(t.transport->requests[1]), json::parse(R"({"TableName":"usage","IndexName":"by-user",
      "KeyConditionExpression":"parameter_name = :p","ExpressionAttributeValues":{":p":{"S":"/app/x"}},
      "ScanIndexForward":false,"Limit":10})"));

  ddb.put_item({"zelko-names", Item{{"name", AttributeValue::string("/app/x")},
                                    {"n", AttributeValue::number("12345678901234567890.123")}}});
  EXPECT_EQ(body_of(t.transport->requests[2]), json::parse(R"({"TableName":"zelko-names",
      "Item":{"name":{"S":"/app/x"},"n":{"N":"12345678901234567890.123"}}})"));

  DeleteItemRequest del;
  del.table_name = "zelko-names";
  del.key = {{"name", AttributeValue::string("/app/x")}};
  del.return_values = "ALL_OLD";
  const auto old = ddb.delete_item(del);
  EXPECT_EQ(old.attributes.at("n").as_number(), "2");
  EXPECT_EQ(body_of(t.transport->requests[3]),
            json::parse(R"({"TableName":"zelko-names","Key":{"name":{"S":"/app/x"}},"ReturnValues":"ALL_OLD"})"));
}

const char* ASSUME_ROLE_ANSWER = R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleResult>
    <SourceIdentity>me</SourceIdentity>
    <AssumedRoleUser>
      <Arn>arn:aws:sts::222222222222:assumed-role/x/sess</Arn>
      <AssumedRoleId>ARO123EXAMPLE123:sess</AssumedRoleId>
    </AssumedRoleUser>
    <Credentials>
      <AccessKeyId>ASIAIOSFODNN7EXAMPLE</AccessKeyId>
      <SecretAccessKey>wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY</SecretAccessKey>
      <SessionToken>AQoDYXdzEPT//////////wEXAMPLE</SessionToken>
      <Expiration>2019-11-09T13:34:41Z</Expiration>
    </Credentials>
    <PackedPolicySize>6</PackedPolicySize>
  </AssumeRoleResult>
  <ResponseMetadata><RequestId>c6104cbe</RequestId></ResponseMetadata>
</AssumeRoleResponse>)";

TEST(StsClient, FormEncodedActionsAndXmlAnswers) {
  TestSession t;
  t.transport->answer(200, R"(<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
    <GetCallerIdentityResult><Arn>arn:aws:iam::123456789012:user/Alice</Arn><UserId>AIDA1</UserId>
    <Account>123456789012</Account></GetCallerIdentityResult></GetCallerIdentityResponse>)");
  t.transport->answer(200, ASSUME_ROLE_ANSWER);
  SessionOptions o;
  o.region = "eu-west-1";
  const StsClient sts(t.make(o));

  const CallerIdentity me = sts.get_caller_identity();
  const HttpRequest& first = t.transport->requests[0];
  EXPECT_EQ(first.url, "https://sts.eu-west-1.amazonaws.com/");
  EXPECT_EQ(first.body, "Action=GetCallerIdentity&Version=2011-06-15");
  EXPECT_EQ(header_value(first, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_NE(header_value(first, "Authorization").find("/eu-west-1/sts/aws4_request"), std::string::npos);
  EXPECT_EQ(me.account, "123456789012");
  EXPECT_EQ(me.arn, "arn:aws:iam::123456789012:user/Alice");

  AssumeRoleRequest req;
  req.role_arn = "arn:aws:iam::222222222222:role/x";
  req.role_session_name = "zelko session";
  req.duration_seconds = 3600;
  req.serial_number = "arn:aws:iam::1:mfa/me";
  req.token_code = "123456";
  const auto r = sts.assume_role(req);
  EXPECT_EQ(t.transport->requests[1].body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A222222222222%3Arole%2Fx"
            "&RoleSessionName=zelko%20session&DurationSeconds=3600&SerialNumber=arn%3Aaws%3Aiam%3A%3A1%3Amfa%2Fme"
            "&TokenCode=123456");
  EXPECT_EQ(r.credentials.access_key_id, "ASIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(r.credentials.secret_access_key, "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY");
  EXPECT_EQ(r.credentials.session_token, "AQoDYXdzEPT//////////wEXAMPLE");
  EXPECT_EQ(format_iso8601(*r.credentials.expiration), "2019-11-09T13:34:41Z");
  EXPECT_EQ(r.assumed_role_user.arn, "arn:aws:sts::222222222222:assumed-role/x/sess");
  EXPECT_EQ(r.packed_policy_size, 6);
  EXPECT_EQ(r.source_identity, "me");
  // The secret never appears in what a log would show.
  EXPECT_EQ(r.credentials.describe().find(r.credentials.secret_access_key), std::string::npos);
  EXPECT_EQ(r.credentials.describe().find(r.credentials.session_token), std::string::npos);
}

TEST(StsClient, SamlNeedsNoCredentialsAndIsNotSigned) {
  TestSession t;
  std::string answer = ASSUME_ROLE_ANSWER;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"AssumeRoleResponse", "AssumeRoleWithSAMLResponse"}, {"AssumeRoleResult", "AssumeRoleWithSAMLResult"}}) {
    for (auto at = answer.find(from); at != std::string::npos; at = answer.find(from, at + to.size())) {
      answer.replace(at, from.size(), to);
    }
  }
  t.transport->answer(200, answer);
  // A session that has no credentials at all.
  SessionOptions o;
  o.credentials = std::nullopt;
  o.region = "us-east-1";
  o.transport = t.transport;
  o.env = test::env_of({}, t.home.path());
  const StsClient sts{Session(o)};
  const auto r = sts.assume_role_with_saml({"arn:aws:iam::1:role/saml", "arn:aws:iam::1:saml-provider/idp",
                                            "PHNhbWw+PC9zYW1sPg==", 3500, std::nullopt});
  const HttpRequest& sent = t.transport->requests[0];
  EXPECT_EQ(header_value(sent, "Authorization"), "");
  EXPECT_EQ(header_value(sent, "X-Amz-Date"), "");
  EXPECT_NE(sent.body.find("SAMLAssertion=PHNhbWw%2BPC9zYW1sPg%3D%3D&DurationSeconds=3500"), std::string::npos);
  EXPECT_EQ(r.credentials.access_key_id, "ASIAIOSFODNN7EXAMPLE");
}

TEST(IamClient, GlobalEndpointAndMfaDevices) {
  TestSession t;
  t.transport->answer(200, R"(<GetUserResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/"><GetUserResult>
    <User><UserId>AIDA1</UserId><Path>/</Path><UserName>alice</UserName><Arn>arn:aws:iam::1:user/alice</Arn>
    <CreateDate>2013-10-02T17:01:44Z</CreateDate></User></GetUserResult></GetUserResponse>)");
  t.transport->answer(200, R"(<ListMFADevicesResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
    <ListMFADevicesResult><IsTruncated>false</IsTruncated><MFADevices>
      <member><UserName>alice</UserName><SerialNumber>arn:aws:iam::1:mfa/alice</SerialNumber>
        <EnableDate>2020-01-01T00:00:00Z</EnableDate></member>
      <member><UserName>alice</UserName><SerialNumber>arn:aws:iam::1:mfa/key2</SerialNumber>
        <EnableDate>2021-01-01T00:00:00Z</EnableDate></member>
    </MFADevices></ListMFADevicesResult></ListMFADevicesResponse>)");
  SessionOptions o;
  o.region = "eu-central-1";
  const IamClient iam(t.make(o));
  const IamUser me = iam.get_user();
  const HttpRequest& first = t.transport->requests[0];
  EXPECT_EQ(first.url, "https://iam.amazonaws.com/");
  EXPECT_EQ(first.body, "Action=GetUser&Version=2010-05-08");
  EXPECT_NE(header_value(first, "Authorization").find("/us-east-1/iam/aws4_request"), std::string::npos);
  EXPECT_EQ(me.user_name, "alice");
  EXPECT_EQ(format_iso8601(*me.create_date), "2013-10-02T17:01:44Z");

  ListMfaDevicesRequest req;
  req.user_name = "alice";
  const auto devices = iam.list_mfa_devices(req);
  EXPECT_EQ(t.transport->requests[1].body, "Action=ListMFADevices&Version=2010-05-08&UserName=alice");
  ASSERT_EQ(devices.mfa_devices.size(), 2U);
  EXPECT_EQ(devices.mfa_devices[0].serial_number, "arn:aws:iam::1:mfa/alice");
  EXPECT_FALSE(devices.is_truncated);
}

TEST(Clients, SessionTokenIsSentAndSigned) {
  TestSession t;
  t.transport->answer(200, "{}");
  SessionOptions o;
  o.credentials = Credentials{"ASIATEMP", "secret", "the-token", std::nullopt, ""};
  SsmClient(t.make(o)).delete_parameter({"/a"});
  const HttpRequest& r = t.transport->requests[0];
  EXPECT_EQ(header_value(r, "X-Amz-Security-Token"), "the-token");
  EXPECT_NE(header_value(r, "Authorization").find("x-amz-security-token;x-amz-target"), std::string::npos);
}

// --- requests refused before sending ---------------------------------------------------

struct Refusal {
  std::string label;
  std::function<void(const Session&)> call;
  std::string problem;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, NothingIsSent) {
  TestSession t;
  const auto& c = GetParam();
  try {
    c.call(t.make());
    FAIL() << "expected AwsValidationError";
  } catch (const AwsValidationError& e) {
    EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
  }
  EXPECT_TRUE(t.transport->requests.empty());
}

std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back("/p" + std::to_string(i));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        Refusal{"eleven_names", [](const Session& s) { SsmClient(s).get_parameters({names(11), false}); },
                "Names, value: 11, valid max length: 10"},
        Refusal{"no_names", [](const Session& s) { SsmClient(s).get_parameters({{}, false}); },
                "Names, value: 0, valid min length: 1"},
        Refusal{"empty_name", [](const Session& s) { SsmClient(s).get_parameter({"", false}); },
                "Missing required parameter: \"Name\""},
        Refusal{"name_too_long", [](const Session& s) { SsmClient(s).get_parameter({std::string(2049, 'a'), false}); },
                "valid max length: 2048"},
        Refusal{"describe_max_results_51",
                [](const Session& s) { SsmClient(s).describe_parameters({{}, 51, std::nullopt}); },
                "MaxResults, value: 51, valid max value: 50"},
        Refusal{"describe_max_results_0",
                [](const Session& s) { SsmClient(s).describe_parameters({{}, 0, std::nullopt}); },
                "MaxResults, value: 0, valid min value: 1"},
        Refusal{"filter_without_values",
                [](const Session& s) { SsmClient(s).describe_parameters({{{"Path", "Recursive", {}}}, 50, {}}); },
                "ParameterFilters[].Values"},
        Refusal{"history_max_results",
                [](const Session& s) { SsmClient(s).get_parameter_history({"/a", false, 100, std::nullopt}); },
                "valid max value: 50"},
        Refusal{"put_without_value",
                [](const Session& s) {
                  PutParameterRequest p;
                  p.name = "/a";
                  SsmClient(s).put_parameter(p);
                },
                "\"Value\""},
        Refusal{"encrypt_empty_plaintext",
                [](const Session& s) { KmsClient(s).encrypt({"alias/k", "", {}, std::nullopt, {}}); },
                "\"Plaintext\""},
        Refusal{"encrypt_too_large",
                [](const Session& s) { KmsClient(s).encrypt({"alias/k", std::string(4097, 'x'), {}, {}, {}}); },
                "valid max length: 4096"},
        Refusal{"decrypt_nothing", [](const Session& s) { KmsClient(s).decrypt({}); }, "\"CiphertextBlob\""},
        Refusal{"segment_without_total",
                [](const Session& s) {
                  ScanRequest r;
                  r.table_name = "t";
                  r.segment = 0;
                  DynamoDbClient(s).scan(r);
                },
                "Segment and TotalSegments must be given together"},
        Refusal{"segment_beyond_total",
                [](const Session& s) {
                  ScanRequest r;
                  r.table_name = "t";
                  r.segment = 4;
                  r.total_segments = 4;
                  DynamoDbClient(s).scan(r);
                },
                "Segment must be less than TotalSegments"},
        Refusal{"query_without_key_condition",
                [](const Session& s) {
                  QueryRequest r;
                  r.table_name = "t";
                  DynamoDbClient(s).query(r);
                },
                "\"KeyConditionExpression\""},
        Refusal{"put_item_without_table", [](const Session& s) { DynamoDbClient(s).put_item({"", Item{}}); },
                "\"TableName\""},
        Refusal{"assume_role_short_duration",
                [](const Session& s) {
                  StsClient(s).assume_role({"arn:aws:iam::1:role/abcdefgh", "sess", 899, {}, {}, {}, {}});
                },
                "DurationSeconds, value: 899, valid min value: 900"},
        Refusal{"assume_role_token_without_serial",
                [](const Session& s) {
                  StsClient(s).assume_role({"arn:aws:iam::1:role/abcdefgh", "sess", {}, {}, "123456", {}, {}});
                },
                "SerialNumber and TokenCode must be given together"},
        Refusal{"assume_role_five_digit_code",
                [](const Session& s) {
                  StsClient(s).assume_role(
                      {"arn:aws:iam::1:role/abcdefgh", "sess", {}, "arn:aws:iam::1:mfa/me", "12345", {}, {}});
                },
                "TokenCode, value: 5, valid min length: 6"},
        Refusal{"saml_without_assertion",
                [](const Session& s) {
                  StsClient(s).assume_role_with_saml(
                      {"arn:aws:iam::1:role/abcdefgh", "arn:aws:iam::1:saml-provider/x", "", 3500, {}});
                },
                "\"SAMLAssertion\""},
        Refusal{"mfa_max_items", [](const Session& s) { IamClient(s).list_mfa_devices({{}, {}, 0}); },
                "MaxItems, value: 0"}),
    [](const auto& p) { return p.param.label; });

TEST(Clients, EveryProblemIsListed) {
  TestSession t;
  try {
    StsClient(t.make()).assume_role({"short", "s", 50000, {}, {}, {}, {}});
    FAIL();
  } catch (const AwsValidationError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("Parameter validation failed:\n", 0), 0U);
    EXPECT_NE(m.find("RoleArn"), std::string::npos);
    EXPECT_NE(m.find("RoleSessionName"), std::string::npos);
    EXPECT_NE(m.find("DurationSeconds, value: 50000, valid max value: 43200"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelko::aws
