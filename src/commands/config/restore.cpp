/*
 * Brings parameters back from the audit table's history, either one value picked from a list or a
 * whole prefix as it stood at a moment. Both paths decrypt audit entries with plain_value and
 * store them through write_entry, and both leave replicated names alone, since those take their
 * value from a source. In a dry run the history is read just the same, but plan_ records the
 * questions and changes, and execute shows it at the end. The prefix path settles one name after
 * another in restore_name, which collects the replicated ones in skipped_ for the closing report.
 */
#include "commands/config/restore.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands/config/parameter_common.hpp"
#include "io/input.hpp"
#include "util/list_rendering.hpp"
#include "util/table.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"
#include "commands/command_env.hpp"

namespace zelko {

namespace {

// "2021-01-03 10:04:05" in the local time zone.
std::string local_datetime(long long millis) { return local_time_text(millis, "%Y-%m-%d %H:%M:%S"); }

// A time that does not parse becomes 0, so the list shows such an entry at the epoch instead of
// failing.
long long entry_millis(const RestoreConfig& entry) {
  return static_cast<long long>(Utils::safe_cast_double(entry.ps_time).value_or(0.0));
}

// Lets an empty field of an audit entry reach set_parameter as absent rather than as an empty
// string.
std::optional<std::string> unless_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

bool is_plain(const RestoreConfig& entry) { return entry.ps_type.empty() || entry.ps_type == AuditLog::Type::STRING; }

// Writes one audit entry back as the newest version of its parameter.
void write_entry(const SsmDao& ssm, const RestoreConfig& entry, const std::string& value) {
  ssm.set_parameter(entry.ps_name, value, unless_empty(entry.ps_description), unless_empty(entry.ps_type),
                    is_plain(entry) ? std::nullopt : entry.ps_key_id);
}

// The parameter as writing the entry leaves it.
PlannedValue entry_state(const RestoreConfig& entry, const std::string& value) {
  // Has to follow write_entry field by field, or the plan would show a state that the write does
  // not produce. An entry without a type is shown as a String.
  PlannedValue v;
  v.value = value;
  v.type = entry.ps_type.empty() ? std::string(AuditLog::Type::STRING) : entry.ps_type;
  if (!is_plain(entry)) v.key_id = entry.ps_key_id;
  v.description = entry.ps_description;
  return v;
}

// What the replay shows for a secret's value: the terminal (and any build log around it) is
// no place for every past value of every secret under a prefix.
constexpr const char* HIDDEN_SECRET = "(secret value not shown)";

}  // namespace

// plan_ reads options_.dry_run, so options_ has to stay declared before plan_ in the class:
// members are initialised in the order of their declaration, not of this list. The services are
// borrowed from env, which must outlive the command.
Restore::Restore(CommandEnv& env)
    : ConfigCommand(vocab::RESTORE, env.config_context()),
      ssm_(&env.ssm()),
      kms_(&env.kms()),
      repl_(&env.replication()),
      audit_(&env.audit()),
      view_(&env.view()),
      completer_(&env.completer()),
      delete_(env),
      options_(plan_options(config_context_->args, utils_)),
      plan_(options_.dry_run, vocab::RESTORE.name(), run_env_.env) {}

void Restore::execute() {
  run_tracked([this] {
    if (config_context_->point_in_time) {
      restore_point_in_time();
    } else {
      restore_one();
    }
    // A path that returns early, for a replicated name say, still gets here.
    show_plan(plan_, options_.form, c_);
  });
}

std::string Restore::ask(const std::string& question) const { return ask_parameter_name(*completer_, c_, question); }

std::string Restore::plain_value(const RestoreConfig& entry) const {
  // Either sign is enough: an entry with a key id counts as encrypted whatever its type says.
  // restore_name repeats this test to decide what it prints, so the two have to change together.
  const bool encrypted = entry.ps_type == AuditLog::Type::SECURE_STRING || entry.ps_key_id.has_value();
  // An empty value holds nothing to decrypt, so it goes back without a call to KMS.
  if (!encrypted || entry.ps_value.empty()) return entry.ps_value;
  return kms_->decrypt_parameter(entry.ps_name, entry.ps_value);
}

// Called at once for a single name, but only after the loop in a prefix restore, from skipped_.
void Restore::cannot_restore(const ReplicationConfig& mapping) const {
  out_.print("Parameter: [[" + mapping.destination + "]] is a shared parameter. ");
  out_.print("Shared From: [[" + literal(mapping.source_text()) + "]]");
  out_.print("Shared by: [[" + literal(mapping.user) + "]]");
  out_.warn("To restore this parameter you should restore the source: " + literal(mapping.source_text()) + " instead!");
  std::cout << std::endl;
}

void Restore::restore_one() {
  const std::string name = ask("Please input PS key to restore: ");
  refuse_back_end_name(utils_, name);
  if (const auto mapping = repl_->get_config_repl(name)) {
    cannot_restore(*mapping);
    return;
  }
  out_.notify("\n\nAttempting to retrieve all restorable values of [[" + name + "]]");
  const std::vector<RestoreConfig> entries = audit_->get_parameter_restore_details(name);
  if (entries.empty()) {
    out_.warn("No restorable values were found for this parameter.");
    return;
  }
  // These share one index with entries: the choice "2" means entries[2] and values[2]. Sorting or
  // filtering one of them alone would restore another item than the one shown.
  std::vector<std::string> values;
  std::vector<std::string> numbers;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      values.push_back(plain_value(entries[i]));
    } catch (const std::exception& e) {
      // Restoring a value that could not be decrypted would store its ciphertext as the value.
      utils_.error_exit("Unable to decrypt the earlier values of " + name + ", so none can be restored: " + e.what());
    }
    numbers.push_back(std::to_string(i));
    rows.push_back({numbers.back(), local_datetime(entry_millis(entries[i])), values.back(), entries[i].ps_user});
  }
  std::cout << render_grid({"Item #", "Time Created", "Value", "User"}, rows) << std::endl;
  const std::string choice = Input::select("Select an item number to restore: ", numbers);
  // The dry run still needs the list and the choice to know which item it plans for, but it leaves
  // before the confirmation and the write.
  if (plan_.dry_run()) {
    const std::size_t item = std::stoul(choice);
    plan_.would_ask(name, "restore item #" + choice + " as the latest version");
    plan_.put(name, stored_state(*ssm_, name), entry_state(entries[item], values[item]), nullptr,
              "item #" + choice);
    return;
  }
  if (!Input::y_n_input("Are you sure you want to restore item #" + choice + " and have it be the latest version? ",
                        /*default_yes=*/false)) {
    utils_.warn_exit("Restore aborted.");
  }
  const std::size_t item = std::stoul(choice);
  try {
    write_entry(*ssm_, entries[item], values[item]);
    // Reads the parameter back to compare it with the decrypted text that was sent. A nullopt
    // equals no string, not even an empty one, so it is reported as a mismatch.
    const std::optional<std::string> current = ssm_->get_parameter(name);
    if (current == values[item]) {
      out_.success("Restore was successful");
    } else {
      out_.error("Latest version in parameter store doesn't match what we restored.");
      out_.print("Current value: [[" + literal(current.value_or("")) + "]].  Expected value: [[" + literal(values[item]) +
                 "]]");
    }
  } catch (const aws::AwsServiceError& e) {
    if (is_access_denied(e)) {
      out_.error("\n\nYou do not have permissions to restore config at the path: [[" + name + "]]");
    } else {
      out_.error("Error message: [[" + e.message() + "]]");
    }
  }
}

