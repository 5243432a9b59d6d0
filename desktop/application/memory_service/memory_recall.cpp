#include "desktop/application/memory_service/memory_recall.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/text/text.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_text.hpp"
#include "modules/zentova-memory/recall/prompt_context.hpp"
#include "modules/zentova-memory/recall/working_brief.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;

constexpr std::size_t kPromptCharBudget = 2400;
constexpr std::size_t kPromptMaxEntries = 15;

std::string joined_or(const std::vector<std::string>& items, std::string_view empty) {
  return items.empty() ? std::string(empty) : core::join(items, ", ");
}

bool in_folder(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

std::string frame_line(const mem::MemoryRetrievalPack& pack) {
  return fmt::format("Frame: terms [{}]; intents [{}]\n", joined_or(pack.query_frame.terms, "none"),
                     joined_or(pack.query_frame.intents, "general recall"));
}

std::string hint_lines(const mem::MemoryRepairHint& hint) {
  std::string out = "- " + hint.hint + "\n";
  if (hint.evidence) {
    if (auto evidence = core::trim(*hint.evidence); !evidence.empty())
      out += "  Evidence: " + evidence + "\n";
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> tool_limit(const core::Json& input) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find("limit");
  if (it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  return std::nullopt;
}

std::string format_memory_glance_resource(const mem::MemoryRetrievalPack& pack) {
  std::string out =
      fmt::format("Memory Glance\nQuery: {}\n{}Returned memories: {}\n\n",
                  pack.query_frame.normalized_query, frame_line(pack), pack.results.size());
  out +=
      "Use guidance: carry forward only memories that directly affect this turn; ignore stale or "
      "unrelated matches.\n\n";
  if (pack.results.empty()) return out + "No memories found.\n";
  if (!pack.brief.entries.empty()) {
    out += "Likely relevant context:\n";
    const std::size_t n = std::min<std::size_t>(pack.brief.entries.size(), 5);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& entry = pack.brief.entries[i];
      out +=
          fmt::format("- {} ({}): {}\n  Why returned: {}; score {}\n", entry.page.title,
                      entry.page.id, core::trim(entry.text), entry.why, one_decimal(entry.score));
    }
    out += "\n";
  }
  if (!pack.repair_hints.empty()) {
    out += "Repair/current-truth hints:\n";
    const std::size_t n = std::min<std::size_t>(pack.repair_hints.size(), 3);
    for (std::size_t i = 0; i < n; ++i) out += hint_lines(pack.repair_hints[i]);
    out += "\n";
  }
  out += "Evidence returned:\n";
  const std::size_t n = std::min(pack.results.size(), pack.limit);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& result = pack.results[i];
    std::vector<std::string> signals;
    for (std::size_t s = 0; s < result.signals.size() && s < 3; ++s) {
      signals.push_back(result.signals[s].label + " +" + one_decimal(result.signals[s].score));
    }
    out += fmt::format(
        "{}. {} ({})\n   Score: {}\n   Why returned: matched on {}; signals {}\n   Section: {}, "
        "Area: {}, Category: {}\n",
        i + 1, result.page.title, result.page.id, one_decimal(result.score),
        joined_or(result.matched_on, "none"), joined_or(signals, "none"),
        section_display(result.page.knowledge_section), result.page.area, result.page.category);
    if (auto summary = core::trim(result.page.summary); !summary.empty())
      out += "   Summary: " + summary + "\n";
    if (auto excerpt = core::trim(result.excerpt); !excerpt.empty())
      out += "   Excerpt: " + excerpt + "\n";
    out += "\n";
  }
  return out;
}

void filter_retrieval_pack_to_folder(mem::MemoryRetrievalPack& pack, std::string_view folder) {
  std::erase_if(pack.results,
                [&](const auto& r) { return !in_folder(r.page.relative_path, folder); });
  auto& entries = pack.brief.entries;
  std::erase_if(entries, [&](const auto& e) { return !in_folder(e.page.relative_path, folder); });
  for (auto& entry : entries) {
    if (const auto cut = entry.text.find(". Links: "); cut != std::string::npos)
      entry.text.erase(cut);
  }
  std::set<std::string> kept;
  for (const auto& r : pack.results) kept.insert(r.page.id);
  for (const auto& e : entries) kept.insert(e.page.id);
  std::erase_if(pack.graph_context, [&](const auto& edge) {
    return !kept.count(edge.source_page_id) || !edge.target_page_id ||
           !kept.count(*edge.target_page_id);
  });
  std::erase_if(pack.repair_hints, [&](const auto& hint) {
    return !kept.count(hint.source_page_id) || !hint.target_page_id ||
           !kept.count(*hint.target_page_id);
  });
}

std::string format_memory_recall_resource(const mem::MemoryRetrievalPack& pack) {
  std::string out = fmt::format("Memory retrieval pack\nQuery: {}\n{}\n",
                                pack.query_frame.normalized_query, frame_line(pack));
  if (!pack.brief.entries.empty()) {
    out += "Working memory brief:\n";
    for (const auto& entry : pack.brief.entries) {
      out += fmt::format("- {}: {} ({})\n", entry.page.title, core::trim(entry.text), entry.why);
    }
    out += "\n";
  }
  if (!pack.repair_hints.empty()) {
    out += "Repair/current-truth hints:\n";
    for (const auto& hint : pack.repair_hints) out += hint_lines(hint);
    out += "\n";
  }
  if (!pack.graph_context.empty()) {
    out += "Graph context:\n";
    const std::size_t n = std::min<std::size_t>(pack.graph_context.size(), 6);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& edge = pack.graph_context[i];
      const std::string target = edge.target_title     ? *edge.target_title
                                 : edge.target_page_id ? *edge.target_page_id
                                                       : std::string("unknown target");
      out += fmt::format("- {} --{}--> {}{}{}\n", edge.source_title, edge.relation, target,
                         edge.confidence ? fmt::format(" confidence={}", *edge.confidence) : "",
                         edge.source ? " source=" + *edge.source : std::string());
    }
    out += "\n";
  }
  out += format_memory_search_resource(pack.query_frame.normalized_query, pack.results);
  return out;
}

