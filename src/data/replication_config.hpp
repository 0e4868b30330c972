#pragma once
// A replication mapping: the Zelko Cloud back end copies the value of a source parameter
// (usually under /shared) into a destination parameter of an application's namespace, or
// builds the destination's value from merge pieces. This system only writes, reads and
// deletes the mappings; the back end reads the same items, so their form is fixed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/attribute_value.hpp"
#include "data/run_env.hpp"
#include "util/core_utils.hpp"
#include "data/zel.hpp"

namespace zelko {

enum class ReplicationType { APP, MERGE };

// "app": copy one source parameter; "merge": build the destination from pieces.
std::string_view enum_value(ReplicationType type);
std::optional<ReplicationType> parse_replication_type(std::string_view text);
inline const std::vector<std::string> REPL_TYPES = {"app", "merge"};

// The run environment of mappings written without one.
inline constexpr const char* UNKNOWN_RUN_ENV = "unknown";

// For "app" the source parameter's name. For "merge" the pieces, each a literal text or a
// reference "${<full parameter name>}"; a single text is kept as a text.
using ReplicationSource = std::variant<std::string, std::vector<std::string>>;

struct ReplicationConfig {
  // What a mapping is built from; absent means not given.
  struct Init {
    std::optional<std::string> destination{};
    std::optional<RunEnv> run_env{};
    std::optional<std::string> env_alias{};  // a run environment's name; wins over run_env
    std::optional<std::string> namespace_{};
    std::optional<ReplicationSource> source{};
    std::optional<std::variant<ReplicationType, std::string>> type{};
    std::optional<std::string> user{};  // absent or empty: the operating-system login name
  };

  std::string destination;  // full name of the parameter that receives the value
  RunEnv run_env;           // the run environment that wrote the mapping
  std::string namespace_;   // "namespace": /app/<service>/ of the destination
  ReplicationSource source;
  ReplicationType type = ReplicationType::APP;
  std::string user;

  // Throws ZelkoValidationError when destination, namespace, source or type is absent, or
  // when the type text is neither "app" nor "merge".
  explicit ReplicationConfig(Init init);

  // From a table item: "destination", "env_alias", "namespace", "source" (text or list of
  // texts), "type", "user". Every other attribute, the stored "run_env" map included, is
  // ignored.
  static ReplicationConfig from_item(const aws::Item& item);

  // One "app" or "merge" mapping per entry of `sources_to_destinations` (source name ->
  // destination name), in its order. Without a namespace, the first destination that has
  // one names it for every later entry; a destination without one prints why and fails the
  // build (the namespace is required).
  static std::vector<ReplicationConfig> from_dict(
      const std::vector<std::pair<std::string, std::string>>& sources_to_destinations,
      const std::variant<ReplicationType, std::string>& type, const RunEnv& run_env,
      const std::optional<std::string>& namespace_ = std::nullopt,
      const std::optional<std::string>& user = std::nullopt);

  // {"destination", "run_env": {"env", "account_id"}, "namespace", "source", "type", "user"}
  nlohmann::json to_dict() const;
  // The stored item: the dictionary form plus "env_alias", the run environment's name.
  aws::Item to_item() const;

  // The source as text: the name itself, or the pieces as ['a', 'b'].
  std::string source_text() const;

  // Equal when destination, source and type are; who wrote it and from where do not count.
  friend bool operator==(const ReplicationConfig& a, const ReplicationConfig& b) {
    return a.destination == b.destination && a.source == b.source && a.type == b.type;
  }
};

}  // namespace zelko

template <>
struct std::hash<zelko::ReplicationConfig> {
  std::size_t operator()(const zelko::ReplicationConfig& c) const;
};
