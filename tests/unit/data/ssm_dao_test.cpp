// SsmDao's requests and its reading of answers, against a transport that answers in place of
// Parameter Store: batching, paging, the request fields of a write, the status check of a
// deletion, history lookups and the connectivity retry.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "data/ssm_dao.hpp"
#include "data/zel_service.hpp"
#include "unit/aws/support.hpp"
#include "util/errors.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using test::header_value;
using test::ScriptedTransport;
using test::TestSession;

json body_of(const aws::HttpRequest& r) { return json::parse(r.body); }
// The header has the form "AmazonSSM.PutParameter", and the part after the dot is returned.
// Without a dot, find gives npos, adding 1 wraps to 0 and the whole text comes back.
std::string operation_of(const aws::HttpRequest& r) {
  const std::string target = header_value(r, "X-Amz-Target");
  return target.substr(target.find('.') + 1);
}

std::string ok(const json& body) { return body.dump(); }

// Puts the service's namespace in front of the code, as in "com.amazonaws.ssm#ParameterNotFound".
// Tests that expect the bare code therefore also check that the prefix is removed on reading.
std::string error_body(const std::string& code, const std::string& message = "") {
  return json{{"__type", "com.amazonaws.ssm#" + code}, {"message", message}}.dump();
}

// Numbers start at 0 without padding: a count of 25 ends in "24".
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// One version as the history answer lists it. The name is fixed to /app/x, so tests tell entries
// apart by version and value.
json history_entry(int version, const std::string& value) {
  return {{"Name", "/app/x"}, {"Value", value}, {"Version", version}, {"Type", "String"}, {"Labels", json::array()}};
}

// A DAO on a scripted transport; the client itself never retries, so every request the
// test scripts is one the DAO chose to send.
struct ScriptedDao {
  // Must stay ahead of dao, whose initialiser calls make() and uses both this session and
  // dao_waits. Members are initialised in declaration order.
  TestSession ts;
  // The waits that the DAO asked for, recorded instead of slept, which keeps the retry tests fast
  // and lets them compare exact durations.
  std::vector<std::chrono::milliseconds> dao_waits;
  SsmDao dao;

  ScriptedDao() : dao(make()) {}

  // Runs while the object is still being constructed. The sleep callback keeps this, so the
  // ScriptedDao has to stay at its address for as long as its dao can retry.
  SsmDao make() {
    aws::SessionOptions o;
    // One attempt in the client leaves retrying to the DAO alone; otherwise the request counts in
    // these tests would mix both layers.
    o.max_attempts = 1;
    RetryOptions retry;
    retry.sleep = [this](std::chrono::milliseconds d) { dao_waits.push_back(d); };
    return SsmDao(aws::SsmClient(ts.make(o)), retry);
  }
  ScriptedTransport& transport() { return *ts.transport; }
  const std::vector<aws::HttpRequest>& requests() { return ts.transport->requests; }
};

// 25 names need three requests of 10, 10 and 5. Results are joined in request order, and the order
// inside each answer is kept instead of being sorted back to the order asked.
TEST(SsmDaoValues, BatchesOfTenInOrder) {
  ScriptedDao s;
  const auto names = numbered("/app/orders/p", 25);
  // Each batch reports one name as unknown; the answer order within a batch is the service's.
  for (int first : {0, 10, 20}) {
    const int last = std::min(first + 10, 25);
    json params = json::array();
    // Runs downwards and stops before first, so the batch starting at 10 answers p19 to p11 and
    // leaves p10 to InvalidParameters.
    for (int i = last - 1; i > first; --i) params.push_back({{"Name", names[i]}, {"Value", "v" + std::to_string(i)}});
    s.transport().answer(200, ok({{"Parameters", params}, {"InvalidParameters", {names[first]}}}));
  }

  const auto found = s.dao.get_parameter_values(names, true);

  ASSERT_EQ(s.requests().size(), 3U);
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 3; ++i) {
    json b = body_of(s.requests()[i]);
    EXPECT_EQ(operation_of(s.requests()[i]), "GetParameters");
    EXPECT_EQ(b["WithDecryption"], true);
    EXPECT_EQ(b["Names"].size(), i < 2 ? 10U : 5U);
    for (const auto& n : b["Names"]) sent.push_back(n.get<std::string>());
  }
  // Comparing the joined names with the input shows that no name is lost, repeated or moved at a
  // batch border.
  EXPECT_EQ(sent, names);
  // Each batch lacks its unknown name: 9 + 9 + 4 = 22. Unknown names are left out without an
  // error.
  ASSERT_EQ(found.size(), 22U);
  std::vector<std::string> got;
  for (const auto& p : found) got.push_back(p["Name"].get<std::string>());
  std::vector<std::string> expected;
  for (int first : {0, 10, 20})
    for (int i = std::min(first + 10, 25) - 1; i > first; --i) expected.push_back(names[i]);
  EXPECT_EQ(got, expected);
}

