// The Okta client against scripted answers: which second factor it uses and what it sends,
// how it reads the assertion out of the application page, and where the session cookie and
// the tokens may go.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions/okta_provider.hpp"
#include "io/input.hpp"
#include "unit/auth/scripted_http.hpp"
#include "unit/io/scripted_source.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "util/session_error.hpp"

namespace zelko {
namespace {

using nlohmann::json;

// Apart from the page-parsing test, the cases queue server replies in a Fixture's OktaScript, run
// get_session() or get_assertion() through its OktaHttp, and then inspect the recorded requests.
// Replies are matched to requests purely by position, so they must be queued in the order the
// client calls: password sign-in, factor verification with its polling, then the exchange of the
// session token for a session id. Page tests start from a ready session and follow redirects
// instead. The number of recorded requests matters as much as their content, because it shows
// where a refused step stopped the exchange.
constexpr const char* BASE = "https://acme.okta.com";
constexpr const char* LINK = "https://acme.okta.com/home/amazon_aws/0oa1/272";

// Answers from a script, in order, keeping every request.
class OktaScript final : public test::ScriptedHttp {
 public:
  // Throws if request i was never sent or its body is not JSON, so a missing call fails the test
  // instead of comparing against an empty value.
  json body(std::size_t i) const { return json::parse(sent.at(i).body); }
};

// A nullopt factor_type leaves the choice of factor to the client, while a value such as "OKTA" is
// matched against the factors on offer.
CLIDefaults okta_defaults(std::optional<std::string> factor_type) {
  CLIDefaults d = CLIDefaults::unconfigured();
  d.provider = Provider::OKTA;
  d.user = "jane@acme.com";
  d.provider_config = OktaProviderConfig{LINK, std::move(factor_type)};
  return d;
}

// The script is shared so a test can still read the requests after the client has used it. The
// sleep callback captures this Fixture by address, so declare the Fixture before the client and do
// not move it.
struct Fixture {
  std::shared_ptr<OktaScript> script = std::make_shared<OktaScript>();
  int sleeps = 0;
  OktaHttp http() {
    // Counting instead of waiting keeps the polling tests instant and makes the number of pauses
    // checkable.
    return OktaHttp{script, [this](std::chrono::milliseconds) { ++sleeps; }};
  }
};

// The verify link is built on BASE, so it counts as Okta's own address. Tests that need a foreign
// link overwrite the href afterwards.
json factor(const std::string& id, const std::string& type, const std::string& provider) {
  return {{"id", id},
          {"factorType", type},
          {"provider", provider},
          {"_links", {{"verify", {{"href", std::string(BASE) + "/api/v1/authn/factors/" + id + "/verify"}}}}}};
}

// The state token "st1" must come back in every later factor request, which is why the body checks
// look for it.
std::string mfa_required(const json& factors) {
  return json{{"status", "MFA_REQUIRED"}, {"stateToken", "st1"}, {"_embedded", {{"factors", factors}}}}.dump();
}

TEST(OktaPrimaryAuth, OneTotpFactorAndAGivenCodeSendTheCodeWithoutAQuestion) {
  Fixture f;
  f.script->answer(200, mfa_required(json::array({factor("t1", "token:software:totp", "GOOGLE")})));
  f.script->answer(200, R"({"status":"SUCCESS","sessionToken":"ses1"})");
  f.script->answer(200, R"({"id":"sid1"})");
  // With no typed answers prepared, the check on nothing.asked below proves that the single factor
  // and the supplied code were enough.
  test::ScriptedSource nothing({});
  Input::ScopedSource scoped(nothing);
  OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::string("123456"), f.http());
  const OktaSession s = auth.get_session();
  EXPECT_EQ(s.session_id, "sid1");
  EXPECT_EQ(s.session_token, "ses1");
  EXPECT_TRUE(nothing.asked.empty());
  ASSERT_EQ(f.script->sent.size(), 3u);
  EXPECT_EQ(f.script->sent[0].url, std::string(BASE) + "/api/v1/authn");
  EXPECT_EQ(f.script->body(0), (json{{"username", "jane@acme.com"}, {"password", "pw"}}));
  EXPECT_EQ(f.script->sent[1].url, std::string(BASE) + "/api/v1/authn/factors/t1/verify");
  EXPECT_EQ(f.script->body(1), (json{{"stateToken", "st1"}, {"answer", "123456"}}));
  EXPECT_EQ(f.script->body(2), (json{{"sessionToken", "ses1"}}));
  // One sign-in per object.
  EXPECT_EQ(auth.get_session().session_id, "sid1");
  // The count is still three after the second get_session(), so the repeat was served from the
  // session held in the object; a fourth request would also have had no scripted answer.
  EXPECT_EQ(f.script->sent.size(), 3u);
}

TEST(OktaPrimaryAuth, ConfiguredOktaTypeChoosesThePushAndPollsUntilApproved) {
  Fixture f;
  // Both p1 and q1 have the provider OKTA, so the provider name alone does not settle the choice:
  // the question factor has to be passed over to reach the push.
  f.script->answer(200, mfa_required(json::array({factor("t1", "token:software:totp", "GOOGLE"),
                                                  factor("p1", "push", "OKTA"), factor("q1", "question", "OKTA")})));
  const std::string poll = std::string(BASE) + "/api/v1/authn/factors/p1/verify";
  // The waiting reply carries its own next link, which the client polls until the status changes.
  const std::string waiting =
      json{{"status", "MFA_CHALLENGE"}, {"factorResult", "WAITING"}, {"_links", {{"next", {{"href", poll}}}}}}.dump();
  f.script->answer(200, waiting);
  f.script->answer(200, waiting);
  f.script->answer(200, R"({"status":"SUCCESS","sessionToken":"ses2"})");
  f.script->answer(200, R"({"id":"sid2"})");
  OktaPrimaryAuth auth(okta_defaults(std::string("OKTA")), std::string("pw"), std::string("123456"), f.http());
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth.get_session().session_id, "sid2");
  // Two waiting replies arrive but the message is expected once, so it must not be printed again
  // on each poll.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Waiting for push verification...\n");
  EXPECT_EQ(f.script->sent[1].url, poll);
  // No "answer" field here: the code 123456 given to the constructor does not belong to a push and
  // must stay out of the request.
  EXPECT_EQ(f.script->body(1), (json{{"stateToken", "st1"}}));
  // The first waiting reply answers the verify call and the second answers a poll, and together
  // they cost one pause.
  EXPECT_EQ(f.sleeps, 1);
}

