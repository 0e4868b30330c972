/*
 * Checks how a line of input is asked for and read: which completions a word gets, how a styled
 * prompt becomes bytes, and what happens when input is a file instead of a terminal. The first
 * groups feed tables of cases to small functions and compare exact strings. The plain-line tests
 * run a TerminalLineSource over two temporary files, so the order of the reads decides which input
 * line each gets. The last group uses a pseudo-terminal and follows its echo flag, which stands
 * for the terminal settings that a TerminalRestore guard saves and puts back.
 */
#include "io/line_source.hpp"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "io/color.hpp"
#include "io/terminal_restore.hpp"

namespace zelko {
namespace {

using Words = std::vector<std::string>;

// ---- completion ----

TEST(WordCompleter, CandidatesByPrefixOrAnywhere) {
  // The expected lists keep the order of first appearance. Sorting would break the two cases that
  // expect three names, since "/app/other/svc-key" would then move to the front.
  const Words names = {"/app/svc/db-url", "/app/svc/db-user", "/app/other/svc-key", "/app/svc/db-url"};
  const struct {
    bool middle;
    std::string word;
    Words expected;
  } cases[] = {
      {false, "/app/svc", {"/app/svc/db-url", "/app/svc/db-user"}},  // duplicates offered once
      {false, "svc", {}},
      {true, "svc", {"/app/svc/db-url", "/app/svc/db-user", "/app/other/svc-key"}},
      {true, "user", {"/app/svc/db-user"}},
      {true, "", {"/app/svc/db-url", "/app/svc/db-user", "/app/other/svc-key"}},
      {false, "/APP", {}},  // case matters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + (c.middle ? " anywhere" : " prefix"));
    EXPECT_EQ((WordCompleter{names, c.middle}.candidates(c.word)), c.expected);
  }
}

TEST(WordCompleter, WordStartsAfterLastBlankUnlessWholeLine) {
  // The last blank of "use us-ea" is at index 3, so the word starts at 4. With no blank the word
  // starts at 0. With the third argument true the blank inside "/app/my svc" is part of the word,
  // as names may contain spaces.
  EXPECT_EQ((WordCompleter{{}, false, false}.word_start("use us-ea")), 4u);
  EXPECT_EQ((WordCompleter{{}, false, false}.word_start("us-ea")), 0u);
  EXPECT_EQ((WordCompleter{{}, false, true}.word_start("/app/my svc")), 0u);
}

TEST(WordCompleter, ReplacementNeverLosesTypedText) {
  const struct {
    std::string word;
    Words candidates;
    std::string expected;
  } cases[] = {
      {"svc", {"/app/svc/db-url"}, "/app/svc/db-url"},                       // one candidate: taken whole
      {"/app/s", {"/app/svc/a", "/app/svc/b"}, "/app/svc/"},                  // common beginning extends it
      {"svc", {"/app/svc/a", "/app/svc/b"}, "/app/svc/"},                     // still contains the word
      {"svc", {"/a/svc1", "/a/xsvc"}, "svc"},                                 // "/a/" would drop "svc"
      {"db", {"db-url", "db-user"}, "db-u"},
      {"db-u", {"db-url", "db-user"}, "db-u"},                                // nothing to add
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The common beginning replaces the word only if the word is still in it. "db-url" and
    // "db-user" agree up to "db-u", which contains "db", so it is taken.
    EXPECT_EQ(WordCompleter::replacement(c.word, c.candidates), c.expected);
  }
}

// ---- prompt styling ----

TEST(EditorPrompt, FragmentsColouredByClassInsideIgnoreMarkers) {
  // Hex pairs become decimal channels: 05, 9c, cd give 5;156;205 and 33, de, 88 give 51;222;136.
  // The bytes \001 and \002 around each sequence are the marks line editors such as readline use
  // to leave it out of the prompt's width; without them the cursor would be misplaced.
  const PromptStyle style = {{"blue", "#059ccd"}, {"green", "#33de88"}};
  const struct {
    std::string name;
    PromptText prompt;
    std::optional<PromptStyle> style;
    std::string expected;
  } cases[] = {
      {"tagged fragment", PromptText{{"class:blue", "Pick"}, {"", " one: "}}, style,
       "\001\x1b[38;2;5;156;205m\002Pick\001\x1b[39m\002 one: "},
      {"two colours", PromptText{{"class:green", "a"}, {"class:blue", "b"}}, style,
       "\001\x1b[38;2;51;222;136m\002a\001\x1b[39m\002\001\x1b[38;2;5;156;205m\002b\001\x1b[39m\002"},
      {"empty class name (colours off)", PromptText{{"class:", "Pick"}}, style, "Pick"},
      {"class the style lacks", PromptText{{"class:red", "Pick"}}, style, "Pick"},
      {"no style", PromptText{{"class:blue", "Pick"}}, std::nullopt, "Pick"},
      {"plain text", PromptText("Name -> "), style, "Name -> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editor_prompt(c.prompt, c.style), c.expected);
  }
}

TEST(EditorPrompt, ZelkoStyleGivesTheColourSetHexValues) {
  const Color c = colors_for(true);
  const std::string out = editor_prompt(PromptText{{"class:" + c.gr, "ok"}}, zelko_style());
  // The expected sequence is built from gr_val instead of a fixed colour, so this ties the style
  // to the colour set, whatever its values are.
  EXPECT_EQ(out, "\001" + foreground_from_hex(c.gr_val) + "\002ok\001\x1b[39m\002");
  EXPECT_EQ(foreground_from_hex("#33de88"), "\x1b[38;2;51;222;136m");
  EXPECT_EQ(foreground_from_hex("#F04657"), "\x1b[38;2;240;70;87m");
  // In turn: empty, no leading #, five digits, a non-hex digit, seven digits. Malformed input
  // gives an empty string, so nothing half-formed reaches the terminal.
  for (const char* bad : {"", "33de88", "#33de8", "#33de8g", "#33de880"}) EXPECT_EQ(foreground_from_hex(bad), "") << bad;
}

TEST(PromptText, LengthAndPlainTextAcrossFragments) {
  PromptText p{{"class:blue", "héllo"}, {"", " you"}};
  EXPECT_EQ(p.plain(), "héllo you");
  // Length counts characters, not bytes: the é takes two bytes in UTF-8, so the same text is 10
  // bytes long.
  EXPECT_EQ(p.length(), 9u);
  p.prepend("\n").append(" -> ");
  EXPECT_EQ(p.plain(), "\nhéllo you -> ");
  // The prepended newline becomes a fragment of its own at index 0, which moves the blue one to
  // index 1 with its style unchanged.
  EXPECT_EQ(p.fragments()[1].style, "class:blue");
}

// ---- terminal source without a terminal ----

// Standard input and output as files: what a pipe or a CI job gives.
struct PipedEnds {
  explicit PipedEnds(const std::string& input) {
    in = std::tmpfile();
    out = std::tmpfile();
    std::fputs(input.c_str(), in);
    // A stream that was just written must be repositioned before it is read; this also puts the
    // reader at the first byte.
    std::rewind(in);
  }
  // Owns both streams. The tests declare the source after this object, so the source is destroyed
  // first and does not outlive its files.
  ~PipedEnds() {
    std::fclose(in);
    std::fclose(out);
  }
  std::string written() const {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    // The int type keeps EOF apart from a real 0xFF byte, which a char could not do.
    for (int ch = std::fgetc(out); ch != EOF; ch = std::fgetc(out)) text += static_cast<char>(ch);
    return text;
  }
  std::FILE* in;
  std::FILE* out;
};

TEST(TerminalLineSource, WithoutTerminalEveryKindReadsPlainLines) {
  // One input covers the line endings that matter: LF, CRLF, an empty line, and a last line that
  // ends at end of file. Each read below takes the next line, so reordering the calls changes the
  // results.
  PipedEnds ends("first\nsecond\r\nthird\n\nlast-without-newline");
  TerminalLineSource source(ends.in, ends.out);
  EXPECT_FALSE(source.interactive());

  // The request carries a completer, pre-filled text, a styling function and colours, to show that
  // none of them puts an escape sequence into piped output.
  EditorRequest styled{PromptText{{"class:blue", "Pick"}, {"", " -> "}},
                       WordCompleter{{"a"}},
                       "pre-filled",
                       [](const std::string& s) { return "\x1b[4m" + s; },
                       PromptStyle{{"blue", "#059ccd"}}};
  EXPECT_EQ(source.plain_line("Plain: "), "first");
  EXPECT_EQ(source.editor_line(styled), "second");  // a typed line replaces the pre-filled text
  EXPECT_EQ(source.hidden_line("Secret: "), "third");
  EXPECT_EQ(source.editor_line(styled), "pre-filled");  // an empty line accepts it
  EXPECT_EQ(source.plain_line("Last: "), "last-without-newline");
  EXPECT_EQ(source.plain_line("Gone: "), std::nullopt);

  const std::string shown = ends.written();
  // Input is not echoed and the pre-filled text is not shown, so the six prompts stand back to
  // back.
  EXPECT_EQ(shown, "Plain: Pick -> Secret: Pick -> Last: Gone: ");
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

TEST(TerminalLineSource, PromptsQuotingPlantedNamesSendTheTerminalNoCommands) {
  // A name from Parameter Store in a question ("Delete <name>?"), with a clipboard write and a
  // carriage return that would hide the question; the prompt's own colours stay.
  const std::string planted = "/app/x\x1b]52;c;ZXZpbA==\x07\rok";
  // EF BF BD is the UTF-8 form of U+FFFD. The ESC, BEL and carriage return each become one such
  // mark, while the printable rest of the sequence stays as harmless text.
  const std::string shown = "/app/x\xEF\xBF\xBD]52;c;ZXZpbA==\xEF\xBF\xBD\xEF\xBF\xBDok";
  EXPECT_EQ(editor_prompt(PromptText{{"class:blue", "Delete " + planted}, {"", "? "}}, PromptStyle{{"blue", "#059ccd"}}),
            "\001\x1b[38;2;5;156;205m\002Delete " + shown + "\001\x1b[39m\002? ");
  // Without a terminal (a CI log) the question is written as plain text, just as safely.
  PipedEnds ends("y\n");
  TerminalLineSource source(ends.in, ends.out);
  EXPECT_EQ(source.editor_line(EditorRequest{PromptText{{"class:blue", "Delete " + planted}, {"", "? "}}, std::nullopt,
                                             std::nullopt, {}, std::nullopt}),
            "y");
  EXPECT_EQ(ends.written(), "Delete " + shown + "? ");
}

// ---- terminal restore ----

struct Pty {
  Pty() {
    // On failure both descriptors become -1, which the destructor skips and the tests assert
    // against.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  bool echo() const {
    // Zeroed first, so a failed tcgetattr reads as echo off.
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void set_echo(bool on) const {
    termios t{};
    ::tcgetattr(slave, &t);
    // Changes one bit of the settings just read, so the other terminal modes stay as they were.
    if (on) t.c_lflag |= ECHO;
    else t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  int master = -1, slave = -1;
};

TEST(TerminalRestore, InterruptPathAndScopeExitBothRestore) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
  pty.set_echo(true);
  {
    TerminalRestore guard(pty.slave);
    ASSERT_TRUE(guard.active());
    pty.set_echo(false);
    // What the interrupt handler does before the process ends.
    TerminalRestore::restore_all();
    EXPECT_TRUE(pty.echo());
    // Echo goes off a second time so that the destructor has something to undo. This proves that
    // restore_all does not use up the saved settings.
    pty.set_echo(false);
  }
  EXPECT_TRUE(pty.echo()) << "leaving the scope restores";

  // Once the guard is gone the handler no longer touches that terminal.
  pty.set_echo(false);
  TerminalRestore::restore_all();
  EXPECT_FALSE(pty.echo());
}

TEST(TerminalRestore, NestedGuardsRestoreTheOutermostSettings) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  pty.set_echo(true);
  TerminalRestore outer(pty.slave);
  pty.set_echo(false);
  TerminalRestore inner(pty.slave);
  // The outer guard saved echo on, the inner one echo off. If the inner settings were applied
  // last, echo would stay off.
  TerminalRestore::restore_all();
  EXPECT_TRUE(pty.echo());
}

TEST(TerminalRestore, NotATerminalIsInert) {
  std::FILE* f = std::tmpfile();
  TerminalRestore guard(::fileno(f));
  EXPECT_FALSE(guard.active());
  // The guard is destroyed after this close, so it must have nothing to restore on that
  // descriptor.
  std::fclose(f);
}

}  // namespace
}  // namespace zelko
