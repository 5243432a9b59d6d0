// Native turns end to end through the execution service, the OpenAI provider and the fake model
// service on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/text/text.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/native_runtime/tests/native_turn_test_support.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/extension_host/extension_process_manager.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::native_runtime {
namespace {

namespace ae = agent_execution;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::package_with_tools;
using testing_support::RecordingCollector;
using testsupport::FakeProviderServer;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;

// A 2x1 24-bit bitmap.
std::string tiny_bmp() {
  std::string bmp = "BM";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    bmp.push_back(static_cast<char>(v & 0xFF));
    bmp.push_back(static_cast<char>(v >> 8));
  };
  u32(62);
  u32(0);
  u32(54);
  u32(40);
  u32(2);
  u32(1);
  u16(1);
  u16(24);
  u32(0);
  u32(8);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  bmp += std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8);
  return bmp;
}

struct NativeTurnFixture : testing::Test {
  testsupport::TempHome home;
  testsupport::TempDir dir{"zentova-native-turn"};
  FakeProviderServer server;
  testsupport::ScopedEnv openai_url{"OPENAI_BASE_URL", server.base_url()};
  testsupport::ScopedEnv openai_key{"OPENAI_API_KEY", "sk-test-openai"};
  testsupport::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
  std::filesystem::path log_path = dir.path() / "zentova.log";
  std::filesystem::path cache_root = dir.path() / "image-cache";
  std::shared_ptr<RecordingCollector> collector = std::make_shared<RecordingCollector>();
  std::shared_ptr<RecordingChatEventHandler> handler =
      std::make_shared<RecordingChatEventHandler>();
  ae::AgentExecutionService service{ae::AgentExecutionService::Options{
      nullptr, std::make_shared<ae::NextGenRuntimeEngine>(core::Logger(log_path.string())),
      [] { return static_cast<platform::EventSink*>(nullptr); }}};

  NativeTurnFixture() {
    provider_registration_service::ProviderRegistrationRequest registration;
    registration.provider_id = "openai";
    registration.model_id = "gpt-4o";
    registration.openai_api_key = "sk-test-openai";
    auto registered =
        provider_registration_service::provider_registration_service().register_provider(
            registration);
    EXPECT_TRUE(registered) << registered.error();
    install_native_runtime();
    set_image_reference_cache_root(cache_root);
    set_runtime_package_assembler([](RuntimePackageAssemblyRequest) {
      return Result<RuntimePackageSnapshot, std::string>(
          package_with_tools({{"echo_a", false}, {"echo_b", false}, {"write_c", true}}));
    });
    trace_runtime::set_trace_run_collector_factory(
        [c = collector](const std::string&, trace_runtime::TraceExecutionMetadata,
                        std::vector<std::string>) { return c; });
  }
  ~NativeTurnFixture() override {
    set_runtime_package_assembler(nullptr);
    trace_runtime::set_trace_run_collector_factory(nullptr);
    set_image_reference_cache_root(std::nullopt);
    ae::set_next_gen_turn_body(nullptr);
  }