TEST(OktaPrimaryAuth, WithoutAConfiguredTypeTheFactorsAreListedSortedByProvider) {
  Fixture f;
  // The push comes first in the reply but second in the menu, since GOOGLE sorts before OKTA.
  // Typing "1" therefore has to pick t1, not the first array element.
  f.script->answer(200, mfa_required(json::array({factor("p1", "push", "OKTA"),
                                                  factor("t1", "token:software:totp", "GOOGLE")})));
  f.script->answer(200, R"({"status":"SUCCESS","sessionToken":"ses3"})");
  f.script->answer(200, R"({"id":"sid3"})");
  test::ScriptedSource typed({"1", "654321"});
  Input::ScopedSource scoped(typed);
  OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::nullopt, f.http());
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth.get_session().session_id, "sid3");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Registered MFA factors:\n1: Google Authenticator\n2: Okta Verify - Push\n"), std::string::npos)
      << out;
  ASSERT_EQ(typed.asked.size(), 2u);
  EXPECT_NE(typed.asked[0].prompt.find("Please select the MFA factor: "), std::string::npos);
  EXPECT_NE(typed.asked[1].prompt.find("Enter MFA token: "), std::string::npos);
  // An "answer" field holding the typed code confirms that the menu number was mapped to the
  // sorted list: a push request would carry the state token alone.
  EXPECT_EQ(f.script->body(1), (json{{"stateToken", "st1"}, {"answer", "654321"}}));
}

