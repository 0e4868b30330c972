/*
 * Holds a service's zelko.json against the parameters and replication mappings stored under its
 * namespace, and makes new such files. AppFile::load gives the namespace and the expected names,
 * listed_names gives the names that exist. Validate reports expected names that are not listed;
 * Prune goes the other way and offers to delete listed names and mappings the file does not
 * account for. Prune reads the file in its constructor, Validate only when it runs. Generate works
 * on the JSON alone: it checks the old namespace, asks for a new service name and writes a renamed
 * copy.
 */
#include "commands/config/declarative.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

using json = AppJson;

// A path given for this run wins over the file found by search; Validate and Prune both choose
// through here.
std::string config_path(const ConfigContext& context) {
  return context.ci_config_path.value_or(Utils::find_zelko_json());
}

// Only the names are kept. The set gives quick lookups to Validate and a sorted order of questions
// to Prune, and it is a finished copy, so deletions made while walking it do not disturb the loop.
std::set<std::string> listed_names(const SsmDao& ssm, const std::string& ns) {
  std::set<std::string> names;
  for (const auto& p : ssm.get_all_parameters({ns})) names.insert(p.at("Name").get<std::string>());
  return names;
}

}  // namespace

// ---- validate ----

Validate::Validate(std::shared_ptr<const SsmDao> ssm, bool colors_enabled, std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::VALIDATE, colors_enabled, std::move(context)),
      ssm_(std::move(ssm)),
      path_(config_path(*config_context_)),
      utils_(colors_enabled),
      out_(colors_enabled) {}

void Validate::execute() {
  run_tracked([this] {
    const AppFile file = AppFile::load(utils_, path_, service_root(*context_));
    const std::set<std::string> listed = listed_names(*ssm_, file.ns);
    std::cout << std::endl;
    // Remembered rather than acted on at once, so that one run names every missing parameter.
    bool missing = false;
    for (const auto& name : file.expected) {
      if (listed.contains(name)) {
        out_.print("Zel found in ParameterStore: [[" + name + "]].");
      } else {
        out_.warn("Zel missing from [[" + run_env_.env + "]] environment Parameter Store: [[" + name + "]]");
        missing = true;
      }
    }
    // The success line below has no else of its own: it relies on error_exit ending the run.
    if (missing) {
      std::cout << "\n" << std::endl;
      utils_.error_exit("Your application is missing at least one ParameterStore name that it expects to exist as "
                        "defined in your zelko.json file. To resolve this issue, first try running the `zelko config "
                        "sync` command to validate and synchronize your expected configs.");
    }
    out_.success("\nSuccess! All zels have been located in the [[" + run_env_.env + "]] ParameterStore!");
  });
}

// ---- prune ----

Prune::Prune(std::shared_ptr<const SsmDao> ssm, std::shared_ptr<const ReplicationDao> repl,
             std::shared_ptr<const ConfigContext> context, bool colors_enabled, std::shared_ptr<const Delete> del)
    : ConfigCommand(vocab::PRUNE, colors_enabled, std::move(context)),
      ssm_(std::move(ssm)),
      repl_(std::move(repl)),
      delete_(std::move(del)),
      utils_(colors_enabled),
      out_(colors_enabled),
      file_(AppFile::load(utils_, config_path(*config_context_), service_root(*context_))) {}

// Names go first: delete_param on a replication destination removes its mapping too, so the
// mappings fetched afterwards no longer include it.
void Prune::execute() {
  run_tracked([this] {
    prune_names();
    prune_mappings();
  });
}

