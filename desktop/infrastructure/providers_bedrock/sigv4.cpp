#include "desktop/infrastructure/providers_bedrock/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <vector>

#include "core/text/text.hpp"

namespace zentova::infra::bedrock {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Headers a proxy or the transport may change on the way, so they are never signed.
constexpr std::array<std::string_view, 11> kUnsignedHeaders = {"connection",
                                                               "expect",
                                                               "keep-alive",
                                                               "proxy-authenticate",
                                                               "proxy-authorization",
                                                               "te",
                                                               "trailer",
                                                               "transfer-encoding",
                                                               "upgrade",
                                                               "user-agent",
                                                               "x-amzn-trace-id"};

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims the value and folds every run of white space inside it into one blank.
std::string collapse_spaces(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (is_ascii_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// RFC 3986 dot-segment removal; empty segments go too, since AWS collapses repeated slashes.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  if (path.back() == '/' && !segments.empty()) out.push_back('/');
  return out;
}

std::string canonical_query(std::string_view query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(pair), "");
    } else {
      pairs.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += key + "=" + value;
  }
  return out;
}

bool is_unsigned_header(std::string_view lower_name) {
  return std::find(kUnsignedHeaders.begin(), kUnsignedHeaders.end(), lower_name) !=
         kUnsignedHeaders.end();
}

}  // namespace

std::string sigv4_timestamp(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> buffer{};
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), "%Y%m%dT%H%M%SZ", &utc);
  return std::string(buffer.data(), length);
}

std::string aws_uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<UrlParts, std::string> split_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return fail("invalid URL `" + std::string(url) + "`: missing scheme");
  }
  UrlParts parts;
  parts.scheme = core::ascii_lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail("invalid URL `" + std::string(url) + "`: unterminated IPv6 address");
    }
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      port_text = authority.substr(close + 2);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("invalid URL `" + std::string(url) + "`: missing host");
  parts.host = core::ascii_lower(host);
  if (!port_text.empty()) {
    int port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) {
        return fail("invalid URL `" + std::string(url) + "`: bad port");
      }
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return fail("invalid URL `" + std::string(url) + "`: bad port");
    parts.port = port;
  }
  const std::size_t question = tail.find('?');
  parts.path = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(tail.substr(question + 1));
  return parts;
}

std::string host_header_value(const UrlParts& url) {
  const int default_port = url.scheme == "https" ? 443 : (url.scheme == "http" ? 80 : -1);
  if (url.port && *url.port != default_port) return url.host + ":" + std::to_string(*url.port);
  return url.host;
}

Result<SignatureParts, std::string> sigv4_sign(core::HttpRequest& request,
                                               const AwsCredentials& credentials,
                                               const SigningScope& scope,
                                               std::chrono::system_clock::time_point now) {
  auto url = split_url(request.url);
  if (!url) return fail(std::move(url.error()));

  SignatureParts parts;
  parts.timestamp = sigv4_timestamp(now);
  const std::string date = parts.timestamp.substr(0, 8);

  // A retried request is signed afresh: the old signature, date and token go first.
  core::HttpHeaders headers;
  for (const auto& [name, value] : request.headers.fields()) {
    const std::string lower = core::ascii_lower(name);
    if (lower == "authorization" || lower == "x-amz-date" || lower == "x-amz-security-token") {
      continue;
    }
    headers.add(name, value);
  }
  headers.add("X-Amz-Date", parts.timestamp);
  if (credentials.session_token && !credentials.session_token->empty()) {
    headers.add("X-Amz-Security-Token", *credentials.session_token);
  }

  // Lower-case name to its values in order; several values of one name are joined with ','.
  std::map<std::string, std::vector<std::string>> signed_values;
  for (const auto& [name, value] : headers.fields()) {
    const std::string lower = core::ascii_lower(core::trim(name));
    if (is_unsigned_header(lower)) continue;
    signed_values[lower].push_back(collapse_spaces(value));
  }
  if (!signed_values.contains("host")) signed_values["host"] = {host_header_value(*url)};

  std::string canonical_headers;
  for (const auto& [name, values] : signed_values) {
    canonical_headers += name + ":";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) canonical_headers.push_back(',');
      canonical_headers += values[i];
    }
    canonical_headers.push_back('\n');
    if (!parts.signed_headers.empty()) parts.signed_headers.push_back(';');
    parts.signed_headers += name;
  }

  parts.canonical_request = core::ascii_upper(request.method) + "\n" +
                            aws_uri_encode(normalize_path(url->path), true) + "\n" +
                            canonical_query(url->query) + "\n" + canonical_headers + "\n" +
                            parts.signed_headers + "\n" + core::sha256_hex(request.body);

  const std::string credential_scope =
      date + "/" + scope.region + "/" + scope.service + "/aws4_request";
  parts.string_to_sign = std::string(kAlgorithm) + "\n" + parts.timestamp + "\n" +
                         credential_scope + "\n" + core::sha256_hex(parts.canonical_request);

  const std::string k_date = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  const std::string k_region = hmac_sha256(k_date, scope.region);
  const std::string k_service = hmac_sha256(k_region, scope.service);
  const std::string k_signing = hmac_sha256(k_service, "aws4_request");
  parts.signature = core::hex_lower(hmac_sha256(k_signing, parts.string_to_sign));

  headers.add("Authorization", std::string(kAlgorithm) +
                                   " Credential=" + credentials.access_key_id + "/" +
                                   credential_scope + ", SignedHeaders=" + parts.signed_headers +
                                   ", Signature=" + parts.signature);
  request.headers = std::move(headers);
  return parts;
}

}  // namespace zentova::infra::bedrock