TEST(OktaPrimaryAuth, FailedSignInsAreInvalidSessionsAndTokensGoOnlyToOkta) {
  {
    Fixture f;
    // No second reply is queued, because a rejected password must end the sign-in at once.
    f.script->answer(401, R"({"errorCode":"E0000004","errorSummary":"Authentication failed"})");
    OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("bad"), std::nullopt, f.http());
    EXPECT_THROW(auth.get_session(), InvalidSessionError);
  }
  {
    // A locked-out user: no token, so no session is asked for.
    Fixture f;
    // The HTTP status is 200, so the failure can be recognised only from the body.
    f.script->answer(200, R"({"status":"LOCKED_OUT"})");
    OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::nullopt, f.http());
    try {
      auth.get_session();
      // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW because
      // the message is compared too.
      ADD_FAILURE() << "expected an invalid session";
    } catch (const InvalidSessionError& e) {
      EXPECT_STREQ(e.what(), "Failed to get session from OKTA.");
    }
    EXPECT_EQ(f.script->sent.size(), 1u);
  }
  // Each link differs from BASE in one part: the scheme, the host or the port. All three parts
  // have to match before the state token may be posted.
  for (const std::string href : {"http://acme.okta.com/api/v1/authn/factors/t1/verify",
                                 "https://evil.example.com/api/v1/authn/factors/t1/verify",
                                 "https://acme.okta.com:8443/api/v1/authn/factors/t1/verify"}) {
    SCOPED_TRACE(href);
    Fixture f;
    json bad = factor("t1", "token:software:totp", "GOOGLE");
    bad["_links"]["verify"]["href"] = href;
    f.script->answer(200, mfa_required(json::array({bad})));
    OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::string("123456"), f.http());
    EXPECT_THROW(auth.get_session(), std::runtime_error);
    // The one request is the password sign-in. A second would mean the token and code had left
    // before the link was checked.
    EXPECT_EQ(f.script->sent.size(), 1u) << "the state token went to " << href;
  }
}

// The value "first" is ignored in favour of the later field, and &#x2b;, &#x2f; and &#x3d; become
// "+", "/" and "=". Left undecoded, they would corrupt the Base64 text.
TEST(OktaPage, TheLastSamlResponseFieldWithItsCharacterReferencesDecoded) {
  EXPECT_EQ(saml_response_of_page(R"(<html><body><form>
      <input name="SAMLResponse" type="hidden" value="first"/>
      <input name="RelayState" value="x"/>
      <input name="SAMLResponse" type="hidden" value="PHNhbWw&#x2b;&#x2f;&#x3d;"/>
    </form></body></html>)"),
            "PHNhbWw+/=");
  // A page without the field gives an empty string, not an exception; get_assertion() is where an
  // absent assertion becomes an InvalidSessionError.
  EXPECT_EQ(saml_response_of_page("<html><body><form><input name=\"username\"/></form></body></html>"), "");
  EXPECT_EQ(saml_response_of_page(""), "");
}

TEST(OktaPage, APageWithoutAnAssertionIsAnInvalidSession) {
  Fixture f;
  // The Location is relative, so it must be resolved against the host of LINK. The %2F in its
  // query has to survive unchanged, as decoding it would alter the request.
  f.script->answer(302, "", {{"Location", "/login/login.htm?fromURI=%2Fapp"}});
  f.script->answer(200, "<html><body><form><input name=\"username\"/></form></body></html>");
  Okta okta(std::make_shared<OktaSessionAuth>(okta_defaults(std::nullopt), OktaSession{"", ""}, f.http()));
  try {
    okta.get_assertion();
    ADD_FAILURE() << "expected an invalid session";
  } catch (const InvalidSessionError& e) {
    EXPECT_STREQ(e.what(), "Invalid assertion returned from OKTA");
  }
  ASSERT_EQ(f.script->sent.size(), 2u);
  EXPECT_EQ(f.script->sent[1].url, std::string(BASE) + "/login/login.htm?fromURI=%2Fapp");
}

