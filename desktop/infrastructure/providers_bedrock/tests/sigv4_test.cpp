#include "desktop/infrastructure/providers_bedrock/sigv4.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/process/process.hpp"

namespace zentova::infra::bedrock {
namespace {

std::chrono::system_clock::time_point at(const char* timestamp) {
  std::tm tm{};
  strptime(timestamp, "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

struct SignCase {
  std::string name;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  AwsCredentials credentials;
  std::string region = "us-east-1";
  std::string service = "bedrock";
  std::string timestamp = "20240102T030405Z";
};

const AwsCredentials kKeys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
const AwsCredentials kKeysWithToken{"ASIAEXAMPLE", "secret/with+special=chars",
                                    "IQoJb3JpZ2luX2VjEXAMPLE//token+with/slashes=="};

std::vector<SignCase> sign_cases() {
  const std::string converse_body =
      R"({"messages":[{"role":"user","content":[{"text":"héllo"}]}],"system":[{"text":"be brief"}]})";
  return {
      {"converse_with_colon_in_model_id",
       "POST",
       "https://bedrock-runtime.us-east-1.amazonaws.com/model/"
       "us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
       converse_body,
       kKeysWithToken},
      {"inference_profile_arn_with_slash",
       "POST",
       "https://bedrock-runtime.eu-west-1.amazonaws.com/model/"
       "arn%3Aaws%3Abedrock%3Aeu-west-1%3A123456789012%3Ainference-profile%2Feu.anthropic.claude-"
       "3-haiku-20240307-v1%3A0/converse",
       {{"Content-Type", "application/json"}},
       "{}",
       kKeys,
       "eu-west-1"},
      {"list_models_query_sorted",
       "GET",
       "https://bedrock.us-west-2.amazonaws.com/"
       "foundation-models?byOutputModality=TEXT&byInferenceType=ON_DEMAND",
       {{"Accept", "application/json"}},
       "",
       kKeys,
       "us-west-2"},
      {"fine_tuning_query_three_filters",
       "GET",
       "https://bedrock.us-east-1.amazonaws.com/"
       "foundation-models?byOutputModality=TEXT&byCustomizationType=FINE_TUNING",
       {},
       "",
       kKeysWithToken},
      {"loopback_port_in_host",
       "POST",
       "http://127.0.0.1:8123/model/m%3A1/converse",
       {{"Content-Type", "application/json"}},
       "{\"a\":1}",
       kKeys},
      {"default_https_port_dropped",
       "GET",
       "https://bedrock.us-east-1.amazonaws.com:443/foundation-models",
       {},
       "",
       kKeys},
      {"header_values_folded_and_names_lowered",
       "POST",
       "https://bedrock-runtime.us-east-1.amazonaws.com/model/x/converse",
       {{"X-Custom-Header", "  spaced    out\tvalue  "},
        {"content-TYPE", "application/json"},
        {"X-Repeated", "one"},
        {"X-Repeated", "two"},
        {"User-Agent", "zentova-test/1.0"}},
       "body",
       kKeys},
      {"dot_segments_and_double_slashes",
       "GET",
       "https://bedrock.us-east-1.amazonaws.com/a/./b/../c//d/",
       {},
       "",
       kKeys},
      {"utf8_path_and_empty_query_values",
       "GET",
       "https://bedrock.us-east-1.amazonaws.com/model/%C3%A9t%C3%A9/x?flag&b=&a=1",
       {},
       "",
       kKeys},
      {"stale_signature_headers_replaced",
       "POST",
       "https://bedrock-runtime.us-east-1.amazonaws.com/model/x/converse",
       {{"Authorization", "old"},
        {"X-Amz-Date", "19990101T000000Z"},
        {"X-Amz-Security-Token", "old"}},
       "{}",
       kKeysWithToken},
      {"new_year_midnight_scope",
       "GET",
       "https://bedrock.ap-northeast-1.amazonaws.com/foundation-models",
       {},
       "",
       kKeys,
       "ap-northeast-1",
       "bedrock",
       "20231231T235959Z"},
      {"other_service_name",
       "GET",
       "https://example.amazonaws.com/",
       {},
       "",
       kKeys,
       "us-east-1",
       "service",
       "20150830T123600Z"},
  };
}

core::HttpRequest request_of(const SignCase& c) {
  core::HttpRequest request;
  request.method = c.method;
  request.url = c.url;
  for (const auto& [name, value] : c.headers) request.headers.add(name, value);
  request.body = c.body;
  return request;
}

// A python3 that can import botocore: ZENTOVA_BOTOCORE_PYTHON, then python3 on PATH, then the
// system one.
std::optional<std::string> find_botocore_python() {
  std::vector<std::string> candidates;
  if (const char* chosen = std::getenv("ZENTOVA_BOTOCORE_PYTHON")) candidates.emplace_back(chosen);
  candidates.emplace_back("python3");
  candidates.emplace_back("/usr/bin/python3");
  for (const auto& candidate : candidates) {
    core::ProcessSpec spec;
    spec.program = candidate;
    spec.args = {"-c", "import botocore"};
    spec.timeout = std::chrono::seconds(30);
    auto out = core::run_process(spec);
    if (out && out->success()) return candidate;
  }
  return std::nullopt;
}

TEST(SigV4, AwsTestSuiteGetVanilla) {
  core::HttpRequest request;
  request.method = "GET";
  request.url = "https://example.amazonaws.com/";
  auto parts = sigv4_sign(request, kKeys, {"us-east-1", "service"}, at("20150830T123600Z"));
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->signed_headers, "host;x-amz-date");
  EXPECT_EQ(request.headers.get("Authorization").value_or(""),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  EXPECT_EQ(request.headers.get("X-Amz-Date").value_or(""), "20150830T123600Z");
  EXPECT_FALSE(request.headers.contains("X-Amz-Security-Token"));
}

TEST(SigV4, MatchesBotocoreOnEveryCase) {
  const auto python = find_botocore_python();
  if (!python) {
    GTEST_SKIP() << "no python3 with botocore found (set ZENTOVA_BOTOCORE_PYTHON, or install the "
                    "Debian package python3-botocore); the signature comparison was not run";
  }
  const auto cases = sign_cases();
  core::Json input = core::Json::array();
  for (const auto& c : cases) {
    core::Json headers = core::Json::array();
    for (const auto& [name, value] : c.headers) headers.push_back({name, value});
    input.push_back(
        {{"method", c.method},
         {"url", c.url},
         {"headers", headers},
         {"body", c.body},
         {"access_key_id", c.credentials.access_key_id},
         {"secret_access_key", c.credentials.secret_access_key},
         {"session_token", c.credentials.session_token ? core::Json(*c.credentials.session_token)
                                                       : core::Json(nullptr)},
         {"region", c.region},
         {"service", c.service},
         {"timestamp", c.timestamp}});
  }
  core::ProcessSpec spec;
  spec.program = *python;
  spec.args = {std::string(ZENTOVA_TEST_DATA_DIR) + "/botocore_sign.py"};
  spec.stdin_data = core::dump_json(input);
  spec.timeout = std::chrono::seconds(60);
  auto run = core::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success()) << run->stderr_text;
  auto expected = core::parse_json(run->stdout_text);
  ASSERT_TRUE(expected) << expected.error() << "\n" << run->stdout_text;
  ASSERT_EQ(expected->size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& reference = (*expected)[i];
    core::HttpRequest request = request_of(cases[i]);
    auto parts = sigv4_sign(request, cases[i].credentials, {cases[i].region, cases[i].service},
                            at(cases[i].timestamp.c_str()));
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->canonical_request, reference["canonical_request"].get<std::string>());
    EXPECT_EQ(request.headers.get("Authorization").value_or(""),
              reference["authorization"].get<std::string>());
    EXPECT_EQ(request.headers.get("X-Amz-Date").value_or(""),
              reference["x_amz_date"].get<std::string>());
    const auto& token = reference["x_amz_security_token"];
    EXPECT_EQ(
        request.headers.get("X-Amz-Security-Token"),
        token.is_null() ? std::nullopt : std::optional<std::string>(token.get<std::string>()));
    // The stale values are gone, not doubled.
    EXPECT_EQ(request.headers.get_all("Authorization").size(), 1u);
    EXPECT_EQ(request.headers.get_all("X-Amz-Date").size(), 1u);
  }
}

TEST(SigV4, UriEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(aws_uri_encode("us.anthropic.claude-v1:0", false), "us.anthropic.claude-v1%3A0");
  EXPECT_EQ(aws_uri_encode("a/b c~_-.", false), "a%2Fb%20c~_-.");
  EXPECT_EQ(aws_uri_encode("a/b", true), "a/b");
  EXPECT_EQ(aws_uri_encode("é+%", false), "%C3%A9%2B%25");
}

TEST(SigV4, SplitUrlParts) {
  auto parts = split_url("HTTP://user:pw@Example.COM:8080/p/a%3Ab?x=1&y#frag");
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->scheme, "http");
  EXPECT_EQ(parts->host, "example.com");
  EXPECT_EQ(parts->port, 8080);
  EXPECT_EQ(parts->path, "/p/a%3Ab");
  EXPECT_EQ(parts->query, "x=1&y");
  EXPECT_EQ(host_header_value(*parts), "example.com:8080");

  auto ipv6 = split_url("https://[::1]:443");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(host_header_value(*ipv6), "[::1]");
  EXPECT_EQ(ipv6->path, "");

  EXPECT_FALSE(split_url("no-scheme.example.com/x"));
  EXPECT_FALSE(split_url("https://host:99999/"));
  EXPECT_FALSE(split_url("https:///path"));
}

TEST(SigV4, RefusesUnparseableUrlWithoutTouchingHeaders) {
  core::HttpRequest request;
  request.url = "not a url";
  request.headers.add("Authorization", "keep");
  EXPECT_FALSE(sigv4_sign(request, kKeys, {"us-east-1", "bedrock"}, at("20240101T000000Z")));
  EXPECT_EQ(request.headers.get("Authorization").value_or(""), "keep");
}

}  // namespace
}  // namespace zentova::infra::bedrock
