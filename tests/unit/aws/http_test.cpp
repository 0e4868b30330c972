// The curl transport against a small local HTTP server: what goes on the wire, many threads
// at once over reused connections, timeouts, unreachable endpoints and proxies.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "aws/errors.hpp"
#include "support.hpp"
#include "aws/http.hpp"
#include "util/retry.hpp"

namespace zelko::aws {
namespace {

using namespace std::chrono_literals;
using zelko::test::EnvScope;

// Echoes each request back as "method|header=value;...|body" and notes the client ports.
class LocalServer {
 public:
  LocalServer() {
    // Each open connection holds one worker for as long as it is kept alive, so the pool must be
    // larger than the 24 client threads of the concurrency test, or some of them would wait for a
    // free worker.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // At this count the server closes the connection itself. A low limit would force reconnects
    // and spoil the tests that count connections.
    server_.set_keep_alive_max_count(100000);
    server_.set_tcp_nodelay(true);
    const auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the pool's threads, so the counters need the lock; it is released before
        // the answer is built.
        std::lock_guard g(lock_);
        // A reused connection shows the same client port again and the set keeps it once, so its
        // size is the number of connections seen by /echo.
        ports_.insert(req.remote_port);
        // Only /echo counts its requests and ports; the other paths leave both numbers alone.
        ++requests_;
      }
      std::string headers;
      for (const auto& [k, v] : req.headers) {
        // httplib adds these four entries to the headers itself; they were never on the wire.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        headers += k + "=" + v + ";";
      }
      res.set_header("X-Echo-Method", req.method);
      res.set_header("X-Echo-Headers", headers);
      res.set_content(req.body, "application/octet-stream");
    };
    server_.Post("/echo", echo);
    server_.Get("/echo", echo);
    server_.Post("/unavailable", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(R"({"__type":"ServiceUnavailable"})", "application/json");
    });
    server_.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Longer than the 200 ms limits and the 700 ms bounds of the timeout test, so a client that
      // waits for this answer fails there.
      std::this_thread::sleep_for(800ms);
      res.set_content("late", "text/plain");
    });
    // An answer without end, as a lying or broken server may send.
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again for as long as it returns true, and nothing here marks
      // the end. The stream stops when a write fails because the client has gone. Chunked encoding
      // announces no length, so the client has to count the bytes as they arrive.
      res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Binding before the thread starts makes the port known to url() at once. The constructor then
    // waits until the server runs, because stop() has no effect on one that has not started, and
    // the destructor's join would hang.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // listen_after_bind() returns only after stop(), so the join must come second.
    server_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t connections() const {
    std::lock_guard g(lock_);
    return ports_.size();
  }
  int requests() const {
    std::lock_guard g(lock_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::set<int> ports_;
  int requests_ = 0;
};

// A loopback port with nothing listening on it.
int closed_port() {
  // Port 0 lets the kernel pick a free port, getsockname reads it back, and closing the socket
  // without ever calling listen leaves a port that refuses connections.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Checks the bytes and headers that reach the server, since a signed request is rejected if
// anything the signature covers changes on the way.
TEST(CurlTransport, SendsExactlyTheGivenHeadersAndBody) {
  LocalServer server;
  CurlTransport t;
  // 17 bytes: 11 of JSON with a three-byte UTF-8 character, three NULs and "end". Code that
  // treated the body as a C string would stop after 11.
  const std::string body = std::string("{\"k\":\"\xe2\x82\xac\"}") + std::string(3, '\0') + "end";
  const HttpResponse r = t.send({"POST", server.url("/echo"),
                                 {{"Host", "127.0.0.1"}, {"X-Amz-Target", "AmazonSSM.GetParameter"}},
                                 body});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, body);
  // The server sends this name as X-Echo-Method, so the lookup has to ignore case.
  EXPECT_EQ(r.header("x-echo-method"), "POST");
  // A missing echo header gives an empty string, which would satisfy the checks for absent names
  // below; the three checks for present names catch that case.
  const std::string seen = r.header("X-Echo-Headers").value_or("");
  EXPECT_NE(seen.find("X-Amz-Target=AmazonSSM.GetParameter;"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Host=127.0.0.1;"), std::string::npos) << seen;
  // The closing semicolon pins the whole number: 17 does not match 170.
  EXPECT_NE(seen.find("Content-Length=" + std::to_string(body.size()) + ";"), std::string::npos) << seen;
  // Nothing unsigned that a server could hold against the signature.
  EXPECT_EQ(seen.find("Content-Type="), std::string::npos) << seen;
  // libcurl adds headers of its own unless told otherwise: Accept on requests, a form Content-Type
  // on POST, and Expect on large bodies.
  EXPECT_EQ(seen.find("Expect="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Accept="), std::string::npos) << seen;

  const HttpResponse g = t.send({"GET", server.url("/echo"), {}, ""});
  EXPECT_EQ(g.header("X-Echo-Method"), "GET");
}

// send() returns a 503 with its body and headers instead of throwing, so the caller can read the
// service's error type from the body.
TEST(CurlTransport, ErrorStatusIsAnAnswer) {
  LocalServer server;
  CurlTransport t;
  const HttpResponse r = t.send({"POST", server.url("/unavailable"), {}, "{}"});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"__type":"ServiceUnavailable"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST(CurlTransport, OneCallerAfterAnotherKeepsOneConnection) {
  LocalServer server;
  CurlTransport t;
  constexpr int CALLS = 30;
  int echoed = 0;
  // Of the 30 calls, the ten with i divisible by 3 go to /unavailable; the other 20 alternate
  // between a POST with a body (even i) and a GET without one (odd i).
  for (int i = 0; i < CALLS; ++i) {
    // Error answers and either method leave the connection usable for the next call.
    if (i % 3 == 0) {
      ASSERT_EQ(t.send({"POST", server.url("/unavailable"), {}, "{}"}).status, 503) << i;
      continue;
    }
    const std::string body = i % 2 == 0 ? "call " + std::to_string(i) : "";
    const HttpResponse r = t.send({i % 2 == 0 ? "POST" : "GET", server.url("/echo"), {}, body});
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, body) << i;
    ++echoed;
  }
  // Both sides are 20, as /unavailable is not counted by the server.
  EXPECT_EQ(server.requests(), echoed);
  EXPECT_EQ(server.connections(), 1U);

  // A request that must not be sent twice goes on a connection of its own each time.
  for (int i = 0; i < 3; ++i) {
    HttpRequest write{"POST", server.url("/echo"), {}, "write"};
    write.fresh_connection = true;
    ASSERT_EQ(t.send(write).status, 200);
  }
  // One pooled connection from the loop plus three fresh ones.
  EXPECT_EQ(server.connections(), 4U);
}

TEST(CurlTransport, ManyThreadsShareOneTransportOverReusedConnections) {
  LocalServer server;
  CurlTransport t;
  constexpr int THREADS = 24;
  constexpr int EACH = 25;
  // An exception that left a thread function would end the whole process, so the threads only
  // count their failures and the main thread checks the totals after joining.
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < EACH; ++j) {
        // The text is unique to each request, so an answer delivered to the wrong thread shows up
        // as a mismatch.
        const std::string body = "thread " + std::to_string(i) + " request " + std::to_string(j);
        try {
          const HttpResponse r = t.send({"POST", server.url("/echo"), {}, body});
          if (r.status != 200 || r.body != body) ++wrong;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(server.requests(), THREADS * EACH);
  // Each pooled handle keeps its connection: far fewer connections than requests.
  EXPECT_LE(server.connections(), static_cast<std::size_t>(THREADS * 2));
}

TEST(CurlTransport, SlowAnswerTimesOut) {
  LocalServer server;
  HttpOptions o;
  o.request_timeout = 200ms;
  CurlTransport t(o);
  const auto start = std::chrono::steady_clock::now();
  try {
    t.send({"POST", server.url("/slow"), {}, ""});
    FAIL() << "expected a timeout";
  } catch (const AwsAnswerLostError& e) {
    // The request went out: a missing answer is no failure to connect.
    EXPECT_TRUE(e.timed_out());
  }
  // Below the server's 800 ms, so the call must have ended at its own limit and not when the
  // answer came.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);

  // A request's own limit replaces the transport's.
  HttpOptions patient;
  // Long enough to receive the 800 ms answer, so only the 200 ms limit of the request itself can
  // cause the exception below.
  patient.request_timeout = 5000ms;
  CurlTransport p(patient);
  const auto again = std::chrono::steady_clock::now();
  HttpRequest hurried{"POST", server.url("/slow"), {}, ""};
  hurried.timeout = 200ms;
  EXPECT_THROW(p.send(hurried), AwsAnswerLostError);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 700ms);
}

TEST(CurlTransport, AnswersAboveTheLimitAreRefused) {
  LocalServer server;
  HttpOptions o;
  // 1048576 bytes, the number the error message must name.
  o.max_answer_bytes = 1 << 20;
  // Generous, so that the endless stream is ended by the size limit and not by the clock;
  // timed_out() must be false below.
  o.request_timeout = 30'000ms;
  CurlTransport t(o);
  // Up to the limit the answer is whole.
  const std::string at_limit(o.max_answer_bytes, 'a');
  EXPECT_EQ(t.send({"POST", server.url("/echo"), {}, at_limit}).body, at_limit);
  const std::string over = at_limit + "b";
  // The first answer announces 1048577 bytes, one too many, in its Content-Length; the second
  // announces nothing and is only found too large while it is being read.
  for (const auto& [label, request] : {std::pair{"announced length", HttpRequest{"POST", server.url("/echo"), {}, over}},
                                       std::pair{"endless stream", HttpRequest{"GET", server.url("/endless"), {}, ""}}}) {
    SCOPED_TRACE(label);
    try {
      t.send(request);
      FAIL() << "expected the answer to be refused";
    } catch (const AwsAnswerLostError& e) {
      EXPECT_FALSE(e.timed_out());
      EXPECT_NE(std::string(e.what()).find("larger than 1048576 bytes"), std::string::npos) << e.what();
    }
  }
  // The transport stays usable, and one without a limit takes the larger answer.
  EXPECT_EQ(t.send({"POST", server.url("/echo"), {}, "small"}).body, "small");
  CurlTransport unlimited;
  EXPECT_EQ(unlimited.send({"POST", server.url("/echo"), {}, over}).body.size(), over.size());
}

TEST(CurlTransport, UnreachableEndpointIsWhatTheConnectivityRetryRetries) {
  CurlTransport t;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  int attempts = 0;
  std::vector<std::chrono::milliseconds> waits;
  RetryOptions opts;
  // Records the waits instead of sleeping, so the full series of retries takes almost no time.
  opts.sleep = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
  std::ostringstream quiet;
  // Keeps anything the retry prints out of the test output. The old buffer must be back before
  // `quiet` is destroyed, or std::cout would write to a dead object.
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  try {
    with_retry(
        [&] {
          ++attempts;
          return t.send({"POST", url, {}, ""});
        },
        opts);
    // FAIL() returns from the test, so the buffer is restored first.
    std::cout.rdbuf(old);
    FAIL() << "expected the connection to fail";
  } catch (const AwsConnectionError& e) {
    std::cout.rdbuf(old);
    EXPECT_EQ(e.curl_code(), 7);  // CURLE_COULDNT_CONNECT
    EXPECT_FALSE(e.timed_out());
    EXPECT_EQ(e.url(), url);
  }
  // There is a wait between each two tries, hence one wait fewer than tries: with a
  // RETRY_MAX_COUNT of 10, twelve tries and eleven waits.
  EXPECT_EQ(attempts, RETRY_MAX_COUNT + 2);
  EXPECT_EQ(waits.size(), static_cast<std::size_t>(RETRY_MAX_COUNT + 1));
}

TEST(CurlTransport, ProxyAndNoProxyFromTheEnvironment) {
  LocalServer server;
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  {
    EnvScope proxy("http_proxy", dead_proxy);
    EnvScope no_proxy("no_proxy", std::nullopt);
    EnvScope no_proxy_upper("NO_PROXY", std::nullopt);
    CurlTransport t;
    // The request goes to the (dead) proxy rather than straight to the server.
    EXPECT_THROW(t.send({"POST", server.url("/echo"), {}, "x"}), AwsConnectionError);
  }
  {
    EnvScope proxy("http_proxy", dead_proxy);
    EnvScope no_proxy("NO_PROXY", "127.0.0.1");
    CurlTransport t;
    EXPECT_EQ(t.send({"POST", server.url("/echo"), {}, "x"}).body, "x");
  }
}

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void make_self_signed(const std::filesystem::path& cert_path, const std::filesystem::path& key_path) {
  // The ASSERT macros only leave this function, so a caller has to check HasFatalFailure() before
  // using the files.
  EVP_PKEY* key = EVP_EC_gen("prime256v1");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // Version numbers start at zero: 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting a minute in the past keeps the certificate from looking not yet valid; it lasts an
  // hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The client connects by IP address, so the address must be in the subject alternative name. The
  // CA flag and keyCertSign let the certificate act as its own issuer when it is the CA bundle.
  for (const auto& [nid, value] : std::vector<std::pair<int, const char*>>{
           {NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"},
           {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    // Adds a copy at the end of the list, so the extension still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* c = fopen(cert_path.c_str(), "w");
  FILE* k = fopen(key_path.c_str(), "w");
  ASSERT_TRUE(c != nullptr && k != nullptr);
  PEM_write_X509(c, cert);
  // No cipher is given, so the key is written unencrypted and the server can load it without a
  // passphrase.
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(c);
  fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// A TLS server whose certificate no public CA signed: trusted only through a CA bundle.
TEST(CurlTransport, CaBundleDecidesWhichServersAreTrusted) {
  test::TempDir dir;
  const auto key = dir.path() / "key.pem";
  const auto cert = dir.path() / "cert.pem";
  make_self_signed(cert, key);
  if (HasFatalFailure()) return;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread th([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/echo";

  HttpOptions trusted;
  // The self-signed certificate is its own root, so it serves as the whole bundle.
  trusted.ca_bundle = cert.string();
  EXPECT_EQ(CurlTransport(trusted).send({"POST", url, {}, "over tls"}).body, "over tls");
  try {
    CurlTransport().send({"POST", url, {}, "x"});
    // Not FAIL(), which would return while `th` is still joinable and so terminate the process;
    // the test must go on to stop() and join().
    ADD_FAILURE() << "an unknown certificate was accepted";
  } catch (const AwsConnectionError& e) {
    EXPECT_EQ(e.curl_code(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  }
  server.stop();
  th.join();
}

// The authority is lower-cased and drops the port when it is the scheme's default (443 for https,
// 80 for http). An empty path becomes "/", and query and fragment stay out of it. Refused are a
// missing or foreign scheme, an empty host, user info, and a port that is not a number or exceeds
// 65535.
TEST(Url, ParsesWhatEndpointsLookLike) {
  struct Case {
    std::string text;
    bool ok;
    std::string authority;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://ssm.us-east-1.amazonaws.com", true, "ssm.us-east-1.amazonaws.com", "/"},
      {"https://SSM.example.com:443/", true, "ssm.example.com", "/"},
      {"http://127.0.0.1:4566", true, "127.0.0.1:4566", "/"},
      {"http://localhost:80/base/path?x=1", true, "localhost", "/base/path"},
      {"http://[::1]:5000/", true, "[::1]:5000", "/"},
      {"https://h:8443#frag", true, "h:8443", "/"},
      {"localhost:4566", false, "", ""},
      {"ftp://h/", false, "", ""},
      {"http://", false, "", ""},
      {"http://user:pw@h/", false, "", ""},
      {"http://h:99999/", false, "", ""},
      {"http://h:x/", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto u = parse_url(c.text);
    EXPECT_EQ(u.has_value(), c.ok) << c.text;
    // A wrong outcome is already reported above; the guard keeps an empty result from being
    // dereferenced.
    if (u && c.ok) {
      EXPECT_EQ(u->authority(), c.authority) << c.text;
      EXPECT_EQ(u->path, c.path) << c.text;
    }
  }
  EXPECT_EQ(parse_url("http://localhost:80/base/path?x=1")->query, "x=1");
}

// Equal options give the same transport, and with it the same pooled connections; a different CA
// bundle must give another, or requests would run under the wrong trust settings.
TEST(CurlTransport, SharedTransportIsOnePerOptions) {
  HttpOptions a;
  HttpOptions b;
  b.ca_bundle = "/tmp/zelko-test-ca.pem";
  EXPECT_EQ(CurlTransport::shared(a), CurlTransport::shared(a));
  EXPECT_NE(CurlTransport::shared(a), CurlTransport::shared(b));
  EXPECT_EQ(CurlTransport::shared(b)->options().ca_bundle, "/tmp/zelko-test-ca.pem");
}

}  // namespace
}  // namespace zelko::aws
