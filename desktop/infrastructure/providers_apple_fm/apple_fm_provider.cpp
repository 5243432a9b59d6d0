#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_prompt.hpp"

namespace zentova::infra::apple_fm {

namespace {

constexpr int kMaxResponseTokens = 768;
constexpr const char* kNotReady = "Apple Intelligence is not ready on this Mac.";
constexpr const char* kSwiftMissing =
    "The local Apple Foundation Models bridge is unavailable. Install macOS developer tools or use "
    "a Zentova build that bundles the native bridge.";

}  // namespace

AppleFoundationModelsAvailability AppleFoundationModelsAvailability::available_now() {
  AppleFoundationModelsAvailability record;
  record.available = true;
  record.message = "Apple Intelligence is ready for local Foundation Models.";
  return record;
}

AppleFoundationModelsAvailability AppleFoundationModelsAvailability::unavailable(
    std::string reason, std::string message) {
  AppleFoundationModelsAvailability record;
  record.reason = std::move(reason);
  record.message = std::move(message);
  return record;
}

nlohmann::ordered_json to_json(const AppleFoundationModelsAvailability& availability) {
  nlohmann::ordered_json out;
  out["available"] = availability.available;
  out["reason"] = availability.reason ? nlohmann::ordered_json(*availability.reason) : nullptr;
  out["message"] = availability.message;
  out["setupUrl"] = availability.setup_url;
  return out;
}

std::vector<app::ModelInfo> apple_foundation_models_static_models() {
  app::ModelInfo model =
      app::ModelInfo("apple-system-language-model", "Apple On-Device Model")
          .with_description(
              "Small on-device Apple Intelligence text model for short local replies.");
  model.context_window = static_cast<std::uint32_t>(kContextWindowTokens);
  model.supports_tools = false;
  model.supports_vision = false;
  model.supports_image_generation = false;
  model.is_free = false;
  return {model};
}

std::string bridge_failure_message(const BridgeResponse& reply) {
  std::string base;
  if (reply.message && !core::is_blank(*reply.message)) base = core::trim(*reply.message);
  if (base.empty()) base = kNotReady;
  if (!reply.reason) return base;
  if (*reply.reason == "generation_failed") {
    if (base.find("exceededContextWindowSize") != std::string::npos) {
      return "Apple Foundation Models currently supports a 4096-token context window. Start a new "
             "chat, shorten the request, or choose a larger-context provider.";
    }
    const std::string lower = core::ascii_lower(base);
    if (lower.find("guardrailviolation") != std::string::npos ||
        lower.find("unsafe content") != std::string::npos) {
      return "Apple's on-device model blocked this request with its local safety filter. Try "
             "rephrasing the request, or switch to another provider if this looks like a false "
             "positive.";
    }
  }
  const std::string reason = core::trim(*reply.reason);
  if (reason.empty()) return base;
  return base + " (" + reason + ")";
}

app::ProviderId AppleFoundationModelsProvider::provider_id() const {
  return app::ProviderId::apple_foundation_models();
}

app::ProviderInfo AppleFoundationModelsProvider::provider_info() const {
  app::ProviderInfo info = app::ProviderInfo("apple-foundation-models", "Apple Foundation Models",
                                             "Local on-device Apple Intelligence text model.")
                               .with_models(available_models());
  info.requires_credentials = false;
  info.is_configured = swift_executable().has_value();
  return info;
}

std::vector<app::ModelInfo> AppleFoundationModelsProvider::available_models() const {
  return apple_foundation_models_static_models();
}

AppleFoundationModelsAvailability AppleFoundationModelsProvider::availability(
    const core::CancellationToken& cancel) const {
  const auto tool = swift_executable();
  if (!tool) {
    return AppleFoundationModelsAvailability::unavailable("swift_runtime_missing", kSwiftMissing);
  }
  auto reply = run_bridge(*tool, std::nullopt, "availability", cancel, options_.bridge_timeout);
  if (!reply) {
    return AppleFoundationModelsAvailability::unavailable(
        "bridge_failed", "Could not check Apple Intelligence availability: " + reply.error());
  }
  if (reply->ok && reply->available.value_or(false)) {
    return AppleFoundationModelsAvailability::available_now();
  }
  return AppleFoundationModelsAvailability::unavailable(reply->reason.value_or("unavailable"),
                                                        reply->message.value_or(kNotReady));
}

Result<void, std::string> AppleFoundationModelsProvider::validate_credentials(
    const core::CancellationToken& cancel) {
  auto record = availability(cancel);
  if (!record.available) return fail(std::move(record.message));
  return {};
}

Result<std::vector<app::ModelInfo>, std::string> AppleFoundationModelsProvider::fetch_models(
    const core::CancellationToken& cancel) {
  if (!availability(cancel).available) return std::vector<app::ModelInfo>{};
  return apple_foundation_models_static_models();
}

Result<std::string, std::string> AppleFoundationModelsProvider::generate(
    const std::string& instructions, const std::string& prompt,
    const core::CancellationToken& cancel) const {
  const auto tool = swift_executable();
  if (!tool) {
    return fail(std::string(
        "Apple Foundation Models bridge is unavailable because Swift developer tools are not "
        "installed."));
  }
  nlohmann::ordered_json request;
  const std::string trimmed_instructions = core::trim(instructions);
  request["instructions"] = trimmed_instructions.empty()
                                ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json(trimmed_instructions);
  request["prompt"] = prompt;
  request["maxResponseTokens"] = kMaxResponseTokens;
  // dump_json replaces invalid UTF-8 instead of failing, so encoding cannot fail here.
  auto reply =
      run_bridge(*tool, core::dump_json(request), "generate", cancel, options_.bridge_timeout);
  if (!reply) return fail(std::move(reply.error()));
  if (!reply->ok) return fail(bridge_failure_message(*reply));
  if (!reply->text || core::is_blank(*reply->text)) {
    return fail(std::string("Apple Foundation Models returned an empty response."));
  }
  return *reply->text;
}

Result<app::ChatResponse, std::string> AppleFoundationModelsProvider::chat(
    const std::string& /*model_id*/, std::vector<app::ChatMessage> messages,
    const app::ChatConfig& config, app::ChatEventHandler* handler,
    const core::CancellationToken& cancel) {
  for (const auto& message : messages) {
    if (message.images && !message.images->empty()) {
      return fail(std::string(
          "Apple Foundation Models provider is text-only in this Zentova build. Remove image "
          "attachments or choose a vision-capable provider."));
    }
  }
  auto request = build_apple_request_text(messages, config.system_prompt);
  if (!request) return fail(std::move(request.error()));
  auto text = generate(request->instructions, request->prompt, cancel);
  if (!text) return fail(std::move(text.error()));
  if (handler != nullptr) handler->on_event(app::chat_event::TextDelta{*text});

  app::ChatResponse response;
  response.content = std::move(*text);
  response.stop_reason = app::StopReason::EndTurn;
  return response;
}

}  // namespace zentova::infra::apple_fm
