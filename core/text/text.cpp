#include "core/text/text.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace zentova::core {

// ---- UTF-8 ---------------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Decodes one scalar. Returns the scalar and sets `length`; on an invalid sequence returns
// kReplacement with `valid` false and `length` covering the maximal invalid subpart.
char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& length, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  valid = true;
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (in_range(b0, 0xC2, 0xDF)) {
    need = 1;
    value = b0 & 0x1F;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in_range(b0, 0xF0, 0xF4)) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return kReplacement;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      valid = false;
      length = i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // Only the first continuation byte has a narrowed range.
    const bool ok = i == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
    if (!ok) {
      valid = false;
      length = i;
      return kReplacement;
    }
    value = (value << 6) | (b & 0x3F);
  }
  length = need + 1;
  return value;
}

}  // namespace

char32_t decode_utf8_at(std::string_view bytes, std::size_t& pos) {
  std::size_t length = 0;
  bool valid = false;
  const char32_t c = decode_one(bytes, pos, length, valid);
  pos += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
    } else {
      decode_utf8_at(utf8, pos);
    }
    ++count;
  }
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t length = 0;
    bool valid = false;
    decode_one(bytes, pos, length, valid);
    if (!valid) return false;
    pos += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length = 0;
    bool valid = false;
    decode_one(bytes, pos, length, valid);
    if (valid) {
      out.append(bytes.substr(pos, length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += length;
  }
  return out;
}

// ---- White space ---------------------------------------------------------------------------

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (is_unicode_white_space(decode_utf8_at(text, pos))) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text, start, pos - start);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start_view(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    std::size_t length = 0;
    bool valid = false;
    const char32_t c = decode_one(text, next, length, valid);
    if (!valid || !is_unicode_white_space(c)) break;
    pos += length;
  }
  return text.substr(pos);
}

