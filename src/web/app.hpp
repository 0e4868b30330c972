#pragma once
// The local web server of `zelko ui`: the browser application's files and the JSON API of
// the controllers, on the loopback address only. Every API request must carry the key of this
// run in a request header. The browser gets the key in the fragment of the address zelko opens
// (never sent to any server) and keeps it in the tab's session storage; it never travels as a
// cookie, which every page on 127.0.0.1, whatever its port, would be sent with. Requests naming
// another host or coming from another origin, and bodies that are not JSON, are refused before
// any work is done, so neither other users of the machine nor other web pages can use the sessions.

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions/session_provider.hpp"
#include "web/controllers.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zelko::web {

class BoundedServer;

inline constexpr int UI_PORT = 5111;
inline constexpr const char* UI_HOST = "127.0.0.1";
inline constexpr const char* KEY_HEADER = "X-Zelko-Key";

// The port could not be listened on; `in_use` when another program holds it.
class PortUnavailable : public std::runtime_error {
 public:
  PortUnavailable(int port, bool in_use, const std::string& reason)
      : std::runtime_error(reason), port_(port), in_use_(in_use) {}
  int port() const { return port_; }
  bool in_use() const { return in_use_; }

 private:
  int port_;
  bool in_use_;
};

class App {
 public:
  App(SessionManager& session_manager, CLIDefaults defaults, int port = UI_PORT);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every route and starts serving on a thread of its own; returns once the port
  // is bound. Throws PortUnavailable when it cannot be.
  void run();
  void stop();

  // The address that lets a browser in: the root page with this run's key in its fragment.
  std::string entry_url() const;
  const std::string& token() const { return token_; }
  const std::vector<std::unique_ptr<Controller>>& controllers() const { return controllers_; }

 private:
  // Answers a request that may not go further (and true), before its body is read.
  bool refused(const httplib::Request& req, httplib::Response& res) const;

  // The environments of this run of the web interface; the controllers borrow it.
  ServiceRegistry registry_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::unique_ptr<BoundedServer> server_;
  std::thread thread_;
  std::string token_;
  int port_;
};

}  // namespace zelko::web
