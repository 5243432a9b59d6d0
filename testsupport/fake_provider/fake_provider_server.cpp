#include "testsupport/fake_provider/fake_provider_server.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zentova::testsupport {

namespace {

using Json = nlohmann::json;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Cuts `text` into `count` pieces of about equal size (byte-wise, so a piece may end inside a
// multi-byte character, as real fragments can).
std::vector<std::string> split_even(const std::string& text, std::size_t count) {
  std::vector<std::string> pieces;
  if (count <= 1 || text.size() <= 1) {
    pieces.push_back(text);
    return pieces;
  }
  count = std::min(count, text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t end = text.size() * (i + 1) / count;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

std::string openai_stop(const ScriptedReply& reply) {
  if (reply.stop_reason) return *reply.stop_reason;
  return reply.tool_calls.empty() ? "stop" : "tool_calls";
}

std::string anthropic_stop(const ScriptedReply& reply) {
  if (reply.stop_reason) return *reply.stop_reason;
  return reply.tool_calls.empty() ? "end_turn" : "tool_use";
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string out;
  for (const auto& chunk : chunks) out += chunk;
  return out;
}

Json openai_usage(const ScriptedUsage& usage) {
  Json out = {{"prompt_tokens", usage.input_tokens},
              {"completion_tokens", usage.output_tokens},
              {"total_tokens", usage.input_tokens + usage.output_tokens}};
  if (usage.cached_tokens) out["cached_tokens"] = *usage.cached_tokens;
  return out;
}

Json anthropic_usage(const ScriptedUsage& usage) {
  Json out = {{"input_tokens", usage.input_tokens}, {"output_tokens", usage.output_tokens}};
  if (usage.cache_read_tokens) out["cache_read_input_tokens"] = *usage.cache_read_tokens;
  if (usage.cache_creation_tokens) {
    out["cache_creation_input_tokens"] = *usage.cache_creation_tokens;
  }
  return out;
}

std::string openai_body(const ScriptedReply& reply) {
  Json message = {{"role", "assistant"}};
  const std::string text = joined(reply.text_chunks);
  message["content"] = reply.text_chunks.empty() ? Json(nullptr) : Json(text);
  if (!reply.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : reply.tool_calls) {
      calls.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments_json}}}});
    }
    message["tool_calls"] = calls;
  }
  Json body = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"created", 1700000000},
      {"model", reply.model},
      {"choices",
       Json::array({{{"index", 0}, {"message", message}, {"finish_reason", openai_stop(reply)}}})},
      {"usage", openai_usage(reply.usage)}};
  return body.dump();
}

std::vector<std::string> openai_events(const ScriptedReply& reply) {
  std::vector<std::string> events;
  auto chunk = [&](Json delta, Json finish = nullptr) {
    Json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion.chunk"},
        {"created", 1700000000},
        {"model", reply.model},
        {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    events.push_back("data: " + body.dump() + "\n\n");
  };
  chunk({{"role", "assistant"}});
  for (const auto& piece : reply.thinking_chunks) chunk({{"reasoning_content", piece}});
  for (const auto& piece : reply.text_chunks) chunk({{"content", piece}});
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    const auto& call = reply.tool_calls[i];
    chunk(
        {{"tool_calls", Json::array({{{"index", i},
                                      {"id", call.id},
                                      {"type", "function"},
                                      {"function", {{"name", call.name}, {"arguments", ""}}}}})}});
    for (const auto& piece : split_even(call.arguments_json, call.fragments)) {
      chunk({{"tool_calls", Json::array({{{"index", i}, {"function", {{"arguments", piece}}}}})}});
    }
  }
  chunk(Json::object(), openai_stop(reply));
  if (!reply.omit_done) events.push_back("data: [DONE]\n\n");
  return events;
}

std::string anthropic_body(const ScriptedReply& reply) {
  Json content = Json::array();
  if (!reply.text_chunks.empty()) {
    content.push_back({{"type", "text"}, {"text", joined(reply.text_chunks)}});
  }
  for (const auto& call : reply.tool_calls) {
    content.push_back({{"type", "tool_use"},
                       {"id", call.id},
                       {"name", call.name},
                       {"input", Json::parse(call.arguments_json, nullptr, false)}});
  }
  Json body = {{"id", "msg_fake"},         {"type", "message"},
               {"role", "assistant"},      {"content", content},
               {"model", reply.model},     {"stop_reason", anthropic_stop(reply)},
               {"stop_sequence", nullptr}, {"usage", anthropic_usage(reply.usage)}};
  return body.dump();
}

