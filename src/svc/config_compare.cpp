#include "svc/config_compare.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "data/ssm_dao.hpp"
#include "util/atomic_file.hpp"
#include "util/paths.hpp"

namespace zelko {

using json = nlohmann::json;

namespace {

ValueDigester::Key random_key() {
  ValueDigester::Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("No secure random bytes.");
  return k;
}

// The key only from a regular file of this user that no one else may read: a link, another
// user's file or one open to others may hold a key someone else knows, and digests under a
// known key let guessed values be confirmed. Opened without following links and without
// waiting (a pipe in its place must not hang the run).
std::optional<ValueDigester::Key> read_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ValueDigester::Key k{};
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(k.size());
  std::size_t got = 0;
  while (usable && got < k.size()) {
    const ssize_t n = ::read(fd, k.data() + got, k.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) usable = false;
    else got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!usable) return std::nullopt;
  return k;
}

}  // namespace

ValueDigester ValueDigester::random() { return ValueDigester(random_key()); }

ValueDigester ValueDigester::from_key_file(const std::filesystem::path& path) {
  if (auto k = read_key(path)) return ValueDigester(*k);
  const Key fresh = random_key();
  try {
    // Owner-only, as everything under ~/.zelko; a directory of another user is refused, and
    // the key is then this run's alone.
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return ValueDigester(fresh);
    // Private whatever mode a file it replaces had; the rename replaces a link itself, never
    // the file it points to.
    write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()), 0600,
                          /*force_mode=*/true);
  } catch (const std::exception&) {
    // Without a kept key the digests still compare within this run.
    return ValueDigester(fresh);
  }
  // Another run may have made the file at the same moment: its key is the one kept.
  if (auto k = read_key(path)) return ValueDigester(*k);
  return ValueDigester(fresh);
}

std::string ValueDigester::digest(std::string_view value) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(value.data()),
           value.size(), mac, &length) == nullptr) {
    throw std::runtime_error("The value digest could not be computed.");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < std::min(length, 12u); ++i) {
    out.push_back(hex[mac[i] >> 4]);
    out.push_back(hex[mac[i] & 15]);
  }
  return out;
}

const ValueDigester& process_digester() {
  static const ValueDigester d = ValueDigester::random();
  return d;
}

EnvironmentSnapshot snapshot_of(const std::string& label, const std::vector<json>& parameters,
                                const ValueDigester& digester, bool keep_values) {
  EnvironmentSnapshot s;
  s.label = label;
  for (const auto& p : parameters) {
    if (!p.contains("Name") || !p["Name"].is_string()) continue;
    const std::string value = p.contains("Value") && p["Value"].is_string() ? p["Value"].get<std::string>() : "";
    ComparedValue v;
    v.digest = digester.digest(value);
    v.type = p.value("Type", std::string());
    if (p.contains("KeyId") && p["KeyId"].is_string()) v.key_id = p["KeyId"].get<std::string>();
    if (keep_values) v.value = value;
    s.values[p["Name"].get<std::string>()] = std::move(v);
  }
  return s;
}

void add_key_ids(EnvironmentSnapshot& snapshot, const std::vector<json>& described) {
  for (const auto& p : described) {
    if (!p.contains("Name") || !p["Name"].is_string() || !p.contains("KeyId") || !p["KeyId"].is_string()) continue;
    const auto it = snapshot.values.find(p["Name"].get<std::string>());
    if (it != snapshot.values.end()) it->second.key_id = p["KeyId"].get<std::string>();
  }
}

namespace {

// The path Parameter Store lists a namespace under: without a trailing "/" (except the root).
std::string listing_path(std::string prefix) {
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

// The labels as given, a repeated one suffixed " (2)", " (3)"... (never one already taken).
std::vector<std::string> unique_labels(const std::vector<EnvironmentSnapshot>& snapshots) {
  std::set<std::string> given;
  for (const auto& s : snapshots) given.insert(s.label);
  std::set<std::string> taken;
  std::vector<std::string> out;
  for (const auto& s : snapshots) {
    std::string label = s.label;
    for (int n = 2; taken.contains(label) || (label != s.label && given.contains(label)); ++n) {
      label = s.label + " (" + std::to_string(n) + ")";
    }
    taken.insert(label);
    out.push_back(std::move(label));
  }
  return out;
}

}  // namespace

EnvironmentSnapshot read_snapshot(const SsmDao& ssm, const std::string& label, const std::string& prefix,
                                  const std::set<std::string>& outside, const ValueDigester& digester,
                                  bool keep_values) {
  const std::vector<json> described = ssm.get_all_parameters({listing_path(prefix)});
  std::vector<std::string> names;
  for (const auto& d : described) {
    if (d.contains("Name") && d["Name"].is_string()) names.push_back(d["Name"].get<std::string>());
  }
  names.insert(names.end(), outside.begin(), outside.end());
  const std::vector<json> values =
      names.empty() ? std::vector<json>{} : ssm.get_parameter_values(names, /*decrypt=*/true, SsmDao::reading_workers);
  EnvironmentSnapshot s = snapshot_of(label, values, digester, keep_values);
  add_key_ids(s, described);
  return s;
}

json compare_snapshots(const std::vector<EnvironmentSnapshot>& snapshots,
                       const std::optional<std::set<std::string>>& expected) {
  const std::vector<std::string> labels = unique_labels(snapshots);
  json environments = json::array();
  std::set<std::string> names;
  int unread = 0;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const auto& s = snapshots[i];
    environments.push_back({{"label", labels[i]}, {"error", s.error ? json(*s.error) : json(nullptr)}});
    if (s.error) {
      ++unread;
      continue;
    }
    for (const auto& [name, v] : s.values) names.insert(name);
  }
  if (expected) names.insert(expected->begin(), expected->end());
  json rows = json::array();
  int same = 0, different = 0, missing = 0;
  for (const auto& name : names) {
    json values = json::object();
    json missing_in = json::array();
    std::set<std::string> digests, types, keys;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      const auto& s = snapshots[i];
      const auto it = s.values.find(name);
      if (s.error || it == s.values.end()) {
        values[labels[i]] = nullptr;
        if (!s.error) missing_in.push_back(labels[i]);
        continue;
      }
      json v = {{"digest", it->second.digest}, {"type", it->second.type}, {"key_id", it->second.key_id}};
      if (it->second.value) v["value"] = *it->second.value;
      values[labels[i]] = std::move(v);
      digests.insert(it->second.digest);
      types.insert(it->second.type);
      keys.insert(it->second.key_id);
    }
    const bool value_differs = digests.size() > 1, type_differs = types.size() > 1, key_differs = keys.size() > 1;
    const std::string status = value_differs || type_differs || key_differs ? "different"
                               : !missing_in.empty()                       ? "missing"
                                                                           : "same";
    (status == "same" ? same : status == "different" ? different : missing)++;
    json row = {{"name", name},
                {"status", status},
                {"missing_in", missing_in},
                {"values", values},
                {"value_differs", value_differs},
                {"type_differs", type_differs},
                {"key_differs", key_differs}};
    if (expected) row["expected"] = expected->contains(name);
    rows.push_back(std::move(row));
  }
  return {{"environments", environments},
          {"rows", rows},
          {"counts", {{"same", same}, {"different", different}, {"missing", missing}, {"unread", unread}}},
          {"differs", different + missing > 0}};
}

}  // namespace zelko
