// SsmDao's requests and its reading of answers, against a transport that answers in place of
// Parameter Store: batching, paging, the request fields of a write, the status check of a
// deletion, history lookups and the connectivity retry.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <map>
#include <mutex>

#include "data/ssm_dao.hpp"
#include "data/zel_service.hpp"
#include "unit/aws/support.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using test::header_value;
using test::ScriptedTransport;
using test::TestSession;

// A body that is not valid JSON makes the parse throw, which fails the calling test.
json body_of(const aws::HttpRequest& r) { return json::parse(r.body); }
// The target header reads like "AmazonSSM.PutParameter", and the part after the first dot is the
// operation. Without a dot, find returns npos, adding 1 wraps to 0, and the whole text comes back.
std::string operation_of(const aws::HttpRequest& r) {
  const std::string target = header_value(r, "X-Amz-Target");
  return target.substr(target.find('.') + 1);
}

std::string ok(const json& body) { return body.dump(); }

// The code travels behind a namespace and a "#", while the tests expect the bare code from the
// exception, so the client has to strip that prefix.
std::string error_body(const std::string& code, const std::string& message = "") {
  return json{{"__type", "com.amazonaws.ssm#" + code}, {"message", message}}.dump();
}

// The numbers are not padded, so the list is in counting order but not in sorted order: "p10"
// sorts before "p2". Tests that compare sorted lists must sort this one too.
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

json history_entry(int version, const std::string& value) {
  return {{"Name", "/app/x"}, {"Value", value}, {"Version", version}, {"Type", "String"}, {"Labels", json::array()}};
}

// A DAO on a scripted transport; the client itself never retries, so every request the
// test scripts is one the DAO chose to send.
struct ScriptedDao {
  // The order of these members matters. dao is initialised by make(), which uses ts and stores a
  // callback to dao_waits, so both have to be constructed before it.
  TestSession ts;
  std::vector<std::chrono::milliseconds> dao_waits;
  SsmDao dao;

  ScriptedDao() : dao(make()) {}

  SsmDao make() {
    aws::SessionOptions o;
    o.max_attempts = 1;
    RetryOptions retry;
    // Records the wait instead of sleeping, which keeps the retry tests fast and lets them check
    // the exact durations. The callback holds this, so the object has to stay where it was built
    // for as long as dao may retry.
    retry.sleep = [this](std::chrono::milliseconds d) { dao_waits.push_back(d); };
    return SsmDao(aws::SsmClient(ts.make(o)), retry);
  }
  ScriptedTransport& transport() { return *ts.transport; }
  const std::vector<aws::HttpRequest>& requests() { return ts.transport->requests; }
};

// Twenty-five names make batches of 10, 10 and 5. Each answer leaves one name out as invalid, so 9
// + 9 + 4 = 22 values are expected.
TEST(SsmDaoValues, BatchesOfTenInOrder) {
  ScriptedDao s;
  const auto names = numbered("/app/orders/p", 25);
  // Each batch reports one name as unknown; the answer order within a batch is the service's.
  for (int first : {0, 10, 20}) {
    const int last = std::min(first + 10, 25);
    json params = json::array();
    // The answer lists the batch backwards and skips its first name. That lets the test tell the
    // order of the answers apart from the order of the names sent.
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
  // Joined together, the batches must give back the input exactly: nothing lost, repeated or
  // moved.
  EXPECT_EQ(sent, names);
  ASSERT_EQ(found.size(), 22U);
  std::vector<std::string> got;
  for (const auto& p : found) got.push_back(p["Name"].get<std::string>());
  std::vector<std::string> expected;
  // Batches stay in request order, and within a batch the service's own order is kept, here
  // descending. The DAO does not sort values back into the order asked for.
  for (int first : {0, 10, 20})
    for (int i = std::min(first + 10, 25) - 1; i > first; --i) expected.push_back(names[i]);
  EXPECT_EQ(got, expected);
}

// Decryption is off unless asked for. An empty list of names returns at once, so the request count
// stays at the one made by the first call.
TEST(SsmDaoValues, DecryptFlagAndNoNames) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", json::array()}}));
  EXPECT_TRUE(s.dao.get_parameter_values({"/a"}).empty());
  EXPECT_EQ(body_of(s.requests()[0])["WithDecryption"], false);
  EXPECT_TRUE(s.dao.get_parameter_values({}).empty());
  EXPECT_EQ(s.requests().size(), 1U);
}

