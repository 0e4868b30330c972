// The declarative application file: finding, loading (with imports), checking and
// normalising zelko.json, and the replication-only file.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"
#include "util/key_utils.hpp"
#include "util/list_rendering.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::ordered_json;

constexpr const char* DEFAULT_CONFIG_PATH = "zelko.json";
// Parameter Store's longest name, in characters: a longer one fails every request naming it.
constexpr std::size_t PARAMETER_NAME_LIMIT = 2048;

std::optional<std::string> read_text(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The strings of an array member, or an empty list when the member is absent. Anything else
// ends the run: a name list that is not a list of names cannot be acted on.
std::vector<std::string> string_list(const Utils& utils, const json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return {};
  utils.validate(it->is_array(), std::string("The ") + key + " block of your zelko.json must be a list of names.");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    utils.validate(v.is_string(), std::string("The ") + key + " block of your zelko.json must be a list of names; found " +
                                      v.dump() + ".");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The merged and replicate-from blocks are only read later, by sync and validate; checking
// their shape here turns a malformed file into one clear message instead of a failure halfway
// through a run that has already stored mappings.
void check_block_shapes(const Utils& utils, const json& config) {
  if (const auto merged = config.find("merged_zels"); merged != config.end() && !merged->is_null()) {
    constexpr const char* shape = "The merged_zels block of your zelko.json must map each destination to a text or a "
                                  "list of texts";
    utils.validate(merged->is_object(), std::string(shape) + ".");
    for (const auto& [destination, value] : merged->items()) {
      bool texts = value.is_string() || value.is_array();
      if (value.is_array()) {
        for (const auto& piece : value) texts = texts && piece.is_string();
      }
      utils.validate(texts, std::string(shape) + "; " + destination + " maps to " + value.dump() + ".");
    }
  }
  if (const auto from = config.find("replicate_from"); from != config.end() && !from->is_null()) {
    constexpr const char* shape = "The replicate_from block of your zelko.json must hold a source_twig text and a "
                                  "parameters list of names.";
    utils.validate(from->is_object(), shape);
    const auto twig = from->find("source_twig");
    utils.validate(twig == from->end() || twig->is_null() || twig->is_string(), shape);
    const auto parameters = from->find("parameters");
    bool names = parameters == from->end() || parameters->is_null() || parameters->is_array();
    if (names && parameters != from->end() && parameters->is_array()) {
      for (const auto& p : *parameters) names = names && p.is_string();
    }
    utils.validate(names, shape);
  }
}

// The JSON test of the replication-only file, on the document already read: booleans, lists
// and numbers other than zero are plain values, not documents (as `Utils::is_json` decides).
bool passes_json_test(const json& value) {
  if (value.is_boolean() || value.is_array()) return false;
  if (value.is_number()) return value == 0;
  return true;
}

// Finds a key that one object of a document holds twice. A JSON reader keeps only the last of
// them, so a block written twice in a file people edit (after a merge, say) would silently lose
// the first: its names would look unlisted, and prune would offer to delete them.
class DuplicateKeyFinder : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> found;

  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) found = key;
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
  (void)json::sax_parse(text, &finder);
  return finder.found;
}

}  // namespace

std::string Utils::find_zelko_json() {
  for (const char* candidate :
       {"zelko.json", "zelko/zelko.json", "config/zelko.json", "_zelko/zelko.json", ".zelko/zelko.json"}) {
    if (file_exists(candidate)) return candidate;
  }
  return DEFAULT_CONFIG_PATH;
}