// Decryption is off unless asked for, and an empty list of names returns at once without a
// request.
TEST(SsmDaoValues, DecryptFlagAndNoNames) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", json::array()}}));
  EXPECT_TRUE(s.dao.get_parameter_values({"/a"}).empty());
  EXPECT_EQ(body_of(s.requests()[0])["WithDecryption"], false);
  EXPECT_TRUE(s.dao.get_parameter_values({}).empty());
  // Still the one request of the first call, so the empty list sent nothing.
  EXPECT_EQ(s.requests().size(), 1U);
}

// Follows NextToken until an answer has none, even when that last page is empty. Both prefixes
// travel in a single filter, so there is one listing and not one per prefix.
TEST(SsmDaoListing, PathFilterPagesAndOrder) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", {{{"Name", "/app/orders/a"}}, {{"Name", "/app/orders/b"}}}},
                                {"NextToken", "t1"}}));
  s.transport().answer(200, ok({{"Parameters", {{{"Name", "/app/orders/c"}, {"Version", 4}}}}, {"NextToken", "t2"}}));
  s.transport().answer(200, ok({{"Parameters", json::array()}}));

  const auto all = s.dao.get_all_parameters({"/app/orders", "/shared"}, "OneLevel");

  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0]["Name"], "/app/orders/a");
  // Entries are passed on whole, with extra fields such as Version, and not cut down to their
  // names.
  EXPECT_EQ(all[2], json({{"Name", "/app/orders/c"}, {"Version", 4}}));
  ASSERT_EQ(s.requests().size(), 3U);
  const json filter = json::array({{{"Key", "Path"}, {"Option", "OneLevel"}, {"Values", {"/app/orders", "/shared"}}}});
  std::vector<json> tokens;
  for (const auto& r : s.requests()) {
    json b = body_of(r);
    EXPECT_EQ(operation_of(r), "DescribeParameters");
    EXPECT_EQ(b["ParameterFilters"], filter);
    EXPECT_EQ(b["MaxResults"], 50);
    // A request without a token is recorded as null, which makes the first page visible in the
    // comparison below.
    tokens.push_back(b.value("NextToken", json()));
  }
  EXPECT_EQ(tokens, (std::vector<json>{nullptr, "t1", "t2"}));
}

// Only the filter's Option is of interest: it has to be "Recursive" when the caller names none.
TEST(SsmDaoListing, RecursiveByDefault) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", json::array()}}));
  EXPECT_TRUE(s.dao.get_all_parameters({"/app"}).empty());
  EXPECT_EQ(body_of(s.requests()[0])["ParameterFilters"][0]["Option"], "Recursive");
}

// An answer without the Parameters field is an error, whereas an empty array is a valid result.
// The message lists the prefixes asked for in brackets and single quotes.
TEST(SsmDaoListing, FirstAnswerWithoutParametersFails) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"NextToken", "t1"}}));
  try {
    s.dao.get_all_parameters({"/app/orders"});
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Failed to lookup parameters with prefix: ['/app/orders']");
  }
  // The answer did carry a token, yet no second page was requested: the missing field stops the
  // listing at once.
  EXPECT_EQ(s.requests().size(), 1U);

  // The fast listing follows the same rule and names both prefixes in its message.
  s.transport().answer(200, "{}");
  try {
    s.dao.get_all_param_names_fast({"/app/orders", "/shared"});
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Failed to lookup parameters with prefix: ['/app/orders', '/shared']");
  }
}

