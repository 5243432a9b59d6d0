#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/json/json.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_prompt.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::apple_fm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

app::ChatMessage user(std::string text) {
  app::ChatMessage m;
  m.role = app::ChatRole::User;
  m.content = std::move(text);
  return m;
}

// True once `pid` no longer runs (gone, or a zombie waiting for its reaper).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// PATH holds a folder with only the fake `swift`; TMPDIR is a fresh folder.
class AppleFmProviderTest : public ::testing::Test {
 protected:
  AppleFmProviderTest() {
    fs::create_directories(bin_dir());
    fs::copy_file(fs::path(ZENTOVA_TEST_DATA_DIR) / "fake_swift.py", bin_dir() / "swift");
    fs::permissions(bin_dir() / "swift", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    set_env("PATH", bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
    set_env("TMPDIR", (dir_.path() / "tmp").string());
    fs::create_directories(dir_.path() / "tmp");
    set_env("FAKE_SWIFT_LOG", log_path().string());
    for (const char* name :
         {"FAKE_SWIFT_REPLY", "FAKE_SWIFT_STDERR", "FAKE_SWIFT_EXIT", "FAKE_SWIFT_HANG"}) {
      set_env(name, std::nullopt);
    }
  }
  ~AppleFmProviderTest() override {
    while (!env_.empty()) env_.pop_back();
  }

  void SetUp() override {
    if (fs::exists("/usr/bin/swift")) GTEST_SKIP() << "a real /usr/bin/swift shadows the fake";
  }

  fs::path bin_dir() const { return dir_.path() / "bin"; }
  fs::path log_path() const { return dir_.path() / "swift-runs.jsonl"; }
  void set_env(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::move(value)));
  }
  std::vector<core::Json> runs() const {
    std::vector<core::Json> out;
    std::istringstream lines(testsupport::read_file(log_path()));
    for (std::string line; std::getline(lines, line);) out.push_back(core::Json::parse(line));
    return out;
  }

  testsupport::TempDir dir_{"zentova-apple-fm"};
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

TEST_F(AppleFmProviderTest, ChatReturnsTheBridgeText) {
  AppleFoundationModelsProvider provider;
  app::ChatConfig config;
  config.system_prompt = "Speak French.";
  app::RecordingChatEventHandler handler;
  auto response = provider.chat("ignored-model", {user("Say hello")}, config, &handler);
  ASSERT_TRUE(response) << response.error();

  const std::string prompt = std::string(kLatestMessageLeadIn) + "Say hello";
  const std::string expected = "Bonjour! (" + std::to_string(prompt.size()) + ")";
  EXPECT_EQ(response->content, expected);
  EXPECT_TRUE(response->tool_calls.empty());
  EXPECT_FALSE(response->needs_tool_results);
  EXPECT_EQ(response->thinking, std::nullopt);
  EXPECT_EQ(response->usage, std::nullopt);
  EXPECT_EQ(response->stop_reason, app::StopReason::EndTurn);
  EXPECT_EQ(handler.events(), std::vector<app::ChatEvent>{app::chat_event::TextDelta{expected}});

  const auto logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  const fs::path script = dir_.path() / "tmp" / kBridgeScriptFileName;
  EXPECT_EQ(logged[0]["args"], core::Json::array({script.string(), "generate"}));
  EXPECT_EQ(logged[0]["script"], std::string(bridge_script_text()));
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Keys in declared order, compact.
  EXPECT_EQ(logged[0]["stdin"].get<std::string>(),
            core::dump_json(
                core::OrderedJson{{"instructions", "Speak French.\n\n" + std::string(kAnswerRule)},
                                  {"prompt", prompt},
                                  {"maxResponseTokens", 768}}));
}

TEST_F(AppleFmProviderTest, CancelledTurnLeavesNoChildProcess) {
  const fs::path pids = dir_.path() / "pids";
  set_env("FAKE_SWIFT_HANG", pids.string());
  AppleFoundationModelsProvider provider;
  core::CancellationToken cancel;
  std::optional<Result<app::ChatResponse, std::string>> result;
  std::thread turn(
      [&] { result = provider.chat("m", {user("hang")}, app::ChatConfig{}, nullptr, cancel); });
  for (int i = 0; i < 200 && !fs::exists(pids); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pids)) << "the fake swift never started";
  pid_t swift_pid = 0;
  pid_t grandchild_pid = 0;
  std::istringstream(testsupport::read_file(pids)) >> swift_pid >> grandchild_pid;
  ASSERT_GT(swift_pid, 0);
  ASSERT_GT(grandchild_pid, 0);
  EXPECT_FALSE(process_gone(swift_pid));

