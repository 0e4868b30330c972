#pragma once
// The questions zelko asks at the terminal: the building blocks commands use for their own
// one-off questions (input, y_n_input, select) and the shared questions of setup and
// authentication. Every operation blocks until it has an acceptable answer, ends the run
// (ExitRequest) when a validating question gets an empty one, and reads through a LineSource,
// so tests can script the answers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/color.hpp"
#include "io/line_source.hpp"

namespace zelko {

// The regions select_region accepts, in the order they are offered.
inline const std::vector<std::string> AWS_REGIONS = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",    "af-south-1",   "ap-east-1",
    "ap-east-2",      "ap-northeast-3", "ap-northeast-2", "ap-northeast-1", "ap-southeast-1", "ap-southeast-2",
    "ca-central-1",   "cn-north-1",     "cn-northwest-1", "eu-central-1", "eu-west-1",    "eu-west-2",
    "eu-west-3",      "eu-north-1",     "me-south-1",     "sa-east-1",    "us-gov-east-1", "us-gov-west-1",
};

// Printed on standard error when input ends while a question waits; the run then ends with status 1.
inline constexpr const char* INPUT_ENDED_MESSAGE = "Input ended before an answer was given.";
// The run's status when input ends at a question of a command that has a form for scripts:
// the same status as a usage error, since the caller should have used that form.
inline constexpr int INPUT_ENDED_SCRIPT_STATUS = 2;

class Input {
 public:
  // ---- building blocks ----

  // Free text. A completer gives an editor line with completion; otherwise a default gives an
  // editor line pre-filled with it (a default is ignored when a completer is given); otherwise a
  // plain line. `lexer` colours the typed text and `style` the prompt's fragments (editor lines
  // only). Unless `optional`, asks again while the answer is blank or shorter than `min_length`,
  // and returns it trimmed; with `optional`, returns the first answer as typed.
  static std::string input(const PromptText& message, const std::optional<WordCompleter>& completer = std::nullopt,
                           const std::optional<std::string>& dflt = std::nullopt, bool optional = false,
                           std::size_t min_length = 0, const LineColouring& lexer = {},
                           const std::optional<PromptStyle>& style = std::nullopt);
  static bool y_n_input(const std::string& message, bool default_yes = true, bool invalid_no = false);
  // Free text read as a hidden line (nothing typed is shown), framed as `input` frames its
  // message; returns it trimmed. A blank answer gives `dflt` when there is one, else the
  // question is asked again. For secrets.
  static std::string hidden_input(const std::string& message, const std::optional<std::string>& dflt = std::nullopt);
  // One line exactly as typed after exactly this prompt, with nothing added around it.
  static std::string plain_line(const std::string& prompt);
  // One editor line (completion, styled prompt) exactly as typed after exactly this prompt.
  static std::string editor_line(const EditorRequest& request);
  static std::string select(const std::string& message, const std::vector<std::string>& valid_options,
                            const std::optional<std::string>& dflt = std::nullopt);

  // ---- questions ----

  static std::string get_user(const std::string& provider = "Please input");
  static std::string get_password(const std::string& provider = "Please input");
  // The chosen role's name.
  static std::string select_role(const std::vector<std::string>& valid_roles);
  static std::string select_region();
  // The chosen account's environment name.
  static std::string select_default_account(const std::vector<std::string>& valid_envs);
  static bool select_enable_colors();
  static bool select_mfa_enabled();
  static bool select_auto_mfa();
  static std::string get_mfa_secret();
  // One of the provider names offered, as typed (the settings layer resolves it).
  static std::string select_provider_name(const std::vector<std::string>& names);
  static std::string get_mfa(bool display_hint = false, const std::optional<Color>& color = std::nullopt);
  // With a default (the key a secret already has), the line starts with it filled in.
  static std::string select_kms_key(const std::vector<std::string>& valid_keys,
                                    const std::optional<std::string>& dflt = std::nullopt);
  // `default_yes` when the value already is a secret: Enter must keep it one.
  static bool is_secret(bool default_yes = false);

  // ---- where answers come from ----

  // The terminal, unless a ScopedSource is in place.
  static LineSource& source();

  // Makes every question read from `source` while it lives (tests, and tools that script answers).
  class ScopedSource {
   public:
    explicit ScopedSource(LineSource& source);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

   private:
    LineSource* previous_;
  };

  // While it lives, input ending at a question ends the run with one line on standard error
  // naming `form`, the command's form for scripts, and INPUT_ENDED_SCRIPT_STATUS: answers
  // piped into an interactive command that run out mean a script wanted that form.
  class ScopedScriptForm {
   public:
    explicit ScopedScriptForm(std::string form);
    ~ScopedScriptForm();
    ScopedScriptForm(const ScopedScriptForm&) = delete;
    ScopedScriptForm& operator=(const ScopedScriptForm&) = delete;

   private:
    std::optional<std::string> previous_;
  };

  // get_mfa shows its hint when a draw from 0 to 10 gives 10. This replaces the random draw
  // while it lives.
  class ScopedHintDraw {
   public:
    explicit ScopedHintDraw(std::function<int()> draw);
    ~ScopedHintDraw();
    ScopedHintDraw(const ScopedHintDraw&) = delete;
    ScopedHintDraw& operator=(const ScopedHintDraw&) = delete;

   private:
    std::function<int()> previous_;
  };
};

}  // namespace zelko
