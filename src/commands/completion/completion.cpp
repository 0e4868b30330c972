/*
 * Writes the shell completion scripts and answers the calls those scripts make back into the
 * program while a line is typed. completion_model flattens the command table, with the
 * environments and roles of the user's defaults, into a CompletionModel; one generator per shell
 * renders it, bash and zsh by filling a template, fish by writing a line per candidate list or
 * option. Those words are fixed in the script, so a changed default shows only once the script is
 * made again. Parameter names are the exception: after --prefix the script runs `completion
 * names`, which reads them from the local cache.
 */
#include "commands/completion/completion.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "io/data_output.hpp"
#include "data/cache_manager.hpp"
#include "svc/config_service.hpp"
#include "svc/config_view.hpp"
#include "svc/parameter_sharing.hpp"
#include "util/export_formats.hpp"
#include "commands/command_env.hpp"
#include "commands/command_table.hpp"

namespace zelko {

namespace {

// Asks by name rather than by row, so a command with an interactive row and a form for scripts
// gets the options of both.
std::vector<CompletionOption> options_for(const std::string& resource, const std::string& command) {
  std::vector<CompletionOption> out;
  // Names are kept bare: option_words and value_options put the "--" in front, while fish's -l
  // takes the name without it.
  for (const auto& o : options_of_command(resource, command))
    out.push_back({o.name(), option_kind(o.name()) == OptionKind::Value});
  return out;
}

// Puts one space between words and none at the ends: {"dev", "prod"} gives "dev prod", and no
// words give an empty string.
std::string joined(const std::vector<std::string>& words, const std::string& before = "") {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + before + w;
  return out;
}

std::string option_words(const std::vector<CompletionOption>& options) {
  std::vector<std::string> names;
  for (const auto& o : options) names.push_back("--" + o.name);
  return joined(names);
}

std::vector<std::string> command_names(const CompletionResource& r) {
  std::vector<std::string> out;
  for (const auto& c : r.commands) out.push_back(c.name);
  return out;
}

// Every option that takes a value, for the loops that skip an option's value.
std::vector<std::string> value_options(const CompletionModel& model) {
  // The set drops the repeats of an option that several commands share and sorts the rest, so the
  // same table gives the same script text.
  std::set<std::string> seen;
  for (const auto& r : model.resources) {
    for (const auto& o : r.own_options)
      if (o.takes_value) seen.insert("--" + o.name);
    for (const auto& c : r.commands)
      for (const auto& o : c.options)
        if (o.takes_value) seen.insert("--" + o.name);
  }
  return {seen.begin(), seen.end()};
}

// Makes one case pattern for bash and zsh, such as "--env|--role". Fish separates the patterns of
// a case by spaces, so its script uses joined instead.
std::string alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

// Only names made of these characters reach a script unquoted (roles and environments come
// from the user's defaults); anything else is left out rather than quoted.
bool script_safe(const std::string& word) {
  // The empty word needs its own test, since find_first_not_of finds no bad character in it.
  return !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                              std::string::npos;
}

// Keeps the order. A name such as "my env" is dropped whole; let through, it would become two
// candidates.
std::vector<std::string> safe_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::copy_if(words.begin(), words.end(), std::back_inserter(out), script_safe);
  return out;
}

// The bash and zsh bodies share their case tables.
std::string resource_case(const CompletionModel& model, const std::string& indent) {
  std::string out;
  for (const auto& r : model.resources) {
    std::string words = joined(command_names(r));
    const std::string own = option_words(r.own_options);
    // Options a resource takes without a command join its command names, because both are valid as
    // the next word.
    if (!own.empty()) words += " " + own;
    // Each row brings its own indent and newline, which is why the placeholder stands at the start
    // of a line in the templates with `esac` after it on the same line.
    out += indent + r.name + ") cands=\"" + words + "\" ;;\n";
  }
  return out;
}

// The key is "resource/command", the word both templates switch on, so commands of the same name
// under two resources keep separate options.
std::string command_case(const CompletionModel& model, const std::string& indent) {
  std::string out;
  for (const auto& r : model.resources) {
    for (const auto& c : r.commands) {
      out += indent + r.name + "/" + c.name + ") cands=\"" + option_words(c.options) + "\" ;;\n";
    }
  }
  return out;
}

std::string top_words(const CompletionModel& model) {
  std::vector<std::string> words;
  for (const auto& r : model.resources) words.push_back(r.name);
  for (const auto& f : model.top_level_flags) words.push_back("--" + f);
  return joined(words);
}

// The search goes on behind the inserted value, so a value that held its own key could not loop.
// The pairs are applied one after another, though: a value holding a later key would have that
// replaced too, so values must stay free of placeholders.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// Environments and roles pass through safe_words because they land inside double quotes in bash
// and bare in zsh. The other words come from the program's own tables and are used as they are.
std::vector<std::pair<std::string, std::string>> substitutions(const CompletionModel& model) {
  return {
      {"@VALUE_OPTIONS@", alternatives(value_options(model))},
      {"@ENVS@", joined(safe_words(model.envs))},
      {"@ROLES@", joined(safe_words(model.roles))},
      {"@FORMATS@", joined(model.formats)},
      {"@TOP@", top_words(model)},
      {"@RESOURCE_CASE@", resource_case(model, "      ")},
      {"@COMMAND_CASE@", command_case(model, "      ")},
  };
}

// The loop reads the words before the cursor to learn the resource, command, environment and role;
// then the previous word decides whether an option's value is wanted. Order matters in both case
// blocks, as the first matching pattern wins: --env, --role and the other named options must stand
// before @VALUE_OPTIONS@, which may list them too and would only skip the value or offer nothing.
// For `zelko --env dev config ` the loop takes "dev" as the environment and "config" as the
// resource, so the commands of config are offered.
constexpr const char* BASH = R"SH(# bash completion for zelko. Load it with: source <(zelko completion bash)
_zelko_completion() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  (( COMP_CWORD > 0 )) && prev="${COMP_WORDS[COMP_CWORD-1]}"
  local resource="" command="" env="" role="" cands="" i w
  for (( i = 1; i < COMP_CWORD; i++ )); do
    w="${COMP_WORDS[i]}"
    case "$w" in
      --) compopt -o default 2>/dev/null; COMPREPLY=(); return 0 ;;
      --env) env="${COMP_WORDS[i+1]}"; i=$(( i + 1 )); continue ;;
      --role) role="${COMP_WORDS[i+1]}"; i=$(( i + 1 )); continue ;;
      @VALUE_OPTIONS@) i=$(( i + 1 )); continue ;;
      -*) continue ;;
    esac
    if [[ -z "$resource" ]]; then resource="$w"; elif [[ -z "$command" ]]; then command="$w"; fi
  done
  case "$prev" in
    --env) _zelko_offer "@ENVS@" "$cur"; return 0 ;;
    --role) _zelko_offer "@ROLES@" "$cur"; return 0 ;;
    --format) _zelko_offer "@FORMATS@" "$cur"; return 0 ;;
    --prefix)
      # One name a line, taken as it is: no word splitting, no globbing, no expansion, and
      # each offered quoted, so nothing in a name can become shell syntax on the command line.
      local name quoted
      COMPREPLY=()
      while IFS= read -r name; do
        [[ -n "$name" ]] || continue
        printf -v quoted '%q' "$name"
        COMPREPLY+=( "$quoted" )
      done < <("${COMP_WORDS[0]}" completion names --prefix "${cur:-/}" ${env:+--env "$env"} ${role:+--role "$role"} 2>/dev/null)
      [[ ${#COMPREPLY[@]} -eq 1 && "${COMPREPLY[0]}" == */ ]] && compopt -o nospace 2>/dev/null
      return 0 ;;
    --out|--config|--from) compopt -o default 2>/dev/null; COMPREPLY=(); return 0 ;;
    @VALUE_OPTIONS@) COMPREPLY=(); return 0 ;;
  esac
  if [[ -z "$resource" ]]; then
    cands="@TOP@"
  elif [[ -z "$command" ]]; then
    case "$resource" in
@RESOURCE_CASE@    esac
  else
    case "$resource/$command" in
@COMMAND_CASE@    esac
  fi
  _zelko_offer "$cands" "$cur"
}
# The words of $1 that begin with $2, one COMPREPLY entry each, read without splitting or
# globbing the matches.
_zelko_offer() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}
complete -F _zelko_completion zelko
)SH";

