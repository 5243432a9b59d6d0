#include "core/http/web_url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/text/text.hpp"

namespace zentova::core {

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_forbidden_domain_char(unsigned char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return c <= 0x1f || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hex or leading-zero octal; none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffull * 256) return value;  // already too large; stop growing
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail(std::string("invalid IPv4 address"));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(std::string("invalid IPv4 address"));
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 4) return fail(std::string("invalid IPv6 address"));
    const auto inner = input.substr(1, input.size() - 2);
    if (!std::all_of(inner.begin(), inner.end(),
                     [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                     }) ||
        inner.find(':') == std::string_view::npos) {
      return fail(std::string("invalid IPv6 address"));
    }
    return "[" + ascii_lower(inner) + "]";
  }
  if (!special) return percent_encode(input, "");
  const std::string decoded = percent_decode(input);
  std::string ascii;
  const bool all_ascii = std::all_of(decoded.begin(), decoded.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A-labels ("xn--") are checked by the IDNA rules as well.
  if (all_ascii && ascii_lower(decoded).find("xn--") == std::string::npos) {
    ascii = ascii_lower(decoded);
  } else {
    char* converted = nullptr;
    const int rc =
        idn2_to_ascii_8z(decoded.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || converted == nullptr) {
      if (converted != nullptr) idn2_free(converted);
      return fail(std::string("invalid international domain name"));
    }
    ascii = ascii_lower(converted);
    idn2_free(converted);
  }
  if (ascii.empty()) return fail(std::string("empty host"));
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_char(c)) return fail(std::string("invalid domain character"));
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// Resolves "." and ".." segments of a hierarchical path.
std::string normalize_path(std::string_view raw, bool special) {
  std::string text(raw);
  if (special) std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<std::string> segments;
  std::size_t start = text.empty() ? 0 : 1;  // after the leading '/'
  if (text.empty()) return "/";
  for (;;) {
    const auto slash = text.find('/', start);
    std::string segment =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string lowered = ascii_lower(segment);
    const bool last = slash == std::string::npos;
    if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (lowered == "." || lowered == "%2e") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, "\"<>`#?{}"));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<std::uint16_t> known_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool WebUrl::is_special() const {
  return known_default_port(scheme).has_value() || scheme == "file";
}

std::optional<std::uint16_t> WebUrl::port_or_known_default() const {
  return port ? port : known_default_port(scheme);
}

std::string WebUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<WebUrl, std::string> parse_web_url(std::string_view raw) {
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) {
    raw.remove_prefix(1);
  }
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) {
    raw.remove_suffix(1);
  }
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  if (input.size() > 0xffffffffull)
    return fail(std::string("URLs more than 4 GB are not supported"));

  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(input[0])) ||
      !std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return fail(std::string("relative URL without a base"));
  }
  WebUrl url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Query and fragment first: they end the authority and the path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), "\"<>`");
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), url.is_special() ? "\"#<>'" : "\"#<>");
    rest = rest.substr(0, question);
  }

  const bool special = url.is_special();
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (!has_authority) {
    if (rest.empty() || rest.front() != '/') {
      url.path = percent_encode(rest, "");  // an opaque path: no host
    } else {
      url.path = normalize_path(rest, special);
    }
    return url;
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  std::string_view path = rest.substr(end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto split = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, split), "\"#<>?`{}/:;=@[\\]^|");
    if (split != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(split + 1), "\"#<>?`{}/:;=@[\\]^|");
    }
    authority = authority.substr(at + 1);
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host_text.empty()) {
    if (special && url.scheme != "file") return fail(std::string("empty host"));
  }
  auto host = parse_host(host_text, special);
  if (!host) return fail(std::move(host.error()));
  url.host = std::move(*host);
  if (port_text && !port_text->empty()) {
    if (!std::all_of(port_text->begin(), port_text->end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        port_text->size() > 5 || std::stoul(std::string(*port_text)) > 65535) {
      return fail(std::string("invalid port number"));
    }
    const auto port = static_cast<std::uint16_t>(std::stoul(std::string(*port_text)));
    if (known_default_port(url.scheme) != port) url.port = port;
  }
  url.path = special ? normalize_path(path, special) : percent_encode(path, "\"<>`{}");
  return url;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace zentova::core
