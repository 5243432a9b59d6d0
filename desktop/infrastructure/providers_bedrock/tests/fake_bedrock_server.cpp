#include "desktop/infrastructure/providers_bedrock/tests/fake_bedrock_server.hpp"

#include <ctime>
#include <set>

#include "core/text/text.hpp"
#include "desktop/infrastructure/providers_bedrock/sigv4.hpp"

namespace zentova::infra::bedrock::testing {

namespace {

std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) return "";
  const auto begin = from + start.size();
  const auto to = text.find(end, begin);
  return text.substr(begin, to == std::string::npos ? std::string::npos : to - begin);
}

// Rebuilds the canonical request from what arrived, as the service does, and compares.
std::string verify_signature(const httplib::Request& request, const std::string& base_url,
                             const std::string& secret) {
  const std::string authorization = request.get_header_value("Authorization");
  const std::string credential = between(authorization, "Credential=", ",");
  const std::string signed_headers = between(authorization, "SignedHeaders=", ",");
  const std::string signature = between(authorization, "Signature=", " ");
  std::vector<std::string> scope;
  for (std::size_t start = 0;;) {
    const auto slash = credential.find('/', start);
    scope.push_back(credential.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (scope.size() != 5 || scope[4] != "aws4_request") return "bad credential scope";

  std::set<std::string> wanted;
  for (std::size_t start = 0;;) {
    const auto semi = signed_headers.find(';', start);
    wanted.insert(signed_headers.substr(start, semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (!wanted.contains("host") || !wanted.contains("x-amz-date")) return "host or date unsigned";

  core::HttpRequest rebuilt;
  rebuilt.method = request.method;
  rebuilt.url = base_url + request.target;
  rebuilt.body = request.body;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = core::ascii_lower(name);
    if (lower == "x-amz-date" || lower == "x-amz-security-token") continue;
    if (wanted.contains(lower)) rebuilt.headers.add(name, value);
  }
  std::tm tm{};
  const std::string date = request.get_header_value("X-Amz-Date");
  if (strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &tm) == nullptr) return "bad X-Amz-Date";
  std::optional<std::string> token;
  if (request.has_header("X-Amz-Security-Token")) {
    token = request.get_header_value("X-Amz-Security-Token");
  }
  auto parts =
      sigv4_sign(rebuilt, AwsCredentials{scope[0], secret, token}, SigningScope{scope[2], scope[3]},
                 std::chrono::system_clock::from_time_t(timegm(&tm)));
  if (!parts) return parts.error();
  if (parts->signed_headers != signed_headers) return "signed header list differs";
  if (parts->signature != signature) return "signature mismatch";
  return "";
}

}  // namespace

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (core::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

nlohmann::json SeenRequest::json_body() const {
  return nlohmann::json::parse(body, nullptr, false);
}

nlohmann::json converse_reply(nlohmann::json content, std::string stop_reason,
                              nlohmann::json usage) {
  nlohmann::json reply = {
      {"output", {{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}},
      {"stopReason", std::move(stop_reason)},
      {"metrics", {{"latencyMs", 42}}}};
  if (!usage.is_null()) reply["usage"] = std::move(usage);
  return reply;
}

FakeBedrockServer::FakeBedrockServer() {
  auto respond = [](const FakeReply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body.is_string() ? reply.body.get<std::string>() : reply.body.dump(),
                         "application/json");
  };
  server_.server().Post(R"(/model/(.+)/converse)",
                        [this, respond](const httplib::Request& req, httplib::Response& res) {
                          record(req);
                          respond(next(converse_, {200, converse_reply({{{"text", "ok"}}})}), res);
                        });
  server_.server().Get(
      "/foundation-models", [this, respond](const httplib::Request& req, httplib::Response& res) {
        record(req);
        respond(next(models_, {200, {{"modelSummaries", nlohmann::json::array()}}}), res);
      });
  server_.start();
}

void FakeBedrockServer::set_secret_access_key(std::string secret) {
  std::lock_guard lock(mutex_);
  secret_ = std::move(secret);
}

void FakeBedrockServer::enqueue_converse(FakeReply reply) {
  std::lock_guard lock(mutex_);
  converse_.push_back(std::move(reply));
}

void FakeBedrockServer::enqueue_models(FakeReply reply) {
  std::lock_guard lock(mutex_);
  models_.push_back(std::move(reply));
}

std::vector<SeenRequest> FakeBedrockServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

FakeReply FakeBedrockServer::next(std::deque<FakeReply>& queue, FakeReply fallback) {
  std::lock_guard lock(mutex_);
  if (queue.empty()) return fallback;
  FakeReply reply = std::move(queue.front());
  queue.pop_front();
  return reply;
}

void FakeBedrockServer::record(const httplib::Request& request) {
  SeenRequest seen;
  seen.method = request.method;
  seen.target = request.target;
  seen.path = request.path;
  for (const auto& [name, value] : request.headers) seen.headers.emplace_back(name, value);
  seen.body = request.body;
  std::lock_guard lock(mutex_);
  if (request.get_header_value("Authorization").rfind("AWS4-HMAC-SHA256 ", 0) == 0) {
    seen.signature_problem = verify_signature(request, server_.base_url(), secret_);
  }
  seen_.push_back(std::move(seen));
}

}  // namespace zentova::infra::bedrock::testing
