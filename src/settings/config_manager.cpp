/*
 * Reads and edits one INI file through SimpleIni. The constructor turns away whatever is not a
 * readable regular file and loads the rest into ini_, and the getters answer from that copy under
 * lock_ without going back to the disk. set and set_config reload the file before they change one
 * value, so what others wrote to it meanwhile is kept, then write the whole text back. remove
 * changes the copy alone and needs a save() after it; a set or set_config in between reloads and
 * so undoes the removal.
 */
#include "settings/config_manager.hpp"

// Values are UTF-8 bytes kept as they are.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // this file instantiates the templates it uses
#include <SimpleIni.h>

#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <stdexcept>

#include "io/color.hpp"
#include "io/input.hpp"
#include "util/atomic_file.hpp"
#include "util/platform.hpp"
#include "util/local_state_error.hpp"
#include "util/paths.hpp"

namespace zelko {

namespace fs = std::filesystem;

const std::string& EMPTY_CONFIG() {
  // The empty std::string at the front makes each + a string concatenation; two const char
  // pointers could not be added. The text is built once, on the first call.
  static const std::string text = std::string() +
                                  "[ZELKO]\n"
                                  "mfa_enabled = false\n"
                                  "auto_mfa = false\n"
                                  "colors_enabled = true\n"
                                  "report_errors = true\n"
                                  "anonymous_metrics_enabled = true\n"
                                  "aws_region = us-east-1\n"
                                  "\n"
                                  "[OKTA]\n"
                                  "app_link = " + FAKE_OKTA_APP_LINK + "\n"
                                  "factor_type = GOOGLE\n"
                                  "\n"
                                  "[GOOGLE]\n"
                                  "identity_provider_id = " + FAKE_GOOGLE_IDP_ID + "\n"
                                  "service_provider_id = " + FAKE_GOOGLE_SP_ID + "\n"
                                  "\n"
                                  "[BASTION]\n"
                                  "profile = bastion\n"
                                  "\n";
  return text;
}

fs::path config_override_file_path() { return zelko_dir() / "config"; }

// Defined here so that the header does not need SimpleIni. The arrow operators make (*ini_)->X
// reach the parser itself.
struct ConfigManager::Ini {
  // UTF-8 on, repeated keys off and multi-line values off: when a key occurs twice in a section,
  // the later value is the one kept.
  CSimpleIniA ini{true, false, false};
  CSimpleIniA* operator->() { return &ini; }
  const CSimpleIniA* operator->() const { return &ini; }
};

// Must stay in this file: unique_ptr can delete an Ini only where the type is complete.
ConfigManager::~ConfigManager() = default;
// A mutex cannot be moved, so the new object starts with its own. The old one is left with a null
// ini_, and its getters and setters must not be called again.
ConfigManager::ConfigManager(ConfigManager&& other) noexcept
    : path_(std::move(other.path_)), owner_only_(other.owner_only_), ini_(std::move(other.ini_)) {}

ConfigManager::ConfigManager(fs::path config_file, bool owner_only)
    : path_(std::move(config_file)), owner_only_(owner_only), ini_(std::make_unique<Ini>()) {
  std::error_code ec;
  // status follows links, so a link to a regular file is accepted. A link to nothing looks the
  // same as a missing file here, which is why dangling_link is asked separately below.
  const fs::file_status status = fs::status(path_, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // Read as a file it would never end (a device or a pipe) or would read as empty.
    throw LocalStateError(path_.string() + " is not a file (a directory, device or pipe stands in its place), but " +
                          "zelko keeps its settings there. Move it out of the way (zelko makes it anew), then run " +
                          "zelko again.");
  }
  if (auto link = dangling_link(path_)) {
    throw LocalStateError(*link + ", where zelko keeps its settings. Move the link out of the way (zelko makes the " +
                          "file anew), then run zelko again.");
  }
  if (!fs::is_regular_file(status)) throw std::runtime_error("Config file not found: " + path_.string());
  load();
}

// Takes no lock itself: set and set_config call it with lock_ held. The Reset matters because
// LoadFile adds to what is already loaded, so keys since deleted from the file would otherwise
// live on and be written back.
void ConfigManager::load() {
  (*ini_)->Reset();
  if ((*ini_)->LoadFile(path_.c_str()) < 0) {
    // Most often the file lost its read permission (copied in by another user, say): only the
    // user can put that right.
    std::error_code ec;
    const bool exists = fs::exists(path_, ec);
    throw LocalStateError("Unable to read config file: " + path_.string() +
                          (exists ? ". zelko keeps its settings there; make it readable by you (chmod u+rw " +
                                        path_.string() + "), or move it out of the way (zelko makes it anew), then "
                                        "run zelko again."
                                  : ". It went away while zelko was reading it; run zelko again."));
  }
}

std::string ConfigManager::text_of(const Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

// The caller holds lock_, which is not recursive. The text is built in full before the file is
// touched, so a failing Save leaves the file as it was.
void ConfigManager::write_locked() {
  std::string out;
  if ((*ini_)->Save(out) < 0) throw std::runtime_error("Unable to write config file: " + path_.string());
  write_file_atomically(path_, out, 0600, owner_only_);
}

void ConfigManager::set(const ConfigKey& key, const Value& val) {
  std::lock_guard lock(lock_);
  load();
  // The size is -1 for a missing section and 0 for one without keys, so a bare [OKTA] header is
  // enough to pass.
  if ((*ini_)->GetSectionSize(key.section) < 0) throw std::runtime_error(std::string("No section: '") + key.section + "'");
  (*ini_)->SetValue(key.section, key.key, text_of(val).c_str());
  write_locked();
}

std::optional<std::string> ConfigManager::get_option(const std::string& section, const std::string& option,
                                                     const std::optional<std::string>& dflt) const {
  std::lock_guard lock(lock_);
  // SimpleIni matches section and key without regard to ASCII case. A key with an empty value
  // yields an empty string, not dflt. The pointer leads into the parser's memory, so it is copied
  // while the lock is held.
  const char* v = (*ini_)->GetValue(section.c_str(), option.c_str(), nullptr);
  if (v == nullptr) return dflt;
  return std::string(v);
}

std::optional<std::string> ConfigManager::get_property(const ConfigKey& key,
                                                       const std::optional<std::string>& dflt) const {
  return get_option(key.section, key.key, dflt);
}

Color ConfigManager::prompt_colours() {
  static const bool mac = platform::is_mac();
  return colors_for(mac);
}

// No lock is held while the user is being asked: get_property has released it by then, and set
// takes it again. With "us-east-1" stored and declined, an answer of "eu-west-1" is written;
// answering "us-east-1" again writes nothing.
ConfigManager::Value ConfigManager::get_or_prompt(const ConfigKey& key, const std::function<Value()>& get_it,
                                                  const Color& c, bool force_prompt,
                                                  const std::optional<std::string>& desc) {
  const auto stored = get_property(key);
  const bool has_stored = stored && !stored->empty();
  if (has_stored && !force_prompt) {
    std::cout << "\n\n" << c.fg_bl << "Default value found:" << c.rs << "\nKey: " << c.fg_gr << key.key << c.rs
              << "\nValue: " << c.fg_gr << *stored << c.rs << "\n";
    if (desc) std::cout << "Description: " << *desc << "\n";
    std::cout << std::flush;
    if (Input::y_n_input("Continue with `" + *stored + "`? ", true)) return *stored;
  }
  // Declining a stored value does not return here, since has_stored is true then; it goes on to
  // ask and to write. The early return also keeps a bool answer a bool.
  if (!has_stored && !force_prompt) return get_it();

  const std::string answer = text_of(get_it());
  // Compared as text, so a bool true equals a stored "true". A missing key compares as empty, so
  // an empty answer to it is not written.
  if (answer != stored.value_or(std::string())) {
    std::cout << "\n\nYou selected to overwrite the default. Updating default value:\nKey: " << c.fg_gr << key.key
              << c.rs << "\nFrom: " << c.fg_yl << stored.value_or("None") << c.rs << "\nTo: " << c.fg_gr << answer
              << c.rs << "\nIn file " << c.fg_bl << path_.string() << c.rs << std::endl;
    set(key, answer);
  }
  return answer;
}

// SetValue creates the section when it is missing, so the check that set makes is not needed.
void ConfigManager::set_config(const std::string& section, const std::string& option, const Value& value) {
  std::lock_guard lock(lock_);
  load();
  (*ini_)->SetValue(section.c_str(), option.c_str(), text_of(value).c_str());
  write_locked();
}

bool ConfigManager::has_section(const std::string& section) const {
  std::lock_guard lock(lock_);
  return (*ini_)->GetSectionSize(section.c_str()) >= 0;
}

bool ConfigManager::has_option(const std::string& section, const std::string& option) const {
  std::lock_guard lock(lock_);
  return (*ini_)->GetValue(section.c_str(), option.c_str(), nullptr) != nullptr;
}

std::vector<std::string> ConfigManager::sections() const {
  std::lock_guard lock(lock_);
  CSimpleIniA::TNamesDepend names;
  (*ini_)->GetAllSections(names);
  // SimpleIni hands the names out in its own sorted order; LoadOrder puts them back in file order.
  names.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n.pItem);
  return out;
}

std::vector<std::string> ConfigManager::options(const std::string& section) const {
  std::lock_guard lock(lock_);
  CSimpleIniA::TNamesDepend names;
  (*ini_)->GetAllKeys(section.c_str(), names);
  names.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n.pItem);
  return out;
}

// The section stays even when its last key goes, so a later set on it still finds it.
void ConfigManager::remove(const std::string& section, const std::string& option) {
  std::lock_guard lock(lock_);
  (*ini_)->Delete(section.c_str(), option.c_str());
}

// Writes the copy without reloading, since a reload would bring removed keys back. Changes made to
// the file since the last load are overwritten.
void ConfigManager::save() {
  std::lock_guard lock(lock_);
  write_locked();
}

ConfigManager ConfigManager::zelko() {
  const fs::path path = config_override_file_path();
  std::error_code ec;
  // The directory comes first because the file is created inside it. ec is not examined: a failure
  // shows at the latest in the constructor, which needs an existing file.
  create_private_directories(path.parent_path(), ec);
  if (!fs::exists(path)) create_file_exclusively(path, EMPTY_CONFIG());
  return ConfigManager(path);
}

}  // namespace zelko