// The unit is judged by size alone: 1547647091 is below LATEST_SECONDS and stays as seconds, while
// 1547647091000 is above it and is divided by 1000, giving the same moment. A millisecond count up
// to 253402300799, which is a time before mid-January 1978, is therefore read as seconds. A
// negative number is a time before 1970 and is not divided.
TimePoint Restore::parse_moment(const Utils& utils, const std::string& answer) {
  // The last second of the year 9999, and the first of the year 1.
  constexpr double LATEST_SECONDS = 253402300799.0;
  constexpr double EARLIEST_SECONDS = -62135596800.0;
  const std::optional<double> number = Utils::safe_cast_double(answer);
  // NaN makes every comparison below false, so without the isfinite test it would pass the range
  // checks and reach the conversion.
  if (!number || !std::isfinite(*number)) {
    utils.error_exit(std::string("The format of this input should be seconds since epoch. (e.g., 1547647091)\n"
                                 "To turn a date into seconds since the epoch, use a converter such as ") +
                     EPOCH_CONVERTER_URL);
  }
  double seconds = *number;
  if (seconds > LATEST_SECONDS) {
    seconds /= 1000.0;
    // Still too large after the division means past the year 9999 even as milliseconds; a count in
    // microseconds such as 1547647091000000 ends here.
    if (seconds > LATEST_SECONDS) {
      utils.error_exit("Make sure you're using a format of either seconds or milliseconds since epoch.");
    }
  }
  if (seconds < EARLIEST_SECONDS) {
    utils.error_exit("An unexpected exception triggered: 'year is out of range' while trying to convert " + answer +
                     " to 'datetime' format.");
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

void Restore::restore_point_in_time() {
  const std::string prefix =
      ask("Which parameter store prefix would you like to recursively restore? (e.g., /app/demo-time): ");
  const std::vector<std::string> namespaces = view_->get_authorized_namespaces();
  utils_.validate(std::any_of(namespaces.begin(), namespaces.end(),
                              [&prefix](const std::string& ns) { return prefix.starts_with(ns); }),
                  "Selected namespace must begin with a 'Zel Tree' you have access to. Such as: " +
                      render_list(namespaces));
  const std::string answer = Input::input("Seconds since epoch to restore latest values from: ");
  const TimePoint t = parse_moment(utils_, answer);
  const long long t_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Shows the moment as it was parsed, in local time, so a number read in the wrong unit can be
  // noticed before anything changes.
  const std::string confirmation = "Are you sure you want to restore all zels under " + prefix +
                                   " values to their state at: " + local_datetime(t_ms) + "? ";
  if (plan_.dry_run()) {
    plan_.would_ask(prefix, confirmation);
  } else if (!Input::y_n_input(confirmation, /*default_yes=*/false)) {
    utils_.warn_exit("Aborting restore due to user selection");
  }
  // Not const, because the back end's names are erased from it before the history is counted and
  // walked.
  PSHistory found = audit_->get_parameter_history_before_time(t, prefix);
  // The back end's own parameters are its to manage: a prefix above them ("/", say) leaves
  // them as they are.
  const std::size_t back_end =
      std::erase_if(found.history, [](const auto& entry) { return is_back_end_name(entry.first); });
  if (back_end > 0) {
    out_.warn("[[" + std::to_string(back_end) + "]] of the back end's own parameters under " +
              std::string(BACK_END_ROOT) + " are left as they are.");
  }
  // Tested after the erase, so a prefix that held only the back end's names ends here as well.
  if (found.history.empty()) utils_.warn_exit("No results found for time range.  Aborting.");

  // Declared outside the try so that the handler can name the parameter that was refused. An error
  // ends the loop: names handled before it keep their restored state, and later ones are not
  // touched.
  std::string current;
  try {
    for (const auto& [name, history] : found.history) {
      current = name;
      restore_name(history, t);
    }
  } catch (const aws::AwsServiceError& e) {
    if (is_access_denied(e)) {
      utils_.error_exit("\n\nYou do not have permissions to restore config at the path: " + current);
    }
    utils_.error_exit(std::string("Caught error when attempting restore. ") + e.what());
  } catch (const std::exception& e) {
    utils_.error_exit(std::string("Caught error when attempting restore. ") + e.what());
  }

  for (const auto& mapping : skipped_) cannot_restore(mapping);
  std::cout << "\n" << std::endl;
  // Counts the names left after the erase, replicated ones included. With 5 names of which 2 are
  // replicated, the report says 2 were not restored and 3 were.
  const std::size_t count = found.history.size();
  if (plan_.dry_run()) {
    out_.notify("[[" + std::to_string(count - skipped_.size()) + "]] configurations checked; nothing was restored.");
  } else if (skipped_.empty()) {
    out_.success_h2("[[" + std::to_string(count) + "]] configurations restored successfully!");
  } else {
    out_.warn("\n\n[[" + std::to_string(skipped_.size()) +
              "]] configurations were not restored because they are shared from other destinations. To restore "
              "them, restore their sources.");
    out_.success(std::to_string(count - skipped_.size()) + " configurations restored successfully.");
  }
}

// Settles one name by leaving it alone, by deleting it if the user agrees, or by replaying its
// history up to t. The dry-run branches have to stay ahead of the question, the deletion and the
// writes they stand in for.
bool Restore::restore_name(const ParameterHistory& history, TimePoint t) {
  const std::string& name = history.name();
  if (auto mapping = repl_->get_config_repl(name)) {
    skipped_.push_back(std::move(*mapping));
    return false;
  }
  const std::optional<RestoreConfig> state = history.cfg_at(t);
  // The history has no state for this moment, so there is nothing to go back to and the parameter
  // stays as it is.
  if (!state) return true;
  if (!state->is_put()) {
    out_.print("Checking if [[" + name + "]] exists. It was previously deleted.");
    if (plan_.dry_run()) {
      plan_guarded_deletion(plan_, *ssm_, *repl_, name, "did not exist at the restore time");
      return true;
    }
    // The user is asked only if the parameter exists now, and the default answer keeps it. The
    // removal goes through the delete command's delete_param, not straight to ssm_.
    if (ssm_->get_parameter_encrypted(name) &&
        Input::y_n_input("PS Name: " + name + " did not exist at this restore time. Delete it? ", false)) {
      (void)delete_.delete_param(name);
    }
    return true;
  }
  // A name with no current value skips the comparison and goes on to the replay, which creates it
  // again.
  const std::optional<std::string> now = ssm_->get_parameter(name);
  if (now && *now == plain_value(*state)) {
    out_.success("Config: " + name + " is current. Skipping.");
    return true;
  }
  const auto replay = history.cfgs_before(t);
  if (plan_.dry_run()) {
    // The replay ends with the value of the moment; the versions before it are history.
    plan_.put(name, stored_state(*ssm_, name), entry_state(*state, plain_value(*state)), nullptr,
              (now ? "deleted, then " : "") + std::to_string(replay.size()) + " versions replayed");
    return true;
  }
  // Deleting first restarts the version numbers, so the replay gives each its old number.
  if (now) ssm_->delete_parameter(name);
  // Each write becomes the newest version, so the entries have to run from oldest to newest: three
  // of them make versions 1, 2 and 3, and the last is the one that stays current.
  for (const auto& entry : replay) {
    const std::string value = plain_value(entry);
    // The same test as in plain_value, so a value that was decrypted there is not printed here.
    const bool secret = entry.ps_type == AuditLog::Type::SECURE_STRING || entry.ps_key_id.has_value();
    out_.print("\nRestoring: [[" + name + "]] \nValue: [[" + (secret ? std::string(HIDDEN_SECRET) : literal(value)) +
               "]]\nDescription: [[" + literal(entry.ps_description) + "]]\nKMS Key: [[" +
               literal(entry.ps_key_id.value_or("No KMS Key Specified")) + "]]");
    out_.notify("Replaying version: [[" + entry.ps_version + "]] of [[" + name + "]]");
    std::cout << std::endl;
    write_entry(*ssm_, entry, value);
  }
  return true;
}

// The services are opened before the constructor takes their addresses from env.
std::unique_ptr<Command> build_config_restore(CommandEnv& env) {
  env.open_config_services();
  return std::make_unique<Restore>(env);
}

}  // namespace zelko
