#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

#include "core/text/lower_table.inc"

bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t c) {
  const auto* it = std::upper_bound(
      begin, end, c, [](char32_t value, const CodeRange& r) { return value < r.lo; });
  return it != begin && c <= std::prev(it)->hi;
}

bool is_cased(char32_t c) { return in_ranges(std::begin(kCased), std::end(kCased), c); }
bool is_case_ignorable(char32_t c) {
  return in_ranges(std::begin(kCaseIgnorable), std::end(kCaseIgnorable), c);
}

constexpr char32_t kCapitalSigma = 0x03A3;

// Final_Sigma: a cased letter (then case-ignorables) before, and no cased letter (after
// case-ignorables) following.
bool is_final_sigma(const std::u32string& s, std::size_t i) {
  bool cased_before = false;
  for (std::size_t j = i; j-- > 0;) {
    if (is_case_ignorable(s[j])) continue;
    cased_before = is_cased(s[j]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (is_case_ignorable(s[j])) continue;
    return !is_cased(s[j]);
  }
  return true;
}

}  // namespace

char32_t unicode_simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const auto* it = std::lower_bound(std::begin(kLowerSimple), std::end(kLowerSimple), c,
                                    [](const LowerPair& p, char32_t v) { return p.from < v; });
  return (it != std::end(kLowerSimple) && it->from == c) ? it->to : c;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Fast path for ASCII runs; the rest is decoded once so the sigma rule can look around.
  bool ascii = true;
  for (unsigned char ch : text) {
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);

  std::u32string scalars;
  scalars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) scalars.push_back(decode_utf8_at(text, pos));

  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(scalars, i) ? 0x03C2 : 0x03C3);
      continue;
    }
    const auto* special = std::find_if(std::begin(kLowerSpecial), std::end(kLowerSpecial),
                                       [c](const LowerSpecial& s) { return s.from == c; });
    if (special != std::end(kLowerSpecial)) {
      for (char32_t m : special->to) {
        if (m != 0) append_utf8(out, m);
      }
      continue;
    }
    append_utf8(out, unicode_simple_lower(c));
  }
  return out;
}

}  // namespace zentova::core
