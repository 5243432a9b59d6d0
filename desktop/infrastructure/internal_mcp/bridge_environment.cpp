#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/internal_tool_relay/relay_protocol.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"

namespace zentova::infra::internal_mcp {
namespace {

constexpr std::string_view kCapturedNames[] = {
    kProfileVar,
    kComputerControlVar,
    kVirtualDisplayVar,
    kVirtualDisplayForceVar,
    kAcpRuntimeContextVar,
    kRemoteWorkspaceVar,
    kGoogleAvailabilityVar,
    kDiscoveryAllowedServersVar,
    kParentConversationVar,
    relay::kRelayUrlVar,
    relay::kRelayTokenVar,
    "HOME",
    "USERPROFILE",
};

// The run options as they are written, in order.
constexpr std::pair<const char*, std::optional<std::string> AcpRunOptions::*> kRunOptionFields[] = {
    {"thinking_effort", &AcpRunOptions::thinking_effort},
    {"tool_mode", &AcpRunOptions::tool_mode},
    {"command_line", &AcpRunOptions::command_line},
    {"anthropic_api_key", &AcpRunOptions::anthropic_api_key},
    {"claude_code_executable", &AcpRunOptions::claude_code_executable},
    {"aws_profile", &AcpRunOptions::aws_profile},
    {"aws_region", &AcpRunOptions::aws_region},
};

std::optional<std::string> nonblank(const BridgeEnvironment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

BridgeEnvironment BridgeEnvironment::capture() {
  std::map<std::string, std::string> values;
  for (std::string_view name : kCapturedNames) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw != nullptr && core::is_valid_utf8(raw)) values.emplace(std::string(name), raw);
  }
  return BridgeEnvironment(std::move(values));
}

std::optional<std::string> BridgeEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool env_bool(const BridgeEnvironment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value) return false;
  return *value == "1" || *value == "yes" || *value == "YES" || *value == "true" ||
         *value == "TRUE";
}

Result<BridgeProfile, std::string> internal_mcp_bridge_profile_from_env(
    const BridgeEnvironment& env) {
  auto value = env.get(kProfileVar);
  if (!value) return BridgeProfile::AppTools;
  const std::string trimmed = core::trim(*value);
  if (trimmed.empty() || trimmed == "app-tools") return BridgeProfile::AppTools;
  if (trimmed == "computer-control") return BridgeProfile::ComputerControl;
  return tl::unexpected("Unsupported ZENTOVA_INTERNAL_MCP_PROFILE profile '" + trimmed + "'");
}

std::string_view server_name_for_profile(BridgeProfile profile) {
  return profile == BridgeProfile::ComputerControl ? "zentova-computer" : "zentova-tools";
}

void apply_bridge_experiment_flags_from_env(const BridgeEnvironment& env) {
  auto profile = internal_mcp_bridge_profile_from_env(env);
  const bool computer = profile && *profile == BridgeProfile::ComputerControl;
  infra::ExperimentFlags flags;
  flags.computer_control = computer && env_bool(env, kComputerControlVar);
  flags.virtual_display = computer && env_bool(env, kVirtualDisplayVar);
  flags.virtual_display_force_activate = computer && env_bool(env, kVirtualDisplayForceVar);
  infra::set_experiment_flags(flags);
}

std::optional<std::string> load_internal_mcp_parent_conversation_id_from_env(
    const BridgeEnvironment& env) {
  auto value = nonblank(env, kParentConversationVar);
  if (!value) return std::nullopt;
  return core::trim(*value);
}

Result<std::string, std::string> resolve_internal_mcp_default_working_dir(
    const BridgeEnvironment& env, const std::optional<domain::RemoteWorkspaceTarget>& remote) {
  if (remote) return remote->remote_path;
  if (auto home = nonblank(env, "HOME")) return *home;
  if (auto profile = nonblank(env, "USERPROFILE")) return *profile;
  return tl::unexpected(std::string("HOME/USERPROFILE is not set"));
}