json Utils::get_ci_config(const std::string& path) const {
  validate(ends_with(path, ".json"),
           "The zelko config file must end with the extension '.json'. A name of `zelko.json` is recommended for "
           "most use cases..");
  std::error_code ec;
  validate(fs::exists(path, ec), "Path " + path + " is invalid. That file does not exist.");
  const auto read_or_end = [this](const std::string& file) {
    std::optional<std::string> content = read_text(file);
    if (!content) {
      std::cout << c_.fg_rd << "File at path " << file
                << " does not exist or could not be read. Are you sure you provided a valid file path?" << c_.rs
                << std::endl;
      throw ExitRequest{1};
    }
    return std::move(*content);
  };
  const std::string text = read_or_end(path);
  validate(!trim(text).empty(), "File provided at: " + path + " cannot be empty.");

  const auto parse = [this](const std::string& content, const std::string& file) {
    json document;
    try {
      document = read_ordered_json(content);
    } catch (const json::parse_error& e) {
      std::cout << c_.fg_rd << "Error decoding json in zelko.json. Invalid JSON detected. Caught error: " << e.what()
                << c_.rs << std::endl;
      throw ExitRequest{1};
    }
    const std::optional<std::string> twice = duplicate_key(content);
    validate(!twice, "Duplicate keys found in " + file + ": " + twice.value_or("") +
                         " appears twice in one object, and only the last of them would be used.");
    return document;
  };
  json config = parse(text, path);
  validate(config.is_object(), "Your zelko.json must hold one JSON object.");

  // Imports sit in a directory named after the file: config/zelko.json imports from config/zelko/.
  // Only the main file's own list is followed; imports of imported files are merely appended.
  const std::vector<std::string> imports = string_list(*this, config, "import");
  const std::string base = path.substr(0, path.size() - std::string_view(".json").size());
  for (const auto& entry : imports) {
    const std::string import_path = base + "/" + entry;
    std::cout << "Loading imported config: " << import_path << std::endl;
    // The message names the import that failed, not the main file.
    const json part = parse(read_or_end(import_path), import_path);
    validate(part.is_object(), "The imported config " + import_path + " must hold one JSON object.");
    config = merge_config_contents(std::move(config), part, path, import_path);
  }

  const std::string ns = get_namespace(config);
  const std::vector<std::string> app_names = string_list(*this, config, "app_zels");
  const std::vector<std::string> dupes = find_dupes(app_names);
  validate(dupes.empty(), "Your configuration has duplicate keys: " + render_list(dupes));
  config["app_zels"] = standardize_parameters(ns, app_names);
  config["shared_zels"] = standardize_parameters(ns, string_list(*this, config, "shared_zels"));
  for (const char* block : {"app_zels", "shared_zels"}) {
    for (const auto& name : config[block]) {
      const std::string& full = name.get_ref<const std::string&>();
      const auto characters = static_cast<std::size_t>(std::count_if(
          full.begin(), full.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
      validate(characters <= PARAMETER_NAME_LIMIT,
               "The name " + full.substr(0, 60) + "... of the " + block + " block of your zelko.json is " +
                   std::to_string(characters) + " characters long; Parameter Store names are at most " +
                   std::to_string(PARAMETER_NAME_LIMIT) + ".");
    }
  }

  if (const auto repl = config.find("replicate_zels"); repl != config.end() && !repl->is_null()) {
    validate(repl->is_object(), "The replicate_zels block of your zelko.json must map source names to destination names.");
    std::vector<std::string> destinations;
    for (const auto& [source, destination] : repl->items()) {
      validate(destination.is_string(), "The replicate_zels block of your zelko.json must map source names to "
                                        "destination names; " + source + " maps to " + destination.dump() + ".");
      destinations.push_back(destination.get<std::string>());
    }
    const std::vector<std::string> repeated = find_dupes(destinations);
    validate(repeated.empty(),
             "Your configuration has duplicate values in your replicated values config: " + render_list(repeated));
  }
  check_block_shapes(*this, config);
  return config;
}

json Utils::merge_config_contents(json a, const json& b, const std::string& a_path, const std::string& b_path) const {
  const auto cannot_merge = [&](const json& value, const std::string& key) {
    error_exit("Unable to merge config values of type: " + std::string(value.type_name()) + " for specified key " + key +
               " in both " + a_path + " and " + b_path);
  };
  for (const auto& [key, value] : b.items()) {
    const auto existing = a.find(key);
    const bool present = existing != a.end() && !existing->is_null();
    if (value.is_object()) {
      if (!present) {
        a[key] = value;
        continue;
      }
      if (!existing->is_object()) cannot_merge(*existing, key);
      std::vector<std::string> shared;
      for (const auto& [inner, v] : value.items()) {
        (void)v;
        if (existing->contains(inner)) shared.push_back(inner);
      }
      validate(shared.empty(), "Duplicate keys found between your configs. You may not have two instances of " + key +
                                   " with overlapping keys. Culprits: " + render_texts(shared, '{', '}'));
      existing->update(value);
    } else if (value.is_array()) {
      if (!present) {
        a[key] = value;
        continue;
      }
      if (!existing->is_array()) cannot_merge(*existing, key);
      existing->insert(existing->end(), value.begin(), value.end());
    } else {
      cannot_merge(value, key);
    }
  }
  return a;
}

std::string Utils::get_namespace(const json& config) const {
  constexpr const char* invalid =
      "Invalid namespace provided, or unable to parse valid namespace from your app_zels block.";
  std::string ns;
  if (const auto twig = config.find("twig"); twig != config.end() && !twig->is_null()) {
    validate(twig->is_string(), "The twig of your zelko.json must be a namespace such as /app/demo-time/.");
    ns = twig->get<std::string>();
    // An empty twig would make the whole account the application's namespace, and every
    // parameter in it a stray for prune to delete.
    validate(!trim(ns).empty(), invalid);
  } else {
    validate(config.contains("app_zels"), "You must specify an app_zels or twig block, or both, in your zelko.json file.");
    const std::vector<std::string> app_names = string_list(*this, config, "app_zels");
    std::optional<std::string> parsed;
    if (!app_names.empty()) parsed = parse_namespace(app_names.front());
    validate(parsed.has_value(), invalid);
    ns = *parsed;
  }
  if (ns.back() != '/') ns += '/';
  return ns;
}

std::string Utils::get_service_name(const std::string& ns) {
  // The third "/"-separated segment: "", "app", then the service.
  std::size_t start = 0;
  for (int segment = 0; segment < 2; ++segment) {
    const auto slash = ns.find('/', start);
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
  return ns.substr(start, ns.find('/', start) - start);
}

std::vector<std::string> Utils::standardize_parameters(const std::string& ns, const std::vector<std::string>& names) {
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

json Utils::get_repl_config(const std::string& path) const {
  std::error_code ec;
  validate(fs::exists(path, ec), "Path " + path + " is invalid. That file does not exist.");
  const std::optional<std::string> text = read_text(path);
  validate(text.has_value(), "File at path " + path + " could not be read.");
  validate(!trim(*text).empty(), "File provided at: " + path + " cannot be empty.");
  // Checked and read by one reader: text that a check accepted and the reading then refused
  // (deep nesting, bytes after the document) would end the run with a crash instead of this line.
  std::optional<json> parsed;
  try {
    parsed = read_ordered_json(*text);
  } catch (const json::parse_error&) {
  }
  validate(parsed && passes_json_test(*parsed), "File provided contains invalid json. Please remediate.");
  const json& config = *parsed;
  const auto repl = config.is_object() ? config.find("replicate_zels") : config.end();
  validate(config.is_object() && repl != config.end(),
           "replicate_zels is missing from replication config: " + path + ". This file is invalid.");
  validate(repl->is_object(), "The replicate_zels block of " + path + " must map source names to destination names.");
  return *repl;
}

json Utils::format_config(const json& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* key : {"service", "plugins", "twig", "import", "app_zels", "replicate_from", "replicate_zels",
                          "merged_zels", "shared_zels"}) {
    const auto it = config.find(key);
    const bool always = std::string_view(key) == "app_zels";
    if (it != config.end() && has_json_content(*it)) {
      out[key] = *it;
    } else if (always) {
      out[key] = nlohmann::ordered_json::array();
    }
  }
  return out;
}

std::string Utils::get_parameter_only(const std::string& name) const {
  const std::optional<std::string> ns = CoreUtils::match_namespace(name);
  if (!ns) {
    error_exit("Unable to detect base name for parameter: " + name + ". It does not start with /app/<service>/.");
  }
  return name.substr(ns->size());
}

}  // namespace zelko
