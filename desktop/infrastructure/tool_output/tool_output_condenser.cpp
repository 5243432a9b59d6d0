#include "desktop/infrastructure/tool_output/tool_output_condenser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

namespace zentova::infra::tool_output {
namespace {

using nlohmann::json;

constexpr std::size_t kInputExcerptChars = 2000;
constexpr std::size_t kOutputExcerptChars = 12000;
constexpr std::size_t kDerivedIntentInputChars = 800;
constexpr std::size_t kFallbackExcerptChars = 1800;
constexpr std::size_t kFallbackReasonChars = 240;
constexpr std::size_t kFocusedLineChars = 220;
constexpr std::size_t kFocusedIntentChars = 260;
constexpr std::size_t kFocusedAnswerChars = 1800;
constexpr std::size_t kMaxIntentWords = 24;
constexpr std::size_t kMaxFocusedLines = 12;
constexpr std::size_t kHeaderIntentChars = 500;
constexpr std::size_t kUncertaintyChars = 360;
constexpr std::size_t kResultChars = 2400;
constexpr std::string_view kTruncatedMarker = "... [truncated] ...";

constexpr std::string_view kSystemPrompt =
    "You are a strict tool-output condenser for an autonomous coding agent. Answer the agent's "
    "intent directly from the provided data. Do not summarize generically. Return plain text "
    "only. Use exactly two short sections with these labels on separate lines: Answer: and "
    "Uncertainty:. Keep the answer concise, concrete, and grounded in the data. If the data is "
    "insufficient or ambiguous, say what is missing.";

constexpr std::string_view kIntentKeys[] = {
    "prompt", "question", "analysis_prompt", "intent", "purpose", "query", "focus"};

// The last `count` scalar values of the text.
std::string_view last_scalars(std::string_view text, std::size_t total, std::size_t count) {
  if (count >= total) return text;
  const std::size_t skip = core::truncate_scalars(text, total - count).size();
  return text.substr(skip);
}

std::vector<std::string_view> split_at_newline(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The model answer, or the reason it can't be used.
struct ModelOutcome {
  std::optional<std::string> answer;
  std::string reason;
};

ModelOutcome summarize_with_provider(const CondensationRequest& request,
                                     const std::optional<std::string>& explicit_intent,
                                     std::string_view description,
                                     const core::CancellationToken& cancel) {
  const std::string& provider_id = *request.provider_id;
  const std::string& model_id = *request.model_id;
  const std::string prompt_intent =
      build_prompt_intent(explicit_intent, request.intent_hint, description);
  const std::string input_excerpt = compact_json(request.input, kInputExcerptChars);
  const std::string output_excerpt = bounded_excerpt(request.output, kOutputExcerptChars);
  const std::string user_message = fmt::format(
      "Tool name: {}\nProvider: {}\nModel: {}\n{}\nRelevant tool input:\n{}\nLarge output "
      "excerpt:\n<<<\n{}\n>>>",
      request.tool_name, provider_id, model_id, prompt_intent, input_excerpt, output_excerpt);

  if (request.trace_collector) {
    const std::string hash = domain::stable_hash(
        fmt::format("{}:{}:{}", request.tool_name, model_id, output_excerpt.size()));
    const std::string invocation_id =
        fmt::format("{}:tool-output-condensation:{}", provider_id, hash);
    request.trace_collector->record_supporting_runtime_config_graph(
        domain::EffectiveRuntimeConfigGraph::supporting_invocation(
            invocation_id, provider_id, model_id, "tool-output-condensation"));
  }

  app::ChatConfig config;
  config.system_prompt = std::string(kSystemPrompt);
  std::vector<domain::ChatMessage> messages;
  messages.push_back(domain::ChatMessage{domain::ChatRole::User, user_message, std::nullopt,
                                         std::nullopt, std::nullopt});
  Result<app::ChatResponse, std::string> reply = tl::make_unexpected(std::string());
  try {
    reply = request.provider->chat(model_id, std::move(messages), config, nullptr, cancel);
  } catch (const std::exception& error) {
    reply = tl::make_unexpected(std::string(error.what()));
  }
  if (!reply) {
    return {std::nullopt, fmt::format("tool output condensation failed (provider={}, model={}): {}",
                                      provider_id, model_id, reply.error())};
  }
  const std::string text = core::trim(reply->content.value_or(""));
  if (text.empty()) {
    return {std::nullopt,
            fmt::format("tool output condensation returned an empty response (provider={}, "
                        "model={})",
                        provider_id, model_id)};
  }
  if (!reply->tool_calls.empty()) {
    return {std::nullopt, fmt::format("tool output condensation requested tool calls unexpectedly "
                                      "(provider={}, model={})",
                                      provider_id, model_id)};
  }
  if (reply->needs_tool_results || reply->stop_reason == app::StopReason::ToolUse) {
    return {std::nullopt,
            fmt::format("tool output condensation expected text only (provider={}, model={})",
                        provider_id, model_id)};
  }
  return {text, {}};
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  if (core::scalar_count(text) <= limit) return std::string(text);
  return core::truncate_scalars(text, limit) + "...";
}

std::string bounded_excerpt(std::string_view text, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  const std::size_t total = core::scalar_count(text);
  if (total <= limit) return std::string(text);
  if (limit <= kTruncatedMarker.size()) return truncate_chars(text, limit);
  const std::size_t head = (limit - kTruncatedMarker.size()) / 2;
  const std::size_t tail = limit - kTruncatedMarker.size() - head;
  std::string out = core::truncate_scalars(text, head);
  out += kTruncatedMarker;
  out += last_scalars(text, total, tail);
  return out;
}

std::string compact_json(const json& value, std::size_t limit) {
  return bounded_excerpt(core::dump_json(value), limit);
}

std::optional<std::string> extract_explicit_intent(const json& input) {
  if (!input.is_object()) return std::nullopt;
  for (std::string_view key : kIntentKeys) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) continue;
    std::string value = core::trim(it->get_ref<const std::string&>());
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string build_intent_description(std::string_view tool_name, const json& input,
                                     const std::optional<std::string>& intent_hint) {
  if (auto explicit_intent = extract_explicit_intent(input)) {
    return "Answer this first-class prompt from the large output: " + *explicit_intent;
  }
  if (intent_hint) {
    return "Use the large output to satisfy this agent purpose: " + core::trim(*intent_hint);
  }
  return fmt::format(
      "No explicit prompt was provided. Infer the likely intent from the tool name ({}) and "
      "relevant input: {}",
      tool_name, compact_json(input, kDerivedIntentInputChars));
}

std::string build_prompt_intent(const std::optional<std::string>& explicit_intent,
                                const std::optional<std::string>& intent_hint,
                                std::string_view intent_description) {
  if (explicit_intent) {
    return "First-class intent from the tool input. Answer this prompt directly from the data:\n" +
           *explicit_intent;
  }
  if (intent_hint) {
    return "Fallback intent from the agent purpose. Answer directly from the data:\n" +
           core::trim(*intent_hint);
  }
  return "Fallback intent derived from tool name and input. Answer directly from the data:\n" +
         std::string(intent_description);
}

std::optional<std::string> focused_fallback_answer(std::string_view output,
                                                   std::string_view intent) {
  std::set<std::string> unique;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= intent.size(); ++i) {
    if (i < intent.size() && is_ascii_alnum(intent[i])) continue;
    std::string word = core::ascii_lower(core::trim(intent.substr(start, i - start)));
    if (word.size() >= 3) unique.insert(std::move(word));
    start = i + 1;
  }
  std::vector<std::string> words(unique.begin(), unique.end());
  if (words.size() > kMaxIntentWords) words.resize(kMaxIntentWords);
  if (words.empty()) return std::nullopt;

  struct Match {
    std::size_t line;
    std::size_t count;
    std::string text;
  };
  std::vector<Match> matches;
  std::size_t number = 0;
  for (std::string_view line : split_at_newline(output)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string lowered = core::ascii_lower(line);
    std::size_t count = 0;
    for (const auto& word : words) {
      if (lowered.find(word) != std::string::npos) ++count;
    }
    if (count > 0) {
      matches.push_back({number, count, truncate_chars(core::trim(line), kFocusedLineChars)});
    }
  }
  if (matches.empty()) return std::nullopt;
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.count > b.count; });
  if (matches.size() > kMaxFocusedLines) matches.resize(kMaxFocusedLines);
  std::vector<std::string> lines;
  for (const auto& match : matches) {
    lines.push_back(fmt::format("L{} ({}): {}", match.line, match.count, match.text));
  }
  return truncate_chars(
      fmt::format("Focused extraction for intent: {}\n{}",
                  truncate_chars(intent, kFocusedIntentChars), core::join(lines, "\n")),
      kFocusedAnswerChars);
}

