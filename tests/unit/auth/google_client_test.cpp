// The Google client against scripted pages: which second step it takes and what it posts, the
// method choice, the phone prompt's wait, the security key's data, and the provider's caches.

#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/google_provider.hpp"
#include "aws/encoding.hpp"
#include "io/input.hpp"
#include "data/cache_manager.hpp"
#include "support/temp_home.hpp"
#include "unit/auth/scripted_http.hpp"
#include "unit/auth/scripted_prompter.hpp"
#include "unit/io/scripted_source.hpp"
#include "util/exit_request.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// It has no trailing slash, because redirect() and the URL expectations append paths that begin
// with one.
constexpr const char* BASE = "https://g.test";
// This is the decoded text. saml_page() carries it in base64, so a test that compares with it also
// checks the decoding.
constexpr const char* ASSERTION = "<Response>roles</Response>";

// The scripted server side of a sign-in. Answers are used up in the order they were queued, and
// sent keeps the requests in order, so index 0 is the first page, 1 the user name and 2 the
// password in tests that start with up_to_password().
class GoogleScript final : public test::ScriptedHttp {
 public:
  void redirect(const std::string& path) { answer(302, "", {{"Location", std::string(BASE) + path}}); }
  // The form fields of a sent request.
  std::map<std::string, std::string> fields(std::size_t i) const {
    // Values stay percent-encoded as they were posted, which is why expectations read
    // jane%40acme.com. A name posted twice keeps its last value.
    std::map<std::string, std::string> out;
    std::string body = sent.at(i).body;
    std::size_t start = 0;
    // For "a=1&b=2" (7 characters) the first round takes 0 to 3 and the second 4 to 7. Then start
    // is 8 and the loop ends.
    while (start <= body.size()) {
      // find returns npos for the last pair, and min turns that into the end of the body.
      const auto end = std::min(body.find('&', start), body.size());
      const std::string pair = body.substr(start, end - start);
      const auto eq = pair.find('=');
      // The split is at the first '=', so a value may contain more of them. A piece without '=' is
      // skipped, as is the empty piece of an empty body.
      if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
      start = end + 1;
    }
    return out;
  }
};

std::string page(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

// The page that ends a successful sign-in: parse_saml() takes the SAMLResponse value and returns
// it decoded.
std::string saml_page() {
  return page("<form action=\"https://signin.aws.amazon.com/saml\"><input name=\"SAMLResponse\" value=\"" +
              aws::base64_encode(ASSERTION) + "\"></form>");
}

// Settings for a Google user that differ between tests only in mfa_enabled. The two ids come back
// in the login URL as idpid=C01abc and spid=1234567.
CLIDefaults google_defaults(bool mfa_enabled) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.provider = Provider::GOOGLE;
  d.user = "jane@acme.com";
  d.mfa_enabled = mfa_enabled;
  d.provider_config = GoogleProviderConfig{"C01abc", "1234567"};
  d.extras["disable-keyring"] = true;
  return d;
}

// A test first queues what Google will answer: up_to_password(), then the page of the second step,
// then signed_in(). Next it builds the client, runs parse_saml() or do_login(), and checks
// script->sent. The redirect after the password is followed by a fourth request, so the page of
// the second step answers sent[3] and the first post of a challenge is sent[4].
class GoogleClient : public ::testing::Test {
 protected:
  // The environment must be ready before a test builds its client, because building one already
  // checks the base address, as ANonHttpsBaseAddressIsRefused shows.
  void SetUp() override {
    ::unsetenv("ZELKO_VAULT_KEY");
    ::setenv("ZELKO_GOOGLE_BASE_URL", BASE, 1);
    ::setenv("ZELKO_GOOGLE_PROMPT_BASE_URL", "https://prompt.test", 1);
    ::setenv("ZELKO_PASSWORD_OVERRIDE", "pw", 1);
    // This state belongs to the class and not to a fixture object, so it would carry over from one
    // test to the next. It is cleared on both sides of a test.
    CacheManager::forget_memos();
  }
  void TearDown() override {
    CacheManager::forget_memos();
  }

  // Takes the script that is current at the time of the call. A test that replaces script has to
  // do so before it builds the client.
  GoogleHttp http() {
    GoogleHttp h;
    // Waiting is replaced by counting, so a test of repeated polls runs at once and can check how
    // often the client paused.
    h.http = OktaHttp{script, [this](std::chrono::milliseconds) { ++sleeps; }};
    // By default no key signs. The security key test puts its own signer here.
    h.u2f = U2fSigner{[](const std::vector<U2fSignRequest>&, const std::string&) { return std::nullopt; }};
    return h;
  }

  // No prompter is passed, so questions go to Input, where a test answers them through a
  // ScopedSource.
  Google client(bool mfa_enabled) {
    GoogleConfig config{"jane@acme.com", std::string("pw"), "C01abc", "1234567", std::nullopt};
    return Google(config, false, google_defaults(mfa_enabled), nullptr, http());
  }

