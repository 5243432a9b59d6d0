#include "desktop/cli_runtime/cli_runtime.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/runtime_config_graph.hpp"
#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"
#include "desktop/application/native_runtime/native_runtime_session.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/application/tool_approval/window_approval_handler.hpp"
#include "desktop/cli_runtime/terminal_approvals.hpp"
#include "desktop/commands/system/system_commands.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"

namespace zentova::cli_runtime {
namespace {

namespace ae = app::agent_execution;
namespace nr = app::native_runtime;
namespace ta = app::tool_approval;
namespace hc = app::headless_chat;
using Fail = tl::unexpected<std::string>;

void apply_experiment_switches(const CliAppSettings& settings) {
  infra::set_experiment_flags(infra::ExperimentFlags{false, settings.experimental_virtual_display,
                                                     settings.experimental_virtual_display_force});
}

// The built-in tools of a command-line turn.
Result<nr::RuntimePackageSnapshot, std::string> cli_runtime_package(
    nr::RuntimePackageAssemblyRequest) {
  auto package = nr::RuntimePackageSnapshot::empty_no_tools();
  auto handler = std::make_shared<infra::agent_next_gen::CoreToolHandler>();
  infra::agent_next_gen::register_builtin_agent_tools(package.tool_runtime.registry, handler,
                                                      /*has_custom_cli_tools=*/false);
  auto specs = package.tool_runtime.registry.specs();
  agent::sort_tool_specs_by_name(specs);
  std::string names;
  for (const auto& spec : specs) {
    package.tool_schemas.push_back(infra::agent_tool_spec_to_json(spec));
    names += spec.name + "\n";
  }
  package.fingerprint = core::sha256_hex(names);
  return package;
}

// What a command-line process needs of the agent runtime, installed once.
void install_cli_agent_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    nr::install_native_runtime();
    nr::set_runtime_package_assembler(cli_runtime_package);
  });
}

// The approval handler of a command-line turn: the settings' approval rules (with the shell
// rules for every command tool) and the terminal prompt.
void install_terminal_approvals(const app::ChatConfig& chat,
                                std::shared_ptr<CliToolApprovalPromptDispatcher> dispatcher) {
  auto pipeline =
      ta::build_tool_approval_pipeline(chat.approved_tools, chat.shell_approval,
                                       chat.tool_approval_run_mode == app::ToolApprovalRunMode::Yolo
                                           ? ta::ToolApprovalRunMode::Yolo
                                           : ta::ToolApprovalRunMode::Prompt);
  ae::set_window_approval_handler_builder(
      [pipeline = std::move(pipeline), dispatcher = std::move(dispatcher)](
          ae::WindowApprovalHandlerArgs args) -> std::shared_ptr<agent::ApprovalHandler> {
        return ta::make_window_approval_handler(
            std::move(args.conversation_id), pipeline, std::move(args.event_handler), dispatcher,
            std::nullopt, std::chrono::duration_cast<std::chrono::nanoseconds>(args.wait_limit),
            args.source_scoped);
      });
}

}  // namespace

std::string cli_run_id() { return "cli-" + std::to_string(::getpid()); }

void start_configured_mcp_servers() {
  auto config = infra::McpConfigRepository().load_mcp_config();
  if (!config) return;
  core::Logger logger;
  for (const auto& [name, server] : config->mcp_servers) {
    if (server.disabled) {
      logger.record("INFO", "Skipping disabled MCP server: " + name);
      continue;
    }
    auto spec = server.to_runtime_spec(name);
    if (!spec) {
      logger.record("ERROR",
                    "Malformed MCP server config '" + name + "': " + spec.error().to_string());
      continue;
    }
    if (auto started = infra::mcp::mcp_manager().start_server_spec(std::move(*spec)); !started) {
      logger.record("ERROR", "Failed to start MCP server '" + name + "': " + started.error());
    }
  }
}

void stop_all_mcp_servers() { (void)infra::mcp::mcp_manager().stop_all(); }

Result<CliRuntime, std::string> CliRuntime::create(CliTurnArgs args, TerminalStreams streams) {
  install_cli_agent_runtime();
  CliRuntime runtime;
  runtime.streams_ = streams;
  runtime.settings_ = load_settings_file();
  runtime.settings_path_ = cli_settings_path();
  apply_experiment_switches(runtime.settings_);
  start_configured_mcp_servers();
  runtime.args_ = std::move(args);
  if (auto configured = runtime.configure_chat_runtime(); !configured) {
    return Fail(std::move(configured.error()));
  }
  return runtime;
}

