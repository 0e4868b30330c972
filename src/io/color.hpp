#pragma once
// Colour sets, palettes and terminal profiles. With colours off every field is empty,
// so text assembled from a colour set carries no escape codes at all.

#include <array>
#include <map>
#include <memory>
#include <string>

namespace zelko {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Five colours (blue, green, red, yellow, orange), each an RGB triple or a 256-colour index.
class Palette {
 public:
  enum Slot { BLUE = 0, GREEN, RED, YELLOW, ORANGE };
  // The default triples.
  Palette();
  static Palette from_rgb(std::array<Rgb, 5> colors);
  static Palette from_indexes(std::array<int, 5> indexes);

  // ESC[38;2;r;g;bm for triples, ESC[38;5;nm for indexes.
  std::string foreground(Slot s) const;
  // "#rrggbb"; indexed palettes report the default triples.
  std::string hex(Slot s) const;

 private:
  std::array<Rgb, 5> rgb_;
  std::array<int, 5> index_{};
  bool indexed_ = false;
};

inline constexpr const char* RESET_FG = "\x1b[39m";

struct Color {
  std::string bl, gr, rd, yl, og;                      // class names, or empty
  std::string bl_val, gr_val, rd_val, yl_val, og_val;  // hex values, or empty
  std::string fg_bl, fg_gr, fg_rd, fg_yl, fg_og;       // foreground sequences, or empty
  std::string rs;                                      // reset-foreground, or empty

  // Every role in the palette's colours.
  explicit Color(const Palette& palette);
  // The plain set: no role has a colour.
  Color() = default;
};

// A terminal profile: which palette the terminal can show.
class Term {
 public:
  virtual ~Term() = default;
  // The full colour set of the profile; whether a run shows it is decided in colour_output.hpp.
  virtual Color get_colors() const { return Color(palette()); }
  virtual const char* name() const = 0;

 protected:
  virtual Palette palette() const = 0;
};

class ITerm final : public Term {  // true colour
 public:
  const char* name() const override { return "iTerm"; }

 protected:
  Palette palette() const override;
};

class AppleTerminal final : public Term {
 public:
  const char* name() const override { return "AppleTerminal"; }

 protected:
  Palette palette() const override;
};

class DefaultTerm final : public Term {
 public:
  const char* name() const override { return "DefaultTerm"; }

 protected:
  Palette palette() const override;
};

// Reads TERM, TERM_PROGRAM and COLORTERM when built; instance() picks the profile.
class TerminalFactory {
 public:
  TerminalFactory();
  std::unique_ptr<Term> instance() const;

 private:
  std::string term_, term_program_, colorterm_;
};

// The run's colours (see colour_output.hpp): the one colour state every printer takes its
// set from. Color() is the plain set.
Color colors_for();
// The set a given choice shows on this run's output (plain wherever the output allows no
// colour). Only for what deliberately prints in a choice other than the run's: the prompt
// style, the setup's own fixed rule, a choice the person has just made.
Color colors_for(bool on);

// The prompt style: class name ("blue", ...) -> hex value, from a colour set built once with colours on.
const std::map<std::string, std::string>& zelko_style();

}  // namespace zelko
