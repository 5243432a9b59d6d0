#pragma once

// Absolute URLs parsed and written the way browsers do (the WHATWG URL rules) for the cases
// settings screens meet: scheme and host lower-cased, IPv4 shorthand ("127.1") expanded,
// international host names turned into their ASCII form, default ports dropped, "." and ".."
// path segments resolved. Errors are the parser's fault descriptions ("empty host",
// "invalid port number", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::core {

struct WebUrl {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;      // serialized host; none for URLs without one
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // "/..." for hierarchical URLs; opaque text otherwise
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool is_special() const;
  // The explicit port, else the scheme's well-known one.
  std::optional<std::uint16_t> port_or_known_default() const;
  std::string serialize() const;
};

// The well-known port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> known_default_port(std::string_view scheme);

Result<WebUrl, std::string> parse_web_url(std::string_view input);

// application/x-www-form-urlencoded form of one name or value.
std::string form_urlencode(std::string_view text);

}  // namespace zentova::core