  ae::NextGenExecutionRequest request(std::string conversation, std::string message) {
    ae::NextGenExecutionRequest r;
    r.conversation_id = std::move(conversation);
    r.provider_id = "openai";
    r.model_id = "gpt-4o";
    r.message = std::move(message);
    r.chat_config.stream_content = true;
    r.chat_config.system_prompt = "Be brief.";
    r.trace_metadata = trace_runtime::TraceExecutionMetadata{};
    r.event_handler = handler;
    return r;
  }
  std::string log() const { return testsupport::read_file(log_path); }
  nlohmann::json request_body(std::size_t index) const {
    return server.requests_for(kOpenAiChatPath).at(index).json();
  }
  bool wait_until(const std::function<bool()>& done) const {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(NativeTurnFixture, TwoApprovedToolCallsThenText) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_1", "echo_a", R"({"text":"one"})"},
                                            {"call_2", "echo_b", R"({"text":"two"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"All ", "done"}));
  auto r = request("conv-tools", "Use both tools");
  r.chat_config.approved_tools = {"echo_a", "echo_b"};
  auto result = service.execute(std::move(r));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "All done");

  EXPECT_THAT(
      handler->names(),
      ElementsAre("iteration_start", "token_usage", "iteration_complete", "tool_start",
                  "tool_complete", "tool_start", "tool_complete", "tool_results", "iteration_start",
                  "text_delta", "text_delta", "token_usage", "iteration_complete", "complete"));
  EXPECT_EQ(handler->text(), "All done");

  EXPECT_THAT(collector->entries(),
              ElementsAre("start:assemble", "finish:assemble", "userPromptSubmitted", "runStarted",
                          "start:start", "finish:start", "runCompleted", "persist"));
  const auto events = collector->events();
  ASSERT_EQ(events.size(), 3u);
  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_LT(events[1].second, requests[0].arrived);
  const auto& completed = std::get<ae::runtime_event::RunCompleted>(events[2].first);
  EXPECT_EQ(completed, (ae::runtime_event::RunCompleted{"conv-tools", "openai", "gpt-4o",
                                                        "All done", "All done"}));
  EXPECT_EQ(std::get<ae::runtime_event::UserPromptSubmitted>(events[0].first).message,
            "Use both tools");

  std::vector<std::pair<std::string, std::string>> results;
  const auto second_body = request_body(1);
  for (const auto& message : second_body["messages"]) {
    if (message["role"] == "tool")
      results.emplace_back(message["tool_call_id"], message["content"]);
  }
  EXPECT_THAT(results, ElementsAre(std::pair<std::string, std::string>{"call_1", "echo_a:one"},
                                   std::pair<std::string, std::string>{"call_2", "echo_b:two"}));
  EXPECT_EQ(request_body(0)["tools"].size(), 3u);

  auto graph = collector->graph();
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->effective.at("tool.schemas.count"), 3);
  EXPECT_EQ(graph->effective.at("runtime.package.fingerprint"),
            RuntimePackageSnapshot::empty_no_tools().fingerprint);
  ASSERT_EQ(collector->persisted().size(), 1u);
  EXPECT_EQ(collector->persisted()[0].status, "success");
  EXPECT_THAT(log(), HasSubstr("[INFO] Next-gen response success: conversation_id=conv-tools, "
                               "provider=openai, model=gpt-4o, chars=8, preview=All done"));
}

TEST_F(NativeTurnFixture, UnapprovedCallIsAnnouncedThenDenied) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply({{"call_9", "write_c", R"({"text":"x"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Could not write."}));
  auto result = service.execute(request("conv-denied", "Write it"));
  ASSERT_TRUE(result) << result.error();
  const auto entries = collector->entries();
  EXPECT_THAT(entries, testing::Contains("permissionRequested"));
  const auto events = collector->events();
  const auto& asked = std::get<ae::runtime_event::PermissionRequested>(events.at(2).first);
  EXPECT_EQ(asked.tool_name, "write_c");
  EXPECT_TRUE(asked.is_mutating);
  EXPECT_THAT(handler->names(), testing::Contains("tool_denied"));
  const auto second_body = request_body(1);
  for (const auto& message : second_body["messages"]) {
    if (message["role"] == "tool") {
      EXPECT_EQ(message["content"],
                "Tool 'write_c' was not approved by the user. The tool was not executed.");
    }
  }
}

TEST_F(NativeTurnFixture, EarlyFailuresPublishNothing) {
  struct Case {
    std::string provider;
    std::optional<std::vector<ImageData>> images;
    bool package_fails = false;
    std::string expected;
  };
  const std::string png64 = core::base64_encode(std::string("\x89PNG\r\n\x1A\nx", 9));
  const std::vector<Case> cases = {
      {"nope", std::nullopt, false, "Provider 'nope' not found"},
      // The image fails first: the unknown provider is never looked up.
      {"nope",
       std::vector<ImageData>{{png64, "image/png"}, {"%%", "image/png"}, {png64, "image/png"}},
       false,
       "Failed to normalize NextGen current prompt image input for model request: image 2: "
       "invalid base64 image data: "},
      {"openai", std::nullopt, true, "package broke"},
  };
  for (const auto& c : cases) {
    if (c.package_fails) {
      set_runtime_package_assembler([](RuntimePackageAssemblyRequest) {
        return Result<RuntimePackageSnapshot, std::string>(
            tl::unexpected(std::string("package broke")));
      });
    }
    auto r = request("conv-early", "hi");
    r.provider_id = c.provider;
    r.images = c.images;
    auto result = service.execute(std::move(r));
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith(c.expected));
  }
  for (const auto& entry : collector->entries()) {
    EXPECT_THAT(entry, testing::AnyOf("start:assemble", "finish:assemble")) << entry;
  }
  EXPECT_TRUE(collector->events().empty());
  EXPECT_TRUE(collector->persisted().empty());
  EXPECT_EQ(server.request_count(kOpenAiChatPath), 0u);
  EXPECT_THAT(log(), HasSubstr("[WARN] Image input normalization failed for NextGen current "
                               "prompt: image 2: invalid base64 image data: "));
}

