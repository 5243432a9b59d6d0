#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/tool_output/tool_output_condenser.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using agent::ToolError;
using agent::ToolResult;
using nlohmann::json;

constexpr std::array<std::string_view, 18> kMutatingTools{"todos",
                                                          "habits",
                                                          "finance",
                                                          "journal",
                                                          "web_open",
                                                          "web_type",
                                                          "web_click",
                                                          "web_search",
                                                          "web_scroll",
                                                          "edit_file",
                                                          "write_file",
                                                          "run_command",
                                                          "jrnl_command",
                                                          "update_finance",
                                                          "hledger_command",
                                                          "custom_cli_command",
                                                          "app_action_dispatch",
                                                          "taskwarrior_command"};

constexpr std::array<std::string_view, 12> kReadOnlyTools{
    "read_file",        "read_skill",    "list_directory",     "glob_search",
    "grep_search",      "session_read",  "session_search",     "math",
    "kalker_calculate", "app_state_get", "app_state_overview", "app_action_search"};

constexpr const char* kAnalyzeImagePrompt =
    "Describe this image and answer what appears most important.";
constexpr const char* kScreenshotPrompt =
    "Describe the screenshot and highlight the most relevant details for debugging or user "
    "support.";

std::string prompt_of(const json& input, const char* fallback) {
  return extract_non_empty_string(input, {"prompt", "analysis_prompt", "question"})
      .value_or(fallback);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::mutex& condenser_mutex() {
  static std::mutex mutex;
  return mutex;
}

ToolOutputCondenser& condenser() {
  static ToolOutputCondenser fn;
  return fn;
}

std::string default_condense(const std::optional<ImageToolRuntimeContext>& context,
                             std::string_view tool_name, const json& input, std::string output,
                             const std::optional<std::string>& intent,
                             const core::CancellationToken& cancel) {
  tool_output::CondensationRequest request;
  if (context) {
    request.provider_id = context->provider_id;
    request.model_id = context->model_id;
    request.provider = context->provider;
    request.trace_collector = context->trace_collector;
  }
  request.tool_name = std::string(tool_name);
  request.input = input;
  request.output = std::move(output);
  request.intent_hint = intent;
  return tool_output::condense_tool_output(request, cancel);
}

std::string condense(const std::optional<ImageToolRuntimeContext>& context,
                     std::string_view tool_name, const json& input, std::string output,
                     const std::optional<std::string>& intent,
                     const core::CancellationToken& cancel) {
  ToolOutputCondenser fn;
  {
    std::lock_guard lock(condenser_mutex());
    fn = condenser();
  }
  if (!fn) return default_condense(context, tool_name, input, std::move(output), intent, cancel);
  return fn(context, tool_name, input, std::move(output), intent, cancel);
}

infra::tools::ToolExecutionContext context_of(const agent::ToolInvocation& invocation,
                                              bool with_conversation) {
  return {invocation.working_dir, with_conversation ? invocation.conversation_id : std::nullopt,
          invocation.cancel};
}

ToolError not_available(std::string_view name) {
  return ToolError::execution(std::string(name) + " is not available yet in this build.");
}

}  // namespace

void set_tool_output_condenser(ToolOutputCondenser fn) {
  std::lock_guard lock(condenser_mutex());
  condenser() = std::move(fn);
}

std::optional<std::string> extract_non_empty_string(const json& input,
                                                    const std::vector<std::string_view>& keys) {
  return agent::read_optional_string_any(input, keys);
}

