/*
 * Registers the web API's routes: the constructors bind paths to lambdas that read parameters, ask
 * a service of the request's environment, and return JSON through build_response or return_json.
 * The refresh flag must be handed on to the service getters, or the second try after an expired
 * token could meet the same sessions. Lists go through filter, sort and page in that order; audit
 * and investigation logs are hydrated as late as the filter allows. Actions on many names check
 * the whole set before they export or delete anything. The role lists are filled once, in the
 * constructors, and read by the handlers afterwards.
 */
#include "web/controllers.hpp"

#include <httplib.h>

#include <algorithm>
#include <future>

#include "aws/errors.hpp"
#include "svc/config_orchard.hpp"
#include "svc/parameter_sharing.hpp"
#include "util/core_utils.hpp"
#include "util/validation_error.hpp"
#include "util/value_error.hpp"
#include "util/thread_pool.hpp"
#include "web/console.hpp"
#include "web/records.hpp"

namespace zelko::web {

namespace {

// Gives the text a person would type into a filter: a string without its quotes, null as None, 15
// as 15, and an object or array as its JSON text.
std::string field_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return v.dump();
}

// Copies through text because the two JSON types differ in their containers. The result has its
// keys in alphabetical order, so a handler that must keep the order returns dumped text instead.
nlohmann::json to_plain(const nlohmann::ordered_json& j) { return nlohmann::json::parse(j.dump()); }

template <typename T>
nlohmann::json plain_list(const std::vector<T>& items) {
  return to_plain(json_list(items));
}

// A text field of a JSON body; BAD_REQUEST naming it when it is absent or not text.
std::string body_text(const nlohmann::json& body, const char* key) {
  if (!body.contains(key) || !body.at(key).is_string()) throw BadRequestParameters("Missing " + std::string(key), {key});
  return body.at(key).get<std::string>();
}

// Hydrations of the investigation pages run on their own small pool, as each may decrypt.
constexpr std::size_t HYDRATION_WORKERS = 20;

// Results come back in the order of logs, whatever order the tasks finish in, because the futures
// are read in the order of submission. A hydration that throws does so again at get(), which fails
// the whole request.
std::vector<UserLog> hydrate_all(const UsageTrackingService& usage, const std::vector<UserLog>& logs) {
  // Returns before the pool is made, whose size would otherwise be zero. 15 logs get 15 workers,
  // 300 get 20.
  if (logs.empty()) return {};
  ThreadPool pool(std::min(HYDRATION_WORKERS, logs.size()));
  std::vector<std::future<UserLog>> pending;
  pending.reserve(logs.size());
  for (const auto& log : logs) pending.push_back(pool.submit([&usage, log] { return usage.hydrate_user_log(log); }));
  std::vector<UserLog> out;
  out.reserve(logs.size());
  for (auto& f : pending) out.push_back(f.get());
  return out;
}

// Records sorted by the request's sort key, compared in their JSON form as the lists of
// plain JSON are.
template <typename T>
std::vector<T> sort_records(const Paging& paging, std::vector<T> records) {
  std::vector<std::pair<nlohmann::json, T>> keyed;
  keyed.reserve(records.size());
  for (auto& r : records) {
    // The key is taken from the record's JSON form before the move empties r. A record without the
    // field gets null, which sorts below the other JSON types and so comes first when ascending.
    auto j = to_plain(json_of(r));
    auto key = j.value(paging.sort_key, nlohmann::json());
    keyed.emplace_back(std::move(key), std::move(r));
  }
  // Descending swaps the operands instead of reversing the result, so records with equal keys keep
  // their incoming order both ways.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return paging.ascending ? a.first < b.first : b.first < a.first;
  });
  std::vector<T> out;
  out.reserve(keyed.size());
  for (auto& [key, r] : keyed) out.push_back(std::move(r));
  return out;
}

// The records of the requested page, and the paging fields around them.
template <typename T>
std::vector<T> page_records(const Paging& paging, const std::vector<T>& sorted_records) {
  std::vector<T> page;
  const auto total = static_cast<long long>(sorted_records.size());
  // Pages count from 0. With 40 records of size 15 the bound is 40 / 15 = 2, so page 2 holds
  // records 30 to 39 and page 3 is empty. Testing by division first keeps page * size at or below
  // total, where a huge page number could overflow the product.
  if (paging.page >= 0 && paging.size > 0 && paging.page <= total / paging.size) {
    const long long from = paging.page * paging.size;
    for (long long i = from; i < std::min(total, from + paging.size); ++i) {
      page.push_back(sorted_records[static_cast<std::size_t>(i)]);
    }
  }
  return page;
}

