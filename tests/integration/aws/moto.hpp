#pragma once
// The local AWS emulator for the integration suite: one moto_server per test binary, on a
// free loopback port, found through AWS_ENDPOINT_URL like any configured endpoint. The
// process environment is pointed at it with dummy credentials and a throw-away HOME.

#include <string>

#include "aws/session.hpp"

namespace zelko::itest {

// The running emulator's base URL, e.g. http://127.0.0.1:41234.
const std::string& moto_url();

// A session resolved from the process environment (and so from AWS_ENDPOINT_URL), with
// optional explicit credentials.
aws::Session session(std::optional<aws::Credentials> credentials = std::nullopt);

// Switches moto's request authentication on (0: every later request is checked) or off
// ("inf").
void set_moto_auth(const std::string& initial_no_auth_count);

// A name no other test uses, for parameters, tables, users.
std::string unique(const std::string& prefix);

}  // namespace zelko::itest
