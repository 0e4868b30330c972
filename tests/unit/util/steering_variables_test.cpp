/*
 * Checks which environment variable names count as steering what programs load, run or trust, and
 * the refusal text built when parameters would set them. The name test decides on one name alone;
 * the refusal goes through variable and parameter pairs in order, skips the names explicitly
 * allowed, and is empty when nothing is left to refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/steering_variables.hpp"

namespace zelko {
namespace {

TEST(SteeringVariables, LoaderShellInterpreterAwsProxyAndCaNamesInEitherCase) {
  for (const char* name :
       {"LD_PRELOAD", "LD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES", "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "PS4",
        "IFS", "PATH", "BASH_FUNC_ls%%", "PERL5OPT", "PERL5LIB", "PYTHONPATH", "PYTHONSTARTUP", "NODE_OPTIONS",
        "RUBYOPT", "JAVA_TOOL_OPTIONS", "GCONV_PATH", "HOSTALIASES", "GLIBC_TUNABLES", "AWS_ACCESS_KEY_ID",
        "AWS_CA_BUNDLE", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
        "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE",
        "NODE_EXTRA_CA_CERTS", "ld_preload"}) {
    EXPECT_TRUE(is_steering_variable(name)) << name;
  }
}

TEST(SteeringVariables, OrdinaryNamesAndLookAlikesPass) {
  // Whole names are whole: a variable that merely contains one is data.
  for (const char* name : {"DB_URL", "API_KEY", "CLASSPATH_EXTRA", "MY_PATH", "PATHS", "ENVIRONMENT", "APP_ENV",
                           "IFS_MODE", "PS40", "OLD_PRELOAD", "SHELL_OPTS_X", "HTTP_PROXY_PORT", "PERL", "NODE",
                           "XAWS_REGION", "_1PASSWORD"}) {
    // Several names sit one character away from a match: OLD_PRELOAD is LD_PRELOAD behind an O,
    // and PS40 is PS4 with a digit added.
    EXPECT_FALSE(is_steering_variable(name)) << name;
  }
}

TEST(SteeringVariables, RefusalNamesTheFirstUnallowedParameterAndVariable) {
  // Each pair is the variable first, then the parameter it comes from. Two of the three are
  // steering, so the order decides which is reported.
  const std::vector<std::pair<std::string, std::string>> vars{
      {"DB_URL", "/app/a/db-url"}, {"LD_PRELOAD", "/app/a/ld-preload"}, {"PATH", "/app/a/path"}};
  EXPECT_EQ(steering_refusal(vars, {}, "nothing was run."),
            "The parameter /app/a/ld-preload would set the environment variable LD_PRELOAD, which changes what "
            "programs load, run or trust; nothing was run. If you mean it, allow it by name with --allow-env "
            "LD_PRELOAD.");
  // Allowing LD_PRELOAD lifts only that name, and the refusal moves on to PATH. Both must be
  // allowed before the text is empty.
  EXPECT_NE(steering_refusal(vars, {"LD_PRELOAD"}, "x").find("/app/a/path would set the environment variable PATH,"),
            std::string::npos);
  EXPECT_EQ(steering_refusal(vars, {"LD_PRELOAD", "PATH"}, "x"), "");
  EXPECT_EQ(steering_refusal({{"DB_URL", "/app/a/db-url"}}, {}, "x"), "");
}

}  // namespace
}  // namespace zelko