nlohmann::json page_answer(const Paging& paging, nlohmann::json items, std::size_t total) {
  nlohmann::json out = paginated(nlohmann::json::array(), paging.page, paging.size);
  out["data"] = std::move(items);
  out["total"] = total;
  return out;
}

// A list of parameter names in a JSON body; BAD_REQUEST naming it when it is not one.
std::vector<std::string> body_names(const nlohmann::json& body) {
  if (!body.contains("names") || !body.at("names").is_array() || body.at("names").empty()) {
    throw BadRequestParameters("Missing names", {"names"});
  }
  std::vector<std::string> names;
  for (const auto& n : body.at("names")) {
    if (!n.is_string() || n.get<std::string>().empty()) throw BadRequestParameters("Invalid names", {"names"});
    names.push_back(n.get<std::string>());
  }
  // ["/b", "/a", "/b"] becomes ["/a", "/b"]: a name given twice is exported, deleted and counted
  // once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The roles the browser may choose from. A run with --profile has no stored role list: the
// profile's own credentials are its one role, the same one every command of such a run acts as.
std::vector<AssumableRole> roles_of(const CLIDefaults& d) {
  return d.provider == Provider::PROFILE ? std::vector<AssumableRole>{AssumableRole::from_profile(
                                               d.user.value_or(d.run_env.env))}
                                         : d.assumable_roles;
}

// How the page names an environment's role (as in its role menu).
std::string role_label(const AssumableRole& role) {
  // A profile gives "profile dev", a stored role "dev / admin", and an entry without a role "dev /
  // ?"; /compare uses the result as the label of an environment.
  if (role.provider_name && *role.provider_name == "profile" && role.profile) return "profile " + *role.profile;
  return role.run_env.env + " / " + (role.role ? role.role->role : std::string("?"));
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const aws::AwsServiceError& e) {
    if (aws::is_access_denied(e)) return "This role may not read there (" + e.code() + ").";
    return e.code() + (e.message().empty() ? std::string() : ": " + e.message());
  } catch (const ZelkoValidationError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The highlighting marks of the command line's messages, left out of the page's texts.
std::string plain_text(std::string text) {
  for (const char* mark : {"[[", "]]"}) {
    // Each erase shortens the text, so the search comes to an end. "[[/app/x]] is taken\n" becomes
    // "/app/x is taken".
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 2);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Case counts, and one field containing the filter is enough; field names are not searched. No
// filter matches each record, an empty filter those with at least one field, and None finds null
// fields.
bool record_matches(const nlohmann::json& record, const std::optional<std::string>& filter) {
  if (!filter) return true;
  for (const auto& [key, value] : record.items()) {
    if (field_text(value).find(*filter) != std::string::npos) return true;
  }
  return false;
}

Paging Paging::of(const Controller& c, const std::string& default_sort_key) {
  Paging p;
  p.page = c.get_number("page", false, 0);
  p.size = c.get_number("size", false, 15);
  // The dereferences rely on get_param returning the default when the parameter is absent. A
  // direction other than asc, such as ASC, sorts descending.
  p.sort_key = *c.get_param("sort-key", false, default_sort_key);
  p.ascending = *c.get_param("sort-direction", false, std::string("asc")) == "asc";
  return p;
}

// Takes the list by value and sorts that copy. An item without the field is compared as null and
// so comes first when ascending; equal keys keep their order in both directions.
nlohmann::json Paging::sorted(nlohmann::json items) const {
  auto key_of = [&](const nlohmann::json& item) {
    const auto it = item.find(sort_key);
    return it == item.end() ? nlohmann::json(nullptr) : *it;
  };
  std::stable_sort(items.begin(), items.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    return ascending ? key_of(a) < key_of(b) : key_of(b) < key_of(a);
  });
  return items;
}

nlohmann::json Paging::page_of(const nlohmann::json& sorted_items) const {
  return paginated(sorted_items, page, size);
}

// ---- /user ----------------------------------------------------------------------------

UserController::UserController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/user", registry, std::move(defaults)) {
  // The constructor's parameter named defaults has been moved into the base and hides the
  // accessor, so the values are read through this->defaults().
  const auto& d = this->defaults();
  roles_ = roles_of(d);
  user_["name"] = d.user.value_or("");
  user_["role"] = d.role ? json_of(*d.role) : nlohmann::ordered_json(nullptr);
  user_["assumable_roles"] = json_list(roles_);
  user_["enabled_regions"] = d.enabled_regions.empty() ? std::vector<std::string>{d.region} : d.enabled_regions;

  add("/user", "GET", return_json([this] { return nlohmann::json(user_.dump()); }));
  add("/authed-keys", "GET", return_json([this] {
        return nlohmann::json(json_list(rbac_view()->get_authorized_kms_keys_full(get_environment().role.run_env))
                                  .dump());
      }));
  add("/authed-role", "GET", return_json([this] {
        const auto env = get_environment();
        const auto view = rbac_view();
        nlohmann::ordered_json j;
        j["assumable_role"] = json_of(env.role);
        j["authed_kms_keys"] = json_list(view->get_authorized_kms_keys_full(env.role.run_env));
        j["authed_namespaces"] = view->get_authorized_namespaces();
        return nlohmann::json(j.dump());
      }));
  add("/reauth", "POST", build_response([this](bool) {
        const auto mfa = get_param("mfa", false);
        std::vector<GlobalEnvironment> envs;
        // Each role is paired with each region: 2 roles and 3 regions make 6 environments to
        // authenticate. The environment headers are not read, so this works before the browser has
        // chosen any.
        for (const auto& role : roles_) {
          for (const auto& region : user_["enabled_regions"]) envs.push_back({role, region.get<std::string>()});
        }
        this->registry().auth_roles(envs, mfa);
        return ZelkoResponse::ok(nlohmann::json::object());
      }));
  // Both environment headers must still be there, as get_environment demands them; the value of
  // the region header is then set aside.
  add("/regions", "GET", build_response([this](bool refresh) {
        // The browser asks before it has chosen a region: the defaults' region is used.
        const GlobalEnvironment env{get_environment().role, this->defaults().region};
        return ZelkoResponse::ok({{"regions", this->registry().config_svc(env, refresh)->get_all_regions()}});
      }));
  // The name a person goes by, for the page's header: a run with --profile knows its profile
  // only, so the login name of the one running it stands in.
  add("/identity", "GET", return_json([this] {
        const auto& ds = this->defaults();
        const std::string name =
            ds.provider == Provider::PROFILE || !ds.user || ds.user->empty() ? os_login_name() : *ds.user;
        return nlohmann::json({{"name", name}, {"login", os_login_name()}});
      }));
}

// ---- /config --------------------------------------------------------------------------

ConfigController::ConfigController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/config", registry, std::move(defaults)) {
  add("", "GET", build_response([this](bool refresh) {
        const std::string name = *get_param("name");
        const std::string type = *get_param("type");
        // Type is required; version is not and defaults to 0. For type simple the version is still
        // parsed, so a malformed one is refused, but it is not passed on.
        const long long version = get_number("version", false, 0);
        const Zel zel = type == "simple" ? config_svc(refresh)->get_zel_simple(name)
                                         : config_svc(refresh)->get_zel(name, version);
        if (zel.is_missing()) return ZelkoResponse::failure(ZelkoError::zel_missing());
        return ZelkoResponse::ok(zel.to_dict());
      }));
  add("", "POST", build_response([this](bool refresh) {
        config_svc(refresh)->save(Zel::from_map(body()));
        return ZelkoResponse::ok(nlohmann::json::object());
      }));
  add("", "DELETE", build_response([this](bool refresh) {
        config_svc(refresh)->delete_(*get_param("name"));
        return ZelkoResponse::ok(nlohmann::json::object());
      }));
  add("/names", "GET", build_response([this](bool refresh) {
        const auto filter = get_param("filter", false);
        const auto svc = config_svc(refresh);
        return ZelkoResponse::ok(
            {{"names", filter ? svc->get_parameter_names_by_filter(*filter) : svc->get_parameter_names()}});
      }));
  add("/tree", "GET", build_response([this](bool refresh) {
        // Names come from the role's limited view and not from config_svc, so the tree can differ
        // from /names. The set sorts them and drops duplicates before the tree is built.
        const auto names = rbac_view(refresh)->get_config_names();
        return ZelkoResponse::ok(
            to_plain(ConfigOrchard::from_names(std::set<std::string>(names.begin(), names.end())).to_ordered_json()));
      }));
  add("/isEncrypted", "GET", build_response([this](bool refresh) {
        const auto encrypted = config_svc(refresh)->is_encrypted(*get_param("name"));
        return ZelkoResponse::ok({{"is_encrypted", encrypted.value_or(false)}});
      }));
  add("/isReplDest", "GET", build_response([this](bool refresh) {
        return ZelkoResponse::ok({{"is_repl_dest", config_svc(refresh)->is_replication_destination(*get_param("name"))}});
      }));
  add("/isReplSource", "GET", build_response([this](bool refresh) {
        return ZelkoResponse::ok({{"is_repl_source", config_svc(refresh)->is_replication_source(*get_param("name"))}});
      }));
  // The browser may keep this and the next answer for 30 seconds; they hold a key id or a
  // mapping's source, not a value of a parameter, as client_cache demands.
  add("/replicationKey", "GET", client_cache(30, build_response([this](bool refresh) {
        return ZelkoResponse::ok({{"kms_key_id", config_svc(refresh)->get_replication_key()}});
      })));
  add("/replicationSource", "GET", client_cache(30, build_response([this](bool refresh) {
        const auto mapping = config_svc(refresh)->get_replication_config(*get_param("name"));
        return ZelkoResponse::ok({{"source", mapping ? nlohmann::json(mapping->source_text()) : nlohmann::json(nullptr)}});
      })));
  add("/replicationDestinations", "GET", build_response([this](bool refresh) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& m : config_svc(refresh)->get_replication_configs_by_source(*get_param("name"))) {
          out.push_back(m.to_dict());
        }
        return ZelkoResponse::ok(out);
      }));
  add("/replicationConfig", "GET", build_response([this](bool refresh) {
        const auto mapping = config_svc(refresh)->get_replication_config(*get_param("name"));
        return ZelkoResponse::ok(mapping ? mapping->to_dict() : nlohmann::json::object());
      }));
  add("/kmsKeys", "GET", build_response([this](bool refresh) {
        return ZelkoResponse::ok(plain_list(config_svc(refresh)->get_all_encryption_keys()));
      }));
  add("/decrypt", "POST", build_response([this](bool refresh) {
        const auto b = body();
        const auto decrypted =
            config_svc(refresh)->decrypt(body_text(b, "parameter_name"), body_text(b, "encrypted_string"));
        return ZelkoResponse::ok({{"decrypted_value", decrypted ? nlohmann::json(*decrypted) : nlohmann::json()}});
      }));
  // Beyond what the command line checks: the page never replaces a mapping or a parameter
  // that is already there, and shares only into namespaces the role may write.
  add("/share", "POST", build_response([this](bool refresh) {
        const auto b = body();
        ShareRequest request;
        request.source = body_text(b, "source");
        request.destination = body_text(b, "destination");
        // Taken from the login that runs the server and not from the body, so the page cannot name
        // another person as the one sharing.
        request.user = os_login_name();
        request.keep_existing = true;
        request.write_limit = write_limit_of(rbac_view(refresh));
        const auto mapping = config_svc(refresh)->share(request, service_root_of(this->defaults().service_ns));
        return ZelkoResponse::ok(mapping.to_dict());
      }));
  add_console_routes();
}

