/*
 * Signs an HTTP request in place by AWS Signature Version 4. sign_request adds the date,
 * payload-hash and token headers, folds method, path, query, headers and body hash into a
 * canonical request, hashes that into the string to sign, and signs it with a key from a
 * SigningKeyCache. That key comes from the calling thread's last key when all inputs match,
 * otherwise from the locked cache, which derives it when absent. Only headers added before the
 * canonical request is built are covered by the signature, so the order of steps in sign_request
 * matters.
 */
#include "aws/sigv4.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zelko::aws {

namespace {

constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";

// Headers that proxies and HTTP stacks may add, drop or rewrite on the way; signing them
// would make valid requests fail verification.
bool never_signed(const std::string& lower_name) {
  return lower_name == "authorization" || lower_name == "user-agent" || lower_name == "expect" ||
         lower_name == "transfer-encoding" || lower_name == "x-amzn-trace-id" || lower_name == "connection";
}

// Trims and folds every run of whitespace (including folded header lines) into one space.
std::string collapse_whitespace(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      // Set only once some text is out, so leading whitespace vanishes; a trailing run sets the
      // flag, but no character follows to write the space. " a \t b " comes out as "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Leaves exactly one header of this name, whatever its case, by erasing every match and appending
// the new one at the end of the list.
void set_header(Headers& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(name, value);
}

// Keeps a stack of segments: ".." pops the last one and does nothing at the root, so the path
// cannot climb above "/". "/a/./b//../c/" leaves a and c and becomes "/a/c/"; an empty path
// becomes "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!segment.empty() && segment != ".") {
      out.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string result = "/";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result += out[i];
  }
  // A trailing slash names a different resource than the same path without it.
  if (!out.empty() && !path.empty() && path.back() == '/') result.push_back('/');
  return result;
}

}  // namespace

std::string derive_signing_key(std::string_view secret, std::string_view date, std::string_view region,
                               std::string_view service) {
  // The raw bytes of each HMAC, not their hex form, are the key of the next. The order of day,
  // region and service is part of the scheme; swapping two gives a different key.
  std::string k_secret = "AWS4";
  k_secret += secret;
  const std::string k_date = hmac_sha256(k_secret, date);
  const std::string k_region = hmac_sha256(k_date, region);
  const std::string k_service = hmac_sha256(k_region, service);
  return hmac_sha256(k_service, "aws4_request");
}

namespace {

// Ids start at 1 and each cache takes a new one, so the 0 in a fresh LastKey matches no cache, and
// a new cache gets no hits left over from a destroyed one.
std::atomic<std::uint64_t> next_cache_id{1};

// The key this thread used last, and of which cache: most threads sign with one key for a
// long while, and find it here without taking the cache's lock. A key depends on nothing but
// its four inputs, so a copy is never stale.
struct LastKey {
  std::uint64_t cache = 0;
  std::string secret;
  std::string date;
  std::string region;
  std::string service;
  std::string key;
};
thread_local LastKey last_key;

}  // namespace

// A capacity of 0 becomes 1: without a single entry, the eviction in find_or_derive would have
// nothing to overwrite.
SigningKeyCache::SigningKeyCache(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), id_(next_cache_id++) {}

SigningKeyCache& SigningKeyCache::shared() {
  static SigningKeyCache cache;
  return cache;
}

std::string SigningKeyCache::get(std::string_view secret, std::string_view date, std::string_view region,
                                 std::string_view service) {
  // A hit here leaves the shared entry's `used` stamp alone, so eviction goes by the calls that
  // reached find_or_derive. The id is part of the match: two caches used in turn on one thread
  // keep replacing each other's last key.
  LastKey& last = last_key;
  if (last.cache == id_ && last.date == date && last.region == region && last.service == service &&
      last.secret == secret) {
    return last.key;
  }
  std::string key = find_or_derive(secret, date, region, service);
  last = {id_, std::string(secret), std::string(date), std::string(region), std::string(service), key};
  return key;
}

std::string SigningKeyCache::find_or_derive(std::string_view secret, std::string_view date, std::string_view region,
                                            std::string_view service) {
  // Held for a few comparisons, or for the four HMACs of a derivation: threads that sign at
  // once for a key nobody has yet wait for the one deriving it instead of each deriving it.
  std::lock_guard g(lock_);
  // Advanced under the lock on each call, so no two entries carry the same stamp and the smallest
  // one names a single oldest entry.
  ++clock_;
  for (Entry& e : entries_) {
    if (e.date == date && e.region == region && e.service == service && e.secret == secret) {
      e.used = clock_;
      return e.key;
    }
  }
  Entry fresh{std::string(secret), std::string(date), std::string(region), std::string(service),
              derive_signing_key(secret, date, region, service), clock_};
  ++derivations_;
  if (entries_.size() < capacity_) {
    entries_.push_back(std::move(fresh));
    return entries_.back().key;
  }
  // The least recently used goes: yesterday's key, or one of a credential since renewed.
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.used < b.used; });
  *oldest = std::move(fresh);
  return oldest->key;
}

