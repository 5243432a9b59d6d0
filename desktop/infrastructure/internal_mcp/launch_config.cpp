#include "desktop/infrastructure/internal_mcp/launch_config.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"

namespace zentova::infra::internal_mcp {
namespace {

Result<std::string, std::string> current_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (got < 0) {
    return tl::unexpected(std::string("Failed to resolve Zentova executable for ACP MCP bridge: ") +
                          std::strerror(errno));
  }
  buffer.resize(static_cast<std::size_t>(got));
  return core::to_valid_utf8(buffer);
}

constexpr const char* kFallbackPrefix =
    "Falling back to disabled ACP bridge Google Workspace tools ";

}  // namespace

Result<InternalMcpBridgeLaunchConfig, std::string> build_internal_mcp_bridge_launch_config(
    const std::optional<AcpRuntimeSettings>& settings, std::optional<bool> supports_vision,
    const std::optional<std::vector<std::string>>& allowed_servers,
    const std::optional<std::string>& parent_conversation_id) {
  auto executable = current_executable_path();
  if (!executable) return tl::unexpected(std::move(executable.error()));
  InternalMcpBridgeLaunchConfig config;
  config.name = "zentova-tools";
  config.command = std::move(*executable);
  config.args = {"--cli", "--internal-mcp-bridge"};
  auto& env = config.env;
  env[std::string(kProfileVar)] = "app-tools";
  env[std::string(kComputerControlVar)] = "0";
  env[std::string(kVirtualDisplayVar)] = "0";
  env[std::string(kVirtualDisplayForceVar)] = "0";
  if (settings) {
    if (!settings->preset_id || core::is_blank(*settings->preset_id)) {
      return tl::unexpected(
          std::string("Missing ACP preset_id for internal MCP bridge runtime context"));
    }
    std::string model =
        settings->model_id ? domain::normalize_acp_model_id(*settings->model_id) : "";
    if (core::is_blank(model)) {
      return tl::unexpected(
          std::string("Missing ACP model_id for internal MCP bridge runtime context"));
    }
    if (!supports_vision) {
      return tl::unexpected(
          std::string("Missing ACP supports_vision flag for internal MCP bridge runtime context"));
    }
    AcpBridgeRuntimeContext context;
    context.preset_id = *settings->preset_id;
    context.model_id = std::move(model);
    context.supports_vision = *supports_vision;
    context.options = settings->options;
    env[std::string(kAcpRuntimeContextVar)] = encode_acp_runtime_context(context);
    if (settings->remote_workspace) {
      env[std::string(kRemoteWorkspaceVar)] =
          encode_remote_workspace_target(*settings->remote_workspace);
    }
  }
  env[std::string(kGoogleAvailabilityVar)] =
      encode_google_availability(current_google_workspace_tool_availability());
  if (allowed_servers) {
    env[std::string(kDiscoveryAllowedServersVar)] = core::dump_json(core::Json(*allowed_servers));
  }
  for (auto& [name, value] : relay::internal_tool_relay_env()) env[name] = value;
  if (parent_conversation_id && !core::is_blank(*parent_conversation_id)) {
    env[std::string(kParentConversationVar)] = core::trim(*parent_conversation_id);
  }
  return config;
}

struct GoogleAvailabilityCache::State {
  std::mutex mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, GoogleWorkspaceToolAvailability>>
      cached;
  bool in_flight = false;

  GoogleWorkspaceToolAvailability cached_or_off() {
    return cached ? cached->second : GoogleWorkspaceToolAvailability{};
  }
};

GoogleAvailabilityCache::GoogleAvailabilityCache(Lookup lookup, Clock clock,
                                                 std::chrono::milliseconds wait)
    : state_(std::make_shared<State>()),
      lookup_(std::move(lookup)),
      clock_(std::move(clock)),
      wait_(wait) {}

GoogleWorkspaceToolAvailability GoogleAvailabilityCache::current() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cached &&
        std::chrono::duration_cast<std::chrono::seconds>(clock_() - state_->cached->first).count() <
            30) {
      return state_->cached->second;
    }
    if (state_->in_flight) return state_->cached_or_off();
    state_->in_flight = true;
  }
  auto promise = std::make_shared<std::promise<GoogleWorkspaceToolAvailability>>();
  auto answer = promise->get_future();
  try {
    std::thread([state = state_, lookup = lookup_, clock = clock_, promise] {
      auto found = lookup();
      GoogleWorkspaceToolAvailability availability;
      if (found) {
        availability = *found;
      } else {
        core::Logger().record("WARN",
                              fmt::format("{}because connection status could not be loaded: {}",
                                          kFallbackPrefix, found.error()));
      }
      {
        std::lock_guard lock(state->mutex);
        state->cached = std::make_pair(clock(), availability);
        state->in_flight = false;
      }
      promise->set_value(availability);
    }).detach();
  } catch (const std::system_error& fault) {
    core::Logger().record("WARN", fmt::format("{}because status lookup could not start: {}",
                                              kFallbackPrefix, fault.what()));
    std::lock_guard lock(state_->mutex);
    state_->in_flight = false;
    return state_->cached_or_off();
  }
  if (answer.wait_for(wait_) == std::future_status::ready) return answer.get();
  core::Logger().record("WARN",
                        fmt::format("{}because connection status lookup timed out after {}ms",
                                    kFallbackPrefix, wait_.count()));
  std::lock_guard lock(state_->mutex);
  return state_->cached_or_off();
}

GoogleWorkspaceToolAvailability current_google_workspace_tool_availability() {
  static GoogleAvailabilityCache cache(
      []() -> Result<GoogleWorkspaceToolAvailability, std::string> {
        return tl::unexpected(
            std::string("The Google Workspace connection is not available yet in this build."));
      },
      [] { return std::chrono::steady_clock::now(); });
  return cache.current();
}

}  // namespace zentova::infra::internal_mcp
