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
  explicit BuildCache(CommandEnv& env);
  void execute() override;

 private:
  SessionManager* session_manager_;
  ServiceRegistry* registry_;
};

}  // namespace zelko
