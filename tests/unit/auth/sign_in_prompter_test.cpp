// Sign-ins with a scripted prompter instead of a terminal: what they ask and tell, and the
// typed failure each unanswered, wrong or refused step ends with.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/okta_provider.hpp"
#include "io/input.hpp"
#include "unit/auth/scripted_http.hpp"
#include "unit/auth/scripted_prompter.hpp"
#include "unit/io/scripted_source.hpp"

namespace zelko {
namespace {

using nlohmann::json;

// Root of the factor links below. It is the same host as in the application URL that
// `okta_defaults` configures.
constexpr const char* BASE = "https://acme.okta.com";

// Settings for an Okta user with no preferred factor: the second field of the provider config is
// empty, so a sign-in that offers several factors has to ask. The push test fills that field to
// avoid the question.
CLIDefaults okta_defaults() {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.provider = Provider::OKTA;
  d.user = "jane@acme.com";
  d.provider_config = OktaProviderConfig{"https://acme.okta.com/home/amazon_aws/0oa1/272", std::nullopt};
  return d;
}

// Builds one entry of Okta's factor list. The verify link carries the factor's id, so "p1" gives a
// link ending in /factors/p1/verify.
json factor(const std::string& id, const std::string& type, const std::string& provider) {
  return {{"id", id},
          {"factorType", type},
          {"provider", provider},
          {"_links", {{"verify", {{"href", std::string(BASE) + "/api/v1/authn/factors/" + id + "/verify"}}}}}};
}

// The first answer of a sign-in that still needs a second factor. The push factor is deliberately
// first here while the prompter lists Google first, so choice 1 means "t1" and a provider that
// indexed the unsorted list would pick the wrong factor. The state token "st1" must come back in
// the verify request.
std::string two_factors() {
  return json{{"status", "MFA_REQUIRED"},
              {"stateToken", "st1"},
              {"_embedded",
               {{"factors", json::array({factor("p1", "push", "OKTA"), factor("t1", "token:software:totp", "GOOGLE")})}}}}
      .dump();
}

// Bundles the scripted transport with a sleep that only counts, so polling takes no real time. The
// sleep callback holds a pointer to this object, which must therefore outlive the sign-in that
// uses it; the tests declare it before the `OktaPrimaryAuth`.
struct Okta {
  std::shared_ptr<test::ScriptedHttp> script = std::make_shared<test::ScriptedHttp>();
  int sleeps = 0;
  OktaHttp http() {
    return OktaHttp{script, [this](std::chrono::milliseconds) { ++sleeps; }};
  }
};

TEST(ScriptedSignIn, TheFactorChoiceIsAskedOfThePrompterAndEachBadAnswerHasItsKind) {
  struct Case {
    std::vector<std::string> answers;
    std::optional<SignInFailure> failure;
    std::string message;
    std::size_t requests;  // sent before the sign-in ended or succeeded
  };
  // The listed factors are numbered from 1, so with two of them both 0 and 3 fall just outside the
  // range. An empty `message` means that the row doesn't check the text.
  const std::vector<Case> cases = {
      {{}, SignInFailure::Cancelled, "", 1},
      {{"3"}, SignInFailure::WrongAnswer,
       "3 is not one of the listed MFA factors. Please choose a number from 1 to 2.", 1},
      {{"0"}, SignInFailure::WrongAnswer,
       "0 is not one of the listed MFA factors. Please choose a number from 1 to 2.", 1},
      // The authenticator's code is asked after the choice; no answer cancels before it is sent.
      {{"1"}, SignInFailure::Cancelled, "", 1},
      {{"1", "654321"}, std::nullopt, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    Okta okta;
    // All three answers are queued for every row, even those that stop early: the primary sign-in,
    // the factor check and the session. The number of requests sent then shows how far a row got,
    // from 1 when no factor was verified to 3 on success.
    okta.script->answer(200, two_factors());
    okta.script->answer(200, R"({"status":"SUCCESS","sessionToken":"ses1"})");
    okta.script->answer(200, R"({"id":"sid1"})");
    auto prompter = std::make_shared<test::ScriptedPrompter>(c.answers);
    OktaPrimaryAuth auth(okta_defaults(), std::string("pw"), std::nullopt, okta.http(), prompter);
    // The inner expectation runs only when `get_session` returns; a sign-in error skips it and
    // becomes `failure`.
    const auto failure = test::sign_in_failure_of([&] { EXPECT_EQ(auth.get_session().session_id, "sid1"); });
    // Sorted by provider, the Google factor first.
    EXPECT_EQ(prompter->told,
              (std::vector<std::string>{"Registered MFA factors:", "1: Google Authenticator", "2: Okta Verify - Push"}));
    // Stops the test before the element access below, which would be undefined on an empty vector.
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked[0], "Please select the MFA factor: ");
    EXPECT_EQ(failure.has_value(), c.failure.has_value());
    // Presence was compared just above without ending the test, so both sides are checked again
    // before they are read.
    if (failure && c.failure) {
      EXPECT_EQ(failure->kind(), *c.failure);
      EXPECT_EQ(failure->status(), 1);
      if (!c.message.empty()) {
        EXPECT_EQ(failure->message(), c.message);
      }
    }
    EXPECT_EQ(okta.script->sent.size(), c.requests);
    if (!failure) {
      EXPECT_EQ(prompter->asked, (std::vector<std::string>{"Please select the MFA factor: ", "Enter MFA token: "}));
      // The second request is the factor check: it must carry the typed code together with the
      // state token from the first answer.
      EXPECT_EQ(json::parse(okta.script->sent[1].body), (json{{"stateToken", "st1"}, {"answer", "654321"}}));
    }
  }
}

TEST(ScriptedSignIn, APushThatIsRejectedOrNeverAnsweredEndsTheSignInWithItsOwnLine) {
  struct Case {
    std::string result;
    SignInFailure kind;
    std::string line;
  };
  // The two rows differ only in the factor result of the last poll. The status stays MFA_CHALLENGE
  // in both, so the provider has to tell them apart by `factorResult`.
  for (const auto& c : {Case{"REJECTED", SignInFailure::Refused, "Verification was rejected"},
                        Case{"TIMEOUT", SignInFailure::TimedOut, "Verification timed out"}}) {
    SCOPED_TRACE(c.result);
    Okta okta;
    CLIDefaults defaults = okta_defaults();
    // Naming OKTA as the preferred provider selects the push factor without a question, which is
    // why `asked` must stay empty and the factor list is never told.
    defaults.provider_config = OktaProviderConfig{"https://acme.okta.com/home/amazon_aws/0oa1/272", "OKTA"};
    okta.script->answer(200, two_factors());
    // The waiting answer sends the provider back to the same verify link for its next poll.
    const std::string next = std::string(BASE) + "/api/v1/authn/factors/p1/verify";
    okta.script->answer(
        200, json{{"status", "MFA_CHALLENGE"}, {"factorResult", "WAITING"}, {"_links", {{"next", {{"href", next}}}}}}
                 .dump());
    okta.script->answer(200, json{{"status", "MFA_CHALLENGE"}, {"factorResult", c.result}}.dump());
    // With no scripted answers, a question asked by mistake would be recorded and would end the
    // sign-in as Cancelled, not with the expected kind.
    auto prompter = std::make_shared<test::ScriptedPrompter>();
    OktaPrimaryAuth auth(defaults, std::string("pw"), std::nullopt, okta.http(), prompter);
    const auto failure = test::sign_in_failure_of([&] { auth.get_session(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), c.kind);
    EXPECT_EQ(failure->report(), SignInReport::Line);
    EXPECT_EQ(failure->message(), c.line);
    EXPECT_EQ(prompter->told, (std::vector<std::string>{"Waiting for push verification..."}));
    EXPECT_TRUE(prompter->asked.empty());
    // The primary sign-in, the start of the push and one poll. A rejection or timeout ends the
    // polling, and no session is requested.
    EXPECT_EQ(okta.script->sent.size(), 3u);
  }
}

TEST(ScriptedSignIn, TheFactoryAndTheSessionManagerGiveTheirPrompterToTheirProviders) {
  auto prompter = std::make_shared<test::ScriptedPrompter>();
  SessionProviderFactory factory(CLIDefaults::from_profile("ci"), SignInFrom::Terminal, prompter);
  // Addresses are compared, so the provider must use this very prompter and not another one of the
  // same type. The check is repeated below with unconfigured defaults, because the factory must
  // hand it on in that case too.
  EXPECT_EQ(&factory.instance()->prompter(), prompter.get());
  SessionProviderFactory unselected(CLIDefaults::unconfigured(), SignInFrom::Terminal, prompter);
  EXPECT_EQ(&unselected.instance()->prompter(), prompter.get());
  // A session manager handed a prompter gives it to its provider.
  auto other = std::make_shared<test::ScriptedPrompter>();
  // The provider comes from a factory that was given no prompter, so `other` can reach it only
  // through the manager.
  SessionManager manager(CLIDefaults::from_profile("ci"), SessionProviderFactory(CLIDefaults::from_profile("ci"),
                                                                                 SignInFrom::Terminal).instance(),
                         other);
  EXPECT_EQ(&manager.session_provider->prompter(), other.get());
}

TEST(TerminalPrompter, AQuestionThePromptCodeEndsIsACancelledSignInWhoseReasonIsAlreadyShown) {
  struct Case {
    std::string name;
    std::vector<std::string> typed;
    std::function<void(SignInPrompter&)> ask;
    std::string out;  // what the prompt code wrote besides its questions
    std::string err;
  };
  // An empty `typed` list means that input has ended, while a list holding "" means the user
  // pressed Enter on a blank line. The first is reported on stderr, the second on stdout.
  const std::vector<Case> cases = {
      {"input ended", {}, [](SignInPrompter& p) { p.line("Enter SMS token: G-"); }, "",
       std::string(INPUT_ENDED_MESSAGE) + "\n"},
      {"blank user name", {""}, [](SignInPrompter& p) { p.user("OKTA"); },
       "\nERROR: >> You must input a valid OKTA username\n", ""},
      {"code never typed", {}, [](SignInPrompter& p) { p.mfa_code(); }, "", std::string(INPUT_ENDED_MESSAGE) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the scope that installs it, so the source is still alive when the scope
    // ends.
    test::ScriptedSource typed(c.typed);
    Input::ScopedSource scoped(typed);
    Input::ScopedHintDraw no_hint([] { return 0; });
    auto terminal = terminal_prompter();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto failure = test::sign_in_failure_of([&] { c.ask(*terminal); });
    // Both captures end before the first assertion. Otherwise an early return would leave the
    // streams redirected for later tests, and failure text could be swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SignInFailure::Cancelled);
    EXPECT_EQ(failure->report(), SignInReport::AlreadySaid);
    EXPECT_EQ(failure->status(), 1);
    EXPECT_EQ(err, c.err);
    // A substring check, because stdout may also hold the question itself. An empty `out` matches
    // anything, so those rows pin only stderr, which is compared exactly.
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    // One read and no more: a blank or ended input is not asked for again.
    EXPECT_EQ(typed.asked.size(), 1u);
  }
}

}  // namespace
}  // namespace zelko
