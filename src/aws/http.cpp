/*
 * Runs HTTP exchanges through libcurl for many threads at once, and splits URLs into parts and
 * joins them again. A send borrows an easy handle from the pool, clears and configures it, and
 * blocks while libcurl calls back into on_header and on_body, which fill a Collected on the
 * sender's stack. The handle returns to the pool however the send ends. The pool and the share
 * handle live in Impl, and the share must be set up before a handle uses it and outlive the
 * handles attached to it. A failed transfer becomes one of two exceptions, depending on whether
 * the server may have seen the request.
 */
#include "aws/http.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "aws/errors.hpp"

namespace zelko::aws {

namespace {

// When the lambda throws, call_once leaves the flag unset, so the next caller tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// 64 << 20 is 67,108,864 bytes. It caps only the memory reserved ahead on the server's word; a
// longer body is still taken in and grows as it arrives.
constexpr std::size_t MAX_RESERVED_BODY = std::size_t{64} << 20;

// Reached by both callbacks through their user pointer. Each send has its own, so it needs no
// lock.
struct Collected {
  HttpResponse response;
  std::size_t max_body = 0;  // 0: no limit
  // Tells a stop made by on_body apart from other failed transfers, since the curl code alone does
  // not.
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t n = size * count;
  // Subtracting cannot wrap, because the stored body never exceeds a limit that is set. With a
  // limit of 100 and 90 bytes held, a chunk of 10 passes and one of 11 is refused whole.
  if (c->max_body != 0 && n > c->max_body - c->response.body.size()) {
    // Returning less than was given makes libcurl stop the transfer.
    c->too_large = true;
    return 0;
  }
  c->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new answer (after "100 Continue" or a proxy's CONNECT reply).
  if (line.rfind("HTTP/", 0) == 0) {
    c->response.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  // Lines without a colon, such as the blank one that ends the headers, store nothing but must
  // still be reported as consumed, or libcurl would abort the transfer.
  if (colon != std::string_view::npos) {
    auto& [name, value] = c->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                           std::string(trim(line.substr(colon + 1))));
    // Sized once from the announced length instead of regrowing (and copying) the body as
    // it arrives; an absurd announcement only loses the hint.
    if (iequals(name, "content-length")) {
      std::size_t announced = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
      // The whole value must be a number: "12, 12" stops at the comma and an overflowing one sets
      // ec, so neither reserves anything. A length above max_body is not refused here; on_body
      // does that once the bytes come.
      if (ec == std::errc{} && end == value.data() + value.size() && announced <= MAX_RESERVED_BODY &&
          (c->max_body == 0 || announced <= c->max_body)) {
        c->response.body.reserve(announced);
      }
    }
  }
  return size * count;
}

// Built once: curl_version() formats the version of every library curl links (and asks
// OpenLDAP for its own, which initialises it), far more work than a request.
const std::string& user_agent() {
  static const std::string agent = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    std::string a = std::string("zelko-aws/1 libcurl/") + v->version;
    if (v->ssl_version != nullptr) a += std::string(" ") + v->ssl_version;
    return a;
  }();
  return agent;
}

// Whether a failed exchange may have reached the server: once any of the request was written
// the server may act on it, so the failure is a lost answer rather than a failure to connect.
bool request_went_out(CURL* h, CURLcode rc) {
  // These codes mean that name lookup, connecting or the TLS handshake failed, all of which come
  // before the request is written.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return false;
    default:
      break;
  }
  // Other codes can fall on either side: a timeout while still connecting leaves 0 bytes sent, one
  // while waiting for the answer leaves more. If the count cannot be read, the request is taken as
  // sent, the cautious answer for a caller that might repeat it.
  long sent = 0;
  if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) return true;
  return sent > 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // A header present with an empty value gives an empty string, which is not the same as
    // nullopt.
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct CurlTransport::Impl {
  HttpOptions options;
  std::once_flag set_up_once;
  CURLSH* share = nullptr;
  // Indexed by curl_lock_data, whose values all lie below CURL_LOCK_DATA_LAST.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_lock;
  // Holds only handles that no send is using; guarded by pool_lock. A handle leaves the vector
  // while in use, so two threads never share one.
  std::vector<CURL*> idle;

  // The access kind is ignored, so readers exclude each other too. The unlock callback is not told
  // the kind, which a shared lock would need to know.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // libcurl, and the many libraries it brings, load on the first request rather than when a
  // client is made: a command that waits for the user first need not wait for them.
  void set_up() {
    // A throw leaves set_up_once unset, so the next request tries again. Passing through call_once
    // also makes the finished share visible to every thread that goes on to use it.
    std::call_once(set_up_once, [this] {
      global_init();
      share = curl_share_init();
      if (share == nullptr) throw std::runtime_error("curl_share_init failed");
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      // libcurl keeps this raw pointer for the lock callbacks, so the Impl must not move;
      // CurlTransport holds it by unique_ptr.
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      // Connections stay with their easy handle: libcurl's shared connection cache is not safe
      // for concurrent threads in the versions we build against.
    });
  }

  CURL* acquire() {
    set_up();
    {
      std::lock_guard g(pool_lock);
      if (!idle.empty()) {
        // The handle returned last goes out first, so its kept connections have had the least time
        // to go stale.
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h == nullptr) throw std::runtime_error("curl_easy_init failed");
    return h;
  }

  void release(CURL* h) {
    {
      std::lock_guard g(pool_lock);
      // With a limit of 64, a handle that comes back while 64 are idle is closed. Closing happens
      // after pool_lock is released, so slow disconnects do not hold up other threads.
      if (idle.size() < options.max_idle_handles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

CurlTransport::CurlTransport(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

CurlTransport::~CurlTransport() {
  // Easy handles go first: curl_share_cleanup refuses to free a share that a handle is still
  // attached to. No send may be running by now. The share is null if no request was ever made.
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  impl_->idle.clear();
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

const HttpOptions& CurlTransport::options() const { return impl_->options; }

HttpResponse CurlTransport::send(const HttpRequest& request) {
  CURL* h = impl_->acquire();
  // Hands the handle back on return and on every throw. Declared before the other locals, it is
  // destroyed after them, so the pool gets the handle only once this send has finished with it.
  struct Returner {
    Impl* impl;
    CURL* h;
    ~Returner() { impl->release(h); }
  } returner{impl_.get(), h};

  // A reused handle still has options pointing at the previous send's buffers and header list,
  // which are gone. The reset drops those options but keeps the live connections.
  curl_easy_reset(h);
  Collected collected;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const auto& o = impl_->options;
  collected.max_body = o.max_answer_bytes;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  // Without this libcurl may use signals for timeouts, which is not safe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A limit on the request wins only when above zero: 1500 ms replaces the transport's value, 0
  // keeps it.
  const auto connect_timeout = request.connect_timeout.count() > 0 ? request.connect_timeout : o.connect_timeout;
  const auto timeout = request.timeout.count() > 0 ? request.timeout : o.request_timeout;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  if (request.fresh_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  // A redirect is handed to the caller as the answer, with its 3xx status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  if (!o.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_bundle.c_str());
  if (!o.verify_tls) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the method word; CURLOPT_POST still decides how the body is sent,
    // so a PUT goes out like a POST under another name.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy this body, so it must stay unchanged until curl_easy_perform returns.
    // The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  Slist headers;
  const auto append = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) throw std::bad_alloc();
    (void)headers.release();
    // The new head already includes the old list, so ownership is released first; otherwise reset
    // would free the nodes just extended. When appending fails, the old list is still owned and is
    // freed as the exception leaves.
    headers.reset(head);
  };
  bool has_content_type = false;
  for (const auto& [k, v] : request.headers) {
    if (iequals(k, "content-type")) has_content_type = true;
    // "Name;" is curl's way to send a header with an empty value.
    append(v.empty() ? k + ";" : k + ": " + v);
  }
  // Keep curl from adding headers the signature does not cover or that stall the upload.
  append("Expect:");
  append("Accept:");
  // For a POST libcurl would otherwise add a form content type of its own.
  if (!has_content_type) append("Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Checked first, because curl's own message would only report a failed write and not the size
    // limit.
    if (collected.too_large) {
      throw AwsAnswerLostError(request.url, "the answer is larger than " + std::to_string(o.max_answer_bytes) + " bytes",
                               static_cast<int>(rc), false);
    }
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The URL is ours and carries no secrets; the request's headers are never included.
    const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    if (request_went_out(h, rc)) throw AwsAnswerLostError(request.url, detail, static_cast<int>(rc), timed_out);
    throw AwsConnectionError(request.url, detail, static_cast<int>(rc), timed_out);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  collected.response.status = static_cast<int>(status);
  // The move is spelled out because a member of a local is not moved from automatically on return.
  return std::move(collected.response);
}

std::shared_ptr<CurlTransport> CurlTransport::shared(const HttpOptions& options) {
  static std::mutex lock;
  static std::vector<std::pair<HttpOptions, std::shared_ptr<CurlTransport>>> transports;
  // Held across search and insertion, so two threads asking for equal options cannot create two
  // transports. Creating one under the lock is cheap, as libcurl is set up only on the first send.
  // The list keeps each transport alive until the process ends.
  std::lock_guard g(lock);
  for (const auto& [o, t] : transports) {
    if (o == options) return t;
  }
  auto t = std::make_shared<CurlTransport>(options);
  transports.emplace_back(options, t);
  return t;
}

std::string ca_bundle_from_environment() {
  for (const char* name : {"AWS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string Url::authority() const {
  // The host is stored without brackets, so a colon in it marks an IPv6 address: "::1" with http
  // and port 8080 gives "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  std::string a = v6 ? "[" + host + "]" : host;
  const int default_port = scheme == "https" ? 443 : 80;
  if (port && *port != default_port) a += ":" + std::to_string(*port);
  return a;
}

std::string Url::origin() const { return scheme + "://" + authority(); }

std::optional<Url> parse_url(std::string_view text) {
  text = trim(text);
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Url u;
  u.scheme = to_lower(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view tail = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in URLs
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  u.host = to_lower(u.host);
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
      // Checking after each digit keeps the value small enough that the next multiplication cannot
      // overflow, however long the text is.
      if (port > 65535) return std::nullopt;
    }
    if (port == 0) return std::nullopt;
    u.port = port;
  }
  // The fragment is cut before the query is looked for, so "/a#b?c" has path "/a" and no query.
  const auto hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  const auto q = tail.find('?');
  u.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(tail.substr(q + 1));
  if (u.path.empty()) u.path = "/";
  return u;
}

}  // namespace zelko::aws
