#pragma once
// Parameters as environment variables, and that set written in the formats other tools read.
//
// Naming: a parameter becomes the variable named after the last part of its path, upper-cased,
// with every character other than A-Z, 0-9 written as "_" (one "_" per character, whatever its
// length in UTF-8). A name that would start with a digit gets a leading "_", because no shell,
// dotenv file or Terraform variable accepts such a name.
//
// Quoting, one rule per format, chosen so that the format's usual parser gives back the value
// byte for byte (newlines, quotes, "$", "=", backslashes and non-ASCII text included):
//   dotenv  KEY='value'; inside the single quotes "\" is written "\\" and "'" is written "\'"
//           (python-dotenv's rules; single quotes also stop "${VAR}" from being expanded).
//           A value with neither character is plain single-quoted text, which shells and
//           other dotenv readers take literally too. A value that ends with a backslash is
//           written unquoted (python-dotenv cannot end a quoted value with one), and refused
//           (ValueError) when it holds anything an unquoted value cannot.
//   json    one object {"KEY": "value"}, UTF-8 as is.
//   yaml    "KEY": "value", both double-quoted with YAML escapes; line breaks, control
//           characters and the Unicode line separators are escaped so nothing is folded.
//   tfvars  KEY = "value" with HCL escapes, and "${" / "%{" doubled to "$${" / "%%{" so that
//           Terraform does not read them as templates.
//   csv     header "name,value", RFC 4180: a field with a comma, quote, CR or LF is quoted and
//           its quotes doubled; lines end with CRLF.
//   tsv     as csv with a tab for the comma (the "excel-tab" dialect of spreadsheet and
//           Python csv readers).
//   csv and tsv cells that would start a formula are prefixed with "'" unless raw cells are
//   asked for (SpreadsheetCells below).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelko {

// The variable a parameter becomes, from its full name ("/app/demo/db-url" -> "DB_URL").
std::string env_name_of(std::string_view parameter_name);

struct EnvEntry {
  std::string value;
  std::string parameter;  // the full name it came from
};

// name -> entry, sorted by variable name.
using EnvSet = std::map<std::string, EnvEntry>;

// The parameters of each prefix, in the order the prefixes were given, as (name, value).
using PrefixParameters = std::vector<std::vector<std::pair<std::string, std::string>>>;

// Later prefixes override earlier ones. Two parameters of one prefix that map to the same
// variable are an error (ValueError naming both parameters and the variable).
EnvSet map_to_env(const PrefixParameters& per_prefix);

enum class ExportFormat { Dotenv, Json, Yaml, Tfvars, Csv, Tsv };

std::optional<ExportFormat> parse_export_format(std::string_view name);
// "dotenv, json, yaml, tfvars, csv, tsv"
const std::string& export_format_names();

// How csv and tsv cells that a spreadsheet would read as a formula are written. Neutralised:
// a cell starting with "=", "+", "-", "@", a tab or a carriage return gets a leading "'", so
// the spreadsheet shows it as text and runs nothing. Raw: every value exactly as stored, for
// readers that need the bytes back. Other formats are never changed.
enum class SpreadsheetCells { Neutralised, Raw };

std::string render_export(ExportFormat format, const EnvSet& entries,
                          SpreadsheetCells cells = SpreadsheetCells::Neutralised);

// The quoting of one value (exposed for tests). dotenv_quote throws ValueError for a value no
// dotenv quoting reads back; render_export then names its parameter.
std::string dotenv_quote(std::string_view value);
std::string yaml_quote(std::string_view value);
std::string hcl_quote(std::string_view value);
std::string delimited_field(std::string_view value, char delimiter);
// The cell as a spreadsheet reads it as text: "'" before a leading "=", "+", "-", "@", tab or CR.
std::string spreadsheet_text(std::string_view value);

}  // namespace zelko
