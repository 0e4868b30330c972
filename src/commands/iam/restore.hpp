#pragma once
// `zelko iam restore`: puts back the long-lived keys that `zelko iam export` moved aside.

#include "commands/command.hpp"

namespace zelko::iam {

class Restore final : public IAMCommand {
 public:
  explicit Restore(const IAMContext& context);
  void execute() override;
};

}  // namespace zelko::iam
