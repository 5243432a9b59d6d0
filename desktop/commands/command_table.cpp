#include "desktop/commands/command_table.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/runtime/runtime.hpp"

namespace zentova::commands {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Command bodies block (files, databases, child processes), so they go to the blocking pool.
void run_on_runtime(std::function<void()> task) {
  core::Runtime::global().post_blocking(std::move(task));
}

}  // namespace

std::string CommandError::text() const {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, kReplace);
}

Result<std::string, std::string> CommandValue::to_json_text() const {
  struct Writer {
    Result<std::string, std::string> operator()(const nlohmann::json& v) const {
      return v.dump(-1, ' ', false, kReplace);
    }
    Result<std::string, std::string> operator()(const nlohmann::ordered_json& v) const {
      return v.dump(-1, ' ', false, kReplace);
    }
    Result<std::string, std::string> operator()(const RawJson& raw) const {
      if (!nlohmann::json::accept(raw.text)) {
        return tl::unexpected(std::string("the reply is not valid JSON text"));
      }
      return raw.text;
    }
  };
  return std::visit(Writer{}, value_);
}

bool CommandReply::send(const CommandOutput& output) {
  if (!output) return send_raw(tl::unexpected(output.error().value));
  auto text = output->to_json_text();
  if (!text) return send_raw(tl::unexpected(nlohmann::json(text.error())));
  return send_raw(std::move(*text));
}

bool CommandReply::send_raw(IpcReply reply) {
  if (!state_ || state_->sent) return false;
  state_->sent = true;
  if (state_->responder) state_->responder(std::move(reply));
  return true;
}

bool CommandReply::sent() const { return state_ && state_->sent; }

std::string CommandReply::command() const { return state_ ? state_->command : std::string(); }

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

Result<const nlohmann::json*, CommandError> CommandContext::lookup(std::string_view key,
                                                                   bool required) const {
  const auto* json = std::get_if<nlohmann::json>(&invocation_.payload);
  if (json == nullptr) {
    return tl::unexpected(
        CommandError(invalid_args_text(command(), key, bytes_payload_reason(command(), key))));
  }
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end()) return &*it;
  }
  if (required) {
    return tl::unexpected(
        CommandError(invalid_args_text(command(), key, missing_key_reason(command(), key))));
  }
  return static_cast<const nlohmann::json*>(nullptr);
}

std::string CommandContext::state_not_registered_text(std::string_view key) const {
  return "state not registered for key `" + std::string(key) + "` on command `" + command() + "`";
}

CommandTable::CommandTable() : launcher_(run_on_runtime) {}

void CommandTable::add(std::string name, CommandKind kind, CommandBody body,
                       ArgumentUse arguments) {
  if (entries_.count(name) > 0) {
    duplicates_.push_back(std::move(name));
    return;
  }
  std::string key = name;
  entries_.emplace(std::move(key), CommandEntry{std::move(name), kind, arguments, std::move(body)});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

namespace {

// Runs the body and sends its reply; an exception that escapes a body becomes its error reply,
// so nothing crosses the IPC boundary.
void run_body(const CommandEntry& entry, CommandInvocation& invocation) {
  CommandOutput output;
  CommandContext context(invocation);
  try {
    output = entry.body(context);
    if (context.deferred()) return;
  } catch (const std::exception& error) {
    output = tl::unexpected(
        CommandError(std::string("command ") + entry.name + " failed: " + error.what()));
  } catch (...) {
    output = tl::unexpected(CommandError("command " + entry.name + " failed"));
  }
  invocation.reply.send(output);
}

}  // namespace

bool CommandTable::dispatch(CommandInvocation invocation) const {
  const CommandEntry* entry = find(invocation.command);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::Sync) {
    run_body(*entry, invocation);
    return true;
  }
  if (entry->arguments == ArgumentUse::None) invocation.payload = nlohmann::json(nullptr);
  // The task keeps its own copy of the entry, so it does not depend on the table's lifetime.
  auto owned =
      std::make_shared<std::pair<CommandEntry, CommandInvocation>>(*entry, std::move(invocation));
  launcher_([owned] { run_body(owned->first, owned->second); });
  return true;
}

bool dispatch_request(const CommandTable& table, platform::AppHandle& app,
                      platform::IpcRequest request) {
  CommandInvocation invocation;
  invocation.command = request.command;
  invocation.payload = std::move(request.payload);
  invocation.app = &app;
  invocation.webview_label = std::move(request.webview_label);
  invocation.reply = CommandReply(std::move(request.command), std::move(request.respond));
  return table.dispatch(std::move(invocation));
}

IpcReply invoke_and_wait(const CommandTable& table, platform::AppHandle& app, std::string command,
                         IpcPayload payload, std::chrono::milliseconds timeout,
                         std::string webview_label) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<IpcReply> reply;
  };
  auto waiter = std::make_shared<Waiter>();
  platform::IpcRequest request{command, std::move(payload), std::move(webview_label),
                               [waiter](IpcReply reply) {
                                 {
                                   std::lock_guard lock(waiter->mutex);
                                   waiter->reply.emplace(std::move(reply));
                                 }
                                 waiter->cv.notify_all();
                               }};
  if (!dispatch_request(table, app, std::move(request))) {
    return tl::unexpected(nlohmann::json(platform::ipc_not_found_text(command)));
  }
  std::unique_lock lock(waiter->mutex);
  if (!waiter->cv.wait_for(lock, timeout, [&] { return waiter->reply.has_value(); })) {
    return tl::unexpected(nlohmann::json("command " + command + " gave no reply within " +
                                         std::to_string(timeout.count()) + " ms"));
  }
  return std::move(*waiter->reply);
}

}  // namespace zentova::commands