// One write with its optional arguments and the complete body expected for it. A field that must
// not be sent, such as KeyId, is checked by its absence from expected.
struct PutCase {
  const char* label;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> key_id;
  std::optional<json> policies;
  json expected;  // the request body
};

// Covers how the type is chosen. A given type wins; without one, a key id leads to SecureString
// and no key id to String. A missing description is sent as empty text, while missing KeyId and
// Policies are left out.
TEST(SsmDaoWrite, PutParameterFields) {
  const json expiration = json::array(
      {{{"Type", "Expiration"}, {"Version", "1.0"}, {"Attributes", {{"Timestamp", "2030-01-01T00:00:00.000Z"}}}}});
  const json base{{"Name", "/app/x"}, {"Value", "v"}, {"Overwrite", true}, {"Tier", "Intelligent-Tiering"}};
  // Copies the common fields and lays the extra ones over them, so base stays unchanged for the
  // next row.
  auto with = [&](json extra) {
    json b = base;
    b.update(extra);
    return b;
  };
  const std::vector<PutCase> cases = {
      {"nothing optional", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       with({{"Description", ""}, {"Type", "String"}})},
      {"key id without type", "d", std::nullopt, "alias/app", std::nullopt,
       with({{"Description", "d"}, {"Type", "SecureString"}, {"KeyId", "alias/app"}})},
      {"explicit type wins", std::nullopt, "String", "alias/app", std::nullopt,
       with({{"Description", ""}, {"Type", "String"}, {"KeyId", "alias/app"}})},
      {"secure string with the default key", std::nullopt, "SecureString", std::nullopt, std::nullopt,
       with({{"Description", ""}, {"Type", "SecureString"}})},
      {"policies as json text", "d", std::nullopt, std::nullopt, expiration,
       with({{"Description", "d"}, {"Type", "String"}, {"Policies", expiration.dump()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDao s;
    s.transport().answer(200, ok({{"Version", 1}, {"Tier", "Standard"}}));
    s.dao.set_parameter("/app/x", "v", c.description, c.type, c.key_id, c.policies);
    ASSERT_EQ(s.requests().size(), 1U);
    EXPECT_EQ(operation_of(s.requests()[0]), "PutParameter");
    // Compares whole bodies, so an unexpected extra field fails as well. Policies must arrive as a
    // string holding JSON text, not as a nested array.
    EXPECT_EQ(body_of(s.requests()[0]), c.expected);
  }
}

// Any status other than 200 has to count as a failed deletion, as the 204 case shows, although
// HTTP regards that as success.
TEST(SsmDaoWrite, DeleteNeedsStatus200) {
  ScriptedDao s;
  s.transport().answer(200, "{}");
  s.dao.delete_parameter("/app/x");
  EXPECT_EQ(operation_of(s.requests()[0]), "DeleteParameter");
  EXPECT_EQ(body_of(s.requests()[0]), json({{"Name", "/app/x"}}));

  s.transport().answer(204, "");
  try {
    s.dao.delete_parameter("/app/x");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Error deleting key: [/app/x] from PS. Please try again.");
  }

  // An error answer keeps its own type and code instead of becoming the ValueError above. Unlike
  // the reads, a deletion reports a missing parameter to its caller.
  s.transport().answer(400, error_body("ParameterNotFound"));
  try {
    s.dao.delete_parameter("/app/x");
    FAIL() << "no error";
  } catch (const aws::AwsServiceError& e) {
    EXPECT_EQ(e.code(), "ParameterNotFound");
  }
}

// Three history pages of versions 1-2, 3-4 and 5.
void answer_history(ScriptedTransport& t) {
  // The token is what makes the DAO ask for the next answer; the third answer has none and so ends
  // the history.
  t.answer(200, ok({{"Parameters", {history_entry(1, "one"), history_entry(2, "two")}}, {"NextToken", "p2"}}));
  t.answer(200, ok({{"Parameters", {history_entry(3, "three"), history_entry(4, "four")}}, {"NextToken", "p3"}}));
  t.answer(200, ok({{"Parameters", {history_entry(5, "five")}}}));
}

// Version 0 stands for the newest one. The flag tells whether the entry found is the newest:
// asking for 0 or 5 gives version 5 and true, 3 gives false, and the unknown 9 gives an empty
// object and false.
TEST(SsmDaoHistory, DetailsSearchEveryPage) {
  struct Case {
    long long target;
    json entry;
    bool latest;
  };
  const std::vector<Case> cases = {
      {0, history_entry(5, "five"), true},  {5, history_entry(5, "five"), true},
      {1, history_entry(1, "one"), false},  {3, history_entry(3, "three"), false},
      {9, json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ScriptedDao s;
    answer_history(s.transport());
    EXPECT_EQ(s.dao.get_parameter_details("/app/x", c.target), std::make_pair(c.entry, c.latest));
    // All three pages are read even for version 1, which is on the first page: whether it is the
    // newest is known only at the end of the history.
    ASSERT_EQ(s.requests().size(), 3U);
    std::vector<json> tokens;
    for (const auto& r : s.requests()) {
      json b = body_of(r);
      EXPECT_EQ(operation_of(r), "GetParameterHistory");
      EXPECT_EQ(b["Name"], "/app/x");
      EXPECT_EQ(b["WithDecryption"], true);
      tokens.push_back(b.value("NextToken", json()));
    }
    EXPECT_EQ(tokens, (std::vector<json>{nullptr, "p2", "p3"}));
  }
}

// A missing parameter and an empty history look the same to the caller: an empty object and false,
// or two empty optionals. Only ParameterNotFound is treated this way; a denied access still
// throws, so it cannot be mistaken for absence.
TEST(SsmDaoHistory, NotFoundAndEmptyHistory) {
  ScriptedDao s;
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter_details("/app/none", 0), std::make_pair(json::object(), false));
  s.transport().answer(200, ok({{"Parameters", json::array()}}));
  EXPECT_EQ(s.dao.get_parameter_details("/app/none", 0), std::make_pair(json::object(), false));
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter_with_description("/app/none"),
            std::make_pair(std::optional<std::string>{}, std::optional<std::string>{}));
  s.transport().answer(400, error_body("AccessDeniedException", "not yours"));
  try {
    s.dao.get_parameter_details("/app/secret", 0);
    FAIL() << "no error";
  } catch (const aws::AwsServiceError& e) {
    EXPECT_EQ(e.code(), "AccessDeniedException");
  }
}

// This lookup reads a single page of at most 10 versions without decryption and does not follow
// NextToken. A version outside that page is reported as not found, even when more history exists.
TEST(SsmDaoHistory, EncryptedByVersionReadsOneSmallPage) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", {history_entry(1, "c1"), history_entry(2, "c2")}}, {"NextToken", "n"}}));
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 2), "c2");
  json b = body_of(s.requests()[0]);
  EXPECT_EQ(b, json({{"Name", "/app/x"}, {"WithDecryption", false}, {"MaxResults", 10}}));

  s.transport().answer(200, ok({{"Parameters", {history_entry(1, "c1")}}, {"NextToken", "n"}}));
  // The answer offers the token "n", but version 12 is given up without another request. The count
  // at the end confirms it: three calls, three requests.
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 12), std::nullopt);
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 1), std::nullopt);
  EXPECT_EQ(s.requests().size(), 3U);
}

