/*
 * Puts prepared answers to the questions of Input and checks what was asked, what was printed and
 * what came back. Most tests go through run(), which replaces the answer source, captures both
 * output streams and turns an end of the run into a status. A test then checks that a result
 * exists before reading it, and looks at the recorded questions for their wording and the way they
 * were read. Once the prepared answers are used up, the next question meets the end of input,
 * which the later tests rely on. Where the terminal or a random draw would change the text, the
 * test fixes it first.
 */
#include "io/input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "env_guard.hpp"
#include "support/run_end.hpp"
#include "scripted_source.hpp"
#include "util/exit_request.hpp"

namespace zelko {
namespace {

using test::Asked;
using test::ScriptedSource;
using test::StreamCapture;

// Runs `ask` against scripted answers, capturing what it prints.
template <typename R>
struct Run {
  // Stays empty when the question ended the run instead of returning, so tests check it before
  // reading the value.
  std::optional<R> result;
  // Holds the status with which the question ended the run, if it did.
  std::optional<int> exit_status;
  // One entry for each time an answer was requested, including a request that found no answer
  // left.
  std::vector<Asked> asked;
  std::string out;
  std::string err;
};

// R is whatever the callable returns, and it cannot be void because Run stores it in an optional.
// Callers with a void question therefore wrap it in a lambda that returns 0.
template <typename F>
auto run(const std::vector<std::string>& answers, F&& ask) {
  using R = decltype(ask());
  Run<R> r;
  // Declared before the scope that installs it: destruction runs backwards, so the previous source
  // is in place again before this one goes away.
  ScriptedSource source(answers);
  Input::ScopedSource scoped(source);
  {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    // The assignment sits inside the callable, so it is skipped when the question ends the run and
    // the result stays empty.
    r.exit_status = test::exit_status_of([&] { r.result = ask(); });
    // The texts are copied out while the captures still exist; the inner block then gives the
    // streams back.
    r.out = out.str();
    r.err = err.str();
  }
  r.asked = source.asked;
  return r;
}

// ---- input ----

struct FramingCase {
  std::string message;
  std::string prompt;
};

// Below 16 characters the arrow follows the message on the same line; from 16 on it moves to a
// line of its own. The accented message has 14 characters but takes 18 bytes in UTF-8, so counting
// bytes would frame it the long way.
TEST(InputFreeText, FramesByMessageLength) {
  const FramingCase cases[] = {
      {"Name: ", "\nName:  -> "},
      {"fifteen chars!!", "\nfifteen chars!! -> "},           // 15: still short
      {"sixteen chars!!!", "\nsixteen chars!!!\n  -> "},     // 16: framed on its own line
      {"Which parameter would you like?", "\nWhich parameter would you like?\n  -> "},
      {"ünïcödé-15-chr", "\nünïcödé-15-chr -> "},             // characters, not bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run({"x"}, [&] { return Input::input(c.message); });
    // An assertion rather than an expectation, because the lines below index the first entry.
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0].kind, Asked::Plain);
    EXPECT_EQ(r.asked[0].prompt, c.prompt);
  }
}