// Works like the bash function, but zsh counts words from 1, so the loop starts at 2 to pass over
// the program name. After `--` the words and CURRENT are shifted so that _normal completes the
// program that follows as if it began the line. Names ending in "/" are added with an empty
// suffix, so the path can be typed on without a space in between. ${=cands} asks for splitting,
// which zsh does not do by itself on an unquoted variable.
constexpr const char* ZSH = R"SH(#compdef zelko
# zsh completion for zelko. Load it after compinit with: source <(zelko completion zsh)
_zelko() {
  local cur="${words[CURRENT]}" prev="${words[CURRENT-1]}"
  local resource="" command="" env="" role="" i w
  local -a found
  for (( i = 2; i < CURRENT; i++ )); do
    w="${words[i]}"
    case "$w" in
      --) words=("${(@)words[i+1,-1]}"); CURRENT=$(( CURRENT - i )); _normal; return ;;
      --env) env="${words[i+1]}"; i=$(( i + 1 )); continue ;;
      --role) role="${words[i+1]}"; i=$(( i + 1 )); continue ;;
      @VALUE_OPTIONS@) i=$(( i + 1 )); continue ;;
      -*) continue ;;
    esac
    if [[ -z "$resource" ]]; then resource="$w"; elif [[ -z "$command" ]]; then command="$w"; fi
  done
  case "$prev" in
    --env) compadd -- @ENVS@; return ;;
    --role) compadd -- @ROLES@; return ;;
    --format) compadd -- @FORMATS@; return ;;
    --prefix)
      found=( ${(f)"$(${words[1]} completion names --prefix "${cur:-/}" ${env:+--env} ${env:+$env} ${role:+--role} ${role:+$role} 2>/dev/null)"} )
      compadd -S '' -- ${(M)found:#*/}
      compadd -- ${found:#*/}
      return ;;
    --out|--config|--from) _files; return ;;
    @VALUE_OPTIONS@) return ;;
  esac
  local cands=""
  if [[ -z "$resource" ]]; then
    cands="@TOP@"
  elif [[ -z "$command" ]]; then
    case "$resource" in