std::string format_condensed_output(std::string_view tool_name, std::size_t output_chars,
                                    std::string_view intent, std::string_view text, bool fallback) {
  const std::string header = fmt::format(
      "{}\nTool: {}\nOriginal size: {} chars\nIntent: {}\n",
      fallback ? "[Condensed tool output - deterministic fallback]" : "[Condensed tool output]",
      tool_name, output_chars, truncate_chars(intent, kHeaderIntentChars));

  const std::string trimmed = core::trim(text);
  std::string answer;
  std::optional<std::string> uncertainty;
  if (!trimmed.empty()) {
    std::vector<std::string> answer_parts;
    std::vector<std::string> uncertainty_parts;
    std::vector<std::string>* current = &answer_parts;
    bool saw_label = false;
    for (std::string_view segment : split_at_newline(trimmed)) {
      const std::string label = core::ascii_lower(core::trim(segment));
      if (label == "answer:") {
        current = &answer_parts;
        saw_label = true;
      } else if (label == "uncertainty:") {
        current = &uncertainty_parts;
        saw_label = true;
      } else {
        current->emplace_back(segment);
      }
    }
    if (!saw_label) {
      answer = trimmed;
    } else {
      answer = core::trim(core::join(answer_parts, "\n"));
      if (answer.empty()) answer = trimmed;
      std::string rest = core::trim(core::join(uncertainty_parts, "\n"));
      if (!rest.empty()) uncertainty = std::move(rest);
    }
  }
  if (!uncertainty) {
    uncertainty = fallback ? "deterministic truncation fallback used because the summarizer was "
                             "unavailable or failed."
                           : "not stated";
  }
  const std::string uncertainty_section =
      "\n\nUncertainty:\n" + truncate_chars(*uncertainty, kUncertaintyChars);
  const std::size_t used = core::scalar_count(header) + 8 + core::scalar_count(uncertainty_section);
  const std::size_t budget = used >= kResultChars ? 0 : kResultChars - used;
  return truncate_chars(header + "Answer:\n" + truncate_chars(answer, budget) + uncertainty_section,
                        kResultChars);
}

