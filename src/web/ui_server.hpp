#pragma once
// The web interface as `zelko ui` reaches it. The server, its HTTP library and that library's
// TLS and compression stack live in a module of their own (zelko-web.so) that only `zelko ui`
// opens, so no other run maps or initialises them; the command sees this interface and the
// one factory the module exports, which it looks up by name.

#include <memory>
#include <string>

#include "auth/sessions/session_provider.hpp"

namespace zelko::web {

class UiServer {
 public:
  virtual ~UiServer() = default;
  // Starts serving and returns once the port is bound; throws PortUnavailable when it cannot be.
  virtual void run() = 0;
  virtual void stop() = 0;
  virtual std::string entry_url() const = 0;
};

// The factory's name in the module, and its type. The exceptions it throws (PortUnavailable)
// are the program's own: the module binds to the program's definitions of them.
inline constexpr const char* UI_SERVER_FACTORY = "zelko_make_ui_server";
using UiServerFactory = UiServer* (*)(SessionManager& session_manager, const CLIDefaults& defaults, int port);

}  // namespace zelko::web
