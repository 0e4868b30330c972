// The zelko.json operations of Utils: each forwards to the file's own module and, when the
// file is refused, ends the run with the refusal's words.

#include <iostream>

#include <nlohmann/json.hpp>

#include "io/utils.hpp"
#include "util/app_file.hpp"

namespace zelko {

namespace {

using json = nlohmann::ordered_json;

void print_import(const std::string& path) { std::cout << "Loading imported config: " << path << std::endl; }

// Must leave on each path, because the callers have no return after their catch blocks. The
// preface, if there is one, is printed before the message in both styles; the second style prints
// the message in red and unwinds with ExitRequest instead of ending the process here.
[[noreturn]] void end_with(const Utils& utils, const app_file::AppFileRefusal& refusal) {
  if (!refusal.preface().empty()) std::cout << refusal.preface() << std::endl;
  if (refusal.shown() == app_file::Shown::error_line) utils.error_exit(refusal.message());
  std::cout << utils.c().fg_rd << refusal.message() << utils.c().rs << std::endl;
  throw ExitRequest{1};
}

}  // namespace

std::string Utils::find_zelko_json() { return app_file::find(&Utils::file_exists); }

json Utils::get_ci_config(const std::string& path) const {
  try {
    // print_import goes in as a callback, so a path is announced when the loader calls it and not
    // before the load starts.
    return app_file::load(path, print_import);
  } catch (const app_file::AppFileRefusal& refusal) {
    end_with(*this, refusal);
  }
}

json Utils::merge_config_contents(json a, const json& b, const std::string& a_path, const std::string& b_path) const {
  try {
    // The left side is taken by value and moved on, so a caller that passes a copy keeps its own
    // object; the right side is only read.
    return app_file::merge(std::move(a), b, a_path, b_path);
  } catch (const app_file::AppFileRefusal& refusal) {
    end_with(*this, refusal);
  }
}

std::string Utils::get_namespace(const json& config) const {
  try {
    return app_file::namespace_of(config);
  } catch (const app_file::AppFileRefusal& refusal) {
    end_with(*this, refusal);
  }
}

// There is no catch here or in standardize_parameters, so an exception from either call reaches
// the caller as it is.
std::string Utils::get_service_name(const std::string& ns) { return app_file::service_name(ns); }

std::vector<std::string> Utils::standardize_parameters(const std::string& ns, const std::vector<std::string>& names) {
  return app_file::standardize(ns, names);
}

json Utils::get_repl_config(const std::string& path) const {
  try {
    return app_file::replication_block(path);
  } catch (const app_file::AppFileRefusal& refusal) {
    end_with(*this, refusal);
  }
}

json Utils::format_config(const json& config) { return app_file::written_form(config); }

std::string Utils::get_parameter_only(const std::string& name) const {
  try {
    return app_file::parameter_only(name);
  } catch (const app_file::AppFileRefusal& refusal) {
    end_with(*this, refusal);
  }
}

}  // namespace zelko
