#include "util/steering_variables.hpp"

#include <algorithm>
#include <iterator>
#include <cctype>

namespace zelko {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Whole names.
constexpr std::string_view EXACT[] = {
    // Shells: start-up files, options, tracing prompts and word splitting.
    "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "PS4", "IFS", "PATH", "CDPATH", "PROMPT_COMMAND", "ZDOTDIR",
    // The C library: character-set modules, locales, tunables and name resolution.
    "GCONV_PATH", "LOCPATH", "NLSPATH", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "RES_OPTIONS",
    "RESOLV_HOST_CONF",
    // Interpreters' options and module paths.
    "NODE_OPTIONS", "NODE_PATH", "RUBYOPT", "RUBYLIB", "JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS",
    "CLASSPATH",
    // Proxies (curl, Python, Go and the AWS SDKs read them in either case).
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "FTP_PROXY",
    // CA bundles: who is trusted on TLS connections.
    "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "NODE_EXTRA_CA_CERTS",
    "GIT_SSL_CAINFO",
    // Programs git and ssh run on the user's behalf.
    "GIT_SSH", "GIT_SSH_COMMAND", "GIT_EXEC_PATH", "GIT_PROXY_COMMAND"};

// Families, by how their names begin.
constexpr std::string_view PREFIXES[] = {"LD_", "DYLD_", "BASH_FUNC_", "PERL5", "PYTHON", "AWS_"};

}  // namespace

bool is_steering_variable(std::string_view name) {
  const std::string u = upper(name);
  if (std::find(std::begin(EXACT), std::end(EXACT), u) != std::end(EXACT)) return true;
  return std::any_of(std::begin(PREFIXES), std::end(PREFIXES), [&](std::string_view p) { return u.starts_with(p); });
}

std::string steering_refusal(const std::vector<std::pair<std::string, std::string>>& variables,
                             const std::vector<std::string>& allowed, std::string_view consequence) {
  for (const auto& [variable, parameter] : variables) {
    if (!is_steering_variable(variable)) continue;
    if (std::find(allowed.begin(), allowed.end(), variable) != allowed.end()) continue;
    return "The parameter " + parameter + " would set the environment variable " + variable +
           ", which changes what programs load, run or trust; " + std::string(consequence) +
           " If you mean it, allow it by name with --allow-env " + variable + ".";
  }
  return "";
}

}  // namespace zelko
