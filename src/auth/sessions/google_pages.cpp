// The pieces of Google's sign-in pages: addresses, form fields, the security key's data.

#include "auth/sessions/google_pages.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "aws/encoding.hpp"
#include "aws/http.hpp"
#include "auth/sessions/u2f.hpp"
#include "build_settings.hpp"

namespace zelko {

namespace google_pages {

std::string setting(const char* variable, const char* built_in) {
  const char* v = std::getenv(variable);
  std::string base = v != nullptr && *v != '\0' ? v : built_in;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto parsed = aws::parse_url(base);
  if (!parsed || parsed->scheme != "https" || base.find_first_of("?#") != std::string::npos) {
    throw std::runtime_error(std::string(variable) + " must be an https address; zelko signs in to Google over https only.");
  }
  // Rebuilt from its parts, so the host every request goes to is the one the address names.
  return parsed->origin() + (parsed->path == "/" ? std::string() : parsed->path);
}

FormFields named_inputs(const Html& html, xmlNode* form) {
  FormFields out;
  if (form == nullptr) return out;
  for (xmlNode* input : html.all(".//input[@name]", form)) out.set(node_attribute(input, "name"), node_attribute(input, "value"));
  return out;
}

std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string resolve(const std::string& target, const std::string& page_url) {
  if (target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0) return target;
  const auto base = aws::parse_url(page_url);
  if (!base) return target;
  if (!target.empty() && target.front() == '/') return base->origin() + target;
  const std::string dir = base->path.substr(0, base->path.rfind('/') + 1);
  return base->origin() + dir + target;
}

std::string on_base(const std::string& base, const std::string& target) {
  if (!target.empty() && target.front() == '/') return base + target;
  return resolve(target, base + "/");
}

std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 500 ? "Server Error" : "Client Error";
  }
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (const auto& dir : split(path, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool is_base64(const std::string& s) {
  if (s.empty()) return false;
  try {
    std::string normal = s;
    for (char& c : normal) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    while (normal.size() % 4 != 0) normal += '=';
    (void)aws::base64_decode(normal);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string base64_any_decode(const std::string& s) {
  std::string normal = s;
  for (char& c : normal) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (normal.size() % 4 != 0) normal += '=';
  return aws::base64_decode(normal);
}

void walk_handles(const nlohmann::json& node, const std::string& challenge_url, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (const auto& [_, member] : node.items()) walk_handles(member, challenge_url, out);
    return;
  }
  if (!node.is_array()) return;
  for (const auto& element : node) {
    if (element.is_null() || element.is_number() || element.is_boolean()) continue;
    if (element.is_array() || element.is_object()) {
      if (!element.empty()) walk_handles(element, challenge_url, out);
      continue;
    }
    if (!element.is_string()) continue;
    const std::string s = element.get<std::string>();
    if (s.empty() || !is_base64(s)) continue;
    const std::string handle = base64url(base64_any_decode(s));
    if (handle != challenge_url) out.push_back(handle);
  }
}

std::optional<std::string> find_app_id(const nlohmann::json& node, int depth) {
  if (depth > 32) return std::nullopt;
  if (node.is_object()) {
    if (const auto it = node.find("appid"); it != node.end() && it->is_string()) return it->get<std::string>();
    for (const auto& [_, member] : node.items()) {
      if (auto found = find_app_id(member, depth + 1)) return found;
    }
  } else if (node.is_array()) {
    for (const auto& element : node) {
      if (auto found = find_app_id(element, depth + 1)) return found;
    }
  } else if (node.is_string()) {
    const std::string s = node.get<std::string>();
    if (s.find("appid") != std::string::npos) {
      const auto inner = nlohmann::json::parse(s, nullptr, false);
      if (!inner.is_discarded() && (inner.is_object() || inner.is_array())) return find_app_id(inner, depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace google_pages

using namespace google_pages;

std::string google_base_url() { return setting("ZELKO_GOOGLE_BASE_URL", ZELKO_GOOGLE_BASE_URL); }
std::string google_prompt_base_url() {
  return setting("ZELKO_GOOGLE_PROMPT_BASE_URL", ZELKO_GOOGLE_PROMPT_BASE_URL);
}

void FormFields::set(const std::string& name, const std::string& value) {
  for (auto& item : items_) {
    if (item.first == name) {
      item.second = value;
      return;
    }
  }
  items_.emplace_back(name, value);
}

void FormFields::erase(const std::string& name) {
  std::erase_if(items_, [&](const auto& item) { return item.first == name; });
}

bool FormFields::has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item.first == name; });
}

std::string FormFields::encoded() const {
  std::string out;
  for (const auto& [name, value] : items_) {
    if (!out.empty()) out += '&';
    out += url_encode(name) + '=' + url_encode(value);
  }
  return out;
}

std::string u2f_challenge(const std::string& challenge_text) {
  try {
    return base64url(base64_any_decode(challenge_text));
  } catch (const std::invalid_argument&) {
    throw ExpectedGoogleException("Google's security key page holds a challenge that is not Base64 text.");
  }
}

std::vector<std::string> u2f_key_handles(const nlohmann::json& data, const std::string& challenge) {
  std::vector<std::string> out;
  walk_handles(data, u2f_challenge(challenge), out);
  return out;
}

std::optional<std::string> u2f_app_id(const nlohmann::json& data) { return find_app_id(data, 0); }

}  // namespace zelko