// Three pages are chained by tokens. The last one is empty and carries no token, and it is the
// missing token that ends the listing.
TEST(SsmDaoListing, PathFilterPagesAndOrder) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", {{{"Name", "/app/orders/a"}}, {{"Name", "/app/orders/b"}}}},
                                {"NextToken", "t1"}}));
  s.transport().answer(200, ok({{"Parameters", {{{"Name", "/app/orders/c"}, {"Version", 4}}}}, {"NextToken", "t2"}}));
  s.transport().answer(200, ok({{"Parameters", json::array()}}));

  const auto all = s.dao.get_all_parameters({"/app/orders", "/shared"}, "OneLevel");

  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0]["Name"], "/app/orders/a");
  EXPECT_EQ(all[2], json({{"Name", "/app/orders/c"}, {"Version", 4}}));
  ASSERT_EQ(s.requests().size(), 3U);
  // Both prefixes go into one filter as its values, so a single chain of pages covers them. Every
  // page has to repeat the same filter next to its token.
  const json filter = json::array({{{"Key", "Path"}, {"Option", "OneLevel"}, {"Values", {"/app/orders", "/shared"}}}});
  std::vector<json> tokens;
  for (const auto& r : s.requests()) {
    json b = body_of(r);
    EXPECT_EQ(operation_of(r), "DescribeParameters");
    EXPECT_EQ(b["ParameterFilters"], filter);
    EXPECT_EQ(b["MaxResults"], 50);
    // A request without a token gives a JSON null here, which is how the first page shows up in
    // the comparison below.
    tokens.push_back(b.value("NextToken", json()));
  }
  EXPECT_EQ(tokens, (std::vector<json>{nullptr, "t1", "t2"}));
}

TEST(SsmDaoListing, RecursiveByDefault) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", json::array()}}));
  EXPECT_TRUE(s.dao.get_all_parameters({"/app"}).empty());
  EXPECT_EQ(body_of(s.requests()[0])["ParameterFilters"][0]["Option"], "Recursive");
}

// An answer with no Parameters array is malformed, unlike one with an empty array, which is a
// valid empty page. Taking the first for the second would report a failed lookup as "no
// parameters".
TEST(SsmDaoListing, FirstAnswerWithoutParametersFails) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"NextToken", "t1"}}));
  try {
    s.dao.get_all_parameters({"/app/orders"});
    FAIL() << "no error";
  } catch (const aws::AwsResponseError& e) {
    // rfind with position 0 can match only at the start, so this checks a prefix and lets the
    // message carry more details after it.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to lookup parameters with prefix: ['/app/orders']: The answer to DescribeParameters is malformed: it has no array Parameters", 0), 0U) << e.what();
  }
  // The token in the malformed answer must not be followed.
  EXPECT_EQ(s.requests().size(), 1U);

  // The fast listing has to fail with the same message. With two prefixes the list in the text
  // names both of them.
  s.transport().answer(200, "{}");
  try {
    s.dao.get_all_param_names_fast({"/app/orders", "/shared"});
    FAIL() << "no error";
  } catch (const aws::AwsResponseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to lookup parameters with prefix: ['/app/orders', '/shared']: The answer to DescribeParameters is malformed: it has no array Parameters", 0), 0U) << e.what();
  }
}

// The four optional inputs of a write, and the complete request body they must lead to. Comparing
// whole bodies also catches a field sent when it should have been left out.
struct PutCase {
  const char* label;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> key_id;
  std::optional<json> policies;
  json expected;  // the request body
};

// Covers how the type is chosen. An explicit type is used as given; otherwise a key id leads to
// SecureString, and without a key id the type is String. The key id is sent along even when the
// explicit type is String.
TEST(SsmDaoWrite, PutParameterFields) {
  const json expiration = json::array(
      {{{"Type", "Expiration"}, {"Version", "1.0"}, {"Attributes", {{"Timestamp", "2030-01-01T00:00:00.000Z"}}}}});
  // These fields are part of every write whatever the options are; each case adds its own on top.
  const json base{{"Name", "/app/x"}, {"Value", "v"}, {"Overwrite", true}, {"Tier", "Intelligent-Tiering"}};
  // Works on a copy of base, so the additions of one case do not leak into the next.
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
    // Each case gets its own DAO and transport, so the request count and index 0 refer to this
    // case alone.
    ScriptedDao s;
    s.transport().answer(200, ok({{"Version", 1}, {"Tier", "Standard"}}));
    s.dao.set_parameter("/app/x", "v", c.description, c.type, c.key_id, c.policies);
    ASSERT_EQ(s.requests().size(), 1U);
    EXPECT_EQ(operation_of(s.requests()[0]), "PutParameter");
    EXPECT_EQ(body_of(s.requests()[0]), c.expected);
  }
}

