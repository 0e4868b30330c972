// The entry of the web module (zelko-web.so): the one function `zelko ui` looks up in it.

#include "web/app.hpp"
#include "web/ui_server.hpp"

namespace zelko::web {
namespace {

class AppServer final : public UiServer {
 public:
  AppServer(SessionManager& session_manager, const CLIDefaults& defaults, int port) : app_(session_manager, defaults, port) {}
  void run() override { app_.run(); }
  void stop() override { app_.stop(); }
  std::string entry_url() const override { return app_.entry_url(); }

 private:
  App app_;
};

}  // namespace
}  // namespace zelko::web

extern "C" __attribute__((visibility("default"))) zelko::web::UiServer* zelko_make_ui_server(
    zelko::SessionManager& session_manager, const zelko::CLIDefaults& defaults, int port) {
  return new zelko::web::AppServer(session_manager, defaults, port);
}
