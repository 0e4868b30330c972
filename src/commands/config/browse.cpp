#include "commands/config/browse.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "commands/config/list.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"
#include "commands/command_env.hpp"

namespace zelko {

Browse::Browse(CommandEnv& env)
    : ConfigCommand(vocab::BROWSE, env.config_context()),
      ssm_(&env.ssm()),
      config_svc_(&env.config_service()),
      view_(&env.view()),
      get_(env),
      delete_(env) {
  if (config_context_->prefix && !trim(*config_context_->prefix).empty())
    prefix_ = std::string(trim(*config_context_->prefix));
}

std::vector<std::string> Browse::namespaces() const {
  if (prefix_) return {*prefix_};
  auto namespaces = view_->get_authorized_namespaces();
  // An empty list places no limit on the role: it sees every root namespace.
  if (namespaces.empty()) namespaces = config_svc_->get_root_namespaces();
  return namespaces;
}

std::vector<std::string> Browse::parameters_below(const std::string& directory) const {
  std::vector<std::string> names;
  for (const auto& p : ssm_->get_all_parameters({directory})) names.push_back(p.at("Name").get<std::string>());
  return names;
}

void Browse::execute() {
  run_tracked([this] {
    const NameQuery query = [this](const std::string& prefix, bool one_level) {
      return view_->get_config_names(prefix, one_level);
    };
    // The names are loaded once here, before the workers ask for them all at once: a first
    // load fetches the whole name cache, and a failure to load them is the run's failure, not
    // one namespace's.
    config_svc_->shared_parameter_names();
    // A namespace whose names cannot be listed (a prefix outside the role's namespaces) is
    // shown empty rather than ending the run.
    auto root = namespace_tree(namespaces(), query, [](const std::string& ns, const std::string& why) {
      log::info("Nothing is shown under {}: {}", ns, why);
    });

    const BrowseApp::Lookup lookup = [this](const std::string& path) { return panel_texts(*config_svc_, path); };
    std::optional<BrowseChoices> choices;
    try {
      choices = BrowseApp::run(*root, lookup);
    } catch (const std::runtime_error& e) {
      plain().error_exit(std::string("The tree could not be shown: ") + e.what());
    }
    if (!choices) return;
    selected_ = std::move(choices->selected);
    to_delete_.clear();
    for (auto& marked : choices->to_delete) {
      if (is_back_end_name(marked.path)) {
        out_.warn("Skipping [[" + marked.path + "]]: the back end's own parameters under " +
                 std::string(BACK_END_ROOT) + " are never deleted from here.");
      } else {
        to_delete_.push_back(std::move(marked));
      }
    }

    BrowseHooks hooks{
        [this](const std::string& directory) { return parameters_below(directory); },
        [](const std::string& question, bool default_yes) { return Input::y_n_input(question, default_yes); },
        [](const std::string& prompt) { return Input::plain_line(prompt); },
        [this](const std::string& name) { return delete_.delete_param(name); },
        [this](const std::string& name) { return get_.get_val_and_desc(name); },
    };
    // A directory marked for deletion above the back end's root ("/", say) offers only the
    // names outside it.
    BrowseHooks deletion_hooks = hooks;
    deletion_hooks.parameters_below = [this](const std::string& directory) {
      std::vector<std::string> names = parameters_below(directory);
      std::erase_if(names, [](const std::string& name) { return is_back_end_name(name); });
      return names;
    };
    BrowseFollowUp(std::move(deletion_hooks), c_, std::cout).delete_marked(to_delete_);
    BrowseFollowUp(std::move(hooks), c_, std::cout).print_selected(selected_);
  });
  // A deletion that failed was reported where it happened; the run must not end as a success.
  if (delete_.any_failed()) throw ExitRequest{1};
}

std::unique_ptr<Command> build_config_browse(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Browse>(env);
}

}  // namespace zelko
