#include "modules/agent-core/src/agent/compaction.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/text.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::agent {
namespace {

constexpr std::size_t kExcerptScalars = 220;
constexpr std::size_t kMaxExcerptLines = 24;
constexpr std::size_t kMaxSummaryBytes = 3200;
constexpr std::size_t kMinKeepRecent = 8;
constexpr std::size_t kMaxParentSummaryLines = 40;
constexpr std::uint64_t kMinParentSummaryChars = 256;

std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

std::size_t saturating_sum(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

std::string role_line(AgentRole role, std::string_view text) {
  std::string line(agent_role_text(role));
  line += ": ";
  line += text;
  return line;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The summary lines of messages [from, to), or none.
std::vector<std::string> excerpt_lines(const std::vector<AgentMessage>& messages, std::size_t from,
                                       std::size_t to) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < to; ++i) {
    const AgentMessage& message = messages[i];
    if (message.tool_calls) {
      std::string names;
      for (const auto& call : *message.tool_calls) {
        if (&call != &message.tool_calls->front()) names += ", ";
        names += call.name;
      }
      if (!names.empty()) lines.push_back(role_line(message.role, "called tools [" + names + "]"));
    }
    std::string text = collapse_whitespace(message.content);
    if (text.empty()) continue;
    if (core::scalar_count(text) > kExcerptScalars) {
      text = core::truncate_scalars(text, kExcerptScalars) + "...";
    }
    lines.push_back(role_line(message.role, text));
    if (lines.size() >= kMaxExcerptLines) break;
  }
  return lines;
}

}  // namespace

std::optional<CompactionResult> compact_messages_with_preserved_edges(
    const AgentConfig& config, std::vector<AgentMessage>& messages, std::size_t preserved_head,
    std::size_t preserved_tail) {
  if (!config.compaction_enabled) return std::nullopt;
  const std::uint32_t before = estimate_total_tokens(messages);
  if (!config.context_window_tokens || *config.context_window_tokens == 0) return std::nullopt;

  const std::uint32_t threshold =
      std::clamp<std::uint32_t>(config.compaction_threshold_percent, 5, 98);
  const std::uint64_t product = std::min<std::uint64_t>(std::uint64_t{before} * 100,
                                                        std::numeric_limits<std::uint32_t>::max());
  if (product / *config.context_window_tokens < threshold) return std::nullopt;

  const std::size_t keep = std::max(config.compaction_keep_recent, kMinKeepRecent);
  const std::size_t count = messages.size();
  if (count <= saturating_sum(preserved_head, preserved_tail)) return std::nullopt;
  const std::size_t tail_start = saturating_sub(count, preserved_tail);
  const std::size_t middle = saturating_sub(tail_start, preserved_head);
  if (middle <= saturating_sum(keep, 2)) return std::nullopt;

  // Never start the kept part with tool results cut off from the call that asked for them.
  std::size_t cut = saturating_sub(tail_start, keep);
  while (cut > preserved_head && messages[cut].role == AgentRole::Tool) --cut;

  const std::vector<std::string> lines = excerpt_lines(messages, preserved_head, cut);
  if (lines.empty()) return std::nullopt;

  std::string joined = join_lines(lines);
  if (joined.size() > kMaxSummaryBytes) {
    joined = core::truncate_bytes(joined, kMaxSummaryBytes) + "...";
  }
  AgentMessage summary = AgentMessage::text(
      AgentRole::Assistant,
      "[Context Summary]\nOlder messages were compacted to keep this thread responsive.\n" +
          joined + "\n[/Context Summary]");

  std::vector<AgentMessage> compacted;
  compacted.reserve(preserved_head + 1 + (count - cut));
  auto first = std::make_move_iterator(messages.begin());
  compacted.insert(compacted.end(), first, first + static_cast<std::ptrdiff_t>(preserved_head));
  compacted.push_back(std::move(summary));
  compacted.insert(compacted.end(), first + static_cast<std::ptrdiff_t>(cut),
                   std::make_move_iterator(messages.end()));
  messages = std::move(compacted);

  return CompactionResult{before, estimate_total_tokens(messages)};
}

std::vector<AgentMessage> build_subagent_context(const std::vector<AgentMessage>& parent_messages,
                                                 const SubAgentContextPolicy& policy) {
  if (std::holds_alternative<SubAgentContextNone>(policy)) return {};

  if (const auto* last_n = std::get_if<SubAgentContextLastN>(&policy)) {
    if (last_n->n == 0) return {};
    std::vector<AgentMessage> context;
    for (const auto& message : parent_messages) {
      if (message.role == AgentRole::System) context.push_back(message);
    }
    auto wanted = [&](const AgentMessage& message) {
      if (message.role == AgentRole::System) return false;
      return last_n->include_tool_results || message.role != AgentRole::Tool;
    };
    // Walk back to the oldest of the last n wanted messages, then copy forward in order.
    std::uint64_t found = 0;
    std::size_t start = parent_messages.size();
    while (start > 0 && found < last_n->n) {
      --start;
      if (wanted(parent_messages[start])) ++found;
    }
    for (std::size_t i = start; i < parent_messages.size(); ++i) {
      if (wanted(parent_messages[i])) context.push_back(parent_messages[i]);
    }
    return context;
  }

  const auto& summary = std::get<SubAgentContextSummary>(policy);
  const std::uint64_t limit = std::max(summary.max_chars, kMinParentSummaryChars);
  std::vector<std::string> lines;
  for (const auto& message : parent_messages) {
    std::string text = collapse_whitespace(message.content);
    if (text.empty()) continue;
    lines.push_back(role_line(message.role, text));
    if (lines.size() >= kMaxParentSummaryLines) break;
  }
  if (lines.empty()) return {};
  std::string joined = join_lines(lines);
  if (core::scalar_count(joined) > limit) {
    joined = core::truncate_scalars(joined, static_cast<std::size_t>(limit)) + "...";
  }
  return {AgentMessage::text(
      AgentRole::Assistant, "[Parent Context Summary]\n" + joined + "\n[/Parent Context Summary]")};
}

}  // namespace zentova::agent
