#pragma once
// `zelko ui`: serves the browser application on the local machine and opens it.

#include <memory>
#include <optional>
#include <string>

#include "auth/sessions/session_provider.hpp"
#include "commands/command.hpp"

namespace zelko {

class UI final : public Command {
 public:
  explicit UI(CommandEnv& env);
  void execute() override;

 private:
  SessionManager* session_manager_;
  std::optional<std::string> port_option_;  // --port, when given
};

}  // namespace zelko