// A refusal with an error code is a definite answer and reaches the caller as it is. Here
// ParameterNotFound is an error, whereas the read methods turn the same code into an empty result.
TEST(SsmDaoWrite, DeleteNeedsStatus200) {
  ScriptedDao s;
  s.transport().answer(200, "{}");
  s.dao.delete_parameter("/app/x");
  EXPECT_EQ(operation_of(s.requests()[0]), "DeleteParameter");
  EXPECT_EQ(body_of(s.requests()[0]), json({{"Name", "/app/x"}}));

  s.transport().answer(400, error_body("ParameterNotFound"));
  try {
    s.dao.delete_parameter("/app/x");
    FAIL() << "no error";
  } catch (const aws::AwsServiceError& e) {
    EXPECT_EQ(e.code(), "ParameterNotFound");
  }
}

// A delete's answer is a 200 with a JSON object. Any other answer, or none, is no deletion
// until the name is read back and found gone.
TEST(SsmDaoWrite, DeleteWithoutItsDocumentedAnswerIsCheckedByReadingTheNameBack) {
  // The two possible outcomes of reading the name back: the parameter is still there, or the
  // service no longer knows it.
  const std::string still_there = ok({{"Parameter", {{"Name", "/app/x"}, {"Value", "v"}, {"Version", 1}}}});
  const std::string gone = error_body("ParameterNotFound");
  // answer scripts what happens to the delete itself, read_back what the following GetParameter
  // returns, and error a piece of the message expected when the deletion cannot be confirmed.
  struct Case {
    const char* label;
    std::function<void(ScriptedTransport&)> answer;
    std::string read_back;
    const char* error;  // nullptr: the deletion stands
  };
  // Stands for a request that was sent but whose answer never came, so the caller cannot tell from
  // the error whether the service acted on it.
  const auto lost = [](ScriptedTransport& t) {
    t.then([](const aws::HttpRequest& r) -> aws::HttpResponse {
      throw aws::AwsAnswerLostError(r.url, "Operation timed out", 28, true);
    });
  };
  const std::vector<Case> cases = {
      {"empty 200, name still there", [](ScriptedTransport& t) { t.answer(200, ""); }, still_there,
       "The answer to DeleteParameter came with an empty body"},
      {"JSON array, name still there", [](ScriptedTransport& t) { t.answer(200, "[]"); }, still_there,
       "The answer to DeleteParameter is not a JSON object"},
      {"cut short, name still there", [](ScriptedTransport& t) { t.answer(200, "{\"a"); }, still_there,
       "The answer to DeleteParameter was cut short or is not valid JSON"},
      {"204, name still there", [](ScriptedTransport& t) { t.answer(204, "{}"); }, still_there,
       "The answer to DeleteParameter came with HTTP status 204, not 200"},
      {"answer lost, name still there", lost, still_there,
       "No answer in time from the endpoint URL"},
      {"answer lost, name gone", lost, gone, nullptr},
      {"empty 200, name gone", [](ScriptedTransport& t) { t.answer(200, ""); }, gone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDao s;
    c.answer(s.transport());
    // The status follows from the body: the "gone" text is an error and goes out with 400, while
    // the parameter itself goes out with 200.
    s.transport().answer(c.read_back == gone ? 400 : 200, c.read_back);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(s.dao.delete_parameter("/app/x"));
    } else {
      try {
        s.dao.delete_parameter("/app/x");
        ADD_FAILURE() << "the deletion was taken as done";
      } catch (const std::exception& e) {
        // When the name is still there, the caller gets the original problem with the delete's
        // answer, not a message about the read.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
    // One delete and one read, in that order. The count shows that the delete is not sent a second
    // time, and the empty script shows that the read did take place.
    ASSERT_EQ(s.requests().size(), 2U);
    EXPECT_EQ(operation_of(s.requests()[1]), "GetParameter");
    EXPECT_EQ(s.transport().remaining(), 0U);
  }
}

// Three history pages of versions 1-2, 3-4 and 5.
void answer_history(ScriptedTransport& t) {
  t.answer(200, ok({{"Parameters", {history_entry(1, "one"), history_entry(2, "two")}}, {"NextToken", "p2"}}));
  t.answer(200, ok({{"Parameters", {history_entry(3, "three"), history_entry(4, "four")}}, {"NextToken", "p3"}}));
  t.answer(200, ok({{"Parameters", {history_entry(5, "five")}}}));
}

// Version 0 asks for the newest entry, so it gives version 5 here. The flag tells whether the
// entry found is the newest. Version 9 does not exist and gives an empty object with false.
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
    // All three pages are read even for version 1, which is on the first. Whether an entry is the
    // newest is not known until the history has ended.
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

// An unknown name and an empty history look the same to the caller: an empty object and false.
// Other error codes, such as a denied access, must still be thrown, or a permission problem would
// pass for a missing parameter.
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

// This lookup reads a single page of at most ten entries and leaves the token alone. Version 2 is
// on that page and is found; version 12 is not, so the result is empty although the answer offers
// a further page.
TEST(SsmDaoHistory, EncryptedByVersionReadsOneSmallPage) {
  ScriptedDao s;
  s.transport().answer(200, ok({{"Parameters", {history_entry(1, "c1"), history_entry(2, "c2")}}, {"NextToken", "n"}}));
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 2), "c2");
  json b = body_of(s.requests()[0]);
  EXPECT_EQ(b, json({{"Name", "/app/x"}, {"WithDecryption", false}, {"MaxResults", 10}}));

  s.transport().answer(200, ok({{"Parameters", {history_entry(1, "c1")}}, {"NextToken", "n"}}));
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 12), std::nullopt);
  s.transport().answer(400, error_body("ParameterNotFound"));
  EXPECT_EQ(s.dao.get_parameter_encrypted_by_version("/app/x", 1), std::nullopt);
  // Three calls, three requests: neither token "n" was followed.
  EXPECT_EQ(s.requests().size(), 3U);
}

