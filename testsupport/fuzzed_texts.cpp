#include "testsupport/fuzzed_texts.hpp"

#include <iterator>
#include <random>

namespace zentova::testsupport {

std::vector<std::string> fuzzed_texts(std::size_t count, std::uint32_t seed) {
  static const char* const kPieces[] = {
      "\r",     "\t",  " ", "  ", "\n", "\n\n", "- x",    ": ",    "007",    "~", "\u2028",
      "\u0085", "#",   "'", "\"", "\\", "null", "true",   "a",     "Zürich", "|", ">",
      "---",    "...", "[", "{",  "&a", "*a",   "%",      "@",     "\u00A0", "é", "\x01",
      "\x7F",   "1e3", "-", "?",  ":",  ",",    "\uFEFF", "\u2029"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 6);
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const int n = length(rng);
    for (int j = 0; j < n; ++j) text += kPieces[piece(rng)];
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace zentova::testsupport
