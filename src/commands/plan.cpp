/*
 * Records the steps of a writing command in one list per kind, running each step's callback right
 * after recording it unless the run is dry, and then renders the lists as JSON or text. Rendering
 * changes nothing, so a plan can be shown more than once. counts_text() takes its parameter and
 * mapping counts from to_json(), which keeps the two forms in agreement. stored_state() supplies
 * the before side of a step, and plan_guarded_deletion() adds a whole deletion without any
 * callback.
 */
#include "commands/plan.hpp"

#include <iostream>
#include <sstream>

#include "aws/errors.hpp"
#include "io/data_output.hpp"
#include "util/text.hpp"

namespace zelko {

using json = nlohmann::json;

namespace {

// Without a default case a compiler can warn when an action is added and not handled here; the
// empty string after the switch only serves a value outside the enumeration.
const char* action_word(Plan::Action a) {
  switch (a) {
    case Plan::Action::Create: return "create";
    case Plan::Action::Change: return "change";
    case Plan::Action::Delete: return "delete";
  }
  return "";
}

const char* mapping_word(Plan::MappingAction a) {
  switch (a) {
    case Plan::MappingAction::Add: return "add";
    case Plan::MappingAction::Replace: return "replace";
    case Plan::MappingAction::Remove: return "remove";
  }
  return "";
}

// Absent fields become an explicit null, so each side of a step has the same four keys.
json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::string shown(const std::optional<std::string>& v) { return v ? terminal_safe(*v) : std::string("-"); }

}  // namespace

Plan::Plan(bool dry_run, std::string command, std::string environment)
    : dry_run_(dry_run),
      command_(std::move(command)),
      environment_(std::move(environment)),
      digester_(ValueDigester::random()) {}

void Plan::put(const std::string& name, const PlannedValue& before, const PlannedValue& after,
               const std::function<void()>& write, const std::string& note) {
  // Recorded before the write, so a write that throws still leaves its step in the plan. An
  // existing but empty value counts as present and makes this a Change. A null callback is allowed
  // and only records.
  parameters_.push_back({before.value ? Action::Change : Action::Create, name, before, after, note});
  if (!dry_run_ && write) write();
}

void Plan::remove(const std::string& name, const PlannedValue& before, const std::function<void()>& write,
                  const std::string& note) {
  // The after side is left blank, and to_json() omits it for deletions.
  parameters_.push_back({Action::Delete, name, before, PlannedValue{}, note});
  if (!dry_run_ && write) write();
}

void Plan::mapping(MappingAction action, const std::string& destination, const std::string& source,
                   const std::string& type, const std::optional<std::string>& old_source,
                   const std::function<void()>& write) {
  mappings_.push_back({action, destination, source, type, old_source});
  if (!dry_run_ && write) write();
}

void Plan::file(const std::string& path, const std::function<void()>& write) {
  files_.push_back(path);
  if (!dry_run_ && write) write();
}

void Plan::cache(const std::string& what, const std::function<void()>& write) {
  caches_.push_back(what);
  if (!dry_run_ && write) write();
}

void Plan::would_ask(const std::string& name, const std::string& question) { questions_.push_back({name, question}); }

void Plan::refused(const std::string& name, const std::string& reason) { refusals_.push_back({name, reason}); }

// An absent value gives an empty string; side() tests for absence itself so that the JSON holds
// null instead.
std::string Plan::digest_of(const std::optional<std::string>& value) const {
  return value ? digester_.digest(*value) : std::string();
}

json Plan::side(const PlannedValue& v) const {
  return {{"digest", v.value ? json(digest_of(v.value)) : json(nullptr)},
          {"type", text_or_null(v.type)},
          {"key_id", text_or_null(v.key_id)},
          {"description", text_or_null(v.description)}};
}

json Plan::to_json() const {
  // Created explicitly as an array, so a plan without parameters reports [] and not null.
  json parameters = json::array();
  int create = 0, change = 0, remove = 0;
  // The nested conditional yields the chosen counter itself, so the ++ after it raises exactly one
  // of the three.
  for (const auto& p : parameters_) {
    (p.action == Action::Create ? create : p.action == Action::Change ? change : remove)++;
    json step = {{"action", action_word(p.action)}, {"name", p.name}};
    // A creation has no "before" key and a deletion no "after" key, so readers of the report must
    // test for them.
    if (p.action != Action::Create) step["before"] = side(p.before);
    if (p.action != Action::Delete) step["after"] = side(p.after);
    if (p.action == Action::Change) {
      // Separates a new value from new metadata: if only the description differs, the action is
      // "change" and this is false. Comparing digests works because both come from the same
      // digester.
      step["value_changes"] = digest_of(p.before.value) != digest_of(p.after.value);
    }
    if (!p.note.empty()) step["note"] = p.note;
    parameters.push_back(std::move(step));
  }
  json mappings = json::array();
  int add = 0, replace = 0, unmap = 0;
  for (const auto& m : mappings_) {
    (m.action == MappingAction::Add ? add : m.action == MappingAction::Replace ? replace : unmap)++;
    json step = {{"action", mapping_word(m.action)}, {"destination", m.destination}, {"source", m.source},
                 {"type", m.type}};
    // Left out when unknown, unlike the fields of side(), which turn to null.
    if (m.old_source) step["old_source"] = *m.old_source;
    mappings.push_back(std::move(step));
  }
  json asks = json::array();
  // nlohmann json turns a braced list of pairs that start with strings into an object, so each
  // question becomes one object in the array.
  for (const auto& q : questions_) asks.push_back({{"name", q.name}, {"question", q.text}});
  json refusals = json::array();
  for (const auto& r : refusals_) refusals.push_back({{"name", r.name}, {"reason", r.text}});
  return {{"command", command_},
          {"environment", environment_},
          {"dry_run", dry_run_},
          {"parameters", parameters},
          {"mappings", mappings},
          {"files", files_},
          {"caches", caches_},
          {"would_ask", asks},
          {"refused", refusals},
          {"counts",
           {{"create", create},
            {"change", change},
            {"delete", remove},
            {"mapping_add", add},
            {"mapping_replace", replace},
            {"mapping_remove", unmap},
            {"would_ask", questions_.size()},
            {"refused", refusals_.size()},
            {"files", files_.size()},
            {"caches", caches_.size()}}}};
}

std::string Plan::counts_text() const {
  // Builds the whole report to read its counts. One creation and one file give "Plan: 1 to create,
  // 0 to change, 0 to delete; mappings: 0 to add, 0 to replace, 0 to remove; 1 file to write."
  const json counts = to_json()["counts"];
  std::ostringstream out;
  out << "Plan: " << counts["create"] << " to create, " << counts["change"] << " to change, " << counts["delete"]
      << " to delete; mappings: " << counts["mapping_add"] << " to add, " << counts["mapping_replace"]
      << " to replace, " << counts["mapping_remove"] << " to remove";
  if (!questions_.empty()) out << "; " << questions_.size() << " not asked";
  if (!refusals_.empty()) out << "; " << refusals_.size() << " refused";
  if (!files_.empty()) out << "; " << files_.size() << (files_.size() == 1 ? " file" : " files") << " to write";
  if (!caches_.empty()) out << "; " << caches_.size() << (caches_.size() == 1 ? " cache" : " caches") << " to build";
  out << ".";
  return out.str();
}

std::string Plan::to_text(const Color& c) const {
  std::ostringstream out;
  out << c.fg_bl << "Plan of `zelko config " << command_ << "` in " << terminal_safe(environment_)
      << (dry_run_ ? " (dry run: nothing was changed)" : "") << c.rs << "\n";
  for (const auto& p : parameters_) {
    const std::string& colour = p.action == Action::Create ? c.fg_gr : p.action == Action::Change ? c.fg_yl : c.fg_rd;
    const char* mark = p.action == Action::Create ? "+" : p.action == Action::Change ? "~" : "-";
    out << "  " << colour << mark << " " << action_word(p.action) << c.rs << "  " << terminal_safe(p.name);
    if (p.action == Action::Create) {
      // Text shows at most the first 12 characters of a digest, while the JSON has it in full.
      // substr from position 0 is valid even on an empty string.
      out << "  (" << shown(p.after.type) << ", value " << digest_of(p.after.value).substr(0, 12)
          << ", key " << shown(p.after.key_id) << ", description " << shown(p.after.description) << ")";
    } else if (p.action == Action::Delete) {
      out << "  (" << shown(p.before.type) << ", value " << (p.before.value ? digest_of(p.before.value).substr(0, 12) : "-")
          << ")";
    } else {
      // Both digests are printed even when equal; type, key and description appear only when they
      // differ. An absent field differs from a present one, so a newly set key shows as "- -> "
      // and its name.
      out << "  value " << digest_of(p.before.value).substr(0, 12) << " -> " << digest_of(p.after.value).substr(0, 12);
      if (p.before.type != p.after.type) out << "; type " << shown(p.before.type) << " -> " << shown(p.after.type);
      if (p.before.key_id != p.after.key_id) out << "; key " << shown(p.before.key_id) << " -> " << shown(p.after.key_id);
      if (p.before.description != p.after.description) {
        out << "; description " << shown(p.before.description) << " -> " << shown(p.after.description);
      }
    }
    if (!p.note.empty()) out << "  [" << terminal_safe(p.note) << "]";
    out << "\n";
  }
  for (const auto& m : mappings_) {
    const std::string& colour =
        m.action == MappingAction::Add ? c.fg_gr : m.action == MappingAction::Replace ? c.fg_yl : c.fg_rd;
    const char* mark = m.action == MappingAction::Add ? "+" : m.action == MappingAction::Replace ? "~" : "-";
    out << "  " << colour << mark << " mapping " << mapping_word(m.action) << c.rs << "  ";
    // With an old source a, a new source b and a destination d, the line reads "a => b -> d".
    if (m.old_source) out << terminal_safe(*m.old_source) << " => ";
    out << terminal_safe(m.source) << " -> " << terminal_safe(m.destination) << " (" << m.type << ")\n";
  }
  for (const auto& q : questions_) {
    out << "  " << c.fg_yl << "? would ask for" << c.rs << "  " << terminal_safe(q.name) << "  ("
        << terminal_safe(q.text) << ")\n";
  }
  for (const auto& r : refusals_) {
    out << "  " << c.fg_rd << "! refused" << c.rs << "  " << terminal_safe(r.name) << "  (" << terminal_safe(r.text)
        << ")\n";
  }
  for (const auto& f : files_) out << "  " << c.fg_gr << "> file" << c.rs << "  " << terminal_safe(f) << "\n";
  for (const auto& k : caches_) out << "  " << c.fg_gr << "> cache" << c.rs << "  " << terminal_safe(k) << "\n";
  out << counts_text() << "\n";
  return out.str();
}

// A missing option means text. A csv request where csv is not allowed gives the same empty result
// as an unknown word, so callers need one check for both.
std::optional<OutputForm> parse_output_form(const std::optional<std::string>& option, bool csv_allowed) {
  if (!option || *option == "text") return OutputForm::Text;
  if (*option == "json") return OutputForm::Json;
  if (*option == "csv" && csv_allowed) return OutputForm::Csv;
  return std::nullopt;
}

PlannedValue stored_state(const SsmDao& ssm, const std::string& name) {
  PlannedValue v;
  // Treats a missing key and a value that is not a string alike, as not known.
  auto text = [](const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? std::optional<std::string>(j[key].get<std::string>()) : std::nullopt;
  };
  try {
    const auto [latest, is_latest] = ssm.get_parameter_details(name, 0);
    (void)is_latest;
    // Returned with every field empty, which put() then takes as a creation.
    if (!latest.is_object() || !latest.contains("Value")) return v;
    v.value = text(latest, "Value");
    v.type = text(latest, "Type");
    v.key_id = text(latest, "KeyId");
    v.description = text(latest, "Description");
  } catch (const aws::AwsServiceError&) {
    // Only the value is filled in here; type, key and description stay unknown. Its digest stands
    // for the stored text, not the decrypted one.
    v.value = ssm.get_parameter_encrypted(name);
  }
  return v;
}

void plan_guarded_deletion(Plan& plan, const SsmDao& ssm, const ReplicationDao& repl, const std::string& name,
                           const std::string& note) {
  const auto sources = repl.get_cfgs_by_src(name);
  // Checked first, so a refused name gets neither a question nor a deletion step. For two mappings
  // the reason starts "a replication source of 2 mappings".
  if (!sources.empty()) {
    plan.refused(name, "a replication source of " + std::to_string(sources.size()) +
                           (sources.size() == 1 ? " mapping" : " mappings") + "; delete does not remove sources");
    return;
  }
  PlannedValue before;
  // The encrypted form is enough to show that the parameter exists and to digest it. The type is
  // not read, so the text form shows "-" for it.
  before.value = ssm.get_parameter_encrypted(name);
  if (!before.value) return;  // already gone: nothing to delete
  plan.would_ask(name, "delete this parameter");
  // The mapping step is recorded only for a replication destination and has its own question, so
  // such a deletion lists two.
  if (const auto destination = repl.get_config_repl(name)) {
    plan.would_ask(name, "delete this replication destination and its mapping");
    plan.mapping(Plan::MappingAction::Remove, name, destination->source_text(),
                 std::string(enum_value(destination->type)), std::nullopt, nullptr);
  }
  // With a null callback nothing is deleted, even if the plan is not a dry run.
  plan.remove(name, before, nullptr, note);
}

PlanOptions plan_options(const ParsedArgs& args, const Utils& utils) {
  PlanOptions o;
  o.dry_run = args.flag(vocab::DRY_RUN.standardized_name());
  const auto text = args.text(vocab::OUTPUT.standardized_name());
  const auto form = parse_output_form(text, false);
  // Must end the run on failure, since the form is dereferenced next. csv is turned down here as
  // well.
  utils.validate(form.has_value(), "Unknown output form " + text.value_or("") + ". Choose text or json.");
  o.form = *form;
  return o;
}

std::string machine_json(const json& report) {
  // Escaping is applied to the finished text, so it covers keys and values alike. The false
  // argument leaves valid non-ASCII characters unescaped by dump().
  return json_terminal_safe(report.dump(2, ' ', false, json::error_handler_t::replace)) + "\n";
}

// Csv has no rendering of its own here and takes the same branch as Text.
void show_plan(const Plan& plan, OutputForm form, const Color& c) {
  if (form == OutputForm::Json) {
    write_data(machine_json(plan.to_json()));
  } else if (plan.dry_run()) {
    std::cout << "\n" << plan.to_text(c) << std::flush;
  }
}

}  // namespace zelko
