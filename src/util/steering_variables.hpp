#pragma once
// Environment variables that decide what a program loads, runs or trusts rather than carrying
// data for it: the dynamic loader's, the shells' start-up and tracing hooks, the interpreters'
// option and module-path variables, AWS credentials and endpoints, proxies and CA bundles.
// Whoever may write a parameter must not choose these for every program `config exec` starts
// or every shell that sources an exported dotenv file, so such names are refused unless the
// user allows each one by name.

#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// Whether a variable of this name steers a loader, shell or interpreter (case-insensitive:
// several of them, the proxy variables first, are read in either case).
bool is_steering_variable(std::string_view name);

// The first (variable, parameter) pair of `variables` that steers and is not in `allowed`,
// as the refusal text ending with `consequence` ("nothing was run."), or "" when none does.
// `variables` is (variable name, parameter it came from), in the order to report them.
std::string steering_refusal(const std::vector<std::pair<std::string, std::string>>& variables,
                             const std::vector<std::string>& allowed, std::string_view consequence);

}  // namespace zelko