// A completer, or a default without one, makes the question use the editor; the framing test above
// gives neither and gets a plain read.
TEST(InputFreeText, ReadingKindFollowsCompleterAndDefault) {
  const WordCompleter words{{"alpha", "beta"}, true, true};
  LineColouring colour = [](const std::string& s) { return "<" + s + ">"; };

  // Passes both a completer and a default to show which one wins.
  auto with_completer = run({"x"}, [&] { return Input::input("Name: ", words, "ignored", false, 0, colour); });
  ASSERT_EQ(with_completer.asked.size(), 1u);
  ASSERT_EQ(with_completer.asked[0].kind, Asked::Editor);
  const EditorRequest& req = *with_completer.asked[0].request;
  ASSERT_TRUE(req.completer.has_value());
  EXPECT_EQ(req.completer->words, words.words);
  EXPECT_TRUE(req.completer->match_middle);
  EXPECT_TRUE(req.completer->sentence);
  EXPECT_FALSE(req.initial.has_value()) << "a default is ignored when a completer is given";
  ASSERT_TRUE(static_cast<bool>(req.colouring));
  // Calling the function held in the request shows that the caller's own colouring was passed
  // through.
  EXPECT_EQ(req.colouring("ab"), "<ab>");

  auto with_default = run({"x"}, [&] { return Input::input("Name: ", std::nullopt, "dev"); });
  ASSERT_EQ(with_default.asked[0].kind, Asked::Editor);
  EXPECT_EQ(with_default.asked[0].request->initial, "dev");
  EXPECT_FALSE(with_default.asked[0].request->completer.has_value());

  auto styled = run({"x"}, [&] {
    return Input::input(PromptText{{"class:blue", "Pick"}, {"", " one"}}, std::nullopt, "a", false, 0, {},
                        zelko_style());
  });
  const auto& fragments = styled.asked[0].request->prompt.fragments();
  // Framing adds one fragment on each side of the two given, so the caller's first fragment sits
  // at index 1.
  ASSERT_EQ(fragments.size(), 4u);
  EXPECT_EQ(fragments[1].style, "class:blue");
  // The length is that of the joined text: "Pick one" has 8 characters, so the short framing
  // applies.
  EXPECT_EQ(styled.asked[0].prompt, "\nPick one -> ");
  EXPECT_EQ(styled.asked[0].request->style, zelko_style());
}

// The answers are used in order. The asks field is how many of them should be consumed, and
// length_messages how often the complaint about length should be printed.
struct AnswerCase {
  std::string name;
  std::vector<std::string> answers;
  bool optional;
  std::size_t min_length;
  std::string expected;
  std::size_t asks;
  int length_messages;
};

