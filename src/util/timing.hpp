#pragma once
// Timing one call: its entry and exit at debug level, its duration at information level.

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "util/log.hpp"

namespace zelko {

// Logs entry and exit at debug and the duration at information level. C++ cannot print the
// wrapped call's arguments generically, so the caller may describe them in `args`; the
// default "()" stands for "not shown". A result that fmt cannot format is logged as
// "<unprintable>", a void result as "None". An error passes through without the exit records.
template <typename F>
auto timed_call(const std::string& name, F&& op, const std::string& args = "()") {
  using R = std::invoke_result_t<F&>;
  log::debug("Entering function: {} with args: {}", name, args);
  const auto start = std::chrono::steady_clock::now();
  auto finish = [&](const std::string& result) {
    log::debug("Exiting function: {} and returning: {}", name, result);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    log::info("{} complete after {:.2f} seconds.", name, took.count());
  };
  if constexpr (std::is_void_v<R>) {
    std::invoke(op);
    finish("None");
  } else {
    R result = std::invoke(op);
    std::string shown = "<unprintable>";
    if constexpr (fmt::is_formattable<std::remove_cvref_t<R>>::value) {
      // Formatting a large result is wasted work unless the debug record is kept.
      if (log::get().should_log(spdlog::level::debug)) shown = fmt::format("{}", result);
    }
    finish(shown);
    return result;
  }
}

}  // namespace zelko
