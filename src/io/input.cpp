#include "io/input.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <random>

#include "build_settings.hpp"
#include "util/exit_request.hpp"
#include "util/list_rendering.hpp"
#include "util/text.hpp"
#include "io/run_end.hpp"

namespace zelko {

namespace {

LineSource* installed_source = nullptr;
// The form for scripts of the command asking, while a ScopedScriptForm lives.
std::optional<std::string> script_form;

// Both bounds are included, so there are 11 equally likely results, 0 to 10. The engine is static
// and is seeded once, on the first draw.
int random_hint_draw() {
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 10)(engine);
}

// Returns a reference so that get_mfa() and ScopedHintDraw work on the same function object, which
// is created on first use.
std::function<int()>& hint_draw() {
  static std::function<int()> draw = random_hint_draw;
  return draw;
}

// A question cannot be answered from input that has ended; looping questions would spin forever.
std::string answer_or_end(std::optional<std::string> line) {
  if (!line && script_form) {
    // The question's prompt is left without its line break: end it, so the one line stands alone.
    std::cout << std::endl;
    std::cerr << INPUT_ENDED_MESSAGE << " In scripts use: " << *script_form << std::endl;
    throw ExitRequest{INPUT_ENDED_SCRIPT_STATUS};
  }
  if (!line) {
    std::cout.flush();
    std::cerr << INPUT_ENDED_MESSAGE << std::endl;
    throw ExitRequest{1};
  }
  return std::move(*line);
}

std::string plain(const std::string& prompt) { return answer_or_end(Input::source().plain_line(prompt)); }

std::string hidden(const std::string& prompt) { return answer_or_end(Input::source().hidden_line(prompt)); }

std::string editor(EditorRequest request) { return answer_or_end(Input::source().editor_line(request)); }

// Shorthand for a question with completion over `words` but no default text, colouring or style.
std::string editor(const std::string& prompt, const std::vector<std::string>& words) {
  return editor(EditorRequest{prompt, WordCompleter{words}, std::nullopt, {}, std::nullopt});
}


bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Asks an editor-line question with completion over `valid` until the answer is one of them;
// each miss prints `miss(answer)`.
std::string choose(const std::string& prompt, const std::vector<std::string>& valid,
                   const std::function<std::string(const std::string&)>& miss) {
  while (true) {
    std::string answer = editor(prompt, valid);
    // The comparison is exact, with no trimming or change of case: where the list has "admin", the
    // answer "Admin" is asked for again.
    if (contains(valid, answer)) return answer;
    // `miss` may be empty, as in select_provider_name(), and calling an empty std::function would
    // throw; the question is then repeated without a message.
    if (miss) std::cout << miss(answer) << std::endl;
  }
}

// A plain-line yes/no where an empty answer means yes.
bool yes_by_default(const std::string& prompt, const std::function<void()>& before = {}) {
  while (true) {
    // Runs before every attempt, so the colour sample of select_enable_colors() is shown again
    // after an answer that was not understood.
    if (before) before();
    const std::string answer = to_lower(plain(prompt));
    // Enter, "y" and "Y" all mean yes; a full "yes" matches neither test and repeats the question.
    if (answer.empty() || answer == "y") return true;
    if (answer == "n") return false;
  }
}

}  // namespace

// ---- where answers come from ----

LineSource& Input::source() { return installed_source ? *installed_source : terminal_line_source(); }

// The initialiser saves the current source before the body replaces it; the destructor relies on
// that order to restore the right one.
Input::ScopedSource::ScopedSource(LineSource& source) : previous_(installed_source) { installed_source = &source; }

Input::ScopedSource::~ScopedSource() { installed_source = previous_; }

Input::ScopedScriptForm::ScopedScriptForm(std::string form) : previous_(std::move(script_form)) {
  script_form = std::move(form);
}

Input::ScopedScriptForm::~ScopedScriptForm() { script_form = std::move(previous_); }

// Moving the old function out leaves the shared object in an unspecified state until the body
// assigns the new one.
Input::ScopedHintDraw::ScopedHintDraw(std::function<int()> draw) : previous_(std::move(hint_draw())) {
  hint_draw() = std::move(draw);
}

