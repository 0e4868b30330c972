/*
 * Reads names, options and standard input for the script forms, and turns failures into one line
 * on standard error with an exit status. Whatever goes wrong here reaches end, which throws
 * ExitRequest instead of stopping the process, so the stack unwinds before the run finishes. A
 * form takes its names and options first, then does its work inside guarded.
 */
#include "commands/script_forms.hpp"

#include <time.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>

#include <unistd.h>

#include "aws/errors.hpp"
#include "io/input.hpp"
#include "util/exit_request.hpp"
#include "util/value_error.hpp"
#include "util/program.hpp"
#include "util/text.hpp"

namespace zelko::script_form {

void end(int status, const std::string& message) {
  // Flushed first, so that data already written comes before the error line when both streams
  // share one destination.
  std::cout.flush();
  std::cerr << CLI_NAME << ": " << terminal_safe(message) << std::endl;
  throw ExitRequest{status};
}

std::vector<std::string> names_of(const ParsedArgs& args, const std::string& what) {
  std::vector<std::string> names = args.positionals;
  for (const auto& n : args.all(vocab::NAME_OPT.standardized_name())) names.push_back(n);
  if (names.empty()) end(USAGE, "give at least one " + what + " (after the command, or with --name).");
  return names;
}

std::vector<std::string> exactly(const ParsedArgs& args, std::size_t count, const std::string& usage) {
  std::vector<std::string> names = args.positionals;
  for (const auto& n : args.all(vocab::NAME_OPT.standardized_name())) names.push_back(n);
  if (names.size() != count) end(USAGE, "usage: " + usage);
  return names;
}

std::optional<std::string> text_of(const ParsedArgs& args, const CliCommand& option) {
  return args.text(option.standardized_name());
}

bool flag_of(const ParsedArgs& args, const CliCommand& option) { return args.flag(option.standardized_name()); }

std::string output_of(const ParsedArgs& args, const std::vector<std::string>& allowed) {
  const auto given = text_of(args, vocab::OUTPUT);
  // The front element is the default, so allowed must hold at least one entry.
  if (!given) return allowed.front();
  for (const auto& a : allowed)
    if (a == *given) return a;
  std::string names;
  for (const auto& a : allowed) names += (names.empty() ? "" : ", ") + a;
  end(USAGE, "unknown --output " + *given + ". Choose one of: " + names + ".");
}

void guarded(const std::string& name, const std::function<void()>& body) {
  try {
    body();
  } catch (const aws::AwsServiceError& e) {
    // end does not return, so the first test that matches decides the wording. What it throws
    // leaves guarded, because sibling handlers do not catch an exception raised inside a handler.
    if (aws::is_decryption_denied(e)) end(FAILED, "you may not decrypt the value of " + name + ": " + e.message());
    if (aws::is_access_denied(e)) end(FAILED, "access denied to " + name + ": " + e.message());
    end(FAILED, name + ": " + e.code() + ": " + e.message());
  } catch (const aws::AwsValidationError& e) {
    // A request Parameter Store would refuse, stopped before it was sent.
    end(FAILED, name + ": " + e.what());
  } catch (const aws::AwsAnswerLostError& e) {
    end(FAILED, name + ": " + e.what());
  } catch (const ValueError& e) {
    end(FAILED, e.what());
  }
}

std::string read_standard_input(const std::string& what) {
  if (::isatty(STDIN_FILENO) == 1) {
    auto line = Input::source().hidden_line(what + " (not shown): ");
    // The Enter key was not echoed either, so the line break is written here.
    std::cout << std::endl;
    return line.value_or("");
  }
  // Stream buffer iterators skip no whitespace, so newlines, including a final one, stay in the
  // value.
  return std::string{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

std::string utc_iso8601(long long millis) {
  long long seconds = millis / 1000;
  long long ms = millis % 1000;
  // Division truncates toward zero, so times before 1970 are adjusted to keep the milliseconds in
  // 0 to 999. For -1, seconds 0 and ms -1 become -1 and 999, giving 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm utc {};
  char text[40];
  // A time that cannot be expressed as a calendar date is returned as its plain count of
  // milliseconds.
  if (gmtime_r(&t, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0) {
    return std::to_string(millis);
  }
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03lldZ", text, ms);
  return full;
}

}  // namespace zelko::script_form
