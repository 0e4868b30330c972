// The web API's envelope, error texts, paging and cache dates.

#include <gtest/gtest.h>

#include <httplib.h>

#include <functional>
#include <limits>

#include "auth/sessions/session_provider.hpp"
#include "web/controller.hpp"
#include "web/controllers.hpp"
#include "web/response.hpp"

namespace zelko::web {
namespace {

// Pins down what the web API sends to the browser: the envelope's exact text, error messages,
// paging, sorting, filtering, HTTP dates, and the mapping of sign-in exceptions to error codes.
// Most tests call one function with fixed input and compare its result. The last one goes through
// a controller's response wrapper, where an exception thrown by a handler has to end up as a
// status and an error envelope.
TEST(Envelope, KeysInOrderAndEmptyDataForNothing) {
  EXPECT_EQ(envelope(ZelkoResponse::ok(nullptr)).dump(), R"({"data":{},"status_code":null,"error":null})");
  const auto missing = ZelkoResponse::failure(ZelkoError::zel_missing());
  EXPECT_EQ(missing.http_status(), 200);
  // A missing configuration travels with HTTP status 200, so a client has to look at the error
  // object to notice it.
  EXPECT_EQ(envelope(missing).dump(),
            R"({"data":null,"status_code":200,"error":{"error_code":"ZEL_MISSING","message":"Target configuration )"
            R"(does not exist in parameter store.","status_code":200,"is_error":true}})");
}

TEST(Envelope, BadRequestTextsNameTheParameters) {
  EXPECT_EQ(ZelkoError::bad_request_parameters({"name"}).message,
            "Invalid request submitted. The following request parameter(s) were expected but missing or invalid: "
            "['name']");
  const std::string two = ZelkoError::bad_request_parameters({"a", "b"}).message;
  // The expected list is exactly ten characters long, hence the cut at size minus 10.
  EXPECT_EQ(two.substr(two.size() - 10), "['a', 'b']");
  EXPECT_EQ(ZelkoError::bad_request("Parameter cannot be empty.").message,
            "Invalid request submitted. Parameter cannot be empty.");
}

TEST(Paging, SlicesOfTheSortedList) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 25; ++i) items.push_back(i);
  struct Case {
    long long page, size;
    std::size_t count;
    // The item expected at the start of the page, which equals its index in the list; -1 marks a
    // page that must be empty.
    int first;
  };
  // Pages count from 0: page 2 of size 10 starts at 20 and holds the last 5 of 25 items. For page
  // 922337203685477580 the start, 9223372036854775800, still fits in a long long, but adding 10
  // for the end would overflow.
  for (const auto& c : {Case{2, 10, 5, 20}, Case{0, 10, 10, 0}, Case{3, 10, 0, -1}, Case{-1, 10, 0, -1},
                        Case{0, 0, 0, -1}, Case{922337203685477580LL, 10, 0, -1},
                        // Sizes the end of a page cannot be counted in, past the list and at its start.
                        Case{1, std::numeric_limits<long long>::max(), 0, -1},
                        Case{0, std::numeric_limits<long long>::max(), 25, 0}}) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.size));
    const auto page = paginated(items, c.page, c.size);
    EXPECT_EQ(page["data"].size(), c.count);
    // The total is that of the whole list even when the page is empty, and size and number are
    // echoed as asked, including a page of -1.
    EXPECT_EQ(page["total"], 25);
    EXPECT_EQ(page["page_size"], c.size);
    EXPECT_EQ(page["page_number"], c.page);
    if (c.first >= 0) {
      EXPECT_EQ(page["data"][0], c.first);
    }
  }
}

TEST(Paging, SortsByTheNamedFieldEitherWay) {
  const nlohmann::json logs = nlohmann::json::parse(R"([{"time": 2, "user": "b"}, {"time": 3, "user": "a"},
                                                         {"time": 1, "user": "c"}, {"user": "d"}])");
  Paging p;
  p.sort_key = "time";
  // The direction has not been set yet, so this also fixes ascending as the default.
  const auto up = p.sorted(logs);
  EXPECT_EQ(up[0]["user"], "d");  // a record without the field comes first
  EXPECT_EQ(up[1]["time"], 1);
  EXPECT_EQ(up[3]["time"], 3);
  p.ascending = false;
  p.sort_key = "user";
  // Each record has a user, so descending order is simply d, c, b, a.
  EXPECT_EQ(p.sorted(logs)[0]["user"], "d");
  EXPECT_EQ(p.sorted(logs)[3]["user"], "a");
}

TEST(Filters, AnyFieldsTextCounts) {
  const auto log = nlohmann::json::parse(R"({"user": "jane.doe", "time": 1700000000123, "value": null})");
  EXPECT_TRUE(record_matches(log, std::nullopt));
  EXPECT_TRUE(record_matches(log, std::string("jane")));
  // Numbers are matched by their decimal text, and a part of it is enough.
  EXPECT_TRUE(record_matches(log, std::string("0000123")));
  // A null field is searched as the text None, not null.
  EXPECT_TRUE(record_matches(log, std::string("None")));
  EXPECT_FALSE(record_matches(log, std::string("JANE")));
}

TEST(CacheHeaders, HttpDates) {
  // Day and hour are padded to two digits, as in 03 and 10:04:05, and the time is given in GMT.
  EXPECT_EQ(http_date(1609668245), "Sun, 03 Jan 2021 10:04:05 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace zelko::web

namespace zelko::web {
namespace {

// What the sign-in providers raise when the browser must act reaches the browser as the code
// that makes it ask for an MFA code or for a new sign-in.
TEST(ErrorMapping, SignInFailuresOfTheProvidersAskTheBrowserToAuthenticateAgain) {
  ServiceRegistry registry{SessionSource{}};
  const Controller controller("/api", registry, CLIDefaults::unconfigured());
  struct Case {
    // Run inside the handler, so that the exception passes through the controller's wrapper.
    std::function<void()> raise;
    const char* code;
  };
  const Case cases[] = {
      {[] { throw CannotRetrieveMFAException("Cannot retrieve MFA, UI mode is activated."); }, "MFA_REQUIRED"},
      {[] { throw InvalidCredentialsException("Failed OKTA authentication. Invalid user, password, or MFA."); },
       "FORCE_REAUTH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    httplib::Request req;
    httplib::Response res;
    // The wrapper returns a function that is called at once with the request and response. The
    // return after raise serves only to complete the handler, since both cases throw.
    controller.build_response([&](bool) -> ZelkoResponse {
      c.raise();
      return ZelkoResponse::ok(nullptr);
    })(req, res);
    // Both failures share status 401, so the browser can tell them apart only by the error code in
    // the body.
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(nlohmann::json::parse(res.body)["error"]["error_code"], c.code) << res.body;
  }
}

}  // namespace
}  // namespace zelko::web
