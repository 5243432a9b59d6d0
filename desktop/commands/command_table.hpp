#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/commands/arg_decoder.hpp"
#include "desktop/platform/shell.hpp"

// The IPC command table: every command of the front end by exact name, with its handler.
//
// A domain registers its commands from its own folder (desktop/commands/<domain>/, target
// commands_<domain>, linked into the catalog automatically) through
// `void register_<domain>_commands(CommandTable&)`, and adds one line calling it to
// desktop/commands/catalog/command_catalog.cpp. A handler body looks like:
//
//   table.add_async("clear_extension_secret_cmd", [](CommandContext& ctx) -> CommandOutput {
//     auto name = ctx.required<std::string>("name");
//     if (!name) return fail(name.error());
//     auto done = service().clear(*name);            // Result<void, DomainError>
//     if (!done) return fail(CommandError(done.error()));
//     return nlohmann::json(nullptr);                  // replies "null"
//   });
namespace zentova::commands {

using platform::BytesPayload;
using platform::IpcPayload;
using platform::IpcReply;

enum class CommandKind { Sync, Async };

// Whether a command reads arguments. An asynchronous command that reads none drops the payload
// in the dispatch call, before its task starts.
enum class ArgumentUse { Reads, None };

// The error value of a command: its text as a JSON string, or the command's own error record.
struct CommandError {
  nlohmann::json value;

  CommandError(std::string text) : value(std::move(text)) {}  // NOLINT: implicit on purpose
  CommandError(const char* text) : value(text) {}             // NOLINT
  CommandError(const DomainError& error) : value(error.to_string()) {}  // NOLINT
  static CommandError record(nlohmann::json record) {
    CommandError error("");
    error.value = std::move(record);
    return error;
  }
  // The text of a text error; the compact JSON of an error record.
  std::string text() const;
};

// The success value of a command, written as JSON text when the reply is sent. Generic values
// (nlohmann::json) and records in declared field order (nlohmann::ordered_json) are both taken.
class CommandValue {
 public:
  // The empty result: replies "null".
  CommandValue() : value_(nlohmann::json(nullptr)) {}

  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, CommandValue> &&
           !std::is_same_v<std::decay_t<T>, nlohmann::ordered_json> &&
           std::is_constructible_v<nlohmann::json, T>)
      CommandValue(T&& value)  // NOLINT: implicit on purpose
      : value_(nlohmann::json(std::forward<T>(value))) {}

  CommandValue(nlohmann::ordered_json value)  // NOLINT
      : value_(std::move(value)) {}

  // Text that is already JSON (checked when the reply is written).
  static CommandValue raw_json(std::string text) {
    CommandValue out;
    out.value_ = RawJson{std::move(text)};
    return out;
  }

  // The JSON text of the reply, or the JSON writer's reason.
  Result<std::string, std::string> to_json_text() const;

 private:
  struct RawJson {
    std::string text;
  };
  std::variant<nlohmann::json, nlohmann::ordered_json, RawJson> value_;
};

using CommandOutput = Result<CommandValue, CommandError>;

// The one-shot reply handle of one invocation. The first send() answers the caller; a handle
// that is dropped unanswered answers nothing (a task that ended abnormally).
class CommandReply {
 public:
  CommandReply() = default;
  CommandReply(std::string command, platform::IpcResponder responder)
      : state_(std::make_shared<State>(State{std::move(command), std::move(responder), false})) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept = default;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;

  // Writes `output` (success as JSON text, error as its JSON value) and sends it; true when
  // this was the reply, false when one had been sent already.
  bool send(const CommandOutput& output);
  bool send_raw(IpcReply reply);
  bool sent() const;
  std::string command() const;
  // Another handle on the same reply: whichever sends first answers.
  CommandReply share() const {
    CommandReply out;
    out.state_ = state_;
    return out;
  }

 private:
  struct State {
    std::string command;
    platform::IpcResponder responder;
    bool sent;
  };
  std::shared_ptr<State> state_;
};

// One call as the shell hands it to the table. `app` is the application of the invoking webview;
// it outlives every invocation.
struct CommandInvocation {
  std::string command;
  IpcPayload payload = nlohmann::json::object();
  platform::AppHandle* app = nullptr;
  std::string webview_label;
  CommandReply reply;
};

