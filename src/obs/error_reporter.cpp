#include "obs/error_reporter.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "build_settings.hpp"
#include "util/program.hpp"
#include "io/input.hpp"
#include "obs/obs_api.hpp"
#include "util/atomic_file.hpp"
#include "util/validation_error.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "io/run_end.hpp"
#include "util/platform.hpp"

namespace zelko {

namespace {

constexpr std::chrono::milliseconds REPORT_TIMEOUT{15000};

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  std::string kind = status == 0 && plain ? std::string(plain.get()) : std::string(name);
  // std::throw_with_nested wraps the thrown type in a library type; the user threw the inner one.
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  if (kind.rfind(wrapper, 0) == 0 && kind.back() == '>') {
    kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
  }
  return kind;
}

// Appends "kind: message" for the error and then for each error it was raised from.
void describe_into(const std::exception_ptr& error, std::string& out) {
  if (!out.empty()) out += "\nRaised from:\n";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    out += demangle(typeid(e).name()) + ": " + e.what();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
      describe_into(nested->nested_ptr(), out);
    }
  } catch (const ZelkoValidationError& e) {
    out += "zelko::ZelkoValidationError: " + e.message();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += type != nullptr ? demangle(type->name()) : std::string("unknown error");
  }
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string rule(const Color& c, std::size_t dashes) { return c.fg_bl + std::string(dashes, '-') + c.rs; }

}  // namespace

std::string describe_error(const std::exception_ptr& error) {
  std::string out;
  describe_into(error, out);
  return out;
}

const std::vector<SecretPattern>& ZelkoErrorReporter::secret_patterns() {
  // The prefix of long-term AWS access key ids, "pass" in any case, and the prefix of the
  // temporary key ids that zelko's own sessions carry.
  static const std::vector<SecretPattern> patterns{
      {".*AKIA.*", "AKIA", false}, {".*[pP][aA][sS][sS].*", "pass", true}, {".*ASIA.*", "ASIA", false}};
  return patterns;
}

bool SecretPattern::found_in(std::string_view line) const {
  // A plain search, linear in the line's length: a regular expression engine that backtracks
  // recurses once per character and overflows the stack on a long line.
  if (!any_case) return line.find(needle) != std::string_view::npos;
  const auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
  return std::search(line.begin(), line.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != line.end();
}

ZelkoErrorReporter::ZelkoErrorReporter(const CLIDefaults& cli_defaults, std::ostream& out)
    : c_(colors_for(cli_defaults.colors_enabled)),
      reporting_enabled_(cli_defaults.report_errors.value_or(false) && !obs::do_not_track()),
      out_(out) {}

std::string ZelkoErrorReporter::sanitize(const std::exception_ptr& error) { return sanitize(describe_error(error)); }

std::string ZelkoErrorReporter::sanitize(const std::string& description, const std::string& what) {
  // The needles hold no line break, so searching the whole text is searching every line.
  for (const auto& pattern : secret_patterns()) {
    if (pattern.found_in(description)) return what + " wiped because matcher: " + pattern.text + " matched it. ";
  }
  return description;
}

std::string ZelkoErrorReporter::log_file_name(const std::tm& t) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d-%02d-%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return name;
}

std::string ZelkoErrorReporter::log_content(const std::string& command, const std::string& description) {
  return "Command: " + command + "\n\n\n" + description;
}

nlohmann::ordered_json ZelkoErrorReporter::report_body(const std::string& command, const std::string& description) {
  nlohmann::ordered_json body;
  // The command line is the user's own text too; it leaves the machine under the same rule.
  body["command"] = sanitize(command, "Command");
  body["os"] = platform::os_name();
  body["stacktrace"] = sanitize(description);
  body["version"] = std::string(VERSION);
  return body;
}

std::string ZelkoErrorReporter::write_log(const std::string& command, const std::string& description) const {
  const std::filesystem::path dir = ERROR_LOG_DIR;
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) throw std::filesystem::filesystem_error("Unable to create the error log directory", dir, ec);
  const std::string name = claim_log_name(dir, log_file_name(local_now()));
  // The log keeps the unsanitised description, which may hold a secret: only its owner reads it.
  write_file_atomically(dir / name, log_content(command, description), 0600, true);
  return name;
}

std::string ZelkoErrorReporter::claim_log_name(const std::filesystem::path& dir, const std::string& name) {
  // Errors of the same second (two processes, or one error report failing another) each
  // keep their own file: the name is claimed by creating it, "-2", "-3"... when it is taken.
  const std::string stem = name.substr(0, name.size() - 4);
  for (int n = 1; n <= 1000; ++n) {
    const std::string candidate = n == 1 ? name : stem + "-" + std::to_string(n) + ".log";
    const int fd = ::open((dir / candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      throw std::filesystem::filesystem_error("Unable to create the error log", dir / candidate,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  throw std::runtime_error("Too many error logs for one second in " + dir.string());
}

void ZelkoErrorReporter::log_error(const std::string& command, const std::exception_ptr& error) {
  const std::string description = describe_error(error);
  const std::string file_name = write_log(command, description);

  out_ << "\n\n" << c_.fg_bl << "---------------------ERROR ENCOUNTERED --------------------" << c_.rs << "\n\n";
  out_ << c_.fg_rd << "Zelko experienced the following irrecoverable error. Please consider reporting this error."
       << c_.rs << "\n";
  // The error may quote what a service or a file held: shown, never obeyed by the terminal. The
  // log file keeps it as it was.
  out_ << terminal_safe(description) << "\n";
  out_ << "\n\n" << rule(c_, 59) << "\n\n" << std::flush;
  shown_ = true;

  if (!reporting_enabled_) return;
  if (Input::y_n_input("Would you like to report this to Zelko's developer(s)?", true)) {
    report_error(command, error);
  } else {
    out_ << "Error was not reported. Please consider reporting this error on our Github: " << ZELKO_GITHUB
         << ". Error details have been logged to this file: " << c_.fg_bl << "~/.zelko/errors/" << file_name << c_.rs
         << ". Farewell! \n"
         << std::flush;
  }
}

void ZelkoErrorReporter::report_error(const std::string& command, const std::exception_ptr& error) {
  if (!reporting_enabled_) return;
  const auto answer = obs::post_json("/v1/log-error", report_body(command, describe_error(error)), REPORT_TIMEOUT);
  run_end::unless_plain(answer.status == 200,
                      std::string("Unable to report this error to Zelko. Please consider opening a ticket on the zelko "
                                  "github repo: ") +
                          ZELKO_GITHUB);
  out_ << "We are so sorry you experienced this error! This error has been anonymously reported to the Zelko "
          "development team. \n\nIf you don't want to be prompted to report errors, you can disable the error "
          "reporting by running `zelko --configure`.\n";
  out_ << "\n\n" << rule(c_, 56) << "\n\n" << std::flush;
}

}  // namespace zelko
