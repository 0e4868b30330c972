/*
 * Reads the application's JSON configuration, checks it and turns it into the name lists and
 * mappings that a run acts on. AppFile::read() drives the main path: load() parses the file,
 * merges its imports and writes the names out in full, namespace_of() settles the namespace, and
 * AppFile::from() derives the blocks and the set of expected names. Problems found in the file are
 * thrown as AppFileRefusal with a message for the user, while the *_breach functions return the
 * message and leave the reaction to their caller. Many later steps rely on the shapes load() has
 * checked, so configurations should pass through it first.
 */
#include "util/app_file.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/back_end_names.hpp"
#include "util/namespaces.hpp"
#include "util/json_reader.hpp"
#include "util/list_rendering.hpp"
#include "util/text.hpp"

namespace zelko::app_file {

namespace fs = std::filesystem;

namespace {

// Parameter Store's longest name, in characters: a longer one fails every request naming it.
constexpr std::size_t PARAMETER_NAME_LIMIT = 2048;

constexpr const char* INVALID_NAMESPACE =
    "Invalid namespace provided, or unable to parse valid namespace from your app_zels block.";

// The message is an ordinary argument, so it is built even when the condition holds. Expressions
// inside it must therefore be valid in both cases.
void require(bool condition, const std::string& message) {
  if (!condition) throw AppFileRefusal(message);
}

std::optional<std::string> read_text(const std::string& path) {
  std::error_code ec;
  // Some platforms let a directory be opened as a stream, with the failure showing only on
  // reading, so directories are turned away first.
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty text, not nullopt, which lets callers tell "cannot be read" from
  // "is empty".
  return ss.str();
}

std::string read_or_refuse(const std::string& file) {
  std::optional<std::string> content = read_text(file);
  if (!content) {
    throw AppFileRefusal(
        "File at path " + file + " does not exist or could not be read. Are you sure you provided a valid file path?",
        Shown::red_line);
  }
  return std::move(*content);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An empty namespace becomes "/", and a text that already ends in a slash is unchanged.
std::string with_slash(std::string ns) {
  if (ns.empty() || ns.back() != '/') ns += '/';
  return ns;
}

// Wider than is_word_char by "/" and "-", so that whole parameter paths count as names. ":" is in
// neither set, which is why a "${x:uri}" reference ends without a match in references().
bool is_reference_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' ||
         c == '-';
}

bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Returns a reference, either into `object` or to a static null, so the caller must keep `object`
// alive while using it. Absent members, null members and non-objects all look the same to the
// caller.
const Json& member_or_null(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Gives a copy, and an empty object for an absent or null block, so that callers can iterate
// without checking.
Json block_of(const Json& config, const char* key) {
  const auto it = config.find(key);
  return it == config.end() || it->is_null() ? Json::object() : *it;
}

// Every element that equals an earlier one, in list order.
std::vector<std::string> repeats(const std::vector<std::string>& list) {
  // A name listed three times is reported twice: ["a","b","a","a"] gives ["a","a"].
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& e : list)
    if (!seen.insert(e).second) out.push_back(e);
  return out;
}

// The strings of an array member, or an empty list when the member is absent. Anything else
// is refused: a name list that is not a list of names cannot be acted on.
std::vector<std::string> string_list(const Json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return {};
  require(it->is_array(), std::string("The ") + key + " block of your zelko.json must be a list of names.");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    require(v.is_string(),
            std::string("The ") + key + " block of your zelko.json must be a list of names; found " + v.dump() + ".");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The merged and replicate-from blocks are only read later, by sync and validate; checking
// their shape here turns a malformed file into one clear message instead of a failure halfway
// through a run that has already stored mappings.
void check_block_shapes(const Json& config) {
  if (const auto merged = config.find("merged_zels"); merged != config.end() && !merged->is_null()) {
    constexpr const char* shape = "The merged_zels block of your zelko.json must map each destination to a text or a "
                                  "list of texts";
    require(merged->is_object(), std::string(shape) + ".");
    for (const auto& [destination, value] : merged->items()) {
      // An empty list passes, since there is no piece in it that could fail.
      bool texts = value.is_string() || value.is_array();
      if (value.is_array()) {
        for (const auto& piece : value) texts = texts && piece.is_string();
      }
      require(texts, std::string(shape) + "; " + destination + " maps to " + value.dump() + ".");
    }
  }
  if (const auto from = config.find("replicate_from"); from != config.end() && !from->is_null()) {
    constexpr const char* shape = "The replicate_from block of your zelko.json must hold a source_twig text and a "
                                  "parameters list of names.";
    require(from->is_object(), shape);
    const auto twig = from->find("source_twig");
    require(twig == from->end() || twig->is_null() || twig->is_string(), shape);
    const auto parameters = from->find("parameters");
    // Absent and null both count as "no parameters"; the elements are looked at only once the
    // value is known to be a list.
    bool names = parameters == from->end() || parameters->is_null() || parameters->is_array();
    if (names && parameters != from->end() && parameters->is_array()) {
      for (const auto& p : *parameters) names = names && p.is_string();
    }
    require(names, shape);
  }
}

// The JSON test of the replication-only file, on the document already read: booleans, lists
// and numbers other than zero are plain values, not documents (as `Utils::is_json` decides).
bool passes_json_test(const Json& value) {
  // Null, a text and 0 get past this test. replication_block() then refuses them for having no
  // replicate_zels block.
  if (value.is_boolean() || value.is_array()) return false;
  if (value.is_number()) return value == 0;
  return true;
}

// Finds a key that one object of a document holds twice. A JSON reader keeps only the last of
// them, so a block written twice in a file people edit (after a merge, say) would silently lose
// the first: its names would look unlisted, and prune would offer to delete them.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> found;

  bool start_object(std::size_t) override {
    // One set of keys for each object still open, so equal keys in different objects do not clash:
    // {"a":{"x":1},"b":{"x":2}} is accepted, {"x":1,"x":2} is not. A key event comes only inside
    // an object, so the stack is never empty when key() runs.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) found = key;
    // Returning false stops the parser, so `found` keeps the first repeated key.
    return !found;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

// The first key held twice by one object of `text` (already read as JSON), if any.
std::optional<std::string> duplicate_key(const std::string& text) {
  DuplicateKeyFinder finder;
  (void)Json::sax_parse(text, &finder);
  return finder.found;
}

Json parse(const std::string& content, const std::string& file) {
  Json document;
  try {
    document = read_ordered_json(content);
  } catch (const Json::parse_error& e) {
    throw AppFileRefusal(std::string("Error decoding json in zelko.json. Invalid JSON detected. Caught error: ") + e.what(),
                         Shown::red_line);
  }
  // Must come after the reading above: the finder ends quietly on malformed text, so only a text
  // that has already parsed gives a meaningful answer.
  const std::optional<std::string> twice = duplicate_key(content);
  require(!twice, "Duplicate keys found in " + file + ": " + twice.value_or("") +
                      " appears twice in one object, and only the last of them would be used.");
  return document;
}

}  // namespace

// The order of DEFAULT_LOCATIONS is the order of preference. When no candidate is a file the
// default path is returned anyway, and load() then reports it as missing.
std::string find(const std::function<bool(const std::string&)>& is_file) {
  for (const std::string_view candidate : DEFAULT_LOCATIONS) {
    if (is_file(std::string(candidate))) return std::string(candidate);
  }
  return std::string(DEFAULT_PATH);
}

Json load(const std::string& path, const std::function<void(const std::string&)>& on_import) {
  require(ends_with(path, ".json"),
          "The zelko config file must end with the extension '.json'. A name of `zelko.json` is recommended for "
          "most use cases..");
  std::error_code ec;
  require(fs::exists(path, ec), "Path " + path + " is invalid. That file does not exist.");
  const std::string text = read_or_refuse(path);
  require(!trim(text).empty(), "File provided at: " + path + " cannot be empty.");

  // The steps from here on depend on their order: imports are merged first because they may bring
  // names, the namespace is then taken from the merged result, and only with it can the names be
  // written in full.
  Json config = parse(text, path);
  require(config.is_object(), "Your zelko.json must hold one JSON object.");

  // Imports sit in a directory named after the file: config/zelko.json imports from config/zelko/.
  // Only the main file's own list is followed; imports of imported files are merely appended.
  const std::vector<std::string> imports = string_list(config, "import");
  const std::string base = path.substr(0, path.size() - std::string_view(".json").size());
  for (const auto& entry : imports) {
    const std::string import_path = base + "/" + entry;
    if (on_import) on_import(import_path);
    // The message names the import that failed, not the main file.
    const Json part = parse(read_or_refuse(import_path), import_path);
    require(part.is_object(), "The imported config " + import_path + " must hold one JSON object.");
    config = merge(std::move(config), part, path, import_path);
  }

  // Taken after the merge, so without a twig an import can supply the name that decides the
  // namespace. The main file's names still come first, because merge() appends.
  const std::string ns = namespace_of(config);
  const std::vector<std::string> app_names = string_list(config, "app_zels");
  const std::vector<std::string> dupes = repeats(app_names);
  require(dupes.empty(), "Your configuration has duplicate keys: " + render_list(dupes));
  // Both lists are written back even when the file lacks them, so a loaded configuration holds
  // app_zels and shared_zels as arrays. AppFile::from() depends on that.
  config["app_zels"] = standardize(ns, app_names);
  config["shared_zels"] = standardize(ns, string_list(config, "shared_zels"));
  for (const char* block : {"app_zels", "shared_zels"}) {
    for (const auto& name : config[block]) {
      const std::string& full = name.get_ref<const std::string&>();
      // Counts characters, not bytes, by leaving out the UTF-8 continuation bytes, whose top two
      // bits are 10. For "é", stored as C3 A9, C3 is counted and A9 is not, which makes one
      // character.
      const auto characters = static_cast<std::size_t>(std::count_if(
          full.begin(), full.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
      require(characters <= PARAMETER_NAME_LIMIT,
              "The name " + full.substr(0, 60) + "... of the " + block + " block of your zelko.json is " +
                  std::to_string(characters) + " characters long; Parameter Store names are at most " +
                  std::to_string(PARAMETER_NAME_LIMIT) + ".");
    }
  }

  if (const auto repl = config.find("replicate_zels"); repl != config.end() && !repl->is_null()) {
    require(repl->is_object(), "The replicate_zels block of your zelko.json must map source names to destination names.");
    std::vector<std::string> destinations;
    for (const auto& [source, destination] : repl->items()) {
      require(destination.is_string(), "The replicate_zels block of your zelko.json must map source names to "
                                       "destination names; " + source + " maps to " + destination.dump() + ".");
      destinations.push_back(destination.get<std::string>());
    }
    // Two sources may not write to one destination, because the stored value would then depend on
    // which was applied last. Repeated sources are already caught as duplicate keys in parse().
    const std::vector<std::string> repeated = repeats(destinations);
    require(repeated.empty(),
            "Your configuration has duplicate values in your replicated values config: " + render_list(repeated));
  }
  check_block_shapes(config);
  return config;
}

// Works on its own copy of `a` and returns it. Objects are joined key by key, lists are appended,
// and nothing in `a` is overwritten. A null in `a` counts as absent. The paths serve only the
// messages.
Json merge(Json a, const Json& b, const std::string& a_path, const std::string& b_path) {
  const auto cannot_merge = [&](const Json& value, const std::string& key) {
    throw AppFileRefusal("Unable to merge config values of type: " + std::string(value.type_name()) +
                         " for specified key " + key + " in both " + a_path + " and " + b_path);
  };
  for (const auto& [key, value] : b.items()) {
    const auto existing = a.find(key);
    const bool present = existing != a.end() && !existing->is_null();
    if (value.is_object()) {
      if (!present) {
        a[key] = value;
        continue;
      }
      // cannot_merge always throws, so the code after it can take `existing` to be an object.
      if (!existing->is_object()) cannot_merge(*existing, key);
      std::vector<std::string> shared;
      for (const auto& [inner, v] : value.items()) {
        (void)v;
        if (existing->contains(inner)) shared.push_back(inner);
      }
      require(shared.empty(), "Duplicate keys found between your configs. You may not have two instances of " + key +
                                  " with overlapping keys. Culprits: " + render_texts(shared, '{', '}'));
      // The overlap check above leaves only new keys, so this update cannot replace a value.
      existing->update(value);
    } else if (value.is_array()) {
      if (!present) {
        a[key] = value;
        continue;
      }
      if (!existing->is_array()) cannot_merge(*existing, key);
      // `a`'s elements stay in front; namespace_of() looks at the first app_zels entry, so the
      // order matters.
      existing->insert(existing->end(), value.begin(), value.end());
    } else {
      // An imported file may hold only objects and lists at its top level. A text, number, boolean
      // or null is refused even when the main file lacks that key, so the twig, for one, belongs
      // in the main file.
      cannot_merge(value, key);
    }
  }
  return a;
}

std::string namespace_of(const Json& config) {
  std::string ns;
  // A twig wins over the names. Without one, the namespace is parsed from the first app_zels entry
  // alone, and the other entries are not consulted.
  if (const auto twig = config.find("twig"); twig != config.end() && !twig->is_null()) {
    require(twig->is_string(), "The twig of your zelko.json must be a namespace such as /app/demo-time/.");
    ns = twig->get<std::string>();
    // An empty twig would make the whole account the application's namespace, and every
    // parameter in it a stray for prune to delete.
    require(!trim(ns).empty(), INVALID_NAMESPACE);
  } else {
    require(config.contains("app_zels"), "You must specify an app_zels or twig block, or both, in your zelko.json file.");
    const std::vector<std::string> app_names = string_list(config, "app_zels");
    if (app_names.empty()) throw AppFileRefusal(INVALID_NAMESPACE);
    const std::optional<std::string> parsed = match_app_namespace(app_names.front());
    if (!parsed) {
      throw AppFileRefusal(INVALID_NAMESPACE, Shown::error_line, namespace_parse_failure_message(app_names.front()));
    }
    ns = *parsed;
  }
  // Callers join names directly onto the result, and prefix tests rely on the closing slash:
  // "/app/demo/" does not match "/app/demo2/x", while "/app/demo" would.
  if (ns.back() != '/') ns += '/';
  return ns;
}

std::string service_name(const std::string& ns) {
  // The third "/"-separated segment: "", "app", then the service.
  std::size_t start = 0;
  // For "/app/demo-time/" the slashes at 0 and 4 put `start` at 5, and the next one at 14 ends the
  // segment, giving "demo-time". With fewer than two slashes the result is empty.
  for (int segment = 0; segment < 2; ++segment) {
    const auto slash = ns.find('/', start);
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
  // Without a closing slash, find() gives npos and the count becomes far too large; substr() cuts
  // it off at the end of the text.
  return ns.substr(start, ns.find('/', start) - start);
}

// Needs `ns` to end in a slash. With "/app/demo/", the names "/app/demo/pw", "/pw" and "pw" all
// become "/app/demo/pw". A full name from another namespace is treated as relative too:
// "/app/other/pw" becomes "/app/demo/app/other/pw". Applying it twice changes nothing further.
std::vector<std::string> standardize(const std::string& ns, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    if (name.compare(0, ns.size(), ns) == 0) {
      out.push_back(name);
    } else if (!name.empty() && name.front() == '/') {
      out.push_back(ns + name.substr(1));
    } else {
      out.push_back(ns + name);
    }
  }
  return out;
}

Json replication_block(const std::string& path) {
  std::error_code ec;
  require(fs::exists(path, ec), "Path " + path + " is invalid. That file does not exist.");
  const std::optional<std::string> text = read_text(path);
  require(text.has_value(), "File at path " + path + " could not be read.");
  require(!trim(*text).empty(), "File provided at: " + path + " cannot be empty.");
  // Checked and read by one reader: text that a check accepted and the reading then refused
  // (deep nesting, bytes after the document) would end the run with a crash instead of this line.
  std::optional<Json> parsed;
  try {
    parsed = read_ordered_json(*text);
  } catch (const Json::parse_error&) {
  }
  require(parsed && passes_json_test(*parsed), "File provided contains invalid json. Please remediate.");
  const Json& config = *parsed;
  const auto repl = config.is_object() ? config.find("replicate_zels") : config.end();
  // A document that is not an object has no members to search, so it is reported in the same way
  // as a missing block.
  require(config.is_object() && repl != config.end(),
          "replicate_zels is missing from replication config: " + path + ". This file is invalid.");
  require(repl->is_object(), "The replicate_zels block of " + path + " must map source names to destination names.");
  return *repl;
}

Json written_form(const Json& config) {
  Json out = Json::object();
  // The keys are inserted in this order, and keys not listed here are dropped. Empty or null
  // values are left out, except that app_zels is written as an empty list.
  for (const char* key : {"service", "plugins", "twig", "import", "app_zels", "replicate_from", "replicate_zels",
                          "merged_zels", "shared_zels"}) {
    const auto it = config.find(key);
    const bool always = std::string_view(key) == "app_zels";
    if (it != config.end() && has_content(*it)) {
      out[key] = *it;
    } else if (always) {
      out[key] = Json::array();
    }
  }
  return out;
}

std::string parameter_only(const std::string& name) {
  const std::optional<std::string> ns = match_app_namespace(name);
  require(ns.has_value(),
          "Unable to detect base name for parameter: " + name + ". It does not start with /app/<service>/.");
  // With a matched namespace of "/app/demo/", the name "/app/demo/db/pw" gives "db/pw". Subfolders
  // below the service are kept.
  return name.substr(ns->size());
}

// ---- name arithmetic ----

bool has_content(const Json& value) {
  // Empty texts, lists and objects count as no content, as does null. Numbers and booleans count
  // as content, including 0 and false.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return !value.is_null();
}

std::vector<std::string> references(std::string_view text, bool (*is_name_char)(char)) {
  std::vector<std::string> names;
  // The search resumes one character after the last "${", not after its end, so an opening inside
  // an unfinished one is still found: "${x${y}" yields "y".
  for (auto open = text.find("${"); open != std::string_view::npos; open = text.find("${", open + 1)) {
    std::size_t end = open + 2;
    while (end < text.size() && is_name_char(text[end])) ++end;
    // A name must have at least one character and be closed by "}" directly. With is_word_char,
    // "${a}-${b:uri}" yields only "a", because the scan of b stops at the colon.
    if (end > open + 2 && end < text.size() && text[end] == '}') names.emplace_back(text.substr(open + 2, end - open - 2));
  }
  return names;
}

// Removes the markers wherever they occur, so "${/app/demo/pw:uri}" becomes "/app/demo/pw". Text
// without markers comes back unchanged.
std::string sanitize(std::string_view text) {
  return replace_all(replace_all(replace_all(std::string(text), "${", ""), "}", ""), ":uri", "");
}

std::set<std::string> expected_names(const std::vector<std::string>& app_names, const std::vector<std::string>& shared,
                                     const Json& merged, const Json& repl, const Json& repl_from, const std::string& ns) {
  // Gathers the names the configuration accounts for, from every block; a set, because one name
  // may well appear in several of them.
  std::set<std::string> expected(app_names.begin(), app_names.end());
  expected.insert(shared.begin(), shared.end());
  if (merged.is_object()) {
    for (const auto& [destination, value] : merged.items()) {
      expected.insert(destination);
      if (value.is_array()) {
        for (const auto& piece : value) {
          if (!piece.is_string()) continue;
          std::string name = sanitize(piece.get_ref<const std::string&>());
          // The namespace test also sorts out literal pieces: ":5432/" has no markers to remove,
          // does not start with the namespace and is skipped.
          if (name.starts_with(ns)) expected.insert(std::move(name));
        }
      } else if (value.is_string()) {
        // Only names of letters, digits, "_", "/" and "-": "${x:uri}" is not collected here.
        for (auto& name : references(value.get_ref<const std::string&>(), is_reference_char)) {
          if (name.starts_with(ns)) expected.insert(std::move(name));
        }
      }
    }
  }
  if (repl.is_object()) {
    for (const auto& [source, destination] : repl.items()) {
      if (destination.is_string()) expected.insert(destination.get<std::string>());
    }
  }
  const Json& source_twig = member_or_null(repl_from, "source_twig");
  const Json& parameters = member_or_null(repl_from, "parameters");
  if (!source_twig.is_null() && parameters.is_array()) {
    for (const auto& p : parameters) {
      // A parameter is copied under the same relative name, so its destination is simply the
      // namespace plus that name.
      if (p.is_string()) expected.insert(ns + p.get<std::string>());
    }
  }
  return expected;
}

// Changes `repl` in place and returns the same object. With source_twig "/app/old", the parameter
// "pw" and the namespace "/app/new/", it adds "/app/old/pw" mapped to "/app/new/pw". An incomplete
// block leaves `repl` untouched.
Json& add_replicate_from(Json& repl, const Json& repl_from, const std::string& ns) {
  const Json& source_twig = member_or_null(repl_from, "source_twig");
  const Json& parameters = member_or_null(repl_from, "parameters");
  if (!source_twig.is_string() || !has_content(source_twig) || !parameters.is_array() || parameters.empty()) {
    return repl;
  }
  // Assigning by key needs an object, so a null or otherwise shaped value is replaced before the
  // loop.
  if (!repl.is_object()) repl = Json::object();
  const std::string source_ns = with_slash(source_twig.get<std::string>());
  const std::string destination_ns = with_slash(ns);
  for (const auto& p : parameters) {
    if (!p.is_string()) continue;
    const auto& name = p.get_ref<const std::string&>();
    repl[source_ns + name] = destination_ns + name;
  }
  return repl;
}

bool is_referenced_by_merged(const std::string& destination, const Json& merged) {
  if (!merged.is_object()) return false;
  // The closing brace is part of the searched text, so "/app/demo/db" is not found in
  // "${/app/demo/db2}".
  const std::string plain = "${" + destination + "}";
  const std::string uri = "${" + destination + ":uri}";
  for (const auto& [key, value] : merged.items()) {
    (void)key;
    if (value.is_array()) {
      for (const auto& piece : value) {
        // A list element must be the reference and nothing else, while in a single text the
        // reference may stand anywhere.
        if (piece == plain || piece == uri) return true;
      }
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.find(plain) != std::string::npos || text.find(uri) != std::string::npos) return true;
    }
  }
  return false;
}

// Every destination has to be a text, since get() throws on other types. A block that is not an
// object gives no pairs.
std::vector<std::pair<std::string, std::string>> mapping_pairs(const Json& block) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!block.is_object()) return pairs;
  for (const auto& [source, destination] : block.items()) pairs.emplace_back(source, destination.get<std::string>());
  return pairs;
}

// ---- the rules of a sync ----

std::optional<std::string> mapping_rule_breach(const std::string& source, const std::string& destination,
                                               const std::string& root) {
  // `root` comes without a trailing slash. The added one keeps a root of "/app" from accepting
  // "/application/x". Nullopt means that the rule is kept, and a bad source is reported before a
  // bad destination.
  if (!source.starts_with("/shared/") && !source.starts_with(root + "/")) {
    return "The SOURCE of your replication configs must begin with `/shared/` or `" + root + "/`. " + source +
           " is non compliant.";
  }
  return destination_rule_breach(destination, root);
}

std::optional<std::string> destination_rule_breach(const std::string& destination, const std::string& root) {
  if (destination.starts_with(root + "/")) return std::nullopt;
  return "The DESTINATION of your replication configs must always begin with `" + root + "/`";
}

std::optional<std::string> merge_source_breach(const Json& value, const std::string& ns) {
  if (value.is_array()) {
    for (const auto& element : value) {
      const auto& piece = element.get_ref<const std::string&>();
      // Pieces that do not open with "${" are literal text and may hold anything. For the others
      // only the start is compared, so "${/app/demo/pw:uri}" passes for "/app/demo/" with its
      // suffix still attached. Elements must be texts here, as check_block_shapes() requires.
      if (!piece.starts_with("${")) continue;
      if (!replace_all(piece, "${", "").starts_with(ns)) {
        return "Source: " + piece + " in merge config must begin with your namespace: " + ns + ".";
      }
    }
    return std::nullopt;
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text.starts_with(ns)) return std::nullopt;
  return "Source " + text + " in merge config must begin with your namespace: " + ns;
}

std::vector<std::string> template_variables(const Json& block) {
  std::vector<std::string> found;
  const auto collect = [&found](std::string_view text) {
    // Names are kept once, in order of first appearance, with each source read before its
    // destination. "/shared/${region}/db" mapped to "/app/demo/${env}/${region}" gives region,
    // then env. A full path in "${...}" contains slashes and is not taken for a variable.
    for (auto& word : references(text, is_word_char)) {
      if (std::find(found.begin(), found.end(), word) == found.end()) found.push_back(std::move(word));
    }
  };
  for (const auto& [source, destination] : mapping_pairs(block)) {
    collect(source);
    collect(destination);
  }
  return found;
}

Json fill_templates(const Json& block, const std::vector<std::pair<std::string, std::string>>& values) {
  Json filled = Json::object();
  // The pair is copied because both texts are rewritten. Values are applied in list order, so a
  // value that itself contains a later variable is filled in as well. Variables without a value
  // stay in the text.
  for (auto [source, destination] : mapping_pairs(block)) {
    for (const auto& [variable, value] : values) {
      source = replace_all(std::move(source), "${" + variable + "}", value);
      destination = replace_all(std::move(destination), "${" + variable + "}", value);
    }
    filled[source] = destination;
  }
  return filled;
}

// ---- a second deployment (generate) ----

std::string proposed_service_name(const std::string& service) {
  // A plain name without a final digit counts as version 1: "demo" gives "demo-2". For "demo-2"
  // the digit gives version 2, the dash left on "demo-" is dropped, and the result is "demo-3".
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

Json next_deployment(const Json& source, const std::string& old_ns, const std::string& new_ns) {
  // Works on the dumped text, so that keys and values both move to the new namespace. Both
  // namespaces must end in a slash: the last character of each is cut off, which lets a twig
  // written without one be replaced too.
  Json fresh =
      read_ordered_json(replace_all(source.dump(), old_ns.substr(0, old_ns.size() - 1), new_ns.substr(0, new_ns.size() - 1)));
  fresh["app_zels"] = Json::array();
  const auto old_from = source.find("replicate_from");
  // Looks at `source`, not at `fresh`, where the old namespace has already been replaced; the new
  // deployment would otherwise name itself as its source.
  const bool has_from = old_from != source.end() && old_from->is_object();
  Json from = Json::object();
  from["source_twig"] = has_from && old_from->contains("source_twig") ? old_from->at("source_twig") : Json(old_ns);
  Json parameters = has_from && old_from->contains("parameters") && old_from->at("parameters").is_array()
                        ? old_from->at("parameters")
                        : Json::array();
  // With no earlier replicate_from block, an old "/app/demo/pw" becomes the parameter "pw" under
  // source_twig "/app/demo/". The names move here because app_zels starts out empty in the new
  // file.
  for (const auto& app_name : source.at("app_zels")) parameters.push_back(parameter_only(app_name.get<std::string>()));
  from["parameters"] = std::move(parameters);
  fresh["replicate_from"] = std::move(from);
  return written_form(fresh);
}

// ---- the namespace ----

std::optional<std::string> service_namespace_breach(const std::string& ns, const std::string& root) {
  // Trailing slashes of the root are removed first, so "/app" and "/app/" both lead to the prefix
  // "/app/".
  std::string_view base = root;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string under = std::string(base) + "/";
  bool names_service = ns.starts_with(under) && !is_back_end_name(ns);
  if (names_service) {
    const std::string_view rest = std::string_view(ns).substr(under.size());
    const std::size_t service_end = rest.find('/');
    // The service segment must be non-empty and closed by a slash. "/app/demo-time/" leaves
    // "demo-time/" with the slash at 9, and the nine characters before it are checked; "/app//"
    // fails with the slash at 0. The npos test has to come before all_of, which uses the position
    // to compute its end.
    names_service = service_end != 0 && service_end != std::string_view::npos &&
                    std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(service_end), is_service_char);
  }
  if (names_service) return std::nullopt;
  return "The namespace " + ns + " of your zelko.json must lie under the service namespace " + under +
         " and name a service, such as " + under + "demo-time/.";
}

// ---- the loaded file ----

AppFile AppFile::read(const std::string& path, const std::string& root,
                      const std::function<void(const std::string&)>& on_import) {
  Json config = load(path, on_import);
  std::string ns = namespace_of(config);
  // Checked before from() builds anything, so an AppFile returned by read() has a namespace below
  // the root.
  if (auto breach = service_namespace_breach(ns, root)) throw AppFileRefusal(std::move(*breach));
  return from(std::move(config), std::move(ns));
}

// Expects a configuration as load() returns it: at() throws if either name list is absent. The
// blocks are copies, so later changes to `repl` do not reach `config`, which still shows what was
// loaded.
AppFile AppFile::from(Json config, std::string ns) {
  AppFile f;
  f.config = std::move(config);
  f.ns = std::move(ns);
  f.app_names = f.config.at("app_zels").get<std::vector<std::string>>();
  f.shared = f.config.at("shared_zels").get<std::vector<std::string>>();
  f.repl = block_of(f.config, "replicate_zels");
  f.repl_from = block_of(f.config, "replicate_from");
  f.merged = block_of(f.config, "merged_zels");
  f.expected = expected_names(f.app_names, f.shared, f.merged, f.repl, f.repl_from, f.ns);
  // From here on `repl` holds the explicit mappings together with those implied by replicate_from,
  // so the membership tests below cover both kinds.
  add_replicate_from(f.repl, f.repl_from, f.ns);
  return f;
}

bool AppFile::is_repl_destination(const std::string& name) const {
  // The block is keyed by source, so finding a destination means going through all its values.
  // merged is keyed by destination and needs only a lookup.
  for (const auto& [source, destination] : repl.items()) {
    (void)source;
    if (destination == name) return true;
  }
  return false;
}

bool AppFile::is_shared(const std::string& name) const {
  return std::find(shared.begin(), shared.end(), name) != shared.end();
}

bool AppFile::is_merge_destination(const std::string& name) const { return merged.contains(name); }

bool AppFile::is_stray_mapping(const std::optional<std::string>& source, const std::string& destination,
                               const std::string& root) const {
  // A source still listed in `repl` is enough to keep a mapping, whatever its destination.
  if (source && repl.contains(*source)) return false;
  if (is_repl_destination(destination) || is_shared(destination) || is_merge_destination(destination)) return false;
  // Reached only when no block claims the destination. A mapping without a known source is then a
  // stray, but one whose source lies outside both /shared and the root is not.
  return !source || source->starts_with("/shared") || source->starts_with(root);
}

}  // namespace zelko::app_file