TEST_F(NativeTurnFixture, BitmapPromptImageIsSentAsPng) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"A red dot."}));
  auto r = request("conv-bmp", "What is this?");
  r.images = std::vector<ImageData>{{core::base64_encode(tiny_bmp()), "image/bmp"}};
  auto result = service.execute(std::move(r));
  ASSERT_TRUE(result) << result.error();
  const auto body = request_body(0).dump();
  EXPECT_THAT(body, HasSubstr("data:image/png;base64,"));
  EXPECT_THAT(body, testing::Not(HasSubstr("image/bmp")));
}

TEST_F(NativeTurnFixture, EarlierImagesAreStoredOnceAndListed) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
  const std::string png64 = core::base64_encode(png);
  std::vector<ChatMessage> history(3);
  history[0].role = ChatRole::Assistant;
  history[0].content = "Hello";
  history[1].content = "  two   copies\nof one image ";
  history[1].images = std::vector<ImageData>{{png64, " Image/PNG "}, {png64, " Image/PNG "}};
  history[2].content = "no image here";

  for (int turn = 0; turn < 2; ++turn) {
    server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"ok"}));
    auto r = request("conv/../img", "And now?");
    r.history = history;
    ASSERT_TRUE(service.execute(std::move(r)));
  }
  const auto folder = cache_root / "conv____img";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  // The history's images are normalised first, so the stored type is the detected one.
  const std::string digest = core::sha256_hex("image/png" + png).substr(0, 16);
  EXPECT_EQ(files[0].filename(), "history_image_2_1-" + digest + ".png");
  EXPECT_EQ(files[1].filename(), "history_image_2_2-" + digest + ".png");
  EXPECT_EQ(testsupport::read_file(files[0]), png);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(cache_root).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  for (std::size_t turn = 0; turn < 2; ++turn) {
    const auto system = request_body(turn)["messages"][0]["content"].get<std::string>();
    EXPECT_THAT(system, testing::StartsWith("Be brief.\n\nEarlier user image attachments"));
    EXPECT_THAT(system, HasSubstr("- history_image_2_2: image_path=" + files[1].string() +
                                  ", media_type=image/png, from message 2 image 2; user text: "
                                  "\"two copies of one image\""));
  }
}

TEST_F(NativeTurnFixture, AbandonedTurnStillReportsItsEnd) {
  ScriptedReply slow = ScriptedReply::text_reply(std::vector<std::string>(300, "word "));
  slow.write_delay = std::chrono::milliseconds(100);
  server.enqueue(kOpenAiChatPath, slow);
  auto handle = service.spawn_execute(request("conv-drop", "Talk slowly"));
  ASSERT_TRUE(wait_until([&] { return !handler->names().empty() && handler->text().size() > 0; }));
  handle.cancel();
  auto outer = handle.wait();
  ASSERT_TRUE(outer) << outer.error();
  const auto& result = *outer;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ae::kTurnAbandonedText);
  ASSERT_TRUE(wait_until([&] { return !collector->persisted().empty(); }));
  const auto entries = collector->entries();
  EXPECT_EQ(entries.at(entries.size() - 2), "runFailed");
  EXPECT_EQ(collector->persisted()[0].status, "error");
  const auto events = collector->events();
  EXPECT_EQ(std::get<ae::runtime_event::RunFailed>(events.back().first).error,
            "Agent stopped by user");
  EXPECT_TRUE(service.list_active_conversation_turns().empty());
}

// An extension process that offers what the test gives it.
struct OfferingClient final : infra::extension_host::ExtensionProcessClient {
  infra::extension_host::ExtensionCapabilities offered;
  bool stopped = false;
  Result<infra::extension_host::ExtensionCapabilities, std::string> capabilities(
      const core::CancellationToken&) override {
    return offered;
  }
  Result<nlohmann::json, std::string> call_tool(const std::string&, const nlohmann::json&,
                                                const core::CancellationToken&) override {
    return nlohmann::json("from extension");
  }
  Result<void, std::string> stop(std::chrono::milliseconds) override {
    stopped = true;
    return {};
  }
  void kill() override {}
};