  cancel.cancel();
  turn.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Apple Foundation Models bridge was cancelled.");
  bool all_gone = false;
  for (int i = 0; i < 100 && !all_gone; ++i) {
    all_gone = process_gone(swift_pid) && process_gone(grandchild_pid);
    if (!all_gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(all_gone) << "swift " << swift_pid << " or its child " << grandchild_pid
                        << " still runs";
}

TEST_F(AppleFmProviderTest, TimeLimitKillsTheBridge) {
  set_env("FAKE_SWIFT_HANG", (dir_.path() / "pids").string());
  AppleFoundationModelsProvider provider({.bridge_timeout = 500ms});
  auto response = provider.chat("m", {user("hang")}, app::ChatConfig{}, nullptr, {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Apple Foundation Models bridge timed out.");
  const auto record = provider.availability();
  EXPECT_EQ(record, AppleFoundationModelsAvailability::unavailable(
                        "bridge_failed",
                        "Could not check Apple Intelligence availability: Apple "
                        "Foundation Models bridge timed out."));
}

TEST_F(AppleFmProviderTest, WithoutSwiftTheProviderIsUnavailable) {
  set_env("PATH", (dir_.path() / "tmp").string());
  AppleFoundationModelsProvider provider;
  const auto record = provider.availability();
  EXPECT_FALSE(record.available);
  EXPECT_EQ(record.reason, "swift_runtime_missing");
  EXPECT_EQ(core::dump_json(to_json(record)),
            R"({"available":false,"reason":"swift_runtime_missing","message":"The local Apple )"
            R"(Foundation Models bridge is unavailable. Install macOS developer tools or use a )"
            R"(Zentova build that bundles the native bridge.","setupUrl":")" +
                std::string(kSetupUrl) + "\"}");
  EXPECT_FALSE(provider.provider_info().is_configured);
  EXPECT_FALSE(provider.provider_info().requires_credentials);
  auto models = provider.fetch_models();
  ASSERT_TRUE(models);
  EXPECT_TRUE(models->empty());
  EXPECT_EQ(provider.validate_credentials().error(), record.message);
  auto chat = provider.chat("m", {user("hi")}, app::ChatConfig{});
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error(),
            "Apple Foundation Models bridge is unavailable because Swift developer tools are not "
            "installed.");
  EXPECT_TRUE(runs().empty());
}

TEST_F(AppleFmProviderTest, AvailabilityReplies) {
  struct Case {
    std::optional<std::string> reply;
    std::optional<std::string> stderr_text;
    AppleFoundationModelsAvailability expected;
  };
  const std::string bridge_failed = "Could not check Apple Intelligence availability: ";
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, AppleFoundationModelsAvailability::available_now()},
      {R"({"ok":true,"available":true,"reason":"ignored"})", std::nullopt,
       AppleFoundationModelsAvailability::available_now()},
      {R"({"ok":true,"available":false,"reason":"appleIntelligenceNotEnabled"})", std::nullopt,
       AppleFoundationModelsAvailability::unavailable(
           "appleIntelligenceNotEnabled", "Apple Intelligence is not ready on this Mac.")},
      {R"({"ok":true,"available":false,"reason":" ","message":"","extra":1})", std::nullopt,
       AppleFoundationModelsAvailability::unavailable(" ", "")},
      {R"({"ok":false,"text":null,"available":null,"reason":null,"message":null})", std::nullopt,
       AppleFoundationModelsAvailability::unavailable(
           "unavailable", "Apple Intelligence is not ready on this Mac.")},
      {"", "  swift: error: no such module 'FoundationModels'\n",
       AppleFoundationModelsAvailability::unavailable(
           "bridge_failed", bridge_failed + "swift: error: no such module 'FoundationModels'")},
      {"", std::nullopt,
       AppleFoundationModelsAvailability::unavailable(
           "bridge_failed", bridge_failed + "Apple Foundation Models bridge produced no output.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("<default>"));
    set_env("FAKE_SWIFT_REPLY", c.reply);
    set_env("FAKE_SWIFT_STDERR", c.stderr_text);
    EXPECT_EQ(AppleFoundationModelsProvider().availability(), c.expected);
  }
  EXPECT_EQ(runs().back()["args"][1], "availability");
  EXPECT_EQ(runs().back()["stdin"], "");

  set_env("FAKE_SWIFT_REPLY", "not json at all");
  set_env("FAKE_SWIFT_STDERR", std::nullopt);
  const auto record = AppleFoundationModelsProvider().availability();
  EXPECT_EQ(record.reason, "bridge_failed");
  EXPECT_EQ(record.message.rfind(bridge_failed + "Failed to parse Apple provider response: ", 0),
            0u)
      << record.message;
  EXPECT_NE(record.message.find(": not json at all"), std::string::npos);

  set_env("FAKE_SWIFT_REPLY", R"({"available":true})");
  EXPECT_NE(AppleFoundationModelsProvider().availability().message.find("missing field `ok`"),
            std::string::npos);
}

TEST_F(AppleFmProviderTest, AvailableModelIsListedAndValidates) {
  AppleFoundationModelsProvider provider;
  auto models = provider.fetch_models();
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, apple_foundation_models_static_models());
  EXPECT_TRUE(provider.validate_credentials());
  EXPECT_TRUE(provider.provider_info().is_configured);
  EXPECT_EQ(core::dump_json(to_json(AppleFoundationModelsAvailability::available_now())),
            R"({"available":true,"reason":null,"message":"Apple Intelligence is ready for local )"
            R"(Foundation Models.","setupUrl":")" +
                std::string(kSetupUrl) + "\"}");
}

