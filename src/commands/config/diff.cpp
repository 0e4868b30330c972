// `zelko config diff`: one namespace, or the names a zelko.json expects, compared across two
// or more environments (`--env dev --env prod`) or AWS profiles (`--profile a --profile b`).
// Per name: present or missing in each, values equal or not (by a keyed digest computed here,
// the values themselves only with --show-values, SecureStrings only with --reveal too), type
// and KMS key. A matrix for the terminal, json or csv for machines. The exit status is a gate
// for CI, as `git diff --exit-code` has it: 0 nothing differs, 1 something differs, 2 the
// comparison could not be made (an environment that cannot be read, a wrong option).

#include <filesystem>
#include <future>
#include <iostream>
#include <set>
#include <sstream>

#include "auth/sessions/sign_in_error.hpp"
#include "aws/errors.hpp"
#include "aws/ssm.hpp"
#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/plan.hpp"
#include "io/data_output.hpp"
#include "svc/config_compare.hpp"
#include "util/exit_request.hpp"
#include "util/export_formats.hpp"
#include "util/paths.hpp"
#include "util/table.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

using json = nlohmann::json;

constexpr int DIFFERS = 1;
constexpr int CANNOT_COMPARE = 2;

// Drops closing slashes but leaves a lone "/" alone: /app/orders// becomes /app/orders.
std::string listing_path(std::string prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

// One side of the comparison on its way through the command: targets fills env or error, the
// sign-in loop in compare fills session or error, and read turns the result into a snapshot. A
// side with no session is treated there as unreadable.
struct Target {
  std::string label;
  std::optional<GlobalEnvironment> env;  // none when it cannot be used
  std::optional<std::string> error;
  std::optional<aws::Session> session;
};

}  // namespace

// Compares in one pass: options and namespace are settled first, then the sides are signed in to
// in turn, read in parallel, reduced to one JSON result and printed. A side that fails stays in
// the result with its error, so the others are still shown. execute only turns the outcome into an
// exit status.
class Diff final : public ConfigCommand {
 public:
  explicit Diff(CommandEnv& env) : ConfigCommand(vocab::DIFF, env.config_context()), env_(&env) {}

  void execute() override {
    run_tracked([this] {
      int status = 0;
      try {
        status = compare();
      } catch (const ExitRequest& e) {
        // A check that ended the run: the comparison was not made, which is not "differs".
        throw ExitRequest{e.status == 0 ? 0 : CANNOT_COMPARE};
      } catch (const SignInError& e) {
        out_.error(e.message());
        throw ExitRequest{CANNOT_COMPARE};
      }
      // This stands outside the try: thrown inside it, status 1 would be caught above and turned
      // into 2.
      if (status != 0) throw ExitRequest{status};
    });
  }

 private:
  // The throw keeps the noreturn promise even if error_exit should come back; compare relies on
  // that when it dereferences form after the check.
  [[noreturn]] void cannot(const std::string& message) const {
    utils_.error_exit(message);
    throw ExitRequest{CANNOT_COMPARE};
  }

  // Two or more --profile values select profiles and leave --env aside; otherwise the --env values
  // are used. Repeats are dropped, since rows look up their values by label, and the order of
  // first mention becomes the order of the columns. So --env dev --env dev leaves one side and is
  // refused.
  std::vector<Target> targets() const {
    const auto& args = config_context_->args;
    const auto profiles = args.all(vocab::PROFILE.standardized_name());
    const auto envs = args.all(vocab::ENV.standardized_name());
    const CLIDefaults defaults = config_context_->defaults.value_or(CLIDefaults::unconfigured());
    std::vector<Target> out;
    if (profiles.size() >= 2) {
      std::set<std::string> seen;
      for (const auto& p : profiles) {
        if (!seen.insert(p).second) continue;
        out.push_back({p, GlobalEnvironment{AssumableRole::from_profile(p), defaults.region}, std::nullopt, {}});
      }
    } else {
      std::set<std::string> seen;
      for (const auto& e : envs) {
        if (!seen.insert(e).second) continue;
        Target t{e, std::nullopt, std::nullopt, {}};
        for (const auto& r : defaults.assumable_roles) {
          if (r.role_name() == role_.role && r.run_env.env == e) {
            t.env = GlobalEnvironment{r, defaults.region};
            break;
          }
        }
        if (!t.env) t.error = "Your role " + role_.role + " may not be assumed in " + e + ".";
        out.push_back(std::move(t));
      }
    }
    if (out.size() < 2) {
      cannot("Name at least two environments (--env dev --env prod) or two profiles (--profile a --profile b) to "
             "compare.");
    }
    return out;
  }