Input::ScopedHintDraw::~ScopedHintDraw() { hint_draw() = std::move(previous_); }

// ---- building blocks ----

std::string Input::input(const PromptText& message, const std::optional<WordCompleter>& completer,
                         const std::optional<std::string>& dflt, bool optional, std::size_t min_length,
                         const LineColouring& lexer, const std::optional<PromptStyle>& style) {
  PromptText prompt = message;
  prompt.prepend("\n");
  // Measures the message as passed in, without the newline just prepended: 15 characters keep the
  // arrow on the same line, 16 move it to a line of its own.
  prompt.append(message.length() > 15 ? "\n  -> " : " -> ");

  while (true) {
    std::string answer;
    // A completer takes precedence over a default, and only a question with neither is read as a
    // plain line, where colouring and style are not used.
    if (completer) answer = editor(EditorRequest{prompt, completer, std::nullopt, lexer, style});
    else if (dflt) answer = editor(EditorRequest{prompt, std::nullopt, dflt, lexer, style});
    else answer = plain(prompt.plain());

    // An optional answer goes back as typed: untrimmed, possibly empty, and not held to
    // min_length.
    if (optional) return answer;
    if (PromptText(answer).length() < min_length) {
      std::cout << "\nInvalid input. it must be at least " << min_length << " characters in length.\n" << std::endl;
      // Emptying the answer makes the check below fail, which is what sends the loop round again.
      answer.clear();
    }
    std::string trimmed(trim(answer));
    // The length was measured before trimming, so three spaces satisfy a min_length of 3 but end
    // up empty here and the question is repeated. An empty result is refused even when min_length
    // is 0.
    if (!trimmed.empty()) return trimmed;
  }
}

std::string Input::hidden_input(const std::string& message, const std::optional<std::string>& dflt) {
  const std::string prompt = "\n" + message + (PromptText(message).length() > 15 ? "\n  -> " : " -> ");
  while (true) {
    std::string trimmed(trim(hidden(prompt)));
    if (!trimmed.empty()) return trimmed;
    if (dflt) return *dflt;
  }
}

std::string Input::plain_line(const std::string& prompt) { return plain(prompt); }

std::string Input::editor_line(const EditorRequest& request) { return editor(request); }

bool Input::y_n_input(const std::string& message, bool default_yes, bool invalid_no) {
  const std::string default_letter = default_yes ? "y" : "n";
  const std::string prompt = "\n" + message + " \n " + (default_yes ? "(Y/n)" : "(y/N)") + ": -> ";
  std::string answer;
  while (true) {
    answer = to_lower(trim(editor(prompt, {"y", "n"})));
    // Comes after trimming, so an answer of blanks also takes the default.
    if (answer.empty()) answer = default_letter;
    if (answer == "y" || answer == "n") break;
    // With invalid_no set, anything unrecognised, such as "maybe", counts as no at once; otherwise
    // the question is asked again.
    if (invalid_no) return false;
  }
  std::cout << std::endl;
  return answer == "y";
}

std::string Input::select(const std::string& message, const std::vector<std::string>& valid_options,
                          const std::optional<std::string>& dflt) {
  // Up to nine options are spelled out in the prompt; from ten on it holds only the message, and
  // the options are left to completion.
  const std::string prompt = valid_options.size() < 10
                                 ? message + "\nOptions: " + render_list(valid_options) + "\n -> "
                                 : message + " -> ";
  // With a default the user is likely to edit it, so any part of an option may be typed.
  const WordCompleter completer{valid_options, dflt.has_value()};
  std::string answer;
  // An empty answer is refused separately, so it repeats the question even if the options contain
  // an empty string.
  do {
    answer = editor(EditorRequest{prompt, completer, dflt, {}, std::nullopt});
  } while (answer.empty() || !contains(valid_options, answer));
  std::cout << std::endl;
  return answer;
}

// ---- questions ----

