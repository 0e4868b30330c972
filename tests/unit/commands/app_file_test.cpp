// The application file as prune, sync and validate load it: its namespace must name a service
// below the service root, and the back end's own parameters are never offered in bulk.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "support/test_support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::CoutCapture;
using test::exit_status_of;

TEST(ServiceNamespace, OnlyAServiceBelowTheRootIsAccepted) {
  struct Case {
    const char* ns;
    const char* root;
    bool accepted;
  };
  const Case cases[] = {
      {"/app/demo-time/", "/app", true},
      {"/app/demo_time-2/db/", "/app", true},  // deeper than the service
      {"/svc/orders/", "/svc/", true},         // a configured root, written with its "/"
      {"/", "/app", false},                    // the whole account
      {"/app/", "/app", false},                // every service
      {"/app//", "/app", false},               // an empty service segment
      {"/application/x/", "/app", false},      // a longer root is not the root
      {"/shared/db/", "/app", false},
      {"/zelko/", "/app", false},
      {"/zelko/kms/", "/zelko", false},        // not even under a root configured there
      {"/app/my service/", "/app", false},
  };
  const Utils utils;
  for (const auto& c : cases) {
    CoutCapture out;
    const auto status = exit_status_of([&] { require_service_namespace(utils, c.ns, c.root); });
    EXPECT_EQ(status.has_value(), !c.accepted) << c.ns << " under " << c.root;
    if (!c.accepted) {
      EXPECT_NE(out.str().find(std::string("The namespace ") + c.ns + " of your zelko.json must lie under the service "
                                                                      "namespace "),
                std::string::npos)
          << out.str();
    }
  }
}

TEST(ServiceNamespace, LoadingAFileWithTheAccountAsItsTwigEndsTheRun) {
  const test::TempDir dir("zelko-appfile-");
  const fs::path path = dir.path() / "zelko.json";
  for (const char* twig : {"/", "/app"}) {
    std::ofstream(path) << R"({"twig": ")" << twig << R"(", "app_zels": ["a"]})";
    CoutCapture out;
    EXPECT_EQ(exit_status_of([&] { (void)AppFile::load(Utils(), path.string(), "/app"); }), 1) << twig;
    EXPECT_NE(out.str().find("must lie under the service namespace /app/ and name a service, such as "
                             "/app/demo-time/."),
              std::string::npos)
        << out.str();
  }
}

TEST(BackEndNames, TheBackEndRootAndEverythingBelowIt) {
  for (const char* name : {"/zelko/account_id", "/zelko/kms/app-key-id", "/zelko", "/zelko/"}) {
    EXPECT_TRUE(is_back_end_name(name)) << name;
  }
  for (const char* name : {"/app/zelko/x", "/zelkostuff/x", "/", "zelko/x", "/shared/zelko"}) {
    EXPECT_FALSE(is_back_end_name(name)) << name;
  }
}

}  // namespace
}  // namespace zelko
