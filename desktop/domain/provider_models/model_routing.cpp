#include "desktop/domain/provider_models/model_routing.hpp"

#include <array>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::domain {

namespace {

constexpr const char* kNoVariant =
    "data did not match any variant of untagged enum MemoryModelOverride";

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

nlohmann::ordered_json to_json(const MemoryModelOverride& value) {
  if (const auto* bare = std::get_if<MemoryModelOverride::ModelId>(&value.value)) {
    return bare->model_id;
  }
  const auto& pair = std::get<MemoryModelOverride::ProviderModel>(value.value);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["provider"] = pair.provider;
  out["modelId"] = pair.model_id;
  return out;
}

tl::expected<MemoryModelOverride, std::string> memory_model_override_from_json(
    const nlohmann::json& value) {
  if (value.is_string()) {
    return MemoryModelOverride{MemoryModelOverride::ModelId{value.get<std::string>()}};
  }
  if (value.is_object()) {
    auto provider = value.find("provider");
    auto model = value.find("modelId");
    if (provider != value.end() && model != value.end() && provider->is_string() &&
        model->is_string()) {
      return MemoryModelOverride{MemoryModelOverride::ProviderModel{provider->get<std::string>(),
                                                                    model->get<std::string>()}};
    }
  }
  return tl::unexpected(std::string(kNoVariant));
}

tl::expected<MemoryModelOverride, std::string> memory_model_override_from_json_text(
    std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Strict);
  if (!parsed) return tl::unexpected(parsed.error());
  return memory_model_override_from_json(*parsed);
}

std::string_view known_routing_providers() {
  return "anthropic, openai, kimi, bedrock, openai-compatible, acp";
}

std::string ModelRoutingError::message() const {
  const std::string known(known_routing_providers());
  switch (kind) {
    case Kind::EmptyModelId:
      return "model_id is empty";
    case Kind::UnknownProvider:
      return "unknown provider `" + provider + "` (known providers: " + known + ")";
    case Kind::CannotInferProvider:
      return "cannot infer provider for model id `" + model_id +
             "`; use the explicit form: { \"provider\": \"<one of " + known +
             ">\", \"modelId\": \"" + model_id + "\" }";
    case Kind::ProviderMismatch:
      return "provider `" + provider + "` does not match the inferred provider for model id `" +
             model_id + "`";
  }
  return {};
}

std::optional<std::string_view> infer_provider_for_model_id(std::string_view model_id) {
  const std::string_view id = core::trim_view(model_id);
  if (id.empty()) return std::nullopt;
  if (starts_with_any(id, {"us.anthropic.", "eu.anthropic.", "apac.anthropic.", "anthropic.",
                           "arn:aws:bedrock:"})) {
    return "bedrock";
  }
  if (id.starts_with("claude-")) return "anthropic";
  if (id.starts_with("gpt-")) return "openai";
  if (starts_with_any(id, {"o1-", "o3-", "o4-"}) || id == "o1" || id == "o3" || id == "o4") {
    return "openai";
  }
  if (starts_with_any(id, {"kimi-", "moonshot-v1"})) return "kimi";
  return std::nullopt;
}

tl::expected<std::pair<std::string, std::string>, ModelRoutingError> resolve_model_override(
    const MemoryModelOverride& value) {
  using Kind = ModelRoutingError::Kind;
  if (const auto* bare = std::get_if<MemoryModelOverride::ModelId>(&value.value)) {
    std::string model = core::trim(bare->model_id);
    if (model.empty()) return tl::unexpected(ModelRoutingError{Kind::EmptyModelId, {}, {}});
    auto inferred = infer_provider_for_model_id(model);
    if (!inferred) {
      return tl::unexpected(ModelRoutingError{Kind::CannotInferProvider, {}, model});
    }
    return std::make_pair(std::string(*inferred), model);
  }
  const auto& pair = std::get<MemoryModelOverride::ProviderModel>(value.value);
  std::string provider = core::trim(pair.provider);
  std::string model = core::trim(pair.model_id);
  if (model.empty()) return tl::unexpected(ModelRoutingError{Kind::EmptyModelId, {}, {}});
  if (provider == "anthropic" || provider == "openai" || provider == "kimi" ||
      provider == "bedrock") {
    auto inferred = infer_provider_for_model_id(model);
    if (inferred && *inferred != provider) {
      return tl::unexpected(ModelRoutingError{Kind::ProviderMismatch, provider, model});
    }
  } else if (provider != "openai-compatible" && provider != "acp") {
    return tl::unexpected(ModelRoutingError{Kind::UnknownProvider, provider, {}});
  }
  return std::make_pair(std::move(provider), std::move(model));
}

}  // namespace zentova::domain