Result<mem::MemoryRetrievalPack> MemoryAppService::retrieval_pack(std::string_view query,
                                                                  std::size_t limit) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  mem::MemoryRetrievalOptions options;
  options.limit = limit;
  options.brief_max_entries = 5;
  options.brief_max_chars = 900;
  options.graph_edge_limit = 12;
  auto pack = mem::retrieval_pack(*ws, query, options);
  if (!pack) return fail(domain_error(pack.error()));
  return std::move(*pack);
}

Result<std::string> MemoryAppService::get_prompt_context(std::size_t page_limit) const {
  auto ws = workspace();
  if (!ws) return fail(std::move(ws.error()));
  auto text = mem::prompt_context(*ws, page_limit, kPromptCharBudget);
  if (!text) return fail(domain_error(text.error()));
  return std::move(*text);
}

Result<std::pair<mem::SearchMode, std::string>> MemoryAppService::recall_preview(
    std::string_view query, std::size_t limit) const {
  auto results = search_pages(query, limit);
  if (!results) return fail(std::move(results.error()));
  const auto mode = mem::classify_search_mode(*results);
  if (results->empty()) {
    return std::make_pair(mode, fmt::format("Memory recall mode: lexical scorer (not vector "
                                            "embeddings)\nQuery: {}\nNo memories found.",
                                            query));
  }
  return std::make_pair(mode, format_memory_search_resource(query, *results));
}

std::function<Result<std::string, std::string>(std::size_t)> memory_prompt_source() {
  struct Loaded {
    bool tried = false;
    Result<mem::MemoryWorkingBrief, std::string> brief = tl::unexpected(std::string());
  };
  auto state = std::make_shared<Loaded>();
  return [state](std::size_t max_entries) -> Result<std::string, std::string> {
    if (!state->tried) {
      state->tried = true;
      auto ws = memory_service().workspace();
      if (!ws) {
        state->brief = tl::unexpected(ws.error().to_string());
      } else if (auto brief = mem::working_memory_brief(*ws, std::nullopt, kPromptMaxEntries,
                                                        kPromptCharBudget)) {
        state->brief = std::move(*brief);
      } else {
        state->brief = tl::unexpected(domain_error(brief.error()).to_string());
      }
    }
    if (!state->brief) return tl::unexpected(state->brief.error());
    return mem::render_prompt_context(*state->brief, max_entries, kPromptCharBudget);
  };
}

}  // namespace zentova::app::memory_service