std::string condense_tool_output(const CondensationRequest& request,
                                 const core::CancellationToken& cancel) {
  const std::size_t output_chars = core::scalar_count(request.output);
  if (output_chars <= kCondensationThreshold) return request.output;

  const std::optional<std::string> explicit_intent = extract_explicit_intent(request.input);
  const std::string description =
      build_intent_description(request.tool_name, request.input, request.intent_hint);

  std::string reason;
  if (!request.provider_id || !request.model_id || !request.provider) {
    reason = "condensation provider unavailable";
  } else {
    ModelOutcome outcome = summarize_with_provider(request, explicit_intent, description, cancel);
    if (outcome.answer) {
      return format_condensed_output(request.tool_name, output_chars,
                                     explicit_intent ? *explicit_intent : description,
                                     *outcome.answer, false);
    }
    reason = std::move(outcome.reason);
  }

  const std::string intent = explicit_intent       ? *explicit_intent
                             : request.intent_hint ? *request.intent_hint
                                                   : description;
  std::string answer = focused_fallback_answer(request.output, intent)
                           .value_or(bounded_excerpt(request.output, kFallbackExcerptChars));
  const std::string note =
      truncate_chars("deterministic truncation fallback: " + reason, kFallbackReasonChars);
  return format_condensed_output(request.tool_name, output_chars, intent,
                                 "Answer:\n" + answer + "\n\nUncertainty:\n" + note, true);
}

}  // namespace zentova::infra::tool_output