SnapshotSource ConfigController::live_snapshots(bool refresh) const {
  // A refusal comes back as a snapshot with its error set, so /compare can show it beside the
  // environments that were read. The returned function holds this and must not outlive the
  // controller. It takes its environment as an argument, as /compare runs it on threads that have
  // no current request.
  return [this, refresh](const GlobalEnvironment& env, const std::string& label, const std::string& prefix) {
    if (!this->registry().rbac_view(env, refresh)->is_authorized_prefix(prefix)) {
      EnvironmentSnapshot s;
      s.label = label;
      s.error = "This role may not read under " + prefix + ".";
      return s;
    }
    const auto& ssm = this->registry().config_svc(env, refresh)->zel_service().dao();
    // As `config diff` reads it, so that the page reports the same key differences.
    return read_snapshot(ssm, label, prefix);
  };
}

// The columns, comparisons and actions on many names of the page's parameter views.
void ConfigController::add_console_routes() {
  roles_ = roles_of(defaults());
  add("/list", "GET", build_response([this](bool refresh) {
        const auto& ssm = config_svc(refresh)->zel_service().dao();
        return ZelkoResponse::ok({{"parameters", listing_rows(ssm.get_all_parameters({"/"}))}});
      }));
  add("/metadata", "GET", build_response([this](bool refresh) {
        const std::string name = *get_param("name");
        const auto svc = config_svc(refresh);
        nlohmann::json out = parameter_metadata(svc->zel_service().dao(), name);
        // parameter_metadata gives an empty object for an unknown name and for nothing else: a
        // found one has its keys set, if only to null.
        if (out.empty()) return ZelkoResponse::failure(ZelkoError::zel_missing());
        // Parameter Store leaves the writer out when it cannot tell it; the audit log may know.
        out["last_changed_by"] = out["last_modified_user"];
        out["last_changed_by_from"] = out["last_modified_user"].is_null() ? nlohmann::json(nullptr) : "parameter-store";
        if (out["last_changed_by"].is_null()) {
          try {
            const auto logs = audit_svc(refresh)->get_parameter_logs(name);
            // max_element makes no demand on the order of the logs; for an empty list it returns
            // end, which the test below must rule out before newest is read.
            const auto newest = std::max_element(logs.begin(), logs.end(),
                                                 [](const AuditLog& a, const AuditLog& b) { return a.time < b.time; });
            if (newest != logs.end() && !newest->user.empty()) {
              out["last_changed_by"] = newest->user;
              out["last_changed_by_from"] = "audit";
            }
          } catch (const std::exception& e) {
            // Without the audit log the field stays empty; the rest of the page is no less true.
          }
        }
        const std::string root = service_root_of(this->defaults().service_ns);
        const auto refusal = share_source_refusal(name, root);
        // refusal is empty when sharing is allowed, and otherwise holds the command line's
        // message, which plain_text strips of its marks.
        out["share"] = {{"allowed", !refusal},
                        {"rule", "Parameters outside " + root + "/ can be shared into an application's namespace; "
                                 "parameters under " + root + "/ only ever receive copies."},
                        {"refusal", refusal ? nlohmann::json(plain_text(*refusal)) : nlohmann::json(nullptr)}};
        return ZelkoResponse::ok(out);
      }));
  add("/compare", "GET", build_response([this](bool refresh) {
        const std::string ns = *get_param("namespace");
        if (!ns.starts_with("/")) throw ValueError("The namespace " + ns + " must begin with \"/\", such as /app/orders.");
        // The region of the request applies to the whole comparison: the roles vary, the region
        // does not. 3 roles give 3 environments, in the order of roles_.
        const std::string region = get_environment().region;
        std::vector<std::pair<GlobalEnvironment, std::string>> envs;
        for (const auto& role : roles_) envs.push_back({GlobalEnvironment{role, region}, role_label(role)});
        const SnapshotSource read = snapshots_ ? snapshots_ : live_snapshots(refresh);
        std::vector<std::future<EnvironmentSnapshot>> pending;
        for (const auto& [env, label] : envs) {
          // read and ns are captured by reference, which holds because a future from std::async
          // waits in its destructor and pending is destroyed before them, even when an exception
          // leaves the loop. env and label are copied into the task. The tasks run off the
          // request's thread, so get_environment() would throw in them.
          pending.push_back(std::async(std::launch::async, [&read, env, label, &ns] {
            try {
              return read(env, label, ns);
            } catch (...) {
              // A failure stays with its own environment, so one that cannot be read does not
              // spoil the rest. This includes an expired token, which therefore does not lead to
              // the second call with refresh.
              EnvironmentSnapshot s;
              s.label = label;
              s.error = failure_text(std::current_exception());
              return s;
            }
          }));
        }
        std::vector<EnvironmentSnapshot> snapshots;
        for (auto& p : pending) snapshots.push_back(p.get());
        nlohmann::json out = compare_snapshots(snapshots);
        out["namespace"] = ns;
        out["region"] = region;
        return ZelkoResponse::ok(out);
      }));
  // The export of `config export`, for names chosen on the page instead of prefixes.
  add("/export", "POST", build_response([this](bool refresh) {
        const auto b = body();
        const auto names = body_names(b);
        // A format that is absent or not text falls back to dotenv; a text that names no known
        // format is refused below.
        const std::string format_name = b.contains("format") && b["format"].is_string() ? b["format"].get<std::string>()
                                                                                       : "dotenv";
        const auto format = parse_export_format(format_name);
        if (!format) throw ValueError("Unknown format " + format_name + ". Choose one of: " + export_format_names() + ".");
        const auto view = rbac_view(refresh);
        // Each name is checked before the first value is read, so a single name outside the role's
        // namespaces stops the export with nothing fetched.
        for (const auto& name : names) {
          if (!name.starts_with("/")) throw ValueError("The name " + name + " must begin with \"/\".");
          if (!view->is_authorized_prefix(name)) {
            throw ValueError("Provided prefix of " + name + " is not in a valid authorized namespace.");
          }
        }
        const auto found = config_svc(refresh)->zel_service().dao().get_parameter_values(names, true);
        // The answer is matched by name, not by position, so it may lack names or come in another
        // order. Going through names again afterwards finds the missing ones and keeps the values
        // in sorted order.
        std::map<std::string, std::string> by_name;
        for (const auto& p : found) by_name[p.at("Name").get<std::string>()] = p.value("Value", std::string());
        std::vector<std::string> missing;
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& name : names) {
          const auto it = by_name.find(name);
          if (it == by_name.end()) missing.push_back(name);
          else values.emplace_back(name, it->second);
        }
        // A partial export could pass for a whole one, so one missing name stops it; the message
        // lists each of them.
        if (!missing.empty()) {
          std::string list;
          for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
          throw ValueError("Nothing was exported: these names do not exist: " + list + ".");
        }
        return ZelkoResponse::ok({{"text", export_selection(values, *format)},
                                  {"file_name", export_file_name(*format)},
                                  {"count", values.size()}});
      }));
  // What deleting the names would do, for the one confirmation that lists them all.
  add("/bulk-delete/plan", "POST", build_response([this](bool refresh) {
        const auto names = body_names(body());
        const auto svc = config_svc(refresh);
        nlohmann::json items = nlohmann::json::array();
        bool refused = false;
        for (const auto& name : names) {
          nlohmann::json item{{"name", name}, {"replication", nullptr}, {"destinations", nlohmann::json::array()},
                              {"mapped_by", nullptr}};
          // Sources are looked up first, so a name that is both source and destination shows as
          // source. One source sets refused for the whole plan, as /bulk-delete then deletes none
          // of the names.
          if (const auto sources = svc->get_replication_configs_by_source(name); !sources.empty()) {
            item["replication"] = "source";
            for (const auto& m : sources) item["destinations"].push_back(m.destination);
            refused = true;
          } else if (const auto mapping = svc->get_replication_config(name)) {
            item["replication"] = "destination";
            item["mapped_by"] = mapping->user;
          }
          items.push_back(std::move(item));
        }
        return ZelkoResponse::ok({{"items", items}, {"refused", refused}});
      }));
  // Deletes the names with the replication guards of a single delete: nothing at all while one
  // of them is a source that others copy from; a destination's mapping goes with it.
  add("/bulk-delete", "POST", build_response([this](bool refresh) {
        const auto names = body_names(body());
        const auto svc = config_svc(refresh);
        // Looked up again here, as a mapping may have been made since the plan was shown. When /a
        // is copied to /b and /c, and /d to /e, the text reads "/a replicates to /b, /c; /d
        // replicates to /e".
        std::string sources;
        for (const auto& name : names) {
          const auto mappings = svc->get_replication_configs_by_source(name);
          if (mappings.empty()) continue;
          std::string to;
          for (const auto& m : mappings) to += (to.empty() ? "" : ", ") + m.destination;
          sources += (sources.empty() ? "" : "; ") + name + " replicates to " + to;
        }
        if (!sources.empty()) {
          throw ValueError("Nothing was deleted. Sources of replication may not be deleted while they replicate (" +
                           sources + "); delete their destinations first.");
        }
        nlohmann::json deleted = nlohmann::json::array();
        nlohmann::json failed = nlohmann::json::array();
        // From here on names succeed or fail one by one, and the answer has to say which: a
        // failure is recorded and the loop goes on. A service error is caught here too, so an
        // expired token lands in failed and does not make build_response run the deletes again.
        for (const auto& name : names) {
          try {
            svc->delete_(name);
            deleted.push_back(name);
          } catch (const aws::AwsServiceError& e) {
            // A name already gone is what was asked for, so sending the same list again after a
            // lost answer reports it as deleted.
            if (e.code() == "ParameterNotFound") {
              deleted.push_back(name);
            } else {
              failed.push_back({{"name", name},
                                {"reason", aws::is_access_denied(e) ? "You do not have permissions to delete: " + name
                                                                    : failure_text(std::current_exception())}});
            }
          } catch (const std::exception& e) {
            failed.push_back({{"name", name}, {"reason", std::string(e.what())}});
          }
        }
        return ZelkoResponse::ok({{"deleted", deleted}, {"failed", failed}});
      }));
}

