// Reading what the browser sign-in hands over: the SAMLResponse of the held form post, and
// the roles of an assertion whatever order its provider writes the two ARNs in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/sessions/browser_sign_in.hpp"
#include "auth/sessions/saml_browser_provider.hpp"

namespace zelko {
namespace {

std::string assertion_with(const std::vector<std::string>& values) {
  std::string xml =
      "<saml2p:Response xmlns:saml2p=\"urn:oasis:names:tc:SAML:2.0:protocol\"><saml2:Assertion "
      "xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml2:AttributeStatement><saml2:Attribute "
      "Name=\"https://aws.amazon.com/SAML/Attributes/Role\">";
  for (const auto& v : values) xml += "<saml2:AttributeValue>" + v + "</saml2:AttributeValue>";
  return xml + "</saml2:Attribute></saml2:AttributeStatement></saml2:Assertion></saml2p:Response>";
}

const std::string PROVIDER = "arn:aws:iam::123456789012:saml-provider/corpidp";
const std::string ROLE = "arn:aws:iam::123456789012:role/zelko-dev-devops";

TEST(ReadSamlRoles, EitherOrderOfTheArnsGivesTheSameRole) {
  for (const std::string& value : {PROVIDER + "," + ROLE, ROLE + "," + PROVIDER}) {
    const auto roles = read_saml_roles(assertion_with({value}), "corpidp", nullptr);
    ASSERT_EQ(roles.size(), 1u) << value;
    EXPECT_EQ(roles[0].account_id, "123456789012");
    EXPECT_EQ(roles[0].provider_name, "corpidp");
    EXPECT_EQ(roles[0].run_env.env, "dev");
    ASSERT_TRUE(roles[0].role.has_value());
    EXPECT_EQ(roles[0].role->role, "devops");
  }
}

TEST(ReadSamlRoles, OtherProvidersAndForeignRolesAreSkippedAndTheDefaultRoleSilently) {
  const std::string other = "arn:aws:iam::123456789012:saml-provider/other," + ROLE;
  const std::string foreign = PROVIDER + ",arn:aws:iam::123456789012:role/Administrators";
  const std::string zelko_default = PROVIDER + ",arn:aws:iam::123456789012:role/zelko-default";
  std::vector<std::string> skipped;
  const auto roles = read_saml_roles(assertion_with({other, foreign, zelko_default, ROLE + "," + PROVIDER}),
                                     "corpidp", [&](const std::string& v) { skipped.push_back(v); });
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(skipped, (std::vector<std::string>{other, foreign}));
  // Without a configured name (Okta and Google users in the browser) every provider counts.
  EXPECT_EQ(read_saml_roles(assertion_with({other}), "", nullptr).size(), 1u);
}

TEST(FormValue, DecodesTheFieldOfAFormPost) {
  const std::string body = "RelayState=&SAMLResponse=PHNhbWw%2BYWJj%3D%3D+x&other=1";
  // An encoded "+" stays one (Base64 is full of them); a bare "+" is a space.
  EXPECT_EQ(form_value(body, "SAMLResponse"), "PHNhbWw+YWJj== x");
  EXPECT_EQ(form_value(body, "RelayState"), "");
  EXPECT_EQ(form_value(body, "missing"), std::nullopt);
}

}  // namespace
}  // namespace zelko
