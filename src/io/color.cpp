#include "io/color.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "io/colour_output.hpp"

namespace zelko {

namespace {

constexpr std::array<Rgb, 5> DEFAULT_RGB{{
    {5, 156, 205},   // blue
    {51, 222, 136},  // green
    {240, 70, 87},   // red
    {249, 149, 72},  // yellow
    {232, 149, 39},  // orange
}};

// Terminals limited to the 256-colour table get the nearest entries of the default triples.
constexpr std::array<int, 5> XTERM_256_INDEXES{26, 41, 161, 208, 166};

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

Palette::Palette() : rgb_(DEFAULT_RGB) {}

Palette Palette::from_rgb(std::array<Rgb, 5> colors) {
  Palette p;
  p.rgb_ = colors;
  return p;
}

Palette Palette::from_indexes(std::array<int, 5> indexes) {
  Palette p;
  p.index_ = indexes;
  p.indexed_ = true;
  return p;
}

std::string Palette::foreground(Slot s) const {
  char buf[32];
  if (indexed_) {
    std::snprintf(buf, sizeof buf, "\x1b[38;5;%dm", index_[s]);
  } else {
    const Rgb& c = rgb_[s];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dm", c.r, c.g, c.b);
  }
  return buf;
}

std::string Palette::hex(Slot s) const {
  // Prompt styles need a hex value even when the terminal only gets indexes, so indexed
  // palettes keep the default triples for this purpose.
  const Rgb& c = rgb_[s];
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r & 0xff, c.g & 0xff, c.b & 0xff);
  return buf;
}

Color::Color(const Palette& palette) {
  bl = "blue";
  gr = "green";
  rd = "red";
  yl = "yellow";
  og = "orange";
  bl_val = palette.hex(Palette::BLUE);
  gr_val = palette.hex(Palette::GREEN);
  rd_val = palette.hex(Palette::RED);
  yl_val = palette.hex(Palette::YELLOW);
  og_val = palette.hex(Palette::ORANGE);
  fg_bl = palette.foreground(Palette::BLUE);
  fg_gr = palette.foreground(Palette::GREEN);
  fg_rd = palette.foreground(Palette::RED);
  fg_yl = palette.foreground(Palette::YELLOW);
  fg_og = palette.foreground(Palette::ORANGE);
  rs = RESET_FG;
}

Palette ITerm::palette() const {
  // A brighter blue than the default: the default one is hard to read on dark iTerm themes.
  return Palette::from_rgb({{{7, 200, 239}, {51, 222, 136}, {240, 70, 87}, {249, 149, 72}, {232, 149, 39}}});
}

Palette AppleTerminal::palette() const { return Palette::from_indexes(XTERM_256_INDEXES); }

Palette DefaultTerm::palette() const { return Palette::from_indexes(XTERM_256_INDEXES); }

TerminalFactory::TerminalFactory()
    : term_(env_or_empty("TERM")),
      term_program_(env_or_empty("TERM_PROGRAM")),
      colorterm_(env_or_empty("COLORTERM")) {}

std::unique_ptr<Term> TerminalFactory::instance() const {
  if (colorterm_ == "truecolor" || term_program_ == "iTerm.app") return std::make_unique<ITerm>();
  if (term_program_ == "Apple_Terminal") return std::make_unique<AppleTerminal>();
  return std::make_unique<DefaultTerm>();
}

namespace {
std::atomic<bool> colour_output{true};
std::atomic<bool> colour_chosen{false};
}  // namespace

void choose_colour_output(bool stored_choice) { colour_chosen = stored_choice; }

bool colour_output_chosen() { return colour_chosen; }

Color colors_for() { return colors_for(colour_chosen); }

void allow_colour_output(bool allowed) { colour_output = allowed; }

bool colour_output_allowed() { return colour_output; }

bool terminal_wants_colour() {
  const char* no_color = std::getenv("NO_COLOR");
  return ::isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
}

Color colors_for(bool on) {
  if (!on || !colour_output_allowed()) return Color();
  return TerminalFactory().instance()->get_colors();
}

const std::map<std::string, std::string>& zelko_style() {
  static const std::map<std::string, std::string> style = [] {
    // The style maps class names to values; whether a fragment gets a class name at all is
    // the colour set's business.
    const Color c = TerminalFactory().instance()->get_colors();
    return std::map<std::string, std::string>{
        {c.bl, c.bl_val}, {c.gr, c.gr_val}, {c.rd, c.rd_val}, {c.yl, c.yl_val}, {c.og, c.og_val},
    };
  }();
  return style;
}

}  // namespace zelko