std::vector<std::string> anthropic_events(const ScriptedReply& reply) {
  std::vector<std::string> events;
  auto event = [&](const std::string& type, Json data) {
    data["type"] = type;
    events.push_back("event: " + type + "\ndata: " + data.dump() + "\n\n");
  };
  ScriptedUsage start_usage = reply.usage;
  start_usage.output_tokens = 1;
  event("message_start", {{"message",
                           {{"id", "msg_fake"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"model", reply.model},
                            {"content", Json::array()},
                            {"stop_reason", nullptr},
                            {"usage", anthropic_usage(start_usage)}}}});
  event("ping", Json::object());
  std::size_t index = 0;
  if (!reply.thinking_chunks.empty()) {
    event("content_block_start",
          {{"index", index}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}});
    for (const auto& piece : reply.thinking_chunks) {
      event("content_block_delta",
            {{"index", index}, {"delta", {{"type", "thinking_delta"}, {"thinking", piece}}}});
    }
    event("content_block_stop", {{"index", index}});
    ++index;
  }
  if (!reply.text_chunks.empty()) {
    event("content_block_start",
          {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const auto& piece : reply.text_chunks) {
      event("content_block_delta",
            {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    }
    event("content_block_stop", {{"index", index}});
    ++index;
  }
  for (const auto& call : reply.tool_calls) {
    event("content_block_start", {{"index", index},
                                  {"content_block",
                                   {{"type", "tool_use"},
                                    {"id", call.id},
                                    {"name", call.name},
                                    {"input", Json::object()}}}});
    for (const auto& piece : split_even(call.arguments_json, call.fragments)) {
      event("content_block_delta",
            {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
    }
    event("content_block_stop", {{"index", index}});
    ++index;
  }
  event("message_delta",
        {{"delta", {{"stop_reason", anthropic_stop(reply)}, {"stop_sequence", nullptr}}},
         {"usage", anthropic_usage(reply.usage)}});
  if (!reply.omit_message_stop) event("message_stop", Json::object());
  return events;
}

std::vector<std::string> into_pieces(const std::vector<std::string>& events, std::size_t bytes) {
  if (bytes == 0) return events;
  std::string all = joined(events);
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < all.size(); pos += bytes)
    pieces.push_back(all.substr(pos, bytes));
  return pieces;
}

ScriptedReply builtin_default(const std::string& path, const httplib::Request& request) {
  if (path == kOpenAiChatPath || path == kAnthropicMessagesPath) {
    return ScriptedReply::text_reply({"Hello", " from the fake provider."});
  }
  if (path == kModelsPath) {
    if (request.has_header("anthropic-version")) {
      return ScriptedReply::anthropic_models({{"claude-sonnet-4-6", "Claude Sonnet 4.6"}});
    }
    return ScriptedReply::openai_models({"gpt-4o", "o3-mini"});
  }
  return ScriptedReply::error(404, R"({"error":"no such path"})");
}

}  // namespace

ScriptedReply ScriptedReply::text_reply(std::vector<std::string> chunks) {
  ScriptedReply reply;
  reply.text_chunks = std::move(chunks);
  return reply;
}

ScriptedReply ScriptedReply::tool_reply(std::vector<ScriptedToolCall> calls,
                                        std::vector<std::string> text) {
  ScriptedReply reply;
  reply.tool_calls = std::move(calls);
  reply.text_chunks = std::move(text);
  return reply;
}

ScriptedReply ScriptedReply::error(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.raw_body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::raw(std::string body, int status) {
  return error(status, std::move(body));
}

ScriptedReply ScriptedReply::openai_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back(
        {{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "fake"}});
  }
  return raw(Json{{"object", "list"}, {"data", data}}.dump());
}

ScriptedReply ScriptedReply::anthropic_models(
    const std::vector<std::pair<std::string, std::string>>& models, bool has_more) {
  Json data = Json::array();
  for (const auto& [id, name] : models) {
    data.push_back({{"id", id},
                    {"type", "model"},
                    {"display_name", name},
                    {"created_at", "2025-01-01T00:00:00Z"}});
  }
  Json body = {{"data", data}, {"has_more", has_more}};
  if (!models.empty()) {
    body["first_id"] = models.front().first;
    body["last_id"] = models.back().first;
  }
  return raw(body.dump());
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const { return Json::parse(body, nullptr, false); }

struct FakeProviderServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, std::deque<ScriptedReply>> queues;
  std::map<std::string, ScriptedReply> defaults;
  std::vector<RecordedRequest> recorded;

  ScriptedReply next_reply(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    auto queue = queues.find(request.path);
    if (queue != queues.end() && !queue->second.empty()) {
      ScriptedReply reply = std::move(queue->second.front());
      queue->second.pop_front();
      return reply;
    }
    auto fallback = defaults.find(request.path);
    if (fallback != defaults.end()) return fallback->second;
    return builtin_default(request.path, request);
  }

  void record(const httplib::Request& request) {
    RecordedRequest entry;
    entry.arrived = std::chrono::steady_clock::now();
    entry.method = request.method;
    entry.path = request.path;
    for (const auto& [key, value] : request.params) {
      entry.query += (entry.query.empty() ? "" : "&") + key + "=" + value;
    }
    for (const auto& [key, value] : request.headers) entry.headers.emplace_back(key, value);
    entry.body = request.body;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(entry));
    }
    arrived.notify_all();
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    record(request);
    ScriptedReply reply = next_reply(request);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);

    const bool chat = request.path == kOpenAiChatPath || request.path == kAnthropicMessagesPath;
    const bool ok = reply.status >= 200 && reply.status < 300;
    const Json body = Json::parse(request.body, nullptr, false);
    const bool stream = chat && ok && body.is_object() && body.value("stream", false) == true;
    const bool anthropic = request.path == kAnthropicMessagesPath;

    if (!stream) {
      std::string text;
      if (reply.raw_body) {
        text = *reply.raw_body;
      } else if (chat) {
        text = anthropic ? anthropic_body(reply) : openai_body(reply);
      }
      if (reply.cut_connection || reply.write_bytes > 0 || reply.write_delay.count() > 0) {
        send_pieces(response, into_pieces({text}, reply.write_bytes), reply, "application/json");
      } else {
        response.set_content(text, "application/json");
      }
      return;
    }
    std::vector<std::string> events;
    if (reply.raw_body) {
      events.push_back(*reply.raw_body);
    } else {
      events = anthropic ? anthropic_events(reply) : openai_events(reply);
    }
    send_pieces(response, into_pieces(events, reply.write_bytes), reply, "text/event-stream");
  }

  static void send_pieces(httplib::Response& response, std::vector<std::string> pieces,
                          const ScriptedReply& reply, const char* content_type) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
    const auto delay = reply.write_delay;
    const bool cut = reply.cut_connection;
    response.set_chunked_content_provider(
        content_type, [shared, delay, cut](std::size_t, httplib::DataSink& sink) {
          for (const auto& piece : *shared) {
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            if (!sink.write(piece.data(), piece.size())) return false;
          }
          if (cut) return false;
          sink.done();
          return true;
        });
  }
};

FakeProviderServer::FakeProviderServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->handle(request, response);
  };
  // One request per connection: idle keep-alive connections would hold the shutdown for the
  // server's read time-out.
  impl_->server.set_keep_alive_max_count(1);
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only takes effect on a running server, so the destructor must not race the start.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProviderServer::~FakeProviderServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeProviderServer::port() const { return impl_->port; }

std::string FakeProviderServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeProviderServer::enqueue(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queues[path].push_back(std::move(reply));
}

void FakeProviderServer::set_default(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->defaults[path] = std::move(reply);
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeProviderServer::requests_for(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& entry : impl_->recorded) {
    if (entry.path == path) out.push_back(entry);
  }
  return out;
}

std::size_t FakeProviderServer::request_count(const std::string& path) const {
  return requests_for(path).size();
}

bool FakeProviderServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

void FakeProviderServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace zentova::testsupport