// The text of an argument failure: "invalid args `<key>` for command `<command>`: <reason>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// "command <command> missing required key <key>".
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command <command> expected a value for key <key> but the IPC call used a bytes payload".
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// What a handler body reads its arguments from. Keys are the camelCase names of the command's
// parameters; read them in parameter order and stop at the first failure.
class CommandContext {
 public:
  explicit CommandContext(const CommandInvocation& invocation) : invocation_(invocation) {}

  const std::string& command() const { return invocation_.command; }
  const IpcPayload& payload() const { return invocation_.payload; }
  const std::string& window_label() const { return invocation_.webview_label; }

  // The application of the invoking webview. Every invocation that the shell or the test
  // driver delivers carries one.
  platform::AppHandle& app() const { return *invocation_.app; }
  bool has_app() const { return invocation_.app != nullptr; }

  template <class T>
  Result<T, CommandError> required(std::string_view key) const {
    auto member = lookup(key, /*required=*/true);
    if (!member) return tl::unexpected(std::move(member.error()));
    auto decoded = ArgDecoder<T>::decode(**member);
    if (!decoded)
      return tl::unexpected(CommandError(invalid_args_text(command(), key, decoded.error())));
    return std::move(*decoded);
  }

  // An absent member and a JSON null both give none.
  template <class T>
  Result<std::optional<T>, CommandError> optional(std::string_view key) const {
    auto member = lookup(key, /*required=*/false);
    if (!member) return tl::unexpected(std::move(member.error()));
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>();
    auto decoded = ArgDecoder<T>::decode(**member);
    if (!decoded)
      return tl::unexpected(CommandError(invalid_args_text(command(), key, decoded.error())));
    return std::optional<T>(std::move(*decoded));
  }

  // For a body that answers later (a timer, another task): the handle to answer through. The
  // table then sends nothing for the body's return value.
  CommandReply defer_reply() const {
    deferred_ = true;
    return invocation_.reply.share();
  }
  bool deferred() const { return deferred_; }

  // The managed state of type S, registered with the application at start-up.
  template <class S>
  Result<std::shared_ptr<S>, CommandError> state(std::string_view key) const {
    std::shared_ptr<S> found = has_app() ? app().state().template try_get<S>() : nullptr;
    if (!found) return tl::unexpected(CommandError(state_not_registered_text(key)));
    return found;
  }

 private:
  // The member under `key`: null pointer when absent (and not required).
  Result<const nlohmann::json*, CommandError> lookup(std::string_view key, bool required) const;
  std::string state_not_registered_text(std::string_view key) const;

  const CommandInvocation& invocation_;
  mutable bool deferred_ = false;
};

using CommandBody = std::function<CommandOutput(CommandContext&)>;

// Starts one asynchronous command's task. The default posts it to the blocking pool of the
// process-wide runtime.
using TaskLauncher = std::function<void(std::function<void()> task)>;

struct CommandEntry {
  std::string name;
  CommandKind kind;
  ArgumentUse arguments;
  CommandBody body;
};

class CommandTable {
 public:
  CommandTable();

  // Adds a command. A name added twice keeps its first handler and is listed by duplicates().
  void add(std::string name, CommandKind kind, CommandBody body,
           ArgumentUse arguments = ArgumentUse::Reads);
  void add_sync(std::string name, CommandBody body) {
    add(std::move(name), CommandKind::Sync, std::move(body));
  }
  void add_async(std::string name, CommandBody body, ArgumentUse arguments = ArgumentUse::Reads) {
    add(std::move(name), CommandKind::Async, std::move(body), arguments);
  }

  // Exact, case-sensitive match of the whole name.
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::string>& duplicates() const { return duplicates_; }

  void set_task_launcher(TaskLauncher launcher) { launcher_ = std::move(launcher); }

  // Hands the invocation to its command's handler and returns true; false (the invocation
  // released unanswered) when no command has this name. A synchronous command has replied
  // when this returns; an asynchronous one has only been started.
  bool dispatch(CommandInvocation invocation) const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
  std::vector<std::string> duplicates_;
  TaskLauncher launcher_;
};

// Dispatches one call and waits for its reply; an unknown name is answered with
// "Command <name> not found", no reply within `timeout` with an error saying so. For the test
// driver, the command line and tests.
IpcReply invoke_and_wait(const CommandTable& table, platform::AppHandle& app, std::string command,
                         IpcPayload payload,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         std::string webview_label = "main");

// Turns a shell request into an invocation and dispatches it through `table`.
bool dispatch_request(const CommandTable& table, platform::AppHandle& app,
                      platform::IpcRequest request);

}  // namespace zentova::commands
