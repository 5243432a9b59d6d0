#include "desktop/application/chat_input/chat_reaction.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/headless_shell.hpp"

namespace zentova::app::chat_input {
namespace {

std::unique_ptr<platform::HeadlessShell> shell_with_main() {
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto built = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  return built ? std::move(*built) : nullptr;
}

struct HandleReset {
  ~HandleReset() { set_chat_reaction_app_handle(nullptr); }
};

TEST(ChatReaction, PayloadKeysInOrder) {
  EXPECT_EQ(
      to_ordered_json(ChatReactRequestPayload{ReactionTarget::at(3), "\U0001F44D", "assistant"})
          .dump(),
      "{\"target\":{\"kind\":\"index\",\"index\":3},\"emoji\":\"\U0001F44D\","
      "\"actor\":\"assistant\"}");
  EXPECT_EQ(to_ordered_json(ReactionTarget::last_user()).dump(), R"({"kind":"last_user"})");
  EXPECT_EQ(to_ordered_json(ReactionTarget::last_assistant()).dump(),
            R"({"kind":"last_assistant"})");
}

TEST(ChatReaction, FailuresAndDelivery) {
  HandleReset reset;
  const ChatReactRequestPayload payload{ReactionTarget::at(3), "\U0001F44D", "assistant"};
  auto shell = shell_with_main();
  ASSERT_TRUE(shell);

  set_chat_reaction_app_handle(nullptr);
  EXPECT_EQ(emit_chat_react_request(payload).error(),
            "Chat reaction dispatcher not initialized yet");

  set_chat_reaction_app_handle(&shell->app());
  shell->refuse_event("zentova-react-request", "webview gone");
  EXPECT_EQ(emit_chat_react_request(payload).error(),
            "Failed to emit zentova-react event: webview gone");
  shell->refuse_event("zentova-react-request", "");
  ASSERT_TRUE(emit_chat_react_request(payload).has_value());
  const auto sent = shell->events().payloads_of("zentova-react-request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], nlohmann::json::parse(to_ordered_json(payload).dump()));

  ASSERT_TRUE(shell->app().get_window("main")->close());
  EXPECT_EQ(emit_chat_react_request(payload).error(),
            "Main window not available; cannot dispatch reaction");
  EXPECT_EQ(shell->events().payloads_of("zentova-react-request").size(), 1u);
}

}  // namespace
}  // namespace zentova::app::chat_input