// The two readers send the same request apart from the decryption flag, and both map an unknown
// name to an empty optional. Only that code is mapped; a denied access is thrown.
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

// Two refused connections and then an answer. The waits grow by 250 ms per retry, so the first is
// 250 and the second 500.
TEST(SsmDaoRetry, ConnectionFailuresAreRetriedWithGrowingWaits) {
  ScriptedDao s;
  s.transport().fail_to_connect();
  s.transport().fail_to_connect();
  s.transport().answer(200, ok({{"Parameter", {{"Name", "/app/x"}, {"Value", "v"}}}}));
  testing::internal::CaptureStdout();
  const auto value = s.dao.get_parameter("/app/x");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(value, "v");
  EXPECT_EQ(s.dao_waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                                   std::chrono::milliseconds(500)}));
  // Each retry prints the connection error, then the notice.
  std::size_t notices = 0;
  // Counts every occurrence of the notice by searching again from one character past the last
  // match.
  for (std::size_t at = out.find(RETRY_NOTICE); at != std::string::npos; at = out.find(RETRY_NOTICE, at + 1)) ++notices;
  EXPECT_EQ(notices, 2U);
  EXPECT_NE(out.find("Connection refused"), std::string::npos);
  // Compares first occurrences only, which shows that the cause is printed before the notice on
  // the first retry.
  EXPECT_LT(out.find("Connection refused"), out.find(RETRY_NOTICE));
}

// Twelve failures are the first attempt plus eleven retries. The last wait is 11 × 250 = 2750 ms,
// and after the twelfth failure the connection error goes to the caller without a further wait.
TEST(SsmDaoRetry, GivesUpAfterElevenRetries) {
  ScriptedDao s;
  for (int i = 0; i < 12; ++i) s.transport().fail_to_connect();
  testing::internal::CaptureStdout();
  EXPECT_THROW(s.dao.set_parameter("/app/x", "v"), aws::AwsConnectionError);
  // The text is not needed, but the call ends the capture, which has to happen before another test
  // can start one.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.requests().size(), 12U);
  ASSERT_EQ(s.dao_waits.size(), 11U);
  EXPECT_EQ(s.dao_waits.back(), std::chrono::milliseconds(2750));
}

// A write whose answer was lost is sent at most three times in all, then the newest version
// decides: holding the value written, the write is done; otherwise the loss is reported.
TEST(SsmDaoWrite, LostAnswerIsCheckedAgainstTheNewestVersion) {
  // status and newest form the answer to the read that follows the lost writes; done says whether
  // that answer proves the write.
  struct Case {
    std::string label;
    int status;
    json newest;
    bool done;
  };
  // The write asks for value "v" and, with no type given, for String. Both have to match: a newest
  // version holding "v" as SecureString came from some other write and does not count as this one.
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
    // Three lost answers use up every attempt at the write. The fourth scripted entry is therefore
    // left for the read.
    for (int i = 0; i < 3; ++i) {
      ts.transport->then([](const aws::HttpRequest& r) -> aws::HttpResponse {
        throw aws::AwsAnswerLostError(r.url, "Recv failure: Connection reset by peer", 56, false);
      });
    }
    ts.transport->answer(c.status, c.newest.dump());
    RetryOptions retry;
    retry.sleep = [](std::chrono::milliseconds) {};
    const SsmDao dao(aws::SsmClient(ts.make()), retry);
    testing::internal::CaptureStdout();
    if (c.done) {
      EXPECT_NO_THROW(dao.set_parameter("/app/x", "v"));
    } else {
      EXPECT_THROW(dao.set_parameter("/app/x", "v"), aws::AwsAnswerLostError);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // A lost answer must not enter the connectivity retry, which would print this notice and send
    // the write again up to eleven times.
    EXPECT_EQ(out.find(RETRY_NOTICE), std::string::npos) << out;
    ASSERT_EQ(ts.transport->requests.size(), 4U);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(header_value(ts.transport->requests[i], "X-Amz-Target"), "AmazonSSM.PutParameter");
    EXPECT_EQ(header_value(ts.transport->requests[3], "X-Amz-Target"), "AmazonSSM.GetParameter");
    // The value has to come back decrypted, since it is compared with the plain text that was
    // written.
    EXPECT_EQ(json::parse(ts.transport->requests[3].body)["WithDecryption"], true);
  }
}