// ---- /maintenance ---------------------------------------------------------------------

MaintenanceController::MaintenanceController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/maintenance", registry, std::move(defaults)) {
  add("/unrotated-secrets", "GET", build_response([this](bool refresh) {
        const auto paging = Paging::of(*this);
        // filter and before go to the service; the page is then cut from the sorted JSON of what
        // it returns. Without a before parameter the service gets an empty optional, not 0.
        const auto logs =
            audit_svc(refresh)->get_unrotated_secret_logs(get_param("filter", false), get_optional_number("before"));
        return ZelkoResponse::ok(paging.page_of(paging.sorted(plain_list(logs))));
      }));
}

// ---- /audit ---------------------------------------------------------------------------

AuditController::AuditController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/audit", registry, std::move(defaults)) {
  add("/logs", "GET", build_response([this](bool refresh) {
        const auto paging = Paging::of(*this);
        const auto filter = get_param("filter", false);
        const auto name = get_param("name", false);
        const auto audit = audit_svc(refresh);
        std::vector<AuditLog> logs;
        // The two ways in differ: with a name, that parameter's logs are filtered here against
        // their fields, and type, before and after are not read. Without one, the service gets
        // these conditions.
        if (name) {
          for (const auto& log : audit->get_parameter_logs(*name)) {
            if (record_matches(to_plain(json_of(log)), filter)) logs.push_back(log);
          }
        } else {
          logs = audit->get_audit_logs_matching(filter, get_param("type", false), get_optional_number("before"),
                                                get_optional_number("after"));
        }
        // Sorted as records, so that the page can be hydrated record by record afterwards.
        const auto sorted = sort_records(paging, std::move(logs));
        std::string one_page = get_param("one-page", false).value_or("");
        // Makes True and TRUE count as well. The lambda takes unsigned char because tolower is
        // undefined for negative char values other than EOF.
        std::transform(one_page.begin(), one_page.end(), one_page.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The single page is the bare list of sorted records, without paging fields and without
        // hydration.
        if (one_page == "true") return ZelkoResponse::ok(plain_list(sorted));
        nlohmann::json page = nlohmann::json::array();
        // With 400 logs and size 15 the first page hydrates 15, one after another on this thread;
        // the total below still says 400.
        for (const auto& log : page_records(paging, sorted)) page.push_back(to_plain(json_of(audit->hydrate_audit_log(log))));
        const auto out = page_answer(paging, std::move(page), sorted.size());
        return ZelkoResponse::ok(out);
      }));
  add("/logs/details", "GET", build_response([this](bool refresh) {
        // Both parameters are needed to find one entry; when there is none the answer is an empty
        // object and not a failure.
        const auto details = audit_svc(refresh)->get_audit_log_details(*get_param("parameter"), get_number("time"));
        return ZelkoResponse::ok(details ? to_plain(json_of(*details)) : nlohmann::json::object());
      }));
}

