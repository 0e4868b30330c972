#pragma once
// The plan of a command that writes: each parameter it creates, changes or deletes, each
// replication mapping it adds, replaces or removes, the questions it would ask, the files and
// caches it writes. Every write of those commands goes through one Plan: the step is recorded,
// and then carried out unless the run is a dry run. So the plan a dry run prints is made by the
// same code, from the same reads and checks, as the real run.
//
// Values appear only as digests keyed with a secret drawn for this plan, so that two digests
// of one plan tell equal values from different ones and nothing else (a plain hash of a short
// secret could be reversed by guessing).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/parsed_args.hpp"
#include "io/color.hpp"
#include "io/utils.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "svc/config_compare.hpp"

namespace zelko {

// What is known of a parameter on one side of a step; absent fields were not known or not set.
struct PlannedValue {
  std::optional<std::string> value;  // never printed; digested when the plan is shown
  std::optional<std::string> type;
  std::optional<std::string> key_id;
  std::optional<std::string> description;
};

class Plan {
 public:
  enum class Action { Create, Change, Delete };
  enum class MappingAction { Add, Replace, Remove };

  // `command` names the command in the report (sync, prune, ...), `environment` where it runs.
  Plan(bool dry_run, std::string command, std::string environment);

  bool dry_run() const { return dry_run_; }

  // Records a parameter write and, unless this is a dry run, makes it with `write`. Create
  // when `before` has no value, else change.
  void put(const std::string& name, const PlannedValue& before, const PlannedValue& after,
           const std::function<void()>& write, const std::string& note = "");
  // Records a parameter deletion and, unless this is a dry run, makes it. `before` as known.
  void remove(const std::string& name, const PlannedValue& before, const std::function<void()>& write,
              const std::string& note = "");
  // Records a mapping step (add when none stood for the destination, replace when another did,
  // remove) and makes it unless this is a dry run.
  void mapping(MappingAction action, const std::string& destination, const std::string& source,
               const std::string& type, const std::optional<std::string>& old_source,
               const std::function<void()>& write);
  // A file written (generate): recorded, then written unless this is a dry run.
  void file(const std::string& path, const std::function<void()>& write);
  // A local cache filled (build-cache).
  void cache(const std::string& what, const std::function<void()>& write);
  // A question the real run would ask before a write; a dry run leaves it unasked.
  void would_ask(const std::string& name, const std::string& question);
  // A step the real run would refuse (a replication source that may not be deleted).
  void refused(const std::string& name, const std::string& reason);

  // {"command", "environment", "dry_run", "parameters": [...], "mappings": [...], "files",
  //  "caches", "would_ask", "refused", "counts": {...}}. Values as digests only.
  nlohmann::json to_json() const;
  // The plan for a person: one line per step and the counts at the end.
  std::string to_text(const Color& c) const;
  // The counts line ("Plan: 1 to create, ...").
  std::string counts_text() const;

 private:
  struct ParameterStep {
    Action action;
    std::string name;
    PlannedValue before, after;
    std::string note;
  };
  struct MappingStep {
    MappingAction action;
    std::string destination, source, type;
    std::optional<std::string> old_source;
  };
  struct Question {
    std::string name, text;
  };

  nlohmann::json side(const PlannedValue& v) const;
  std::string digest_of(const std::optional<std::string>& value) const;

  bool dry_run_;
  std::string command_, environment_;
  ValueDigester digester_;
  std::vector<ParameterStep> parameters_;
  std::vector<MappingStep> mappings_;
  std::vector<std::string> files_, caches_;
  std::vector<Question> questions_;
  std::vector<Question> refusals_;
};

// How a command that offers --output prints: text for a person, json (or csv) for a machine.
enum class OutputForm { Text, Json, Csv };
// The form the option names; none for a word the command does not know.
std::optional<OutputForm> parse_output_form(const std::optional<std::string>& option, bool csv_allowed);

// The dry-run flag and the output form of an invocation; a form the command does not offer
// ends the run.
struct PlanOptions {
  bool dry_run = false;
  OutputForm form = OutputForm::Text;
};
PlanOptions plan_options(const ParsedArgs& args, const Utils& utils);

// A parameter as it stands (its newest version: value, type, key, description), for the
// before side of a step; nothing known when it does not exist. A value that may not be
// decrypted is taken as stored.
PlannedValue stored_state(const SsmDao& ssm, const std::string& name);

// What deleting a parameter through delete's guards would do, recorded and not done (for a
// dry run): a replication source is refused; a destination goes with its mapping; either way
// the question the real run asks first is listed.
void plan_guarded_deletion(Plan& plan, const SsmDao& ssm, const ReplicationDao& repl, const std::string& name,
                           const std::string& note);

// A report for machines as written to standard output: bytes that are not UTF-8 (a path or a
// label given on the command line) stand as U+FFFD instead of ending the run, and whatever a
// terminal would obey is escaped, so the same valid JSON is safe to read on a terminal.
std::string machine_json(const nlohmann::json& report);

// Shows the plan at the end of a command: as JSON on standard output with `form` json (after a
// real run too, as the record of what was done), else as text after a dry run only.
void show_plan(const Plan& plan, OutputForm form, const Color& c);

}  // namespace zelko
