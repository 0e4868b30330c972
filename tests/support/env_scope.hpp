#pragma once
// Environment variables changed for one test and put back as they were at its end.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelko::test {

// Sets `name` to `value`, or removes it when there is no value; nothing is kept to put back.
void set_env(const std::string& name, const std::optional<std::string>& value);

class EnvScope {
 public:
  EnvScope() = default;
  // Keeps the named variables to put back at the end; the test may change them as it likes.
  explicit EnvScope(std::vector<std::string> kept);
  // Sets (or, with no value, removes) one variable.
  EnvScope(const std::string& name, const std::optional<std::string>& value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  // Sets (or, with no value, removes) a variable, keeping its first value to put back.
  void set(const std::string& name, const std::optional<std::string>& value);
  // Keeps a variable's value to put back, changing nothing now.
  void keep(const std::string& name);

 private:
  // In the order first kept; put back in the reverse order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelko::test
