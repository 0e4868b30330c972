// Test-only driver for the terminal prompts: asks questions through Input, exactly as zelko
// does, and prints each result so an end-to-end test can check what a person typing (or a
// pipe) gets back.
//
//   prompt_driver <question> [arguments] [+ <question> [arguments] ...]
//
// Questions and their arguments:
//   input <message> [--complete w1,w2,...] [--middle] [--sentence] [--default TEXT] [--optional]
//         [--min N] [--lexer] [--styled]
//   y_n <message> [--default-no] [--invalid-no]
//   select <message> [--default TEXT] <option>...
//   get_user [provider]          get_password [provider]
//   select_role <role>...        select_region
//   select_default_account <env>...
//   select_enable_colors         select_mfa_enabled       select_auto_mfa
//   get_mfa_secret               select_provider          get_mfa [--hint]
//   select_kms_key <key>...      is_secret
//
// Each answer is printed as "RESULT=[<value>]" on its own line; the exit status is the one the
// run would end with.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "io/color.hpp"
#include "io/input.hpp"
#include "io/lexer.hpp"
#include "io/terminal_restore.hpp"
#include "settings/cli_defaults.hpp"
#include "util/exit_request.hpp"

namespace {

using zelko::Input;

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

struct Args {
  std::vector<std::string> positional;
  std::vector<std::string> flags;
  std::optional<std::string> value(const std::string& name) const {
    for (std::size_t i = 0; i + 1 < flags.size(); ++i)
      if (flags[i] == name) return flags[i + 1];
    return std::nullopt;
  }
  bool has(const std::string& name) const {
    for (const auto& f : flags)
      if (f == name) return true;
    return false;
  }
};

Args parse(const std::vector<std::string>& words) {
  static const std::vector<std::string> with_value = {"--complete", "--default", "--min"};
  Args a;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("--")) {
      a.flags.push_back(words[i]);
      bool takes_value = false;
      for (const auto& w : with_value) takes_value = takes_value || w == words[i];
      if (takes_value && i + 1 < words.size()) a.flags.push_back(words[++i]);
    } else {
      a.positional.push_back(words[i]);
    }
  }
  return a;
}

std::string first(const Args& a, const std::string& fallback = "") {
  return a.positional.empty() ? fallback : a.positional.front();
}

std::vector<std::string> rest(const Args& a) {
  return a.positional.size() > 1 ? std::vector<std::string>(a.positional.begin() + 1, a.positional.end())
                                 : std::vector<std::string>{};
}

std::string show(bool b) { return b ? "true" : "false"; }

std::string ask(const std::string& question, const Args& a) {
  if (question == "input") {
    std::optional<zelko::WordCompleter> completer;
    if (auto words = a.value("--complete"))
      completer = zelko::WordCompleter{split_commas(*words), a.has("--middle"), a.has("--sentence")};
    zelko::PromptText message = first(a);
    if (a.has("--styled")) {
      // The message tagged blue, then an untagged fragment: the second must stay uncoloured.
      message = zelko::PromptText{{"class:blue", first(a)}, {"", " (styled)"}};
    }
    std::size_t min_length = 0;
    if (auto m = a.value("--min")) min_length = static_cast<std::size_t>(std::stoul(*m));
    zelko::LineColouring lexer;
    if (a.has("--lexer")) lexer = zelko::ZelLexer::render;
    std::optional<zelko::PromptStyle> style;
    if (a.has("--styled")) style = zelko::zelko_style();
    return Input::input(message, completer, a.value("--default"), a.has("--optional"), min_length, lexer, style);
  }
  if (question == "y_n") return show(Input::y_n_input(first(a), !a.has("--default-no"), a.has("--invalid-no")));
  if (question == "select") return Input::select(first(a), rest(a), a.value("--default"));
  if (question == "get_user") return a.positional.empty() ? Input::get_user() : Input::get_user(first(a));
  if (question == "get_password") return a.positional.empty() ? Input::get_password() : Input::get_password(first(a));
  if (question == "select_role") return Input::select_role(a.positional);
  if (question == "select_region") return Input::select_region();
  if (question == "select_default_account") return Input::select_default_account(a.positional);
  if (question == "select_enable_colors") return show(Input::select_enable_colors());
  if (question == "select_mfa_enabled") return show(Input::select_mfa_enabled());
  if (question == "select_auto_mfa") return show(Input::select_auto_mfa());
  if (question == "get_mfa_secret") return Input::get_mfa_secret();
  if (question == "select_provider") return Input::select_provider_name(zelko::ProviderInfo::names());
  if (question == "get_mfa") return Input::get_mfa(a.has("--hint"), zelko::colors_for(true));
  if (question == "select_kms_key") return Input::select_kms_key(a.positional);
  if (question == "is_secret") return show(Input::is_secret());
  std::cerr << "prompt_driver: unknown question " << question << std::endl;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  zelko::install_interrupt_exit();
  std::vector<std::vector<std::string>> questions(1);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "+") questions.emplace_back();
    else questions.back().emplace_back(argv[i]);
  }
  if (questions.front().empty()) {
    std::cerr << "usage: prompt_driver <question> [arguments] [+ <question> ...]" << std::endl;
    return 2;
  }
  try {
    for (const auto& q : questions) {
      const std::vector<std::string> words(q.begin() + 1, q.end());
      const std::string result = ask(q.front(), parse(words));
      std::cout << "RESULT=[" << result << "]" << std::endl;
    }
  } catch (const zelko::ExitRequest& e) {
    return e.status;
  }
  return 0;
}