TEST(OktaPage, TheSessionCookieGoesOnlyToOktaAndNeverInTheClear) {
  const std::string page = R"(<input name="SAMLResponse" value="PHNhbWxwOlJlc3BvbnNlLz4="/>)";
  {
    Fixture f;
    // The redirect leaves Okta for another host. It is still followed and its page read, but
    // without the Cookie header that the first request carried.
    f.script->answer(302, "", {{"Location", "https://idp.example.com/sso"}});
    f.script->answer(200, page);
    Okta okta(std::make_shared<OktaSessionAuth>(okta_defaults(std::nullopt), OktaSession{"sid9", "t"}, f.http()));
    EXPECT_EQ(okta.get_assertion(), "PHNhbWxwOlJlc3BvbnNlLz4=");
    ASSERT_EQ(f.script->sent.size(), 2u);
    EXPECT_EQ(f.script->sent[0].url, LINK);
    EXPECT_EQ(f.script->sent[0].headers, (aws::Headers{{"Cookie", "sid=sid9"}}));
    EXPECT_TRUE(f.script->sent[1].headers.empty());
  }
  // Another port of the same host is another server: it gets no session cookie.
  for (const char* elsewhere : {"https://acme.okta.com:8443/app", "https://acme.okta.com.evil.net/app"}) {
    Fixture f;
    f.script->answer(302, "", {{"Location", elsewhere}});
    f.script->answer(200, page);
    Okta okta(std::make_shared<OktaSessionAuth>(okta_defaults(std::nullopt), OktaSession{"sid9", "t"}, f.http()));
    EXPECT_EQ(okta.get_assertion(), "PHNhbWxwOlJlc3BvbnNlLz4=");
    ASSERT_EQ(f.script->sent.size(), 2u);
    EXPECT_EQ(f.script->sent[1].url, elsewhere);
    EXPECT_TRUE(f.script->sent[1].headers.empty()) << elsewhere;
  }
  {
    Fixture f;
    // Same host but plain http: here the redirect is refused with an exception rather than
    // followed without the cookie, so no second request is made.
    f.script->answer(302, "", {{"Location", "http://acme.okta.com/app"}});
    Okta okta(std::make_shared<OktaSessionAuth>(okta_defaults(std::nullopt), OktaSession{"sid9", "t"}, f.http()));
    EXPECT_THROW(okta.get_assertion(), std::runtime_error);
    EXPECT_EQ(f.script->sent.size(), 1u);
  }
}

// The security key is behind WebAuthnSigner: here a stand-in that records what it was asked
// and answers fixed bytes, so the request Okta's challenge makes and the body sent back are
// seen exactly (the e2e suite drives libfido2 with a software key instead).
TEST(OktaPrimaryAuth, WebAuthnFactorSignsOktasChallengeForItsDomainAndSendsTheAssertion) {
  Fixture f;
  // The credential id sits in the factor's profile and must reach the signer, which uses it to
  // name the key being asked for.
  json key = factor("w1", "webauthn", "FIDO");
  key["profile"] = {{"credentialId", "Y3JlZC1pZA"}, {"authenticatorName", "YubiKey"}};
  f.script->answer(200, mfa_required(json::array({key})));
  // The challenge reply repeats the factor with the challenge nested inside it, so the client has
  // to read it from this copy and not from the first factor list.
  json challenged = key;
  challenged["_embedded"] = {{"challenge", {{"challenge", "bm9uY2U"}}}};
  const std::string next = std::string(BASE) + "/api/v1/authn/factors/w1/verify";
  f.script->answer(200, json{{"status", "MFA_CHALLENGE"},
                             {"_embedded", {{"factor", challenged}}},
                             {"_links", {{"next", {{"href", next}}}}}}
                            .dump());
  f.script->answer(200, R"({"status":"SUCCESS","sessionToken":"ses9"})");
  f.script->answer(200, R"({"id":"sid9"})");
  // The signer's lambda holds a reference to this vector, so it is declared before the signer and
  // outlives it.
  std::vector<WebAuthnRequest> asked;
  auto signer = std::make_shared<WebAuthnSigner>();
  signer->sign = [&asked](const WebAuthnRequest& r) -> std::optional<WebAuthnAssertion> {
    asked.push_back(r);
    // The byte 0xff makes the encoding visible: 01 02 ff splits into the 6-bit values 0, 16, 11
    // and 63, giving "AQL_" in the URL alphabet, where ordinary Base64 would end in "/".
    return WebAuthnAssertion{"{\"type\":\"webauthn.get\"}", std::string("\x01\x02\xff", 3), "sig"};
  };
  OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::nullopt, f.http(), nullptr, signer);
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth.get_session().session_id, "sid9");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Touch the flashing security key"), std::string::npos);
  ASSERT_EQ(asked.size(), 1u);
  // The relying party id is the bare host, while the origin keeps the scheme. Both come from the
  // Okta address, and the challenge is passed on in its encoded form.
  EXPECT_EQ(asked[0].rp_id, "acme.okta.com");
  EXPECT_EQ(asked[0].origin, BASE);
  EXPECT_EQ(asked[0].challenge, "bm9uY2U");
  EXPECT_EQ(asked[0].credential_ids, std::vector<std::string>{"Y3JlZC1pZA"});
  EXPECT_EQ(f.script->body(1), (json{{"stateToken", "st1"}}));
  EXPECT_EQ(f.script->sent[2].url, next);
  // All three signer results are Base64url without padding. The client data is 23 bytes long,
  // giving 31 characters where padded text would have 32.
  EXPECT_EQ(f.script->body(2), (json{{"stateToken", "st1"},
                                     {"clientData", "eyJ0eXBlIjoid2ViYXV0aG4uZ2V0In0"},
                                     {"authenticatorData", "AQL_"},
                                     {"signatureData", "c2ln"}}));
}

