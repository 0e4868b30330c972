#pragma once
// The local web server of `zelko ui`: the browser application's files and the JSON API of
// the controllers, on the loopback address only. Every request must carry the token of this
// run (handed to the browser in the address zelko opens, then kept in a cookie), so that
// neither other users of the machine nor web pages of other sites can use the sessions.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/sessions/session_provider.hpp"
#include "web/controllers.hpp"

namespace httplib {
class Server;
}

namespace zelko::web {

inline constexpr int UI_PORT = 5111;
inline constexpr const char* UI_HOST = "127.0.0.1";
inline constexpr const char* TOKEN_COOKIE = "zelko_ui_token";

class App {
 public:
  App(SessionManager& session_manager, CLIDefaults defaults, int port = UI_PORT);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every route and starts serving on a thread of its own; returns once the port
  // is bound. Throws when it cannot be.
  void run();
  void stop();

  // The address that lets a browser in: the root page with this run's token.
  std::string entry_url() const;
  const std::string& token() const { return token_; }
  const std::vector<std::unique_ptr<Controller>>& controllers() const { return controllers_; }

 private:
  bool authorised(const std::string& cookie_header) const;

  std::shared_ptr<ServiceRegistry> registry_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string token_;
  int port_;
};

}  // namespace zelko::web
