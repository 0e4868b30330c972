#include "commands/config/build_cache.hpp"

#include <exception>
#include <iostream>
#include <semaphore>
#include <thread>
#include <vector>
#include "commands/command_env.hpp"
#include "commands/plan.hpp"

namespace zelko {

namespace {

// Name lists loading at once; each is a few requests in a row, so a handful in parallel keeps
// the waits for round trips side by side without crowding one account's quota.
constexpr std::ptrdiff_t PARALLEL_LOADS = 6;

// Loads started one by one that run side by side, at most PARALLEL_LOADS at a time; every
// one has ended when this is gone, however the run ends.
class ParallelLoads {
 public:
  explicit ParallelLoads(std::size_t count) : faults_(count) {}
  ParallelLoads(const ParallelLoads&) = delete;
  ParallelLoads& operator=(const ParallelLoads&) = delete;
  ~ParallelLoads() { join(); }

  void start(std::size_t index, std::shared_ptr<const ConfigService> svc) {
    slots_.acquire();
    workers_.emplace_back([this, index, svc = std::move(svc)] {
      try {
        svc->get_parameter_names();
      } catch (...) {
        faults_[index] = std::current_exception();
      }
      slots_.release();
    });
  }

  // Waits for every load; throws the first fault, in the order the loads were started.
  void finish() {
    join();
    for (const auto& fault : faults_) {
      if (fault) std::rethrow_exception(fault);
    }
  }

 private:
  void join() {
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

  std::counting_semaphore<PARALLEL_LOADS> slots_{PARALLEL_LOADS};
  std::vector<std::exception_ptr> faults_;
  std::vector<std::thread> workers_;
};

}  // namespace

BuildCache::BuildCache(CommandEnv& env)
    : ConfigCommand(vocab::BUILD_CACHE, env.config_context()),
      session_manager_(&env.session_manager()),
      registry_(&env.registry()) {}

void BuildCache::execute() {
  run_tracked([this] {
    const CLIDefaults defaults = config_context_->defaults.value_or(CLIDefaults::unconfigured());
    const auto& roles = defaults.assumable_roles;
    const auto& regions = defaults.enabled_regions;
    out_.notify("Found " + std::to_string(roles.size() * regions.size()) + " caches to build.");
    const PlanOptions options = plan_options(config_context_->args, utils_);
    Plan plan(options.dry_run, vocab::BUILD_CACHE.name(), run_env_.env);
    if (plan.dry_run()) {
      // Every name list would be read and kept locally; none is read, nothing is kept.
      for (const auto& role : roles) {
        for (const auto& region : regions) {
          plan.cache("names of " + role.role_name() + " in " + role.run_env.env + " (" + region + ")", nullptr);
        }
      }
      show_plan(plan, options.form, c_);
      return;
    }
    // Signing in may ask the user something, so it happens here, one role after another; the
    // name lists, which only wait for the network, load side by side meanwhile.
    ParallelLoads loads(roles.size() * regions.size());
    std::size_t index = 0;
    for (const auto& role : roles) {
      for (const auto& region : regions) {
        std::cout << "Building cache for Role: " << role.role_name() << " and region: " << region << std::endl;
        plan.cache("names of " + role.role_name() + " in " + role.run_env.env + " (" + region + ")", nullptr);
        loads.start(index++, registry_->config_svc(GlobalEnvironment{role, region}));
      }
    }
    loads.finish();
    show_plan(plan, options.form, c_);
  });
}

std::unique_ptr<Command> build_config_build_cache(CommandEnv& env) {
  // Opening the services signs in and fills the run environment's name cache: a dry run keeps
  // no cache, so it opens nothing.
  if (!env.context().args.flag(vocab::DRY_RUN.standardized_name())) env.open_config_services();
  return std::make_unique<BuildCache>(env);
}

}  // namespace zelko
