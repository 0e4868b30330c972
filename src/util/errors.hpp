#pragma once
// Every error kind shared by the layers, for code that handles them all. Everything else
// includes only the kinds it names, so adding or changing one rebuilds only its users.

#include "util/assertion_failure.hpp"
#include "util/connection_error.hpp"
#include "util/exit_request.hpp"
#include "util/not_implemented_error.hpp"
#include "util/session_error.hpp"
#include "util/validation_error.hpp"
#include "util/value_error.hpp"
