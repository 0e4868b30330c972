/*
 * Converts audit table items into records and orders them in time. AuditLog holds whole
 * milliseconds for display, while RestoreConfig keeps the time as the table's own decimal text,
 * which TimeKey compares without losing fractions. ParameterHistory keeps one parameter's entries
 * in ascending time, and its lookup by moment relies on that order. PSHistory groups a mixed list
 * into such histories by name. A TimeKey only views its text, so the order in which keys are used
 * and entries are moved matters throughout.
 */
#include "data/audit_log.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "data/config_dao_support.hpp"

namespace zelko {

std::string epoch_millis_text(TimePoint t) {
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long whole = ns / 1'000'000;
  long long frac = ns % 1'000'000;
  if (frac < 0) {  // floor, so that the fraction is never negative
    whole -= 1;
    frac += 1'000'000;
  }
  std::string text = std::to_string(whole);
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Restores the leading zeros of the six-digit fraction: 5000 ns past a millisecond is "5000",
    // padded to "005000" and then trimmed to "005", as in 1.005. Without the padding it would read
    // as half a millisecond.
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

namespace {

// The C ctime form, "Thu Sep 17 12:26:40 2020", with English names whatever the locale.
std::string ctime_text(long long seconds) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Uses the local time zone. If the seconds cannot be expressed as a calendar date, the bare
  // number is returned instead.
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

// Integer division truncates towards zero, and this rounds down instead: -1500 / 1000 gives -1
// with a remainder, so the result becomes -2. The divisor must not be 0.
long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

AuditLog AuditLog::from_item(const aws::Item& item) {
  AuditLog log;
  log.parameter_name = item_attr::required_text(item, "parameter_name");
  log.time = item_attr::required_integer(item, "time");
  log.action = item_attr::required_text(item, "action");
  // A missing user becomes empty text, while the fields below stay optional, so a log without a
  // value differs from one whose value is empty.
  log.user = item_attr::text(item, "user").value_or("");
  log.value = item_attr::text(item, "value");
  log.type = item_attr::text(item, "type");
  log.description = item_attr::text(item, "description");
  log.version = item_attr::integer(item, "version");
  log.key_id = item_attr::text(item, "key_id");
  return log;
}

std::string AuditLog::pretty_print() const {
  // The stored time is in milliseconds and ctime_text takes seconds.
  return "Parameter: " + parameter_name + "\r\n" + "Time: " + ctime_text(floor_div(time, 1000)) + "\r\n" +
         "User: " + user + "\r\n" + "Action: " + action + "\r\n";
}

RestoreConfig RestoreConfig::from_item(const aws::Item& item) {
  RestoreConfig c;
  c.ps_name = item_attr::required_text(item, "parameter_name");
  // Taken as text and not as an integer, so that a fraction survives for ordering.
  c.ps_time = item_attr::required_number_text(item, "time");
  c.ps_action = item_attr::required_text(item, "action");
  c.ps_description = item_attr::text(item, "description").value_or("");
  c.ps_type = item_attr::text(item, "type").value_or("");
  // The only field that can stay absent; the other optional attributes become empty text.
  c.ps_key_id = item_attr::text(item, "key_id");
  c.ps_value = item_attr::text(item, "value").value_or("");
  c.ps_version = item_attr::number_text(item, "version").value_or("");
  c.ps_user = item_attr::text(item, "user").value_or("");
  return c;
}

std::map<std::string, std::optional<std::string>> RestoreConfig::props() const {
  // Every key is always present, and only key_id can map to nothing. The map iterates in key
  // order, not in the order written here.
  return {{"description", ps_description}, {"parameter_name", ps_name}, {"time", ps_time},
          {"type", ps_type},               {"key_id", ps_key_id},        {"value", ps_value},
          {"version", ps_version},         {"user", ps_user},            {"action", ps_action}};
}

namespace {

// A table time, read once for ordering. The back end writes plain milliseconds, optionally
// with a fraction; those compare as an integer and a digit string without allocating. Any
// other form (a sign, an exponent, more digits than fit) falls back to the exact comparison.
class TimeKey {
 public:
  // Keeps a view of the text, so the string must outlive the key and stay unchanged while the key
  // is compared.
  explicit TimeKey(std::string_view text) : text_(text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Up to 18 digits fit in whole_ without overflow. Returning early leaves simple_ false, which
    // selects the exact comparison.
    if (i == 0 || i > 18) return;
    std::string_view fraction;
    if (i < text.size()) {
      if (text[i] != '.') return;
      fraction = text.substr(i + 1);
      // A point with nothing after it, or with anything but digits, is not a plain time either.
      if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return;
      }
      while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    }
    // For "1600000000000.50" this gives the whole part 1600000000000, and the fraction has already
    // been trimmed to "5", so it equals "1600000000000.5".
    for (std::size_t d = 0; d < i; ++d) whole_ = whole_ * 10 + static_cast<unsigned long long>(text[d] - '0');
    fraction_ = fraction;
    simple_ = true;
  }

  // Negative, zero or positive as this time is earlier than, equal to or later than `other`.
  int compare(const TimeKey& other) const {
    // One unusual text is enough to send both originals to the exact comparison, since its whole_
    // and fraction_ were never filled.
    if (!simple_ || !other.simple_) return compare_decimal(text_, other.text_);
    if (whole_ != other.whole_) return whole_ < other.whole_ ? -1 : 1;
    // Without trailing zeros, the digit strings order as the fractions do.
    const int c = fraction_.compare(other.fraction_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

 private:
  std::string_view text_;
  bool simple_ = false;
  unsigned long long whole_ = 0;
  std::string_view fraction_;
};

int compare_times(std::string_view a, std::string_view b) { return TimeKey(a).compare(TimeKey(b)); }

}  // namespace

// The temporary text lives until the end of the full expression, so the keys inside compare_times
// may view it. An entry at exactly t is neither before nor after.
bool RestoreConfig::before(TimePoint t) const { return compare_times(ps_time, epoch_millis_text(t)) < 0; }
bool RestoreConfig::after(TimePoint t) const { return compare_times(ps_time, epoch_millis_text(t)) > 0; }

ParameterHistory ParameterHistory::instance(RestoreConfig cfg) {
  ParameterHistory h;
  h.add(std::move(cfg));
  return h;
}

// All entries must belong to one parameter: the name is taken from the first and the others are
// not checked. An empty list gives a history without a name.
ParameterHistory ParameterHistory::of(std::vector<RestoreConfig> entries) {
  ParameterHistory h;
  if (entries.empty()) return h;
  h.name_ = entries.front().ps_name;
  // Each time is read once; the sort moves small keys, then the entries move once.
  std::vector<std::pair<TimeKey, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(TimeKey(entries[i].ps_time), i);
  // Stable, so entries with equal times keep the order they came in.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  h.history_.reserve(entries.size());
  // Moving an entry can invalidate the text its key views, so no key may be compared from here on.
  for (const auto& [key, i] : order) h.history_.push_back(std::move(entries[i]));
  return h;
}

void ParameterHistory::add(RestoreConfig cfg) {
  if (history_.empty() && name_.empty()) name_ = cfg.ps_name;
  // The key views cfg's own text, so it must not be used after cfg has been moved into the list.
  const TimeKey key(cfg.ps_time);
  // An entry no earlier than the last one is appended without a search.
  if (history_.empty() || key.compare(TimeKey(history_.back().ps_time)) >= 0) {
    history_.push_back(std::move(cfg));
    return;
  }
  // Finds the place after any equal times, which matches the append above: adding 150 to 100, 200
  // puts it between them.
  const auto at = std::upper_bound(history_.begin(), history_.end(), key, [](const TimeKey& k, const RestoreConfig& c) {
    return k.compare(TimeKey(c.ps_time)) < 0;
  });
  history_.insert(at, std::move(cfg));
}

std::vector<RestoreConfig> ParameterHistory::cfgs_before(TimePoint t) const {
  // Kept in a named string because the key only views it; a temporary would be gone before the
  // loop.
  const std::string t_text = epoch_millis_text(t);
  const TimeKey moment(t_text);
  std::vector<RestoreConfig> out;
  for (const auto& c : history_) {
    if (c.is_put() && TimeKey(c.ps_time).compare(moment) < 0) out.push_back(c);
  }
  return out;
}

// Looks for the first entry later than t and considers the one before it. With entries at 100 and
// 300, t = 200 gives the one at 100, t = 400 the one at 300, and t = 50 nothing. The entry
// returned may be a deletion, so callers that need a value must check is_put.
std::optional<RestoreConfig> ParameterHistory::cfg_at(TimePoint t) const {
  const std::string t_text = epoch_millis_text(t);
  const TimeKey moment(t_text);
  const auto first_after = std::find_if(history_.begin(), history_.end(), [&moment](const RestoreConfig& c) {
    return TimeKey(c.ps_time).compare(moment) > 0;
  });
  if (first_after == history_.end()) {
    if (history_.empty()) return std::nullopt;
    return history_.back();
  }
  if (first_after == history_.begin()) return std::nullopt;
  const RestoreConfig& previous = *std::prev(first_after);
  if (TimeKey(previous.ps_time).compare(moment) >= 0) return std::nullopt;
  return previous;
}

PSHistory::PSHistory(const std::vector<ParameterHistory>& histories) {
  // Two histories with the same name are not merged: the later one replaces the earlier.
  for (const auto& h : histories) history.insert_or_assign(h.name(), h);
}

PSHistory PSHistory::of(std::vector<RestoreConfig> entries) {
  // One sort by name and time over all entries; each history then takes its run of entries
  // into a list of exactly its size.
  std::vector<std::pair<TimeKey, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(TimeKey(entries[i].ps_time), i);
  // The name decides first, so each parameter's entries form one unbroken run, in ascending time
  // within it.
  std::stable_sort(order.begin(), order.end(), [&entries](const auto& a, const auto& b) {
    if (const int c = entries[a.second].ps_name.compare(entries[b.second].ps_name); c != 0) return c < 0;
    return a.first.compare(b.first) < 0;
  });
  PSHistory out;
  for (std::size_t begin = 0; begin < order.size();) {
    // Refers into an entry that is moved away further down, so it must not be read after that
    // loop; h.name_ holds the copy.
    const std::string& name = entries[order[begin].second].ps_name;
    std::size_t end = begin + 1;
    while (end < order.size() && entries[order[end].second].ps_name == name) ++end;
    ParameterHistory h;
    h.name_ = name;
    h.history_.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) h.history_.push_back(std::move(entries[order[k].second]));
    // Runs come in ascending name order, so the end is the right hint and the insertion needs no
    // search. The key is copied from h before h itself is moved into the pair.
    out.history.emplace_hint(out.history.end(), h.name_, std::move(h));
    begin = end;
  }
  return out;
}

}  // namespace zelko

std::size_t std::hash<zelko::AuditLog>::operator()(const zelko::AuditLog& log) const {
  // Logs that compare equal must agree in these four fields, or hashed containers would treat them
  // as different. Different logs may share a hash.
  return std::hash<std::string>{}(log.parameter_name + "-" + std::to_string(log.time) + "-" + log.action + "-" +
                                  log.user);
}
