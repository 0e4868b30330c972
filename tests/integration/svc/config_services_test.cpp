// The configuration services against the emulated back end: the name-cache table, the
// replication mappings, Parameter Store and KMS of one account.

#include <gtest/gtest.h>

#include <thread>

#include "services_rig.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/kms_service.hpp"
#include "util/value_error.hpp"
#include "util/core_utils.hpp"

namespace zelko::itest {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The limit the web interface sets on shares: that of the role's config view.
WriteLimit limit_of(const Services& s, std::shared_ptr<const ConfigService> config, Role role,
                    std::optional<std::string> profile = std::nullopt) {
  // Role and profile are passed on separately, because a refusal names the profile when the role
  // has no name.
  return write_limit_of(std::make_shared<const RBACLimitedConfigView>(std::move(role), s.cache("view"), s.ssm(),
                                                                      std::move(config), std::move(profile)));
}

// A role that may write under two namespaces.
WriteLimit web_dev_limit(const Services& s, std::shared_ptr<const ConfigService> config) {
  // Written before the view is built, so that the view can find it. put_parameter overwrites,
  // which lets a test call this repeatedly on one account. The namespaces are not in sorted order
  // here, but the refusals expected below list them sorted.
  s.account.put_parameter("/zelko/rbac/web-dev/namespaces", R"(["/shared/", "/app/web/"])");
  return limit_of(s, std::move(config), Role("web-dev"));
}

TEST(ConfigServiceCloud, NameListFollowsTheNameCacheTable) {
  Services s;
  s.account.name_item("/app/orders/db", "ACTIVE", 1000);
  s.account.name_item("/app/orders/legacy", "DELETED", 1000);
  s.account.name_item("/shared/db/pw", "ACTIVE", 2000);
  s.account.name_item("/zelko/region", "ACTIVE", 2000);
  const auto svc = s.config();
  // The DELETED name drops out, and so does /zelko/region although it is ACTIVE. The root
  // namespaces are the first segments of the names that remain.
  EXPECT_EQ(svc->get_parameter_names(), (Names{"/app/orders/db", "/shared/db/pw"}));
  EXPECT_EQ(svc->get_root_namespaces(), (Names{"/app", "/shared"}));

  // The back end records a new parameter and a deletion after that call.
  std::this_thread::sleep_for(5ms);
  // The sleep before this puts the time strictly after the first listing, and the sleep after the
  // writes lets the clock pass it before the second. A refresh that asks only for rows changed
  // since the last listing can then find both.
  const std::int64_t later = CoreUtils::millis_since_epoch();
  s.account.name_item("/app/web/url", "ACTIVE", later);
  // Same partition key as the first item, so this put replaces the ACTIVE row instead of adding a
  // second one.
  s.account.name_item("/app/orders/db", "DELETED", later);
  std::this_thread::sleep_for(5ms);
  // The deleted name must leave the list and the new one join it, while /shared/db/pw stays
  // although its row did not change.
  EXPECT_EQ(svc->get_parameter_names(), (Names{"/app/web/url", "/shared/db/pw"}));
  // A second service object of the environment reads the merged list from the file.
  EXPECT_EQ(s.config()->get_parameter_names(), (Names{"/app/web/url", "/shared/db/pw"}));
}

TEST(ConfigServiceCloud, DeleteRefusesReplicationSourcesAndRemovesDestinationMappings) {
  Services s;
  s.account.put_parameter("/shared/db/pw", "pw");
  // The copy is put by hand, because a mapping alone creates no parameter at the destination.
  s.account.put_parameter("/app/orders/db-pw", "pw");
  s.replicate("/shared/db/pw", "/app/orders/db-pw");
  const auto svc = s.config();

  // The two flags are independent answers about one name: whether some mapping reads from it, and
  // whether a mapping writes to it. This pair covers each flag both ways.
  const Zel source = svc->get_zel("/shared/db/pw");
  EXPECT_EQ(source.is_repl_source, true);
  EXPECT_EQ(source.is_repl_dest, false);
  const Zel dest = svc->get_zel("/app/orders/db-pw");
  EXPECT_EQ(dest.value, "pw");
  EXPECT_EQ(dest.is_repl_source, false);
  EXPECT_EQ(dest.is_repl_dest, true);
  ASSERT_TRUE(svc->get_replication_config("/app/orders/db-pw").has_value());
  EXPECT_EQ(svc->get_replication_configs_by_source("/shared/db/pw").size(), 1U);

  // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE catches
  // a delete_ that returns normally.
  try {
    svc->delete_("/shared/db/pw");
    ADD_FAILURE() << "a replication source was deleted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Cannot delete zel, it is a source of replication!");
  }
  // A refusal must come before any change, so both the parameter and the mapping are still there.
  EXPECT_EQ(s.ssm().get_parameter("/shared/db/pw"), "pw");
  EXPECT_TRUE(s.replication().get_config_repl("/app/orders/db-pw").has_value());

