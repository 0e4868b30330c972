#pragma once
// An application's zelko.json: finding, loading (with imports), checking and normalising it,
// the names it makes the application expect, the references of merged values, the
// replication-only file, and the rules a sync holds the file's mappings to.
//
// Everything here is a function of the file's text and the arguments: nothing prints, asks
// or ends the run. A file that cannot be used raises AppFileRefusal, which carries the words
// the user is shown; the commands decide how (see Utils, which ends the run with it).

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko::app_file {

using Json = nlohmann::ordered_json;

// How a refusal reaches the user.
enum class Shown {
  error_line,  // as the run's error: an empty line, "ERROR: >> " and the message
  red_line,    // the message alone, in red
};

class AppFileRefusal : public std::runtime_error {
 public:
  explicit AppFileRefusal(std::string message, Shown shown = Shown::error_line, std::string preface = {})
      : std::runtime_error(message), message_(std::move(message)), shown_(shown), preface_(std::move(preface)) {}

  const std::string& message() const noexcept { return message_; }
  Shown shown() const noexcept { return shown_; }
  // A line shown uncoloured before the message (why no namespace could be parsed), or empty.
  const std::string& preface() const noexcept { return preface_; }

 private:
  std::string message_;
  Shown shown_;
  std::string preface_;
};

// Where the file is looked for when none is named, in this order.
inline constexpr std::string_view DEFAULT_LOCATIONS[] = {"zelko.json", "zelko/zelko.json", "config/zelko.json",
                                                         "_zelko/zelko.json", ".zelko/zelko.json"};
inline constexpr std::string_view DEFAULT_PATH = "zelko.json";

// The first default location that `is_file` accepts, else "zelko.json".
std::string find(const std::function<bool(const std::string&)>& is_file);

// Loads the file with its imports, checks it and makes app_zels and shared_zels full names.
// Objects keep the file's order: blocks are handled in it. `on_import` hears each imported
// file's path before it is read.
Json load(const std::string& path, const std::function<void(const std::string&)>& on_import = {});

// `b` merged into `a`: objects united (overlapping keys are refused), arrays appended, any
// other value refused.
Json merge(Json a, const Json& b, const std::string& a_path, const std::string& b_path);

// The application namespace of a loaded file, always ending in "/".
std::string namespace_of(const Json& config);

// The service segment of a namespace: demo-time for /app/demo-time/.
std::string service_name(const std::string& ns);

// Names made full: kept when under `ns`, else `ns` followed by the name without a leading "/".
std::vector<std::string> standardize(const std::string& ns, const std::vector<std::string>& names);

// The replicate_zels block of a replication-only file, in the file's order.
Json replication_block(const std::string& path);

// The keys of a file object in their written order, empty values left out (app_zels stays).
Json written_form(const Json& config);

// The part of a name after "/app/<service>/".
std::string parameter_only(const std::string& name);

// ---- name arithmetic ----

// Whether a value of the file says something: not null, and not an empty text, list or object.
bool has_content(const Json& value);

// Every name the application expects in Parameter Store: its own and shared names, merged
// destinations and the names of its namespace that merged values refer to, replication
// destinations as written, and the names the replicate-from shorthand brings in.
std::set<std::string> expected_names(const std::vector<std::string>& app_names, const std::vector<std::string>& shared,
                                     const Json& merged, const Json& repl, const Json& repl_from, const std::string& ns);

// Adds the replicate-from shorthand to `repl` (a mapping with the same source is replaced)
// and returns it.
Json& add_replicate_from(Json& repl, const Json& repl_from, const std::string& ns);

// The names of the references "${name}" in `text` whose name is one or more characters that
// `is_name_char` accepts, in order of appearance (repeats kept).
std::vector<std::string> references(std::string_view text, bool (*is_name_char)(char));

// A reference turned into the name it refers to: every "${", "}" and ":uri" removed.
std::string sanitize(std::string_view text);

// Whether some merged value refers to `destination`, as "${<destination>}" or with ":uri":
// an element equal to the reference for an array value, anywhere in a string value.
bool is_referenced_by_merged(const std::string& destination, const Json& merged);

// The (source, destination) pairs of a replication block, in its order.
std::vector<std::pair<std::string, std::string>> mapping_pairs(const Json& block);

// ---- the rules of a sync ----

// Why a mapping of the file may not be stored: a source outside /shared/ and <root>/, or a
// destination outside <root>/. Nothing when it may.
std::optional<std::string> mapping_rule_breach(const std::string& source, const std::string& destination,
                                               const std::string& root);
// The destination rule alone (the replication-only file restricts no source).
std::optional<std::string> destination_rule_breach(const std::string& destination, const std::string& root);

// Why a merged value may not be stored for namespace `ns`: a reference of an array value, or a
// string value, that does not lie in the namespace. Nothing when it may.
std::optional<std::string> merge_source_breach(const Json& value, const std::string& ns);

// The distinct template variables "${word}" (letters, digits, "_") of a block's sources and
// destinations, in the order the block first mentions them.
std::vector<std::string> template_variables(const Json& block);
// The block with every "${variable}" of its sources and destinations replaced by its value.
Json fill_templates(const Json& block, const std::vector<std::pair<std::string, std::string>>& values);

// ---- a second deployment (generate) ----

// The name proposed for a second deployment of `service`: a final digit is counted up
// (demo-time-2 gives demo-time-3), any other name gets "-2" (demo-time gives demo-time-2).
std::string proposed_service_name(const std::string& service);

// The file of a second deployment whose namespace is `new_ns`, from the loaded file `source`
// of namespace `old_ns`: every mention of the old namespace renamed, no names of its own, and
// every name of the source replicated from it. In the written order (`written_form`).
Json next_deployment(const Json& source, const std::string& old_ns, const std::string& new_ns);

// ---- the namespace ----

// Why the application namespace may not be used: it must name a service below the service
// namespace root (<root>/<service>/, or deeper). Every name under the namespace is a candidate
// for prune to delete, so a namespace of "/", or of the root itself, would offer other
// services' and the back end's own parameters. Nothing when it may.
std::optional<std::string> service_namespace_breach(const std::string& ns, const std::string& root);

// ---- the loaded file ----

struct AppFile {
  Json config;
  std::string ns;  // the application namespace, ending in "/"
  std::vector<std::string> app_names;
  std::vector<std::string> shared;
  // The replication block with the replicate-from shorthand added.
  Json repl = Json::object();
  Json repl_from = Json::object();
  Json merged = Json::object();
  // Computed from the blocks as written, before the shorthand was added.
  std::set<std::string> expected;

  // Loads the file and derives the blocks; the namespace must lie under `root`.
  static AppFile read(const std::string& path, const std::string& root,
                      const std::function<void(const std::string&)>& on_import = {});
  // The blocks of a file already loaded (`load`) whose namespace is `ns`.
  static AppFile from(Json config, std::string ns);

  bool is_repl_destination(const std::string& name) const;
  bool is_shared(const std::string& name) const;
  bool is_merge_destination(const std::string& name) const;
  // A mapping into the namespace that the file does not account for: neither its source nor
  // its destination is in the replication block, its destination is neither shared nor
  // merged, and it is a merge mapping (no `source` text) or copies from /shared or from the
  // service root.
  bool is_stray_mapping(const std::optional<std::string>& source, const std::string& destination,
                        const std::string& root) const;
};

}  // namespace zelko::app_file
