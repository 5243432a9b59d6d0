#include "core/text/text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zentova::core {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

TEST(Utf8, ScalarCountAndValidity) {
  struct Case {
    std::string text;
    std::size_t scalars;
    bool valid;
  };
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"h\xC3\xA9llo", 5, true},       // é
      {"\xE2\x82\xAC", 1, true},       // €
      {"\xF0\x9F\x98\x80!", 2, true},  // emoji outside the BMP
      {"a\x80"
       "b",
       3, false},                      // lone continuation byte
      {"\xC3", 1, false},              // truncated sequence
      {"\xE2\x82", 1, false},          // truncated 3-byte sequence is one subpart
      {"\xC0\xAF", 2, false},          // overlong form: two invalid bytes
      {"\xED\xA0\x80", 3, false},      // encoded surrogate
      {"\xF4\x90\x80\x80", 4, false},  // above U+10FFFF
      {"\xFF", 1, false},
      {"\0x"s, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8, ReplacementUsesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\x80"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF0\x9F\x98", r},
      {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::string fixed = to_valid_utf8(c.in);
    EXPECT_EQ(fixed, c.out);
    EXPECT_TRUE(is_valid_utf8(fixed));
  }
}

TEST(WhiteSpace, TrimsTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string in, both, start, end;
  };
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85",
                    line_sep = "\xE2\x80\xA8", thin = "\xE2\x80\x89", narrow = "\xE2\x80\xAF";
  const Case cases[] = {
      {"", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\r\v\fx\t", "x", "x\t", "\t\n\r\v\fx"},
      {nbsp + "x" + ideographic, "x", "x" + ideographic, nbsp + "x"},
      {nel + line_sep + "x" + thin + narrow, "x", "x" + thin + narrow, nel + line_sep + "x"},
      // Zero width space (U+200B) is not White_Space.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      // Invalid bytes are never trimmed.
      {" \x80 ", "\x80", "\x80 ", " \x80"},
      {"\xC3\xA9 ", "\xC3\xA9", "\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t" + nbsp + "\n"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(AsciiCase, FoldsOnlyAscii) {
  EXPECT_EQ(ascii_lower("HeLLo \xC3\x89T\xC3\x89"), "hello \xC3\x89t\xC3\x89");
  EXPECT_EQ(ascii_upper("abc-\xC3\xA9"), "ABC-\xC3\xA9");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(ascii_istarts_with("Bearer xyz", "bearer "));
  EXPECT_FALSE(ascii_istarts_with("Be", "bearer"));
}

system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

TEST(Rfc3339, FormatsWithEachStyle) {
  struct Case {
    system_clock::time_point instant;
    Rfc3339Style style;
    const char* text;
  };
  const Case cases[] = {
      {at(0), kRfc3339AutoZ, "1970-01-01T00:00:00Z"},
      {at(0), kRfc3339AutoOffset, "1970-01-01T00:00:00+00:00"},
      {at(1714564800, 120'000'000), kRfc3339AutoZ, "2024-05-01T12:00:00.120Z"},
      {at(1714564800, 123'456'000), kRfc3339AutoZ, "2024-05-01T12:00:00.123456Z"},
      {at(1714564800, 123'456'789), kRfc3339AutoOffset, "2024-05-01T12:00:00.123456789+00:00"},
      {at(1714564800, 123'456'789), kRfc3339MillisZ, "2024-05-01T12:00:00.123Z"},
      {at(1714564800), kRfc3339MillisOffset, "2024-05-01T12:00:00.000+00:00"},
      {at(1714564800, 999'999'999), kRfc3339SecondsZ, "2024-05-01T12:00:00Z"},
      {at(1714564800, 5), {Rfc3339Suffix::Z, Rfc3339Digits::Micros}, "2024-05-01T12:00:00.000000Z"},
      {at(951782400), kRfc3339AutoZ, "2000-02-29T00:00:00Z"},
      {at(-1, 500'000'000), kRfc3339AutoZ, "1969-12-31T23:59:59.500Z"},
      {at(7258118400), kRfc3339AutoZ, "2200-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.instant, c.style), c.text);
}

TEST(Rfc3339, ParsesAndRoundTrips) {
  struct Case {
    const char* text;
    system_clock::time_point instant;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", at(0)},
      {"2024-05-01T12:00:00.12Z", at(1714564800, 120'000'000)},
      {"2024-05-01T14:30:00+02:30", at(1714564800)},
      {"2024-05-01T09:00:00-03:00", at(1714564800)},
      {"2024-05-01t12:00:00z", at(1714564800)},
      {"2024-05-01 12:00:00+00:00", at(1714564800)},
      {"2024-05-01T12:00:00.1234567891Z", at(1714564800, 123'456'789)},
      {"2016-12-31T23:59:60Z", at(1483228799, 999'999'999)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.instant) << c.text;
  }
  const auto now = system_clock::now();
  for (auto style : {kRfc3339AutoZ, kRfc3339AutoOffset}) {
    EXPECT_EQ(*parse_rfc3339(rfc3339_utc(now, style)), now);
  }
}

TEST(Rfc3339, RefusesMalformedStamps) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024/05/01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00Zjunk", "trailing input"},
      {"2024-02-30T12:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"2024-05-01T12:00:00+0200", "input contains invalid characters"},
      // Beyond what a nanosecond clock can hold (years 1677 to 2262).
      {"9999-12-31T23:59:59Z", "input is out of range"},
      {"1600-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Rfc3339, UnixMillisFloorsBeforeTheEpoch) {
  EXPECT_EQ(unix_millis(at(-1, 999'999'999)), -1);
  EXPECT_EQ(unix_millis(at(1, 1'500'000)), 1001);
  EXPECT_EQ(from_unix_millis(1001), at(1, 1'000'000));
}

TEST(Digest, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower("\x00\xff\x10"s), "00ff10");
}

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [raw, encoded] : vectors) {
    EXPECT_EQ(base64_encode(raw), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, raw);
  }
  EXPECT_EQ(*base64_decode("+/8="), "\xfb\xff");
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    EXPECT_EQ(*base64_decode(base64_encode(bytes)), bytes);
  }
}

TEST(Base64, RefusesNonCanonicalInput) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Zg", "Invalid padding"},  // padding missing
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Z", "Invalid input length"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero trailing bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm-v", "Invalid symbol 45, offset 2."},  // URL-safe alphabet
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zg==Zg==", "Invalid symbol 90, offset 4."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(ShellWords, SplitsLikeAPosixShellWithoutExpansion) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t\n", {}},
      {"a b  c", {"a", "b", "c"}},
      {"git commit -m 'first one'", {"git", "commit", "-m", "first one"}},
      {R"(echo "a \"b\" \$HOME \x")", {"echo", R"(a "b" $HOME \x)"}},
      {R"(a\ b c\\d)", {"a b", R"(c\d)"}},
      {"'it'\\''s'", {"it's"}},
      {"''", {""}},
      {"a'b'\"c\"d", {"abcd"}},
      {"$HOME *.txt ~", {"$HOME", "*.txt", "~"}},
      {"one # a comment\ntwo", {"one", "two"}},
      {"x#y", {"x#y"}},
      {"line\\\ncontinued", {"linecontinued"}},
      {"\"multi\nline\"", {"multi\nline"}},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.line);
    ASSERT_TRUE(words) << c.line << ": " << words.error();
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