std::size_t SigningKeyCache::derivations() const {
  std::lock_guard g(lock_);
  return derivations_;
}

// With both flags set, "/a/../b%20c" is first reduced to "/b%20c" and then encoded to "/b%2520c".
// With both off the path passes unchanged, except that an empty one becomes "/".
std::string canonical_path(std::string_view path, bool normalize, bool double_encode) {
  std::string p = path.empty() ? std::string("/") : std::string(path);
  if (normalize) p = remove_dot_segments(p);
  return double_encode ? uri_encode(p, true) : p;
}

// Empty items between ampersands are dropped, and a key without '=' gets an empty value. Only the
// first '=' splits an item. "b=2&&a=1&a" becomes "a=&a=1&b=2".
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const std::size_t amp = query.find('&', start);
    const std::size_t end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      const std::string_view key = item.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
      // Decoding first makes an already-encoded and a raw parameter canonicalise alike.
      params.emplace_back(uri_encode(uri_decode(key)), uri_encode(uri_decode(value)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorts the encoded forms, by key and then by value, so repeated keys also get a fixed order.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

SigningResult sign_request(SignableRequest& request, const Credentials& credentials, const SigningOptions& options) {
  // Both checks come before the first change to request.headers, so a request rejected here is
  // left as it was.
  if (!credentials.complete()) throw std::invalid_argument("signing needs an access key id and a secret access key");
  const bool has_host = std::any_of(request.headers.begin(), request.headers.end(),
                                    [](const auto& h) { return iequals(h.first, "host"); });
  if (!has_host) throw std::invalid_argument("a request to sign needs a Host header");

  // The day is cut from the same formatted time that goes into the header, so the header and the
  // scope cannot fall on different sides of midnight: "20150830T123600Z" gives "20150830".
  const std::string amz_date = format_amz_date(options.time);
  const std::string date = amz_date.substr(0, 8);
  const std::string payload_hash = sha256_hex(request.body);

  set_header(request.headers, "X-Amz-Date", amz_date);
  if (options.content_sha256_header) set_header(request.headers, "x-amz-content-sha256", payload_hash);
  const bool token_signed = credentials.temporary() && !options.omit_session_token;
  if (token_signed) set_header(request.headers, "X-Amz-Security-Token", credentials.session_token);

  // Repeated headers join in the order they were given.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = to_lower(name);
    if (never_signed(lower)) continue;
    auto [it, inserted] = canonical.try_emplace(lower, collapse_whitespace(value));
    if (!inserted) it->second += "," + collapse_whitespace(value);
  }
  std::string canonical_headers;
  std::string signed_headers;
  // The map is ordered by lower-case name, so the header lines and the signed list come out sorted
  // and in the same order, as the scheme demands.
  for (const auto& [name, value] : canonical) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }

  SigningResult r;
  r.signed_headers = signed_headers;
  // Every header line already ends in a newline; the one added after canonical_headers makes the
  // blank line that separates them from the signed list.
  r.canonical_request = request.method + "\n" +
                        canonical_path(request.path, options.normalize_path, options.double_encode_path) + "\n" +
                        canonical_query(request.query) + "\n" + canonical_headers + "\n" + signed_headers + "\n" +
                        payload_hash;
  const std::string scope = date + "/" + options.region + "/" + options.service + "/aws4_request";
  r.string_to_sign =
      std::string(ALGORITHM) + "\n" + amz_date + "\n" + scope + "\n" + sha256_hex(r.canonical_request);

  SigningKeyCache& keys = options.key_cache != nullptr ? *options.key_cache : SigningKeyCache::shared();
  const std::string k_signing = keys.get(credentials.secret_access_key, date, options.region, options.service);
  r.signature = to_hex(hmac_sha256(k_signing, r.string_to_sign));
  r.authorization = std::string(ALGORITHM) + " Credential=" + credentials.access_key_id + "/" + scope +
                    ", SignedHeaders=" + signed_headers + ", Signature=" + r.signature;

  // Added only now because it holds the signature; never_signed also keeps an Authorization value
  // already in the list out of the canonical headers.
  set_header(request.headers, "Authorization", r.authorization);
  if (credentials.temporary() && !token_signed) {
    set_header(request.headers, "X-Amz-Security-Token", credentials.session_token);
  }
  return r;
}

}  // namespace zelko::aws