std::optional<std::string> json_nonempty_string_field(const core::Json& value,
                                                      const std::vector<std::string_view>& names) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view name : names) {
    auto it = value.find(std::string(name));
    if (it == value.end() || !it->is_string()) continue;
    const std::string trimmed = core::trim(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

RelayedAwsIdentity relayed_acp_aws_identity_from_env(const BridgeEnvironment& env) {
  auto text = nonblank(env, kAcpRuntimeContextVar);
  if (!text) return {};
  auto value = core::parse_json(*text, core::JsonMode::Value);
  if (!value) return {};
  return RelayedAwsIdentity{
      json_nonempty_string_field(*value, {"aws_profile", "awsProfile"}),
      json_nonempty_string_field(*value, {"aws_region", "awsRegion", "bedrockRegion"})};
}

std::string encode_acp_runtime_context(const AcpBridgeRuntimeContext& context) {
  core::OrderedJson out = core::OrderedJson::object();
  out["preset_id"] = context.preset_id;
  out["model_id"] = context.model_id;
  out["supports_vision"] = context.supports_vision;
  for (const auto& [key, field] : kRunOptionFields) {
    if (context.options.*field) out[key] = *(context.options.*field);
  }
  return core::dump_json(out);
}

Result<AcpBridgeRuntimeContext, std::string> decode_acp_runtime_context(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    auto record = cursor.record(
        "struct AcpBridgeRuntimeContext",
        {"preset_id", "model_id", "supports_vision", "thinking_effort", "tool_mode", "command_line",
         "anthropic_api_key", "claude_code_executable", "aws_profile", "aws_region"});
    AcpBridgeRuntimeContext context;
    context.preset_id = record.required("preset_id").string();
    context.model_id = record.required("model_id").string();
    context.supports_vision = record.required("supports_vision").boolean();
    for (const auto& [key, field] : kRunOptionFields) {
      context.options.*field = record.optional(key, &core::JsonCursor::string);
    }
    return context;
  });
}

std::string encode_remote_workspace_target(const domain::RemoteWorkspaceTarget& target) {
  core::OrderedJson out = core::OrderedJson::object();
  out["id"] = target.id;
  out["label"] = target.label;
  out["host"] = target.host;
  out["user"] = target.user ? core::OrderedJson(*target.user) : core::OrderedJson();
  out["port"] = target.port ? core::OrderedJson(*target.port) : core::OrderedJson();
  out["remotePath"] = target.remote_path;
  out["identityFile"] =
      target.identity_file ? core::OrderedJson(*target.identity_file) : core::OrderedJson();
  return core::dump_json(out);
}

Result<domain::RemoteWorkspaceTarget, std::string> decode_remote_workspace_target(
    std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    auto record =
        cursor.record("struct RemoteWorkspaceTarget",
                      {"id", "label", "host", "user", "port", "remotePath", "identityFile"});
    domain::RemoteWorkspaceTarget target;
    target.id = record.required("id").string();
    target.label = record.required("label").string();
    target.host = record.required("host").string();
    target.user = record.optional("user", &core::JsonCursor::string);
    target.port = record.optional("port", &core::JsonCursor::u16);
    target.remote_path = record.required("remotePath").string();
    target.identity_file = record.optional("identityFile", &core::JsonCursor::string);
    return target;
  });
}

std::string encode_google_availability(const GoogleWorkspaceToolAvailability& availability) {
  core::OrderedJson out = core::OrderedJson::object();
  out["doc_read_enabled"] = availability.doc_read_enabled;
  out["doc_write_enabled"] = availability.doc_write_enabled;
  out["drive_file_read_enabled"] = availability.drive_file_read_enabled;
  out["sheet_read_enabled"] = availability.sheet_read_enabled;
  out["sheet_write_enabled"] = availability.sheet_write_enabled;
  return core::dump_json(out);
}

Result<GoogleWorkspaceToolAvailability, std::string> decode_google_availability(
    std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct GoogleWorkspaceToolAvailability",
                                {"doc_read_enabled", "doc_write_enabled", "drive_file_read_enabled",
                                 "sheet_read_enabled", "sheet_write_enabled"},
                                core::RecordShape{.allow_array = true});
    GoogleWorkspaceToolAvailability availability;
    availability.doc_read_enabled = record.required("doc_read_enabled").boolean();
    availability.doc_write_enabled = record.required("doc_write_enabled").boolean();
    availability.drive_file_read_enabled = record.required("drive_file_read_enabled").boolean();
    availability.sheet_read_enabled = record.required("sheet_read_enabled").boolean();
    availability.sheet_write_enabled = record.required("sheet_write_enabled").boolean();
    return availability;
  });
}

std::vector<std::string> clean_allowed_server_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string trimmed = core::trim(name);
    if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

Result<std::vector<std::string>, std::string> decode_allowed_servers(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    return cursor.sequence_of([](const core::JsonCursor& item) { return item.string(); });
  });
}

}  // namespace zentova::infra::internal_mcp