TEST_F(AppleFmProviderTest, GenerationFailuresAndOddReplies) {
  struct Case {
    std::string reply;
    std::optional<std::string> exit_status;
    std::string expected;
  };
  const std::vector<Case> cases{
      {R"({"ok":true,"text":"   "})", std::nullopt,
       "Apple Foundation Models returned an empty response."},
      {R"({"ok":true})", std::nullopt, "Apple Foundation Models returned an empty response."},
      {R"({"ok":false,"available":true,"reason":"generation_failed","message":"boom"})", "2",
       "boom (generation_failed)"},
      {R"({"ok":false})", std::nullopt, "Apple Intelligence is not ready on this Mac."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    set_env("FAKE_SWIFT_REPLY", c.reply);
    set_env("FAKE_SWIFT_EXIT", c.exit_status);
    auto response = AppleFoundationModelsProvider().chat("m", {user("hi")}, app::ChatConfig{});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.expected);
  }
  // A valid reply is read whatever the exit status.
  set_env("FAKE_SWIFT_REPLY", R"({"ok":true,"text":" spaced "})");
  set_env("FAKE_SWIFT_EXIT", "2");
  auto response = AppleFoundationModelsProvider().chat("m", {user("hi")}, app::ChatConfig{});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content, " spaced ");
}

TEST_F(AppleFmProviderTest, ImagesAndEmptyPromptsFailBeforeTheBridgeRuns) {
  app::ChatMessage with_image = user("look");
  with_image.images = std::vector<domain::ImageData>{{"aGk=", "image/png"}};
  auto response = AppleFoundationModelsProvider().chat("m", {with_image}, app::ChatConfig{});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "Apple Foundation Models provider is text-only in this Zentova build. Remove image "
            "attachments or choose a vision-capable provider.");
  app::ChatMessage empty_images = user("");
  empty_images.images = std::vector<domain::ImageData>{};
  response = AppleFoundationModelsProvider().chat("m", {empty_images}, app::ChatConfig{});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Prompt is required.");
  EXPECT_TRUE(runs().empty());
}

TEST(AppleFmBridge, FailureReplyMessages) {
  struct Case {
    BridgeResponse reply;
    std::string expected;
  };
  const std::string context =
      "Apple Foundation Models currently supports a 4096-token context window. Start a new chat, "
      "shorten the request, or choose a larger-context provider.";
  const std::string safety =
      "Apple's on-device model blocked this request with its local safety filter. Try rephrasing "
      "the request, or switch to another provider if this looks like a false positive.";
  const std::vector<Case> cases{
      {{.message = "plain"}, "plain"},
      {{.reason = "generation_failed", .message = "exceededContextWindowSize(...)"}, context},
      {{.reason = "generation_failed", .message = "ExceededContextWindowSize"},
       "ExceededContextWindowSize (generation_failed)"},
      {{.reason = "generation_failed", .message = "GuardrailViolation"}, safety},
      {{.reason = "generation_failed", .message = "found Unsafe Content"}, safety},
      {{.reason = "invalid_request", .message = "guardrailViolation"},
       "guardrailViolation (invalid_request)"},
      {{.reason = "  ", .message = "  spaced  "}, "spaced"},
      {{.reason = " empty_prompt ", .message = " "},
       "Apple Intelligence is not ready on this Mac. (empty_prompt)"},
      {{}, "Apple Intelligence is not ready on this Mac."},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_failure_message(c.reply), c.expected);
}

TEST(AppleFmBridge, ScriptAndStaticDescriptors) {
  const std::string script(bridge_script_text());
  for (const char* needle :
       {"import FoundationModels", "\"availability\"", "\"generate\"", "unsupported_mode",
        "invalid_request", "empty_prompt", "generation_failed", "encoding_failed",
        "withoutEscapingSlashes", "maximumResponseTokens", "?? 768", "dispatchMain()",
        "Apple Intelligence is not ready on this Mac.", "exit(2)"}) {
    EXPECT_NE(script.find(needle), std::string::npos) << needle;
  }
  const auto models = apple_foundation_models_static_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "apple-system-language-model");
  EXPECT_EQ(models[0].name, "Apple On-Device Model");
  EXPECT_EQ(models[0].context_window, 4096u);
  EXPECT_FALSE(models[0].supports_tools || models[0].supports_vision ||
               models[0].supports_image_generation || models[0].is_free);
  AppleFoundationModelsProvider provider;
  EXPECT_EQ(provider.provider_id().to_string(), "apple-foundation-models");
  EXPECT_FALSE(provider.supports_tools() || provider.supports_vision() ||
               provider.supports_streaming());
  EXPECT_EQ(provider.provider_info().description, "Local on-device Apple Intelligence text model.");
}

}  // namespace
}  // namespace zentova::infra::apple_fm
