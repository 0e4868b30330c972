// Writes the manual page zelko(1), in roff, from the same command table the command line and its
// --help are built from, so the two cannot tell different stories. Run at build time:
//   zelko_man_page <output file>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "cli/vocabulary.hpp"
#include "commands/command_table.hpp"

namespace {

using namespace zelko;

// Text as roff shows it literally: backslashes and hyphens escaped (a plain "-" may become a
// typographic hyphen, which breaks copying an option), and a line that would start with a
// control character made ordinary.
std::string literal(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Help text with its blank-line breaks as paragraphs, started by `paragraph` (".PP", or ".IP"
// inside an indented item).
std::string paragraphs(std::string_view text, std::string_view paragraph) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find("\n\n", start), text.size());
    std::string_view part = text.substr(start, end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\n')) part.remove_suffix(1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\n')) part.remove_prefix(1);
    if (!part.empty()) {
      if (!out.empty()) out += std::string(paragraph) + "\n";
      out += literal(part) + "\n";
    }
    start = end + 2;
  }
  return out;
}

std::string metavar(const CliCommand& option) {
  std::string name = option.standardized_name();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// "\-\-env ENV" in roff, the value in italics.
std::string option_usage(const CliCommand& option) {
  std::string out = "\\fB" + literal("--" + option.name()) + "\\fR";
  // Joined by an unbreakable space, so a line never ends between an option and its value.
  if (option_kind(option.name()) == OptionKind::Value) out += "\\ \\fI" + metavar(option) + "\\fR";
  return out;
}

std::string command_line(std::string_view resource, const CliCommand& command) {
  std::string out = "zelko " + std::string(resource);
  // `zelko login` is the login command of the login resource.
  if (command.name() != resource) out += " " + command.name();
  return out;
}

std::string manual() {
  std::string out;
  out += ".TH ZELKO 1 \"\" \"zelko " + std::string(VERSION) + "\" \"User Commands\"\n";
  // Left-aligned and unhyphenated, so option names and paths stay whole.
  out += ".ad l\n.nh\n";

  const std::string& description = vocab::program_description();
  std::string summary = description.substr(0, description.find('.'));
  if (!summary.empty()) summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
  out += ".SH NAME\nzelko \\- " + literal(summary) + "\n";

  out += ".SH SYNOPSIS\n.B zelko\n";
  for (const auto& flag : top_level_flags()) out += "[" + option_usage(flag) + "]\n";
  out += ".br\n.B zelko\n.I resource command\n[\\fIoptions\\fR]\n";

  out += ".SH DESCRIPTION\n" + paragraphs(description, ".PP");
  out += ".PP\nEvery resource and command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR, which prints its help and "
         "exits.\n";

  out += ".SH OPTIONS\n";
  for (const auto& flag : top_level_flags()) {
    out += ".TP\n" + option_usage(flag) + "\n" + paragraphs(vocab::option_help(flag.name()), ".IP");
  }

  out += ".SH COMMANDS\n";
  std::vector<CliCommand> options;  // of every command, in the order first met
  for (const auto& resource : resource_table()) {
    const std::string& name = resource.resource.name();
    out += ".SS " + literal(name) + "\n" + paragraphs(resource.help, ".PP");
    for (const CommandRow* row : rows_of(name)) {
      // A command and its form for scripts are one entry, as in --help.
      const auto forms = rows_named(name, row->command.name());
      if (row->hidden || forms.front() != row) continue;
      out += ".TP\n.B " + literal(command_line(name, row->command)) + "\n";
      for (const auto& option : options_of_command(name, row->command.name())) {
        out += "[" + option_usage(option) + "]\n";
        bool known = false;
        for (const auto& o : options) known = known || o == option;
        if (!known) options.push_back(option);
      }
      for (const CommandRow* form : forms)
        for (const auto& word : form->positionals) out += "\\fI" + literal(word) + "\\fR\n";
      if (row->trailing) out += "\\fB\\-\\-\\fR \\fIprogram\\fR [\\fIargs\\fR ...]\n";
      out += ".IP\n" + paragraphs(command_help(name, row->command.name()), ".IP");
      for (const CommandRow* form : forms)
        if (form->example) out += ".IP\nExample: \\fB" + literal(*form->example) + "\\fR\n";
    }
  }

  out += ".SH COMMAND OPTIONS\n";
  for (const auto& option : options) {
    out += ".TP\n" + option_usage(option) + "\n" + paragraphs(vocab::option_help(option.name()), ".IP");
    // The parser adds the configured environments to this one when it runs.
    if (option == vocab::ENV) out += "the run environments of your configuration (see \\fB\\-\\-configure\\fR).\n";
    std::vector<std::string> repeats;
    for (const auto& row : command_table()) {
      if (!row.resource.name().empty() && !row.hidden && in_group(row.repeated, option)) {
        repeats.push_back(command_line(row.resource.name(), row.command));
      }
    }
    for (std::size_t i = 0; i < repeats.size(); ++i) {
      out += std::string(i == 0 ? "May be given more than once with " : i + 1 == repeats.size() ? " and " : ", ") +
             "\\fB" + literal(repeats[i]) + "\\fR";
    }
    if (!repeats.empty()) out += "; every value counts, in order.\n";
  }

  out += ".SH EXIT STATUS\n";
  out += ".TP\n.B 0\nThe command did what was asked.\n";
  out += ".TP\n.B 1\nIt failed or was refused: by AWS, by a check of the role's rights, or by a guard (a replication "
         "source that may not be deleted, an existing parameter without \\fB\\-\\-overwrite\\fR).\n";
  out += ".TP\n.B 2\nThe command line was wrong; or answers piped into a command that asks questions ran out, and "
         "the one line on standard error names the form for scripts to use instead.\n";
  out += ".TP\n.B 3\nA parameter or one-time secret named on the command line of a form for scripts does not "
         "exist.\n";
  out += ".PP\nA program run by \\fBconfig exec\\fR ends the run with its own status.\n";
  out += ".SH ENVIRONMENT\n";
  for (const auto& variable : vocab::environment_variables()) {
    out += ".TP\n.B " + literal(variable.name) + "\n" + paragraphs(variable.help, ".IP");
  }
  out += ".SH FILES\n";
  for (const auto& file : vocab::local_files()) {
    out += ".TP\n.I " + literal(file.name) + "\n" + paragraphs(file.help, ".IP");
  }
  out += ".SH SEE ALSO\n.BR aws (1)\n.PP\nDocumentation: " + literal(DOCS_URL) + "\n.br\nInstallation: " +
         literal(INSTALL_URL) + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zelko_man_page <output file>\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << manual();
  file.close();
  if (!file) {
    std::cerr << "zelko_man_page: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