TEST(ShellWords, RefusesUnterminatedInput) {
  for (const char* line : {"echo 'open", "echo \"open", "\"a\\", "'"}) {
    auto words = split_shell_words(line);
    ASSERT_FALSE(words) << line;
    EXPECT_EQ(words.error(), "missing closing quote") << line;
  }
  EXPECT_FALSE(split_shell_words("trailing\\"));
}

TEST(Truncate, NeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: 1+2+3+4+1
  struct Case {
    std::size_t limit;
    std::string by_scalars, by_bytes;
  };
  const Case cases[] = {
      {0, "", ""},
      {1, "a", "a"},
      {2, "a\xC3\xA9", "a"},
      {3, "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9"},
      {6, text, "a\xC3\xA9\xE2\x82\xAC"},
      {10, text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {100, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_scalars(text, c.limit), c.by_scalars) << c.limit;
    EXPECT_EQ(truncate_bytes(text, c.limit), c.by_bytes) << c.limit;
  }
  // Invalid bytes count as one scalar each and are kept.
  EXPECT_EQ(truncate_scalars("\x80\x81x", 2), "\x80\x81");
  EXPECT_EQ(truncate_bytes("ab\xE2\x82", 3), "ab");
}

TEST(LogText, ShortenedAndCleanedForms) {
  // The line feed counts as the two characters it becomes; the limit counts scalar values.
  EXPECT_EQ(shorten_log_text("a\nb", 4), "a\\nb");
  EXPECT_EQ(shorten_log_text("a\nb", 3), "a\\n\u2026");
  EXPECT_EQ(shorten_log_text("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\u2026");
  EXPECT_EQ(shorten_log_text("", 0), "");
  EXPECT_EQ(clean_log_text("one\r\ntwo\n"), "one\\ntwo\\n");
}

}  // namespace
}  // namespace zentova::core

namespace zentova::core {
namespace {

TEST(SplitAndJoin, UnicodeWhiteSpaceSeparatesAndJoinPutsTheSeparatorBetween) {
  EXPECT_EQ(split_white_space("  a\u00a0b\u2028\tc  d "),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(split_white_space(" \u3000 ").empty());
  EXPECT_EQ(join({"a", "b", "c"}, " | "), "a | b | c");
  EXPECT_EQ(join({}, ","), "");
}

TEST(SplitAndJoin, LinesDropTheirCarriageReturnAndNoEmptyLastLine) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\n\nb\r"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("\n"), Lines{""});
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace zentova::core
