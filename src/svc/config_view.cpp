#include "svc/config_view.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "util/background_work.hpp"
#include "util/value_error.hpp"

namespace zelko {

namespace {

using nlohmann::json;

constexpr auto PERMISSIONS_TTL = std::chrono::seconds(500);
constexpr std::size_t PERMISSIONS_MEMO_ENTRIES = 5;

std::string not_a_list(const std::string& path) {
  return "Invalid value found at path: " + path + ". It must be a valid json List[str]";
}

bool is_empty_value(const json& v) {
  if (v.is_null()) return true;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The number of "/"-separated parts of a name; a trailing "/" of a prefix opens no part.
std::size_t part_count(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

// Appends, in sorted order, the names of `all` (sorted) that begin with `prefix`: they form
// one run starting where the prefix itself would be inserted.
void append_under(const ParameterNames& all, const std::string& prefix, std::vector<std::string>& out) {
  for (auto it = std::lower_bound(all.begin(), all.end(), prefix); it != all.end() && it->starts_with(prefix); ++it) {
    out.push_back(*it);
  }
}

// The names of `all` (sorted) under any of `namespaces`, once per namespace; every name when
// the role is limited to none.
std::vector<std::string> names_under(const ParameterNames& all, const std::vector<std::string>& namespaces) {
  if (namespaces.empty()) return all;
  std::vector<std::string> result;
  for (const auto& ns : namespaces) append_under(all, ns, result);
  return result;
}

}  // namespace

std::string rbac_namespaces_path(const std::string& role) { return "/zelko/rbac/" + role + "/namespaces"; }
std::string rbac_keys_path(const std::string& role) { return "/zelko/rbac/" + role + "/keys"; }

// ---- SharedWordCompleter ----------------------------------------------------------------

void SharedWordCompleter::add_word(const std::string& word) {
  std::lock_guard g(lock_);
  added_.insert(word);
  removed_.erase(word);
  auto& words = completer_.words;
  if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
}

void SharedWordCompleter::remove_word(const std::string& word) {
  std::lock_guard g(lock_);
  removed_.insert(word);
  added_.erase(word);
  auto& words = completer_.words;
  words.erase(std::remove(words.begin(), words.end(), word), words.end());
}

void SharedWordCompleter::refresh_words(const std::vector<std::string>& fresh) {
  std::vector<std::string> words;
  words.reserve(fresh.size());
  std::lock_guard g(lock_);
  std::copy_if(fresh.begin(), fresh.end(), std::back_inserter(words),
               [this](const std::string& w) { return !removed_.contains(w); });
  const std::unordered_set<std::string> listed(words.begin(), words.end());
  // In the order they were added, as add_word keeps them.
  for (const auto& w : completer_.words) {
    if (added_.contains(w) && !listed.contains(w)) words.push_back(w);
  }
  completer_.words = std::move(words);
}

bool SharedWordCompleter::contains(const std::string& word) const {
  std::lock_guard g(lock_);
  const auto& words = completer_.words;
  return std::find(words.begin(), words.end(), word) != words.end();
}

WordCompleter SharedWordCompleter::live() const {
  std::lock_guard g(lock_);
  WordCompleter view{{}, completer_.match_middle, completer_.sentence};
  view.live_candidates = [self = shared_from_this()](const std::string& word) { return self->candidates(word); };
  return view;
}

std::vector<std::string> SharedWordCompleter::candidates(const std::string& word) const {
  std::lock_guard g(lock_);
  return completer_.candidates(word);
}

std::size_t SharedWordCompleter::size() const {
  std::lock_guard g(lock_);
  return completer_.words.size();
}

// ---- RBACLimitedConfigView --------------------------------------------------------------

RBACLimitedConfigView::RBACLimitedConfigView(Role role, CacheManager cache, SsmDao ssm,
                                             std::shared_ptr<const ConfigService> config,
                                             std::optional<std::string> profile, ConfigViewOptions options)
    : role_(std::move(role)),
      cache_(std::move(cache)),
      ssm_(std::move(ssm)),
      config_(std::move(config)),
      profile_(std::move(profile)),
      namespaces_memo_(PERMISSIONS_TTL, PERMISSIONS_MEMO_ENTRIES, options.memo_clock),
      keys_full_memo_(PERMISSIONS_TTL, PERMISSIONS_MEMO_ENTRIES, options.memo_clock) {
  if (!config_) throw std::invalid_argument("RBACLimitedConfigView needs a ConfigService");
  memos_.track(namespaces_memo_);
  memos_.track(keys_full_memo_);
}

std::vector<std::string> RBACLimitedConfigView::get_authorized_namespaces() const {
  return namespaces_memo_.get_or_compute({}, [&] {
    const std::string path = rbac_namespaces_path(role_.role);
    const std::string key = namespaces_cache_key();
    json value = cache_.get_val_or_refresh(
        key,
        [&] {
          const auto text = ssm_.get_parameter(path);
          return text ? json(*text) : json(nullptr);
        },
        CACHE_MAX_AGE);
    std::optional<std::vector<std::string>> namespaces;
    if (!is_empty_value(value)) {
      namespaces = json_string_list(value);
      // The parameter's text is sorted; a stored list of root namespaces already is.
      if (namespaces && value.is_string()) std::sort(namespaces->begin(), namespaces->end());
    } else {
      // No such parameter: the role sees every root namespace. The first read stored an
      // empty value, so this stores the roots under the same key for the next seven days.
      value = cache_.get_val_or_refresh(key, [&] { return json(config_->get_root_namespaces()); }, CACHE_MAX_AGE);
      namespaces = json_string_list(value);
    }
    if (!namespaces) throw ValueError(not_a_list(path));
    return std::move(*namespaces);
  });
}

std::vector<std::string> RBACLimitedConfigView::get_authorized_kms_keys() const {
  const std::string path = profile_ ? std::string(PROFILE_KEYS_PARAMETER) : rbac_keys_path(role_.role);
  const json value = cache_.get_val_or_refresh(
      keys_cache_key(),
      [&] {
        const auto text = ssm_.get_parameter(path);
        return text ? json(*text) : json(nullptr);
      },
      CACHE_MAX_AGE);
  std::optional<std::vector<std::string>> aliases;
  if (!is_empty_value(value)) aliases = json_string_list(value);
  // The role's path is named even in profile mode: that is where an administrator looks.
  if (!aliases) throw ValueError(not_a_list(rbac_keys_path(role_.role)));
  return std::move(*aliases);
}

std::string RBACLimitedConfigView::get_authorized_key_id(const std::string& alias, const RunEnv& env) const {
  const auto aliases = get_authorized_kms_keys();
  if (std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) {
    throw ValueError("You do not have access to encrypt with the KMS key: " + alias);
  }
  const std::string path = kms_key_id_parameter(alias);
  const json id = cache_.get_val_or_refresh(
      kms_key_cache_key(alias, env),
      [&] {
        // Failing keeps a missing id out of the cache, so it is looked up again next time.
        const auto value = ssm_.get_parameter(path);
        if (!value || value->empty()) throw ValueError("Required parameter " + path + " is missing!");
        return json(*value);
      },
      CACHE_MAX_AGE);
  if (!id.is_string()) throw ValueError("Invalid value found in the local cache for " + path + ".");
  return id.get<std::string>();
}

std::vector<KmsKey> RBACLimitedConfigView::get_authorized_kms_keys_full(const RunEnv& env) const {
  return keys_full_memo_.get_or_compute(env.env, [&] {
    std::vector<KmsKey> keys;
    for (const auto& alias : get_authorized_kms_keys()) keys.push_back(KmsKey{get_authorized_key_id(alias, env), alias});
    return keys;
  });
}

bool RBACLimitedConfigView::is_authorized_prefix(const std::string& prefix) const {
  const auto authorised = get_authorized_namespaces();
  return authorised.empty() || std::any_of(authorised.begin(), authorised.end(),
                                           [&](const std::string& ns) { return prefix.starts_with(ns); });
}

std::vector<std::string> RBACLimitedConfigView::get_config_names(const std::optional<std::string>& prefix,
                                                                 bool one_level) const {
  const auto all = config_->shared_parameter_names();  // sorted ascending
  std::vector<std::string> authorised = get_authorized_namespaces();

  if (prefix) {
    if (!is_authorized_prefix(*prefix)) {
      throw ValueError("Provided prefix of " + *prefix + " is not in a valid authorized namespace.");
    }
    authorised = {*prefix};
  } else if (authorised.empty()) {
    if (one_level) return {};
    return *all;
  }

  if (one_level && !prefix) return authorised;
  std::vector<std::string> result = names_under(*all, authorised);
  if (one_level) {
    const std::size_t wanted = part_count(*prefix) + 1;
    std::erase_if(result, [wanted](const std::string& name) { return part_count(name) != wanted; });
  }
  return result;
}

RBACLimitedConfigView::~RBACLimitedConfigView() {
  if (!completer_refresh_.joinable()) return;
  // A refresh still waiting on the network is not worth holding up the end of the run for.
  if (completer_refreshed_->load()) {
    completer_refresh_.join();
  } else {
    let_go(std::move(completer_refresh_));
  }
}

std::shared_ptr<SharedWordCompleter> RBACLimitedConfigView::get_config_completer() const {
  {
    std::lock_guard g(completer_lock_);
    if (completer_) return completer_;
  }
  // Built without the lock: listing names may reach AWS. Should two threads build at once,
  // the first one stored is kept, so no name a command added to it is lost.
  const auto local = config_->local_parameter_names();
  const auto namespaces = get_authorized_namespaces();
  auto built = std::make_shared<SharedWordCompleter>(
      WordCompleter{local ? names_under(*local, namespaces) : get_config_names(), true, true});
  std::lock_guard g(completer_lock_);
  if (completer_) return completer_;
  completer_ = std::move(built);
  if (local) {
    // The local list lacks only what others changed since it was last brought up to date.
    // Asking for that costs a round trip, which a person reading the prompt does not notice
    // but would wait for before it. The refresh holds what it uses, since it may outlive
    // this view.
    completer_refresh_ = std::thread([config = config_, namespaces, completer = completer_,
                                      done = completer_refreshed_] {
      try {
        completer->refresh_words(names_under(*config->shared_parameter_names(), namespaces));
      } catch (...) {
        // The local list stays; the command meets the same fault, if it lasts, and reports it.
      }
      done->store(true);
    });
  }
  return completer_;
}

ConfigOrchard RBACLimitedConfigView::get_config_orchard() const {
  const auto names = get_config_names();
  return ConfigOrchard::from_names(std::set<std::string>(names.begin(), names.end()));
}

}  // namespace zelko
