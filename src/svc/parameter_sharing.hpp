#pragma once
// Sharing a parameter: a replication mapping that has the Zelko Cloud back end copy a source
// parameter into a destination inside an application's namespace. The guards keep the back
// end from copying what the user cannot read, out of an application's own namespace, or
// into a place no application owns. The command line and the web interface share them, so
// both refuse the same requests with the same words.

#include <optional>
#include <string>
#include <vector>

#include "aws/validation.hpp"
#include "data/replication_config.hpp"
#include "data/replication_dao.hpp"
#include "data/ssm_dao.hpp"
#include "util/errors.hpp"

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

struct ShareRequest {
  std::string source{};
  std::string destination{};
  std::string env_alias{};  // the run environment the mapping is written from
  std::string user{};       // who shares
  // Refuse a destination that already receives a mapping or already exists, instead of
  // replacing what is there.
  bool keep_existing = false;
  // The namespaces the role may write and the role's name; refused outside them. Absent
  // or empty: no limit.
  std::optional<std::vector<std::string>> writable_namespaces{};
  std::string role{};
};

// The service namespace root of user defaults' `service_ns`: "/app" unless one is set.
std::string service_root_of(const std::string& service_ns);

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
