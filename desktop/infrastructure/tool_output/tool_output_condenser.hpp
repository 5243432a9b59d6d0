#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/cancellation.hpp"

namespace zentova::app {
class ChatProvider;
namespace trace_runtime {
class TraceRunCollector;
}
}  // namespace zentova::app

// Condensation of large tool outputs: an output of more than 4000 characters (Unicode scalar
// values) reaches the model as a short labelled answer to what the agent wanted from the tool,
// written by one model call on the run's own model or, when that is impossible or fails, by a
// deterministic extraction of the lines that match the intent's words.
namespace zentova::infra::tool_output {

inline constexpr std::size_t kCondensationThreshold = 4000;

struct CondensationRequest {
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::shared_ptr<app::ChatProvider> provider;
  std::shared_ptr<app::trace_runtime::TraceRunCollector> trace_collector;
  std::string tool_name;
  nlohmann::json input;
  std::string output;
  std::optional<std::string> intent_hint;
};

// The text to hand to the model; never fails. Blocks for the model call, which ends early when
// the token is cancelled (the error then becomes the fallback's reason).
std::string condense_tool_output(const CondensationRequest& request,
                                 const core::CancellationToken& cancel = {});

// The trimmed value of the first of "prompt", "question", "analysis_prompt", "intent",
// "purpose", "query", "focus" holding a string that is not blank.
std::optional<std::string> extract_explicit_intent(const nlohmann::json& input);
std::string build_intent_description(std::string_view tool_name, const nlohmann::json& input,
                                     const std::optional<std::string>& intent_hint);
std::string build_prompt_intent(const std::optional<std::string>& explicit_intent,
                                const std::optional<std::string>& intent_hint,
                                std::string_view intent_description);

// Compact JSON passed through bounded_excerpt.
std::string compact_json(const nlohmann::json& value, std::size_t limit);
// Head and tail around "... [truncated] ..." when longer than the limit.
std::string bounded_excerpt(std::string_view text, std::size_t limit);
// The first `limit` characters and "..." when longer; a limit of 0 counts as 1.
std::string truncate_chars(std::string_view text, std::size_t limit);
// The output's lines that hold the most of the intent's words, or nothing when none does.
std::optional<std::string> focused_fallback_answer(std::string_view output,
                                                   std::string_view intent);
std::string format_condensed_output(std::string_view tool_name, std::size_t output_chars,
                                    std::string_view intent, std::string_view text, bool fallback);

}  // namespace zentova::infra::tool_output