  // Deleting a destination removes its parameter and its mapping row together. Both are looked up
  // past svc, whose remembered answers could hide what is really stored.
  svc->delete_("/app/orders/db-pw");
  EXPECT_FALSE(s.replication().get_config_repl("/app/orders/db-pw").has_value());
  EXPECT_EQ(s.ssm().get_parameter("/app/orders/db-pw"), std::nullopt);
  // No longer a source once its mapping is gone (after the 15 s memo, here emptied).
  svc->clear_memos();
  // The call refused above now succeeds, because the only mapping that read from this name is
  // gone. Destinations have to be deleted before their source.
  svc->delete_("/shared/db/pw");
  EXPECT_EQ(s.ssm().get_parameter("/shared/db/pw"), std::nullopt);
}

TEST(ConfigServiceCloud, SharesStoreAnAppMappingAndItShowsAtOnce) {
  Services s;
  s.account.put_parameter("/shared/db/pw", "pw", "SecureString");
  const auto svc = s.config();
  // Asked before the share, as the page does when it shows the source.
  EXPECT_FALSE(svc->is_replication_source("/shared/db/pw"));
  EXPECT_TRUE(svc->get_replication_configs_by_source("/shared/db/pw").empty());
  EXPECT_FALSE(svc->is_replication_destination("/app/web/db-pw"));
  EXPECT_FALSE(svc->get_replication_config("/app/web/db-pw").has_value());

  // Only source, destination and user are set here; the environment "dev" in the mapping expected
  // below does not come from the request.
  ShareRequest request{.source = "/shared/db/pw", .destination = "/app/web/db-pw", .user = "ann"};
  // With this flag share refuses a destination that is already mapped or already a parameter.
  // Neither holds here, so the share goes through.
  request.keep_existing = true;
  request.write_limit = web_dev_limit(s, svc);
  const ReplicationConfig mapping = svc->share(request, "/app");

  // Comparing the whole dictionary also catches extra or missing fields: account_id must be
  // present as null. The namespace is cut from the destination, the root "/app" plus one more
  // segment, so /app/web/db-pw gives /app/web/.
  EXPECT_EQ(mapping.to_dict(), (nlohmann::json{{"destination", "/app/web/db-pw"},
                                               {"run_env", {{"env", "dev"}, {"account_id", nullptr}}},
                                               {"namespace", "/app/web/"},
                                               {"source", "/shared/db/pw"},
                                               {"type", "app"},
                                               {"user", "ann"}}));
  // Read from the table, so the mapping is proved to be stored and not just returned.
  const auto stored = s.replication().get_config_repl("/app/web/db-pw");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->source_text(), "/shared/db/pw");
  EXPECT_EQ(stored->run_env.env, "dev");
  // The answers remembered before the share are not served afterwards.
  EXPECT_TRUE(svc->is_replication_source("/shared/db/pw"));
  EXPECT_EQ(svc->get_replication_configs_by_source("/shared/db/pw").size(), 1U);
  EXPECT_TRUE(svc->is_replication_destination("/app/web/db-pw"));
  EXPECT_TRUE(svc->get_replication_config("/app/web/db-pw").has_value());
  // The back end writes the copy; sharing writes no parameter.
  EXPECT_EQ(s.ssm().get_parameter("/app/web/db-pw"), std::nullopt);
}