std::string Input::get_user(const std::string& provider) {
  std::string user = plain(provider + " username: ");
  run_end::unless_plain(!user.empty(), "You must input a valid OKTA username");
  return user;
}

std::string Input::get_password(const std::string& provider) {
  std::string password = hidden(provider + " password: ");
  run_end::unless_plain(!password.empty(), "You must input a valid OKTA password");
  return password;
}

std::string Input::select_role(const std::vector<std::string>& valid_roles) {
  // Rendered once for both the prompt and the miss messages. The lambda may hold it by reference
  // because choose() calls it only before returning.
  const std::string listed = render_list(valid_roles);
  return choose("What type of user are you? Options are: " + listed + ": \n -> ", valid_roles,
                [&](const std::string& a) { return a + " is not a valid user type. Please select from: " + listed; });
}

std::string Input::select_region() {
  const std::string listed = render_list(AWS_REGIONS);
  return choose("Please input the AWS region to associate zelko with: ", AWS_REGIONS, [&](const std::string& a) {
    return a + " is not a valid AWS Region, please choose from: " + listed;
  });
}

std::string Input::select_default_account(const std::vector<std::string>& valid_envs) {
  const std::string listed = render_list(valid_envs);
  return choose("Please select a default account. All commands without the specified `--env` parameter will "
                "run against this account. \n Options are: " +
                    listed + ": \n -> ",
                valid_envs,
                [&](const std::string& a) { return a + " is not a valid environment type. Please select from: " + listed; });
}

bool Input::select_enable_colors() {
  // The sample must be coloured whatever the current setting, or it could not be judged.
  const Color c = colors_for(true);
  return yes_by_default(" (Y/n?): -> ", [&] {
    std::cout << "\nEnable colored output? (Colors: " << c.fg_rd << "RED" << c.rs << " " << c.fg_bl << "BLUE" << c.rs
              << " " << c.fg_gr << "GREEN" << c.rs << " <-- If you see weirdness, select N" << std::endl;
  });
}

bool Input::select_mfa_enabled() { return yes_by_default("Use Multi-factor authentication Y/n?: "); }

// The false makes Enter mean no, so the result is true only after an explicit "y".
bool Input::select_auto_mfa() {
  return y_n_input(
      "Would you like to save your MFA secret to your keychain and have Zelko generate one time pass codes on your "
      "behalf? ",
      false);
}

std::string Input::get_mfa_secret() {
  std::cout << "You have selected that you would like to have `zelko` auto-generate one-time pass codes for you. "
               "This is going to save you a lot of time, but we'll need to save your MFA secret to your OS "
               "keychain.\n\nYour MFA secret is a text string that looks something like this: `QWERT7PLMZX3HBNV`. "
               "This is the text representation of the QR Code you would would scan with an authenticator app. \n\n"
            << std::endl;
  // Returned as typed; an empty answer is not rejected here, unlike in get_mfa().
  return plain("Please input your MFA secret: -> ");
}

std::string Input::select_provider_name(const std::vector<std::string>& names) {
  const std::string prompt = "Please select an authentication provider. Options are: " + render_list(names) + ": ";
  return choose(prompt, names, {});
}

std::string Input::get_mfa(bool display_hint, const std::optional<Color>& color) {
  if (display_hint && hint_draw()() == 10) {
    const Color c = color.value_or(Color());
    std::cout << c.fg_bl << "Hint:" << c.rs
              << " Tired of typing in your MFA? Consider saving your MFA secret to your keychain and let zelko "
                 "securely auto-generate tokens for you. \n"
              << c.fg_bl << "More info:" << c.rs << " " << INSTALL_URL << "\n\n";
  }
  std::string mfa = plain("Please input the MFA associated with your user: ");
  run_end::unless_plain(!mfa.empty(), "You must input a valid mfa");
  return mfa;
}

std::string Input::select_kms_key(const std::vector<std::string>& valid_keys,
                                  const std::optional<std::string>& dflt) {
  return select("Select an encryption key: ", valid_keys, dflt);
}

bool Input::is_secret(bool default_yes) { return y_n_input("Is this value a secret?", default_yes); }

}  // namespace zelko
