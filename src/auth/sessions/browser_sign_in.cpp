#include "auth/sessions/browser_sign_in.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "auth/sessions/sign_in_error.hpp"
#include "aws/encoding.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

extern char** environ;

namespace zelko {

namespace {

constexpr const char* DONE_PAGE =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelko: signed in</title></head>"
    "<body style=\"font-family: sans-serif; margin: 3em\"><h1>Signed in</h1>"
    "<p>zelko has your sign-in. You may close this window.</p></body></html>";
constexpr const char* HELD_PAGE =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelko</title></head>"
    "<body style=\"font-family: sans-serif; margin: 3em\"><p>zelko kept this request on your machine; it holds no "
    "sign-in. Go back and sign in again.</p></body></html>";
constexpr std::chrono::seconds BROWSER_EXIT_WAIT{5};

const std::vector<std::string>& browser_names() {
  static const std::vector<std::string> names{"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                                              "microsoft-edge", "microsoft-edge-stable"};
  return names;
}

bool executable(const std::filesystem::path& p) { return ::access(p.c_str(), X_OK) == 0; }

std::optional<std::string> on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return executable(name) ? std::optional<std::string>(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (executable(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::chrono::seconds timeout_of(std::chrono::seconds given) {
  if (const char* t = std::getenv("ZELKO_BROWSER_TIMEOUT"); t != nullptr && *t != '\0') {
    char* end = nullptr;
    const long v = std::strtol(t, &end, 10);
    if (end != t && *end == '\0' && v > 0) return std::chrono::seconds(v);
  }
  return given;
}

// Extra switches for the browser, ZELKO_BROWSER_ARGS: a headless window for tests, a proxy,
// a certificate policy. One switch a line when the text has several lines (a switch may hold
// spaces), else one a word.
std::vector<std::string> extra_args() {
  std::vector<std::string> out;
  const char* a = std::getenv("ZELKO_BROWSER_ARGS");
  if (a == nullptr) return out;
  const std::string text(a);
  std::stringstream in(text);
  std::string w;
  if (text.find('\n') != std::string::npos) {
    while (std::getline(in, w)) {
      if (!w.empty()) out.push_back(w);
    }
  } else {
    while (in >> w) out.push_back(w);
  }
  return out;
}

[[noreturn]] void fail(SignInFailure kind, const std::string& message) {
  throw SignInError(kind, message, SignInReport::ErrorLine);
}

// The browser, its two pipe ends and the messages of the DevTools protocol over them (JSON,
// each ended by a NUL byte).
class Browser {
 public:
  Browser(const std::string& program, const std::filesystem::path& profile) {
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) {
      fail(SignInFailure::Failed, std::string("Could not make the pipes to the browser: ") + std::strerror(errno));
    }
    std::vector<std::string> args{program,
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profile.string(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-sync",
                                  "--new-window"};
    for (auto& a : extra_args()) args.push_back(a);
    args.emplace_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser reads commands on descriptor 3 and writes answers on 4.
    posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that its helpers end with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int r = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    write_fd_ = to_browser[1];
    read_fd_ = from_browser[0];
    if (r != 0) {
      pid_ = 0;
      fail(SignInFailure::Failed, "The browser " + program + " could not be started: " + std::strerror(r));
    }
  }

  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  ~Browser() {
    if (write_fd_ >= 0) ::close(write_fd_);
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0) {
      const auto until = std::chrono::steady_clock::now() + BROWSER_EXIT_WAIT;
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        ::usleep(50'000);
      }
      // Helpers of the browser that outlived it.
      ::kill(-pid_, SIGKILL);
    }
  }

  int send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
           const std::string& session = {}) {
    nlohmann::json message{{"id", ++last_id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(write_fd_, text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Closed{};
      sent += static_cast<std::size_t>(n);
    }
    return last_id_;
  }

  // The next message; nothing when the deadline passes. Closed when the browser went away.
  std::optional<nlohmann::json> next(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      if (const auto end = buffer_.find('\0'); end != std::string::npos) {
        const std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        auto doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_object()) return doc;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{read_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Closed{};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The answer to command `id`; events that arrive first go to `on_event`.
  nlohmann::json answer(int id, std::chrono::steady_clock::time_point deadline,
                        const std::function<void(const nlohmann::json&)>& on_event) {
    while (auto m = next(deadline)) {
      if (m->value("id", 0) == id) {
        if (m->contains("error")) {
          fail(SignInFailure::Failed, "The browser refused a DevTools command: " + m->at("error").dump());
        }
        return m->value("result", nlohmann::json::object());
      }
      if (m->contains("method")) on_event(*m);
    }
    throw TimedOut{};
  }

  struct Closed {};
  struct TimedOut {};

 private:
  pid_t pid_ = 0;
  int write_fd_ = -1;
  int read_fd_ = -1;
  int last_id_ = 0;
  std::string buffer_;
};

std::string post_data_of(const nlohmann::json& request) {
  if (const auto it = request.find("postData"); it != request.end() && it->is_string()) return it->get<std::string>();
  std::string out;
  if (const auto entries = request.find("postDataEntries"); entries != request.end() && entries->is_array()) {
    for (const auto& e : *entries) {
      if (const auto b = e.find("bytes"); b != e.end() && b->is_string()) {
        try {
          out += aws::base64_decode(b->get<std::string>());
        } catch (const std::invalid_argument&) {
        }
      }
    }
  }
  return out;
}

std::filesystem::path private_profile(const std::filesystem::path& given) {
  const auto dir = given.empty() ? home_dir() / ".zelko" / "browser" : given;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) fail(SignInFailure::Failed, "Could not make the browser profile " + dir.string() + ": " + ec.message());
  // Its cookies are sign-ins: the owner's alone.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  for (auto p = dir.parent_path(); p == home_dir() / ".zelko"; p = p.parent_path()) {
    std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  return dir;
}

}  // namespace

std::optional<std::string> find_browser(const std::optional<std::string>& configured) {
  if (const char* b = std::getenv("ZELKO_BROWSER"); b != nullptr && *b != '\0') return on_path(b);
  if (configured && !configured->empty()) return on_path(*configured);
  for (const auto& name : browser_names()) {
    if (auto found = on_path(name)) return found;
  }
  for (const char* app : {"/Applications/Chromium.app/Contents/MacOS/Chromium",
                          "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                          "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"}) {
    if (executable(app)) return std::string(app);
  }
  return std::nullopt;
}

std::optional<std::string> form_value(const std::string& body, const std::string& name) {
  std::stringstream pairs(body);
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    const auto eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    for (auto* s : {&key, &value}) {
      for (char& c : *s) {
        if (c == '+') c = ' ';
      }
      *s = aws::uri_decode(*s);
    }
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string browser_saml_sign_in(const BrowserSignInOptions& options) {
  const auto program = find_browser(options.browser);
  if (!program) {
    const char* named = std::getenv("ZELKO_BROWSER");
    fail(SignInFailure::NotConfigured,
         named != nullptr && *named != '\0'
             ? std::string("The browser named in ZELKO_BROWSER (") + named + ") was not found or cannot be run."
             : "No browser for the sign-in was found. Install Chromium (Debian/Ubuntu: apt install chromium), "
               "Google Chrome or Microsoft Edge, or name one in ZELKO_BROWSER.");
  }
  const auto timeout = timeout_of(options.timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto timed_out = [&]() {
    fail(SignInFailure::TimedOut, "The browser sign-in did not finish within " + std::to_string(timeout.count()) +
                                      " seconds. Run the command again to retry.");
  };
  const std::string closed =
      "The sign-in window was closed before the sign-in finished. Run the command again to sign in.";

  Browser browser(*program, private_profile(options.profile_dir));
  std::string target;
  std::string session;
  std::optional<std::string> assertion;
  std::optional<std::string> held_request;
  bool window_gone = false;
  const auto on_event = [&](const nlohmann::json& m) {
    const std::string method = m.value("method", "");
    const nlohmann::json params = m.value("params", nlohmann::json::object());
    if (method == "Fetch.requestPaused") {
      const auto& request = params.value("request", nlohmann::json::object());
      const std::string body = post_data_of(request);
      if (!assertion && request.value("method", "") == "POST") {
        if (auto value = form_value(body, "SAMLResponse"); value && !value->empty()) assertion = *value;
      }
      held_request = params.value("requestId", "");
      const std::string page = assertion ? DONE_PAGE : HELD_PAGE;
      browser.send("Fetch.fulfillRequest",
                   {{"requestId", *held_request},
                    {"responseCode", 200},
                    {"responseHeaders", {{{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}},
                                         {{"name", "Cache-Control"}, {"value", "no-store"}}}},
                    {"body", aws::base64_encode(page)}},
                   m.value("sessionId", session));
    } else if ((method == "Target.targetDestroyed" && params.value("targetId", "") == target) ||
               (method == "Target.detachedFromTarget" && params.value("sessionId", "") == session) ||
               (method == "Target.targetCrashed" && params.value("targetId", "") == target)) {
      window_gone = true;
    }
  };

  try {
    browser.answer(browser.send("Target.setDiscoverTargets", {{"discover", true}}), deadline, on_event);
    // The window the browser opened with; a new one when it opened none.
    const nlohmann::json targets = browser.answer(browser.send("Target.getTargets"), deadline, on_event);
    for (const auto& t : targets.value("targetInfos", nlohmann::json::array())) {
      if (t.value("type", "") == "page") {
        target = t.value("targetId", "");
        break;
      }
    }
    if (target.empty()) {
      target = browser.answer(browser.send("Target.createTarget", {{"url", "about:blank"}}), deadline, on_event)
                   .value("targetId", "");
    }
    session = browser.answer(browser.send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}),
                             deadline, on_event)
                  .value("sessionId", "");
    // Held before it is sent, whatever page or redirect makes it.
    browser.answer(browser.send("Fetch.enable",
                                {{"patterns", {{{"urlPattern", std::string(AWS_SAML_ENDPOINT) + "*"},
                                                {"requestStage", "Request"}}}}},
                                session),
                   deadline, on_event);
    browser.answer(browser.send("Page.navigate", {{"url", options.start_url}}, session), deadline, on_event);
    while (!assertion) {
      if (window_gone) fail(SignInFailure::Cancelled, closed);
      auto m = browser.next(deadline);
      if (!m) timed_out();
      if (m->contains("method")) on_event(*m);
    }
    // Let the window show its page, then close the browser.
    try {
      browser.answer(browser.send("Browser.close"), std::chrono::steady_clock::now() + BROWSER_EXIT_WAIT,
                     [](const nlohmann::json&) {});
    } catch (const Browser::Closed&) {
    } catch (const Browser::TimedOut&) {
    }
  } catch (const Browser::Closed&) {
    if (!assertion) fail(SignInFailure::Cancelled, closed);
  } catch (const Browser::TimedOut&) {
    timed_out();
  }
  log::debug("The browser sign-in gave an assertion of {} characters", assertion->size());
  return *assertion;
}

}  // namespace zelko
