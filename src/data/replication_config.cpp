/*
 * Builds replication mappings from table items or from pairs of source and destination, and writes
 * them back as JSON or table items. Both ways in fill an Init and leave absent fields, defaults
 * and the type text to the one constructor, so both are checked alike. Equality and the hash look
 * at destination, source and type alone, and must stay in step.
 */
#include "data/replication_config.hpp"


#include <cstdlib>

#include "util/core_utils.hpp"
#include "util/validation_error.hpp"
#include "util/list_rendering.hpp"

namespace zelko {

namespace {

using nlohmann::json;

[[noreturn]] void invalid(const std::string& message) { throw ZelkoValidationError(message); }

template <typename T>
T required(std::optional<T> v, const char* field) {
  if (!v) invalid(std::string("A replication mapping needs a ") + field + ".");
  return std::move(*v);
}

ReplicationType type_of(const std::variant<ReplicationType, std::string>& given) {
  if (const auto* member = std::get_if<ReplicationType>(&given)) return *member;
  const auto& text = std::get<std::string>(given);
  if (auto parsed = parse_replication_type(text)) return *parsed;
  invalid("Invalid replication type: " + text + ". Valid types are " + render_list(REPL_TYPES) + ".");
}

// An empty name counts as absent at both steps: alias "" with run_env "qa" gives qa, and with
// neither the result is "unknown".
RunEnv run_env_of(const std::optional<RunEnv>& run_env, const std::optional<std::string>& env_alias) {
  if (env_alias && !env_alias->empty()) return RunEnv(*env_alias);
  if (run_env && !run_env->env.empty()) return *run_env;
  return RunEnv(UNKNOWN_RUN_ENV);
}

// A text attribute of a mapping item; null counts as absent.
std::optional<std::string> text_of(const json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid(std::string("Replication attribute \"") + key + "\" must be text, not " +
                                it->type_name() + ".");
  return it->get<std::string>();
}

// The JSON form picks the variant's alternative: "/shared/a" stays a text, ["/shared/a"] becomes a
// list of one, and the two do not compare equal.
std::optional<ReplicationSource> source_of(const json& item) {
  const auto it = item.find("source");
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return ReplicationSource(it->get<std::string>());
  if (it->is_array()) {
    std::vector<std::string> pieces;
    for (const auto& piece : *it) {
      if (!piece.is_string()) invalid("Replication merge pieces must be texts.");
      pieces.push_back(piece.get<std::string>());
    }
    return ReplicationSource(std::move(pieces));
  }
  invalid(std::string("Replication attribute \"source\" must be text or a list of texts, not ") + it->type_name() +
          ".");
}

}  // namespace

std::string_view enum_value(ReplicationType type) { return type == ReplicationType::MERGE ? "merge" : "app"; }

std::optional<ReplicationType> parse_replication_type(std::string_view text) {
  // A new type must be added to this list as well as to enum_value and REPL_TYPES, or its text is
  // refused here.
  for (ReplicationType t : {ReplicationType::APP, ReplicationType::MERGE}) {
    if (enum_value(t) == text) return t;
  }
  return std::nullopt;
}

// Members are initialised in the order the struct declares them, so with several fields absent the
// error names the first of destination, namespace, source and type. The login name is looked up
// just when no user is given.
ReplicationConfig::ReplicationConfig(Init init)
    : destination(required(std::move(init.destination), "destination")),
      run_env(run_env_of(init.run_env, init.env_alias)),
      namespace_(required(std::move(init.namespace_), "namespace")),
      source(required(std::move(init.source), "source")),
      type(type_of(required(std::move(init.type), "type"))),
      user(init.user && !init.user->empty() ? std::move(*init.user) : os_login_name()) {}

ReplicationConfig ReplicationConfig::from_item(const aws::Item& item) {
  const json plain = aws::item_to_plain(item);
  Init init;
  init.destination = text_of(plain, "destination");
  init.env_alias = text_of(plain, "env_alias");
  init.namespace_ = text_of(plain, "namespace");
  init.source = source_of(plain);
  // Kept as text for the constructor to parse; a null type stays absent and is reported there as
  // missing.
  if (auto type = text_of(plain, "type")) init.type = *type;
  init.user = text_of(plain, "user");
  return ReplicationConfig(std::move(init));
}

std::vector<ReplicationConfig> ReplicationConfig::from_dict(
    const std::vector<std::pair<std::string, std::string>>& sources_to_destinations,
    const std::variant<ReplicationType, std::string>& type, const RunEnv& run_env,
    const std::optional<std::string>& namespace_, const std::optional<std::string>& user) {
  std::optional<std::string> ns = namespace_;
  std::vector<ReplicationConfig> out;
  out.reserve(sources_to_destinations.size());
  for (const auto& [source, destination] : sources_to_destinations) {
    // Runs until a namespace is known: with /app/a/x before /app/b/y, both mappings get /app/a/.
    if (!ns) ns = CoreUtils::parse_namespace(destination);
    Init init;
    init.destination = destination;
    init.run_env = run_env;
    init.namespace_ = ns;
    init.source = ReplicationSource(source);
    init.type = type;
    init.user = user;
    out.emplace_back(std::move(init));
  }
  return out;
}

nlohmann::json ReplicationConfig::to_dict() const {
  // Parentheses, since json{...} around a single value can make an array holding it.
  json src = std::holds_alternative<std::string>(source) ? json(std::get<std::string>(source))
                                                         : json(std::get<std::vector<std::string>>(source));
  return json{{"destination", destination}, {"run_env", dict_value(run_env)},
              {"namespace", namespace_},    {"source", std::move(src)},
              {"type", dict_value(type)},   {"user", user}};
}

aws::Item ReplicationConfig::to_item() const {
  json plain = to_dict();
  // from_item reads this attribute and not the run_env map, so a mapping read back keeps the name
  // but loses the account id.
  plain["env_alias"] = run_env.env;
  return aws::item_from_plain(plain);
}

std::string ReplicationConfig::source_text() const {
  if (const auto* name = std::get_if<std::string>(&source)) return *name;
  return render_list(std::get<std::vector<std::string>>(source));
}

}  // namespace zelko

// The text "['a']" and a list of the one piece a render alike and can share a hash, but equality
// still tells them apart.
std::size_t std::hash<zelko::ReplicationConfig>::operator()(const zelko::ReplicationConfig& c) const {
  return std::hash<std::string>{}(c.destination + c.source_text() + std::string(zelko::enum_value(c.type)));
}
