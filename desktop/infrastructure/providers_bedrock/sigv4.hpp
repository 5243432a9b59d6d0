#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/http/http_client.hpp"

// AWS Signature Version 4 for requests sent through core/http.
namespace zentova::infra::bedrock {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;

  bool operator==(const AwsCredentials&) const = default;
};

struct SigningScope {
  std::string region;
  std::string service;  // "bedrock" for both the runtime and the control plane
};

// The pieces of a signature, kept for diagnostics and tests.
struct SignatureParts {
  std::string timestamp;  // "20240102T030405Z"
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
};

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string sigv4_timestamp(std::chrono::system_clock::time_point instant);

// Percent-encodes every byte except the unreserved set A-Z a-z 0-9 - _ . ~ (and '/' when
// `keep_slash`), with upper-case hex.
std::string aws_uri_encode(std::string_view text, bool keep_slash);

// The parts of an absolute URL that signing needs.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without user info; IPv6 in brackets
  std::optional<int> port;
  std::string path;   // as written (already percent-encoded), "" when missing
  std::string query;  // as written, without '?'
};
Result<UrlParts, std::string> split_url(std::string_view url);

// The Host value the HTTP client sends: the host, plus the port when it is not the scheme's
// default.
std::string host_header_value(const UrlParts& url);

// Signs `request` in place at `now`: drops any Authorization, X-Amz-Date and
// X-Amz-Security-Token it carries, sets X-Amz-Date (and X-Amz-Security-Token when the
// credentials have a non-empty session token), then sets Authorization. Every header except
// the hop-by-hop ones and User-Agent is signed, plus Host (taken from the URL unless the request
// sets it). The path is normalised and encoded a second time, as every service but S3 expects.
Result<SignatureParts, std::string> sigv4_sign(core::HttpRequest& request,
                                               const AwsCredentials& credentials,
                                               const SigningScope& scope,
                                               std::chrono::system_clock::time_point now);

}  // namespace zentova::infra::bedrock
