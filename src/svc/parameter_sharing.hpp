#pragma once
// Sharing a parameter: a replication mapping that has the Zelko Cloud back end copy a source
// parameter into a destination inside an application's namespace. The guards keep the back
// end from copying what the user cannot read, out of an application's own namespace, or
// into a place no application owns. The command line and the web interface share them, so
// both refuse the same requests with the same words.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/validation.hpp"
#include "data/replication_config.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "util/value_error.hpp"

namespace zelko {

// A share refused before anything was stored. `note` says what was denied on the way (may be
// empty), `verdict` why nothing was shared; both may mark a highlighted part with [[ ]].
// what() is both as plain text.
class ShareRefused : public ValueError {
 public:
  ShareRefused(std::string note, std::string verdict);
  const std::string& note() const { return note_; }
  const std::string& verdict() const { return verdict_; }

 private:
  std::string note_;
  std::string verdict_;
};

// The role's own rule for "inside its namespaces" (the one its config view applies), with what
// a refusal names: the namespaces and the role (may be empty: a local profile's role can have
// no name).
struct WriteLimit {
  std::function<bool(const std::string&)> allows;
  std::vector<std::string> namespaces;
  std::string role;
};

class RBACLimitedConfigView;

// The limit of the role a config view serves. A role without a name of its own (a local
// profile's may have none) is named by its profile, as the command line names it.
WriteLimit write_limit_of(std::shared_ptr<const RBACLimitedConfigView> view);

struct ShareRequest {
  std::string source{};
  std::string destination{};
  std::string env_alias{};  // the run environment the mapping is written from
  std::string user{};       // who shares
  // Refuse a destination that already receives a mapping or already exists, instead of
  // replacing what is there.
  bool keep_existing = false;
  // Where the role may write; absent: anywhere.
  std::optional<WriteLimit> write_limit{};
};

// The service namespace root of user defaults' `service_ns`: "/app" unless one is set.
std::string service_root_of(const std::string& service_ns);

// Whether the text is a full parameter name in Parameter Store's alphabet (ASCII letters and
// digits, "_", ".", "-", "/"; starting at "/"; not longer than a name can be).
bool is_parameter_name(const std::string& name);

// Why `source` may never be shared under the service namespace `service_root` (it only ever
// receives copies), or nothing. The web interface asks before it offers sharing at all.
std::optional<std::string> share_source_refusal(const std::string& source, const std::string& service_root);

class ParameterSharing {
 public:
  static constexpr std::size_t LONGEST_NAME = aws::PARAMETER_NAME_MAX;

  // Both are borrowed for the object's life.
  ParameterSharing(const SsmDao& ssm, const ReplicationDao& replication, std::string service_root);

  // Why the source may not be shared at all, before a destination is asked for: the service
  // namespace only ever receives copies.
  std::optional<std::string> source_refusal(const std::string& source) const;

  // Checks the request and stores its "app" mapping. ShareRefused for every refusal, with
  // nothing stored; AWS errors other than a denied read of the source propagate.
  ReplicationConfig share(const ShareRequest& request) const;

  static std::string success_message(const std::string& source);

 private:
  const SsmDao& ssm_;
  const ReplicationDao& replication_;
  std::string root_;
};

}  // namespace zelko
