#pragma once
// HTTP for the AWS layer. HttpTransport is the seam: service clients send through it, tests
// put a scripted one in its place. CurlTransport is the real one, built for many threads
// sending at once: it keeps a pool of libcurl easy handles (each holds its live
// connections, so a reused handle reuses its connection) and one share handle, guarded by
// a lock per kind of data, for the DNS cache and TLS sessions. Proxies come from the
// environment as curl reads them (https_proxy/HTTPS_PROXY, http_proxy, no_proxy/NO_PROXY).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/sigv4.hpp"

namespace zelko::aws {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  Headers headers;
  std::string body;
  // This request's own limits (the caller's remaining time); zero keeps the transport's.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
  // On a connection of its own: a kept-alive connection that turns out dead makes libcurl send
  // the request again unasked, which a request that is not idempotent must not risk.
  bool fresh_connection = false;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange, from connecting to the last byte of the answer.
  std::chrono::milliseconds request_timeout{60'000};
  // A PEM file of trusted CAs (AWS_CA_BUNDLE); empty uses the system store.
  std::string ca_bundle;
  bool verify_tls = true;
  // Idle easy handles kept for reuse; more may exist while many requests run at once.
  std::size_t max_idle_handles = 64;
  // The largest answer body taken in; a larger one ends the request with AwsAnswerLostError.
  // 0 takes any size (the AWS APIs page their answers).
  std::size_t max_answer_bytes = 0;

  bool operator==(const HttpOptions&) const = default;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Any HTTP status is an answer. Failing to get one throws AwsConnectionError when the
  // request cannot have reached the server, AwsAnswerLostError once it may have.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResponse send(const HttpRequest& request) override;
  const HttpOptions& options() const;

  // One transport per distinct options for the whole process, so that every session and
  // client shares connections.
  static std::shared_ptr<CurlTransport> shared(const HttpOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The CA bundle for HTTPS to hosts other than AWS (identity providers, the makers' services):
// AWS_CA_BUNDLE, CURL_CA_BUNDLE or SSL_CERT_FILE, the first that is set and not empty, since
// users behind a re-signing proxy set these for every tool; empty (the system store) otherwise.
std::string ca_bundle_from_environment();

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6
  std::optional<int> port;
  std::string path;   // "/" when absent
  std::string query;  // without '?'

  // host[:port], leaving out the scheme's default port, as the Host header carries it.
  std::string authority() const;
  // scheme://authority, without path.
  std::string origin() const;
};

// nullopt when the text is not an absolute http(s) URL with a host.
std::optional<Url> parse_url(std::string_view text);

}  // namespace zelko::aws