  // Runs on its own thread for each side. A failure comes back as a snapshot with an error, not as
  // an exception, so one unreadable environment does not discard the others.
  EnvironmentSnapshot read(const Target& target, const std::string& prefix, const std::set<std::string>& outside,
                           const ValueDigester& digester, bool keep_values) {
    EnvironmentSnapshot s;
    // Set before reading, because a read that throws leaves s as it stands here, and the error
    // still needs its column.
    s.label = target.label;
    if (!target.session) {
      s.error = target.error.value_or("cannot be read");
      return s;
    }
    try {
      const SsmDao ssm{aws::SsmClient(*target.session)};
      s = read_snapshot(ssm, target.label, prefix, outside, digester, keep_values);
    } catch (const std::exception& e) {
      s.values.clear();
      s.error = e.what();
    }
    return s;
  }

  int compare() {
    const auto& args = config_context_->args;
    const auto form = parse_output_form(args.text(vocab::OUTPUT.standardized_name()), /*csv_allowed=*/true);
    if (!form) cannot("Unknown output form " + args.text(vocab::OUTPUT.standardized_name()).value_or("") +
                      ". Choose text, json or csv.");
    const bool show_values = args.flag(vocab::SHOW_VALUES.standardized_name());
    const bool reveal = args.flag(vocab::REVEAL.standardized_name());
    if (reveal && !show_values) cannot("--reveal shows SecureString values only together with --show-values.");

    // The namespace: --prefix, else the zelko.json's (given or found) with its expected names.
    std::string prefix;
    std::optional<std::set<std::string>> expected;
    const auto given_prefix = args.text(vocab::PREFIX.standardized_name());
    // A prefix alone skips zelko.json and leaves expected empty. A prefix together with a config
    // path takes the namespace from the option and the expected names from the file; without a
    // prefix both come from the file.
    if (given_prefix && !config_context_->ci_config_path) {
      prefix = *given_prefix;
      if (!prefix.starts_with("/")) cannot("The prefix " + prefix + " must begin with \"/\", such as /app/orders/.");
    } else {
      const std::string path = config_path(*config_context_);
      const AppFile file = AppFile::load(utils_, path, service_root(*context_));
      prefix = given_prefix.value_or(file.ns);
      expected = file.expected;
    }
    std::set<std::string> outside;
    if (expected) {
      // The slash at the end keeps a sibling out: with /app/orders/ as prefix, /app/orders2/x and
      // /app/shared/key are outside and must be handed to read on their own, as they do not lie
      // under the prefix.
      const std::string under = listing_path(prefix) + "/";
      for (const auto& name : *expected) {
        if (!name.starts_with(under)) outside.insert(name);
      }
    }

    std::vector<Target> list = targets();
    // One sign-in after another: a provider may ask something (an MFA code) for each.
    for (auto& t : list) {
      if (!t.env) continue;
      try {
        t.session = env_->session_manager().get_session(*t.env, false);
      } catch (const SignInError& e) {
        t.error = e.message();
      } catch (const ExitRequest&) {
        t.error = "could not be signed in to";
      } catch (const std::exception& e) {
        t.error = e.what();
      }
    }
    // The user's own key: digests agree across environments and across this user's runs, and
    // mean nothing to anyone else.
    const ValueDigester digester = ValueDigester::from_key_file(zelko_dir() / "diff-digest.key");
    // Declared after prefix, outside, digester and show_values, which the tasks use by reference.
    // A future from std::async waits for its task when destroyed, and locals are destroyed in
    // reverse order, so those variables outlive the threads even when an exception leaves this
    // function. Each task has its own copy of t.
    std::vector<std::future<EnvironmentSnapshot>> pending;
    for (const auto& t : list) {
      pending.push_back(std::async(std::launch::async,
                                   [&, t] { return read(t, prefix, outside, digester, show_values); }));
    }
    std::vector<EnvironmentSnapshot> snapshots;
    // Collected in the order of the sides, not of completion, so columns stay in the order given.
    for (auto& p : pending) snapshots.push_back(p.get());
    // Done before compare_snapshots, so the result that all three forms print from is built
    // without these values; cell_text then shows the digest.
    if (show_values && !reveal) {
      for (auto& s : snapshots) {
        for (auto& [name, v] : s.values) {
          if (v.type == "SecureString") v.value.reset();
        }
      }
    }

    json result = compare_snapshots(snapshots, expected);
    result["namespace"] = prefix;
    // With three sides, one unread and the other two different, the status is 2: an incomplete
    // comparison is not reported as a plain difference.
    const bool unread = result["counts"]["unread"].get<int>() > 0;
    const int status = unread ? CANNOT_COMPARE : result["differs"].get<bool>() ? DIFFERS : 0;
    result["exit_status"] = status;

    if (*form == OutputForm::Json) {
      write_data(machine_json(result));
    } else if (*form == OutputForm::Csv) {
      // Shown values may hold what a terminal obeys; a file or a program gets them as stored.
      const std::string table = csv(result, snapshots);
      write_data(data_reaches_terminal() ? terminal_safe(table) : table);
    } else {
      print_matrix(result, snapshots);
    }
    return status;
  }

