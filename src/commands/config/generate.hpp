#pragma once
// `zelko config generate`: a new zelko.json file for a second deployment of a service,
// replicating from the first.

#include <string>

#include "commands/command.hpp"
#include "io/utils.hpp"

namespace zelko {

class Generate final : public ConfigCommand {
 public:
  explicit Generate(CommandEnv& env);
  void execute() override;

  // The name proposed for the next deployment of a service: demo-time -> demo-time-2,
  // demo-time-2 -> demo-time-3.
  static std::string proposed_name(const std::string& service);

 private:
  std::string path_;
};

}  // namespace zelko