// The DescribeParameters page of `names` that the request's NextToken (a position) asks for.
aws::HttpResponse page_of(const std::vector<std::string>& names, const json& request, std::size_t page) {
  // The token is simply the index to start from. With 123 names and pages of 50 the starts are 0,
  // 50 and 100, and the last page holds 23 names.
  const std::size_t start = request.contains("NextToken") ? std::stoul(request["NextToken"].get<std::string>()) : 0;
  json answer{{"Parameters", json::array()}};
  for (std::size_t i = start; i < std::min(names.size(), start + page); ++i) {
    answer["Parameters"].push_back({{"Name", names[i]}});
  }
  // The comparison is strict, so a list that ends exactly on a page boundary gets no token. A
  // hundred names in pages of 50 make two pages and not an empty third one.
  if (start + page < names.size()) answer["NextToken"] = std::to_string(start + page);
  return {200, {}, answer.dump()};
}

// Answers DescribeParameters from a fixed list of names with the Path filter, `page` names
// per page, from any number of threads; every request is kept.
class TreeTransport : public aws::HttpTransport {
 public:
  TreeTransport(std::vector<std::string> names, std::size_t page) : names_(std::move(names)), page_(page) {}

  aws::HttpResponse send(const aws::HttpRequest& request) override {
    json b = body_of(request);
    {
      // The lock covers only the shared log. names_ and page_ do not change after construction and
      // broken_path is set before the DAO runs, so reading them needs no lock.
      std::lock_guard g(lock_);
      requests.push_back(b);
    }
    const auto& values = b["ParameterFilters"][0]["Values"];
    // Answers one chosen path with an object that lacks Parameters, so a failure can be placed
    // deep in the tree while the other paths work.
    if (broken_path && values[0] == *broken_path) return {200, {}, "{}"};
    std::vector<std::string> matching;
    for (const auto& n : names_) {
      for (const auto& v : values) {
        std::string p = v.get<std::string>();
        // The slash is removed so that "/t/" and "/t" select the same names. Adding it back for
        // the comparison keeps "/t/a" from matching a sibling such as "/t/ab".
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        if (n.rfind(p + "/", 0) == 0) {
          matching.push_back(n);
          // A name under two of the requested paths must be listed once, so the search stops at
          // its first match.
          break;
        }
      }
    }
    return page_of(matching, b, page_);
  }

  // Set this before the DAO starts its threads; requests may be read without the lock once the
  // call has returned and its workers are done.
  std::optional<std::string> broken_path;
  std::vector<json> requests;

 private:
  std::mutex lock_;
  std::vector<std::string> names_;
  std::size_t page_;
};

std::vector<std::string> tree_names() {
  // /t/<a|b|c>/<x|y>/<k0..k3>, plus leaves directly under /t and /t/a.
  std::vector<std::string> names{"/t/top", "/t/a/leaf"};
  // Three first-level and two second-level folders with four leaves each give 24 names, 26 with
  // the two leaves above.
  for (const char* a : {"a", "b", "c"})
    for (const char* x : {"x", "y"})
      for (int k = 0; k < 4; ++k) names.push_back(std::string("/t/") + a + "/" + x + "/k" + std::to_string(k));
  return names;
}

// A DAO on a transport that answers from any number of threads; the client never retries.
SsmDao dao_on(std::shared_ptr<aws::HttpTransport> t, TestSession& ts, RetryOptions retry = {}) {
  aws::SessionOptions o;
  o.credentials = aws::Credentials{"AKIDTEST", "secret", "", std::nullopt, ""};
  o.region = "us-east-1";
  o.max_attempts = 1;
  // The caller keeps its own shared pointer to the transport, which is how a test can look at the
  // recorded requests afterwards.
  o.transport = std::move(t);
  // Only the home directory of ts is used here; its scripted transport takes no part.
  o.env = test::env_of({}, ts.home.path());
  return SsmDao(aws::SsmClient(aws::Session(o)), std::move(retry));
}

