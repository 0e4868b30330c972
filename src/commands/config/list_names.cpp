// `zelko config list --output names|json [--prefix P]`: the form for scripts of `config list`.
// The names the role may see (under the prefix), sorted, one a line or as JSON; no screen.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_env.hpp"
#include "commands/config/parameter_common.hpp"
#include "commands/script_forms.hpp"
#include "io/data_output.hpp"

namespace zelko {

namespace {

using nlohmann::json;

class ListNames final : public ConfigCommand {
 public:
  explicit ListNames(CommandEnv& env)
      : ConfigCommand(vocab::LIST, env.config_context()), ssm_(&env.ssm()), view_(&env.view()) {}

  void execute() override {
    run_tracked([this] { run(); }, false);
  }

 private:
  void run() {
    const ParsedArgs& args = config_context_->args;
    if (!args.positionals.empty()) script_form::end(script_form::USAGE, "give a prefix with --prefix.");
    const std::string output = script_form::output_of(args, {"names", "json"});
    auto prefix = script_form::text_of(args, vocab::PREFIX);
    if (prefix && prefix->empty()) prefix.reset();
    std::set<std::string> names;
    script_form::guarded(prefix.value_or("the names"), [&] {
      for (auto& n : view_->get_config_names(prefix))
        if (!prefix || n.starts_with(*prefix)) names.insert(std::move(n));
    });
    if (output == "names") {
      std::string data;
      for (const auto& n : names) data += n + "\n";
      write_data(data);
      return;
    }
    // Each name with what Parameter Store lists of it.
    std::vector<std::string> roots;
    if (prefix) {
      roots.push_back(*prefix);
    } else {
      for (const auto& ns : view_->get_authorized_namespaces()) roots.push_back(ns);
      if (roots.empty()) roots.push_back("/");
    }
    std::map<std::string, json> described;
    script_form::guarded(prefix.value_or("the names"), [&] {
      for (const auto& root : roots) {
        // The Path filter takes whole path segments; a prefix ending inside a segment is listed
        // from its parent.
        std::string path = root;
        if (path.size() > 1 && path.back() != '/') path = path.substr(0, path.find_last_of('/') + 1);
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty()) path = "/";
        for (auto& p : ssm_->get_all_parameters({path})) {
          if (!p.contains("Name") || !p["Name"].is_string()) continue;
          // The name is taken before the entry is moved away (the assignment reads its right side first).
          std::string key = p["Name"].get<std::string>();
          described[std::move(key)] = std::move(p);
        }
      }
    });
    json items = json::array();
    for (const auto& n : names) {
      json item{{"name", n}, {"type", nullptr}, {"version", nullptr}, {"last_modified", nullptr}, {"description", nullptr}};
      if (const auto it = described.find(n); it != described.end()) {
        const json& p = it->second;
        if (p.contains("Type")) item["type"] = p["Type"];
        if (p.contains("Version")) item["version"] = p["Version"];
        if (p.contains("Description")) item["description"] = p["Description"];
        if (p.contains("LastModifiedDate") && p["LastModifiedDate"].is_number()) {
          item["last_modified"] = script_form::utc_iso8601(
              static_cast<long long>(p["LastModifiedDate"].get<double>() * 1000.0 + 0.5));
        }
      }
      items.push_back(std::move(item));
    }
    write_data(items.dump(2) + "\n");
  }

  const SsmDao* ssm_;
  const RBACLimitedConfigView* view_;
};

}  // namespace

std::unique_ptr<Command> build_config_list_names(CommandEnv& env) { return std::make_unique<ListNames>(env); }

}  // namespace zelko
