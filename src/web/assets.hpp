#pragma once
// The browser application's files, built into the binary.

#include <string_view>
#include <vector>

namespace zelko::web {

struct Asset {
  std::string_view name;  // file name, served at "/<name>"
  std::string_view body;
};

const std::vector<Asset>& assets();

}  // namespace zelko::web
