#pragma once
// The helpers every layer's tests share: environment scopes, throw-away folders and HOME,
// captured output, and the check that a call ends the run.

#include "support/capture.hpp"
#include "support/env_scope.hpp"
#include "support/run_end.hpp"
#include "support/temp_home.hpp"
