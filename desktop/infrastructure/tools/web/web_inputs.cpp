#include <fmt/format.h>

#include <cstdlib>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"

namespace zentova::infra::tools::web_operations {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultSearchBase = "https://www.google.com";

std::string join_keys(const std::vector<std::string_view>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += " or ";
    out += keys[i];
  }
  return out;
}

bool contains_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (core::is_unicode_white_space(core::decode_utf8_at(text, pos))) return true;
  }
  return false;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Percent-encodes the bytes a URL serialiser escapes in a path, query or fragment.
std::string encode_part(std::string_view part, std::string_view also) {
  std::string out;
  for (unsigned char c : part) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' ||
        also.find(static_cast<char>(c)) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

enum class Parse { NotAbsolute, Invalid };

// An absolute http(s) URL in its serialised form: lower-case scheme and host, no default port,
// "/" for an empty path, unsafe bytes percent-encoded.
Result<std::string, Parse> parse_absolute(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return tl::make_unexpected(Parse::NotAbsolute);
  const char first = text[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return tl::make_unexpected(Parse::NotAbsolute);
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return tl::make_unexpected(Parse::NotAbsolute);
  }
  const std::string scheme = core::ascii_lower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return tl::make_unexpected(Parse::Invalid);
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string userinfo;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = encode_part(authority.substr(0, at), "") + "@";
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string port;
  if (!host.empty() && host.front() != '[') {
    if (const std::size_t port_colon = host.rfind(':'); port_colon != std::string_view::npos) {
      const std::string_view digits = host.substr(port_colon + 1);
      host = host.substr(0, port_colon);
      if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return tl::make_unexpected(Parse::Invalid);
      }
      if (!digits.empty()) {
        if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) {
          return tl::make_unexpected(Parse::Invalid);
        }
        const unsigned long number = std::stoul(std::string(digits));
        if (!((scheme == "http" && number == 80) || (scheme == "https" && number == 443))) {
          port = ":" + std::to_string(number);
        }
      }
    }
  }
  if (host.empty()) return tl::make_unexpected(Parse::Invalid);
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
      if (!(host.front() == '[' && (c == '[' || c == ']' || c == ':'))) {
        return tl::make_unexpected(Parse::Invalid);
      }
    }
  }
  std::string path;
  std::string query;
  std::string fragment;
  std::string_view remaining = tail;
  const std::size_t hash = remaining.find('#');
  if (hash != std::string_view::npos) {
    fragment = "#" + encode_part(remaining.substr(hash + 1), "");
    remaining = remaining.substr(0, hash);
  }
  const std::size_t question = remaining.find('?');
  if (question != std::string_view::npos) {
    query = "?" + encode_part(remaining.substr(question + 1), "#'");
    remaining = remaining.substr(0, question);
  }
  std::string raw_path(remaining);
  for (char& c : raw_path) {
    if (c == '\\') c = '/';
  }
  path = encode_part(raw_path, "?#{}");
  if (path.empty()) path = "/";
  return scheme + "://" + userinfo + core::ascii_lower(host) + port + path + query + fragment;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

Result<std::string, std::string> read_string_input(const json& input,
                                                   const std::vector<std::string_view>& keys) {
  if (auto value = first_non_blank_string(input, keys)) return *value;
  return tl::make_unexpected("Missing required parameter: " + join_keys(keys));
}

bool read_boolean_input(const json& input, const std::vector<std::string_view>& keys) {
  if (!input.is_object()) return false;
  for (std::string_view key : keys) {
    auto it = input.find(key);
    if (it == input.end()) continue;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    if (it->is_string()) {
      const std::string word = core::ascii_lower(core::trim(it->get_ref<const std::string&>()));
      if (word == "true" || word == "1" || word == "yes" || word == "y" || word == "on")
        return true;
      if (word == "false" || word == "0" || word == "no" || word == "n" || word == "off") {
        return false;
      }
    }
  }
  return false;
}

std::uint64_t read_count_input(const json& input, std::string_view key, std::uint64_t default_value,
                               std::uint64_t min, std::uint64_t max) {
  const std::uint64_t value = input_uint(input, key).value_or(default_value);
  return std::clamp(value, min, max);
}

std::string js_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> normalize_web_url(std::string_view raw) {
  const std::string text = core::trim(raw);
  if (text.empty()) return std::nullopt;
  if (auto parsed = parse_absolute(text))
    return *parsed;
  else if (parsed.error() == Parse::Invalid)
    return std::nullopt;
  if (contains_white_space(text) || text.find('.') == std::string::npos) return std::nullopt;
  auto prefixed = parse_absolute("https://" + text);
  if (!prefixed) return std::nullopt;
  return *prefixed;
}

SearchService search_service() {
  SearchService service;
  const char* override_url = std::getenv("ZENTOVA_WEB_SEARCH_BASE_URL");
  std::string base = override_url ? core::trim(override_url) : std::string();
  if (base.empty()) base = std::string(kDefaultSearchBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  service.base_url = base;
  std::string_view host = base;
  if (const std::size_t scheme_end = host.find("://"); scheme_end != std::string_view::npos) {
    host.remove_prefix(scheme_end + 3);
  }
  host = host.substr(0, host.find_first_of(":/"));
  std::string lowered = core::ascii_lower(host);
  if (lowered.rfind("www.", 0) == 0) lowered.erase(0, 4);
  service.domain_label = lowered.substr(0, lowered.find('.'));
  service.accounts_host = "accounts." + lowered;
  return service;
}

std::string build_search_url(const SearchService& service, std::string_view query) {
  return service.base_url + "/search?q=" + form_encode(query);
}

}  // namespace zentova::infra::tools::web_operations