std::string_view trim_end_view(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t length = 0;
    bool valid = false;
    const char32_t c = decode_one(text, start, length, valid);
    if (!valid || start + length != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_view(std::string_view text) { return trim_end_view(trim_start_view(text)); }
std::string trim(std::string_view text) { return std::string(trim_view(text)); }
std::string trim_start(std::string_view text) { return std::string(trim_start_view(text)); }
std::string trim_end(std::string_view text) { return std::string(trim_end_view(text)); }
bool is_blank(std::string_view text) { return trim_start_view(text).empty(); }

// ---- ASCII case folding ---------------------------------------------------------------------

namespace {
char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// ---- RFC 3339 --------------------------------------------------------------------------------

namespace {

// Civil calendar conversions (proleptic Gregorian), after H. Hinnant's public-domain algorithms.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point instant, Rfc3339Style style) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
  constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
  std::int64_t days = ns_total / kNanosPerDay;
  std::int64_t rem = ns_total % kNanosPerDay;
  if (rem < 0) {
    rem += kNanosPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  const std::int64_t secs_of_day = rem / 1'000'000'000;
  const std::int64_t nanos = rem % 1'000'000'000;

  std::string out;
  out.reserve(36);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  out.push_back('T');
  append_padded(out, secs_of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, secs_of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, secs_of_day % 60, 2);

  int digits = 0;
  switch (style.digits) {
    case Rfc3339Digits::Auto:
      digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
      break;
    case Rfc3339Digits::Seconds:
      digits = 0;
      break;
    case Rfc3339Digits::Millis:
      digits = 3;
      break;
    case Rfc3339Digits::Micros:
      digits = 6;
      break;
    case Rfc3339Digits::Nanos:
      digits = 9;
      break;
  }
  if (digits > 0) {
    std::int64_t fraction = nanos;
    for (int i = digits; i < 9; ++i) fraction /= 10;
    out.push_back('.');
    append_padded(out, fraction, digits);
  }
  out += style.suffix == Rfc3339Suffix::Z ? "Z" : "+00:00";
  return out;
}

std::string rfc3339_utc_now(Rfc3339Style style) {
  return rfc3339_utc(std::chrono::system_clock::now(), style);
}

Result<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text) {
  static const std::string kShort = "premature end of input";
  static const std::string kInvalid = "input contains invalid characters";
  static const std::string kRange = "input is out of range";
  std::size_t pos = 0;
  auto number = [&](std::size_t width, int& value) -> Result<void, std::string> {
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (pos >= text.size()) return fail(kShort);
      const char c = text[pos];
      if (c < '0' || c > '9') return fail(kInvalid);
      value = value * 10 + (c - '0');
      ++pos;
    }
    return {};
  };
  auto expect = [&](std::string_view accepted) -> Result<void, std::string> {
    if (pos >= text.size()) return fail(kShort);
    if (accepted.find(text[pos]) == std::string_view::npos) return fail(kInvalid);
    ++pos;
    return {};
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Result<void, std::string> r = number(4, year);
  if (r) r = expect("-");
  if (r) r = number(2, month);
  if (r) r = expect("-");
  if (r) r = number(2, day);
  if (r) r = expect("Tt ");
  if (r) r = number(2, hour);
  if (r) r = expect(":");
  if (r) r = number(2, minute);
  if (r) r = expect(":");
  if (r) r = number(2, second);
  if (!r) return fail(r.error());
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return fail(pos >= text.size() ? kShort : kInvalid);
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return fail(kShort);
  std::int64_t offset_seconds = 0;
  const char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') {
  } else if (zone == '+' || zone == '-') {
    int oh = 0, om = 0;
    if (auto r = number(2, oh); !r) return fail(r.error());
    if (auto r = expect(":"); !r) return fail(r.error());
    if (auto r = number(2, om); !r) return fail(r.error());
    if (oh > 23 || om > 59) return fail(kRange);
    offset_seconds = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  if (pos != text.size()) return fail(std::string("trailing input"));
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return fail(kRange);
  }
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  using namespace std::chrono;
  constexpr std::int64_t kLimit =
      duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  if (seconds > kLimit || seconds < -kLimit) return fail(kRange);
  return system_clock::time_point(
      duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

std::int64_t unix_millis(std::chrono::system_clock::time_point instant) {
  return std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

std::chrono::system_clock::time_point from_unix_millis(std::int64_t millis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

// ---- Digests and encodings -------------------------------------------------------------------

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values by byte; -1 for bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

int base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kBase64Alphabet[(n >> 18) & 63];
    *o++ = kBase64Alphabet[(n >> 12) & 63];
    *o++ = kBase64Alphabet[(n >> 6) & 63];
    *o++ = kBase64Alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = in[i] << 16;
    if (rest == 2) n |= in[i + 1] << 8;
    *o++ = kBase64Alphabet[(n >> 18) & 63];
    *o++ = kBase64Alphabet[(n >> 12) & 63];
    *o++ = rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
  auto invalid_symbol = [&](std::size_t offset) {
    return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) +
                ", offset " + std::to_string(offset) + ".");
  };
  std::size_t data_end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      data_end = i;
      break;
    }
    if (base64_value(text[i]) < 0) return invalid_symbol(i);
  }
  for (std::size_t i = data_end; i < text.size(); ++i) {
    if (text[i] != '=') return invalid_symbol(i);
  }
  const std::size_t symbols = data_end;
  const std::size_t padding = text.size() - data_end;
  if (symbols % 4 == 1) return fail(std::string("Invalid input length"));
  if (padding > 2 || (symbols + padding) % 4 != 0 || (padding > 0 && symbols % 4 == 0)) {
    return fail(std::string("Invalid padding"));
  }
  std::string out(symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1), '\0');
  char* o = out.data();
  std::size_t i = 0;
  // Whole groups of four symbols first (every symbol was checked above).
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t n = (static_cast<std::uint32_t>(base64_value(text[i])) << 18) |
                            (static_cast<std::uint32_t>(base64_value(text[i + 1])) << 12) |
                            (static_cast<std::uint32_t>(base64_value(text[i + 2])) << 6) |
                            static_cast<std::uint32_t>(base64_value(text[i + 3]));
    *o++ = static_cast<char>((n >> 16) & 0xFF);
    *o++ = static_cast<char>((n >> 8) & 0xFF);
    *o++ = static_cast<char>(n & 0xFF);
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Canonical form: the bits of the last symbol that carry no data must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("Invalid last symbol " +
                std::to_string(static_cast<unsigned char>(text[symbols - 1])) + ", offset " +
                std::to_string(symbols - 1) + ".");
  }
  return out;
}