// Both reads use the same operation and differ only in WithDecryption. A missing parameter becomes
// nullopt in each, while other service errors are thrown on.
TEST(SsmDaoRead, GetParameterDecryptsAndMapsNotFound) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameter", {{"Name", "/app/x"}, {"Value", "plain"}, {"Version", 2}}}}));
  EXPECT_EQ(s.dao.get_parameter("/app/x"), "plain");
  EXPECT_EQ(body_of(s.requests()[0]), json({{"Name", "/app/x"}, {"WithDecryption", true}}));
  s.transport().answer(200, ok({{"Parameter", {{"Name", "/app/x"}, {"Value", "cipher"}, {"Version", 2}}}}));
  EXPECT_EQ(s.dao.get_parameter_encrypted("/app/x"), "cipher");
  EXPECT_EQ(body_of(s.requests()[1]), json({{"Name", "/app/x"}, {"WithDecryption", false}}));
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter("/app/x"), std::nullopt);
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter_encrypted("/app/x"), std::nullopt);
  s.transport().answer(400, error_body("AccessDeniedException"));
  EXPECT_THROW(s.dao.get_parameter("/app/x"), aws::AwsServiceError);
}

// The wait grows by 250 ms with each retry: 250, then 500. The third request succeeds, and the
// caller gets its value without seeing the two failures.
TEST(SsmDaoRetry, ConnectionFailuresAreRetriedWithGrowingWaits) {
  ScriptedDao s;
  s.transport().fail_to_connect();
  s.transport().fail_to_connect();
  s.transport().answer(200, ok({{"Parameter", {{"Name", "/app/x"}, {"Value", "v"}}}}));
  // Started right before the call and ended right after it, so the captured text holds nothing but
  // the DAO's own output.
  testing::internal::CaptureStdout();
  const auto value = s.dao.get_parameter("/app/x");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(value, "v");
  EXPECT_EQ(s.dao_waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                                   std::chrono::milliseconds(500)}));
  // Each retry prints the connection error, then the notice.
  std::size_t notices = 0;
  // Counts the notices by searching again one character past each hit; npos ends the loop.
  for (std::size_t at = out.find(RETRY_NOTICE); at != std::string::npos; at = out.find(RETRY_NOTICE, at + 1)) ++notices;
  EXPECT_EQ(notices, 2U);
  EXPECT_NE(out.find("Connection refused"), std::string::npos);
  // Compares first positions, so it proves the order of error and notice for the first retry.
  EXPECT_LT(out.find("Connection refused"), out.find(RETRY_NOTICE));
}

