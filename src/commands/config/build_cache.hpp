#pragma once
// `zelko config build-cache`: signs in to every role and region the user may use and fills
// the local name cache of each, so that later work with them starts at once.

#include <memory>

#include "auth/sessions/session_provider.hpp"
#include "commands/command.hpp"
#include "io/output.hpp"
#include "svc/service_registry.hpp"

namespace zelko {

class BuildCache final : public ConfigCommand {
 public:
  BuildCache(SessionManager* session_manager, std::shared_ptr<ServiceRegistry> registry, bool colors_enabled,
             std::shared_ptr<const ConfigContext> context);
  void execute() override;

 private:
  SessionManager* session_manager_;
  std::shared_ptr<ServiceRegistry> registry_;
  Output out_;
};

}  // namespace zelko
