#include "web/app.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "web/assets.hpp"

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

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("This page belongs to a running `zelko ui`. Open the address it printed in its terminal.",
                  "text/plain; charset=utf-8");
}

}  // namespace

App::App(SessionManager& session_manager, CLIDefaults defaults, int port)
    : registry_(std::make_shared<ServiceRegistry>(sessions_of(session_manager))),
      server_(std::make_unique<httplib::Server>()),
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
  return "http://" + std::string(UI_HOST) + ":" + std::to_string(port_) + "/?token=" + token_;
}

bool App::authorised(const std::string& cookie_header) const {
  const std::string wanted = std::string(TOKEN_COOKIE) + "=";
  std::size_t at = 0;
  while (at < cookie_header.size()) {
    const auto end = cookie_header.find(';', at);
    std::string part = cookie_header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto first = part.find_first_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first);
    if (part.rfind(wanted, 0) == 0 && same_secret(part.substr(wanted.size()), token_)) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

void App::run() {
  auto& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(16); };

  // The root page hands the browser its token: from the address zelko opened, into a cookie
  // that only this origin's requests carry.
  s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    const bool by_link = req.has_param("token") && same_secret(req.get_param_value("token"), token_);
    if (!by_link && !authorised(req.get_header_value("Cookie"))) return refuse(res);
    const Asset* index = find_asset("index.html");
    if (index == nullptr) {
      res.status = 404;
      return;
    }
    if (by_link) {
      res.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_header("Expires", "0");
    res.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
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
      auto guarded = [this, fn = route.fn](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req.get_header_value("Cookie"))) return refuse(res);
        fn(req, res);
      };
      for (const auto& method : route.methods) {
        if (method == "GET") s.Get(path, guarded);
        else if (method == "POST") s.Post(path, guarded);
        else if (method == "PUT") s.Put(path, guarded);
        else if (method == "DELETE") s.Delete(path, guarded);
        else throw std::logic_error("Unsupported method " + method + " for " + path);
      }
    }
  }
  if (!s.bind_to_port(UI_HOST, port_)) {
    throw std::runtime_error("Unable to listen on " + std::string(UI_HOST) + ":" + std::to_string(port_) +
                             ". Is another `zelko ui` running?");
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
