#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_runtime.hpp"
#include "desktop/infrastructure/internal_mcp/launch_config.hpp"
#include "desktop/infrastructure/internal_tool_relay/internal_tool_relay.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using Vars = std::map<std::string, std::string>;
constexpr const char* kContext =
    R"({"preset_id":"codex","model_id":"gpt-5","supports_vision":true})";

TEST(EnvBool, Table) {
  for (const char* yes : {"1", "yes", "YES", "true", "TRUE"}) {
    EXPECT_TRUE(env_bool(BridgeEnvironment(Vars{{"V", yes}}), "V")) << yes;
  }
  for (const char* no : {"True", "Yes", "on", " 1", "1 ", "", "0", "false"}) {
    EXPECT_FALSE(env_bool(BridgeEnvironment(Vars{{"V", no}}), "V")) << no;
  }
  EXPECT_FALSE(env_bool(BridgeEnvironment(), "V"));
}

TEST(Profile, TableAndExperimentSwitches) {
  struct Case {
    std::optional<std::string> value;
    std::optional<BridgeProfile> profile;  // none: the error
  };
  const Case cases[] = {
      {std::nullopt, BridgeProfile::AppTools},
      {"  ", BridgeProfile::AppTools},
      {"app-tools", BridgeProfile::AppTools},
      {" computer-control\t", BridgeProfile::ComputerControl},
      {"COMPUTER-CONTROL", std::nullopt},
      {"desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    Vars vars;
    if (c.value) vars[std::string(kProfileVar)] = *c.value;
    auto profile = internal_mcp_bridge_profile_from_env(BridgeEnvironment(vars));
    if (c.profile) {
      ASSERT_TRUE(profile);
      EXPECT_EQ(*profile, *c.profile);
    } else {
      ASSERT_FALSE(profile);
      EXPECT_EQ(profile.error(),
                "Unsupported ZENTOVA_INTERNAL_MCP_PROFILE profile '" + core::trim(*c.value) + "'");
    }
  }

  const Vars all_on = {{std::string(kComputerControlVar), "1"},
                       {std::string(kVirtualDisplayVar), "yes"},
                       {std::string(kVirtualDisplayForceVar), "TRUE"}};
  Vars app = all_on;
  app[std::string(kProfileVar)] = "COMPUTER-CONTROL";  // an error counts as app-tools
  apply_bridge_experiment_flags_from_env(BridgeEnvironment(app));
  EXPECT_EQ(get_experiment_flags(), ExperimentFlags{});
  Vars computer = all_on;
  computer[std::string(kProfileVar)] = "computer-control";
  apply_bridge_experiment_flags_from_env(BridgeEnvironment(computer));
  EXPECT_EQ(get_experiment_flags(), (ExperimentFlags{true, true, true}));
  set_experiment_flags({});
}

TEST(BridgeReaders, ConversationWorkingDirAndAwsIdentity) {
  EXPECT_EQ(load_internal_mcp_parent_conversation_id_from_env(
                BridgeEnvironment(Vars{{std::string(kParentConversationVar), "  c-1 "}})),
            "c-1");
  EXPECT_FALSE(load_internal_mcp_parent_conversation_id_from_env(
      BridgeEnvironment(Vars{{std::string(kParentConversationVar), "   "}})));

  domain::RemoteWorkspaceTarget remote;
  remote.remote_path = "/srv/project";
  EXPECT_EQ(
      resolve_internal_mcp_default_working_dir(BridgeEnvironment(Vars{{"HOME", "/h"}}), remote),
      "/srv/project");
  EXPECT_EQ(resolve_internal_mcp_default_working_dir(
                BridgeEnvironment(Vars{{"HOME", "  "}, {"USERPROFILE", "/u "}}), std::nullopt),
            "/u ");
  auto missing = resolve_internal_mcp_default_working_dir(BridgeEnvironment(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HOME/USERPROFILE is not set");

  auto identity = relayed_acp_aws_identity_from_env(BridgeEnvironment(
      Vars{{std::string(kAcpRuntimeContextVar),
            R"({"aws_profile":" ","awsProfile":" dev ","bedrockRegion":"eu-west-1"})"}}));
  EXPECT_EQ(identity.profile, "dev");
  EXPECT_EQ(identity.region, "eu-west-1");
  identity = relayed_acp_aws_identity_from_env(
      BridgeEnvironment(Vars{{std::string(kAcpRuntimeContextVar), "{broken"}}));
  EXPECT_FALSE(identity.profile);
  EXPECT_FALSE(identity.region);
}

TEST(RegistryAssembly, StartErrorsInReadingOrder) {
  struct Case {
    const char* label;
    Vars vars;
    const char* error;  // a prefix
  };
  const std::string context(kContext);
  const Case cases[] = {
      {"no context",
       {},
       "Missing ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT for ACP bridge image analysis runtime "
       "context"},
      {"context without supports_vision",
       {{std::string(kAcpRuntimeContextVar), R"({"preset_id":"codex","model_id":"gpt-5"})"}},
       "Invalid ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT payload for ACP bridge image analysis "
       "runtime context: missing field `supports_vision`"},
      {"remote workspace unreadable",
       {{std::string(kAcpRuntimeContextVar), context}, {std::string(kRemoteWorkspaceVar), "{"}},
       "Invalid ZENTOVA_INTERNAL_MCP_REMOTE_WORKSPACE payload for ACP bridge remote workspace: "},
      {"Google availability blank",
       {{std::string(kAcpRuntimeContextVar), context}, {std::string(kGoogleAvailabilityVar), " "}},
       "Invalid ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY payload for ACP bridge Google "
       "Workspace availability: "},
      {"discovery filter blank",
       {{std::string(kAcpRuntimeContextVar), context},
        {std::string(kDiscoveryAllowedServersVar), " "}},
       "Invalid ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS payload for ACP bridge MCP "
       "discovery filter: "},
      {"discovery filter of numbers",
       {{std::string(kAcpRuntimeContextVar), context},
        {std::string(kDiscoveryAllowedServersVar), "[1]"}},
       "Invalid ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS payload for ACP bridge MCP "
       "discovery filter: "},
      {"first failure wins",
       {{std::string(kAcpRuntimeContextVar), context},
        {std::string(kRemoteWorkspaceVar), "[]"},
        {std::string(kGoogleAvailabilityVar), "x"}},
       "Invalid ZENTOVA_INTERNAL_MCP_REMOTE_WORKSPACE payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto parts = build_internal_bridge_registry_with_sdk_configs(BridgeEnvironment(c.vars), false);
    ASSERT_FALSE(parts);
    EXPECT_TRUE(parts.error().starts_with(c.error)) << parts.error();
  }
  auto computer = build_internal_bridge_registry_with_sdk_configs(BridgeEnvironment(), true);
  ASSERT_FALSE(computer);
  EXPECT_EQ(computer.error(), kComputerControlUnavailable);
}

TEST(RegistryAssembly, AppToolsRegistryFromTheVariables) {
  auto parts = build_internal_bridge_registry_with_sdk_configs(
      BridgeEnvironment(
          Vars{{std::string(kAcpRuntimeContextVar), kContext},
               {std::string(kRemoteWorkspaceVar), "  "},
               {std::string(kGoogleAvailabilityVar),
                encode_google_availability({true, true, true, true, true})},
               {std::string(kDiscoveryAllowedServersVar), R"([" b ","","a","b"," a"])"}}),
      false);
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_FALSE(parts->remote_workspace);
  for (const char* name : {"read_file", "app_state_overview", "search_mcp_tool", "call_mcp_tool"}) {
    EXPECT_TRUE(parts->registry.handler(name)) << name;
  }
  EXPECT_FALSE(parts->registry.spec("search_zentova_tool"));
  EXPECT_EQ(clean_allowed_server_names({" b ", "", "a", "b", " a", "B"}),
            (std::vector<std::string>{"b", "a", "B"}));
}

TEST(LaunchConfig, EnvironmentOfALaunch) {
  auto plain = build_internal_mcp_bridge_launch_config(std::nullopt, std::nullopt, std::nullopt,
                                                       std::string("   "));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->name, "zentova-tools");
  EXPECT_EQ(plain->args, (std::vector<std::string>{"--cli", "--internal-mcp-bridge"}));
  EXPECT_FALSE(plain->command.empty());
  EXPECT_EQ(
      plain->env,
      (Vars{
          {"ZENTOVA_INTERNAL_MCP_PROFILE", "app-tools"},
          {"ZENTOVA_INTERNAL_MCP_COMPUTER_CONTROL", "0"},
          {"ZENTOVA_INTERNAL_MCP_VIRTUAL_DISPLAY", "0"},
          {"ZENTOVA_INTERNAL_MCP_VIRTUAL_DISPLAY_FORCE", "0"},
          {"ZENTOVA_INTERNAL_MCP_GOOGLE_WORKSPACE_AVAILABILITY",
           R"({"doc_read_enabled":false,"doc_write_enabled":false,"drive_file_read_enabled":false,"sheet_read_enabled":false,"sheet_write_enabled":false})"}}));

  AcpRuntimeSettings settings;
  settings.preset_id = "codex";
  settings.model_id = "gpt-5";
  settings.options.aws_region = "us-east-1";
  domain::RemoteWorkspaceTarget remote;
  remote.id = "r";
  remote.label = "R";
  remote.host = "h";
  remote.remote_path = "/srv";
  settings.remote_workspace = remote;
  ASSERT_TRUE(relay::start_internal_tool_relay());
  auto full = build_internal_mcp_bridge_launch_config(settings, false, std::vector<std::string>{},
                                                      std::string(" conv "));
  relay::shutdown_internal_tool_relay();
  ASSERT_TRUE(full) << full.error();
  auto context = decode_acp_runtime_context(full->env.at(std::string(kAcpRuntimeContextVar)));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->model_id, domain::normalize_acp_model_id("gpt-5"));
  EXPECT_FALSE(context->supports_vision);
  EXPECT_EQ(full->env.at(std::string(kAcpRuntimeContextVar)).find("null"), std::string::npos)
      << "absent optional fields are left out";
  EXPECT_EQ(full->env.at(std::string(kDiscoveryAllowedServersVar)), "[]");
  EXPECT_EQ(full->env.at(std::string(kParentConversationVar)), "conv");
  EXPECT_EQ(decode_remote_workspace_target(full->env.at(std::string(kRemoteWorkspaceVar))), remote);
  EXPECT_EQ(full->env.count(std::string(relay::kRelayUrlVar)), 1u);
  EXPECT_EQ(full->env.count(std::string(relay::kRelayTokenVar)), 1u);

  struct Case {
    std::optional<std::string> preset;
    std::optional<std::string> model;
    std::optional<bool> vision;
    const char* error;
  };
  const Case cases[] = {
      {"  ", "gpt-5", true, "Missing ACP preset_id for internal MCP bridge runtime context"},
      {std::nullopt, std::nullopt, true,
       "Missing ACP preset_id for internal MCP bridge runtime context"},
      {"codex", std::nullopt, true, "Missing ACP model_id for internal MCP bridge runtime context"},
      {"codex", "gpt-5", std::nullopt,
       "Missing ACP supports_vision flag for internal MCP bridge runtime context"},
  };
  for (const auto& c : cases) {
    AcpRuntimeSettings bad;
    bad.preset_id = c.preset;
    bad.model_id = c.model;
    auto refused =
        build_internal_mcp_bridge_launch_config(bad, c.vision, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(GoogleAvailability, CachedThirtySecondsAndNeverWaitsLong) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  std::atomic<int> lookups{0};
  std::atomic<bool> slow{false};
  GoogleWorkspaceToolAvailability answer{true, false, false, false, false};
  GoogleAvailabilityCache cache(
      [&]() -> Result<GoogleWorkspaceToolAvailability, std::string> {
        ++lookups;
        if (slow) std::this_thread::sleep_for(300ms);
        return answer;
      },
      [&] { return now; }, 100ms);

  EXPECT_EQ(cache.current(), answer);
  EXPECT_EQ(lookups, 1);
  now += 29s;
  EXPECT_EQ(cache.current(), answer);
  EXPECT_EQ(lookups, 1);
  now += 2s;
  answer.doc_write_enabled = true;
  slow = true;
  // The lookup outlasts the wait: the old value, at once, and no second thread meanwhile.
  EXPECT_FALSE(cache.current().doc_write_enabled);
  EXPECT_FALSE(cache.current().doc_write_enabled);
  EXPECT_EQ(lookups, 2);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(cache.current().doc_write_enabled);
  EXPECT_EQ(lookups, 2);

  GoogleAvailabilityCache failing(
      []() -> Result<GoogleWorkspaceToolAvailability, std::string> {
        return tl::unexpected(std::string("no connection"));
      },
      [&] { return now; });
  EXPECT_EQ(failing.current(), GoogleWorkspaceToolAvailability{});
  EXPECT_EQ(current_google_workspace_tool_availability(), GoogleWorkspaceToolAvailability{});
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