Result<void, std::string> CliRuntime::configure_chat_runtime() {
  const std::string provider = args_.provider ? *args_.provider : settings_.model_provider;
  if (ae::is_acp_provider_id(provider)) {
    std::string model;
    if (args_.model) {
      model = *args_.model;
    } else if (settings_.acp_model_id && !core::is_blank(*settings_.acp_model_id)) {
      model = core::trim(*settings_.acp_model_id);
    }
    provider_id_ = "acp";
    model_id_ = domain::normalize_acp_model_id(model);
    registration_request_.reset();
  } else {
    auto request = build_cli_provider_registration_request(settings_, args_, provider);
    auto registered =
        app::provider_registration_service::provider_registration_service().register_provider(
            request);
    if (!registered) return Fail(std::move(registered.error()));
    provider_id_ = registered->provider_id;
    model_id_ = registered->model_id;
    registration_request_ = std::move(request);
  }
  chat_config_ = build_chat_config(settings_, args_);
  return {};
}

Result<void, std::string> CliRuntime::reload() {
  settings_ = load_settings_file();
  apply_experiment_switches(settings_);
  return configure_chat_runtime();
}

void CliRuntime::print_status() const {
  const auto flags = infra::get_experiment_flags();
  std::string text = "CLI ready: provider=" + provider_id_ + " model=" + model_id_ +
                     " stream=" + (chat_config_.stream_content ? "true" : "false") + "\n";
  text += "Settings: " + settings_path_ + "\n";
  text +=
      std::string("Experiments: virtual_display=") + (flags.virtual_display ? "true" : "false") +
      " virtual_display_force=" + (flags.virtual_display_force_activate ? "true" : "false") + "\n";
  const auto running = infra::mcp::mcp_manager().get_running_servers();
  if (!running.empty()) {
    std::string names;
    for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
    text += "MCP: " + names + "\n";
  }
  streams_.write_out(text);
}

Result<std::string, std::string> CliRuntime::run_turn_with_images(
    const std::string& message, std::optional<std::vector<app::ImageData>> images,
    bool render_events) {
  const std::string run_id = cli_run_id();
  Result<std::string, std::string> result = Fail(std::string());
  if (ae::is_acp_provider_id(provider_id_)) {
    ae::AcpExecutionRequest request;
    request.conversation_id = run_id;
    request.provider_id = "acp";
    request.model_id = model_id_;
    auto graph = ae::RuntimeConfigGraphRequest::make(run_id, "acp", "acp", model_id_);
    graph.request_source_id = "cli-chat";
    graph.request_source_label = "CLI chat request";
    graph.request_source_path = "cli";
    graph.request_source_key = "cli.chat.acp";
    graph.settings_source_path = "CliAppSettings";
    graph.prompt_transport = "cli-terminal";
    request.runtime_config_graph = ae::build_runtime_config_graph(std::move(graph));
    request.message = message;
    request.history = chat_history_;
    request.images = images;
    request.working_dir = chat_config_.working_dir;
    request.run_options.model_id = model_id_;
    request.run_options.acp_agent_preset = settings_.acp_agent_preset;
    request.run_options.acp_command = settings_.acp_command;
    request.run_options.acp_thinking_effort = settings_.acp_thinking_effort;
    request.run_options.acp_tool_mode = settings_.acp_tool_mode;
    request.run_options.working_dir = chat_config_.working_dir;
    result = ae::agent_execution_service().execute(std::move(request));
  } else {
    auto handler = chat_event_handler_for_args(
        args_.session_id, args_.event_format == CliEventFormat::Ndjson, render_events, streams_);
    install_terminal_approvals(chat_config_, cli_tool_approval_prompt_dispatcher());
    auto graph = ae::RuntimeConfigGraphRequest::make(run_id, "next_gen", provider_id_, model_id_);
    graph.request_source_id = "cli-chat";
    graph.request_source_label = "CLI chat request";
    graph.request_source_path = "cli";
    graph.request_source_key = "cli.chat.next_gen";
    graph.settings_source_path = "CliAppSettings";
    graph.working_dir = chat_config_.working_dir;
    graph.agent_name = chat_config_.agent_name;
    graph.system_prompt =
        chat_config_.system_prompt ? chat_config_.system_prompt : chat_config_.agent_system_prompt;
    graph.approved_tools = chat_config_.approved_tools;
    graph.allowed_tools = chat_config_.allowed_tools;
    graph.allowed_mcp_servers = chat_config_.allowed_mcp_servers;
    graph.shell_approval = ae::runtime_config_shell_approval_snapshot(chat_config_.shell_approval);
    graph.approve_all_tools = chat_config_.tool_approval_run_mode == app::ToolApprovalRunMode::Yolo;
    graph.prompt_transport = "cli-terminal";
    graph.max_iterations = chat_config_.max_iterations;
    graph.show_thinking = chat_config_.show_thinking;
    graph.stream_content = chat_config_.stream_content;
    graph.trace_metadata_captured = false;

    ae::NextGenExecutionRequest request;
    request.conversation_id = run_id;
    request.provider_id = provider_id_;
    request.model_id = model_id_;
    request.runtime_config_graph = ae::build_runtime_config_graph(std::move(graph));
    request.message = message;
    request.history = chat_history_;
    request.chat_config = chat_config_;
    request.images = std::move(images);
    request.provider_registration = registration_request_;
    request.max_iterations = chat_config_.max_iterations;
    request.approval_timeout = std::chrono::seconds(300);
    request.event_handler = std::move(handler);
    infra::process_manager().reset_for(run_id);
    result = ae::agent_execution_service().execute(std::move(request));
  }
  if (!result) return result;
  app::ChatMessage user;
  user.role = app::ChatRole::User;
  user.content = message;
  app::ChatMessage assistant;
  assistant.role = app::ChatRole::Assistant;
  assistant.content = *result;
  chat_history_.push_back(std::move(user));
  chat_history_.push_back(std::move(assistant));
  return result;
}

