// Full lower-casing compared with Python's str.lower for every code point that Python's own
// character database knows (the table may be of a newer Unicode version; code points that
// Python reports unassigned are skipped).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr const char* kScript = R"py(
import sys, unicodedata
out = []
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    ch = chr(c)
    if unicodedata.category(ch) == "Cn":
        out.append("u %x" % c)
        continue
    low = ch.lower()
    if low != ch:
        out.append("m %x %s" % (c, " ".join("%x" % ord(x) for x in low)))
sys.stdout.write("\n".join(out) + "\n")
)py";

TEST(UnicodeLowerAgainstPython, EveryAssignedCodePoint) {
  ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", kScript};
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success()) << run->stderr_text;

  std::vector<bool> unassigned(0x110000, false);
  std::map<char32_t, std::u32string> mapped;
  std::istringstream lines(run->stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag;
    std::string code;
    fields >> tag >> code;
    const auto cp = static_cast<char32_t>(std::stoul(code, nullptr, 16));
    if (tag == "u") {
      unassigned[cp] = true;
      continue;
    }
    std::u32string lower;
    for (std::string part; fields >> part;)
      lower.push_back(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
    mapped[cp] = lower;
  }
  ASSERT_GT(mapped.size(), 1000u);

  std::size_t compared = 0;
  std::size_t mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || unassigned[cp]) continue;
    std::string input;
    append_utf8(input, cp);
    std::string expected;
    auto it = mapped.find(cp);
    if (it == mapped.end()) {
      expected = input;
    } else {
      for (char32_t c : it->second) append_utf8(expected, c);
    }
    ++compared;
    if (unicode_lower(input) != expected && ++mismatches <= 20) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(compared, 100000u);
}

}  // namespace
}  // namespace zentova::core