std::uint64_t max_output_chars(const json& input) {
  if (input.is_object()) {
    auto it = input.find("max_output_chars");
    if (it != input.end() &&
        (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
      return std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 300, 6000);
    }
  }
  return 1800;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> screenshot_dimensions_summary(
    const json& answer) {
  auto read = [&](const char* key) -> std::optional<std::uint64_t> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
  };
  auto width = read("image_width");
  auto height = read("image_height");
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

domain::tools::ToolOutput default_screenshot_executor(
    const json& input, const std::optional<std::string>& working_dir) {
  return infra::tools::AgentTools(core::Logger())
      .execute_with_context("take_screenshot", input, working_dir, std::nullopt);
}

ToolResult CoreToolHandler::handle(agent::ToolInvocation invocation) {
  const std::string& name = invocation.name;
  if (name == "ocr_image") return tl::make_unexpected(not_available(name));
  if (name == "video_frame_at") {
    auto answer = handle_video_frame_at(media_context_, invocation.input);
    if (!answer) return tl::make_unexpected(ToolError::execution(std::move(answer.error())));
    return agent::ToolOutput::success(std::move(*answer));
  }
  if (name == "todo_write") return handle_todo_write(invocation);
  if (name == "analyze_image") return handle_analyze_image(invocation);
  if (name == "take_screenshot") return handle_take_screenshot(invocation);
  return general_path(invocation);
}

ToolResult CoreToolHandler::general_path(const agent::ToolInvocation& invocation) const {
  domain::tools::ToolOutput output;
  try {
    output =
        infra::tools::AgentTools(core::Logger())
            .execute_with_context(invocation.name, invocation.input, context_of(invocation, true));
  } catch (const std::exception& error) {
    return tl::make_unexpected(
        ToolError::execution(std::string("Core tool task join error: ") + error.what()));
  }
  return handle_tool_output(output, invocation.name, invocation.input, invocation.purpose,
                            invocation.cancel);
}

agent::ToolOutput CoreToolHandler::handle_tool_output(const domain::tools::ToolOutput& output,
                                                      std::string_view tool_name, const json& input,
                                                      const std::optional<std::string>& purpose,
                                                      const core::CancellationToken& cancel) const {
  if (output.is_error) return agent::ToolOutput::error(output.output);
  std::optional<std::string> intent = purpose;
  if (!intent) intent = extract_non_empty_string(input, {"purpose"});
  return agent::ToolOutput::success(
      condense(image_context_, tool_name, input, output.output, intent, cancel));
}

ToolResult CoreToolHandler::handle_todo_write(const agent::ToolInvocation& invocation) const {
  try {
    const auto output =
        infra::tools::AgentTools(core::Logger())
            .execute_with_context("todo_write", invocation.input, context_of(invocation, false));
    return agent::ToolOutput{output.output, std::nullopt, output.is_error};
  } catch (const std::exception& error) {
    return tl::make_unexpected(
        ToolError::execution(std::string("todo_write task join error: ") + error.what()));
  }
}

ToolResult CoreToolHandler::handle_take_screenshot(const agent::ToolInvocation& invocation) const {
  const std::string prompt = prompt_of(invocation.input, kScreenshotPrompt);
  const std::uint64_t limit = max_output_chars(invocation.input);
  json cleaned = invocation.input;
  if (cleaned.is_object()) {
    for (const char* key : {"prompt", "analysis_prompt", "question", "max_output_chars"}) {
      cleaned.erase(key);
    }
  }
  if (!screenshot_executor_) return tl::make_unexpected(not_available("take_screenshot"));
  // A model that cannot see the picture is refused before anything is captured.
  if (image_context_) {
    if (auto vision = resolve_vision_model_id(*image_context_); !vision) {
      return tl::make_unexpected(ToolError::execution(std::move(vision.error())));
    }
  }
  domain::tools::ToolOutput output;
  try {
    output = screenshot_executor_(cleaned, invocation.working_dir);
  } catch (const std::exception& error) {
    return tl::make_unexpected(
        ToolError::execution(std::string("Screenshot tool task join error: ") + error.what()));
  }
  if (output.is_error) return agent::ToolOutput::error(output.output);
  if (!image_context_) return agent::ToolOutput::success(output.output);

  auto answer = core::parse_json(output.output, core::JsonMode::Value);
  if (!answer) {
    return tl::make_unexpected(
        ToolError::execution("Screenshot tool returned invalid JSON: " + answer.error()));
  }
  const auto image_path =
      answer->is_object() && answer->contains("image_path") && (*answer)["image_path"].is_string()
          ? std::optional<std::string>((*answer)["image_path"].get<std::string>())
          : std::nullopt;
  if (!image_path) {
    return tl::make_unexpected(
        ToolError::execution("Screenshot tool output did not include 'image_path'"));
  }
  const auto dimensions = screenshot_dimensions_summary(*answer);
  auto analysis = analyze_image_path(*image_path, prompt, limit, image_context_);
  if (!analysis) return tl::make_unexpected(ToolError::execution(std::move(analysis.error())));
  if (dimensions) {
    return agent::ToolOutput::success(
        fmt::format("Screenshot captured at {} ({}x{} pixels).\nAnalysis:\n{}", *image_path,
                    dimensions->first, dimensions->second, *analysis));
  }
  return agent::ToolOutput::success(
      fmt::format("Screenshot captured at {}.\nAnalysis:\n{}", *image_path, *analysis));
}

ToolResult CoreToolHandler::handle_analyze_image(const agent::ToolInvocation& invocation) const {
  const auto path = extract_non_empty_string(invocation.input, {"image_path", "path"});
  if (!path) {
    return tl::make_unexpected(
        ToolError::execution("analyze_image requires 'image_path' (absolute image file path)"));
  }
  auto analysis = analyze_image_path(*path, prompt_of(invocation.input, kAnalyzeImagePrompt),
                                     max_output_chars(invocation.input), image_context_);
  if (!analysis) return tl::make_unexpected(ToolError::execution(std::move(analysis.error())));
  return agent::ToolOutput::success(std::move(*analysis));
}

void register_definition(agent::ToolRegistry& registry,
                         const domain::tools::ToolDefinition& definition,
                         const std::shared_ptr<CoreToolHandler>& handler) {
  const json provider_form = tool_definition_to_json(definition);
  auto schema = provider_form.find("input_schema");
  agent::ToolSpec spec(definition.name, definition.description,
                       schema == provider_form.end() ? json(nullptr) : *schema);
  spec.mutating = listed(kMutatingTools, definition.name);
  spec.silent = definition.is_silent;
  spec.parallel_safe = listed(kReadOnlyTools, definition.name);
  registry.register_spec(std::move(spec));
  registry.register_handler(definition.name, handler);
  registry.index_tool_aliases();
}

std::vector<domain::tools::ToolDefinition> builtin_agent_tool_selection(bool has_custom_cli_tools) {
  using Kind = domain::tools::ToolCategory::Kind;
  std::vector<domain::tools::ToolDefinition> out;
  for (const auto& definition : domain::tools::TOOL_REGISTRY().list()) {
    const Kind kind = definition.category.kind();
    bool take = kind == Kind::FileSystem || kind == Kind::Search || kind == Kind::Planning ||
                kind == Kind::Media;
    if (kind == Kind::Process) {
      take = definition.name != "open_application" && definition.name != "zentova_react" &&
             (definition.name != "custom_cli_command" || has_custom_cli_tools);
    }
    if (take) out.push_back(definition);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

void register_builtin_agent_tools(agent::ToolRegistry& registry,
                                  const std::shared_ptr<CoreToolHandler>& handler,
                                  bool has_custom_cli_tools) {
  for (const auto& definition : builtin_agent_tool_selection(has_custom_cli_tools)) {
    register_definition(registry, definition, handler);
  }
}

}  // namespace zentova::infra::agent_next_gen
