#pragma once

// Text helpers shared by every layer. Lengths and truncation count Unicode scalar values,
// trimming follows the Unicode White_Space property, case folding is ASCII only.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// ---- UTF-8 ---------------------------------------------------------------------------------

// Number of Unicode scalar values. Each byte of an invalid sequence counts as one, the same
// as after to_valid_utf8 replaced it.
std::size_t scalar_count(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid subsequence with U+FFFD (the WHATWG/Unicode "substitution of
// maximal subparts" rule). Valid input is returned unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Decodes one scalar at `pos`; on invalid input returns U+FFFD and advances past the maximal
// invalid subpart. `pos` must be < bytes.size().
char32_t decode_utf8_at(std::string_view bytes, std::size_t& pos);

void append_utf8(std::string& out, char32_t scalar);

// ---- White space ---------------------------------------------------------------------------

// Unicode White_Space property (not only ASCII: also U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);
std::string_view trim_view(std::string_view text);
std::string_view trim_start_view(std::string_view text);
std::string_view trim_end_view(std::string_view text);

// True when the text is empty or white space only.
bool is_blank(std::string_view text);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string> split_white_space(std::string_view text);
// The parts with the separator between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// The lines of `text` split at line feeds, each without a trailing carriage return; a last line
// without a line feed counts, a final line feed adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// ---- ASCII case folding ---------------------------------------------------------------------

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// ---- Unicode lower-casing ---------------------------------------------------------------------

// Unicode default lower-casing: full mappings (U+0130 becomes "i" + U+0307), and capital sigma
// becomes final sigma at the end of a word (the Final_Sigma context). No language-specific rules.
// Invalid UTF-8 sequences come out as U+FFFD.
std::string unicode_lower(std::string_view text);
// The simple (one-to-one) lower-case mapping of one scalar.
char32_t unicode_simple_lower(char32_t c);

// ---- RFC 3339 time stamps (UTC) --------------------------------------------------------------

enum class Rfc3339Suffix {
  Z,       // 2024-05-01T12:00:00Z
  Offset,  // 2024-05-01T12:00:00+00:00
};

enum class Rfc3339Digits {
  Auto,     // none, 3, 6 or 9 fractional digits: the fewest that show the instant exactly
  Seconds,  // no fraction (truncated)
  Millis,   // always 3 (truncated)
  Micros,   // always 6 (truncated)
  Nanos,    // always 9
};

struct Rfc3339Style {
  Rfc3339Suffix suffix = Rfc3339Suffix::Z;
  Rfc3339Digits digits = Rfc3339Digits::Auto;
};

inline constexpr Rfc3339Style kRfc3339AutoZ{Rfc3339Suffix::Z, Rfc3339Digits::Auto};
inline constexpr Rfc3339Style kRfc3339AutoOffset{Rfc3339Suffix::Offset, Rfc3339Digits::Auto};
inline constexpr Rfc3339Style kRfc3339MillisZ{Rfc3339Suffix::Z, Rfc3339Digits::Millis};
inline constexpr Rfc3339Style kRfc3339MillisOffset{Rfc3339Suffix::Offset, Rfc3339Digits::Millis};
inline constexpr Rfc3339Style kRfc3339SecondsZ{Rfc3339Suffix::Z, Rfc3339Digits::Seconds};

std::string rfc3339_utc(std::chrono::system_clock::time_point instant, Rfc3339Style style = {});
std::string rfc3339_utc_now(Rfc3339Style style = {});

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t" or a blank also separate
// date and time, "z" is accepted). Fractions longer than nine digits are truncated. A leap
// second (":60") is read as the last nanosecond of the preceding second.
Result<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch (floor), a common stored form.
std::int64_t unix_millis(std::chrono::system_clock::time_point instant);
std::chrono::system_clock::time_point from_unix_millis(std::int64_t millis);

// ---- Digests and encodings -------------------------------------------------------------------

// Lower-case hex of the SHA-256 digest.
std::string sha256_hex(std::string_view bytes);
std::string hex_lower(std::string_view bytes);

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// Strict and canonical: the length must be a multiple of four, padding is required and only at
// the end, no white space, no URL-safe characters, and the unused bits of the last symbol must be
// zero. Errors: "Invalid symbol B, offset N.", "Invalid last symbol B, offset N.",
// "Invalid padding", "Invalid input length".
Result<std::string, std::string> base64_decode(std::string_view text);

// ---- Shell words -----------------------------------------------------------------------------

// POSIX shell word splitting without any expansion: blanks, tabs and line feeds separate words;
// single quotes, double quotes and backslashes work as in the shell; a word that begins with "#"
// starts a comment to the end of the line. An unterminated quote or a trailing backslash fails
// with "missing closing quote".
Result<std::vector<std::string>, std::string> split_shell_words(std::string_view line);

// ---- Truncation ------------------------------------------------------------------------------

// The first `max_scalars` scalar values (invalid bytes count as one each and are kept as they
// are).
std::string truncate_scalars(std::string_view text, std::size_t max_scalars);

// Log-line forms of free text: every line feed becomes the two characters "\\n". The shortened
// form then cuts text longer than `max_chars` scalar values to that many and appends "…"; the
// cleaned form also drops carriage returns and keeps the whole text.
std::string shorten_log_text(std::string_view text, std::size_t max_chars);
std::string clean_log_text(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not split a UTF-8 sequence.
std::string truncate_bytes(std::string_view text, std::size_t max_bytes);

// Byte length of the longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);

// A text in double quotes with quotes, backslashes and control characters escaped, the way
// diagnostic messages show a value. Invalid UTF-8 is replaced first.
std::string debug_quoted(std::string_view text);

}  // namespace zentova::core
