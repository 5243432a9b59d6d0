#include "desktop/commands/app/app_commands.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/log/logger.hpp"
#include "desktop/domain/constants.hpp"

namespace zentova::commands {
namespace {

std::mutex& search_mutex() {
  static std::mutex mutex;
  return mutex;
}

IMessageSearch& search_slot() {
  static IMessageSearch search;
  return search;
}

CommandOutput log_frontend_event(CommandContext& ctx) {
  auto level = ctx.required<std::string>("level");
  if (!level) return fail(level.error());
  auto message = ctx.required<std::string>("message");
  if (!message) return fail(message.error());
  auto context = ctx.optional<std::string>("context");
  if (!context) return fail(context.error());
  auto window = ctx.optional<std::string>("window");
  if (!window) return fail(window.error());
  std::optional<std::string_view> context_view;
  if (*context) context_view = **context;
  std::optional<std::string_view> window_view;
  if (*window) window_view = **window;
  core::log_frontend_event(*level, *message, context_view, window_view);
  return CommandValue();
}

CommandOutput get_extension_env_disallow_list(CommandContext&) {
  std::vector<std::string> names(domain::EXTENSION_ENV_DISALLOW_LIST.begin(),
                                 domain::EXTENSION_ENV_DISALLOW_LIST.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return nlohmann::json(names);
}

CommandOutput search_imessages(CommandContext& ctx) {
  auto query = ctx.required<std::string>("query");
  if (!query) return fail(query.error());
  auto limit = ctx.optional<std::uint32_t>("limit");
  if (!limit) return fail(limit.error());
  IMessageSearch search;
  {
    std::lock_guard lock(search_mutex());
    search = search_slot();
  }
  if (!search) return imessage_unavailable_response();
  return search(*query, *limit);
}

}  // namespace

nlohmann::ordered_json imessage_unavailable_response() {
  nlohmann::ordered_json out;
  out["success"] = false;
  out["error"] = "iMessage is not available on this platform";
  return out;
}

void set_imessage_search(IMessageSearch search) {
  std::lock_guard lock(search_mutex());
  search_slot() = std::move(search);
}

void register_app_commands(CommandTable& table) {
  table.add_async("log_frontend_event", log_frontend_event);
  table.add_async("get_extension_env_disallow_list", get_extension_env_disallow_list,
                  ArgumentUse::None);
  table.add_sync("search_imessages", search_imessages);
}

}  // namespace zentova::commands
