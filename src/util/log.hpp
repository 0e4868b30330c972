#pragma once
// The process-wide diagnostic log. Threshold: information. Until an output is attached,
// warnings and errors go to stderr as bare lines; --debug attaches stdout, which then
// receives every record from information level up, and stderr receives nothing.

#include <spdlog/spdlog.h>

namespace zelko::log {

spdlog::logger& get();
void attach_stdout();

template <typename... Args>
void debug(fmt::format_string<Args...> f, Args&&... a) { get().debug(f, std::forward<Args>(a)...); }
template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... a) { get().info(f, std::forward<Args>(a)...); }
template <typename... Args>
void warn(fmt::format_string<Args...> f, Args&&... a) { get().warn(f, std::forward<Args>(a)...); }
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... a) { get().error(f, std::forward<Args>(a)...); }

}  // namespace zelko::log