  // The first page, the user-name answer, and the password answer leading to `path`.
  void up_to_password(const std::string& path) {
    // The continue value sits outside the form and returns in later challenge posts. The form
    // offers PersistentCookie as "no" and an empty Email, so a test can see that the client
    // overwrites both, while GALX has to be passed on unchanged.
    script->answer(200, page("<input name=\"continue\" value=\"https://cont\">"
                             "<form id=\"gaia_loginform\" action=\"https://g.test/signin/v1/lookup\">"
                             "<input name=\"GALX\" value=\"g1\"><input name=\"PersistentCookie\" value=\"no\">"
                             "<input name=\"Email\" value=\"\"></form>"));
    // The action is a path without a host, so the client has to join it to the base address before
    // posting the password.
    script->answer(200, page("<form id=\"challenge\" action=\"/signin/challenge/sl/password\">"
                             "<input name=\"ProfileInformation\" value=\"p1\"></form>"));
    // This answers the password post. The client follows it with a GET, so a test must queue one
    // more page after this call.
    script->redirect(path);
  }

  // Names the variables SetUp changes, and HOME. Members are built in order and destroyed in
  // reverse, so this is in place before home is made and is still there when home goes.
  test::EnvScope env_{{"HOME", "ZELKO_VAULT_KEY", "ZELKO_GOOGLE_BASE_URL", "ZELKO_GOOGLE_PROMPT_BASE_URL",
                        "ZELKO_PASSWORD_OVERRIDE"}};
  // The last answer of a sign-in: the redirect to the page that carries the assertion.
  void signed_in() {
    // Two answers for two requests: the post that finishes the challenge gets the redirect, and
    // the GET that follows it gets the page.
    script->redirect("/signin/saml");
    script->answer(200, saml_page());
  }

  // Shared with the client, so the test can still read the sent requests after the sign-in.
  std::shared_ptr<GoogleScript> script = std::make_shared<GoogleScript>();
  // Raised by the wait callback that http() hands to the client.
  int sleeps = 0;
  test::TempHome home{"zelko-google-"};
  const fs::path home_ = home.dir();
};

TEST_F(GoogleClient, PasswordPostCarriesBothFormsAndTheAssertionIsDecoded) {
  // The redirect leads straight to the assertion page, so this sign-in has no second step and
  // takes four requests: login page, user name, password and the followed redirect.
  up_to_password("/signin/saml");
  script->answer(200, saml_page());
  Google google = client(false);
  EXPECT_EQ(google.login_url(), "https://g.test/o/saml2/initsso?idpid=C01abc&spid=1234567&forceauthn=false");
  EXPECT_EQ(google.parse_saml(), ASSERTION);
  ASSERT_EQ(script->sent.size(), 4u);
  EXPECT_EQ(script->sent[0].url, google.login_url());
  const auto lookup = script->fields(1);
  EXPECT_EQ(lookup.at("Email"), "jane%40acme.com");
  // The page said "no"; the client posts "yes" in its place.
  EXPECT_EQ(lookup.at("PersistentCookie"), "yes");
  EXPECT_EQ(script->sent[2].url, "https://g.test/signin/challenge/sl/password");
  const auto password = script->fields(2);
  EXPECT_EQ(password.at("Passwd"), "pw");
  // GALX was on the first page and ProfileInformation on the second. Finding both in one post
  // shows that the client merges the fields of the two forms.
  EXPECT_EQ(password.at("GALX"), "g1");
  EXPECT_EQ(password.at("ProfileInformation"), "p1");
  // From the first form post on, each request names the page it came from.
  EXPECT_EQ(script->sent[3].method, "GET");
  // One entry for each of the four requests. The followed redirect, request 3, repeats the Referer
  // of the password post and does not name the address it was redirected from.
  const std::vector<std::optional<std::string>> referers = {std::nullopt, std::nullopt, "https://g.test/signin/v1/lookup",
                                                            "https://g.test/signin/v1/lookup"};
  for (std::size_t i = 0; i < referers.size(); ++i) {
    // An optional tells a missing header from an empty one, which matters for the first two
    // requests.
    std::optional<std::string> referer;
    std::optional<std::string> agent;
    for (const auto& [name, value] : script->sent[i].headers) {
      if (name == "Referer") referer = value;
      if (name == "User-Agent") agent = value;
    }
    EXPECT_EQ(referer, referers[i]) << i;
    // This has to stop the test on failure, since the next line dereferences agent.
    ASSERT_TRUE(agent) << i;
    EXPECT_NE(agent->find("aws-cli/1.16.215"), std::string::npos);
  }
}

