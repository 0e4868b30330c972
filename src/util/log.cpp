/*
 * Builds one process-wide logger on first use, writing warnings and errors to stderr until
 * attach_stdout replaces that sink.
 */
#include "util/log.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <iostream>
#include <memory>

namespace zelko::log {

namespace {

std::shared_ptr<spdlog::logger> make() {
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_level(spdlog::level::warn);
  err->set_pattern("%v");
  auto l = std::make_shared<spdlog::logger>("zelko", err);
  l->set_level(spdlog::level::info);
  // Each record is flushed at once, so none waits in a buffer if the process dies.
  l->flush_on(spdlog::level::trace);
  return l;
}

std::shared_ptr<spdlog::logger>& instance() {
  static std::shared_ptr<spdlog::logger> l = make();
  return l;
}

}  // namespace

spdlog::logger& get() { return *instance(); }

void attach_stdout() {
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_level(spdlog::level::info);
  out->set_pattern("%v");
  // The sink list is changed without a lock, so attach before other threads log.
  auto& sinks = instance()->sinks();
  sinks.clear();
  sinks.push_back(out);
}

}  // namespace zelko::log
