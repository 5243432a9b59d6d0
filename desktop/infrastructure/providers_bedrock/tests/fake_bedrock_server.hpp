#pragma once

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/loopback_http_server.hpp"

// A Bedrock stand-in on 127.0.0.1: Converse ("POST /model/{id}/converse") and
// ListFoundationModels ("GET /foundation-models"). It plays back queued replies, records every
// request and checks SigV4 signatures the way the service does (with the secret it was given).
namespace zentova::infra::bedrock::testing {

struct FakeReply {
  int status = 200;
  nlohmann::json body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct SeenRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the request carried a SigV4 Authorization header: empty when it verified, else why
  // not.
  std::optional<std::string> signature_problem;

  std::optional<std::string> header(const std::string& name) const;
  nlohmann::json json_body() const;
};

class FakeBedrockServer {
 public:
  FakeBedrockServer();

  std::string base_url() const { return server_.base_url(); }
  // The secret key signatures are checked with.
  void set_secret_access_key(std::string secret);

  void enqueue_converse(FakeReply reply);
  void enqueue_models(FakeReply reply);
  std::vector<SeenRequest> requests() const;

 private:
  FakeReply next(std::deque<FakeReply>& queue, FakeReply fallback);
  void record(const httplib::Request& request);

  mutable std::mutex mutex_;
  std::string secret_;
  std::deque<FakeReply> converse_;
  std::deque<FakeReply> models_;
  std::vector<SeenRequest> seen_;
  testsupport::LoopbackHttpServer server_;
};

// A Converse reply with these content blocks.
nlohmann::json converse_reply(nlohmann::json content, std::string stop_reason = "end_turn",
                              nlohmann::json usage = {
                                  {"inputTokens", 12}, {"outputTokens", 7}, {"totalTokens", 19}});

}  // namespace zentova::infra::bedrock::testing
