#pragma once
// What the program is and the limits its layers share. Kept apart from the command
// vocabulary so that services, settings and reports can read them without knowing the
// command line.

#include <string_view>

namespace zelko {

inline constexpr std::string_view CLI_NAME = "zelko";
inline constexpr std::string_view VERSION = "1.2.10";

inline constexpr int AUDIT_SVC_MAX_THREADS = 40;
inline constexpr int DYNAMO_DB_MAX_POOL_SIZE = static_cast<int>(1.1 * AUDIT_SVC_MAX_THREADS);
inline constexpr int MAX_OPEN_FILES = 130;
inline constexpr int POOLED_SERVICES = 1;
inline constexpr int MAX_CACHED_CLIENT_POOLS = MAX_OPEN_FILES / DYNAMO_DB_MAX_POOL_SIZE / POOLED_SERVICES;
inline constexpr int DEFAULT_SESSION_DURATION = 43200;
inline constexpr int SANDBOX_SESSION_DURATION = 3600;

static_assert(DYNAMO_DB_MAX_POOL_SIZE == 44);
static_assert(MAX_CACHED_CLIENT_POOLS == 2);

}  // namespace zelko