TEST_F(NativeTurnFixture, ExtensionsAddSubagentsAndToolsAndFailOpen) {
  namespace eh = infra::extension_host;
  std::map<std::string, std::shared_ptr<OfferingClient>> clients;
  auto helpers = std::make_shared<OfferingClient>();
  eh::SubAgentCapability zeta;
  zeta.name = "Zeta";
  zeta.description = "Last";
  eh::SubAgentCapability alpha;
  alpha.name = "alpha";
  alpha.description = "First";
  helpers->offered.subagents = std::vector{zeta, alpha};
  helpers->offered.tools = std::vector<nlohmann::json>{
      {{"name", "lookup"}, {"description", "Looks up"}, {"inputSchema", {{"type", "object"}}}}};
  auto bad_tools = std::make_shared<OfferingClient>();
  bad_tools->offered.tools =
      std::vector<nlohmann::json>{{{"name", "x"}, {"inputSchema", {{"type", "array"}}}}};
  clients["helpers"] = helpers;
  clients["badtools"] = bad_tools;
  auto manager = eh::ExtensionProcessManager::new_with_app_handle(
      nullptr,
      [&](const eh::ExtensionProcessConfig& config)
          -> Result<std::shared_ptr<eh::ExtensionProcessClient>, std::string> {
        if (!clients.contains(config.id)) return tl::unexpected(std::string("spawn failed"));
        return std::static_pointer_cast<eh::ExtensionProcessClient>(clients[config.id]);
      },
      core::Logger(log_path.string()));
  eh::set_agent_loop_extension_manager(manager);
  set_runtime_package_assembler([](RuntimePackageAssemblyRequest) {
    auto package = package_with_tools({{"echo_a", false}});
    for (const char* id : {"broken", "helpers", "badtools"}) {
      eh::ExtensionProcessConfig config;
      config.id = id;
      config.display_name = id;
      config.provides_tools = true;
      config.provides_subagents = std::string(id) != "badtools";
      package.sdk_extension_configs.push_back(config);
    }
    return Result<RuntimePackageSnapshot, std::string>(std::move(package));
  });
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"ok"}));
  auto result = service.execute(request("conv-ext", "hi"));
  eh::set_agent_loop_extension_manager(nullptr);
  ASSERT_TRUE(result) << result.error();

  std::vector<std::string> tools;
  const auto body = request_body(0);
  for (const auto& tool : body["tools"]) tools.push_back(tool["function"]["name"]);
  // Sub-agents bring the parent's four control tools along.
  EXPECT_THAT(tools, ElementsAre("echo_a", "ext_helpers_alpha", "ext_helpers_lookup",
                                 "ext_helpers_zeta", "subagent_model_routes", "subagent_monitor",
                                 "subagent_reply_to_clarification", "subagent_send_message"));
  auto graph = collector->graph();
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->effective.at("tool.schemas.count"), 8);
  EXPECT_EQ(graph->effective.at("subagents.count"), 2);
  EXPECT_EQ(graph->effective.at("extensions.sdk.count"), 3);
  EXPECT_NE(graph->effective.at("runtime.package.fingerprint"),
            RuntimePackageSnapshot::empty_no_tools().fingerprint);
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("[WARN] ExtHost: failed to start SDK extension 'broken' for subagent "
                              "registration (fail-open): spawn failed"));
  EXPECT_THAT(text, HasSubstr("[WARN] ExtHost: failed to start SDK extension 'broken' for tool "
                              "registration (fail-open): spawn failed"));
  EXPECT_THAT(text, HasSubstr("[WARN] ExtHost: failed to register SDK extension tools for "
                              "'badtools' (fail-open): SDK extension tool 'ext_badtools_x' from "
                              "extension 'badtools' failed schema validation: "));
  EXPECT_THAT(text, HasSubstr("[INFO] Extended runtime package with 2 SDK subagent(s); "
                              "fingerprint="));
  // A shared manager keeps its processes after the turn.
  EXPECT_FALSE(helpers->stopped);
  EXPECT_EQ(manager->running_extension_ids().size(), 2u);
}

TEST_F(NativeTurnFixture, UntracedTurnWithoutListenersPublishesNothingAndStillLogs) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({std::string(600, 'z')}));
  auto r = request("conv-plain", "hi");
  r.trace_metadata.reset();
  auto result = service.execute(std::move(r));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(collector->entries().empty());
  EXPECT_THAT(log(), HasSubstr("chars=600, preview=" + std::string(500, 'z') + "...\n"));
}

}  // namespace
}  // namespace zentova::app::native_runtime
