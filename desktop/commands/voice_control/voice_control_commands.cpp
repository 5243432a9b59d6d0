#include "desktop/commands/voice_control/voice_control_commands.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "core/json/reader.hpp"
#include "core/runtime/runtime_asio.hpp"
#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"
#include "desktop/commands/voice_control/voice_control_gate.hpp"

namespace zentova::commands {

namespace tc = app::thread_coordination;

namespace voice_control {

std::uint64_t wait_limit_ms(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return 60'000;
  return std::clamp<std::uint64_t>(*timeout_ms, 1'000, 300'000);
}

}  // namespace voice_control

namespace {

using nlohmann::json;
using voice_control::ensure_voice_control_enabled;

constexpr std::chrono::milliseconds kWaitPause{500};

struct SendInput {
  std::string chat_id;
  std::string message;
  bool wait = false;
};

struct WaitInput {
  std::string chat_id;
  std::optional<std::uint64_t> timeout_ms;
};

std::optional<std::string> text_field(const core::JsonRecord& record, std::string_view key) {
  return record.optional(key, &core::JsonCursor::string);
}

// The `input` argument read by `read`, or the shell's argument error naming it.
template <class F>
auto read_input(const CommandContext& ctx, F&& read)
    -> Result<std::decay_t<std::invoke_result_t<F&, const core::JsonCursor&>>, CommandError> {
  auto input = ctx.required<json>("input");
  if (!input) return tl::unexpected(std::move(input.error()));
  auto decoded = core::read_json_value(*input, std::forward<F>(read));
  if (!decoded) {
    return tl::unexpected(CommandError(invalid_args_text(ctx.command(), "input", decoded.error())));
  }
  return std::move(*decoded);
}

template <class T>
CommandOutput reply_of(const Result<T, std::string>& result) {
  if (!result) return tl::unexpected(CommandError(result.error()));
  return CommandValue(result->to_json());
}

CommandOutput create_thread(CommandContext& ctx) {
  auto input = read_input(ctx, [](const core::JsonCursor& cursor) {
    auto record =
        cursor.record("struct VoiceControlCreateThreadInput", {"title", "task", "parentChatId"});
    tc::ThreadCoordinationCreateChatInput out;
    out.title = text_field(record, "title");
    out.task = text_field(record, "task");
    out.parent_chat_id = text_field(record, "parentChatId");
    return out;
  });
  if (!input) return tl::unexpected(std::move(input.error()));
  if (auto refused = ensure_voice_control_enabled()) return tl::unexpected(CommandError(*refused));
  return reply_of(tc::thread_coordination_service().create_chat(*input));
}

CommandOutput list_threads(CommandContext&) {
  if (auto refused = ensure_voice_control_enabled()) return tl::unexpected(CommandError(*refused));
  auto list = tc::thread_coordination_service().list_chats();
  if (!list) return tl::unexpected(CommandError(list.error()));
  return CommandValue(tc::summaries_to_json(*list));
}

Result<tc::ThreadCoordinationChat, std::string> voice_control_read_thread(
    const std::string& chat_id) {
  if (auto refused = ensure_voice_control_enabled()) return tl::unexpected(*refused);
  return tc::thread_coordination_service().read_chat(chat_id);
}

CommandOutput read_thread(CommandContext& ctx) {
  auto chat_id = read_input(ctx, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct ThreadCoordinationChatIdInput", {"chatId"});
    return record.required("chatId").string();
  });
  if (!chat_id) return tl::unexpected(std::move(chat_id.error()));
  return reply_of(voice_control_read_thread(*chat_id));
}

CommandOutput send_thread_message(CommandContext& ctx) {
  auto input = read_input(ctx, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct VoiceControlSendThreadMessageInput",
                                {"chatId", "message", "waitForCompletion"});
    SendInput out;
    out.chat_id = record.required("chatId").string();
    out.message = record.required("message").string();
    out.wait = record.has("waitForCompletion") && record.required("waitForCompletion").boolean();
    return out;
  });
  if (!input) return tl::unexpected(std::move(input.error()));
  if (auto refused = ensure_voice_control_enabled()) return tl::unexpected(CommandError(*refused));
  tc::ThreadCoordinationSendMessageInput send;
  send.chat_id = input->chat_id;
  send.message = input->message;
  send.wait_for_completion = input->wait;
  return reply_of(tc::thread_coordination_service().send_message(send));
}

// One wait: a read now, then one read after every pause on the event loop's timer, the reads
// themselves on the blocking pool, until the chat is no longer running or the limit passed.
struct ThreadWait : std::enable_shared_from_this<ThreadWait> {
  std::string chat_id;
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds limit;
  CommandReply reply;
  boost::asio::steady_timer timer{core::io_context()};

  void read_once() {
    auto chat = tc::thread_coordination_service().read_chat(chat_id);
    if (!chat) {
      reply.send(tl::unexpected(CommandError(chat.error())));
      return;
    }
    const bool running = chat->summary.status == tc::ThreadCoordinationStatus::Running;
    if (!running || std::chrono::steady_clock::now() - start >= limit) {
      reply.send(CommandValue(chat->to_json()));
      return;
    }
    timer.expires_after(kWaitPause);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error || !core::Runtime::global().post_blocking([self] { self->read_once(); })) {
        self->reply.send(tl::unexpected(CommandError("The wait was stopped before it ended.")));
      }
    });
  }
};

CommandOutput wait_thread(CommandContext& ctx) {
  auto input = read_input(ctx, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct VoiceControlWaitThreadInput", {"chatId", "timeoutMs"});
    WaitInput out;
    out.chat_id = record.required("chatId").string();
    out.timeout_ms = record.optional("timeoutMs", &core::JsonCursor::u64);
    return out;
  });
  if (!input) return tl::unexpected(std::move(input.error()));
  if (auto refused = ensure_voice_control_enabled()) return tl::unexpected(CommandError(*refused));
  auto wait = std::make_shared<ThreadWait>();
  wait->chat_id = input->chat_id;
  wait->start = std::chrono::steady_clock::now();
  wait->limit = std::chrono::milliseconds(voice_control::wait_limit_ms(input->timeout_ms));
  wait->reply = ctx.defer_reply();
  wait->read_once();
  return CommandValue();
}

}  // namespace

void register_voice_control_commands(CommandTable& table) {
  table.add_sync("voice_control_create_thread", create_thread);
  table.add_sync("voice_control_list_threads", list_threads);
  table.add_sync("voice_control_read_thread", read_thread);
  table.add_async("voice_control_send_thread_message", send_thread_message);
  table.add_async("voice_control_wait_thread", wait_thread);
}

}  // namespace zentova::commands