// A page of three is far smaller than the 26 names, so the listing cannot finish in one page and
// has to spread over the subfolders. The result is a set, so the order in which workers finish
// does not matter.
TEST(SsmDaoFastNames, EverySubtreeListedOnce) {
  const auto names = tree_names();
  auto t = std::make_shared<TreeTransport>(names, 3);
  TestSession ts;
  const SsmDao dao = dao_on(t, ts);

  EXPECT_EQ(dao.get_all_param_names_fast({"/t/"}), std::set<std::string>(names.begin(), names.end()));

  // The first request of each listing carries no token; each path's listing starts once.
  std::map<std::string, int> starts;
  for (auto& r : t->requests) {
    EXPECT_EQ(r["ParameterFilters"][0]["Option"], "Recursive");
    EXPECT_EQ(r["MaxResults"], 50);
    // A request without a token begins a listing. Counting these per path shows whether two
    // workers ever took on the same subtree.
    if (!r.contains("NextToken")) ++starts[r["ParameterFilters"][0]["Values"][0].get<std::string>()];
  }
  // The root keeps the slash the caller gave it, while the folders found below it are written
  // without one. Leaves such as "/t/top" get no listing of their own.
  const std::map<std::string, int> expected{{"/t/", 1},   {"/t/a", 1},   {"/t/b", 1},   {"/t/c", 1}, {"/t/a/x", 1},
                                            {"/t/a/y", 1}, {"/t/b/x", 1}, {"/t/b/y", 1}, {"/t/c/x", 1}, {"/t/c/y", 1}};
  EXPECT_EQ(starts, expected);
}

// The broken path is two levels below the one asked for. The error has to arrive with its type
// intact and name "/t/b/y", the listing that failed, rather than "/t".
TEST(SsmDaoFastNames, WorkerFailureReachesTheCaller) {
  auto t = std::make_shared<TreeTransport>(tree_names(), 3);
  t->broken_path = "/t/b/y";
  TestSession ts;
  const SsmDao dao = dao_on(t, ts);
  try {
    dao.get_all_param_names_fast({"/t"});
    FAIL() << "no error";
  } catch (const aws::AwsResponseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to lookup parameters with prefix: ['/t/b/y']: The answer to DescribeParameters is malformed: it has no array Parameters", 0), 0U) << e.what();
  }
}

// Parameter Store for reads that list and fetch at once, from any number of threads: pages of
// DescribeParameters over a fixed list of names, and GetParameters answering each name with
// "v" + name, the batch's names in reverse and its first one reported unknown. Hooks let a
// test hold a page, fail a batch or drop a connection; every request is kept.
class StoreTransport : public aws::HttpTransport {
 public:
  StoreTransport(std::vector<std::string> names, std::size_t page) : names_(std::move(names)), page_(page) {}

  // Handles a request in three steps: log it under the lock, holding back a later page if asked
  // to; offer it to the test's hook; otherwise answer from the fixed names.
  aws::HttpResponse send(const aws::HttpRequest& request) override {
    const json b = body_of(request);
    const std::string operation = operation_of(request);
    std::size_t call = 0;
    {
      std::unique_lock g(lock_);
      // Taken before the entry is added, so the first request has number 0.
      call = requests.size();
      requests.emplace_back(operation, b);
      // Counted before the notification, so a page that is waiting below sees the new count when
      // it wakes.
      if (operation == "GetParameters") ++batches_seen_;
      changed_.notify_all();
      if (operation == "DescribeParameters" && b.contains("NextToken") && hold_later_pages) {
        // Until a batch arrives: a read that waits for the whole listing never gets there.
        overlapped = changed_.wait_for(g, std::chrono::seconds(5), [this] { return batches_seen_ > 0; });
      }
    }
    if (on_request) {
      // The hook runs outside the lock, so one that sleeps delays only its own request. It may be
      // called from several threads at once and has to guard its own state. Throwing from it acts
      // as a broken connection.
      if (auto answer = on_request(call, operation, b)) return *answer;
    }
    if (operation == "DescribeParameters") return page_of(names_, b, page_);
    json params = json::array();
    const auto& asked = b["Names"];
    // The index is lowered right after the test, so the loop runs from the last name down to index
    // 1. Index 0 is left out and reported as invalid; a batch of one name therefore gives no
    // values.
    for (std::size_t i = asked.size(); i-- > 1;) {
      const std::string name = asked[i].get<std::string>();
      params.push_back({{"Name", name}, {"Value", "v" + name}});
    }
    return {200, {}, json{{"Parameters", params}, {"InvalidParameters", {asked[0]}}}.dump()};
  }

