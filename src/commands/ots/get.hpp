#pragma once
// `zelko ots get`: reads a one-time secret, which deletes it.

#include "commands/command.hpp"
#include "io/output.hpp"
#include "svc/ots_service.hpp"

namespace zelko::ots {

class Get final : public OTSCommand {
 public:
  explicit Get(CommandEnv& env);
  void execute() override;

 private:
  const OTSService* ots_;
};

}  // namespace zelko::ots