TEST(OktaPrimaryAuth, NoKeyAnsweringTheWebAuthnChallengeEndsTheSignInWithoutSendingAnything) {
  Fixture f;
  json key = factor("w1", "webauthn", "FIDO");
  key["profile"] = {{"credentialId", "Y3JlZC1pZA"}};
  f.script->answer(200, mfa_required(json::array({key})));
  json challenged = key;
  challenged["_embedded"] = {{"challenge", {{"challenge", "bm9uY2U"}}}};
  f.script->answer(200, json{{"status", "MFA_CHALLENGE"}, {"_embedded", {{"factor", challenged}}}}.dump());
  auto signer = std::make_shared<WebAuthnSigner>();
  // An empty result stands for no key having answered, which the client must turn into a
  // SignInError.
  signer->sign = [](const WebAuthnRequest&) -> std::optional<WebAuthnAssertion> { return std::nullopt; };
  OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::nullopt, f.http(), nullptr, signer);
  testing::internal::CaptureStdout();
  EXPECT_THROW(auth.get_session(), SignInError);
  // The text is discarded, but the call is needed to end the capture and restore stdout.
  testing::internal::GetCapturedStdout();
  // The two requests are the password sign-in and the call that fetched the challenge; nothing
  // follows the empty signature.
  EXPECT_EQ(f.script->sent.size(), 2u);
}

TEST(OktaPrimaryAuth, OnlyUnsupportedFactorsPointToTheBrowserSignInAndEnd) {
  Fixture f;
  // A factor is enrolled, but a question is not one the client can answer, so the list is empty
  // once unsupported types are dropped.
  f.script->answer(200, mfa_required(json::array({factor("q1", "question", "OKTA")})));
  OktaPrimaryAuth auth(okta_defaults(std::nullopt), std::string("pw"), std::nullopt, f.http());
  testing::internal::CaptureStdout();
  try {
    auth.get_session();
    ADD_FAILURE() << "the sign-in went on without a factor";
  } catch (const SignInError& e) {
    EXPECT_STREQ(e.what(), "MFA required, but no supported factors enrolled! Exiting.");
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("`zelko login --browser` signs you in"), std::string::npos);
  // The stop comes before any verify request, so the question factor is never contacted.
  EXPECT_EQ(f.script->sent.size(), 1u);
}

}  // namespace
}  // namespace zelko