void Prune::prune_names() {
  std::cout << std::endl;
  out_.notify("Checking for stray config names.\r\n");
  bool any = false;
  for (const auto& name : listed_names(*ssm_, file_.ns)) {
    // With /app/x/a expected and /app/x/a and /app/x/b listed, only /app/x/b is asked about; names
    // of the back end are passed over without a question.
    if (file_.expected.contains(name) || is_back_end_name(name)) continue;
    // Set before the question, so a stray that the user keeps still suppresses the closing line
    // about none found.
    any = true;
    if (Input::y_n_input(name + " exists in ParameterStore but does not exist in your config, do you want to delete it?",
                         /*default_yes=*/false)) {
      // delete_param reports refusals (replication sources, denials) itself.
      (void)delete_->delete_param(name);
    } else {
      out_.notify("OK, skipping due to user selection.");
    }
  }
  if (!any) std::cout << c_.fg_bl << "No stray keys found." << c_.rs << std::endl;
}

void Prune::prune_mappings() {
  std::cout << std::endl;
  out_.notify("Checking for stray replication configs.");
  const std::string root = service_root(*context_);
  bool any = false;
  for (const auto& mapping : repl_->get_all_configs(file_.ns)) {
    if (!file_.is_stray_mapping(mapping, root)) continue;
    any = true;
    // The mapping's texts are the back end's records, written by whoever shared: shown, not obeyed.
    const std::string question = "Remote replication config with " + c_.fg_bl + file_.ns + c_.rs +
                                 " replication mapping of: " + c_.fg_bl + terminal_safe(mapping.source_text()) +
                                 " -> " + terminal_safe(mapping.destination) + c_.rs +
                                 " does not exist in your zelko.json. Should this be removed? (y/N): ";
    // Upper case and outer spaces are forgiven, so " Y " counts as y. An empty line means no, and
    // other text, even "yes", brings the question back.
    std::string answer;
    do {
      answer = to_lower(trim(Input::plain_line(question)));
    } while (!answer.empty() && answer != "y" && answer != "n");
    // Only the mapping goes; the destination parameter stays.
    if (answer == "y") repl_->delete_config(mapping.destination);
  }
  if (!any) {
    out_.success("No remote replication configs found available for prune under namespace: [[" + file_.ns + "]]");
  }
}

// ---- generate ----

Generate::Generate(bool colors_enabled, std::shared_ptr<const ConfigContext> context)
    : ConfigCommand(vocab::GENERATE, colors_enabled, std::move(context)),
      path_(config_context_->from_path.value_or(Utils::find_zelko_json())),
      utils_(colors_enabled) {}

std::string Generate::proposed_name(const std::string& service) { return app_file::proposed_service_name(service); }

void Generate::execute() {
  run_tracked([this] {
    const json source = utils_.get_ci_config(path_);
    const std::string old_ns = utils_.get_namespace(source);
    // Checked before the service name is cut out of the namespace, so the steps below start from a
    // namespace under this service root.
    require_service_namespace(utils_, old_ns, service_root(*context_));
    const std::string service = Utils::get_service_name(old_ns);

    const std::string name = Input::input("Please select a new service name, it CANNOT be: " + service + ":  ",
                                          std::nullopt, proposed_name(service));
    utils_.validate(name != service,
                    "You must select a new service name that differs from the onedesignated in your source zelko.json "
                    "file. (NOT " + service + ")");
    // A root of /app and the name orders-next give /app/orders-next/, with the closing slash.
    const std::string new_ns = service_root(*context_) + "/" + name + "/";

    json fresh;
    // A refused source ends the run here, before a target is asked for or written.
    try {
      fresh = app_file::next_deployment(source, old_ns, new_ns);
    } catch (const app_file::AppFileRefusal& refusal) {
      utils_.error_exit(refusal.message());  // a name outside /app/<service>/
    }

    const std::string suggested = std::filesystem::current_path().string() + "/" + name + "-config.json";
    const std::string target = Input::input("Write new config here?: ", std::nullopt, suggested);
    write_file_atomically(target, fresh.dump(4) + "\n", 0644);
    std::cout << c_.fg_gr << "New config successfully generated at location: " << target << c_.rs << std::endl;
  });
}

}  // namespace zelko
