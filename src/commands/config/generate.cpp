#include "commands/config/generate.hpp"

#include <filesystem>
#include <iostream>
#include <set>

#include "commands/command_env.hpp"
#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/core_utils.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

using json = AppJson;

}  // namespace

Generate::Generate(CommandEnv& env)
    : ConfigCommand(vocab::GENERATE, env.config_context()),
      path_(config_context_->from_path.value_or(Utils::find_zelko_json())) {}

std::string Generate::proposed_name(const std::string& service) {
  const bool plain = !service.empty() && std::all_of(service.begin(), service.end(), is_service_char);
  std::string base = service;
  int version = 1;
  if (plain && service.back() >= '0' && service.back() <= '9') {
    version = service.back() - '0';
    base = service.substr(0, service.size() - 1);
  }
  if (!base.empty() && base.back() == '-') base.pop_back();
  return base + "-" + std::to_string(version + 1);
}

void Generate::execute() {
  run_tracked([this] {
    const json source = utils_.get_ci_config(path_);
    const std::string old_ns = utils_.get_namespace(source);
    require_service_namespace(utils_, old_ns, service_root(*context_));
    const std::string service = Utils::get_service_name(old_ns);

    const std::string name = Input::input("Please select a new service name, it CANNOT be: " + service + ":  ",
                                          std::nullopt, proposed_name(service));
    utils_.validate(name != service,
                    "You must select a new service name that differs from the onedesignated in your source zelko.json "
                    "file. (NOT " + service + ")");
    const std::string new_ns = service_root(*context_) + "/" + name + "/";

    json fresh = read_ordered_json(replace_all(source.dump(), old_ns.substr(0, old_ns.size() - 1),
                                       new_ns.substr(0, new_ns.size() - 1)));
    fresh["app_zels"] = json::array();
    const auto old_from = source.find("replicate_from");
    const bool has_from = old_from != source.end() && old_from->is_object();
    json from = json::object();
    from["source_twig"] = has_from && old_from->contains("source_twig") ? old_from->at("source_twig") : json(old_ns);
    json parameters = has_from && old_from->contains("parameters") && old_from->at("parameters").is_array()
                          ? old_from->at("parameters")
                          : json::array();
    for (const auto& app_name : source.at("app_zels")) {
      parameters.push_back(utils_.get_parameter_only(app_name.get<std::string>()));
    }
    from["parameters"] = std::move(parameters);
    fresh["replicate_from"] = std::move(from);

    const std::string suggested = std::filesystem::current_path().string() + "/" + name + "-config.json";
    const std::string target = Input::input("Write new config here?: ", std::nullopt, suggested);
    write_file_atomically(target, Utils::format_config(fresh).dump(4) + "\n", 0644);
    std::cout << c_.fg_gr << "New config successfully generated at location: " << target << c_.rs << std::endl;
  });
}

std::unique_ptr<Command> build_config_generate(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Generate>(env);
}

}  // namespace zelko
