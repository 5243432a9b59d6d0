#include "desktop/commands/chat/chat_commands.hpp"

#include "desktop/application/chat/send_message.hpp"

namespace zentova::commands {

void register_chat_commands(CommandTable& table) {
  table.add_async("send_message", [](CommandContext& ctx) -> CommandOutput {
    auto request = ctx.required<app::chat::SendMessageRequest>("request");
    if (!request) return tl::unexpected(request.error());
    app::chat::SendMessageWindow window;
    window.label = ctx.window_label();
    if (ctx.has_app()) {
      window.app = &ctx.app();
      window.events = &ctx.app();
      window.webview_window = ctx.app().get_window(window.label);
    }
    auto reply = app::chat::run_send_message(window, std::move(*request), {});
    if (!reply) return tl::unexpected(CommandError(std::move(reply.error())));
    return CommandValue(std::move(*reply));
  });
}

}  // namespace zentova::commands
