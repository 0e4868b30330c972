// Signature Version 4: the published test-suite vectors (aws-c-auth, copied under data/),
// and agreement with the signatures that botocore computes for the same requests.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "aws/encoding.hpp"
#include "aws/sigv4.hpp"
#include "support.hpp"

namespace zelko::aws {
namespace {

namespace fs = std::filesystem;

// Root of the vectors. Each test case is a subdirectory here, and its name serves as the gtest
// parameter as well as the path component that leads back to context.json, request.txt and the
// expected header-*.txt files.
const fs::path SUITE = fs::path(ZELKO_TESTS_DIR) / "unit" / "aws" / "data" / "sigv4-test-suite";

// Reads in binary mode because the results are compared byte for byte, so no newline translation
// may happen. A file that cannot be opened throws instead of returning an empty string, which
// could otherwise pass for a legitimate expectation.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The suite's request.txt: a request line whose path may contain spaces, header lines
// (continuation lines start with whitespace), a blank line and the body.
SignableRequest parse_request_file(const std::string& text) {
  // The parsing relies on bare LF line ends: a carriage return would stay in each line, and the
  // blank separator line would then not be empty.
  SignableRequest r;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const auto first_space = line.find(' ');
  // The target is what lies between the first space and the last " HTTP/", so spaces inside the
  // path survive. For "GET /a b HTTP/1.1" first_space is 3 and proto is 8, which gives the 4
  // characters "/a b".
  const auto proto = line.rfind(" HTTP/");
  r.method = line.substr(0, first_space);
  const std::string target = line.substr(first_space + 1, proto - first_space - 1);
  const auto q = target.find('?');
  // Without a '?' q is npos and substr takes the whole target as the path. The query is stored
  // without its '?', so "/?" and "/" both end up with an empty query.
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  while (std::getline(in, line)) {
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // A continuation line is glued to the previous value with its newline and leading whitespace
      // intact, so that folding it is left to the signer under test. It needs a header line before
      // it, since back() on an empty list is undefined.
      r.headers.back().second += "\n" + line;
      continue;
    }
    const auto colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  std::ostringstream body;
  // Copies whatever follows the blank line, newlines included, which reading line by line would
  // lose. With nothing left the body is the empty string.
  body << in.rdbuf();
  r.body = body.str();
  return r;
}

// Returns the untrimmed value of the first line that starts with the name and a colon, matching
// case exactly. An absent header gives an empty string, which the suite test reads as "the vector
// has no such header".
std::string header_of(const std::string& signed_request, const std::string& name) {
  std::istringstream in(signed_request);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match at the start of the line alone, so this is a starts-with
    // test and a name in the middle of a value does not count.
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

std::vector<std::string> suite_cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(SUITE)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests the same from
  // one machine to the next.
  std::sort(names.begin(), names.end());
  return names;
}

class SigV4Suite : public ::testing::TestWithParam<std::string> {};

// Checks the intermediate results before the signature. The string to sign contains a hash of the
// canonical request and the signature is computed over the string to sign, so the first mismatch
// reported points at the step that went wrong.
TEST_P(SigV4Suite, MatchesEveryStepOfTheVector) {
  const fs::path dir = SUITE / GetParam();
  const auto ctx = nlohmann::json::parse(read_text(dir / "context.json"));
  Credentials creds;
  creds.access_key_id = ctx["credentials"]["access_key_id"];
  creds.secret_access_key = ctx["credentials"]["secret_access_key"];
  // A vector without a token yields an empty session token, whereas the two keys above are
  // required in the JSON.
  creds.session_token = ctx["credentials"].value("token", "");
  SigningOptions opts;
  opts.service = ctx["service"];
  opts.region = ctx["region"];
  opts.time = *parse_iso8601(ctx["timestamp"].get<std::string>());
  // Whether the path is normalized and whether the body hash is sent as a header are chosen by the
  // vector, so these must come from its context rather than from the defaults of SigningOptions.
  opts.normalize_path = ctx["normalize"];
  opts.content_sha256_header = ctx["sign_body"];
  opts.omit_session_token = ctx.value("omit_session_token", false);

  // Not const: sign_request writes its headers into the request it is given, and the token check
  // below looks for them there.
  SignableRequest req = parse_request_file(read_text(dir / "request.txt"));
  const SigningResult r = sign_request(req, creds, opts);

  EXPECT_EQ(r.canonical_request, read_text(dir / "header-canonical-request.txt"));
  EXPECT_EQ(r.string_to_sign, read_text(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(r.signature, read_text(dir / "header-signature.txt"));
  const std::string expected_signed = read_text(dir / "header-signed-request.txt");
  EXPECT_EQ(r.authorization, header_of(expected_signed, "Authorization"));
  const std::string token = header_of(expected_signed, "X-Amz-Security-Token");
  // Searched after signing, to compare the header really left on the request with the one in the
  // vector's signed request.
  const auto sent_token = std::find_if(req.headers.begin(), req.headers.end(),
                                       [](const auto& h) { return h.first == "X-Amz-Security-Token"; });
  // An empty token means the expected request carries no such header, so finding one here is a
  // failure too, not just a wrong value.
  if (token.empty()) {
    EXPECT_EQ(sent_token, req.headers.end());
  } else {
    // ASSERT rather than EXPECT, because the next line dereferences the iterator and must not run
    // when it is end().
    ASSERT_NE(sent_token, req.headers.end());
    EXPECT_EQ(sent_token->second, token);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, SigV4Suite, ::testing::ValuesIn(suite_cases()),
                         [](const auto& p) {
                           // gtest accepts only letters, digits and underscores in parameter
                           // names, so "get-vanilla" becomes "get_vanilla". Two directories that
                           // differ just in '-' against '_' would collide, as the names must be
                           // unique.
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// With directories missing from the data, the parameterized test would simply run fewer cases
// without complaint; this lower bound turns that into a failure.
TEST(SigV4, SuiteIsPresent) { EXPECT_GE(suite_cases().size(), 30U) << SUITE; }

TEST(SigV4, ResigningReplacesTheEarlierSignatureAndDate) {
  Credentials creds{"AKIDEXAMPLE", "secret", "", std::nullopt, ""};
  SigningOptions opts{"ssm", "eu-west-1", *parse_iso8601("2024-02-29T23:59:59Z")};
  SignableRequest req;
  req.headers = {{"Host", "ssm.eu-west-1.amazonaws.com"}};
  // The first signing leaves a date and an Authorization header on req, and the second call starts
  // from that same object.
  sign_request(req, creds, opts);
  // Two seconds after 23:59:59 on 29 February is 00:00:01 on 1 March, so the timestamp and the day
  // in the credential scope both have to change.
  opts.time += std::chrono::seconds(2);
  const auto second = sign_request(req, creds, opts);
  // Headers are a list that allows duplicates, so the entries are counted: a signer that appended
  // instead of replacing would give 2.
  int dates = 0;
  int auths = 0;
  for (const auto& [k, v] : req.headers) {
    if (k == "X-Amz-Date") {
      ++dates;
      EXPECT_EQ(v, "20240301T000001Z");
    }
    if (k == "Authorization") {
      ++auths;
      EXPECT_EQ(v, second.authorization);
    }
  }
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(auths, 1);
  // The newline after x-amz-date pins the end of the signed header list, so no name may follow the
  // date there.
  EXPECT_NE(second.canonical_request.find("host;x-amz-date\n"), std::string::npos);
  EXPECT_NE(second.authorization.find("/20240301/eu-west-1/ssm/aws4_request"), std::string::npos);
}

// The signing key derived for one call is kept for the next ones on the same thread; a
// change of secret, day, region or service must still give the signature a thread that
// never signed before computes.
TEST(SigV4, EachChangeOfKeyMaterialSignsAsAFreshThreadWould) {
  struct Step {
    const char* what;
    std::string secret;
    std::string when;
    std::string region;
    std::string service;
  };
  // Going down the table, a step differs from the one before it in a single input, until the last
  // returns to the first. The second step changes the time but not the day, so it needs the same
  // signing key and still a different signature.
  const std::vector<Step> steps = {
      {"first", "secret-one", "2024-06-15T08:15:30Z", "us-east-1", "ssm"},
      {"same day later", "secret-one", "2024-06-15T23:59:59Z", "us-east-1", "ssm"},
      {"other secret", "secret-two", "2024-06-15T23:59:59Z", "us-east-1", "ssm"},
      {"next day", "secret-two", "2024-06-16T00:00:00Z", "us-east-1", "ssm"},
      {"other region", "secret-two", "2024-06-16T00:00:00Z", "eu-west-1", "ssm"},
      {"other service", "secret-two", "2024-06-16T00:00:00Z", "eu-west-1", "kms"},
      {"back to the first", "secret-one", "2024-06-15T08:15:30Z", "us-east-1", "ssm"},
  };
  const auto sign = [](const Step& s) {
    SignableRequest req;
    req.headers = {{"Host", s.service + "." + s.region + ".amazonaws.com"}, {"X-Amz-Target", "T.Op"}};
    req.body = "{}";
    const Credentials creds{"AKIDEXAMPLE", s.secret, "", std::nullopt, ""};
    // No key_cache is set in the options, so this goes through the keys kept per thread and not
    // through a shared cache.
    return sign_request(req, creds, {s.service, s.region, *parse_iso8601(s.when)}).signature;
  };
  std::vector<std::string> seen;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const std::string here = sign(s);
    std::string fresh;
    // A new thread starts with no kept key and has to derive its own. The join comes before the
    // comparison, so fresh is written by the time it is read.
    std::thread([&] { fresh = sign(s); }).join();
    EXPECT_EQ(here, fresh);
    seen.push_back(here);
  }
  EXPECT_EQ(seen.front(), seen.back());
  // Seven steps give six distinct signatures, because the first and last have identical inputs. A
  // stale key alone would not show here, as the scope in the string to sign changes anyway; the
  // comparison with the fresh thread catches that.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), steps.size() - 1);
}

// The key AWS's documentation derives step by step for IAM on 15 February 2012.
TEST(SigningKeyCache, DerivesThePublishedKey) {
  // Calls the derivation directly, without a cache. The cache tests below use the same function as
  // their reference, so this fixed value is what anchors them.
  EXPECT_EQ(to_hex(derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// Signing every vector twice through one cache: the second round finds each key kept and
// must still give the suite's signatures byte for byte.
TEST(SigningKeyCache, SignaturesFromKeptKeysMatchTheSuite) {
  // The capacity has to cover the distinct keys of the whole suite. If keys were evicted in the
  // first round, the second would derive them again and the final comparison would fail.
  SigningKeyCache cache(64);
  const auto names = suite_cases();
  ASSERT_FALSE(names.empty());
  std::size_t after_first_round = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& name : names) {
      SCOPED_TRACE(name + " round " + std::to_string(round));
      const fs::path dir = SUITE / name;
      const auto ctx = nlohmann::json::parse(read_text(dir / "context.json"));
      Credentials creds;
      creds.access_key_id = ctx["credentials"]["access_key_id"];
      creds.secret_access_key = ctx["credentials"]["secret_access_key"];
      creds.session_token = ctx["credentials"].value("token", "");
      SigningOptions opts;
      opts.service = ctx["service"];
      opts.region = ctx["region"];
      opts.time = *parse_iso8601(ctx["timestamp"].get<std::string>());
      opts.normalize_path = ctx["normalize"];
      opts.content_sha256_header = ctx["sign_body"];
      opts.omit_session_token = ctx.value("omit_session_token", false);
      // The options hold a pointer to the one cache declared outside both loops, which is how keys
      // carry over from one vector and round to the next.
      opts.key_cache = &cache;
      SignableRequest req = parse_request_file(read_text(dir / "request.txt"));
      EXPECT_EQ(sign_request(req, creds, opts).signature, read_text(dir / "header-signature.txt"));
    }
    if (round == 0) after_first_round = cache.derivations();
  }
  // The vectors share their key material: one derivation served them all, and the second
  // round derived nothing.
  EXPECT_GE(after_first_round, 1U);
  EXPECT_EQ(cache.derivations(), after_first_round);
}

// A key is kept for its exact secret, day, region and service: a change of any one derives
// a new key, and the key found again for an earlier combination is the one derived for it.
TEST(SigningKeyCache, EachNewDayRegionServiceOrSecretDerivesItsOwnKey) {
  // The derives flag says whether looking up this row must raise the derivation count by one or
  // find a key already kept.
  struct Case {
    const char* what;
    const char* secret;
    const char* date;
    const char* region;
    const char* service;
    bool derives;
  };
  // Six of the nine rows derive. The last two go back to rows 1 and 3, so the default capacity
  // must hold at least six keys. The row with "secret-two2" checks that secrets are compared in
  // full and not by a common prefix.
  const std::vector<Case> cases = {
      {"first", "secret-one", "20240615", "us-east-1", "ssm", true},
      {"same again", "secret-one", "20240615", "us-east-1", "ssm", false},
      {"next day", "secret-one", "20240616", "us-east-1", "ssm", true},
      {"other region", "secret-one", "20240616", "eu-west-1", "ssm", true},
      {"other service", "secret-one", "20240616", "eu-west-1", "kms", true},
      {"renewed secret", "secret-two", "20240616", "eu-west-1", "kms", true},
      {"secret sharing a prefix", "secret-two2", "20240616", "eu-west-1", "kms", true},
      {"the first again", "secret-one", "20240615", "us-east-1", "ssm", false},
      {"the next day again", "secret-one", "20240616", "us-east-1", "ssm", false},
  };
  SigningKeyCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = cache.derivations();
    EXPECT_EQ(cache.get(c.secret, c.date, c.region, c.service), derive_signing_key(c.secret, c.date, c.region, c.service));
    // The counter is cumulative, so the difference from before the lookup is what this row caused.
    // The reference derivation above bypasses the cache and does not count.
    EXPECT_EQ(cache.derivations() - before, c.derives ? 1U : 0U);
  }
}

// Full, the least recently used key makes room, and a key evicted is derived again, right.
TEST(SigningKeyCache, MakesRoomForTheNextDayWithoutServingAStaleKey) {
  // With room for two keys, the third distinct date forces an eviction.
  SigningKeyCache cache(2);
  const auto key = [&](const char* date) { return cache.get("s", date, "us-east-1", "ssm"); };
  key("20240101");
  key("20240102");
  key("20240101");  // used last: the 2nd goes first
  // The cache holds 0101 and 0102, with 0101 used more recently, so this third derivation pushes
  // out 0102.
  EXPECT_EQ(key("20240103"), derive_signing_key("s", "20240103", "us-east-1", "ssm"));
  EXPECT_EQ(cache.derivations(), 3U);
  // Still 3 derivations afterwards: 0101 survived. Evicting by age of insertion would have dropped
  // it and made the count 4.
  EXPECT_EQ(key("20240101"), derive_signing_key("s", "20240101", "us-east-1", "ssm"));
  EXPECT_EQ(cache.derivations(), 3U);
  // This one was evicted, so it is derived again as the fourth, and must equal the original key.
  EXPECT_EQ(key("20240102"), derive_signing_key("s", "20240102", "us-east-1", "ssm"));
  EXPECT_EQ(cache.derivations(), 4U);
}

// Threads signing at once with one key derive it once and all sign alike; threads of other
// regions beside them get their own keys.
TEST(SigningKeyCache, ThreadsShareOneDerivationPerKey) {
  SigningKeyCache cache;
  const Credentials creds{"AKIDEXAMPLE", "secret", "", std::nullopt, ""};
  const std::vector<std::string> regions = {"us-east-1", "eu-west-1"};
  constexpr int THREADS = 8;
  constexpr int CALLS = 50;
  // Sized before the threads start so that each thread appends to its own inner vector, which
  // needs no lock and never moves the outer one.
  std::vector<std::vector<std::string>> signatures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Even threads sign for us-east-1 and odd ones for eu-west-1, four threads each.
      const std::string& region = regions[static_cast<std::size_t>(t) % regions.size()];
      for (int i = 0; i < CALLS; ++i) {
        SignableRequest req;
        req.headers = {{"Host", "ssm." + region + ".amazonaws.com"}};
        req.body = "{}";
        SigningOptions opts{"ssm", region, *parse_iso8601("2024-06-15T08:15:30Z")};
        opts.key_cache = &cache;
        signatures[static_cast<std::size_t>(t)].push_back(sign_request(req, creds, opts).signature);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 400 signing calls over two regions must cost two derivations, even when several threads ask
  // for a missing key at the same moment.
  EXPECT_EQ(cache.derivations(), regions.size());
  for (int t = 0; t < THREADS; ++t) {
    const auto& mine = signatures[static_cast<std::size_t>(t)];
    EXPECT_EQ(std::set<std::string>(mine.begin(), mine.end()).size(), 1U);
    // Compares with the first thread of the same region: thread 5 against thread 1, thread 6
    // against thread 0.
    EXPECT_EQ(mine.front(), signatures[static_cast<std::size_t>(t) % regions.size()].front());
  }
  EXPECT_NE(signatures[0].front(), signatures[1].front());
}

// --- botocore cross-check --------------------------------------------------------------

struct BotoCase {
  std::string name;
  std::string service;
  std::string region;
  std::string method;
  std::string url;  // scheme://host[:port]/path?query as botocore would send it
  Headers headers;
  std::string body;
  // Empty means no session token; the script then passes None to botocore.
  std::string token;
};

// The cases aim at spots where two signers can disagree: a port in the host, dot segments and
// doubled slashes in the path, an unsorted query with a repeated name, header values with extra
// spaces, a repeated header, and non-ASCII body bytes.
std::vector<BotoCase> boto_cases() {
  return {
      {"ssm_json", "ssm", "us-east-1", "POST", "https://ssm.us-east-1.amazonaws.com/",
       {{"X-Amz-Target", "AmazonSSM.GetParameter"}, {"Content-Type", "application/x-amz-json-1.1"}},
       R"({"Name": "/app/x/db_password", "WithDecryption": true})", ""},
      {"kms_session_token", "kms", "eu-central-1", "POST", "https://kms.eu-central-1.amazonaws.com/",
       {{"X-Amz-Target", "TrentService.Decrypt"}, {"Content-Type", "application/x-amz-json-1.1"}},
       R"({"CiphertextBlob": "AQID", "EncryptionContext": {"password": "p\u00e4ss"}})",
       "FwoGZXIvYXdzEBYaDH+/token=="},
      {"sts_form_local_port", "sts", "cn-north-1", "POST", "http://127.0.0.1:5000/",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A222222222222%3Arole%2Fx&RoleSessionName=a%20b",
       "tok"},
      {"get_path_and_query", "execute-api", "us-west-2", "GET",
       "https://example.us-west-2.amazonaws.com/a%20b/./c/../d//e/?z=1&a=%C3%BC&a=0&m=x~y",
       {{"My-Header", "  two   spaces  "}, {"My-Header", "second"}}, "", ""},
      {"dynamodb_utf8_body", "dynamodb", "ap-southeast-2", "POST", "https://dynamodb.ap-southeast-2.amazonaws.com/",
       {{"X-Amz-Target", "DynamoDB_20120810.PutItem"}, {"Content-Type", "application/x-amz-json-1.0"}},
       "{\"TableName\":\"t\",\"Item\":{\"k\":{\"S\":\"\xe2\x82\xac\"},\"n\":{\"N\":\"12345678901234567890.123\"}}}", ""},
  };
}

// Signs every case with botocore.auth.SigV4Auth at a fixed time and reads back its results.
nlohmann::json botocore_signatures(const std::vector<BotoCase>& cases, const std::string& when) {
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) {
    // Declared as an array so that a case without headers is sent as [] and not null, and pairs
    // stay in order with repeats, which a JSON object could not express.
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [k, v] : c.headers) h.push_back({k, v});
    input.push_back({{"service", c.service}, {"region", c.region}, {"method", c.method}, {"url", c.url},
                     {"headers", h}, {"body", c.body}, {"token", c.token}});
  }
  test::TempDir tmp;
  const auto in_path = tmp.path() / "cases.json";
  const auto script_path = tmp.path() / "sign.py";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before python opens it; the same holds for the script.
  std::ofstream(in_path) << input.dump();
  // The script replaces botocore's clock with the time from its second argument, and wraps
  // canonical_request to capture the text that add_auth computes internally. It prints one result
  // per case in input order, which lets the caller match them by index.
  std::ofstream(script_path) << R"PY(
import json, sys, datetime
import botocore.auth
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
when = datetime.datetime.strptime(sys.argv[2], "%Y%m%dT%H%M%SZ")
botocore.auth.get_current_datetime = lambda: when
out = []
for c in json.load(open(sys.argv[1])):
    req = AWSRequest(method=c["method"], url=c["url"], data=c["body"].encode("utf-8"))
    for k, v in c["headers"]:
        req.headers.add_header(k, v)
    auth = SigV4Auth(Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c["token"] or None),
                     c["service"], c["region"])
    seen = {}
    plain = auth.canonical_request
    def capture(r):
        seen["cr"] = plain(r)
        return seen["cr"]
    auth.canonical_request = capture
    auth.add_auth(req)
    out.append({"canonical_request": seen["cr"], "authorization": req.headers["Authorization"],
                "token": req.headers.get("X-Amz-Security-Token", "")})
print(json.dumps(out))
)PY";
  // Standard error is merged into the output so that a python traceback ends up in the exception
  // text.
  const std::string cmd = "python3 " + script_path.string() + " " + in_path.string() + " " + when + " 2>&1";
  std::string output;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run python3");
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  const int status = pclose(p);
  // A non-zero status covers a missing interpreter, a missing botocore and an error in the script
  // alike.
  if (status != 0) throw std::runtime_error("botocore signing failed: " + output);
  return nlohmann::json::parse(output);
}

TEST(SigV4, AgreesWithBotocore) {
  const auto cases = boto_cases();
  // Must name the same instant as the ISO time given to sign_request in the loop; the two sides
  // merely use different notations.
  const std::string when = "20240615T081530Z";
  nlohmann::json expected;
  try {
    expected = botocore_signatures(cases, when);
  } catch (const std::exception& e) {
    // A machine without python3 or botocore fails this test with the captured output instead of
    // skipping it.
    FAIL() << e.what();
  }
  // The loop indexes expected by case number, so a different length has to stop the test here.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Split the URL the way the HTTP layer does: Host carries a non-default port.
    const auto scheme_end = c.url.find("://") + 3;
    const auto path_start = c.url.find('/', scheme_end);
    const std::string host = c.url.substr(scheme_end, path_start - scheme_end);
    const std::string target = c.url.substr(path_start);
    const auto q = target.find('?');
    SignableRequest req;
    req.method = c.method;
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.headers = c.headers;
    // Our signer is handed the host as a header, while the script gives botocore just the URL and
    // lets it work the host out.
    req.headers.emplace_back("Host", host);
    req.body = c.body;
    // The key pair has to be the one written in the script, or the signatures could not agree.
    Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token, std::nullopt, ""};
    SigningOptions opts{c.service, c.region, *parse_iso8601("2024-06-15T08:15:30Z")};
    const auto r = sign_request(req, creds, opts);
    EXPECT_EQ(r.canonical_request, expected[i]["canonical_request"].get<std::string>());
    EXPECT_EQ(r.authorization, expected[i]["authorization"].get<std::string>());
    const auto tok = std::find_if(req.headers.begin(), req.headers.end(),
                                  [](const auto& h) { return h.first == "X-Amz-Security-Token"; });
    // A missing header counts as an empty string, matching the default the script uses when
    // botocore set no token.
    EXPECT_EQ(tok == req.headers.end() ? "" : tok->second, expected[i]["token"].get<std::string>());
  }
}

}  // namespace
}  // namespace zelko::aws
