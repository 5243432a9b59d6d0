#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A fake model service on 127.0.0.1 for tests. It speaks the OpenAI chat-completions and the
// Anthropic Messages shapes, plain or streamed over server-sent events, plays back scripted
// replies and records every request it receives.
//
//   FakeProviderServer server;                       // listening on a free port
//   server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Hel", "lo"}));
//   setenv("OPENAI_BASE_URL", server.base_url().c_str(), 1);
//   ... run the client ...
//   auto seen = server.requests();                   // method, path, headers, body, arrival
//
// Replies are taken per path, first in first out; when a path's queue is empty its default
// reply is used (set_default), else the built-in one: a short text reply for the chat paths,
// a small model list for "/v1/models", 404 for anything else. Whether a chat reply is streamed
// follows the request's "stream" member, as the real services do.
namespace zentova::testsupport {

inline constexpr const char* kOpenAiChatPath = "/v1/chat/completions";
inline constexpr const char* kAnthropicMessagesPath = "/v1/messages";
inline constexpr const char* kModelsPath = "/v1/models";

struct ScriptedToolCall {
  std::string id;
  std::string name;
  // The arguments / input as JSON text; it is cut into `fragments` pieces on the stream.
  std::string arguments_json = "{}";
  std::size_t fragments = 3;
};

struct ScriptedUsage {
  std::uint32_t input_tokens = 10;
  std::uint32_t output_tokens = 5;
  std::optional<std::uint64_t> cache_read_tokens;      // Anthropic cache_read_input_tokens
  std::optional<std::uint64_t> cache_creation_tokens;  // Anthropic cache_creation_input_tokens
  std::optional<std::int32_t> cached_tokens;           // OpenAI usage.cached_tokens
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;

  // Content of a successful chat reply, in stream order: thinking, text, then tool calls.
  std::vector<std::string> thinking_chunks;
  std::vector<std::string> text_chunks;
  std::vector<ScriptedToolCall> tool_calls;
  // finish_reason / stop_reason; by default "tool_calls"/"tool_use" with tool calls, else
  // "stop"/"end_turn".
  std::optional<std::string> stop_reason;
  ScriptedUsage usage;
  std::string model = "fake-model";

  // Sent exactly as given instead of a generated body (error bodies, model lists, broken
  // streams). A raw body on a 2xx streamed request is sent as the event stream itself.
  std::optional<std::string> raw_body;

  // Stream shaping.
  bool omit_done = false;          // OpenAI: leave out "data: [DONE]"
  bool omit_message_stop = false;  // Anthropic: leave out "message_stop"
  std::size_t write_bytes = 0;     // write the stream in pieces of this many bytes (0: per event)
  std::chrono::milliseconds write_delay{0};  // pause between pieces
  bool cut_connection = false;  // close the connection after the body, without ending it

  ScriptedReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  static ScriptedReply text_reply(std::vector<std::string> chunks);
  static ScriptedReply tool_reply(std::vector<ScriptedToolCall> calls,
                                  std::vector<std::string> text = {});
  // A status with a raw body, e.g. error(429, body).with_header("Retry-After", "1").
  static ScriptedReply error(int status, std::string body);
  static ScriptedReply raw(std::string body, int status = 200);
  static ScriptedReply openai_models(const std::vector<std::string>& ids);
  // Each entry is (id, display name); `type` is "model".
  static ScriptedReply anthropic_models(
      const std::vector<std::pair<std::string, std::string>>& models, bool has_more = false);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  // First header value, name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (discarded value when it is not JSON).
  nlohmann::json json() const;
};

class FakeProviderServer {
 public:
  FakeProviderServer();
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;

  void enqueue(const std::string& path, ScriptedReply reply);
  void set_default(const std::string& path, ScriptedReply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(const std::string& path) const;
  std::size_t request_count(const std::string& path) const;
  // Waits until at least `count` requests have arrived in total.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentova::testsupport