// ---- /usage ---------------------------------------------------------------------------

UsageController::UsageController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/usage", registry, std::move(defaults)) {
  add("/users", "GET", build_response([this](bool refresh) {
        const auto filter = get_param("filter", false);
        std::vector<std::string> users;
        for (const auto& u : usage_svc(refresh)->get_user_list()) {
          if (!filter || u.find(*filter) != std::string::npos) users.push_back(u);
        }
        return ZelkoResponse::ok({{"users", users}});
      }));
  add("/ulogs", "GET", client_cache(30, build_response([this](bool refresh) {
        const auto paging = Paging::of(*this, "last_updated");
        // Needed even when user is given, though it is passed on only without one: a request
        // lacking it fails before the service is asked.
        const long long since = get_number("not-retrieved-since");
        const auto filter = get_param("filter", false);
        const auto user = get_param("user", false);
        const auto usage = usage_svc(refresh);
        const auto logs = user ? usage->get_user_usage_logs(*user, filter) : usage->get_usage_logs(since, filter);
        return ZelkoResponse::ok(paging.page_of(paging.sorted(plain_list(logs))));
      })));
}

// ---- /investigate ---------------------------------------------------------------------

namespace {

ZelkoResponse investigation_page(const Controller& c, const UsageTrackingService& usage, std::vector<UserLog> logs) {
  const auto paging = Paging::of(c);
  // Cuts by time first, since that needs no hydration and leaves fewer records for the filter to
  // hydrate. The bound is exclusive: with before=100 a record at 100 goes and one at 99 stays.
  if (const auto before = c.get_optional_number("before")) {
    std::erase_if(logs, [&](const UserLog& l) { return l.time >= *before; });
  }
  if (const auto filter = c.get_param("filter", false)) {
    // The filter looks at values as they were, so every record is hydrated first.
    auto hydrated = hydrate_all(usage, logs);
    std::erase_if(hydrated, [&](const UserLog& l) { return !record_matches(to_plain(json_of(l)), filter); });
    logs = std::move(hydrated);
  }
  const auto sorted = sort_records(paging, std::move(logs));
  // Without a filter this is the only hydration: 400 records at size 15 cost at most 15 of them,
  // and the sort above ran on records not yet hydrated. The total is counted after both cuts and
  // before paging.
  const auto out = page_answer(paging, plain_list(hydrate_all(usage, page_records(paging, sorted))), sorted.size());
  return ZelkoResponse::ok(out);
}

}  // namespace