  // Returns a copy in order of arrival. With several readers that order can differ from the order
  // of the batches.
  std::vector<json> sent(const std::string& operation) {
    std::lock_guard g(lock_);
    std::vector<json> out;
    for (const auto& [op, body] : requests)
      if (op == operation) out.push_back(body);
    return out;
  }

  bool hold_later_pages = false;
  bool overlapped = false;
  // (request number, operation, body) -> an answer in place of the store's, or nothing.
  std::function<std::optional<aws::HttpResponse>(std::size_t, const std::string&, const json&)> on_request;
  std::vector<std::pair<std::string, json>> requests;

 private:
  // Guards requests, batches_seen_ and overlapped, which the DAO's threads change while a read is
  // running.
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t batches_seen_ = 0;
  std::vector<std::string> names_;
  std::size_t page_;
};

// What the store answers for `names` read in batches of ten: each batch's names after its
// first, in reverse.
std::vector<std::string> read_back(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (std::size_t first = 0; first < names.size(); first += 10) {
    // Mirrors the transport's reply. For 12 names the result is indices 9 down to 1 and then 11:
    // indices 0 and 10 open their batches and are missing.
    for (std::size_t i = std::min(first + 10, names.size()); i-- > first + 1;) out.push_back(names[i]);
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<json>& parameters) {
  std::vector<std::string> out;
  for (const auto& p : parameters) out.push_back(p.at("Name").get<std::string>());
  return out;
}

// With 123 names in pages of 50, holding back the later pages proves that values are fetched while
// the listing is still going on. Four readers then finish out of order, yet the result has to
// follow the listing.
TEST(SsmDaoReadAll, ReadsOverlapTheListingAndComeInListingOrder) {
  const auto names = numbered("/app/bulk/k", 123);
  auto t = std::make_shared<StoreTransport>(names, 50);
  t->hold_later_pages = true;
  // Later batches are answered first: the order must come from the listing, not the answers.
  t->on_request = [](std::size_t call, const std::string& operation, const json&) -> std::optional<aws::HttpResponse> {
    // Only requests with a low number are slowed down, which lets batches sent later overtake
    // them.
    if (operation == "GetParameters" && call < 6) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return std::nullopt;
  };
  TestSession ts;
  const SsmDao dao = dao_on(t, ts);

  const auto found = dao.read_all_parameters({"/app/bulk"}, true, 4);

  EXPECT_TRUE(t->overlapped) << "no batch was sent before the listing's second page";
  EXPECT_EQ(names_of(found), read_back(names));
  for (const auto& p : found) EXPECT_EQ(p["Value"], "v" + p["Name"].get<std::string>());
  const auto pages = t->sent("DescribeParameters");
  ASSERT_EQ(pages.size(), 3U);
  EXPECT_EQ(pages[0]["ParameterFilters"][0]["Option"], "Recursive");
  EXPECT_EQ(pages[0]["ParameterFilters"][0]["Values"], json::array({"/app/bulk"}));
  std::vector<std::string> asked;
  for (const auto& b : t->sent("GetParameters")) {
    EXPECT_EQ(b["WithDecryption"], true);
    EXPECT_LE(b["Names"].size(), 10U);
    for (const auto& n : b["Names"]) asked.push_back(n.get<std::string>());
  }
  // Readers send their batches in no fixed order, so both lists are sorted first. Lists are used
  // rather than sets so that a name asked for twice would also be noticed.
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(asked, sorted);
}

// Thirty-five names make four batches, the last one of five. The first request to arrive is held
// for 50 ms, so the others can finish before it, and the values must still come in batch order.
// The store has no names because nothing is listed here.
TEST(SsmDaoReadAll, ParallelValuesKeepTheBatchOrder) {
  const auto names = numbered("/app/some/k", 35);
  auto t = std::make_shared<StoreTransport>(std::vector<std::string>{}, 50);
  t->on_request = [](std::size_t call, const std::string&, const json&) -> std::optional<aws::HttpResponse> {
    if (call == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::nullopt;
  };
  TestSession ts;
  const SsmDao dao = dao_on(t, ts);
  EXPECT_EQ(names_of(dao.get_parameter_values(names, false, 4)), read_back(names));
  const auto batches = t->sent("GetParameters");
  EXPECT_EQ(batches.size(), 4U);
  for (const auto& b : batches) EXPECT_EQ(b["WithDecryption"], false);
}

TEST(SsmDaoReadAll, AFailedBatchEndsTheReadAndTheQueuedBatchesAreNotSent) {
  const auto names = numbered("/app/bulk/k", 300);
  // The read that lists and the one given its names must both stop in the same way on a failed
  // batch.
  for (const bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "read_all_parameters" : "get_parameter_values");
    auto t = std::make_shared<StoreTransport>(names, 50);
    t->on_request = [](std::size_t, const std::string& operation,
                       const json& b) -> std::optional<aws::HttpResponse> {
      // Only the batch that opens with k0 is refused. The other 29 would succeed, so any of them
      // in the log would mean that the read went on after the failure.
      if (operation == "GetParameters" && b["Names"][0] == "/app/bulk/k0") {
        return aws::HttpResponse{400, {}, error_body("AccessDeniedException", "not yours")};
      }
      return std::nullopt;
    };
    TestSession ts;
    const SsmDao dao = dao_on(t, ts);
    try {
      if (listing) {
        dao.read_all_parameters({"/app/bulk"}, false, 1);
      } else {
        dao.get_parameter_values(names, false, 1);
      }
      FAIL() << "no error";
    } catch (const aws::AwsServiceError& e) {
      EXPECT_EQ(e.code(), "AccessDeniedException");
    }
    // One reader: it takes the failing first batch and skips every batch queued behind it.
    EXPECT_EQ(t->sent("GetParameters").size(), 1U);
  }
}

// With 120 names there are three pages and twelve batches. The second page is the one asking for
// token "50", and the sixth batch starts at index 5 × 10 = 50.
TEST(SsmDaoReadAll, ADroppedConnectionRepeatsOnlyItsOwnRequest) {
  const auto names = numbered("/app/bulk/k", 120);
  auto t = std::make_shared<StoreTransport>(names, 50);
  // The second page and the sixth batch each lose their connection once.
  std::atomic<bool> page_dropped{false}, batch_dropped{false};
  t->on_request = [&](std::size_t, const std::string& operation, const json& b) -> std::optional<aws::HttpResponse> {
    const bool second_page = operation == "DescribeParameters" && b.value("NextToken", "") == "50";
    const bool sixth_batch = operation == "GetParameters" && b["Names"][0] == "/app/bulk/k50";
    // exchange returns the earlier value, so just the first matching request throws and its repeat
    // gets through, even with several threads. The && matters too: a request that does not match
    // must not set the flag.
    if ((second_page && !page_dropped.exchange(true)) || (sixth_batch && !batch_dropped.exchange(true))) {
      throw aws::AwsConnectionError("https://ssm", "Connection reset by peer", 56, false);
    }
    return std::nullopt;
  };
  TestSession ts;
  RetryOptions retry;
  retry.sleep = [](std::chrono::milliseconds) {};
  const SsmDao dao = dao_on(t, ts, retry);
  testing::internal::CaptureStdout();
  const auto found = dao.read_all_parameters({"/app/bulk"}, true, 3);
  testing::internal::GetCapturedStdout();
  // The dropped requests must leave no gap and no duplicate in the result.
  EXPECT_EQ(names_of(found), read_back(names));
  // Three pages and twelve batches, plus the one page and the one batch that were dropped.
  EXPECT_EQ(t->sent("DescribeParameters").size(), 4U);
  EXPECT_EQ(t->sent("GetParameters").size(), 13U);
}

// The combined read must report a malformed first page with the same message as the plain listing,
// and must not send any batch for it.
TEST(SsmDaoReadAll, FirstAnswerWithoutParametersFailsAsTheListingDoes) {
  auto t = std::make_shared<StoreTransport>(std::vector<std::string>{}, 50);
  t->on_request = [](std::size_t, const std::string&, const json&) -> std::optional<aws::HttpResponse> {
    return aws::HttpResponse{200, {}, "{}"};
  };
  TestSession ts;
  const SsmDao dao = dao_on(t, ts);
  try {
    dao.read_all_parameters({"/app/orders"}, true);
    FAIL() << "no error";
  } catch (const aws::AwsResponseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to lookup parameters with prefix: ['/app/orders']: The answer to DescribeParameters is malformed: it has no array Parameters", 0), 0U) << e.what();
  }
  EXPECT_TRUE(t->sent("GetParameters").empty());
}

// Deletion accepts a name or a record, and both are refused when the name is empty or was not set.
// The check comes before any request, so the transport needs no script.
TEST(ZelServiceUnit, DeleteNeedsAName) {
  ScriptedDao s;
  const ZelService service(s.dao);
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

// The service passes the record's name, value, type and key id to the DAO, which adds Overwrite
// and Tier. A description that was not set goes out as an empty text, and the record's version
// does not appear in the body.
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
