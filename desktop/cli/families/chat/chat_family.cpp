#include "desktop/cli/families/chat/chat_family.hpp"

#include "core/fs/read_file.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"
#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/cli/families/tools/tools_family.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;
using Fail = tl::unexpected<std::string>;
namespace hc = app::headless_chat;
namespace cr = cli_runtime;

constexpr std::string_view kValueFlags[] = {
    "--message",      "--message-file", "--provider",         "--model",
    "--cwd",          "--working-dir",  "--session-id",       "--skills-folder",
    "--context-json", "--context-file", "--attachments-json", "--attachments-file"};
constexpr std::string_view kAttachmentFlags[] = {"--file",  "--path",       "--folder",
                                                 "--skill", "--skill-path", "--resource"};

constexpr const char* kContextsNotAvailable =
    "Attachment contexts are not available yet in this build.";

bool is_one_of(std::string_view word, const auto& list) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

tl::expected<cr::InputAttachment, std::string> read_attachment(const core::JsonCursor& cursor) {
  auto record = cursor.record("struct InputAttachment", {"kind", "path"});
  cr::InputAttachment attachment;
  const std::size_t kind = record.required("kind").variant({"image", "video", "audio", "document"});
  constexpr std::string_view kKinds[] = {"image", "video", "audio", "document"};
  if (kind < 4) attachment.kind = std::string(kKinds[kind]);
  attachment.path = record.required("path").string();
  return attachment;
}

tl::expected<std::vector<cr::InputAttachment>, std::string> json_attachments(
    const CliCommand& command) {
  auto value = read_json_arg_pair(command.args, "--attachments-json", "--attachments-file",
                                  "input attachments");
  if (!value) return Fail(std::move(value.error()));
  if (!*value) return std::vector<cr::InputAttachment>{};
  json current = std::move(**value);
  while (current.is_object()) {
    if (current.contains("result")) {
      current = json(current["result"]);
    } else if (current.contains("inputAttachments")) {
      current = json(current["inputAttachments"]);
    } else {
      break;
    }
  }
  if (current.is_array()) {
    auto list = core::read_json_value(current, [](const core::JsonCursor& cursor) {
      std::vector<cr::InputAttachment> out;
      for (const auto& item : cursor.sequence()) out.push_back(*read_attachment(item));
      return out;
    });
    if (!list) return Fail("Invalid input attachments: " + list.error());
    return std::move(*list);
  }
  if (current.is_object() && current.contains("kind")) {
    auto one = core::read_json_value(
        current, [](const core::JsonCursor& cursor) { return *read_attachment(cursor); });
    if (!one) return Fail("Invalid input attachment: " + one.error());
    return std::vector<cr::InputAttachment>{std::move(*one)};
  }
  return Fail(std::string(
      "Invalid input attachments JSON. Expected a CLI response, result object, inputAttachments "
      "array, or single attachment object."));
}

json attachments_json(const std::vector<cr::InputAttachment>& attachments) {
  json out = json::array();
  for (const auto& a : attachments) out.push_back({{"kind", a.kind}, {"path", a.path}});
  return out;
}

json optional_json(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json ordered_to_json(const nlohmann::ordered_json& value) { return core::to_json_value(value); }

CliCommandResponse run(const CliCommand& command, CliEventFormat event_format,
                       const HeadlessChatCliRunner& runner) {
  auto request = parse_chat_run_request(command);
  if (!request) return CliCommandResponse::error(command, request.error());
  cr::CliTurnArgs args;
  args.no_stream = request->no_stream;
  args.event_format = event_format;
  args.provider = request->provider;
  args.model = request->model;
  args.cwd = request->working_dir;
  args.session_id = request->session_id;
  auto output = runner(std::move(args), request->message, request->input_attachments);
  if (!output) return CliCommandResponse::error(command, output.error());
  return CliCommandResponse::ok(
      command, json{{"reply", output->reply},
                    {"providerId", output->provider_id},
                    {"modelId", output->model_id},
                    {"sessionId", optional_json(request->session_id)},
                    {"loadedImageCount", output->loaded_image_count},
                    {"contexts", request->contexts},
                    {"inputAttachments", attachments_json(request->input_attachments)}});
}

CliCommandResponse prepare(const CliCommand& command) {
  auto request = parse_chat_run_request(command);
  if (!request) return CliCommandResponse::error(command, request.error());
  return CliCommandResponse::ok(
      command, json{{"messageWithContext", request->message},
                    {"contexts", request->contexts},
                    {"inputAttachments", attachments_json(request->input_attachments)}});
}

CliCommandResponse prewarm(const CliCommand& command) {
  auto id = required_chat_session_id(command);
  if (!id) return CliCommandResponse::error(command, id.error());
  cr::CliTurnArgs args;
  args.provider = nonempty_flag_value(command.args, "--provider");
  args.model = nonempty_flag_value(command.args, "--model");
  args.cwd = optional_working_dir_flag(command.args);
  args.session_id = *id;
  auto outcome = [&]() -> tl::expected<json, std::string> {
    auto runtime = cr::CliRuntime::create(std::move(args));
    if (!runtime) return Fail(std::move(runtime.error()));
    auto record = hc::headless_chat_session_service().prewarm(
        *id, runtime->provider_id(), runtime->model_id(), runtime->chat_config().working_dir);
    if (!record) return Fail(std::move(record.error()));
    return json{{"sessionId", record->session_id},
                {"providerId", runtime->provider_id()},
                {"modelId", runtime->model_id()},
                {"runtimeRetention", "setup_only"}};
  }();
  cr::stop_all_mcp_servers();
  if (!outcome) return CliCommandResponse::error(command, outcome.error());
  return CliCommandResponse::ok(command, std::move(*outcome));
}

CliCommandResponse stop(const CliCommand& command) {
  auto id = required_chat_session_id(command);
  if (!id) return CliCommandResponse::error(command, id.error());
  auto result = hc::headless_chat_session_service().request_stop(*id);
  if (!result) return CliCommandResponse::error(command, result.error());
  // The session's turn runs under this process's run id, not under the session id.
  if (result->found && result->effect == hc::StopEffect::CurrentProcess) {
    cr::stop_cli_turn(cr::cli_run_id());
  }
  return CliCommandResponse::ok(command, ordered_to_json(hc::stop_result_to_json(*result)));
}

CliCommandResponse events(const CliCommand& command) {
  auto id = required_chat_session_id(command);
  if (!id) return CliCommandResponse::error(command, id.error());
  auto record = hc::headless_chat_session_service().read(*id);
  if (!record) return CliCommandResponse::error(command, record.error());
  json list = json::array();
  for (const auto& event : record->events)
    list.push_back(ordered_to_json(hc::event_to_json(event)));
  return CliCommandResponse::ok(
      command,
      json{{"events", std::move(list)}, {"session", ordered_to_json(hc::record_to_json(*record))}});
}

CliCommandResponse close_session(const CliCommand& command) {
  auto id = required_chat_session_id(command);
  if (!id) return CliCommandResponse::error(command, id.error());
  auto record = hc::headless_chat_session_service().close(*id);
  if (!record) return CliCommandResponse::error(command, record.error());
  app::tool_approval::approval_broker_service().clear_session_tool_approvals(record->session_id);
  return CliCommandResponse::ok(command,
                                json{{"sessionId", record->session_id},
                                     {"closed", true},
                                     {"session", ordered_to_json(hc::record_to_json(*record))}});
}

}  // namespace

