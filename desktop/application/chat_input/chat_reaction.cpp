#include "desktop/application/chat_input/chat_reaction.hpp"

#include <atomic>

#include "core/json/json.hpp"
#include "desktop/platform/shell.hpp"

namespace zentova::app::chat_input {

namespace {

std::atomic<platform::AppHandle*>& app_slot() {
  static std::atomic<platform::AppHandle*> slot{nullptr};
  return slot;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const ReactionTarget& target) {
  nlohmann::ordered_json out;
  switch (target.kind) {
    case ReactionTarget::Kind::LastUser:
      out["kind"] = "last_user";
      break;
    case ReactionTarget::Kind::LastAssistant:
      out["kind"] = "last_assistant";
      break;
    case ReactionTarget::Kind::Index:
      out["kind"] = "index";
      out["index"] = target.index;
      break;
  }
  return out;
}

nlohmann::ordered_json to_ordered_json(const ChatReactRequestPayload& payload) {
  nlohmann::ordered_json out;
  out["target"] = to_ordered_json(payload.target);
  out["emoji"] = payload.emoji;
  out["actor"] = payload.actor;
  return out;
}

void set_chat_reaction_app_handle(platform::AppHandle* app) { app_slot().store(app); }

Result<void, std::string> emit_chat_react_request(ChatReactRequestPayload payload) {
  platform::AppHandle* app = app_slot().load();
  if (app == nullptr) return fail(std::string("Chat reaction dispatcher not initialized yet"));
  if (!app->get_window("main")) {
    return fail(std::string("Main window not available; cannot dispatch reaction"));
  }
  const nlohmann::json event = core::to_json_value(to_ordered_json(payload));
  if (auto failure = app->try_emit("zentova-react-request", event)) {
    return fail("Failed to emit zentova-react event: " + *failure);
  }
  return {};
}

}  // namespace zentova::app::chat_input
