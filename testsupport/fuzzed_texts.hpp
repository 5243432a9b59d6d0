#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentova::testsupport {

// Texts built from the pieces that trip YAML and other text writers: carriage returns, tabs,
// leading blanks, trailing line feeds, "- x", ": ", "007", "~", U+2028, U+0085, quotes,
// indicators, control characters and the byte-order mark. Deterministic for one seed.
std::vector<std::string> fuzzed_texts(std::size_t count, std::uint32_t seed = 12345);

}  // namespace zentova::testsupport