// ---- the one-shot headless turn ----

bool background_installs_enabled(bool one_shot) {
  if (!one_shot) return true;
  const char* flag = std::getenv("ZENTOVA_CLI_BACKGROUND_INSTALLS");
  return flag != nullptr && std::string_view(flag) == "1";
}

void stop_cli_turn(const std::string& run_id) {
  commands::stop_agent(run_id);
  ta::approval_broker_service().cancel_session(run_id);
  ta::approval_broker_service().clear_session_tool_approvals(run_id);
}

namespace {

// The media type from an image file's leading bytes.
std::optional<std::string> sniff_image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

Result<app::ImageData, std::string> read_local_image_file(const std::string& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return Fail(std::move(bytes.error()));
  if (bytes->empty()) {
    return Fail(std::string("Failed to normalize image for model input: image payload is empty"));
  }
  auto type = sniff_image_type(*bytes);
  if (!type) return Fail(std::string("unsupported image format"));
  return app::ImageData{core::base64_encode(*bytes), *type};
}

// Asks the ledger every 250 ms whether another process requested a stop of the session, and
// stops this process's turn when it did. Also flushes the buffered events.
class SessionStopWatcher {
 public:
  SessionStopWatcher(std::string session_id, std::string run_id)
      : thread_([this, session_id = std::move(session_id), run_id = std::move(run_id)] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            if (changed_.wait_for(lock, hc::HeadlessChatSessionService::kFlushInterval,
                                  [this] { return done_; })) {
              break;
            }
            lock.unlock();
            auto status = hc::headless_chat_session_service().current_status(session_id);
            if (status && *status && **status == hc::SessionStatus::StopRequested) {
              stop_cli_turn(run_id);
              return;
            }
            lock.lock();
          }
        }) {}
  ~SessionStopWatcher() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Result<CliChatTurnOutput, std::string> run_headless_chat_turn(
    const CliTurnArgs& args, const std::string& message,
    const std::vector<InputAttachment>& attachments) {
  core::Logger logger;
  std::vector<app::ImageData> images;
  for (const auto& attachment : attachments) {
    if (attachment.kind != "image") {
      return Fail("The input pipeline for " + attachment.kind +
                  " attachments is not available yet in this build.");
    }
    auto image = read_local_image_file(attachment.path);
    if (!image) {
      logger.record("ERROR", "CLI chat: failed to load prepared image " + attachment.path + ": " +
                                 image.error());
      continue;
    }
    images.push_back(std::move(*image));
  }
  const std::size_t count = images.size();
  std::optional<std::vector<app::ImageData>> passed;
  if (count > 0) passed = std::move(images);
  return run_headless_chat_turn_prepared(args, message, std::move(passed), count);
}

Result<CliChatTurnOutput, std::string> run_headless_chat_turn_prepared(
    const CliTurnArgs& args, const std::string& message,
    std::optional<std::vector<app::ImageData>> images, std::size_t loaded_image_count) {
  core::Logger logger;
  if (background_installs_enabled(/*one_shot=*/true)) {
    logger.record("INFO", "Managed command-line tools are not available yet in this build.");
  }
  auto& ledger = hc::headless_chat_session_service();
  auto outcome = [&]() -> Result<CliChatTurnOutput, std::string> {
    auto runtime = CliRuntime::create(args);
    if (!runtime) return Fail(std::move(runtime.error()));
    if (args.session_id) {
      auto running = ledger.mark_running(*args.session_id, runtime->provider_id(),
                                         runtime->model_id(), runtime->chat_config().working_dir);
      if (!running) return Fail(std::move(running.error()));
    }
    Result<std::string, std::string> reply = Fail(std::string());
    {
      std::optional<SessionStopWatcher> watcher;
      if (args.session_id) watcher.emplace(*args.session_id, cli_run_id());
      reply = runtime->run_turn_with_images(message, std::move(images),
                                            args.event_format == CliEventFormat::Ndjson);
    }
    if (args.session_id) {
      if (!reply) {
        (void)ledger.fail(*args.session_id, reply.error());
        return Fail(std::move(reply.error()));
      }
      auto done = ledger.complete(*args.session_id, core::scalar_count(*reply));
      if (!done) return Fail(std::move(done.error()));
    }
    if (!reply) return Fail(std::move(reply.error()));
    return CliChatTurnOutput{std::move(*reply), runtime->provider_id(), runtime->model_id(),
                             loaded_image_count};
  }();
  stop_all_mcp_servers();
  return outcome;
}

}  // namespace zentova::cli_runtime
