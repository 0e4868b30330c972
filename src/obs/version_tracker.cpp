/*
 * Fetches the published release details, checks them, and either tells the user about them or
 * answers whether an upgrade may go ahead. An answer travels from the HTTP body through JSON
 * parsing into ZelkoVersionDetails, and its version text is proven comparable on the way, so later
 * comparisons can parse it again. The static notice functions take the details from a Fetch and
 * write to a stream, and a failed fetch never stops them. The instance methods compare the same
 * details with the cloud version read through the config service, and they let errors reach their
 * caller.
 */
#include "obs/version_tracker.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "util/program.hpp"
#include "obs/obs_api.hpp"
#include "util/value_error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "io/run_end.hpp"

namespace zelko {

namespace {

// Both memos, the published details and the environment's cloud version, use these limits, and
// each stores its value under the single key 0.
constexpr std::chrono::seconds MEMO_TTL{100};
constexpr std::size_t MEMO_ENTRIES = 2;
// The notice runs before the user's command, so a slow API may only delay it briefly.
constexpr std::chrono::milliseconds VERSION_TIMEOUT{5000};

// The whole text must be one decimal number that fits a long long. "12" and "-3" are accepted; "",
// "+12", " 12", "12x" and a number too large all give nothing, because from_chars skips no white
// space, and the end check catches leftovers.
std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The reference returned points into `answer`, so it must be copied or used while `answer` lives.
// A missing key, a value that is not a string and an empty string are all refused with the same
// message.
const std::string& text_field(const nlohmann::json& answer, const char* key, const char* refusal) {
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) throw ValueError(refusal);
  return it->get_ref<const std::string&>();
}

// Yields a number that is compared with a draw from 1 to 100, so 0 or less never notifies. A
// missing or null field counts as 0. The clamp comes before the cast because a huge double would
// not fit an int; 12.9 is cut to 12.
int notify_chance_of(const nlohmann::json& answer) {
  auto it = answer.find("notify_chance");
  if (it == answer.end() || it->is_null()) return 0;
  // A percentage; anything beyond 100 means "always" just as 100 does.
  if (it->is_number()) return static_cast<int>(std::clamp(it->get<double>(), -1.0, 101.0));
  // The chance may also come as text, where just whole numbers pass: "250" becomes 101, while
  // "12.5" falls through to the error below.
  if (it->is_string()) {
    const std::string text(trim(it->get_ref<const std::string&>()));
    if (text.empty() || text == "None") return 0;
    if (auto n = whole_number(text)) return static_cast<int>(std::clamp<long long>(*n, -1, 101));
  }
  // Booleans, arrays, objects and unreadable text end here, and the error makes the whole answer
  // unusable, not just its chance.
  throw ValueError("Invalid notify_chance: " + it->dump());
}

// Both ends are included, so `draw <= n` holds in n of 100 cases on average. The engine is seeded
// once per thread and then kept.
int draw_percent() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 100)(engine);
}

std::string rule(const Color& c, std::size_t dashes) { return c.fg_bl + std::string(dashes, '-') + c.rs; }

}  // namespace

ZelkoVersion ZelkoVersion::parse(const std::string& text) {
  const auto first = text.find('.');
  const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  std::optional<long long> major, minor, patch;
  if (second != std::string::npos) {
    // Letters are stripped only at the ends of the patch part: "0.4.b12a" gives patch 12, but
    // "1.2.3b4" is refused. As the letters are dropped, 1.2.3b and 1.2.3 compare as equal.
    std::string_view p = std::string_view(text).substr(second + 1);
    while (!p.empty() && (p.front() == 'a' || p.front() == 'b')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == 'a' || p.back() == 'b')) p.remove_suffix(1);
    major = whole_number(std::string_view(text).substr(0, first));
    minor = whole_number(std::string_view(text).substr(first + 1, second - first - 1));
    patch = whole_number(p);
  }
  if (!major || !minor || !patch) throw ValueError("Unrecognised zelko version: " + text);
  return {*major, *minor, *patch};
}

