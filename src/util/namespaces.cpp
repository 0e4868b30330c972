#include "util/namespaces.hpp"

#include <string_view>

namespace zelko {

bool is_service_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

std::optional<std::string> match_app_namespace(const std::string& name) {
  // Equivalent to matching ^(/app/[A-Za-z0-9_-]+/) at the start; scanning by hand avoids
  // compiling a regex for every parameter of a large configuration.
  constexpr std::string_view prefix = "/app/";
  if (name.compare(0, prefix.size(), prefix) == 0) {
    std::size_t i = prefix.size();
    while (i < name.size() && is_service_char(name[i])) ++i;
    if (i > prefix.size() && i < name.size() && name[i] == '/') return name.substr(0, i + 1);
  }
  return std::nullopt;
}

std::string namespace_parse_failure_message(const std::string& name) {
  return "Unable to parse namespace from " + name +
         ". If your app_zels block values do not begin with the prefix /app/your-service-name , you must include "
         "the 'twig' property in your zelko.json with value /app/your-service-name/";
}

}  // namespace zelko