tl::expected<CliChatRunRequest, std::string> parse_chat_run_request(const CliCommand& command) {
  const auto& words = command.args;
  CliChatRunRequest request;
  if (auto message = nonempty_flag_value(words, "--message")) request.message = *message;
  if (auto file = nonempty_flag_value(words, "--message-file")) {
    const std::string path = expand_leading_home(*file);
    auto text = core::read_file(path);
    if (!text) return Fail("Failed to read chat message file " + path + ": " + text.error());
    request.message = core::to_valid_utf8(*text);
  }
  request.provider = nonempty_flag_value(words, "--provider");
  request.model = nonempty_flag_value(words, "--model");
  request.session_id = nonempty_flag_value(words, "--session-id");
  request.working_dir = optional_working_dir_flag(words);
  request.no_stream = has_flag(words, "--no-stream");

  std::size_t attachment_pairs = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (is_one_of(word, kValueFlags) || is_one_of(word, kAttachmentFlags)) {
      if (i + 1 >= words.size()) return Fail(word + " requires a value");
      if (is_one_of(word, kAttachmentFlags)) ++attachment_pairs;
      ++i;
      continue;
    }
    if (word == "--no-stream") continue;
    if (word.starts_with("--")) return Fail("Unknown chat run flag '" + word + "'");
    if (!core::is_blank(request.message)) {
      return Fail("Unexpected chat run positional argument '" + word +
                  "'. Attach files with --file/--folder or quote the message as one argument.");
    }
    request.message = word;
  }
  if (attachment_pairs > 0 || nonempty_flag_value(words, "--context-json") ||
      nonempty_flag_value(words, "--context-file")) {
    return Fail(std::string(kContextsNotAvailable));
  }
  auto attachments = json_attachments(command);
  if (!attachments) return Fail(std::move(attachments.error()));
  if (core::is_blank(request.message) && attachments->empty()) {
    return Fail(std::string(
        "chat run requires --message text, a positional message, or at least one attachment"));
  }
  request.input_attachments = std::move(*attachments);
  request.message = core::trim(request.message);
  return request;
}

tl::expected<std::string, std::string> required_chat_session_id(const CliCommand& command) {
  if (auto id = nonempty_flag_value(command.args, "--session-id")) return *id;
  if (command.args.size() > 1 && !command.args[1].starts_with("--")) return command.args[1];
  return Fail(command.command_path_text() +
              " requires a session id as positional argument 1 or --session-id VALUE");
}

CliCommandResponse execute_chat_command_with_runner(const CliCommand& command,
                                                    CliEventFormat event_format,
                                                    const HeadlessChatCliRunner& runner) {
  const std::string_view word = command.subcommand();
  if (word.empty() || word == "run" || word == "send") return run(command, event_format, runner);
  if (word == "repl") {
    return CliCommandResponse::unsupported(
        command, "chat repl is handled by the top-level CLI runtime before command dispatch.");
  }
  if (word == "prepare" || word == "resolve-context") return prepare(command);
  if (word == "prewarm") return prewarm(command);
  if (word == "stop") return stop(command);
  if (word == "events") return events(command);
  if (word == "close-session") return close_session(command);
  return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
}

void register_chat_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Chat,
                           [](const CliCommand& command, const CliDispatchContext& context) {
                             return execute_chat_command_with_runner(
                                 command, context.event_format,
                                 [](cr::CliTurnArgs args, const std::string& message,
                                    const std::vector<cr::InputAttachment>& files) {
                                   return cr::run_headless_chat_turn(args, message, files);
                                 });
                           });
}

}  // namespace zentova::cli
