#pragma once
// The checks every write of one parameter passes before anything is sent, whichever form
// asked for it (the questions of `config put`, or its form for scripts): one function each,
// so the two forms refuse the same names with the same words.

#include <optional>
#include <string>

#include "data/ssm_dao.hpp"
#include "svc/config_view.hpp"

namespace zelko {

// Why `name` may not be written at all, or nothing: it lies under the back end's own root
// (only Zelko Cloud writes there), outside the role's namespaces, or it is a directory of
// other parameters (among the names the view knows, and, with `ssm`, among those Parameter
// Store lists now: names written elsewhere since the name cache was filled count too).
std::optional<std::string> put_name_refusal(const RBACLimitedConfigView& view, const std::string& name,
                                            const SsmDao* ssm = nullptr);

// Why a write of type `new_type` over a parameter now of type `current_type` (absent when it
// does not exist) is refused, or nothing: a secret written as a String would leave its clear
// value in Parameter Store's history and the audit table for good.
std::optional<std::string> put_type_refusal(const std::string& name, const std::optional<std::string>& current_type,
                                            const std::string& new_type);

}  // namespace zelko
