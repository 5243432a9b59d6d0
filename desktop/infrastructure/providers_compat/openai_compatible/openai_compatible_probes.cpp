// The short exchanges of an OpenAI-compatible endpoint besides chatting: its model list, the
// check before registration and the one-time chat-mode check of local servers.
#include <fmt/format.h>

#include <set>
#include <shared_mutex>

#include "core/http/outbound/outbound_api.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_reply.hpp"

namespace zentova::infra::openai_compatible {

using nlohmann::json;
namespace outbound = core::outbound_api;

namespace {

constexpr std::string_view kOllamaHint =
    "This looks like a native Ollama endpoint (e.g., /api/chat or /api/generate). For "
    "OpenAI-compatible endpoints, use http://localhost:11434/v1 instead.";

struct ChatModeOk {
  std::shared_mutex mutex;
  std::set<std::string> base_urls;
};

ChatModeOk& chat_mode_ok() {
  static ChatModeOk set;
  return set;
}

using core::JsonCursor;

ModelData read_model_data(const JsonCursor& cursor) {
  auto rec = cursor.record("struct ModelData", {"id", "owned_by", "context_length",
                                                "supports_image_in", "supports_reasoning"});
  ModelData model;
  model.id = rec.required("id").string();
  model.owned_by = rec.optional("owned_by", [](const JsonCursor& c) { return c.string(); })
                       .value_or(std::string());
  model.context_length =
      rec.optional("context_length", [](const JsonCursor& c) { return c.u32(); });
  model.supports_image_in =
      rec.optional("supports_image_in", [](const JsonCursor& c) { return c.boolean(); });
  model.supports_reasoning =
      rec.optional("supports_reasoning", [](const JsonCursor& c) { return c.boolean(); });
  return model;
}

}  // namespace

bool chat_mode_ok_contains(const std::string& base_url) {
  auto& set = chat_mode_ok();
  std::shared_lock lock(set.mutex);
  return set.base_urls.contains(base_url);
}

Result<std::vector<ModelData>, std::string> read_models_response(std::string_view body) {
  return core::read_json_text(body, [](const JsonCursor& cursor) {
    auto rec = cursor.record("struct ModelsResponse", {"data"});
    return rec.required("data").sequence_of(read_model_data);
  });
}

std::vector<app::ModelInfo> models_from_response(const std::vector<ModelData>& models) {
  std::vector<app::ModelInfo> out;
  out.reserve(models.size());
  for (const auto& data : models) {
    app::ModelInfo model(data.id, data.id);
    if (!core::is_blank(data.owned_by)) model.description = "Owned by: " + data.owned_by;
    if (data.supports_reasoning.value_or(false)) {
      model.description = model.description ? *model.description + "; supports reasoning"
                                            : std::string("Supports reasoning");
    }
    if (data.context_length && *data.context_length > 0) model.context_window = data.context_length;
    model.supports_tools = true;
    model.supports_vision = data.supports_image_in.value_or(false);
    out.push_back(std::move(model));
  }
  return out;
}

core::HttpRequest OpenAiCompatibleProvider::models_request() const {
  auto listing = request("GET", "/models", {});
  if (!listing.timeout || *listing.timeout > core::kHttpListingAttemptTimeout) {
    listing.timeout = core::kHttpListingAttemptTimeout;
  }
  return listing;
}

Result<std::vector<app::ModelInfo>, std::string> OpenAiCompatibleProvider::fetch_models(
    const core::CancellationToken& cancel) {
  auto sent = outbound::send_http_with_retry(
      "OpenAI-compatible fetch models", "openai-compatible:" + config_.endpoint_id + ":models",
      outbound::OutboundRetryPolicy::read(),
      outbound::plain_attempt([&] { return models_request(); }, cancel), cancel);
  if (!sent) {
    return fail(fmt::format("Failed to fetch models from {}: {}", config_.endpoint_id,
                            connect_error(sent.error().message)));
  }
  if (!sent->is_success()) {
    return fail("Server returned error: " + outbound::http_status_text(sent->status));
  }
  auto models = read_models_response(sent->body);
  if (!models) return fail("Failed to parse models response: " + models.error());
  return models_from_response(*models);
}

Result<void, std::string> OpenAiCompatibleProvider::validate_credentials(
    const core::CancellationToken& cancel) {
  const std::string& base_url = config_.base_url;
  if (base_url.find("/api/") != std::string::npos && base_url.find("/v1") == std::string::npos) {
    return fail(std::string(kOllamaHint));
  }
  auto sent = outbound::send_http_with_retry(
      "OpenAI-compatible model validation", "openai-compatible:" + config_.endpoint_id + ":models",
      outbound::OutboundRetryPolicy::read(),
      outbound::plain_attempt([&] { return models_request(); }, cancel), cancel);
  if (!sent) return fail(connect_error(sent.error().message));
  const int status = sent->status;
  if (sent->is_success() || status == 404 || status == 405) {
    if (!is_local_endpoint(base_url) || chat_mode_ok_contains(base_url)) return {};
    auto checked = chat_mode_sanity_check(cancel);
    if (!checked) return checked;
    auto& set = chat_mode_ok();
    std::unique_lock lock(set.mutex);
    set.base_urls.insert(base_url);
    return {};
  }
  if (status == 401) return fail("Invalid API key");
  return fail("Server returned error: " + outbound::http_status_text(status));
}

Result<void, std::string> OpenAiCompatibleProvider::chat_mode_sanity_check(
    const core::CancellationToken& cancel) const {
  json body = json::object();
  body["model"] = config_.model_id.value_or("local-model");
  body["messages"] = json::array({json{{"role", "system"}, {"content", "Reply with exactly: OK"}},
                                  json{{"role", "user"}, {"content", "ping"}}});
  body["temperature"] = 0.0;
  body["stream"] = false;
  set_max_tokens_request_field(body, config_.use_max_completion_tokens, 5);
  const std::string text = core::dump_json(body);
  auto sent = outbound::send_http_with_retry(
      "OpenAI-compatible chat mode check",
      "openai-compatible:" + config_.endpoint_id + ":chat-mode",
      outbound::OutboundRetryPolicy::model_request(),
      outbound::plain_attempt([&] { return request("POST", "/chat/completions", text); }, cancel),
      cancel);
  if (!sent) return fail("Chat mode check failed: " + connect_error(sent.error().message));
  if (!sent->is_success()) {
    return fail(fmt::format("Chat mode check failed ({}): {}",
                            outbound::http_status_text(sent->status),
                            core::quote_http_body(sent->body)));
  }
  auto reply = read_chat_completion_response(sent->body);
  if (!reply) return fail("Chat mode check failed to parse response: " + reply.error());
  std::string answer;
  if (!reply->choices.empty() && reply->choices.front().message.content) {
    answer = core::ascii_upper(core::trim_view(*reply->choices.front().message.content));
  }
  if (answer.find("OK") == std::string::npos) {
    logger_.record("INFO",
                   "OpenAI-compatible chat mode check did not match expected output for " +
                       config_.base_url +
                       ". Proceeding anyway. If you see garbage responses, start llama.cpp with "
                       "--chat-template and --jinja.");
  }
  return {};
}

}  // namespace zentova::infra::openai_compatible
