#include <gtest/gtest.h>

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

TEST(UnicodeLower, FullMappingsAndFinalSigma) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello WORLD 123", "hello world 123"},
      {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
      {"Café Au Lait", "café au lait"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: one becomes two
      {"ΑΣ", "ας"},                         // sigma ending a word
      {"ΣΑ", "σα"},                         // sigma starting a word
      {"Σ", "σ"},                           // alone: not final (nothing cased before)
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},
      {"Α'Σ'", "α'ς'"},  // case-ignorable apostrophes around it
      {"ΑΣ'Α", "ασ'α"},  // a cased letter follows after the ignorable
      {"ДОБРЫЙ", "добрый"},
      {"ǅ Ǆ", "ǆ ǆ"},                            // title-case digraph
      {"Ⅻ Ⓐ", "ⅻ ⓐ"},                            // letter-like symbols with case
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"ẞ", "ß"},
      {"K", "k"},  // Kelvin sign
      {"漢字 ok", "漢字 ok"},
      {"\xC3\x28X", "\xEF\xBF\xBD(x"},  // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(UnicodeLower, SimpleMappingOfOneScalar) {
  EXPECT_EQ(unicode_simple_lower(U'A'), U'a');
  EXPECT_EQ(unicode_simple_lower(U'\u0130'), U'i');
  EXPECT_EQ(unicode_simple_lower(U'\u03A3'), U'\u03C3');
  EXPECT_EQ(unicode_simple_lower(U'a'), U'a');
  EXPECT_EQ(unicode_simple_lower(U'\u4E00'), U'\u4E00');
}

}  // namespace
}  // namespace zentova::core