ZelkoVersionDetails ZelkoVersionDetails::from_json(const nlohmann::json& answer) {
  if (!answer.is_object()) throw ValueError("Unable to fetch zelko version details.");
  ZelkoVersionDetails d;
  d.version = text_field(answer, "version", "No valid version found.");
  // A version that cannot be compared is as useless as none.
  try {
    // Parsed only for its refusal; the record keeps the version as text, which is what the notices
    // print and compare with VERSION.
    ZelkoVersion::parse(d.version);
  } catch (const ValueError&) {
    throw ValueError("No valid version found.");
  }
  d.notify_chance = notify_chance_of(answer);
  d.changelog = text_field(answer, "changelog", "No valid changelog found.");
  auto cloud = answer.find("cloud_version_requirement");
  if (cloud == answer.end() || cloud->is_null()) throw ValueError("No valid cloud_version_requirement found.");
  // A requirement that is not a string is kept as its JSON text. Its form is not checked here, so
  // a bad one fails only when cloud_version_compatible_with_upgrade parses it.
  d.cloud_version_requirement = cloud->is_string() ? cloud->get<std::string>() : cloud->dump();
  return d;
}

// Relies on a changelog with the newest release first. With headings 1.3.0, 1.2.0 and 1.1.0,
// published 1.3.0 and current 1.1.0, the result holds the 1.3.0 and 1.2.0 sections.
std::string changes_from(const std::string& changelog, const std::string& published, const std::string& current) {
  // The version is escaped before it enters the pattern; otherwise each dot would match any
  // character, and 1.2.0 would also find "1x2.0".
  const auto heading = [](const std::string& version) {
    // The version must end there: "## 1.2.1" is not a heading of 1.2.10.
    return std::regex("#{2,}[ \\t]+" + std::regex_replace(version, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      "(?![0-9A-Za-z.])");
  };
  std::smatch start;
  if (!std::regex_search(changelog, start, heading(published))) {
    return "Unable to parse changes for new version: " + published;
  }
  const auto from = static_cast<std::size_t>(start.position(0));
  std::optional<std::size_t> to;
  const std::regex current_heading = heading(current);
  // The search begins at the published heading, so positions are relative to it and `from` is
  // added back. Each match overwrites the one before, which leaves the last.
  for (auto it = std::sregex_iterator(changelog.begin() + static_cast<std::ptrdiff_t>(from), changelog.end(),
                                      current_heading);
       it != std::sregex_iterator(); ++it) {
    to = from + static_cast<std::size_t>(it->position(0));
  }
  // On a rollback the current heading stands above the published one, so the search finds no end
  // and the notice is returned.
  if (!to || *to <= from) return "Unable to parse changes for new version: " + published;
  std::string part = changelog.substr(from, *to - from);
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
  return part;
}

// An empty `fetch` falls back to get_version and its memo. A fetch passed in is called anew for
// each details() call, since this object memoises only the cloud version.
VersionTracker::VersionTracker(std::shared_ptr<const ConfigService> config, Fetch fetch)
    : config_(std::move(config)),
      fetch_(fetch ? std::move(fetch) : Fetch(&VersionTracker::get_version)),
      cloud_version_memo_(MEMO_TTL, MEMO_ENTRIES) {}

ZelkoVersionDetails VersionTracker::get_version() {
  // Static, so all callers in the process share one memo.
  static TimedMemo<int, ZelkoVersionDetails> memo(MEMO_TTL, MEMO_ENTRIES);
  return memo.get_or_compute(0, [] {
    // A 200 answer whose body is not JSON leaves as nlohmann's parse error, not as ValueError.
    const auto answer = obs::get("/v1/version", VERSION_TIMEOUT);
    if (answer.status != 200) throw ValueError("Unable to fetch zelko version details.");
    return ZelkoVersionDetails::from_json(nlohmann::json::parse(answer.body));
  });
}

// Compares numbers, not text, so 1.9.0 is older than 1.10.0. Either text may raise ValueError.
bool VersionTracker::is_rollback(const std::string& current, const std::string& newer) {
  return ZelkoVersion::parse(newer) < ZelkoVersion::parse(current);
}

// Equal versions would be announced as new, so callers compare with VERSION first. The rollback
// test runs before the first output, so a version that cannot be parsed prints nothing.
void VersionTracker::print_new_version_msg(const Color& c, const ZelkoVersionDetails& details, bool print_version_text,
                                           std::ostream& out) {
  const std::string current(VERSION);
  if (!is_rollback(current, details.version)) {
    out << "\n" << rule(c, 46) << "\n";
    out << "A new version of zelko is available!\n";
    out << "Current Version: " << c.fg_yl << current << c.rs << "\n";
    out << "New Version: " << c.fg_bl << details.version << c.rs << "\n";
    if (print_version_text) out << "To see what the new version has in store for you, run `zelko --version`\n";
    out << "To upgrade, run `zelko --upgrade`\n";
    out << rule(c, 48) << "\n";
  } else {
    out << "\n" << rule(c, 46) << "\n";
    out << "Zelko was rolled back due to an issue and you're on a bad version!\n";
    out << "Current Version: " << c.fg_yl << current << c.rs << "\n";
    out << "Recommended Version: " << c.fg_bl << details.version << c.rs << "\n";
    out << "To roll-back, run `zelko --upgrade` (upgrade will roll-back your install)\n";
    out << rule(c, 47) << "\n";
  }
  out << std::flush;
}

void VersionTracker::print_changes(const Color& c, const ZelkoVersionDetails& details, std::ostream& out) {
  if (details.version == VERSION) return;
  out << "\n\n" << c.fg_yl << "Changes you'll get if you upgrade!" << c.rs << "\n";
  out << rule(c, 42) << "\n";
  // The changelog is the version service's text: shown, never obeyed by the terminal.
  out << terminal_safe(changes_from(details.changelog, details.version, std::string(VERSION))) << "\n";
  out << rule(c, 42) << "\n" << std::flush;
}

void VersionTracker::check_version(const Color& c, std::ostream& out, const Fetch& fetch) {
  // Switched off, the version service is not asked even here: the running version is all.
  if (obs::env_is_true(DISABLE_VARIABLE)) {
    out << "Version: " << VERSION << "\n" << std::flush;
    return;
  }
  ZelkoVersionDetails details;
  // Only the fetch is guarded; an error raised while printing below reaches the caller.
  try {
    details = fetch();
  } catch (const std::exception& e) {
    log::warn("Unable to fetch version information from remote endpoint.");
    log::debug("{}", e.what());
    out << "Version: " << VERSION << "\n" << std::flush;
    return;
  }
  if (details.version != VERSION) {
    // False leaves out the hint to run `zelko --version`, which is the command already running.
    print_new_version_msg(c, details, false, out);
    print_changes(c, details, out);
  } else {
    out << "Version: " << VERSION << ".\n";
    out << "You are currently running the latest version of zelko.\n" << std::flush;
  }
}

void VersionTracker::notify_user(const Color& c, const std::function<void()>& body) {
  notify_user(c, body, &VersionTracker::get_version, &draw_percent, std::cout);
}

void VersionTracker::notify_user(const Color& c, const std::function<void()>& body, const Fetch& fetch,
                                 const Draw& draw, std::ostream& out) {
  // Two draws decide. The first lets about 5 runs in 100 ask the service at all; the second
  // applies the published chance, so a chance of 40 shows the notice in about 2 runs in 100.
  if (!obs::env_is_true(DISABLE_VARIABLE) && draw() <= UPGRADE_CHECK_PERCENTAGE) {
    try {
      const ZelkoVersionDetails details = fetch();
      if (draw() <= details.notify_chance && details.version != VERSION) print_new_version_msg(c, details, true, out);
    } catch (const std::exception& e) {
      // The notice is a courtesy; nothing about it may stop the command.
      log::warn("Unable to fetch version information from remote resource.");
      log::debug("{}", e.what());
    }
  }
  // Outside the try block, so the command runs whatever became of the notice, and its own
  // exceptions are not swallowed.
  body();
}

std::string VersionTracker::current_version() const { return std::string(VERSION); }

std::string VersionTracker::current_cloud_version() {
  // config_ is dereferenced next, so this call must not return.
  if (!config_) run_end::with_plain_error(BEFORE_UPGRADING_MESSAGE);
  // A parameter without a value becomes an empty string, which ZelkoVersion::parse later refuses.
  return cloud_version_memo_.get_or_compute(
      0, [this] { return config_->get_zel_simple(CLOUD_VERSION_PARAMETER).value.value_or(std::string()); });
}

std::string VersionTracker::required_cloud_version() { return details().cloud_version_requirement; }

// Meeting the requirement exactly is enough: 1.4.0 satisfies 1.4.0.
bool VersionTracker::cloud_version_compatible_with_upgrade() {
  return ZelkoVersion::parse(current_cloud_version()) >= ZelkoVersion::parse(required_cloud_version());
}

bool VersionTracker::upgrade_available() {
  // Evaluated first, so a missing config service ends the run even when there is nothing newer. An
  // equal or older published version gives false.
  const bool compatible = cloud_version_compatible_with_upgrade();
  return compatible && ZelkoVersion::parse(details().version) > ZelkoVersion::parse(current_version());
}

ZelkoVersionDetails VersionTracker::details() { return fetch_(); }

}  // namespace zelko
