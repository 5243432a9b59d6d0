#include "helpers/liteparse/page_ranges.hpp"

#include <charconv>
#include <set>

namespace zentova::liteparse {
namespace {

bool parse_number(std::string_view text, long long& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= 1;
}

}  // namespace

tl::expected<std::vector<int>, std::string> parse_page_ranges(std::string_view text,
                                                              int page_count) {
  std::vector<int> pages;
  std::set<int> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    long long first = 0;
    long long last = 0;
    const std::size_t dash = part.find('-');
    const bool ok = dash == std::string_view::npos
                        ? parse_number(part, first) && (last = first, true)
                        : parse_number(part.substr(0, dash), first) &&
                              parse_number(part.substr(dash + 1), last) && last >= first;
    if (!ok) return tl::make_unexpected("invalid page range '" + std::string(part) + "'");
    for (long long page = first; page <= last && page <= page_count; ++page) {
      if (seen.insert(static_cast<int>(page)).second) pages.push_back(static_cast<int>(page));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pages;
}

}  // namespace zentova::liteparse
