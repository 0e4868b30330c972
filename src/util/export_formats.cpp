#include "util/export_formats.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "util/value_error.hpp"
#include "util/text.hpp"

namespace zelko {

namespace {

bool ascii_alnum(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

std::string hex_escape(const char* format, std::uint32_t cp) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), format, static_cast<unsigned>(cp));
  return buf.data();
}

}  // namespace

std::string env_name_of(std::string_view parameter_name) {
  const auto slash = parameter_name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? parameter_name : parameter_name.substr(slash + 1);
  std::string out;
  for (std::size_t i = 0; i < last.size();) {
    const auto ch = static_cast<unsigned char>(last[i]);
    if (ascii_alnum(ch)) {
      out += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
      ++i;
    } else {
      out += '_';
      i += utf8_code_point_at(last, i).second;
    }
  }
  if (!out.empty() && out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
  return out;
}

EnvSet map_to_env(const PrefixParameters& per_prefix) {
  EnvSet out;
  for (const auto& parameters : per_prefix) {
    // A fresh map for each prefix limits the clash check to that prefix: "/app/demo/db-url" with
    // "/app/demo/db_url" throws for DB_URL, while the same pair spread over two prefixes is an
    // override.
    EnvSet mine;
    for (const auto& [name, value] : parameters) {
      std::string var = env_name_of(name);
      // try_emplace leaves an existing entry alone, so a full name repeated within one prefix is
      // accepted and its first value stays.
      auto [it, added] = mine.try_emplace(var, EnvEntry{value, name});
      if (!added && it->second.parameter != name) {
        throw ValueError("The parameters " + it->second.parameter + " and " + name +
                         " both map to the environment variable " + var + ".");
      }
    }
    for (auto& [var, entry] : mine) out[var] = std::move(entry);
  }
  return out;
}

std::optional<ExportFormat> parse_export_format(std::string_view name) {
  static const std::map<std::string, ExportFormat, std::less<>> formats{
      {"dotenv", ExportFormat::Dotenv}, {"json", ExportFormat::Json}, {"yaml", ExportFormat::Yaml},
      {"tfvars", ExportFormat::Tfvars}, {"csv", ExportFormat::Csv},   {"tsv", ExportFormat::Tsv},
  };
  auto it = formats.find(name);
  if (it == formats.end()) return std::nullopt;
  return it->second;
}

const std::string& export_format_names() {
  static const std::string names = "dotenv, json, yaml, tfvars, csv, tsv";
  return names;
}

namespace {

// Whether a shell would run or expand anything of the value inside double quotes: a backquote,
// or a $ that starts a parameter, a command or an arithmetic expansion. A $ before anything
// else (a blank, a quote, a line break, the end) is literal to a shell, as to dotenv readers,
// which expand only "${".
bool expands_in_double_quotes(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '`') return true;
    if (value[i] != '$' || i + 1 == value.size()) continue;
    const unsigned char next = static_cast<unsigned char>(value[i + 1]);
    if (std::isalnum(next) || std::string_view("_{(?$!#@*-").find(static_cast<char>(next)) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

std::string dotenv_quote(std::string_view value) {
  // A dotenv file is as often sourced by a shell as read by a dotenv library, so a value is
  // quoted the way both read back byte for byte and neither runs or expands anything in it.
  // Single quotes are literal to a shell, and python-dotenv only undoes \\ and \' inside them;
  // inside double quotes both undo \\ and \", and only $ and ` differ between them.
  const bool quote = value.find('\'') != std::string_view::npos;
  const bool backslash = value.find('\\') != std::string_view::npos;
  if (!quote && !backslash) return "'" + std::string(value) + "'";
  if (!expands_in_double_quotes(value)) {
    std::string out = "\"";
    for (const char ch : value) {
      if (ch == '\\' || ch == '"') out += '\\';
      out += ch;
    }
    return out + "\"";
  }
  // A lone backslash is literal to both inside single quotes, unless python-dotenv could read
  // it with the next character as an escape (or with the closing quote, at the end).
  if (!quote && value.find("\\\\") == std::string_view::npos && !value.ends_with('\\')) {
    return "'" + std::string(value) + "'";
  }
  throw ValueError("holds a quote or a backslash together with a $ expansion or a backquote, which no quoting keeps "
                   "the same for a shell and a dotenv reader");
}

std::string yaml_quote(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto [cp, len] = utf8_code_point_at(value, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Controls, DEL, the C1 range (NEL among them), the line and paragraph separators and
        // the byte-order mark would be folded or refused by a YAML reader: escape them.
        // The non-characters U+FFFE and U+FFFF are refused by YAML readers outright.
        if (len == 1 && cp >= 0x80) {
          out += hex_escape("\\x%02X", cp);  // a stray byte, not UTF-8
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
                   cp == 0xFFFE || cp == 0xFFFF) {
          out += hex_escape("\\u%04X", cp);
        } else {
          out.append(value.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string hcl_quote(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char ch = value[i];
    const char next = i + 1 < value.size() ? value[i + 1] : '\0';
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '$':
      case '%':
        // "${" and "%{" open template sequences; doubling the sign makes them literal.
        out += ch;
        // "${a}" becomes "$${a}", while "$5" and a final "$" stay as they are.
        if (next == '{') out += ch;
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // escaped as controls.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
          out += hex_escape("\\u%04X", static_cast<unsigned char>(ch));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string delimited_field(std::string_view value, char delimiter) {
  // Only the active delimiter forces quotes, so a comma stays bare in TSV and a tab in CSV.
  if (value.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos) {
    return std::string(value);
  }
  std::string out = "\"";
  for (char ch : value) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::string spreadsheet_text(std::string_view value) {
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
    return "'" + std::string(value);
  }
  return std::string(value);
}

std::string render_export(ExportFormat format, const EnvSet& entries, SpreadsheetCells cells) {
  std::string out;
  switch (format) {
    case ExportFormat::Dotenv:
      for (const auto& [name, entry] : entries) {
        try {
          out += name + "=" + dotenv_quote(entry.value) + "\n";
        } catch (const ValueError& e) {
          throw ValueError("The value of " + entry.parameter + " " + e.what() + ". Export it in another --format.");
        }
      }
      break;
    case ExportFormat::Json: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (const auto& [name, entry] : entries) object[name] = entry.value;
      out = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      break;
    }
    case ExportFormat::Yaml:
      if (entries.empty()) return "{}\n";
      for (const auto& [name, entry] : entries) out += yaml_quote(name) + ": " + yaml_quote(entry.value) + "\n";
      break;
    case ExportFormat::Tfvars:
      for (const auto& [name, entry] : entries) out += name + " = " + hcl_quote(entry.value) + "\n";
      break;
    case ExportFormat::Csv:
    case ExportFormat::Tsv: {
      const char d = format == ExportFormat::Csv ? ',' : '\t';
      out = std::string("name") + d + "value\r\n";
      for (const auto& [name, entry] : entries) {
        const auto cell = [&](const std::string& text) {
          return delimited_field(cells == SpreadsheetCells::Raw ? text : spreadsheet_text(text), d);
        };
        out += cell(name) + d + cell(entry.value) + "\r\n";
      }
      break;
    }
  }
  return out;
}

}  // namespace zelko
