/*
 * Checks a request to share a parameter and stores the replication mapping for it. share() first
 * settles whether the source may be shared and can be read, then whether the destination is well
 * formed, placeable, permitted and, if asked, unoccupied. A failed check throws ShareRefused, and
 * the mapping is written as the very last step, so a refusal leaves nothing behind. write_limit_of
 * turns a role's config view into the limit that share() applies to the destination.
 */
#include "svc/parameter_sharing.hpp"

#include <algorithm>
#include <cctype>

#include "aws/errors.hpp"
#include "svc/config_view.hpp"
#include "util/core_utils.hpp"
#include "util/list_rendering.hpp"

namespace zelko {

namespace {

std::string without_marks(std::string text) {
  for (const char* mark : {"[[", "]]"}) {
    // The search resumes where the mark was erased, because the rest of the text has moved up to
    // that position.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, 2);
  }
  return text;
}

std::string plain_text(const std::string& note, const std::string& verdict) {
  const std::string first = without_marks(note);
  const std::string last = without_marks(verdict);
  // Without a note the verdict stands alone. Otherwise the note is closed as a sentence: "Denied"
  // and "Not shared." become "Denied. Not shared.", while a note ending in ".", "!" or "?" gets
  // just a space.
  if (first.empty()) return last;
  const char end = first.back();
  return first + (end == '.' || end == '!' || end == '?' ? " " : ". ") + last;
}

}  // namespace

// Anything else could never become a parameter, and the text is echoed in messages and
// stored in the mapping table.
bool is_parameter_name(const std::string& name) {
  if (name.empty() || name.size() > ParameterSharing::LONGEST_NAME || name.front() != '/') return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast. The
    // bound of 0x80 keeps out letters that a locale might add beyond ASCII.
    const auto u = static_cast<unsigned char>(ch);
    return (u < 0x80 && std::isalnum(u) != 0) || ch == '_' || ch == '.' || ch == '-' || ch == '/';
  });
}

// The base class is initialised first, so plain_text reads both texts before they are moved into
// the members.
ShareRefused::ShareRefused(std::string note, std::string verdict)
    : ValueError(plain_text(note, verdict)), note_(std::move(note)), verdict_(std::move(verdict)) {}

WriteLimit write_limit_of(std::shared_ptr<const RBACLimitedConfigView> view) {
  const Role& role = view->role();
  std::string name = role.role.empty() ? view->profile().value_or("") : role.role;
  std::vector<std::string> namespaces = view->get_authorized_namespaces();
  // The name and namespaces are taken from the view before it is moved in here. The function then
  // shares ownership of the view, so the limit may outlive the caller's pointer.
  return WriteLimit{[view = std::move(view)](const std::string& destination) {
                      return view->is_authorized_prefix(destination);
                    },
                    std::move(namespaces), std::move(name)};
}

std::string service_root_of(const std::string& service_ns) { return service_ns.empty() ? "/app" : service_ns; }

// The root is expected without a trailing slash, since the checks and messages append one.
ParameterSharing::ParameterSharing(const SsmDao& ssm, const ReplicationDao& replication, std::string service_root)
    : ssm_(ssm), replication_(replication), root_(std::move(service_root)) {}

std::optional<std::string> share_source_refusal(const std::string& source, const std::string& service_root) {
  // The added slash makes the match stop at a whole path segment: with root "/app", "/app/x" is
  // refused but "/apple/x" is not.
  if (source.rfind(service_root + "/", 0) != 0) return std::nullopt;
  return "The SOURCE of replication may not be from within the [[" + service_root + "/]] namespace.\n";
}

std::optional<std::string> ParameterSharing::source_refusal(const std::string& source) const {
  return share_source_refusal(source, root_);
}

std::string ParameterSharing::success_message(const std::string& source) {
  return "[[" + source + "]] successfully shared.";
}

ReplicationConfig ParameterSharing::share(const ShareRequest& request) const {
  const std::string& source = request.source;
  const std::string& destination = request.destination;
  if (auto refusal = source_refusal(source)) throw ShareRefused("", *refusal);

  std::optional<std::string> value;
  std::string denial;
  // A malformed source is not looked up at all; it leaves `value` empty and ends in the same
  // refusal as a name that does not exist.
  if (is_parameter_name(source)) {
    try {
      value = ssm_.get_parameter(source);
    } catch (const aws::AwsServiceError& e) {
      // Only a denied read becomes a note for the user. Other service errors, such as an outage,
      // must not be reported as a missing parameter, so they pass through.
      if (!aws::is_access_denied(e)) throw;
      denial = aws::is_decryption_denied(e) ? "You do not have access to decrypt the value of Name: [[" + source + "]]"
                                            : "You do not have access to Name: [[" + source + "]]";
    }
  }
  if (!value) {
    throw ShareRefused(denial,
                       "Either the Name you provided to share does not exist or you do not have the proper "
                       "permissions to share the provided Name.");
  }

  if (!is_parameter_name(destination)) {
    throw ShareRefused("", "The destination is not a parameter name (a \"/\" and then at most " +
                               std::to_string(LONGEST_NAME) +
                               " letters, digits, \"_\", \".\", \"-\" and \"/\"), so nothing was shared.");
  }
  // The parsed namespace is kept because the mapping stores it too.
  const auto namespace_ = CoreUtils::parse_namespace(destination);
  // Without an application namespace the back end could not place the copy.
  if (!namespace_) {
    throw ShareRefused("", "The destination " + destination + " is not under " + root_ +
                               "/<service>/, so nothing was shared.");
  }
  if (destination == source) throw ShareRefused("", "A parameter cannot be shared to itself, so nothing was shared.");
  // An absent limit allows every destination. The role name only affects the wording: "dev" gives
  // "Your role of dev", an empty one "Your role".
  if (const auto& limit = request.write_limit; limit && !limit->allows(destination)) {
    const std::string whose = limit->role.empty() ? "Your role" : "Your role of " + limit->role;
    throw ShareRefused("You do not have permissions to add config values at the path: [[" + destination + "]]",
                       whose + " may add keys under the following namespaces: " + render_list(limit->namespaces));
  }
  if (request.keep_existing) {
    // A mapping is looked for first, since its destination may not have been created yet and the
    // refusal can then name where the copies come from.
    if (const auto existing = replication_.get_config_repl(destination)) {
      throw ShareRefused("", "The destination [[" + destination + "]] already receives " + existing->source_text() +
                                 "; delete that mapping first, so nothing was shared.");
    }
    // Just the presence of a value counts here, so it is neither decrypted nor shown.
    if (ssm_.get_parameter_encrypted(destination)) {
      throw ShareRefused("", "The destination [[" + destination +
                                 "]] already exists; sharing would overwrite it, so nothing was shared.");
    }
  }

  ReplicationConfig mapping(ReplicationConfig::Init{
      .destination = destination,
      .env_alias = request.env_alias,
      .namespace_ = namespace_,
      .source = ReplicationSource(source),
      .type = std::variant<ReplicationType, std::string>(ReplicationType::APP),
      .user = request.user,
  });
  replication_.put_config_repl(mapping);
  return mapping;
}

}  // namespace zelko