TEST_F(GoogleClient, FailuresOfTheSignInPages) {
  struct Case {
    const char* name;
    std::string password_answer;
    std::string message;
  };
  // The first message is fixed and does not repeat the page's own text. The second is taken from
  // the contactAdminMessage element. The third is what remains when the page holds neither an
  // error nor a SAMLResponse.
  const std::vector<Case> cases = {
      {"wrong password", page("<div class=\"box error-msg\">Wrong password</div>"), "Invalid username or password"},
      {"administrator must vouch",
       page("<p>This extra step shows that it\u2019s really you trying to sign in</p>"
            "<div id=\"contactAdminMessage\">Ask your administrator</div>"),
       "Ask your administrator"},
      {"no assertion", page("<div>Welcome</div>"),
       "Something went wrong - Could not find SAML response, check your credentials or use --save-failure-html to "
       "debug."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops answers an earlier case may have left, which would otherwise be served first. The sent
    // requests can stay because this test does not index them.
    script->answers.clear();
    up_to_password("/unused");
    // Removes the redirect that up_to_password() queued last, so the case's page answers the
    // password post directly.
    script->answers.pop_back();
    script->answer(200, c.password_answer);
    Google google = client(false);
    try {
      google.parse_saml();
      // ADD_FAILURE records the failure without throwing or returning, so the remaining cases
      // still run.
      ADD_FAILURE() << "signed in";
    } catch (const ExpectedGoogleException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(GoogleClient, AnAuthenticatorCodeWithoutMfaEnabledIsRefused) {
  up_to_password("/signin/challenge/totp/2?tl=x");
  script->answer(200, page("<form><input name=\"TL\" value=\"t\"><input name=\"gxf\" value=\"x\"></form>"));
  // A source with no answers at all. Its record of questions must still be empty at the end, which
  // shows the refusal comes before any code is asked for.
  test::ScriptedSource nothing({});
  Input::ScopedSource scoped(nothing);
  Google google = client(false);
  try {
    google.do_login();
    ADD_FAILURE() << "signed in";
  } catch (const ExpectedGoogleException& e) {
    EXPECT_EQ(std::string(e.what()), "MFA token required for jane@acme.com but none supplied.");
  }
  EXPECT_TRUE(nothing.asked.empty());
  // The fourth request loaded the challenge page. A fifth would mean that something was posted to
  // it.
  EXPECT_EQ(script->sent.size(), 4u);
}

TEST_F(GoogleClient, AWrongCodeIsAskedAgainAndTheChallengeFieldsArePosted) {
  up_to_password("/signin/challenge/totp/2?tl=x");
  const std::string totp = page("<form><input name=\"TL\" value=\"t\"><input name=\"gxf\" value=\"x\"></form>");
  script->answer(200, totp);
  // The error page repeats the form, because the client needs the challenge fields again for its
  // second try.
  script->answer(200, page("<span id=\"errorMsg\">Wrong code</span>") + totp);
  signed_in();
  test::ScriptedSource typed({"111111", "222222"});
  Input::ScopedSource scoped(typed);
  Google google = client(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(google.parse_saml(), ASSERTION);
  testing::internal::GetCapturedStdout();
  // Four requests up to the challenge page, two posted codes, and the GET of the assertion page.
  ASSERT_EQ(script->sent.size(), 7u);
  const auto second = script->fields(5);
  // The query "?tl=x" of the challenge page's address is not part of the address posted to.
  EXPECT_EQ(script->sent[5].url, "https://g.test/signin/challenge/totp/2");
  EXPECT_EQ(second.at("Pin"), "222222");
  // The form has no challengeId field; the value matches the last segment of the challenge's path,
  // /totp/2.
  EXPECT_EQ(second.at("challengeId"), "2");
  EXPECT_EQ(second.at("challengeType"), "6");
  // This is the continue value of the very first page, carried through the password step and
  // percent-encoded here.
  EXPECT_EQ(second.at("continue"), "https%3A%2F%2Fcont");
  EXPECT_EQ(second.at("TL"), "t");
  // The form does not contain TrustDevice, so the client adds it.
  EXPECT_EQ(second.at("TrustDevice"), "on");
}

TEST_F(GoogleClient, CodesComeFromThePrompterAgainAfterAWrongOneAndAnUnansweredOneEndsTheSignIn) {
  struct Case {
    std::vector<std::string> codes;
    bool signed_in;
  };
  // Both cases start with a wrong code. The first has another to give; in the second the prompter
  // has run out, which must end the sign-in as cancelled.
  for (const auto& c : {Case{{"111111", "222222"}, true}, Case{{"111111"}, false}}) {
    SCOPED_TRACE(c.codes.size());
    script->answers.clear();
    script->sent.clear();
    up_to_password("/signin/challenge/totp/2?tl=x");
    const std::string totp = page("<form><input name=\"TL\" value=\"t\"><input name=\"gxf\" value=\"x\"></form>");
    script->answer(200, totp);
    script->answer(200, page("<span id=\"errorMsg\">Wrong code</span>") + totp);
    // In the unanswered case these two answers stay in the queue. Clearing answers at the start of
    // a round keeps them away from the next one.
    signed_in();
    // Nothing may be read from the terminal.
    test::ScriptedSource terminal({});
    Input::ScopedSource scoped(terminal);
    auto prompter = std::make_shared<test::ScriptedPrompter>(c.codes);
    GoogleConfig config{"jane@acme.com", std::string("pw"), "C01abc", "1234567", std::nullopt};
    // Built by hand because client() passes no prompter.
    Google google(config, false, google_defaults(true), nullptr, http(), prompter);
    // When the sign-in fails, parse_saml() throws before the comparison inside the lambda, so only
    // the returned failure is checked in that case.
    const auto failure = test::sign_in_failure_of([&] { EXPECT_EQ(google.parse_saml(), ASSERTION); });
    EXPECT_EQ(failure.has_value(), !c.signed_in);
    if (failure) {
      EXPECT_EQ(failure->kind(), SignInFailure::Cancelled);
    }
    // The same in both cases: the wrong first code leads to a second question, whether or not it
    // gets an answer.
    EXPECT_EQ(prompter->asked, (std::vector<std::string>{"mfa code", "mfa code"}));
    EXPECT_TRUE(terminal.asked.empty());
    // The first code is posted; a second only when one was given.
    ASSERT_EQ(script->sent.size(), c.signed_in ? 7u : 5u);
    EXPECT_EQ(script->fields(4).at("Pin"), "111111");
    if (c.signed_in) {
      EXPECT_EQ(script->fields(5).at("Pin"), "222222");
    }
  }
}

TEST_F(GoogleClient, MethodChoice) {
  // The page has four forms, but the expected menu lists three, without the ootp one. Menu numbers
  // are positions in that list and not the data-challengeentry values: choice 2 is the form with
  // entry 3.
  const std::string forms =
      "<input name=\"TrustDevice\" value=\"\">"
      "<form data-challengeentry=\"2\" action=\"/signin/challenge/totp/2\"><input name=\"n\" value=\"1\"></form>"
      "<form data-challengeentry=\"7\" action=\"/signin/challenge/ootp/5\"><input name=\"n\" value=\"0\"></form>"
      "<form data-challengeentry=\"3\" action=\"/signin/challenge/ipp/3\"><input name=\"n\" value=\"2\"></form>"
      "<form data-challengeentry=\"4\" action=\"/signin/challenge/az/4\"><input name=\"n\" value=\"3\"></form>";
  struct Case {
    std::string answer;
    std::string chosen;
    std::string action;
  };
  // The menu runs from 1 to 3. "5" is a number outside it and falls back to the first method, as
  // an empty answer does.
  const std::vector<Case> cases = {{"5", "TOTP (Google Authenticator)", "/signin/challenge/totp/2"},
                                   {"", "TOTP (Google Authenticator)", "/signin/challenge/totp/2"},
                                   {"2", "SMS", "/signin/challenge/ipp/3"},
                                   {"3", "Google Prompt", "/signin/challenge/az/4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("answer " + c.answer);
    script->answers.clear();
    script->sent.clear();
    up_to_password("/signin/selectchallenge/1");
    script->answer(200, page(forms));
    // The chosen form's post is answered by the finished sign-in, so no code is asked for and the
    // test sees the choice alone.
    signed_in();
    // One answer is all there is, so the out-of-range "5" must not lead to a second question.
    test::ScriptedSource typed({c.answer});
    Input::ScopedSource scoped(typed);
    Google google = client(true);
    testing::internal::CaptureStdout();
    google.do_login();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Choose MFA method from available:\n1: TOTP (Google Authenticator)\n2: SMS\n3: Google Prompt\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("MFA Type Chosen: " + c.chosen), std::string::npos) << out;
    ASSERT_EQ(typed.asked.size(), 1u);
    EXPECT_NE(typed.asked[0].prompt.find("Enter MFA choice number (1): "), std::string::npos);
    // Three requests through the password, the page with the choices, the post of the chosen form,
    // and the assertion page.
    ASSERT_EQ(script->sent.size(), 6u);
    EXPECT_EQ(script->sent[4].url, std::string(BASE) + c.action);
    // TrustDevice stood outside the forms with an empty value. It must still be posted, now as
    // "on".
    EXPECT_EQ(script->fields(4).at("TrustDevice"), "on");
  }
}

TEST_F(GoogleClient, AnAnswerThatIsNoNumberEndsTheChoice) {
  up_to_password("/signin/selectchallenge/1");
  // A single form, so the range named in the message is "from 1 to 1".
  script->answer(200, page("<form data-challengeentry=\"2\" action=\"/signin/challenge/totp/2\"></form>"));
  // Unlike a number outside the list, which falls back to the first method, a text that is no
  // number ends the sign-in with WrongAnswer.
  test::ScriptedSource typed({"two"});
  Input::ScopedSource scoped(typed);
  Google google = client(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    google.do_login();
    ADD_FAILURE() << "signed in";
  } catch (const SignInError& e) {
    EXPECT_EQ(e.kind(), SignInFailure::WrongAnswer);
    EXPECT_EQ(e.message(), "two is not one of the listed MFA methods. Please choose a number from 1 to 1.");
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The page with the choices was the fourth request; nothing may be posted after it.
  EXPECT_EQ(script->sent.size(), 4u);
}

TEST_F(GoogleClient, ThePhonePromptShowsItsNumberAndWaitsForTheAnswer) {
  up_to_password("/signin/challenge/az/4?tl=x");
  // Three values with different uses: data-api-key goes into the query of the poll address,
  // data-tx-id into its JSON body, and the inner number is shown to the user.
  script->answer(200, page("<div data-api-key=\"KEY1\"><div data-tx-id=\"TX1\"><div jsname=\"EKvSSd\">42</div>"
                           "</div></div><form><input name=\"challengeId\" value=\"4\">"
                           "<input name=\"action\" value=\"AZ\"></form>"));
  // Two failed polls and then one with a token. The client has to wait and ask again after a
  // failure and not give up.
  script->answer(500, "{}");
  script->answer(500, "{}");
  script->answer(200, R"({"txToken":"TOK"})");
  signed_in();
  Google google = client(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(google.parse_saml(), ASSERTION);
  const std::string out = testing::internal::GetCapturedStdout();
  const auto number = out.find("numerical code for prompt: 42");
  const auto tap = out.find("Open the Google App, and tap 'Yes' on the prompt to sign in ...");
  ASSERT_NE(number, std::string::npos) << out;
  ASSERT_NE(tap, std::string::npos) << out;
  // The number has to be on the screen before the user is told to open the app.
  EXPECT_LT(number, tap);
  // Four requests up to the prompt page, three polls, the challenge post, and the assertion page.
  ASSERT_EQ(script->sent.size(), 9u);
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(script->sent[i].url, "https://prompt.test/cryptauth/v1/authzen/awaittx?alt=json&key=KEY1");
    EXPECT_EQ(json::parse(script->sent[i].body), (json{{"txId", "TX1"}}));
  }
  // One pause after each of the two failed polls, and none after the poll that succeeds.
  EXPECT_EQ(sleeps, 2);
  const auto fields = script->fields(7);
  EXPECT_EQ(script->sent[7].url, "https://g.test/signin/challenge/az/4");
  // The txToken of the last poll is posted under the name token, next to the fields of the page's
  // form.
  EXPECT_EQ(fields.at("token"), "TOK");
  EXPECT_EQ(fields.at("action"), "AZ");
  // The page has no such field; the client adds it. Each %3A is an encoded colon.
  EXPECT_EQ(fields.at("checkConnection"), "youtube%3A1295%3A1");
}

TEST_F(GoogleClient, ACodeToAnotherPhoneAsksTheNumberAndHowToSendIt) {
  up_to_password("/signin/challenge/iap/6?tl=x");
  // The two pages differ in TL and continue, so the expectations below can tell from which page a
  // posted value was taken.
  script->answer(200, page("<form><input name=\"challengeId\" value=\"6\"><input name=\"TL\" value=\"t1\">"
                           "<input name=\"continue\" value=\"page-continue\"></form>"));
  script->answer(200, page("<form><input name=\"challengeId\" value=\"6\"><input name=\"TL\" value=\"t2\">"
                           "<input name=\"continue\" value=\"second-continue\"></form>"));
  signed_in();
  // The answers in order: the phone number, a send method that does not exist, the voice call, and
  // the code. The "3" must lead to the same question again.
  test::ScriptedSource typed({"+15550100", "3", "2", "777111"});
  Input::ScopedSource scoped(typed);
  Google google = client(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(google.parse_saml(), ASSERTION);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(typed.asked.size(), 4u);
  EXPECT_NE(typed.asked[1].prompt.find("Type 1 to receive a code by SMS or 2 for a voice call:"), std::string::npos);
  EXPECT_NE(typed.asked[2].prompt.find("Type 1 to receive a code by SMS or 2 for a voice call:"), std::string::npos);
  // The prompt names the method chosen before, so "2" has to have been taken as VOICE.
  EXPECT_NE(typed.asked[3].prompt.find("Enter VOICE token: G-"), std::string::npos);
  // Four requests up to the first page, the post of the phone number, the post of the code, and
  // the assertion page.
  ASSERT_EQ(script->sent.size(), 7u);
  const auto send = script->fields(4);
  EXPECT_EQ(script->sent[4].url, "https://g.test/signin/challenge/iap/6");
  // The plus sign must be encoded, because a bare '+' in a form body is read as a space.
  EXPECT_EQ(send.at("phoneNumber"), "%2B15550100");
  EXPECT_EQ(send.at("sendMethod"), "VOICE");
  // In the first post the sign-in's own continue value replaces the "page-continue" of the form.
  // In the second post, checked below, the form's own value stays.
  EXPECT_EQ(send.at("continue"), "https%3A%2F%2Fcont");
  EXPECT_EQ(send.at("TL"), "t1");
  const auto code = script->fields(5);
  // The field is named pin in lower case here, while the authenticator challenge posts Pin.
  EXPECT_EQ(code.at("pin"), "777111");
  EXPECT_EQ(code.at("continue"), "second-continue");
  EXPECT_EQ(code.at("TL"), "t2");
}

TEST_F(GoogleClient, ADeviceConfirmationWaitsForEnterThenPostsTheChallengeForm) {
  up_to_password("/signin/challenge/dp/7");
  // The form's action differs from the page's address by "/done", so the test can see which of the
  // two is posted to.
  script->answer(200, page("<form id=\"challenge\" action=\"/signin/challenge/dp/7/done\">"
                           "<input name=\"txId\" value=\"d1\"></form>"));
  signed_in();
  // An empty line stands for pressing Enter. Its content is not used; only the wait matters.
  test::ScriptedSource typed({""});
  Input::ScopedSource scoped(typed);
  Google google = client(true);
  EXPECT_EQ(google.parse_saml(), ASSERTION);
  ASSERT_EQ(typed.asked.size(), 1u);
  EXPECT_NE(typed.asked[0].prompt.find("Check your phone - after you have confirmed response press ENTER to continue."),
            std::string::npos);
  EXPECT_EQ(script->sent[4].url, "https://g.test/signin/challenge/dp/7/done");
  EXPECT_EQ(script->fields(4).at("txId"), "d1");
}

TEST_F(GoogleClient, APagesFormActionNeverNamesAnotherHost) {
  // The challenge form's action is joined onto the sign-in service: a text that would extend
  // its host name stays a path on it.
  for (const auto& [action, expected] : std::vector<std::pair<std::string, std::string>>{
           {".evil.test/pwd", "https://g.test/.evil.test/pwd"},
           {"@evil.test/pwd", "https://g.test/@evil.test/pwd"},
           {"/signin/pwd", "https://g.test/signin/pwd"}}) {
    // Plain appending would make the first action the host g.test.evil.test. In the second it
    // would turn g.test into user information in front of the host evil.test. The slash put
    // between them keeps both as paths.
    SCOPED_TRACE(action);
    // A new script gives each action an empty list of requests. It must be replaced before
    // client() is called, which hands the current one on.
    script = std::make_shared<GoogleScript>();
    script->answer(200, page("<form id=\"gaia_loginform\" action=\"https://g.test/signin/v1/lookup\"></form>"));
    script->answer(200, page("<form id=\"challenge\" action=\"" + action + "\"></form>"));
    script->answer(200, page("no sign-in form"));
    Google google = client(false);
    try {
      google.do_login();  // how the sign-in ends after that page is another test's matter
    } catch (const std::exception&) {
    }
    // The sign-in may end in any way, so this checks that the post at index 2 happened before it
    // is read.
    ASSERT_GE(script->sent.size(), 3u);
    EXPECT_EQ(script->sent[2].url, expected);
  }
}

TEST_F(GoogleClient, ACookieForAWholeTopLevelDomainIsNotKept) {
  // The answer comes from g.test. TLD and DOT ask for the whole of test, written once plainly and
  // once with dots around it. SITE asks for g.test, which also covers sso.g.test, the next host.
  script->answer(302, "", {{"Set-Cookie", "TLD=t1; Domain=test; Path=/"},
                           {"Set-Cookie", "DOT=t2; Domain=.test."},
                           {"Set-Cookie", "SITE=s1; Domain=.g.test; Secure"},
                           {"Location", "https://sso.g.test/a"}});
  script->answer(302, "", {{"Location", "https://other.test/b"}});
  script->answer(200, page("no sign-in form"));
  Google google = client(false);
  // The last page has no sign-in form, so the login has to fail. By then all three requests have
  // been recorded.
  EXPECT_THROW(google.do_login(), ExpectedGoogleException);
  ASSERT_EQ(script->sent.size(), 3u);
  const auto cookie = [this](std::size_t i) {
    std::optional<std::string> out;
    for (const auto& [name, value] : script->sent[i].headers) {
      if (name == "Cookie") out = value;
    }
    return out;
  };
  // The whole header is compared, so this also shows that TLD and DOT were not sent along.
  EXPECT_EQ(cookie(1), "SITE=s1");
  EXPECT_EQ(cookie(2), std::nullopt);
}

TEST_F(GoogleClient, ACookieForAPublicSuffixIsNotKept) {
  // (suffix, the host setting the cookie, another site under the suffix, the host's own site)
  const std::vector<std::array<std::string, 4>> cases{
      {"co.uk", "sso.acme.co.uk", "evil.co.uk", "acme.co.uk"},
      {"com.au", "login.acme.com.au", "evil.com.au", "acme.com.au"},
      {"github.io", "login.acme.github.io", "evil.github.io", "acme.github.io"},
  };
  for (const auto& [suffix, host, other, site] : cases) {
    SCOPED_TRACE(suffix);
    script = std::make_shared<GoogleScript>();
    // The first redirect leaves g.test, so the cookies are set by a host under the suffix being
    // tested.
    script->answer(302, "", {{"Location", "https://" + host + "/a"}});
    script->answer(302, "", {{"Set-Cookie", "WIDE=w1; Domain=." + suffix + "; Path=/"},
                             {"Set-Cookie", "SITE=s1; Domain=" + site + "; Secure"},
                             {"Location", "https://" + other + "/b"}});
    script->answer(302, "", {{"Location", "https://www." + site + "/c"}});
    script->answer(200, page("no sign-in form"));
    Google google = client(false);
    EXPECT_THROW(google.do_login(), ExpectedGoogleException);
    ASSERT_EQ(script->sent.size(), 4u);
    const auto cookie = [this](std::size_t i) {
      std::optional<std::string> out;
      for (const auto& [name, value] : script->sent[i].headers) {
        if (name == "Cookie") out = value;
      }
      return out;
    };
    EXPECT_EQ(cookie(2), std::nullopt) << "another site under " << suffix << " got a cookie";
    // SITE reaches the last host, so it was still held during the hop before. Its absence there
    // comes from the domain rule and not from a lost cookie.
    EXPECT_EQ(cookie(3), "SITE=s1");
  }
}

TEST_F(GoogleClient, ANonHttpsBaseAddressIsRefused) {
  ::setenv("ZELKO_GOOGLE_BASE_URL", "http://g.test", 1);
  // The check happens while the client is built, before any request; no answers are queued here.
  EXPECT_THROW(client(false), std::runtime_error);
}

TEST_F(GoogleClient, TheSecurityKeySignsOnlyForAnAppIdThatTrustsThePage) {
  const std::string handle = aws::base64_encode("handle-1");
  // The attribute is not plain JSON: it begins with %.@. where an opening bracket would match the
  // closing one. The key handle lies inside nested arrays, and the app id inside a string that
  // itself holds JSON. The challenge is a separate form field.
  const std::string sk_page = page(
      "<div jsname=\"C0oDBd\" data-challenge-ui=\"%.@.{&quot;a&quot;:[[2,&quot;" + handle +
      "&quot;]],&quot;b&quot;:&quot;{\\&quot;appid\\&quot;:\\&quot;https://g.test/appid.json\\&quot;}&quot;},null]\">"
      "</div><form><input name=\"id-challenge\" value=\"" +
      aws::base64_encode("chal") + "\"><input name=\"challengeId\" value=\"5\"></form>");
  const std::string trusting = R"({"trustedFacets":[{"version":{"major":1,"minor":0},"ids":["https://g.test"]}]})";
  struct Case {
    const char* name;
    // What the app id's address answers, including the target of a redirect if there is one.
    std::vector<aws::HttpResponse> app_id_answers;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"trusted", {{200, {}, trusting}}, std::nullopt},
      {"authorised redirect",
       {{302, {{"Location", "https://g.test/other.json"}, {"FIDO-AppID-Redirect-Authorized", "true"}}, ""},
        {200, {}, trusting}},
       std::nullopt},
      {"redirect without the header",
       {{302, {{"Location", "https://g.test/other.json"}}, ""}},
       "Redirect must set FIDO-AppID-Redirect-Authorized: true"},
      {"another facet",
       {{200, {}, R"({"trustedFacets":[{"ids":["https://elsewhere.test"]}]})"}},
       "The security key's app ID https://g.test/appid.json does not trust https://g.test; zelko does not let the key "
       "sign for it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script->answers.clear();
    script->sent.clear();
    up_to_password("/signin/challenge/sk/5?tl=x");
    script->answer(200, sk_page);
    // They go between the challenge page and the finished sign-in, because the client fetches the
    // app id's list before it asks the key and posts.
    for (const auto& a : c.app_id_answers) script->answers.push_back(a);
    std::vector<U2fSignRequest> asked;
    std::string facet;
    GoogleHttp h = http();
    // Records what the key was asked to sign and for which facet. The captured variables belong to
    // this round of the loop, as does the client that calls the signer.
    h.u2f.sign = [&](const std::vector<U2fSignRequest>& requests, const std::string& f) -> std::optional<json> {
      asked = requests;
      facet = f;
      return json{{"keyHandle", requests.at(0).key_handle}, {"clientData", "cd"}, {"signatureData", "sd"}};
    };
    // A refused case stops before the challenge is posted, so it has no finished sign-in to
    // answer.
    if (!c.refusal) {
      signed_in();
    }
    GoogleConfig config{"jane@acme.com", std::string("pw"), "C01abc", "1234567", std::nullopt};
    Google google(config, false, google_defaults(true), nullptr, h);
    if (c.refusal) {
      try {
        google.do_login();
        ADD_FAILURE() << "signed in";
      } catch (const ExpectedGoogleException& e) {
        EXPECT_EQ(std::string(e.what()), *c.refusal);
      }
      // The refusal must come before the signer is called, not after a signature was made.
      EXPECT_TRUE(asked.empty());
      continue;
    }
    EXPECT_EQ(google.parse_saml(), ASSERTION);
    ASSERT_EQ(asked.size(), 1u);
    // Challenge and handle arrive in base64 and are passed to the key in base64url.
    EXPECT_EQ(asked[0].to_json(), (json{{"version", "U2F_V2"},
                                        {"challenge", base64url("chal")},
                                        {"appId", "https://g.test/appid.json"},
                                        {"keyHandle", base64url("handle-1")}}));
    EXPECT_EQ(facet, "https://g.test");
    // The app id takes one request in the first case and two with the redirect, so the post is
    // counted from the end, where only the assertion page follows it.
    const std::size_t post = script->sent.size() - 2;
    EXPECT_EQ(script->sent[post].url, "https://g.test/signin/challenge/sk/5");
    const auto fields = script->fields(post);
    EXPECT_EQ(fields.at("pstMsg"), "1");
    EXPECT_EQ(fields.at("challengeId"), "5");
    // The signer's JSON is posted percent-encoded, so the test looks for a key name that encoding
    // leaves unchanged.
    EXPECT_NE(fields.at("id-assertion").find("signatureData"), std::string::npos);
  }
}

TEST(U2fData, KeyHandlesAreTheBase64StringsOfArraysButTheChallenge) {
  const std::string challenge = aws::base64_encode("the challenge bytes!");
  // The bytes fb ff 01 give "+/8B" in base64 and "-_8B" in base64url, so the expected handle
  // differs between the two alphabets.
  const std::string handle_a = aws::base64_encode(std::string("\xfb\xff\x01key-a", 8));
  const std::string handle_b = aws::base64_encode("key-b");
  // Only the two handles qualify. The challenge is in an array but is excluded by its value, the
  // empty string is skipped, and "not base64!" and the last text are object values and not array
  // elements.
  const json data = {{"1", {nullptr, {5, true, challenge, {{2, handle_a}}, json::array(), ""}}},
                     {"2", {{"u2f", "not base64!"}, {"h", json::array({handle_b})}}},
                     {"3", handle_b + "outside-an-array"}};
  EXPECT_EQ(u2f_key_handles(data, challenge),
            (std::vector<std::string>{base64url(std::string("\xfb\xff\x01key-a", 8)), base64url("key-b")}));
  EXPECT_EQ(u2f_challenge(challenge), base64url("the challenge bytes!"));
  // Two bytes make three characters. Padding would add a '=', which base64url leaves off.
  EXPECT_EQ(base64url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(U2fData, TheAppIdMayHideInsideAStringHoldingJson) {
  // The search has to go through an object and an array, and then parse the string it finds under
  // b.
  EXPECT_EQ(u2f_app_id(json{{"a", {1, {{"b", R"({"appid":"https://g.test/appid"})"}}}}}),
            std::optional<std::string>("https://g.test/appid"));
  // With two app ids the first one met is returned. The JSON library keeps object keys sorted, so
  // a comes before b.
  EXPECT_EQ(u2f_app_id(json{{"a", {{"appid", "https://first"}}}, {"b", {{"appid", "https://second"}}}}),
            std::optional<std::string>("https://first"));
  // A string that does not parse as JSON is passed over without an error.
  EXPECT_EQ(u2f_app_id(json{{"a", "no json here"}}), std::nullopt);
}

TEST_F(GoogleClient, ASecondAssertionWithinFiveMinutesComesFromTheCache) {
  up_to_password("/signin/saml");
  script->answer(200, saml_page());
  std::int64_t now = system_now_millis()();
  // The provider reads its millisecond clock through this lambda, so changing now moves the
  // cache's time without any waiting.
  GoogleSessionProvider provider(google_defaults(false), SignInFrom::Terminal, http(), system_now_seconds(),
                                 [&now] { return now; });
  EXPECT_EQ(provider.get_saml_assertion(), ASSERTION);
  EXPECT_EQ(script->sent.size(), 4u);
  // 299 seconds, one below the limit of 300. The script has no answers left, so a new sign-in
  // could not succeed here.
  now += 299'000;
  EXPECT_EQ(provider.get_saml_assertion(), ASSERTION);
  EXPECT_EQ(script->sent.size(), 4u);
  // Older than five minutes: a new sign-in.
  now += 2'000;
  up_to_password("/signin/saml");
  script->answer(200, saml_page());
  EXPECT_EQ(provider.get_saml_assertion(), ASSERTION);
  // Now 301 seconds after the first sign-in, so a second full run of four requests is made.
  EXPECT_EQ(script->sent.size(), 8u);
  EXPECT_TRUE(script->answers.empty());
}

}  // namespace
}  // namespace zelko
