#include "modules/zentova-memory/search/evidence/reader_passes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

ReaderPassSwitches ReaderPassSwitches::from_environment() {
  ReaderPassSwitches s;
  s.reranker_enabled =
      !reader_pass_disabled_by(environment("ZENTOVA_MEMORY_DISABLE_READER_RERANKER"));
  s.selector_enabled =
      !reader_pass_disabled_by(environment("ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR"));
  s.pack_limit = evidence_pack_limit_from(environment("ZENTOVA_MEMORY_EVIDENCE_PACK_LIMIT"));
  return s;
}

bool reader_pass_disabled_by(std::optional<std::string_view> value) {
  if (!value || !core::is_valid_utf8(*value)) return false;
  const std::string v = core::ascii_lower(core::trim_view(*value));
  return v == "1" || v == "true" || v == "yes";
}

std::size_t evidence_pack_limit_from(std::optional<std::string_view> value) {
  if (!value || !core::is_valid_utf8(*value)) return kDefaultEvidencePackLimit;
  std::string_view v = core::trim_view(*value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultEvidencePackLimit;
  std::size_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return kDefaultEvidencePackLimit;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (n > (static_cast<std::size_t>(-1) - digit) / 10) return kDefaultEvidencePackLimit;
    n = n * 10 + digit;
  }
  return n == 0 ? kDefaultEvidencePackLimit : n;
}

PageListLookup::PageListLookup(const std::vector<WikiPage>& pages) {
  sorted_.reserve(pages.size());
  for (const auto& page : pages) sorted_.emplace_back(page.id, &page);
  // Stable: among equal ids the last loaded ends up last.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const WikiPage* PageListLookup::operator()(std::string_view id) const {
  auto end = std::upper_bound(sorted_.begin(), sorted_.end(), id,
                              [](std::string_view v, const auto& e) { return v < e.first; });
  if (end == sorted_.begin() || std::prev(end)->first != id) return nullptr;
  return std::prev(end)->second;
}

bool reader_result_before(const MemorySearchResult& a, const MemorySearchResult& b) {
  if (const int c = compare_scores_desc(a.score, b.score); c != 0) return c < 0;
  if (a.page.updated_at != b.page.updated_at) return a.page.updated_at > b.page.updated_at;
  if (a.page.title != b.page.title) return a.page.title < b.page.title;
  return a.page.id < b.page.id;
}

}  // namespace zentova::memory
