/*
 * Converts between a JSON object and a Zel. Each text field is looked up under its two spellings
 * and then normalised, so that a missing key, a JSON null and the text "null" all come out as
 * absent, while name and value pass a stricter step that refuses those last two. Zel::from_map
 * runs each field it reads through these helpers and lets their ZelkoValidationError escape, so a
 * caller gets a whole record or none. Zel::to_dict writes the field names only, which from_map
 * also accepts.
 */
#include "data/zel.hpp"

#include "util/validation_error.hpp"

namespace zelko {

namespace {

using nlohmann::json;

// The Parameter Store key and the field name of one text field.
struct Spelling {
  const char* aws_key;
  const char* field;
};

constexpr Spelling NAME{"Name", "name"};
constexpr Spelling VALUE{"Value", "value"};
constexpr Spelling DESCRIPTION{"Description", "description"};
constexpr Spelling TYPE{"Type", "type"};
constexpr Spelling KEY_ID{"KeyId", "kms_key_id"};
constexpr Spelling VERSION_KEY{"Version", "version"};
constexpr Spelling USER{"LastModifiedUser", "user"};
constexpr Spelling TIER{"Tier", "tier"};

// Where the input gives this field, if it does at all.
const json* find_field(const json& map, const Spelling& s) {
  // The first spelling wins by being present, even when it holds null: {"Name": null, "name":
  // "/app/x"} yields the null, and the second spelling is not consulted.
  if (auto it = map.find(s.aws_key); it != map.end()) return &*it;
  if (auto it = map.find(s.field); it != map.end()) return &*it;
  return nullptr;
}

bool is_null_text(const json& v) { return v.is_string() && v.get_ref<const std::string&>() == "null"; }

// A text field after the "null" rule. Parameter Store sends numbers for some fields
// (Version), which are held as their decimal text.
std::optional<std::string> text_field(const json& map, const Spelling& s) {
  const json* v = find_field(map, s);
  if (v == nullptr || v->is_null() || is_null_text(*v)) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // An integer 7 becomes "7"; a fraction such as 7.5 is no integer and falls through to the error
  // below.
  if (v->is_number_integer() || v->is_number_unsigned()) return v->dump();
  throw ZelkoValidationError(std::string("Parameter field ") + s.field + " must be text, not " + v->type_name() + ".");
}

// Name and value must carry something whenever the input mentions them.
std::optional<std::string> required_when_given(const json& map, const Spelling& s) {
  // Presence is tested first because text_field answers nothing both for a missing key and for a
  // null, and only the null is an error here.
  if (find_field(map, s) == nullptr) return std::nullopt;
  auto v = text_field(map, s);
  if (!v || v->empty()) throw ZelkoValidationError(PARAMETER_EMPTY_MESSAGE);
  return v;
}

std::optional<bool> flag_field(const json& map, const char* field) {
  const auto it = map.find(field);
  if (it == map.end() || it->is_null() || is_null_text(*it)) return std::nullopt;
  // There is no coercion: 1 or "true" is refused rather than read as true.
  if (!it->is_boolean()) {
    throw ZelkoValidationError(std::string("Parameter field ") + field + " must be a boolean, not " +
                               it->type_name() + ".");
  }
  return it->get<bool>();
}

}  // namespace

std::string_view enum_value(ZelType type) {
  switch (type) {
    case ZelType::SECURE_STRING:
      return "SecureString";
    case ZelType::STRING:
      return "String";
  }
  return "String";
}

std::optional<ZelType> parse_zel_type(std::string_view text) {
  // Comparing through enum_value keeps each text in one place. The match is exact, so
  // "securestring" gives nothing, and a new enumerator must be added to this list to be parsed.
  for (ZelType t : {ZelType::SECURE_STRING, ZelType::STRING}) {
    if (enum_value(t) == text) return t;
  }
  return std::nullopt;
}

Zel Zel::from_map(const json& map) {
  if (!map.is_object()) throw ZelkoValidationError(std::string("A parameter is built from a map, not ") + map.type_name() + ".");
  Zel z;
  z.name = required_when_given(map, NAME);
  z.value = required_when_given(map, VALUE);
  z.description = text_field(map, DESCRIPTION);
  // A missing type leaves the field absent without complaint; only a text that names no ZelType,
  // such as "StringList", is refused.
  if (const auto type_text = text_field(map, TYPE)) {
    z.type = parse_zel_type(*type_text);
    if (!z.type) {
      throw ZelkoValidationError("Parameter type " + *type_text + " is not supported; expected SecureString or String.");
    }
  }
  z.kms_key_id = text_field(map, KEY_ID);
  z.version = text_field(map, VERSION_KEY);
  z.user = text_field(map, USER);
  z.is_repl_source = flag_field(map, "is_repl_source");
  z.is_repl_dest = flag_field(map, "is_repl_dest");
  z.is_latest_version = flag_field(map, "is_latest_version");
  z.tier = text_field(map, TIER);
  return z;
}

// An absent name or value is written as null, which from_map refuses, so only a record with both
// of them non-empty can be read back.
json Zel::to_dict() const {
  return json{{"name", dict_value(name)},
              {"value", dict_value(value)},
              {"description", dict_value(description)},
              {"type", dict_value(type)},
              {"kms_key_id", dict_value(kms_key_id)},
              {"version", dict_value(version)},
              {"user", dict_value(user)},
              {"is_repl_source", dict_value(is_repl_source)},
              {"is_repl_dest", dict_value(is_repl_dest)},
              {"is_latest_version", dict_value(is_latest_version)},
              {"tier", dict_value(tier)}};
}

}  // namespace zelko