TEST(ConfigServiceCloud, RefusedSharesStoreNothing) {
  Services s;
  s.account.put_parameter("/shared/db/pw", "pw");
  s.account.put_parameter("/shared/db/user", "admin");
  s.account.put_parameter("/app/orders/own", "mine");
  s.account.put_parameter("/app/web/own", "mine");
  s.replicate("/shared/db/user", "/app/web/db-user");
  const auto svc = s.config();
  const std::string not_a_name =
      "The destination is not a parameter name (a \"/\" and then at most 2048 letters, digits, \"_\", \".\", \"-\" "
      "and \"/\"), so nothing was shared.";
  // The same text serves a missing source and an overlong one, so the answer does not tell the
  // user which it was.
  const std::string no_source =
      "Either the Name you provided to share does not exist or you do not have the proper permissions to share the "
      "provided Name.";
  struct Case {
    const char* label;
    std::string source;
    std::string destination;
    std::string root;
    std::string message;
  };
  // Each case should fail on the check its label names, so the other inputs are chosen to pass the
  // checks before it. /app/web/db-user has a mapping but no parameter, /app/web/own a parameter
  // but no mapping, and the role may write to both. /shared/db/pw-copy is within the role's
  // namespaces too, yet not under the root. In the last case the name is not under /svc/ either,
  // so the message also shows that the self-copy check comes before the check of the destination's
  // root.
  const std::vector<Case> cases{
      {"source in the service namespace", "/app/orders/own", "/app/web/own-copy", "/app",
       "The SOURCE of replication may not be from within the /app/ namespace.\n"},
      {"missing source", "/shared/db/none", "/app/web/none", "/app", no_source},
      {"source far longer than any name", "/shared/" + std::string(300000, 'x'), "/app/web/long", "/app", no_source},
      {"destination outside every application", "/shared/db/pw", "/shared/db/pw-copy", "/app",
       "The destination /shared/db/pw-copy is not under /app/<service>/, so nothing was shared."},
      {"destination far longer than any name", "/shared/db/pw", "/app/web/" + std::string(300000, 'x'), "/app",
       not_a_name},
      {"destination with a space", "/shared/db/pw", "/app/web/db pw", "/app", not_a_name},
      {"destination with a markup bracket", "/shared/db/pw", "/app/web/]]<b>", "/app", not_a_name},
      {"destination the role may not write", "/shared/db/pw", "/app/billing/db-pw", "/app",
       "You do not have permissions to add config values at the path: /app/billing/db-pw. Your role of web-dev may "
       "add keys under the following namespaces: ['/app/web/', '/shared/']"},
      {"destination already mapped", "/shared/db/pw", "/app/web/db-user", "/app",
       "The destination /app/web/db-user already receives /shared/db/user; delete that mapping first, so nothing "
       "was shared."},
      {"destination already a parameter", "/shared/db/pw", "/app/web/own", "/app",
       "The destination /app/web/own already exists; sharing would overwrite it, so nothing was shared."},
      // With another service root an application name may be a source; never its own copy.
      {"destination is the source", "/app/web/own", "/app/web/own", "/svc",
       "A parameter cannot be shared to itself, so nothing was shared."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ShareRequest request{.source = c.source, .destination = c.destination, .user = "ann"};
    // Needed for the two cases whose destination is already taken; without it share replaces the
    // mapping, as the end of this test shows.
    request.keep_existing = true;
    request.write_limit = web_dev_limit(s, svc);
    try {
      svc->share(request, c.root);
      ADD_FAILURE() << "shared";
    } catch (const ShareRefused& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // DynamoDB limits a partition key to 2048 bytes, so the destination of 300009 characters
    // cannot be looked up as a key. The check by source after the loop covers it.
    if (c.destination.size() <= ParameterSharing::LONGEST_NAME) {
      const auto stored = s.replication().get_config_repl(c.destination);
      // Only /app/web/db-user had a mapping before the loop, and it must still name its old
      // source. For the other destinations a stored mapping is a failure.
      EXPECT_EQ(stored ? stored->source_text() : "", c.destination == "/app/web/db-user" ? "/shared/db/user" : "");
    }
  }
  // Asked from the source side, this finds a mapping to whatever destination, including the one
  // too long to look up.
  EXPECT_TRUE(s.replication().get_cfgs_by_src("/shared/db/pw").empty());

  // The command line replaces an existing mapping, as it always has.
  svc->share({.source = "/shared/db/pw", .destination = "/app/web/db-user", .user = "ann"}, "/app");
  EXPECT_EQ(s.replication().get_config_repl("/app/web/db-user")->source_text(), "/shared/db/pw");
}

TEST(ConfigServiceCloud, ANamespaceRefusalNamesTheRoleOrElseItsProfile) {
  Services s;
  s.account.put_parameter("/shared/db/pw", "pw");
  // No application has a name yet, so a role without a namespaces parameter may write under
  // the other roots only.
  for (const char* n : {"/shared/db/pw", "/infra/tf"}) s.account.name_item(n, "ACTIVE", 1000);
  const auto svc = s.config();
  const std::string web_dev = " may add keys under the following namespaces: ['/app/web/', '/shared/']";
  // A complete limit with only the role name blanked. Its namespaces stay those of web-dev, so the
  // third case differs from the first in the wording alone.
  WriteLimit unnamed = web_dev_limit(s, svc);
  unnamed.role.clear();
  struct Case {
    const char* label;
    WriteLimit limit;
    std::string verdict;
  };
  // The name in the verdict is the role's, else the profile's, else left out. The middle case
  // lists root namespaces without a closing slash, because they are derived from the name cache,
  // while the others repeat the namespaces parameter as written.
  const std::vector<Case> cases{
      {"a named role", web_dev_limit(s, svc), "Your role of web-dev" + web_dev},
      // The web interface gets such a role from a page that names only the profile.
      {"a role of no name, reached through a profile", limit_of(s, svc, Role(), "zelko-dev"),
       "Your role of zelko-dev may add keys under the following namespaces: ['/infra', '/shared']"},
      {"a role of no name at all", unnamed, "Your role" + web_dev},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // /app/billing/ lies outside the namespaces of all three limits, so each case reaches the
    // permission refusal.
    ShareRequest request{.source = "/shared/db/pw", .destination = "/app/billing/db-pw", .user = "ann"};
    request.write_limit = c.limit;
    try {
      svc->share(request, "/app");
      ADD_FAILURE() << "shared";
    } catch (const ShareRefused& e) {
      EXPECT_EQ(std::string(e.what()),
                "You do not have permissions to add config values at the path: /app/billing/db-pw. " + c.verdict);
    }
  }
  // One check after the loop is enough, since the cases share this destination.
  EXPECT_FALSE(s.replication().get_config_repl("/app/billing/db-pw").has_value());
}

TEST(ConfigServiceCloud, DecryptsUnderTheParameterArnContext) {
  Services s;
  // The ARN is put together from these two parameters, so they must exist before the first
  // parameter_arn or decrypt call.
  s.account.publish_arn_parts();
  const std::string key = s.account.create_kms_key();
  // Written out by hand to check the service against. The name brings its own leading slash, so
  // none is added after "parameter".
  const std::string arn = "arn:aws:ssm:us-east-1:" + s.account.account_id + ":parameter/app/db/pw";
  const std::string ciphertext = s.account.parameter_ciphertext(key, "/app/db/pw", "s3cret");

  const KmsService kms = s.kms();
  EXPECT_EQ(kms.parameter_arn("/app/db/pw"), arn);
  EXPECT_EQ(kms.decrypt_parameter("/app/db/pw", ciphertext), "s3cret");
  // KMS authenticates the encryption context along with the ciphertext. Another name makes another
  // ARN, so the same key and ciphertext no longer decrypt.
  EXPECT_THROW(kms.decrypt_parameter("/app/db/other", ciphertext), aws::AwsServiceError);
  const auto svc = s.config();
  EXPECT_EQ(svc->decrypt("/app/db/pw", ciphertext), "s3cret");
  // Unlike KmsService, the configuration service does not throw here but returns the ciphertext
  // unchanged. A caller must not take the result for plaintext without comparing it with the
  // input.
  EXPECT_EQ(svc->decrypt("/app/db/other", ciphertext), ciphertext);
}

TEST(ConfigServiceCloud, KeysRegionsAndTheReplicationKey) {
  Services s;
  // The list holds names only; the id of each is read from /zelko/kms/<name>-key-id, so "app"
  // leads to "id-app".
  s.account.put_parameter("/zelko/kms/all-keys", R"(["app","dba"])");
  s.account.put_parameter("/zelko/kms/app-key-id", "id-app");
  s.account.put_parameter("/zelko/kms/dba-key-id", "id-dba");
  s.account.put_parameter("/zelko/kms/replication-key-id", "id-repl");
  s.account.put_parameter("/zelko/regions", R"(["us-east-1", "us-west-2"])");
  s.account.put_parameter("/app/secret", "v", "SecureString", "alias/aws/ssm");
  const auto svc = s.config();
  // Each pair is id first, then name, in the order of the list. The replication key is not listed
  // in all-keys and so does not appear.
  EXPECT_EQ(svc->get_all_encryption_keys(), (std::vector<KmsKey>{{"id-app", "app"}, {"id-dba", "dba"}}));
  EXPECT_EQ(svc->get_all_regions(), (Names{"us-east-1", "us-west-2"}));
  EXPECT_EQ(svc->get_replication_key(), "id-repl");
  // The stored parameter type decides: /app/secret is a SecureString, while /zelko/regions was put
  // with the default type String.
  EXPECT_EQ(svc->is_encrypted("/app/secret"), true);
  EXPECT_EQ(svc->is_encrypted("/zelko/regions"), false);
}

TEST(ConfigViewCloud, RolesSeeTheirNamespacesAndKeys) {
  Services s;
  for (const char* n : {"/app/orders/db", "/infra/tf", "/shared/dd"}) s.account.name_item(n, "ACTIVE", 1000);
  // Covers two of the three names above, so /infra/tf must be missing from what dev sees.
  s.account.put_parameter("/zelko/rbac/dev/namespaces", R"(["/shared/", "/app/"])");
  s.account.put_parameter("/zelko/rbac/dev/keys", R"(["app"])");
  s.account.put_parameter("/zelko/rbac/profile/keys", R"(["dba"])");
  s.account.put_parameter("/zelko/kms/app-key-id", "id-app");
  s.account.put_parameter("/zelko/kms/dba-key-id", "id-dba");
  const auto config = s.config();

  const RBACLimitedConfigView dev(Role("dev"), s.cache("view"), s.ssm(), config);
  EXPECT_EQ(dev.get_config_names(), (Names{"/app/orders/db", "/shared/dd"}));
  // Only "app" is granted to dev, so id-dba stays out although its key id parameter exists.
  EXPECT_EQ(dev.get_authorized_kms_keys_full(RunEnv("dev")), (std::vector<KmsKey>{{"id-app", "app"}}));

  const RBACLimitedConfigView devops(Role("devops"), s.cache("view"), s.ssm(), config);
  // No namespaces parameter exists for devops, and such a role gets every root found in the name
  // list, without closing slashes.
  EXPECT_EQ(devops.get_authorized_namespaces(), (Names{"/app", "/infra", "/shared"}));

  // Same role as the view before, so a cache name of its own keeps the entries of the two apart.
  // devops has no keys parameter; the grant of "dba" is the one stored under
  // /zelko/rbac/profile/keys.
  const RBACLimitedConfigView profile(Role("devops"), s.cache("profile-view"), s.ssm(), config, "zelko-dev");
  EXPECT_EQ(profile.get_authorized_key_id("dba", RunEnv("dev")), "id-dba");
}

}  // namespace
}  // namespace zelko::itest
