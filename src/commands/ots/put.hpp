#pragma once
// `zelko ots put`: hands a secret to a colleague through the organisation's utility
// account, readable once.

#include <memory>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "io/output.hpp"
#include "svc/ots_service.hpp"

namespace zelko::ots {

// The hours a secret may live at the most.
inline constexpr double MAX_HOURS = OTSService::MAX_HOURS;

// The typed number of hours: a whole or a decimal number; nothing for any other text.
std::optional<double> parse_hours(const std::string& text);
// 1 -> "1.0", 1.5 -> "1.5": always a decimal point.
std::string format_hours(double hours);

class Put final : public OTSCommand {
 public:
  explicit Put(CommandEnv& env);
  void execute() override;

 private:
  const OTSService* ots_;
};

}  // namespace zelko::ots
