#include "cli/parser.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli/vocabulary.hpp"
#include "commands/command_table.hpp"
#include "util/exit_request.hpp"

namespace zelko {

namespace {

// The positional that takes the program and its arguments after `--`.
constexpr const char* TRAILING = "program";
// The positional that takes the words after a command of a form for scripts.
constexpr const char* WORDS = "NAMES";

void add_option(CLI::App& app, const CliCommand& opt, bool repeats = false) {
  const std::string flag = "--" + opt.name();
  const std::string& help = vocab::option_help(opt.name());
  if (option_kind(opt.name()) == OptionKind::Flag) {
    app.add_flag(flag, help);
  } else {
    std::string metavar = opt.standardized_name();
    std::transform(metavar.begin(), metavar.end(), metavar.begin(), [](unsigned char ch) { return std::toupper(ch); });
    CLI::Option* o = app.add_option(flag, help)->type_name(metavar)->expected(1);
    if (repeats) o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
}

// "usage: zelko config get [-h] [--info] [--env ENV] ..." for the deepest level reached.
std::string usage_of(const CLI::App& app, const std::vector<const CLI::App*>& path) {
  std::string out = "usage: " + std::string(CLI_NAME);
  for (const auto* level : path) out += " " + level->get_name();
  out += " [-h]";
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_name() == "--help") continue;
    std::string name = o->get_name();
    if (name == WORDS) {
      out += " [" + o->get_type_name() + "]";
      continue;
    }
    out += o->get_type_name().empty() ? " [" + name + "]" : " [" + name + " " + o->get_type_name() + "]";
  }
  const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
  if (!subs.empty()) {
    out += " {";
    for (std::size_t i = 0; i < subs.size(); ++i) out += (i ? "," : "") + subs[i]->get_name();
    out += "} ...";
  }
  return out;
}

// `zelko ui` with options but no command means `zelko ui run` with them, just as a bare
// `zelko ui` runs it, and `zelko login --profile p` is `zelko login login --profile p`; help
// stays the resource's own.
void default_ui_command(std::vector<std::string>& args) {
  const auto resource = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind('-', 0) != 0; });
  if (resource == args.end() || (*resource != "ui" && *resource != "login")) return;
  const std::string command = *resource == "ui" ? "run" : "login";
  const auto next = resource + 1;
  if (next == args.end() || next->rfind('-', 0) != 0 || *next == "-h" || *next == "--help") return;
  args.insert(next, command);
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& argv) {
  CLI::App app(vocab::program_description(), std::string(CLI_NAME));
  app.require_subcommand(0, 1);
  for (const auto& flag : top_level_flags()) add_option(app, flag);

  // Only one command of a run is parsed, so one list serves every command that takes a program.
  std::vector<std::string> trailing;
  std::vector<std::string> words;
  // A level's contents are built when the parse enters it (CLI11 calls a level's pre-parse
  // callback before it reads the level's first argument): a run pays for the commands of
  // the resource it names and the options of the command it names, not for the whole
  // table. Every help text, usage line and error of the levels reached is the same, since
  // each is made only from levels the parse has entered.
  for (const auto& resource : resource_table()) {
    const std::string& name = resource.resource.name();
    CLI::App* r = app.add_subcommand(name, resource.help);
    r->group("resources");
    r->require_subcommand(0, 1);
    r->preparse_callback([r, name, &trailing, &words](std::size_t) {
      for (const CommandRow* row : rows_of(name)) {
        // A command with a form for scripts is one subcommand taking the options of both forms.
        const auto forms = rows_named(name, row->command.name());
        if (forms.front() != row) continue;
        CLI::App* c = r->add_subcommand(row->command.name(), command_help(name, row->command.name()));
        c->group(row->hidden ? "" : name + " commands");
        c->preparse_callback([c, row, forms, &trailing, &words](std::size_t) {
          CommandList added;
          std::string metavars;
          for (const CommandRow* form : forms) {
            for (const auto& opt : form->options) {
              if (in_group(added, opt)) continue;
              added.push_back(opt);
              add_option(*c, opt, in_group(form->repeated, opt));
            }
            for (const auto& p : form->positionals) metavars += (metavars.empty() ? "" : " ") + p;
          }
          if (!metavars.empty()) {
            c->add_option(WORDS, words, "For scripts: " + metavars + " (see above).")
                ->type_name(metavars)
                ->expected(0, -1);
          }
          if (row->trailing) c->add_option(TRAILING, trailing, "The program to run and its arguments, after --.");
        });
      }
    });
  }

  std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  default_ui_command(rest);
  std::reverse(rest.begin(), rest.end());  // CLI11 consumes a reversed vector
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    // --help at a level prints that level's help; find the deepest level that was reached.
    const CLI::App* level = &app;
    std::string prefix;
    while (true) {
      auto subs = level->get_subcommands();
      if (subs.empty()) break;
      prefix += (prefix.empty() ? "" : " ") + level->get_name();
      level = subs.front();
    }
    std::cout << level->help(prefix) << std::flush;
    throw ExitRequest{0};
  } catch (const CLI::ParseError& e) {
    std::vector<const CLI::App*> path;
    const CLI::App* level = &app;
    while (true) {
      auto subs = level->get_subcommands();
      if (subs.empty()) break;
      level = subs.front();
      path.push_back(level);
    }
    std::cerr << usage_of(*level, path) << "\n" << CLI_NAME << ": error: " << e.what() << std::endl;
    throw ExitRequest{2};
  }

  ParsedArgs out;
  for (const auto& flag : top_level_flags()) {
    out.values[flag.standardized_name()] = app.get_option("--" + flag.name())->count() > 0;
  }
  auto resources = app.get_subcommands();
  if (resources.empty()) return out;
  const CLI::App* r = resources.front();
  out.resource = r->get_name();
  auto commands = r->get_subcommands();
  if (commands.empty()) return out;
  const CLI::App* c = commands.front();
  out.command = c->get_name();
  const CommandRow* row = find_row(*out.resource, *out.command);
  CommandList repeated;
  for (const CommandRow* form : rows_named(*out.resource, *out.command))
    repeated.insert(repeated.end(), form->repeated.begin(), form->repeated.end());
  for (const auto& opt : options_of_command(*out.resource, *out.command)) {
    const CLI::Option* o = c->get_option("--" + opt.name());
    if (option_kind(opt.name()) == OptionKind::Flag) {
      out.values[opt.standardized_name()] = o->count() > 0;
    } else if (in_group(repeated, opt)) {
      auto given = o->count() > 0 ? o->as<std::vector<std::string>>() : std::vector<std::string>{};
      out.values[opt.standardized_name()] =
          given.empty() ? std::nullopt : std::optional<std::string>(given.back());
      out.lists[opt.standardized_name()] = std::move(given);
    } else {
      out.values[opt.standardized_name()] =
          o->count() > 0 ? std::optional<std::string>(o->as<std::string>()) : std::nullopt;
    }
  }
  if (row->trailing) out.trailing = trailing;
  out.positionals = words;
  return out;
}

}  // namespace zelko
