#pragma once
// The application namespace of a parameter name: its leading "/app/<service>/".

#include <optional>
#include <string>

namespace zelko {

// Letters, digits, "_" and "-": what a service name is made of.
bool is_service_char(char ch);

// The leading "/app/<service>/" of a parameter name, where <service> is one or more letters,
// digits, "_" or "-"; nothing when the name has no such prefix.
std::optional<std::string> match_app_namespace(const std::string& name);

// The message printed when a parameter name carries no "/app/<service>/" prefix.
std::string namespace_parse_failure_message(const std::string& name);

}  // namespace zelko