  // Text for one name in one environment. Without a value the digest is shortened, to 24
  // characters for csv and 8 for the terminal; this is for display only, as the verdicts come from
  // the flags in the result. The secret mark is left out of csv, which has a type column.
  static std::string cell_text(const json& v, bool for_csv) {
    if (v.is_null()) return "missing";
    std::string out;
    if (v.contains("value")) {
      out = v["value"].get<std::string>();
    } else {
      out = v["digest"].get<std::string>().substr(0, for_csv ? 24 : 8);
      if (v["type"] == "SecureString") out += for_csv ? "" : " (secret)";
    }
    return out;
  }

  // Each environment takes three columns: value or digest, type, key. Two environments thus give 2
  // + 6 + 3 = 11 columns, and the row loop must write them in the header's order.
  std::string csv(const json& result, const std::vector<EnvironmentSnapshot>& snapshots) const {
    std::ostringstream out;
    out << "name,status";
    for (const auto& s : snapshots) {
      const std::string l = delimited_field(spreadsheet_text(s.label), ',');
      out << "," << l << "," << delimited_field(spreadsheet_text(s.label + " type"), ',') << ","
          << delimited_field(spreadsheet_text(s.label + " key"), ',');
    }
    out << ",value_differs,type_differs,key_differs\r\n";
    for (const auto& row : result["rows"]) {
      out << delimited_field(spreadsheet_text(row["name"].get<std::string>()), ',') << "," << row["status"].get<std::string>();
      for (const auto& s : snapshots) {
        // Indexing a const json needs the key to exist, so every row must hold an entry for every
        // label, null where the name is missing.
        const json& v = row["values"][s.label];
        out << "," << delimited_field(spreadsheet_text(s.error ? "unread" : cell_text(v, true)), ',') << ","
            << (v.is_null() ? "" : delimited_field(spreadsheet_text(v["type"].get<std::string>()), ',')) << ","
            << (v.is_null() ? "" : delimited_field(spreadsheet_text(v["key_id"].get<std::string>()), ','));
      }
      out << "," << (row["value_differs"].get<bool>() ? "true" : "false") << ","
          << (row["type_differs"].get<bool>() ? "true" : "false") << ","
          << (row["key_differs"].get<bool>() ? "true" : "false") << "\r\n";
    }
    return out.str();
  }

  void print_matrix(const json& result, const std::vector<EnvironmentSnapshot>& snapshots) const {
    std::vector<std::string> headers{"Name"};
    for (const auto& s : snapshots) headers.push_back(s.label);
    headers.push_back("Status");
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : result["rows"]) {
      std::vector<std::string> cells{row["name"].get<std::string>()};
      for (const auto& s : snapshots) {
        const json& v = row["values"][s.label];
        std::string text = s.error ? "not read" : cell_text(v, false);
        if (!v.is_null()) {
          text += " " + v["type"].get<std::string>();
          if (!v["key_id"].get<std::string>().empty()) text += " " + v["key_id"].get<std::string>();
        }
        cells.push_back(text);
      }
      std::string status = row["status"].get<std::string>();
      // Gathers the reasons for a suffix: value and key differing, for instance, give " (value,
      // key)".
      std::vector<std::string> what;
      if (row["value_differs"].get<bool>()) what.push_back("value");
      if (row["type_differs"].get<bool>()) what.push_back("type");
      if (row["key_differs"].get<bool>()) what.push_back("key");
      if (!what.empty()) {
        status += " (";
        for (std::size_t i = 0; i < what.size(); ++i) status += (i ? ", " : "") + what[i];
        status += ")";
      }
      // The field may be absent, and a const json must not be indexed by a missing key, so
      // contains comes first.
      if (row.contains("expected") && row["expected"].get<bool>() && !row["missing_in"].empty()) {
        status += " expected by zelko.json";
      }
      cells.push_back(status);
      rows.push_back(std::move(cells));
    }
    std::cout << "Comparing " << terminal_safe(result["namespace"].get<std::string>()) << std::endl;
    if (!rows.empty()) std::cout << render_grid(headers, rows) << std::endl;
    // The grid says only "not read"; the reason follows here.
    for (const auto& e : result["environments"]) {
      if (!e["error"].is_null()) {
        out_.error(terminal_safe(e["label"].get<std::string>()) + " could not be read: " +
                   terminal_safe(e["error"].get<std::string>()));
      }
    }
    const auto& counts = result["counts"];
    const std::string summary = std::to_string(result["rows"].size()) + " names: " +
                                std::to_string(counts["same"].get<int>()) + " the same, " +
                                std::to_string(counts["different"].get<int>()) + " different, " +
                                std::to_string(counts["missing"].get<int>()) + " missing somewhere.";
    // Same order of precedence as the exit status: unread, then different, then equal.
    if (counts["unread"].get<int>() > 0) {
      out_.error("The comparison is not complete. " + summary);
    } else if (result["differs"].get<bool>()) {
      out_.warn(summary);
    } else {
      out_.success(summary);
    }
  }

  CommandEnv* env_;
};

std::unique_ptr<Command> build_config_diff(CommandEnv& env) {
  // Signing in happens inside the command, so that its failure gives the comparison's own
  // status instead of the general one.
  return std::make_unique<Diff>(env);
}

}  // namespace zelko
