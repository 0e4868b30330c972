/*
 * Compares a zelko.json with the parameters and replication mappings stored for one run
 * environment, then fills the gaps. The full path asks for missing values first, then stores the
 * declared mappings and the merge mappings, and checks the remaining expected names last. The
 * replication-only path takes a file of mappings, possibly with template variables, and shares the
 * storing step. Writes pass through or are recorded in the plan, so a dry run can describe them.
 * Names found along the way gather in validated_, and problems that need not stop the run set
 * errors_, which decides the closing message.
 */
#include "commands/config/sync.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>

#include "commands/config/app_file.hpp"
#include "commands/config/parameter_common.hpp"
#include "data/replication_config.hpp"
#include "io/input.hpp"
#include "util/core_utils.hpp"
#include "util/key_utils.hpp"
#include "util/text.hpp"
#include "commands/command_env.hpp"

namespace zelko {

namespace {

using json = AppJson;

constexpr std::string_view SHARED_ROOT = "/shared";

// Matches a mapping with one source name against the keys of the block. A mapping with a list of
// sources, as merges have, gives false whatever the list holds.
bool is_source_of(const json& block, const ReplicationSource& source) {
  return std::holds_alternative<std::string>(source) && block.is_object() &&
         block.contains(std::get<std::string>(source));
}

}  // namespace

// Members are initialised in the order the header declares them, and plan_ reads options_.dry_run,
// so options_ has to stay declared before plan_.
Sync::Sync(CommandEnv& env)
    : ConfigCommand(vocab::SYNC, env.config_context()),
      ssm_(&env.ssm()),
      repl_(&env.replication()),
      options_(plan_options(config_context_->args, utils_)),
      plan_(options_.dry_run, vocab::SYNC.name(), run_env_.env),
      get_(env),
      put_(env),
      root_(service_root(*context_)) {}

void Sync::execute() {
  run_tracked([this] {
    std::cout << std::endl;
    const std::string path = config_context_->ci_config_path.value_or(Utils::find_zelko_json());
    if (config_context_->replication_only) {
      replication_only_sync(path);
    } else {
      full_sync(path);
    }
    // Problems gathered in errors_ are summed up here. A failed validate or an error_exit leaves
    // the run earlier and does not reach this message.
    if (errors_) {
      out_.error_h2("Sync failed. Please address the outputted errors.");
    } else {
      out_.success_h2("Sync completed with no errors!");
    }
    show_plan(plan_, options_.form, c_);
  });
}

void Sync::paint(const std::string& message, const std::string& text_color, const std::string& highlight_color) const {
  std::cout << text_color << highlight(message, text_color, highlight_color, c_.rs) << c_.rs << std::endl;
}

// ---- the full sync ----

void Sync::full_sync(const std::string& path) {
  // The file is loaded and its namespace known before anything else, since both background reads
  // below are limited to that namespace.
  AppFile file = AppFile::load(utils_, path, root_);
  const std::string& ns = file.ns;

  // Neither list depends on the checks before it (a name the user adds there is expected, so
  // never a stray), so both are asked for at once while the names are checked: on the real
  // service the listing's pages alone are a string of round trips.
  auto listing = std::async(std::launch::async, [this, ns] { return ssm_->get_all_parameters({ns}); });
  // Each task captures its own copy of ns. The futures of std::async wait in their destructors, so
  // if this function is left by an exception both reads still finish before the objects they use
  // go away.
  auto mappings = std::async(std::launch::async, [this, ns] { return repl_->get_all_configs(ns); });

  out_.notify("Validating all configuration keys exist in ParameterStore.");
  // Nothing may print from the side (a retry notice) while the user is asked for a value.
  prompt_missing(file.app_names, [&] {
    // wait() only blocks; an error in either read stays in its future and is thrown at the get()
    // below. Waiting again before a second question returns at once.
    listing.wait();
    mappings.wait();
  });
  std::cout << std::endl;

  out_.notify("Checking for stray config names.");
  std::vector<std::string> strays;
  // A failed listing surfaces here, after the missing names have been dealt with.
  for (const auto& p : listing.get()) {
    std::string name = p.at("Name").get<std::string>();
    if (!file.expected.contains(name)) strays.push_back(std::move(name));
  }
  if (strays.empty()) {
    out_.success("No stray configurations found.");
  } else {
    out_.warn("The following Names were found in PS but are not referenced in your configurations. \nUse the "
              "[[prune]] command to clean them up once all deployed application versions no longer use these "
              "configurations: ");
    for (const auto& name : strays) out_.print("Unused Parameter: [[" + name + "]]");
  }
  std::cout << std::endl;

  // A future gives its result once, so the list is kept for the second use further down.
  const std::vector<ReplicationConfig> listed = mappings.get();
  for (const auto& mapping : listed) {
    const std::string& destination = mapping.destination;
    // A mapping is passed over if the file accounts for its destination, as a shared name, a
    // replication destination or part of a merge, or if it is not of the APP type. What remains
    // was shared into this namespace without the file mentioning it.
    if (file.is_shared(destination) || mapping.type != ReplicationType::APP || file.is_repl_destination(destination) ||
        KeyUtils::is_referenced_by_merged(destination, file.merged)) {
      continue;
    }
    out_.print("It appears that [[" + literal(mapping.user) + "]] shared [[" + literal(mapping.source_text()) + "]] to [[" +
               destination +
               "]] and you have not added [[" + destination + "]] to the [[shared_zels]] section of your zelko.json. "
               "This is also not referenced in any defined merge parameter. Please add " + destination +
               " to your zelko.json, or delete this parameter and the replication config with the prune command.");
  }

  // Every pair is checked before sync_mappings stores the first one, so a pair that breaks a rule
  // ends the run with none of the file's mappings stored.
  for (const auto& [source, destination] : mapping_pairs(file.repl)) {
    const auto breach = app_file::mapping_rule_breach(source, destination, root_);
    // Both arguments are evaluated even when there is no breach, which is why the message is taken
    // with value_or and not by dereferencing.
    utils_.validate(!breach, breach.value_or(""));
  }
  std::cout << std::endl;

  out_.notify("Validating replication for all parameters.");
  // store() raises stores_ for each mapping it handles. If the count is 0 here and 2 after the
  // call, the list read earlier is out of date and the table is read again; if it is still 0, that
  // list is reused.
  const int stores_before = stores_;
  sync_mappings(file.repl, ns);
  out_.notify("\nChecking for stray replication configurations.");
  // The mappings listed above are still the table's unless this run has stored one since.
  report_stray_mappings(file, stores_ == stores_before ? listed : repl_->get_all_configs(ns));
  std::cout << std::endl;

  out_.notify("Validating replication for all merge keys.");
  sync_merge_mappings(file.merged, ns);
  std::cout << std::endl;

  // This comes last because the mappings stored above may be what brings an expected name into
  // being.
  check_expected_names(file);
}

// Strays are only reported: errors_ stays as it was, so leftover mappings alone do not make the
// sync count as failed.
void Sync::report_stray_mappings(const AppFile& file, const std::vector<ReplicationConfig>& mappings) const {
  bool any = false;
  for (const auto& mapping : mappings) {
    if (!file.is_stray_mapping(mapping, root_)) continue;
    any = true;
    std::cout << c_.fg_rd << "Stray replication mapping detected: " << c_.rs << " " << c_.fg_bl
              << terminal_safe(mapping.source_text()) << " -> " << terminal_safe(mapping.destination) << c_.rs << "."
              << std::endl;
  }
  if (any) {
    out_.warn("Some stray replication mappings were discovered for your service. Once they are no longer necessary "
              "please clean them up using the `prune` command.");
  } else {
    out_.success("No stray replication configs found for: " + file.ns);
  }
}

// Walks the merge block, destination by destination, and stores those whose sources differ from
// the table's. A block that is not an object, such as null, means there is nothing to do.
void Sync::sync_merge_mappings(const json& merged, const std::string& ns) {
  if (!merged.is_object()) return;
  for (const auto& [destination, value] : merged.items()) {
    // A destination outside the namespace is noted and the others still get their turn, unlike a
    // malformed source below, which ends the run.
    if (!destination.starts_with(ns)) {
      paint("Merge config: [[" + destination + "]] has a destination that is not in your service namespace: [[" + ns +
                "]]. This is invalid.",
            c_.fg_rd, c_.fg_bl);
      errors_ = true;
      continue;
    }
    const auto breach = app_file::merge_source_breach(value, ns);
    utils_.validate(!breach, breach.value_or(""));
    ReplicationSource source;
    // The shape in the file selects the alternative of the variant: an array becomes a list of
    // names, anything else is read as one name. The breach check has to come first, since the
    // conversions throw on a value of the wrong type.
    if (value.is_array()) {
      source = value.get<std::vector<std::string>>();
    } else {
      source = value.get<std::string>();
    }
    const std::optional<ReplicationConfig> existing = repl_->get_config_repl(destination);
    // Lists compare element by element, so order counts: a stored [a, b] against [b, a] in the
    // file is a difference, and the mapping is replaced.
    if (existing && existing->source == source) {
      out_.success("Merge key replication config validated: [[" + destination + "]]");
      continue;
    }
    store(ReplicationConfig(ReplicationConfig::Init{
        .destination = destination,
        .run_env = run_env_,
        .namespace_ = ns,
        .source = std::move(source),
        .type = std::variant<ReplicationType, std::string>(ReplicationType::MERGE),
        .user = os_login_name(),
    }), existing);
  }
}

// Looks for each expected name in three steps, cheapest first: the names already validated, then
// one batch lookup, then a request for the single name.
void Sync::check_expected_names(const AppFile& file) {
  out_.notify("Validating shared keys exist.");
  bool missing = false;
  // The application's own names were looked up moments ago; only the others are asked for.
  std::vector<std::string> unchecked;
  for (const auto& name : file.expected) {
    if (!validated_.contains(name)) unchecked.push_back(name);
  }
  const auto present = existing(unchecked);
  for (const auto& name : file.expected) {
    // stored_value runs only when the first two tests fail. It also covers the case where
    // existing() returned nothing, because just one name was unchecked or the batch failed.
    if (validated_.contains(name) || present.contains(name) || stored_value(name)) continue;
    // A name that takes part in a declared replication or merge may still be on its way, so its
    // absence is printed but does not set errors_. Any other absent name does.
    const bool awaited = file.repl.contains(name) || file.is_repl_destination(name) || file.is_merge_destination(name);
    if (awaited) {
      out_.print("\nConfig value [[" + name + "]] is a destination for replication, but doesn't exist yet. If you "
                 "commit now your build could fail. This will auto-resolve itself if all of its dependencies exist. "
                 "This will probably resolve itself in a few seconds. Try re-running sync.");
    } else {
      out_.print("Config value of [[" + name + "]] does not exist and is expected based on your defined configuration.");
      missing = true;
      errors_ = true;
    }
  }
  if (missing) {
    out_.error("Your application is missing at least one ParameterStore name that it expects to exist as defined in "
               "either the [[shared_zels]] block of your configuration, or as a dependency of a merge key. To resolve "
               "this, contact whoever is responsible for sharing these config value(s) with you and have them setup "
               "up config replication of the values into your apps namespace at the expected path.");
  } else {
    out_.success("Shared keys have been validated.");
  }
}

// ---- shared by both kinds of sync ----

void Sync::prompt_missing(const std::vector<std::string>& names, const std::function<void()>& before_asking) {
  int added = 0;
  // The batch answers for the names it can confirm; those not in its result are looked up singly
  // below before they are treated as missing.
  const auto present = existing(names);
  for (const auto& name : names) {
    if (present.contains(name)) {
      validated_.insert(name);
      out_.success("Name Validated: [[" + name + "]]");
      continue;
    }
    std::optional<std::string> value;
    try {
      // An unreadable name counts as present here but is not added to validated_, so a later check
      // looks it up again.
      value = get_.get(name);
      if (value) validated_.insert(name);
    } catch (const aws::AwsServiceError&) {
      // Unreadable (a denied decryption, say) still means it exists.
      value = std::string();
    }
    if (value) {
      out_.success("Name Validated: [[" + name + "]]");
      continue;
    }
    out_.warn("Zel: [[" + name + "]] missing from PS in environment: [[" + run_env_.env + "]].");
    if (plan_.dry_run()) {
      // The value only matters for the write; the plan names what the real run asks for.
      plan_.would_ask(name, "the value of a missing parameter");
      // The real run makes it here, so the later checks take it as present, as they would then:
      // the dry run's verdict is the real run's.
      validated_.insert(name);
      continue;
    }
    if (before_asking) before_asking();
    // The name is not added to validated_ after the write, so check_expected_names looks it up
    // afresh if the file expects it.
    put_.put_param(name, /*loop=*/false, /*display_hints=*/false);
    // Put wrote what was answered; the record knows only that it was asked for.
    plan_.put(name, PlannedValue{}, PlannedValue{}, nullptr, "value asked for");
    ++added;
  }
  if (added == 1) out_.success("[[1]] value added successfully");
  if (added > 1) out_.success("[[" + std::to_string(added) + "]] values added successfully");
}

// Presence is all that is wanted, so the values are requested undecrypted and only the names are
// kept.
std::set<std::string> Sync::existing(const std::vector<std::string>& names) const {
  std::set<std::string> found;
  // For a single name a batch saves nothing, so the result is empty and the caller's own lookup
  // decides. An empty set therefore means "not known", not "absent".
  if (names.size() < 2) return found;
  try {
    for (const auto& parameter : ssm_->get_parameter_values(names, /*decrypt=*/false, SsmDao::reading_workers)) {
      if (parameter.contains("Name") && parameter["Name"].is_string()) found.insert(parameter["Name"].get<std::string>());
    }
  } catch (const aws::AwsServiceError&) {
    // Names collected before the failure are dropped too, which sends the caller to the single
    // lookups for all of them.
    return {};
  } catch (const ValueError&) {
    return {};
  }
  return found;
}

// Failures split three ways: a denied decryption is reported and gives no value, denied access to
// the parameter ends the run, and any other service error is passed on to the caller.
std::optional<std::string> Sync::stored_value(const std::string& name) const {
  try {
    return ssm_->get_parameter_encrypted(name);
  } catch (const aws::AwsServiceError& e) {
    // This test comes first so that an error which both checks would accept is reported here and
    // does not end the run.
    if (is_decryption_denied(e)) {
      out_.error("You do not have access to decrypt the value of Name: [[" + name + "]]");
      return std::nullopt;
    }
    if (is_access_denied(e)) utils_.error_exit("You do not have access to Parameter: " + name);
    throw;
  }
}

void Sync::store(const ReplicationConfig& config, const std::optional<ReplicationConfig>& existing) {
  // Counted before the write is attempted, so a planned or failed mapping counts as well. For
  // full_sync that means at most one more read of the table.
  ++stores_;
  // The write is handed over as a callback, together with the old and new sources, so the plan can
  // record the change apart from carrying it out.
  plan_.mapping(existing ? Plan::MappingAction::Replace : Plan::MappingAction::Add, config.destination,
                config.source_text(), std::string(enum_value(config.type)),
                existing ? std::optional<std::string>(existing->source_text()) : std::nullopt, [&] {
                  try {
                    repl_->put_config_repl(config);
                  } catch (const aws::AwsServiceError&) {
                    // Mappings stored before this one remain in the table; nothing here takes them
                    // back.
                    utils_.error_exit("Error detected when attempting to store replication config for " +
                                      config.destination);
                  }
                });
}

void Sync::sync_mappings(const json& block, std::optional<std::string> ns) {
  const auto pairs = mapping_pairs(block);
  if (pairs.empty()) return;
  if (!ns) {
    // With no namespace given, the first destination decides for the whole block. If it yields
    // /app/one/, a later destination /app/two/key fails the prefix check below and is reported as
    // an error.
    ns = Utils::parse_namespace(pairs.front().second);
    // This has to precede the loop, which dereferences ns.
    utils_.validate(ns.has_value(), "No application namespace can be derived from the destination " +
                                        pairs.front().second + ", so no replication was stored.");
  }
  for (const auto& record : ReplicationConfig::from_dict(pairs, ReplicationType::APP, run_env_, ns, os_login_name())) {
    const std::string source = record.source_text();
    const std::string pair = source + " -> " + record.destination;
    if (!record.destination.starts_with(*ns)) {
      out_.error("Replication config [[" + pair + "]] has a destination that is not in your service namespace: [[" +
                 *ns + "]]. This is invalid.");
      errors_ = true;
      continue;
    }
    const std::optional<ReplicationConfig> existing = repl_->get_config_repl(record.destination);
    const bool source_exists = stored_value(source).has_value();
    // All three must hold. A mapping that matches the table but whose source is missing is not
    // passed: the source is asked for and the mapping stored again.
    if (existing && *existing == record && source_exists) {
      out_.success("Replication Validated: [[" + pair + "]]");
      continue;
    }
    if (!source_exists) {
      out_.warn("Replication source: [[" + source +
                "]] is missing from ParameterStore. It must be added before config replication can be configured.\n");
      // No before_asking is needed: in the full sync both background reads have been collected by
      // now, and the replication-only sync starts none.
      prompt_missing({source});
    }
    store(record, existing);
    if (plan_.dry_run()) {
      // A source that was missing a moment ago makes this "added" even if the table already held a
      // mapping; "updated" is kept for a replaced mapping whose source was there all along.
      out_.print("[[Replication would be stored:]] " + pair);
    } else if (!existing || !source_exists) {
      out_.print("[[Replication added:]] " + pair);
    } else {
      out_.notify("Replication updated.");
      out_.warn("Removed: " + existing->source_text() + " -> " + existing->destination);
      out_.success("Added: " + pair);
    }
  }
}

// ---- the replication-only sync ----

void Sync::replication_only_sync(const std::string& path) {
  std::error_code ec;
  // With the error code passed in, exists() returns false on a file system error instead of
  // throwing, so that case gets this message too.
  utils_.validate(std::filesystem::exists(path, ec), "Path " + path + " is invalid. That file does not exist.");
  json block = utils_.get_repl_config(path);
  for (const auto& [source, destination] : block.items()) {
    // Non-string destinations are turned away before the block is searched for templates or split
    // into pairs.
    utils_.validate(destination.is_string(), "The replicate_zels block of " + path + " must map names to names; " +
                                                 source + " maps to " + destination.dump() + ".");
  }

  const std::vector<std::string> variables = app_file::template_variables(block);
  if (!variables.empty()) {
    std::cout << c_.fg_bl << variables.size() << " variables detected in: " << c_.rs << c_.fg_yl << path << c_.rs
              << "\n"
              << std::endl;
    // Asked and filled in the order the file first mentions them.
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& variable : variables) {
      std::cout << "Template variable: " << c_.fg_bl << variable << c_.rs << " found." << std::endl;
      // An empty answer is not accepted, as it would leave a gap in the names built from the
      // template.
      values.emplace_back(variable, Input::input("Please input a value for " + variable + ": ", std::nullopt,
                                                 std::nullopt, /*optional=*/false, /*min_length=*/1));
    }
    block = app_file::fill_templates(block, values);
  }