@RESOURCE_CASE@    esac
  else
    case "$resource/$command" in
@COMMAND_CASE@    esac
  fi
  compadd -- ${=cands}
}
compdef _zelko zelko
)SH";

}  // namespace

// Environments and roles are stored as given; unsuitable names are left out only when a script is
// written, so each generator has to call safe_words itself.
CompletionModel completion_model(const std::vector<std::string>& envs, const std::vector<std::string>& roles) {
  CompletionModel model;
  for (const auto& f : top_level_flags()) model.top_level_flags.push_back(f.name());
  for (const auto& row : resource_table()) {
    const CliCommand& r = row.resource;
    CompletionResource resource{r.name(), {}, {}};
    for (const CommandRow* c : rows_of(r.name())) {
      // A form for scripts completes as the command it shares its name with.
      if (c->hidden || rows_named(r.name(), c->command.name()).front() != c) continue;
      resource.commands.push_back({c->command.name(), options_for(r.name(), c->command.name())});
    }
    // A resource that is also its own command takes that command's options directly.
    if (r == vocab::UI) resource.own_options = options_for(r.name(), vocab::RUN.name());
    // Here the resource and its own command share one name, so it is passed for both.
    if (r == vocab::LOGIN) resource.own_options = options_for(r.name(), vocab::LOGIN.name());
    model.resources.push_back(std::move(resource));
  }
  model.envs = envs;
  model.roles = roles;
  // The names come as one text with commas. "a, b" first becomes "a  b" with two spaces, then "a
  // b", and is split into a and b; without the squeezing, the split would add an empty word
  // between them.
  std::string formats = export_format_names();
  std::replace(formats.begin(), formats.end(), ',', ' ');
  // Takes one space of a pair away and searches again from the start, so longer runs shrink to a
  // single space too.
  for (std::size_t at = formats.find("  "); at != std::string::npos; at = formats.find("  ")) formats.erase(at, 1);
  std::size_t start = 0;
  while (start < formats.size()) {
    const auto end = formats.find(' ', start);
    model.formats.push_back(formats.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return model;
}

std::string bash_completion_script(const CompletionModel& model) { return replaced(BASH, substitutions(model)); }

std::string zsh_completion_script(const CompletionModel& model) { return replaced(ZSH, substitutions(model)); }

// Unlike the other two, this script has no table inside a function: each candidate list is its own
// `complete` line with a condition on __zelko_state. That function prints what stands before the
// cursor as "resource/command": "/" when nothing is typed yet, "config/" after a resource,
// "config/get" after a command. The conditions written below must match these forms exactly, slash
// included.
std::string fish_completion_script(const CompletionModel& model) {
  std::string out =
      "# fish completion for zelko. Load it with: zelko completion fish | source\n"
      "function __zelko_state\n"
      "    set -l toks (commandline -opc)\n"
      "    set -e toks[1]\n"
      "    set -l res ''\n"
      "    set -l cmd ''\n"
      "    set -l skip 0\n"
      "    for t in $toks\n"
      "        if test $skip = 1\n"
      "            set skip 0\n"
      "            continue\n"
      "        end\n"
      "        switch $t\n"
      "            case " + joined(value_options(model)) + "\n"
      "                set skip 1\n"
      "                continue\n"
      "            case '-*'\n"
      "                continue\n"
      "        end\n"
      "        if test -z \"$res\"\n"
      "            set res $t\n"
      "        else if test -z \"$cmd\"\n"
      "            set cmd $t\n"
      "        end\n"
      "    end\n"
      "    echo \"$res/$cmd\"\n"
      "end\n"
      "function __zelko_prefixes\n"
      "    set -l toks (commandline -opc)\n"
      "    set -l cur (commandline -ct)\n"
      "    test -z \"$cur\"; and set cur /\n"
      "    # Only names in Parameter Store's alphabet, one a line; fish quotes what it inserts.\n"
      "    $toks[1] completion names --prefix \"$cur\" 2>/dev/null | string match -r -- '^/[A-Za-z0-9_./-]*$'\n"
      "end\n"
      "complete -c zelko -f\n";
  std::vector<std::string> resources;
  for (const auto& r : model.resources) resources.push_back(r.name);
  out += "complete -c zelko -n 'test (__zelko_state) = /' -a '" + joined(resources) + "'\n";
  for (const auto& f : model.top_level_flags) out += "complete -c zelko -n 'test (__zelko_state) = /' -l " + f + "\n";
  // Writes the line of one option for one state. The options with known values return early; -x
  // means that a value must follow and that file names are not offered for it.
  const auto option_line = [&](const std::string& state, const CompletionOption& o) {
    std::string line = "complete -c zelko -n 'test (__zelko_state) = " + state + "' -l " + o.name;
    if (o.name == "env") return line + " -x -a '" + joined(safe_words(model.envs)) + "'\n";
    if (o.name == "role") return line + " -x -a '" + joined(safe_words(model.roles)) + "'\n";
    if (o.name == "format") return line + " -x -a '" + joined(model.formats) + "'\n";
    if (o.name == "prefix") return line + " -x -a '(__zelko_prefixes)'\n";
    // The script's `complete -c zelko -f` turns file names off throughout, so options that take a
    // path need -F to bring them back.
    if (o.name == "out" || o.name == "config" || o.name == "from") return line + " -r -F\n";
    return line + (o.takes_value ? " -x\n" : "\n");
  };
  for (const auto& r : model.resources) {
    out += "complete -c zelko -n 'test (__zelko_state) = " + r.name + "/' -a '" + joined(command_names(r)) + "'\n";
    for (const auto& o : r.own_options) out += option_line(r.name + "/", o);
    for (const auto& c : r.commands)
      for (const auto& o : c.options) out += option_line(r.name + "/" + c.name, o);
  }
  return out;
}

// Offers one path step at a time. With "/app/db/url", "/app/db/user" and "/app/port" cached,
// typing "/app/" gives "/app/db/" and "/app/port". An empty `authorised` means no restriction;
// otherwise a name must begin with one of its entries.
std::vector<std::string> prefix_completions(const std::vector<std::string>& names, const std::string& typed,
                                            const std::vector<std::string>& authorised) {
  std::set<std::string> out;
  for (const auto& name : names) {
    if (!name.starts_with(typed)) continue;
    if (!authorised.empty() &&
        std::none_of(authorised.begin(), authorised.end(), [&](const auto& ns) { return name.starts_with(ns); })) {
      continue;
    }
    // Searching from the end of the typed text finds the next step, not a slash already typed:
    // "/app" leads to "/app/", and "/app/" to "/app/db/". A name with no further slash is offered
    // whole.
    const auto slash = name.find('/', typed.size());
    // The set merges the many names below one step into a single entry and sorts the result.
    out.insert(slash == std::string::npos ? name : name.substr(0, slash + 1));
  }
  return {out.begin(), out.end()};
}

CompletionScript::CompletionScript(CliCommand shell, const CommandContext& context)
    : Command(std::move(shell), context) {}

// Without defaults both lists stay empty and the script is still written, just without candidates
// for environments and roles.
void CompletionScript::execute() {
  std::vector<std::string> envs, roles;
  if (context_->defaults) {
    envs = context_->defaults->valid_envs;
    roles = context_->defaults->valid_roles;
    for (const auto& r : context_->defaults->assumable_roles) {
      // The search covers what was added so far, so a role that several entries name, or that
      // valid_roles already holds, is listed once.
      if (std::find(roles.begin(), roles.end(), r.role_name()) == roles.end() && !r.role_name().empty()) {
        roles.push_back(r.role_name());
      }
    }
  }
  const CompletionModel model = completion_model(envs, roles);
  if (type_ == vocab::BASH) write_data(bash_completion_script(model));
  if (type_ == vocab::ZSH) write_data(zsh_completion_script(model));
  if (type_ == vocab::FISH) write_data(fish_completion_script(model));
}

CompletionNames::CompletionNames(const CommandContext& context, std::string prefix, std::string role)
    : Command(vocab::NAMES, context), prefix_(std::move(prefix)), role_(std::move(role)) {}

void CompletionNames::execute() {
  // The caches the config commands keep: the names of the environment and, once they were
  // looked up, the namespaces the role may see. Nothing is fetched when they are missing.
  const CacheManager cache(vocab::CONFIG.name());
  // The cache key begins with the environment, as in "dev-" and then the key of the name cache, so
  // each environment has its own list. The empty array is what a missing entry yields.
  const auto names = cache.get_val(run_env_.env + "-" + ConfigService::PS_NAME_CACHE_KEY, nlohmann::json::array());
  std::vector<std::string> all;
  // Only names Parameter Store could hold reach the shell: whatever else a name-cache entry
  // says (quotes, "$(...)", spaces, control characters) is dropped, never offered.
  if (names.is_array())
    for (const auto& n : names)
      if (n.is_string() && is_parameter_name(n.get<std::string>())) all.push_back(n.get<std::string>());
  std::vector<std::string> authorised;
  auto stored = cache.get_val(role_ + "-authed-nses");
  if (stored.is_string()) {
    // The parameter's text, which may use single quotes for its list.
    std::string text = stored.get<std::string>();
    std::replace(text.begin(), text.end(), '\'', '"');
    // With exceptions off, text that does not parse gives a discarded value, not an array.
    // `authorised` then stays empty, as it does when nothing is cached, and prefix_completions
    // does not filter by namespace.
    stored = nlohmann::json::parse(text, nullptr, false);
  }
  if (stored.is_array())
    for (const auto& n : stored)
      if (n.is_string()) authorised.push_back(n.get<std::string>());
  std::string text;
  // One name a line is the form the three scripts read; each splits the output at newlines.
  for (const auto& c : prefix_completions(all, prefix_, authorised)) text += c + "\n";
  write_data(text);
}

namespace {

// The scripts print plain text, whatever the colour choice.
const CommandContext& completion_context(CommandEnv& env) { return env.plain_context(vocab::COMPLETION, Color()); }

}  // namespace

std::unique_ptr<Command> build_completion_bash(CommandEnv& env) {
  return std::make_unique<CompletionScript>(vocab::BASH, completion_context(env));
}

std::unique_ptr<Command> build_completion_zsh(CommandEnv& env) {
  return std::make_unique<CompletionScript>(vocab::ZSH, completion_context(env));
}

std::unique_ptr<Command> build_completion_fish(CommandEnv& env) {
  return std::make_unique<CompletionScript>(vocab::FISH, completion_context(env));
}

// Works out both values before the command is made: a typed option comes first, then the role of
// the defaults if there is one, else an empty string. Without --prefix the names are completed
// from the root "/".
std::unique_ptr<Command> build_completion_names(CommandEnv& env) {
  const ParsedArgs& args = env.context().args;
  const auto& defaults = env.defaults();
  const std::string prefix = args.text(vocab::PREFIX.standardized_name()).value_or("/");
  const std::string role = args.text(vocab::ROLE.standardized_name())
                               .value_or(defaults && defaults->role ? defaults->role->role : std::string());
  return std::make_unique<CompletionNames>(completion_context(env), prefix, role);
}

}  // namespace zelko