// ---- Shell words -----------------------------------------------------------------------------

Result<std::vector<std::string>, std::string> split_shell_words(std::string_view line) {
  enum class State {
    Delimiter,
    Backslash,
    Unquoted,
    UnquotedBackslash,
    SingleQuoted,
    DoubleQuoted,
    DoubleQuotedBackslash,
    Comment
  };
  std::vector<std::string> words;
  std::string word;
  State state = State::Delimiter;
  auto is_blank_char = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  for (std::size_t i = 0;; ++i) {
    const bool end = i >= line.size();
    const char c = end ? '\0' : line[i];
    switch (state) {
      case State::Delimiter:
        if (end) return words;
        if (c == '\'') {
          state = State::SingleQuoted;
        } else if (c == '"') {
          state = State::DoubleQuoted;
        } else if (c == '\\') {
          state = State::Backslash;
        } else if (c == '#') {
          state = State::Comment;
        } else if (!is_blank_char(c)) {
          word.push_back(c);
          state = State::Unquoted;
        }
        break;
      case State::Backslash:
      case State::UnquotedBackslash:
        if (end) return fail(std::string("missing escaped character after backslash"));
        if (c == '\n') {
          // A backslash before a line feed joins the lines.
          state = state == State::Backslash ? State::Delimiter : State::Unquoted;
        } else {
          word.push_back(c);
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (end || is_blank_char(c)) {
          words.push_back(std::move(word));
          word.clear();
          if (end) return words;
          state = State::Delimiter;
        } else if (c == '\'') {
          state = State::SingleQuoted;
        } else if (c == '"') {
          state = State::DoubleQuoted;
        } else if (c == '\\') {
          state = State::UnquotedBackslash;
        } else {
          word.push_back(c);
        }
        break;
      case State::SingleQuoted:
        if (end) return fail(std::string("missing closing quote"));
        if (c == '\'') {
          state = State::Unquoted;
        } else {
          word.push_back(c);
        }
        break;
      case State::DoubleQuoted:
        if (end) return fail(std::string("missing closing quote"));
        if (c == '"') {
          state = State::Unquoted;
        } else if (c == '\\') {
          state = State::DoubleQuotedBackslash;
        } else {
          word.push_back(c);
        }
        break;
      case State::DoubleQuotedBackslash:
        if (end) return fail(std::string("missing closing quote"));
        if (c == '$' || c == '`' || c == '"' || c == '\\') {
          word.push_back(c);
        } else if (c != '\n') {
          word.push_back('\\');
          word.push_back(c);
        }
        state = State::DoubleQuoted;
        break;
      case State::Comment:
        if (end) return words;
        if (c == '\n') state = State::Delimiter;
        break;
    }
  }
}

// ---- Truncation ------------------------------------------------------------------------------

std::string truncate_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_scalars && pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      decode_utf8_at(text, pos);
    }
  }
  return std::string(text.substr(0, pos));
}

std::string shorten_log_text(std::string_view text, std::size_t max_chars) {
  std::string one_line;
  one_line.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      one_line += "\\n";
    } else {
      one_line.push_back(c);
    }
  }
  if (scalar_count(one_line) <= max_chars) return one_line;
  return truncate_scalars(one_line, max_chars) + "\u2026";
}

std::string clean_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++next;
    } else {
      decode_utf8_at(text, next);
    }
    if (next > max_bytes) break;
    pos = next;
  }
  return pos;
}

std::string truncate_bytes(std::string_view text, std::size_t max_bytes) {
  return std::string(text.substr(0, floor_char_boundary(text, max_bytes)));
}

std::string debug_quoted(std::string_view raw) {
  const std::string text = to_valid_utf8(raw);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = decode_utf8_at(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(text, at, pos - at);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zentova::core
