/*
 * Shapes Parameter Store answers into the JSON the page reads and renders chosen values as an
 * export. Small readers turn an absent or ill-typed field into null, so a row, or the metadata of
 * a parameter that exists, has a fixed set of keys and the page needs no test for a missing one.
 * Metadata joins two calls, the parameter itself and the newest entry of its paged history,
 * because labels and policies are taken from the history. Nothing is kept between calls; the
 * service client comes in with the SsmDao.
 */
#include "web/console.hpp"

#include <array>
#include <cmath>
#include <set>
#include <stdexcept>

#include "aws/errors.hpp"
#include "util/value_error.hpp"

namespace zelko::web {

namespace {

using json = nlohmann::json;

json text_or_null(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() && !it->get<std::string>().empty() ? *it : json(nullptr);
}

// Parameter Store's times are seconds since the epoch, with a fraction.
// Parameter Store writes "N/A" where it cannot tell who wrote a version.
json user_or_null(const json& entry, const char* key) {
  json user = text_or_null(entry, key);
  return user.is_string() && user.get<std::string>() == "N/A" ? json(nullptr) : user;
}

// 1609668245.123 becomes 1609668245123. Rounding matters because the product of a double can land
// just under the whole number, where a plain cast would drop a millisecond.
json ms_or_null(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return nullptr;
  return static_cast<long long>(std::llround(it->get<double>() * 1000.0));
}

json number_or_null(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number() ? *it : json(nullptr);
}

// The newest entry of a parameter's history, values left encrypted (they are not shown).
json newest_history_entry(const SsmDao& ssm, const std::string& name) {
  json newest = json::object();
  std::optional<std::string> token;
  // The first request carries no token; each later one passes on the token of the answer before
  // it, until an answer has none or an empty one. The pages are read to the end because the code
  // does not assume where the newest version stands.
  do {
    json input{{"Name", name}, {"WithDecryption", false}};
    if (token) input["NextToken"] = *token;
    const json answer = ssm.client().call("GetParameterHistory", input);
    const auto page = answer.find("Parameters");
    if (page != answer.end() && page->is_array()) {
      for (const auto& entry : *page) {
        // The first entry is taken as it comes. After that a null version, from an entry without a
        // number, sorts below a number in JSON comparison and cannot displace one; equal versions
        // keep the earlier entry.
        if (!newest.contains("Version") || number_or_null(entry, "Version") > newest["Version"]) newest = entry;
      }
    }
    const auto next = answer.find("NextToken");
    token = next != answer.end() && next->is_string() && !next->get<std::string>().empty()
                ? std::optional<std::string>(next->get<std::string>())
                : std::nullopt;
  } while (token);
  return newest;
}


}  // namespace

json listing_rows(const std::vector<json>& described) {
  json rows = json::array();
  for (const auto& p : described) {
    if (!p.contains("Name") || !p["Name"].is_string()) continue;
    json row;
    row["name"] = p["Name"];
    row["type"] = text_or_null(p, "Type");
    row["tier"] = text_or_null(p, "Tier");
    row["last_modified"] = ms_or_null(p, "LastModifiedDate");
    row["description"] = text_or_null(p, "Description");
    row["version"] = number_or_null(p, "Version");
    row["user"] = user_or_null(p, "LastModifiedUser");
    row["data_type"] = text_or_null(p, "DataType");
    rows.push_back(std::move(row));
  }
  return rows;
}

json parameter_metadata(const SsmDao& ssm, const std::string& name) {
  json current;
  json newest;
  try {
    current = ssm.client().call("GetParameter", {{"Name", name}, {"WithDecryption", false}}).value("Parameter", json::object());
    newest = newest_history_entry(ssm, name);
  } catch (const aws::AwsServiceError& e) {
    // Either call may report this, for instance when the name is deleted between the two; the
    // empty object tells the caller it is missing. Other service errors go on to the caller.
    if (e.code() == "ParameterNotFound") return json::object();
    throw;
  }
  json out;
  out["arn"] = text_or_null(current, "ARN");
  out["data_type"] = text_or_null(current, "DataType");
  if (out["data_type"].is_null()) out["data_type"] = text_or_null(newest, "DataType");
  json labels = json::array();
  if (newest.contains("Labels") && newest["Labels"].is_array()) {
    for (const auto& l : newest["Labels"]) {
      if (l.is_string()) labels.push_back(l);
    }
  }
  out["labels"] = labels;
  json policies = json::array();
  if (newest.contains("Policies") && newest["Policies"].is_array()) {
    for (const auto& p : newest["Policies"]) {
      // Parameter Store gives the type as text and the policy as JSON text; some emulators give
      // both as the policy object itself.
      json policy;
      const json type = p.value("PolicyType", json());
      // An object {"Type": "Expiration"} yields "Expiration", the same as plain text would. A
      // policy given as an object is dumped to text below, so the page gets text or null in both
      // forms.
      policy["type"] = type.is_object() ? type.value("Type", json()) : text_or_null(p, "PolicyType");
      policy["status"] = text_or_null(p, "PolicyStatus");
      const json text = p.value("PolicyText", json());
      policy["text"] = text.is_object() || text.is_array() ? json(text.dump()) : text_or_null(p, "PolicyText");
      policies.push_back(std::move(policy));
    }
  }
  out["policies"] = policies;
  out["last_modified"] = ms_or_null(current, "LastModifiedDate");
  if (out["last_modified"].is_null()) out["last_modified"] = ms_or_null(newest, "LastModifiedDate");
  out["last_modified_user"] = user_or_null(newest, "LastModifiedUser");
  out["tier"] = text_or_null(newest, "Tier");
  out["version"] = number_or_null(current, "Version");
  return out;
}

std::string value_digest(std::string_view value) { return process_digester().digest(value); }

std::string export_selection(const std::vector<std::pair<std::string, std::string>>& values, ExportFormat format) {
  if (values.empty()) throw ValueError("Choose at least one parameter to export.");
  // One group, as the parameters of one prefix are: two that become one variable are refused.
  return render_export(format, map_to_env(PrefixParameters{values}));
}

std::string export_file_name(ExportFormat format) {
  // There is no default label, so a compiler that checks enum switches can point at a format added
  // without a name; the return after the switch answers a value outside the listed ones.
  switch (format) {
    case ExportFormat::Dotenv: return "zelko-export.env";
    case ExportFormat::Json: return "zelko-export.json";
    case ExportFormat::Yaml: return "zelko-export.yaml";
    case ExportFormat::Tfvars: return "zelko-export.tfvars";
    case ExportFormat::Csv: return "zelko-export.csv";
    case ExportFormat::Tsv: return "zelko-export.tsv";
  }
  return "zelko-export.txt";
}

}  // namespace zelko::web
