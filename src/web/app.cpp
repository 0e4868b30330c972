#include "web/app.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "web/assets.hpp"
#include "web/bounded_server.hpp"

namespace zelko::web {

namespace {

std::string random_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("No secure random bytes are available.");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string content_type_of(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

const Asset* find_asset(std::string_view name) {
  for (const auto& a : assets()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Headers every answer carries: nothing may frame the page, load scripts, styles or data
// from anywhere but this server, or guess a type; answers are never stored unless a route
// says they may be (they can hold decrypted values).
void protect(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
                 "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The media type of a Content-Type value, without its parameters.
std::string media_type(const std::string& content_type) {
  std::string type = lower(content_type.substr(0, content_type.find(';')));
  const auto first = type.find_first_not_of(" \t");
  const auto last = type.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
}

// The characters of a header's name (a token of HTTP).
bool is_token(std::string_view name) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
  });
}

bool is_static(const httplib::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  if (req.path == "/") return true;
  return req.path.size() > 1 && req.path != "/index.html" && find_asset(req.path.substr(1)) != nullptr;
}

const char* const REFUSED =
    "This page belongs to a running `zelko ui`. Open the address it printed in its terminal.";

// The session of a request's environment in the region the page shows. A role of the
// organisation's sign-ins gets its sessions made in that region already; a local AWS CLI
// profile's session would otherwise act in the profile's own region whatever the page chose.
SessionSource in_chosen_region(SessionManager& session_manager) {
  SessionSource own = sessions_of(session_manager);
  return [own](const GlobalEnvironment& env, const std::optional<std::string>& mfa) {
    aws::Session session = own(env, mfa);
    if (env.region.empty() || session.region() == env.region) return session;
    return session.with_region(env.region);
  };
}

}  // namespace

App::App(SessionManager& session_manager, CLIDefaults defaults, int port)
    : registry_(in_chosen_region(session_manager)),
      server_(std::make_unique<BoundedServer>()),
      token_(random_token()),
      port_(port) {
  controllers_.push_back(std::make_unique<UserController>(registry_, defaults));
  controllers_.push_back(std::make_unique<ConfigController>(registry_, defaults));
  controllers_.push_back(std::make_unique<MaintenanceController>(registry_, defaults));
  controllers_.push_back(std::make_unique<AuditController>(registry_, defaults));
  controllers_.push_back(std::make_unique<UsageController>(registry_, defaults));
  controllers_.push_back(std::make_unique<InvestigationController>(registry_, defaults));
  controllers_.push_back(std::make_unique<OTSController>(registry_, defaults));
}

App::~App() { stop(); }

std::string App::entry_url() const {
  return "http://" + std::string(UI_HOST) + ":" + std::to_string(port_) + "/#key=" + token_;
}

bool App::refused(const httplib::Request& req, httplib::Response& res) const {
  protect(res);
  const std::string port = std::to_string(port_);
  const std::string host = lower(req.get_header_value("Host"));
  // A name other than the loopback one is a page of another site that had its name point
  // here (DNS rebinding): its requests are not this server's business.
  if (host != std::string(UI_HOST) + ":" + port && host != "localhost:" + port) {
    answer(res, 403, REFUSED);
    return true;
  }
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
    answer(res, 403, REFUSED);
    return true;
  }
  // A header under a name that is no HTTP token ("Content-Length :") is one the library keeps
  // but nothing here recognises: it may be a length or an encoding of the body that goes unread.
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) {
      answer(res, 400, "The request has a header whose name is not valid.");
      return true;
    }
  }
  // Browsers state the length of every POST and PUT, even an empty one.
  const bool may_have_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.has_header("Transfer-Encoding") || (may_have_body && !req.has_header("Content-Length"))) {
    answer(res, 411, "A request body must state its length.");
    return true;
  }
  // Where a request ends must be beyond doubt, or what follows its end could be a request
  // hidden in its body: one length only, and only on the methods whose bodies are read (the
  // library leaves the body of any other method to be taken for the next request).
  if (req.get_header_value_count("Content-Length") > 1) {
    answer(res, 400, "The request states its length more than once.");
    return true;
  }
  std::size_t length = 0;
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc{} || end != text.data() + text.size()) {
      answer(res, 400, "The request's Content-Length is not a number.");
      return true;
    }
  }
  if (length > 0 && !may_have_body && req.method != "DELETE") {
    answer(res, 400, "Only POST, PUT, PATCH and DELETE requests may carry a body.");
    return true;
  }
  if (length > server_->limits().body_bytes) {
    answer(res, 413, "The request body is too large.");
    return true;
  }
  if (length > 0 && media_type(req.get_header_value("Content-Type")) != "application/json") {
    answer(res, 415, "A request body must be JSON (application/json).");
    return true;
  }
  if (is_static(req)) return false;
  // Browsers say where a request comes from; pages of other origins, even other ports of this
  // address, get nothing from the API, whatever they know.
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  const bool foreign = !site.empty() && site != "same-origin" && site != "none";
  if (foreign || !same_secret(req.get_header_value(KEY_HEADER), token_)) {
    answer(res, 403, REFUSED);
    return true;
  }
  return false;
}

void App::run() {
  auto& s = *server_;
  // Runs once the headers are read and before the body is: a refused request costs no more.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The library builds every range asked for as a copy of the answer, in memory, whatever the
    // answer (refusals too): overlapping ranges would turn a few kilobytes of request into
    // megabytes. Nothing here asks for more than one, so such a request gets the answer once,
    // whole. The request is the library's own object, handed over read-only.
    if (req.ranges.size() > 1) const_cast<httplib::Request&>(req).ranges.clear();
    if (!refused(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    // Its body, if any, was never read and must not be taken for a next request.
    BoundedServer::close_after_answer();
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  // The page itself holds nothing secret: the key reaches it in the address's fragment.
  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    const Asset* index = find_asset("index.html");
    if (index == nullptr) {
      res.status = 404;
      return;
    }
    res.set_header("Expires", "0");
    res.set_content(std::string(index->body), "text/html; charset=utf-8");
  });
  for (const auto& asset : assets()) {
    if (asset.name == "index.html") continue;
    s.Get("/" + std::string(asset.name), [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(asset.body), content_type_of(asset.name));
    });
  }
  for (const auto& c : controllers_) {
    for (const auto& route : c->routes()) {
      const std::string path = c->prefix() + route.url_path;
      for (const auto& method : route.methods) {
        if (method == "GET") s.Get(path, route.fn);
        else if (method == "POST") s.Post(path, route.fn);
        else if (method == "PUT") s.Put(path, route.fn);
        else if (method == "DELETE") s.Delete(path, route.fn);
        else throw std::logic_error("Unsupported method " + method + " for " + path);
      }
    }
  }
  errno = 0;
  if (!s.bind_to_port(UI_HOST, port_)) {
    const int err = errno;
    throw PortUnavailable(port_, err == EADDRINUSE || err == 0,
                          "Unable to listen on " + std::string(UI_HOST) + ":" + std::to_string(port_) + ": " +
                              (err == 0 ? std::string("the port is in use") : std::string(std::strerror(err))));
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([&s, ended] {
    s.listen_after_bind();
    *ended = true;
  });
  // Until the loop runs, a stop would be missed and the thread never end.
  while (!s.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void App::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelko::web