InvestigationController::InvestigationController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("/investigate", registry, std::move(defaults)) {
  add("/user-logs", "GET", build_response([this](bool refresh) {
        const auto usage = usage_svc(refresh);
        return investigation_page(*this, *usage, usage->get_user_activity(*get_param("user")));
      }));
  add("/parameter-logs", "GET", build_response([this](bool refresh) {
        const auto usage = usage_svc(refresh);
        return investigation_page(*this, *usage, usage->get_parameter_activity(*get_param("name")));
      }));
}

// ---- /ots -----------------------------------------------------------------------------

OTSController::OTSController(ServiceRegistry& registry, CLIDefaults defaults)
    : Controller("", registry, std::move(defaults)) {
  add("/ots", "GET", build_response([this](bool refresh) {
        const auto id = get_param("secretId", false);
        // An absent or malformed id gets the same answer as an unknown one, before the service is
        // asked.
        if (!id || !OTSService::split_secret_id(*id)) return ZelkoResponse::failure(ZelkoError::ots_missing());
        const auto value = ots_svc(refresh)->get_ots(*id);
        if (!value) return ZelkoResponse::failure(ZelkoError::ots_missing());
        return ZelkoResponse::ok({{"ots_value", *value}});
      }));
  add("/ots", "PUT", build_response([this](bool refresh) {
        const auto b = body();
        if (!b.contains("value") || !b.at("value").is_string() || b.at("value").get<std::string>().empty()) {
          throw BadRequestParameters("Missing value", {"value"});
        }
        if (!b.contains("expires_in") || !b.at("expires_in").is_number()) {
          throw BadRequestParameters("Missing expires_in", {"expires_in"});
        }
        // The hours are tested before anything is stored; refuse_hours gives the reason as text,
        // or nothing when they are accepted.
        if (const auto refusal = OTSService::refuse_hours(b.at("expires_in").get<double>())) throw ValueError(*refusal);
        const std::string id = ots_svc(refresh)->put_ots(b.at("value").get<std::string>(), b.at("expires_in").get<double>());
        // An empty id is treated as a failure to store; as a ValueError it becomes a bad request
        // envelope with this text, not a plain 500.
        if (id.empty()) throw ValueError("One-time-secret storage failure. Please retry.");
        return ZelkoResponse::ok({{"secret_id", id}});
      }));
}

}  // namespace zelko::web