// A required answer is trimmed, and a blank one asks again without any message. An optional answer
// comes back exactly as typed and skips the length check. The length is taken before trimming: "
// ab" meets a minimum of 3 although the result "ab" has only 2. It counts characters, so "ü" is
// too short for 2 even though it takes two bytes.
TEST(InputFreeText, BlankShortAndOptionalAnswers) {
  const AnswerCase cases[] = {
      {"trimmed", {"  bob  "}, false, 0, "bob", 1, 0},
      {"blank asks again", {"   ", "", "\t", "bob"}, false, 0, "bob", 4, 0},
      {"optional empty returns at once", {"", "later"}, true, 0, "", 1, 0},
      {"optional keeps blanks as typed", {"  a "}, true, 0, "  a ", 1, 0},
      {"optional skips the length check", {"a"}, true, 2, "a", 1, 0},
      {"too short asks again", {"a", "ab"}, false, 2, "ab", 2, 1},
      {"length counts before trimming", {" ab"}, false, 3, "ab", 1, 0},
      {"length counts characters", {"ü", "üü"}, false, 2, "üü", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.answers, [&] { return Input::input("Name: ", std::nullopt, std::nullopt, c.optional, c.min_length); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.expected);
    // In the optional empty case a second answer is waiting, so this count shows that the first
    // one was accepted.
    EXPECT_EQ(r.asked.size(), c.asks);
    const std::string message =
        "\nInvalid input. it must be at least " + std::to_string(c.min_length) + " characters in length.\n\n";
    int found = 0;
    // Continues one character after each hit, so repeated complaints are counted and not just
    // detected.
    for (auto p = r.out.find(message); p != std::string::npos; p = r.out.find(message, p + 1)) ++found;
    EXPECT_EQ(found, c.length_messages) << r.out;
  }
}

// ---- y_n_input ----

struct YesNoCase {
  std::vector<std::string> answers;
  bool default_yes;
  // When set, an unknown answer counts as no at once; otherwise the question is put again.
  bool invalid_no;
  bool expected;
  std::size_t asks;
};

// Answers are trimmed and may be in either case, and a blank one takes the default. Only the
// single letters count: "yes" is refused, so "maybe", "yes", "y" takes three questions. With
// invalid_no set, "maybe" gives no even though the default is yes.
TEST(InputYesNo, AnswersDefaultsAndInvalid) {
  const YesNoCase cases[] = {
      {{""}, true, false, true, 1},
      {{""}, false, false, false, 1},
      {{"N "}, true, false, false, 1},
      {{" Y"}, false, false, true, 1},
      {{"   "}, false, false, false, 1},
      {{"maybe"}, true, true, false, 1},
      {{"maybe", "yes", "y"}, false, false, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers) + (c.default_yes ? " default yes" : " default no") +
                 (c.invalid_no ? " invalid_no" : ""));
    auto r = run(c.answers, [&] { return Input::y_n_input("Continue? ", c.default_yes, c.invalid_no); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.expected);
    ASSERT_EQ(r.asked.size(), c.asks);
    // The capital letter marks the answer that Enter gives.
    const std::string mark = c.default_yes ? "(Y/n)" : "(y/N)";
    EXPECT_EQ(r.asked[0].prompt, "\nContinue?  \n " + mark + ": -> ");
    ASSERT_EQ(r.asked[0].kind, Asked::Editor);
    EXPECT_EQ(r.asked[0].request->completer->words, (std::vector<std::string>{"y", "n"}));
    // A valid answer is followed by an empty line; an invalid one refused by invalid_no is not.
    EXPECT_EQ(r.out, c.invalid_no ? "" : "\n");
  }
}

// ---- select ----

std::vector<std::string> numbered(int n) {
  // Names count from zero: ten options end at opt9, so opt10 is a near miss that has to be
  // refused.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("opt" + std::to_string(i));
  return out;
}

struct SelectCase {
  std::string name;
  std::vector<std::string> options;
  std::optional<std::string> dflt;
  std::vector<std::string> answers;
  std::string prompt;
  std::string expected;
};

// Up to nine options are listed in the prompt; with ten the list is left out. An answer must match
// an option exactly, so an empty one, another case ("Prod") or a leading blank (" qa") leads to
// the same question again.
TEST(InputSelect, PromptCompletionAndRefusals) {
  const SelectCase cases[] = {
      {"three options", {"dev", "qa", "prod"}, std::nullopt, {"stage", "", "Prod", "prod"},
       "Pick\nOptions: ['dev', 'qa', 'prod']\n -> ", "prod"},
      {"nine options listed", numbered(9), std::nullopt, {"opt8"},
       "Pick\nOptions: ['opt0', 'opt1', 'opt2', 'opt3', 'opt4', 'opt5', 'opt6', 'opt7', 'opt8']\n -> ", "opt8"},
      {"ten options not listed", numbered(10), std::nullopt, {"opt10", "opt9"}, "Pick -> ", "opt9"},
      {"answers are not trimmed", {"dev", "qa"}, std::nullopt, {" qa", "qa"}, "Pick\nOptions: ['dev', 'qa']\n -> ",
       "qa"},
      {"with a default", {"dev", "qa"}, "qa", {"qa"}, "Pick\nOptions: ['dev', 'qa']\n -> ", "qa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.answers, [&] { return Input::select("Pick", c.options, c.dflt); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.expected);
    // Only the last answer in each case is valid, so the number of questions equals the number of
    // answers.
    EXPECT_EQ(r.asked.size(), c.answers.size());
    // One newline in total, even after three refusals: a refused answer prints nothing, and only
    // the accepted one is followed by an empty line.
    EXPECT_EQ(r.out, "\n");
    for (const auto& a : r.asked) {
      EXPECT_EQ(a.prompt, c.prompt);
      ASSERT_EQ(a.kind, Asked::Editor);
      // Compares optionals, so without a default the editor must start with no text at all.
      EXPECT_EQ(a.request->initial, c.dflt);
      EXPECT_EQ(a.request->completer->words, c.options);
      // A pre-filled default is likely edited, so completion then matches anywhere in an option.
      EXPECT_EQ(a.request->completer->match_middle, c.dflt.has_value());
    }
  }
}

// ---- validating questions ----

TEST(InputQuestions, RegionMissListsAllRegions) {
  // The first answer has the shape of a region but is not in the list, so membership is what
  // counts.
  auto r = run({"us-east-7", "eu-west-1"}, [] { return Input::select_region(); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, "eu-west-1");
  // Compares the whole output, so the complaint appears once and nothing is printed after the
  // valid answer.
  EXPECT_EQ(r.out,
            "us-east-7 is not a valid AWS Region, please choose from: ['us-east-1', 'us-east-2', 'us-west-1', "
            "'us-west-2', 'af-south-1', 'ap-east-1', 'ap-east-2', 'ap-northeast-3', 'ap-northeast-2', "
            "'ap-northeast-1', 'ap-southeast-1', 'ap-southeast-2', 'ca-central-1', 'cn-north-1', 'cn-northwest-1', "
            "'eu-central-1', 'eu-west-1', 'eu-west-2', 'eu-west-3', 'eu-north-1', 'me-south-1', 'sa-east-1', "
            "'us-gov-east-1', 'us-gov-west-1']\n");
  ASSERT_EQ(r.asked.size(), 2u);
  EXPECT_EQ(r.asked[0].prompt, "Please input the AWS region to associate zelko with: ");
  // Completion offers the same list that the answer is checked against.
  EXPECT_EQ(r.asked[0].request->completer->words, AWS_REGIONS);
}

// The words are both the options passed in and the completions expected. The miss text is empty
// for a question that repeats without a message, as the provider one does.
struct ChoiceCase {
  std::string name;
  std::function<std::string()> ask;
  std::string prompt;
  std::string miss;
  std::vector<std::string> words;
};

TEST(InputQuestions, ChoicesRepeatUntilValid) {
  const std::vector<std::string> roles = {"devops", "dev"};
  const std::vector<std::string> envs = {"dev", "prod"};
  const ChoiceCase cases[] = {
      {"role", [&] { return Input::select_role(roles); },
       "What type of user are you? Options are: ['devops', 'dev']: \n -> ",
       "nope is not a valid user type. Please select from: ['devops', 'dev']\n", roles},
      {"default account", [&] { return Input::select_default_account(envs); },
       "Please select a default account. All commands without the specified `--env` parameter will run against "
       "this account. \n Options are: ['dev', 'prod']: \n -> ",
       "nope is not a valid environment type. Please select from: ['dev', 'prod']\n", envs},
      {"provider", [] { return Input::select_provider_name({"AWS_BASTION", "OKTA", "GOOGLE"}); },
       "Please select an authentication provider. Options are: ['AWS_BASTION', 'OKTA', 'GOOGLE']: ", "",
       {"AWS_BASTION", "OKTA", "GOOGLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the last word, so a question that accepted only the first option would fail.
    const std::string valid = c.words.back();
    auto r = run({"nope", valid}, c.ask);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, valid);
    EXPECT_EQ(r.out, c.miss);
    ASSERT_EQ(r.asked.size(), 2u);
    EXPECT_EQ(r.asked[0].prompt, c.prompt);
    ASSERT_EQ(r.asked[0].kind, Asked::Editor);
    EXPECT_EQ(r.asked[0].request->completer->words, c.words);
  }
}

// The question has to show its colours before the user has chosen, so the sample is coloured
// whatever the answer turns out to be.
TEST(InputQuestions, EnableColorsShowsSampleUntilAnswered) {
  test::EnvGuard env;
  test::EnvGuard::terminal(std::nullopt, std::nullopt);
  // Read after the terminal is fixed and under the same guard as the questions below, so both
  // sides use the same codes.
  const Color c = colors_for(true);
  const std::string sample = "\nEnable colored output? (Colors: " + c.fg_rd + "RED" + c.rs + " " + c.fg_bl + "BLUE" +
                             c.rs + " " + c.fg_gr + "GREEN" + c.rs + " <-- If you see weirdness, select N\n";
  // Without real codes the sample would look the same with and without colours, and the test would
  // prove little.
  ASSERT_FALSE(c.fg_rd.empty());

  const struct {
    std::vector<std::string> answers;
    bool expected;
  } cases[] = {{{""}, true}, {{"N"}, false}, {{"Y"}, true}, {{"sure", " n", "n"}, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.answers));
    auto r = run(k.answers, [] { return Input::select_enable_colors(); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, k.expected);
    std::string shown;
    // The sample is printed again before each repeat, so three answers mean three samples.
    for (std::size_t i = 0; i < k.answers.size(); ++i) shown += sample;
    EXPECT_EQ(r.out, shown);
    ASSERT_EQ(r.asked.size(), k.answers.size());
    EXPECT_EQ(r.asked[0].kind, Asked::Plain);
    EXPECT_EQ(r.asked[0].prompt, " (Y/n?): -> ");
  }
}

// The MFA question is a plain read in which Enter means yes. The other questions use the editor
// with the y_n_input layout, where the capital letter shows the default.
TEST(InputQuestions, YesNoQuestions) {
  const struct {
    std::string name;
    std::function<bool()> ask;
    std::vector<std::string> answers;
    bool expected;
    // Tells a plain line from an editor question, which the prompt text alone would not prove.
    Asked::Kind kind;
    std::string prompt;
  } cases[] = {
      {"mfa enabled, empty means yes", [] { return Input::select_mfa_enabled(); }, {""}, true, Asked::Plain,
       "Use Multi-factor authentication Y/n?: "},
      {"mfa enabled, repeats", [] { return Input::select_mfa_enabled(); }, {"x", "N"}, false, Asked::Plain,
       "Use Multi-factor authentication Y/n?: "},
      {"auto mfa defaults to no", [] { return Input::select_auto_mfa(); }, {""}, false, Asked::Editor,
       "\nWould you like to save your MFA secret to your keychain and have Zelko generate one time pass codes on "
       "your behalf?  \n (y/N): -> "},
      {"is secret defaults to no", [] { return Input::is_secret(); }, {""}, false, Asked::Editor,
       "\nIs this value a secret? \n (y/N): -> "},
      {"is secret yes", [] { return Input::is_secret(); }, {"y"}, true, Asked::Editor,
       "\nIs this value a secret? \n (y/N): -> "},
      // A value that already is a secret: Enter keeps it one.
      {"is secret of a secret defaults to yes", [] { return Input::is_secret(true); }, {""}, true, Asked::Editor,
       "\nIs this value a secret? \n (Y/n): -> "},
      {"is secret of a secret answered no", [] { return Input::is_secret(true); }, {"n"}, false, Asked::Editor,
       "\nIs this value a secret? \n (Y/n): -> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.answers, c.ask);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.expected);
    ASSERT_EQ(r.asked.size(), c.answers.size());
    EXPECT_EQ(r.asked[0].kind, c.kind);
    EXPECT_EQ(r.asked[0].prompt, c.prompt);
  }
}

// Surrounding blanks are removed. A blank answer takes the default if there is one, and otherwise
// asks again without a message.
TEST(InputFreeText, HiddenInputIsNeverEchoedAndAsksAgainWhenBlank) {
  const struct {
    std::string name;
    std::optional<std::string> dflt;
    std::vector<std::string> answers;
    std::string expected;
  } cases[] = {
      {"trimmed", std::nullopt, {"  s3cret \t"}, "s3cret"},
      {"blank asks again", std::nullopt, {"", "   ", "x"}, "x"},
      {"blank takes the default", std::string("copied"), {" "}, "copied"},
      {"typed wins over the default", std::string("copied"), {"typed"}, "typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.answers, [&] { return Input::hidden_input("Please input a value to share: ", c.dflt); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, c.expected);
    ASSERT_EQ(r.asked.size(), c.answers.size());
    for (const auto& asked : r.asked) {
      // Checked for each question, because a repeat that fell back to a visible read would show
      // the value on screen.
      EXPECT_EQ(asked.kind, Asked::Hidden);
      // The message has 31 characters, so it gets the long framing. The prompt is the same with a
      // default, so the default is never shown in it.
      EXPECT_EQ(asked.prompt, "\nPlease input a value to share: \n  -> ");
    }
  }
}

// The default has to reach the editor as its starting text, where the user can accept or edit it.
TEST(InputQuestions, KmsKeyOffersTheDefaultFilledIn) {
  auto r = run({"dba"}, [] { return Input::select_kms_key({"app", "dba"}, std::string("dba")); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, "dba");
  ASSERT_EQ(r.asked.size(), 1u);
  ASSERT_TRUE(r.asked[0].request.has_value());
  EXPECT_EQ(r.asked[0].request->initial, std::optional<std::string>("dba"));
}

TEST(InputQuestions, KmsKeyIsASelect) {
  // The first answer is not among the keys, so it is refused and the second one is taken.
  auto r = run({"alias/other", "alias/app"}, [] { return Input::select_kms_key({"alias/app", "alias/db"}); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, "alias/app");
  // The list of options in the prompt is the layout of select for fewer than ten entries.
  EXPECT_EQ(r.asked[0].prompt, "Select an encryption key: \nOptions: ['alias/app', 'alias/db']\n -> ");
}

// The last field is the message with which an empty answer ends the run, without the error heading
// that the test adds itself.
struct CredentialCase {
  std::string name;
  std::function<std::string()> ask;
  Asked::Kind kind;
  std::string prompt;
  std::string empty_message;
};

// Unlike the other questions, these do not ask again: one empty answer ends the run with status 1.
TEST(InputQuestions, CredentialsEndTheRunWhenEmpty) {
  // Fixes the draw at a number that shows no hint, so the output compared below cannot change from
  // run to run.
  Input::ScopedHintDraw never([] { return 0; });
  const CredentialCase cases[] = {
      {"user", [] { return Input::get_user(); }, Asked::Plain, "Please input username: ",
       "You must input a valid OKTA username"},
      {"user of a provider", [] { return Input::get_user("Okta"); }, Asked::Plain, "Okta username: ",
       "You must input a valid OKTA username"},
      {"password", [] { return Input::get_password(); }, Asked::Hidden, "Please input password: ",
       "You must input a valid OKTA password"},
      {"password of a provider", [] { return Input::get_password("Okta"); }, Asked::Hidden, "Okta password: ",
       "You must input a valid OKTA password"},
      {"mfa", [] { return Input::get_mfa(); }, Asked::Plain, "Please input the MFA associated with your user: ",
       "You must input a valid mfa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto empty = run({""}, c.ask);
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_EQ(empty.out, "\nERROR: >> " + c.empty_message + "\n");
    // Exactly one question: the empty answer was not followed by a second try.
    ASSERT_EQ(empty.asked.size(), 1u);
    EXPECT_EQ(empty.asked[0].kind, c.kind);
    EXPECT_EQ(empty.asked[0].prompt, c.prompt);

    // Anything typed is kept exactly, blanks included.
    auto given = run({" s3cr3t "}, c.ask);
    ASSERT_TRUE(given.result.has_value());
    EXPECT_EQ(*given.result, " s3cr3t ");
    EXPECT_EQ(given.out, "");
  }
}

// The hint needs two things: the caller wants it and the number drawn is 10. If it is not wanted,
// no number is drawn at all.
TEST(InputQuestions, MfaHintOnlyWhenDrawnTen) {
  // Readable markers stand in for escape codes, so the expected text shows where colour starts and
  // stops and does not depend on the terminal.
  const Color blue = [] {
    Color c;
    c.fg_bl = "<B>";
    c.rs = "</>";
    return c;
  }();
  const std::string hint =
      "<B>Hint:</> Tired of typing in your MFA? Consider saving your MFA secret to your keychain and let zelko "
      "securely auto-generate tokens for you. \n<B>More info:</> " +
      std::string(INSTALL_URL) + "\n\n";
  // The same words without any markers, for a caller that passes no colours.
  const std::string plain_hint =
      "Hint: Tired of typing in your MFA? Consider saving your MFA secret to your keychain and let zelko "
      "securely auto-generate tokens for you. \nMore info: " +
      std::string(INSTALL_URL) + "\n\n";

  const struct {
    std::string name;
    bool display_hint;
    int draw;
    std::optional<Color> color;
    std::string shown;
    // How often the draw must be consulted, which tells a hint that was not wanted from one that
    // was not drawn.
    int draws;
  } cases[] = {
      {"drawn ten", true, 10, blue, hint, 1},
      {"drawn ten, no colours", true, 10, std::nullopt, plain_hint, 1},
      {"drawn nine", true, 9, blue, "", 1},
      {"hint not wanted", false, 10, blue, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int draws = 0;
    // The callable keeps references to the counter and the case, and the scope ends with the
    // iteration, before either of them is gone.
    Input::ScopedHintDraw fixed([&] {
      ++draws;
      return c.draw;
    });
    auto r = run({"123456"}, [&] { return Input::get_mfa(c.display_hint, c.color); });
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(*r.result, "123456");
    EXPECT_EQ(r.out, c.shown);
    EXPECT_EQ(draws, c.draws);
  }
}

TEST(InputQuestions, MfaHintRealDrawIsOccasional) {
  // One chance in eleven: over 400 questions, never and always are both vanishingly unlikely
  // (below 1e-16), while a draw stuck at one value, or one that never reaches 10, fails.
  int shown = 0;
  const int tries = 400;
  for (int i = 0; i < tries; ++i) {
    // No draw is fixed here, so each question uses the real one.
    auto r = run({"1"}, [] { return Input::get_mfa(true); });
    if (r.out.find("Hint:") != std::string::npos) ++shown;
  }
  EXPECT_GT(shown, 0);
  // The limit is 133, while one in eleven gives about 36 of 400, so chance alone will hardly reach
  // it.
  EXPECT_LT(shown, tries / 3);
}

// The leading blank in the answer has to survive: the secret is returned as typed, neither trimmed
// nor checked.
TEST(InputQuestions, MfaSecretExplainsThenReadsAsTyped) {
  auto r = run({" QWERT7PLMZX3HBNV"}, [] { return Input::get_mfa_secret(); });
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(*r.result, " QWERT7PLMZX3HBNV");
  // The explanation goes to standard output, while the prompt is recorded by the source, so each
  // is compared on its own.
  EXPECT_EQ(r.out,
            "You have selected that you would like to have `zelko` auto-generate one-time pass codes for you. This is "
            "going to save you a lot of time, but we'll need to save your MFA secret to your OS keychain.\n\nYour MFA "
            "secret is a text string that looks something like this: `QWERT7PLMZX3HBNV`. This is the text "
            "representation of the QR Code you would would scan with an authenticator app. \n\n\n");
  ASSERT_EQ(r.asked.size(), 1u);
  EXPECT_EQ(r.asked[0].kind, Asked::Plain);
  EXPECT_EQ(r.asked[0].prompt, "Please input your MFA secret: -> ");
}

// ---- end of input ----

TEST(InputEndOfInput, EveryQuestionEndsTheRun) {
  // Keeps the random hint out of the MFA question.
  Input::ScopedHintDraw never([] { return 0; });
  const struct {
    std::string name;
    std::function<void()> ask;
    // Answers given before the input ends. Each one is refused, so the question is asked again and
    // it is the repeat that meets the end.
    std::vector<std::string> answers;
  } cases[] = {
      {"input", [] { Input::input("Name: "); }, {}},
      {"input after a blank", [] { Input::input("Name: "); }, {"  "}},
      {"input with completer", [] { Input::input("Name: ", WordCompleter{{"a"}}); }, {}},
      {"y_n after an invalid answer", [] { Input::y_n_input("Go?"); }, {"maybe"}},
      {"select after a refusal", [] { Input::select("Pick", {"a", "b"}); }, {"c"}},
      {"region after a miss", [] { Input::select_region(); }, {"mars-1"}},
      {"role", [] { Input::select_role({"dev"}); }, {}},
      {"default account", [] { Input::select_default_account({"dev"}); }, {}},
      {"colours after a refusal", [] { Input::select_enable_colors(); }, {"what"}},
      {"mfa enabled", [] { Input::select_mfa_enabled(); }, {}},
      {"provider", [] { Input::select_provider_name({"AWS_BASTION", "OKTA", "GOOGLE"}); }, {"NOPE"}},
      {"user", [] { Input::get_user(); }, {}},
      {"password", [] { Input::get_password(); }, {}},
      {"mfa", [] { Input::get_mfa(); }, {}},
      {"mfa secret", [] { Input::get_mfa_secret(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrapper returns 0 because run() cannot store a void result.
    auto r = run(c.answers, [&] {
      c.ask();
      return 0;
    });
    EXPECT_EQ(r.exit_status, 1);
    // The message goes to standard error, apart from the prompts and complaints on standard
    // output.
    EXPECT_EQ(r.err, std::string(INPUT_ENDED_MESSAGE) + "\n");
    // One more question than answers: the last one found no input. A loop that kept asking after
    // the end would give a higher count.
    EXPECT_EQ(r.asked.size(), c.answers.size() + 1);
  }
}

// A command with a form for scripts: input ending at any of its questions names that form, in
// one line, with the status of a usage error; once the command is done, the usual ending is back.
TEST(InputEndOfInput, ACommandWithAFormForScriptsNamesIt) {
  // Covers an editor question, a yes/no question, a plain line and a repeat after a blank, because
  // the form has to be named whichever way the input was being read.
  const struct {
    std::string name;
    std::function<void()> ask;
    std::vector<std::string> answers;
  } cases[] = {
      {"name", [] { Input::input("PS Name: ", WordCompleter{{"/a"}}); }, {}},
      {"closing question", [] { Input::y_n_input("\nGet another?", false, true); }, {}},
      {"plain line", [] { Input::plain_line("Delete another? (Y/n): "); }, {}},
      {"after a blank", [] { Input::input("Name: "); }, {"  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The form applies only while this object lives. The block ends before the second run, which
      // asks the same question without it.
      const Input::ScopedScriptForm form("zelko config get NAME...");
      auto r = run(c.answers, [&] {
        c.ask();
        return 0;
      });
      // A status of its own lets a script tell this ending from the status 1 checked below.
      EXPECT_EQ(r.exit_status, INPUT_ENDED_SCRIPT_STATUS);
      EXPECT_EQ(r.err, std::string(INPUT_ENDED_MESSAGE) + " In scripts use: zelko config get NAME...\n");
      // The prompt left open is ended, so the line on standard error stands alone.
      EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    }
    auto r = run(c.answers, [&] {
      c.ask();
      return 0;
    });
    // The same question with the same answers now ends the usual way, so nothing of the form was
    // left behind.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string(INPUT_ENDED_MESSAGE) + "\n");
  }
}

// Scopes nest: ending the inner one must bring back the outer source, not the one in use before
// both.
TEST(InputSource, ScopedSourceRestoresThePreviousOne) {
  ScriptedSource outer({}), inner({});
  Input::ScopedSource a(outer);
  {
    Input::ScopedSource b(inner);
    // Compares addresses, because what matters is which object is installed and not what it
    // contains.
    EXPECT_EQ(&Input::source(), &inner);
  }
  EXPECT_EQ(&Input::source(), &outer);
}

}  // namespace
}  // namespace zelko