  for (const auto& [source, destination] : mapping_pairs(block)) {
    (void)source;
    // The rules are applied after the templates are filled, when the destinations have their final
    // text. Only the destination side is tested here.
    const auto breach = app_file::destination_rule_breach(destination, root_);
    utils_.validate(!breach, breach.value_or(""));
  }
  // No AppFile is loaded on this path, so sync_mappings is left to derive the namespace.
  sync_mappings(block, std::nullopt);
  report_stray_template_mappings(block);
}

// Reads the mappings of each namespace the block writes to and prints those the block does not
// account for.
void Sync::report_stray_template_mappings(const json& block) const {
  std::map<std::string, std::vector<ReplicationConfig>> by_namespace;
  std::vector<std::string> printed;
  for (const auto& [source, destination] : mapping_pairs(block)) {
    (void)source;
    const std::optional<std::string> ns = CoreUtils::match_namespace(destination);
    if (!ns) continue;
    auto it = by_namespace.find(*ns);
    // The table is read once per namespace. Three pairs in one namespace cause one read, though
    // its mappings are walked three times.
    if (it == by_namespace.end()) it = by_namespace.emplace(*ns, repl_->get_all_configs(*ns)).first;
    for (const auto& mapping : it->second) {
      const std::string text = mapping.source_text();
      const bool rooted = text.starts_with(SHARED_ROOT) || text.starts_with(root_);
      // Skipped are mappings whose source is a key of the block, those not of the APP type, and
      // those whose source text begins with the shared root or this service's own root.
      if (is_source_of(block, mapping.source) || mapping.type != ReplicationType::APP || rooted) continue;
      const std::string pair = text + " -> " + mapping.destination;
      // Because a namespace is walked again for each pair in it, a stray already printed has to be
      // recognised here.
      if (std::find(printed.begin(), printed.end(), pair) != printed.end()) continue;
      printed.push_back(pair);
      std::cout << c_.fg_yl << "stray replication mapping detected: " << c_.rs << " " << c_.fg_bl << pair << c_.rs
                << "." << std::endl;
    }
  }
  if (!printed.empty()) {
    std::cout << "To prune stray replication configs, delete the destination, THEN the source with the `zelko config "
                 "delete` command"
              << std::endl;
  }
}

std::unique_ptr<Command> build_config_sync(CommandEnv& env) {
  // Get and Put are built from env inside the constructor as well, so the services are opened
  // before it runs.
  env.open_config_services();
  return std::make_unique<Sync>(env);
}

}  // namespace zelko