// One first attempt and eleven retries make 12 requests. The last wait is 11 * 250 = 2750 ms, and
// no wait follows the final failure; the connection error itself is then thrown.
TEST(SsmDaoRetry, GivesUpAfterElevenRetries) {
  ScriptedDao s;
  for (int i = 0; i < 12; ++i) s.transport().fail_to_connect();
  testing::internal::CaptureStdout();
  EXPECT_THROW(s.dao.set_parameter("/app/x", "v"), aws::AwsConnectionError);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.requests().size(), 12U);
  ASSERT_EQ(s.dao_waits.size(), 11U);
  EXPECT_EQ(s.dao_waits.back(), std::chrono::milliseconds(2750));
}

// A write whose answer was lost is sent at most three times in all, then the newest version
// decides: holding the value written, the write is done; otherwise the loss is reported.
TEST(SsmDaoWrite, LostAnswerIsCheckedAgainstTheNewestVersion) {
  struct Case {
    std::string label;
    int status;
    json newest;
    // Whether the write counts as done. That needs both value and type to match what was sent: "v"
    // stored as SecureString is not the plain String asked for.
    bool done;
  };
  const std::vector<Case> cases{
      {"stored", 200, {{"Parameter", {{"Name", "/app/x"}, {"Type", "String"}, {"Value", "v"}, {"Version", 3}}}}, true},
      {"other value", 200, {{"Parameter", {{"Name", "/app/x"}, {"Type", "String"}, {"Value", "old"}, {"Version", 1}}}},
       false},
      {"other type", 200,
       {{"Parameter", {{"Name", "/app/x"}, {"Type", "SecureString"}, {"Value", "v"}, {"Version", 2}}}}, false},
      {"never stored", 400, {{"__type", "ParameterNotFound"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestSession ts;
    for (int i = 0; i < 3; ++i) {
      // Throws from inside the transport to imitate a connection that broke after the request went
      // out. The write may or may not have been carried out, which is why the DAO has to look
      // before it decides.
      ts.transport->then([](const aws::HttpRequest& r) -> aws::HttpResponse {
        throw aws::AwsAnswerLostError(r.url, "Recv failure: Connection reset by peer", 56, false);
      });
    }
    // The fourth answer belongs to the read that follows the three lost writes. The "never stored"
    // row uses an error status here, and even then the caller gets the lost answer and not
    // ParameterNotFound.
    ts.transport->answer(c.status, c.newest.dump());
    RetryOptions retry;
    retry.sleep = [](std::chrono::milliseconds) {};
    // Uses the session's default options, without the limit of one attempt that ScriptedDao sets,
    // because repeated sends are part of what is counted here.
    const SsmDao dao(aws::SsmClient(ts.make()), retry);
    testing::internal::CaptureStdout();
    if (c.done) {
      EXPECT_NO_THROW(dao.set_parameter("/app/x", "v"));
    } else {
      EXPECT_THROW(dao.set_parameter("/app/x", "v"), aws::AwsAnswerLostError);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The notice belongs to connection failures; repeating a write after a lost answer stays
    // silent.
    EXPECT_EQ(out.find(RETRY_NOTICE), std::string::npos) << out;
    ASSERT_EQ(ts.transport->requests.size(), 4U);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(header_value(ts.transport->requests[i], "X-Amz-Target"), "AmazonSSM.PutParameter");
    EXPECT_EQ(header_value(ts.transport->requests[3], "X-Amz-Target"), "AmazonSSM.GetParameter");
    // The read has to decrypt, since the stored value is compared with the plain text that was
    // written.
    EXPECT_EQ(json::parse(ts.transport->requests[3].body)["WithDecryption"], true);
  }
}

// Answers DescribeParameters from a fixed list of names with the Path filter, `page` names
// per page, from any number of threads; every request is kept.
class TreeTransport : public aws::HttpTransport {
 public:
  TreeTransport(std::vector<std::string> names, std::size_t page) : names_(std::move(names)), page_(page) {}

  // Works out the names below the requested paths, cuts out one page and returns it. The filter's
  // Option is not looked at: matching is always recursive.
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    json b = body_of(request);
    {
      // Guards only the shared list of requests. The names and the page size do not change after
      // construction, so the rest runs in parallel on local data.
      std::lock_guard g(lock_);
      requests.push_back(b);
    }
    const auto& values = b["ParameterFilters"][0]["Values"];
    // Answers 200 without the Parameters field, which the DAO treats as a failed lookup. This
    // makes one chosen subtree fail while the others still work.
    if (broken_path && values[0] == *broken_path) return {200, {}, "{}"};
    std::vector<std::string> matching;
    for (const auto& n : names_) {
      for (const auto& v : values) {
        std::string p = v.get<std::string>();
        // "/t/" and "/t" must select the same names, so the closing slash is dropped before one is
        // added for the comparison.
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        // The added slash keeps matches to whole path segments: "/t/a" selects "/t/a/leaf", but
        // neither "/t/a" itself nor a name such as "/t/ab".
        if (n.rfind(p + "/", 0) == 0) {
          matching.push_back(n);
          // A name below two of the requested paths is still listed once.
          break;
        }
      }
    }
    // The token is simply the index of the next name as text, so paging needs no state between
    // requests and parallel listings cannot disturb each other.
    const std::size_t start = b.contains("NextToken") ? std::stoul(b["NextToken"].get<std::string>()) : 0;
    json answer{{"Parameters", json::array()}};
    for (std::size_t i = start; i < std::min(matching.size(), start + page_); ++i) {
      answer["Parameters"].push_back({{"Name", matching[i]}});
    }
    // With 26 matches and pages of 3, the request starting at 21 returns the token "24". The one
    // starting at 24 would reach 27, so it returns the last two names and no token.
    if (start + page_ < matching.size()) answer["NextToken"] = std::to_string(start + page_);
    return {200, {}, answer.dump()};
  }

  // Set by a test before the listing starts, because send reads it without the lock.
  std::optional<std::string> broken_path;
  std::vector<json> requests;

 private:
  std::mutex lock_;
  std::vector<std::string> names_;
  std::size_t page_;
};

// Gives 3 * 2 * 4 = 24 deep names and two shallow ones, 26 in all. The shallow leaves show that
// names lying beside subtrees are not lost when the listing is split up.
std::vector<std::string> tree_names() {
  // /t/<a|b|c>/<x|y>/<k0..k3>, plus leaves directly under /t and /t/a.
  std::vector<std::string> names{"/t/top", "/t/a/leaf"};
  for (const char* a : {"a", "b", "c"})
    for (const char* x : {"x", "y"})
      for (int k = 0; k < 4; ++k) names.push_back(std::string("/t/") + a + "/" + x + "/k" + std::to_string(k));
  return names;
}

// Builds the session by hand, since the transport here is the tree and not the scripted one. The
// test shares ownership of it and can still read the recorded requests afterwards.
SsmDao tree_dao(const std::shared_ptr<TreeTransport>& t, TestSession& ts) {
  aws::SessionOptions o;
  o.credentials = aws::Credentials{"AKIDTEST", "secret", "", std::nullopt, ""};
  o.region = "us-east-1";
  // A single attempt per request keeps client retries out of the recorded listings.
  o.max_attempts = 1;
  o.transport = t;
  o.env = test::env_of({}, ts.home.path());
  return SsmDao(aws::SsmClient(aws::Session(o)));
}

// The fast listing splits the tree into subtrees, and paths found along the way get listings of
// their own. The result must be complete, and no path may be started twice, which would cost
// requests without changing the set.
TEST(SsmDaoFastNames, EverySubtreeListedOnce) {
  const auto names = tree_names();
  auto t = std::make_shared<TreeTransport>(names, 3);
  TestSession ts;
  const SsmDao dao = tree_dao(t, ts);

  EXPECT_EQ(dao.get_all_param_names_fast({"/t/"}), std::set<std::string>(names.begin(), names.end()));

  // The first request of each listing carries no token; each path's listing starts once.
  std::map<std::string, int> starts;
  // Read without the lock, which relies on the workers having finished by the time the call
  // returns.
  for (auto& r : t->requests) {
    EXPECT_EQ(r["ParameterFilters"][0]["Option"], "Recursive");
    EXPECT_EQ(r["MaxResults"], 50);
    // Follow-up pages carry a token and are skipped, so the count is of listings and not of
    // requests. The given root keeps its closing slash as a key, while discovered paths have none.
    if (!r.contains("NextToken")) ++starts[r["ParameterFilters"][0]["Values"][0].get<std::string>()];
  }
  const std::map<std::string, int> expected{{"/t/", 1},   {"/t/a", 1},   {"/t/b", 1},   {"/t/c", 1}, {"/t/a/x", 1},
                                            {"/t/a/y", 1}, {"/t/b/x", 1}, {"/t/b/y", 1}, {"/t/c/x", 1}, {"/t/c/y", 1}};
  EXPECT_EQ(starts, expected);
}

// An exception on a worker has to be carried over to the calling thread. The message names
// "/t/b/y", the subtree that failed, and not the "/t" that the caller asked for.
TEST(SsmDaoFastNames, WorkerFailureReachesTheCaller) {
  auto t = std::make_shared<TreeTransport>(tree_names(), 3);
  t->broken_path = "/t/b/y";
  TestSession ts;
  const SsmDao dao = tree_dao(t, ts);
  try {
    dao.get_all_param_names_fast({"/t"});
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Failed to lookup parameters with prefix: ['/t/b/y']");
  }
}

// Both overloads are tried, one with an empty name and one with a record that has none. They must
// throw before anything is sent, as the empty request list shows.
TEST(ZelServiceUnit, DeleteNeedsAName) {
  ScriptedDao s;
  const ZelService service(s.dao);
  // The explicit std::string() selects the overload taking a name, and Zel{} the one taking a
  // record.
  for (const auto& call : std::vector<std::function<void()>>{[&] { service.delete_(std::string()); },
                                                             [&] { service.delete_(Zel{}); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Zel Name was not set and expected.");
    }
  }
  EXPECT_TRUE(s.requests().empty());
}

// Type and KeyId come from the record, and the missing description is written as empty text. The
// version set by hand must not appear in the body.
TEST(ZelServiceUnit, SaveWritesTheRecordsFields) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Version", 3}}));
  Zel z = Zel::from_map({{"Name", "/app/x"}, {"Value", "v"}, {"Type", "SecureString"}, {"KeyId", "alias/k"}});
  z.version = "2";  // not part of a write
  ZelService(s.dao).save(z);
  EXPECT_EQ(body_of(s.requests()[0]), json({{"Name", "/app/x"},
                                            {"Value", "v"},
                                            {"Overwrite", true},
                                            {"Tier", "Intelligent-Tiering"},
                                            {"Description", ""},
                                            {"Type", "SecureString"},
                                            {"KeyId", "alias/k"}}));
}

}  // namespace
}  // namespace zelko
