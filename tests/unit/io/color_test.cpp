/*
 * Checks which escape codes and hex values come out for a given TERM_PROGRAM and COLORTERM, what
 * switching colours off does to them, and how a palette and the style map are formed. Where a test
 * sets the terminal, it creates an EnvGuard first, so the old values are saved before they change,
 * and asks for colours while that guard is alive. Two tests walk the same table of member
 * pointers, which holds the true-colour and the indexed codes side by side. The style map is built
 * once per process, so its test has to hold whichever terminal was in force then.
 */
#include "io/color.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "env_guard.hpp"

namespace zelko {
namespace {

using test::EnvGuard;

struct ProfileCase {
  std::optional<std::string> term_program;
  std::optional<std::string> colorterm;
  std::string profile;
  std::string fg_bl;
  std::string bl_val;
};

// A COLORTERM of truecolor outranks Apple_Terminal, while vscode with 24bit still lands on
// DefaultTerm.
TEST(TerminalFactory, PicksProfileAndBluePerEnvironment) {
  const ProfileCase cases[] = {
      {"iTerm.app", std::nullopt, "iTerm", "\x1b[38;2;7;200;239m", "#07c8ef"},
      {"Apple_Terminal", std::nullopt, "AppleTerminal", "\x1b[38;5;26m", "#059ccd"},
      {"Apple_Terminal", "truecolor", "iTerm", "\x1b[38;2;7;200;239m", "#07c8ef"},
      {std::nullopt, "truecolor", "iTerm", "\x1b[38;2;7;200;239m", "#07c8ef"},
      {"vscode", "24bit", "DefaultTerm", "\x1b[38;5;26m", "#059ccd"},
      {std::nullopt, std::nullopt, "DefaultTerm", "\x1b[38;5;26m", "#059ccd"},
  };
  for (const auto& c : cases) {
    EnvGuard guard;
    EnvGuard::terminal(c.term_program, c.colorterm);
    // Printing <unset> keeps an unset variable apart from one set to an empty string.
    SCOPED_TRACE(c.term_program.value_or("<unset>") + " / " + c.colorterm.value_or("<unset>"));

    const auto term = TerminalFactory().instance();
    EXPECT_EQ(term->name(), c.profile);
    const Color colors = term->get_colors();
    EXPECT_EQ(colors.fg_bl, c.fg_bl);
    EXPECT_EQ(colors.bl_val, c.bl_val);
    // colors_for finds the terminal by itself, so it must agree with the factory under the same
    // environment.
    EXPECT_EQ(colors_for(true).fg_bl, c.fg_bl);
  }
}

// The variables are read in the constructor: changing them between building the factory and
// calling instance() must have no effect.
TEST(TerminalFactory, ReadsEnvironmentWhenBuilt) {
  EnvGuard guard;
  EnvGuard::terminal("iTerm.app", std::nullopt);
  const TerminalFactory factory;
  EnvGuard::terminal("Apple_Terminal", std::nullopt);
  EXPECT_STREQ(factory.instance()->name(), "iTerm");
}

// Member pointers let one loop check the name, hex value and code of a colour. Hex and code hold
// the same numbers: #07c8ef is 7, 200, 239.
struct SlotCase {
  std::string Color::*name;
  std::string Color::*val;
  std::string Color::*fg;
  std::string expected_name;
  std::string expected_val;
  std::string expected_truecolor_fg;
  std::string expected_indexed_fg;
};

const SlotCase kSlots[] = {
    {&Color::bl, &Color::bl_val, &Color::fg_bl, "blue", "#07c8ef", "\x1b[38;2;7;200;239m", "\x1b[38;5;26m"},
    {&Color::gr, &Color::gr_val, &Color::fg_gr, "green", "#33de88", "\x1b[38;2;51;222;136m", "\x1b[38;5;41m"},
    {&Color::rd, &Color::rd_val, &Color::fg_rd, "red", "#f04657", "\x1b[38;2;240;70;87m", "\x1b[38;5;161m"},
    {&Color::yl, &Color::yl_val, &Color::fg_yl, "yellow", "#f99548", "\x1b[38;2;249;149;72m", "\x1b[38;5;208m"},
    {&Color::og, &Color::og_val, &Color::fg_og, "orange", "#e89527", "\x1b[38;2;232;149;39m", "\x1b[38;5;166m"},
};

TEST(Color, TrueColorProfileFillsEveryField) {
  EnvGuard guard;
  EnvGuard::terminal(std::nullopt, "truecolor");
  const Color c = colors_for(true);
  for (const auto& s : kSlots) {
    SCOPED_TRACE(s.expected_name);
    EXPECT_EQ(c.*s.name, s.expected_name);
    EXPECT_EQ(c.*s.val, s.expected_val);
    EXPECT_EQ(c.*s.fg, s.expected_truecolor_fg);
  }
  // Code 39 resets the foreground only, so a background or bold set elsewhere stays.
  EXPECT_EQ(c.rs, "\x1b[39m");
}

// Blue alone has another hex value here (#059ccd, not #07c8ef), so the values are listed below
// instead of taken from kSlots.
TEST(Color, IndexedProfileReportsDefaultHexValues) {
  EnvGuard guard;
  EnvGuard::terminal("Apple_Terminal", std::nullopt);
  const Color c = colors_for(true);
  for (const auto& s : kSlots) {
    SCOPED_TRACE(s.expected_name);
    EXPECT_EQ(c.*s.name, s.expected_name);
    EXPECT_EQ(c.*s.fg, s.expected_indexed_fg);
  }
  EXPECT_EQ(c.bl_val, "#059ccd");
  EXPECT_EQ(c.gr_val, "#33de88");
  EXPECT_EQ(c.rd_val, "#f04657");
  EXPECT_EQ(c.yl_val, "#f99548");
  EXPECT_EQ(c.og_val, "#e89527");
}

TEST(Color, EveryFieldEmptyWithColoursOff) {
  const std::optional<std::string> programs[] = {"iTerm.app", "Apple_Terminal", std::nullopt};
  for (const auto& program : programs) {
    EnvGuard guard;
    EnvGuard::terminal(program, std::nullopt);
    SCOPED_TRACE(program.value_or("<unset>"));
    const Color c = colors_for(false);
    for (const auto& s : kSlots) {
      EXPECT_EQ(c.*s.name, "");
      EXPECT_EQ(c.*s.val, "");
      EXPECT_EQ(c.*s.fg, "");
    }
    EXPECT_EQ(c.rs, "");
  }
}

TEST(Palette, DefaultAndCustomTriples) {
  const Palette defaults;
  EXPECT_EQ(defaults.hex(Palette::BLUE), "#059ccd");
  EXPECT_EQ(defaults.foreground(Palette::BLUE), "\x1b[38;2;5;156;205m");

  // Hex digits are zero-padded and lower-case.
  const Palette custom = Palette::from_rgb({{{0, 10, 255}, {1, 2, 3}, {171, 205, 239}, {0, 0, 0}, {255, 255, 255}}});
  // Triples go to colours by position, blue first and orange last; 0, 10, 255 gives 00, 0a, ff.
  EXPECT_EQ(custom.hex(Palette::BLUE), "#000aff");
  EXPECT_EQ(custom.hex(Palette::GREEN), "#010203");
  EXPECT_EQ(custom.hex(Palette::RED), "#abcdef");
  EXPECT_EQ(custom.foreground(Palette::ORANGE), "\x1b[38;2;255;255;255m");
}

TEST(ZelkoStyle, MapsClassNamesAndIsBuiltOnce) {
  const auto first = zelko_style();
  ASSERT_EQ(first.size(), 5u);
  for (const char* name : {"blue", "green", "red", "yellow", "orange"}) {
    ASSERT_TRUE(first.count(name)) << name;
    EXPECT_EQ(first.at(name).size(), 7u);
    EXPECT_EQ(first.at(name)[0], '#');
  }
  // Green has the same value in both profiles, so it can be checked without knowing the terminal.
  EXPECT_EQ(first.at("green"), "#33de88");

  // A later change of terminal does not rebuild it.
  EnvGuard guard;
  // Picks the terminal whose blue differs from the one already built, otherwise a rebuild would go
  // unnoticed.
  EnvGuard::terminal(first.at("blue") == "#07c8ef" ? "Apple_Terminal" : "iTerm.app", std::nullopt);
  EXPECT_EQ(zelko_style(), first);
}

}  // namespace
}  // namespace zelko
