#pragma once
// What happens to an error nobody expected: it is written to a private log file under
// ~/.zelko/errors, shown to the user, and, when the user has error reporting switched on and
// agrees, sent to the observability API with anything that looks like a secret wiped.

#include <ctime>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/color.hpp"
#include "settings/cli_defaults.hpp"

namespace zelko {

// The error's kind (its type) and message, with the errors it was raised from, one per line.
// C++ keeps no record of the calls an exception passed through, so none is shown.
std::string describe_error(const std::exception_ptr& error);

// A line that looks like it holds a secret: one that contains `needle` (in any letter case
// when `any_case`; the needle is then lower case). `text` is the pattern's name in reports.
struct SecretPattern {
  std::string text;
  std::string needle;
  bool any_case = false;

  bool found_in(std::string_view line) const;
};

class ZelkoErrorReporter {
 public:
  // Tested in this order; the first found in any line of a description wins.
  static const std::vector<SecretPattern>& secret_patterns();

  explicit ZelkoErrorReporter(const CLIDefaults& cli_defaults, std::ostream& out = std::cout);

  bool reporting_enabled() const { return reporting_enabled_; }

  // Logs the error, shows it and, with consent, reports it (report_error).
  void log_error(const std::string& command, const std::exception_ptr& error);
  // Sends the sanitised error; does nothing while reporting is switched off. A refusal by the
  // API ends the run with status 1; a failure to send at all is thrown.
  void report_error(const std::string& command, const std::exception_ptr& error);

  // The description fit to leave the machine: the text itself, or a notice naming the pattern
  // that wiped it.
  static std::string sanitize(const std::exception_ptr& error);
  static std::string sanitize(const std::string& description, const std::string& what = "Stacktrace");

  // "2024-03-05-14-07-09.log" for that local time.
  static std::string log_file_name(const std::tm& local_time);
  // `name`, or "<stem>-2.log", "-3"... when taken, created empty in `dir` so no one else takes it.
  static std::string claim_log_name(const std::filesystem::path& dir, const std::string& name);
  // The log file's content.
  static std::string log_content(const std::string& command, const std::string& description);
  // The body of "/v1/log-error".
  static nlohmann::ordered_json report_body(const std::string& command, const std::string& description);

  // Whether the user has been shown the error (the banner and its description).
  bool shown() const { return shown_; }

 private:
  std::string write_log(const std::string& command, const std::string& description) const;

  Color c_;
  bool reporting_enabled_;
  std::ostream& out_;
  bool shown_ = false;
};

}  // namespace zelko
