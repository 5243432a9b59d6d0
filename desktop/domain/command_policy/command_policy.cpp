#include "desktop/domain/command_policy/command_policy.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "core/text/text.hpp"

namespace zentova::domain {
namespace {

using namespace std::string_view_literals;

constexpr std::array kDangerousDeleteTargets = {
    "/"sv,     "/*"sv,     "*"sv,       "~"sv,       "~/"sv,       "~/*"sv,
    "$home"sv, "$home/"sv, "$home/*"sv, "${home}"sv, "${home}/"sv, "${home}/*"sv};

constexpr std::array kSystemRoots = {
    "/etc"sv,   "/usr"sv,    "/bin"sv,     "/sbin"sv,         "/var"sv,    "/lib"sv,
    "/lib64"sv, "/boot"sv,   "/dev"sv,     "/sys"sv,          "/proc"sv,   "/root"sv,
    "/opt"sv,   "/system"sv, "/library"sv, "/applications"sv, "/private"sv};

constexpr std::array kBlockDevicePrefixes = {
    "/dev/sd"sv,   "/dev/hd"sv,     "/dev/vd"sv,      "/dev/xvd"sv, "/dev/disk"sv, "/dev/rdisk"sv,
    "/dev/nvme"sv, "/dev/mmcblk"sv, "/dev/mapper/"sv, "/dev/dm-"sv, "/dev/md"sv,   "/dev/loop"sv};

constexpr std::array kDownloaders = {"curl"sv, "wget"sv};
constexpr std::array kShells = {"sh"sv, "bash"sv, "zsh"sv, "dash"sv, "ksh"sv, "fish"sv};

// A segment whose options leave more readings than this is refused rather than judged in part.
constexpr std::size_t kMaxReadingsPerSegment = 16;

// Nested readings can multiply (xargs inside sh -c inside xargs...): one evaluation may read at
// most this many bytes in all, counting each nested line and word list it examines, before the
// line is refused. Plain lines read each byte a handful of times.
thread_local std::size_t* t_work_left = nullptr;

std::size_t work_budget_for(std::size_t line_size) {
  return std::max<std::size_t>(1u << 20, 64 * (line_size + 64));
}

// False once the evaluation has read more than its budget.
bool charge_work(std::size_t bytes) {
  if (t_work_left == nullptr) return true;
  if (*t_work_left < bytes) {
    *t_work_left = 0;
    return false;
  }
  *t_work_left -= bytes;
  return true;
}

bool work_exhausted() { return t_work_left != nullptr && *t_work_left == 0; }

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_separator_white_space(char32_t c) { return c != U'\n' && core::is_unicode_white_space(c); }

const locale_t& utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t lower_char(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  const locale_t& locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(core::decode_utf8_at(text, pos));
  return out;
}

std::string join(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

bool is_option_word(std::string_view word) {
  return !word.empty() && word[0] == '-' && word != "-";
}

// ---- tokenising ----------------------------------------------------------------------------

class Tokeniser {
 public:
  explicit Tokeniser(std::string_view line) : chars_(decode(line)) {}

  std::optional<std::vector<Segment>> run() {
    const std::size_t n = chars_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t c = chars_[i];
      const char32_t next = i + 1 < n ? chars_[i + 1] : U'\0';
      if (is_separator_white_space(c)) {
        end_word();
      } else if (c == U'\n' || c == U';' || c == U')') {
        end_segment(Connector::Sequence);
      } else if (c == U'(') {
        const bool substitution =
            word_ends_with(U'$') || word_ends_with(U'<') ||
            (word_.empty() && !tokens_.empty() && tokens_.back().kind == TokenKind::Redirect);
        end_segment(Connector::Sequence, substitution);
      } else if (c == U'`') {
        const bool opening = backquotes_ % 2 == 0;
        ++backquotes_;
        end_segment(Connector::Sequence, opening);
      } else if (c == U'&') {
        if (next == U'&') ++i;
        end_segment(Connector::Sequence);
      } else if (c == U'|') {
        if (next == U'|') {
          ++i;
          end_segment(Connector::Sequence);
        } else {
          end_segment(Connector::Pipe);
        }
      } else if (c == U'>') {
        if (!word_.empty() &&
            std::all_of(word_.begin(), word_.end(), [](char d) { return d >= '0' && d <= '9'; })) {
          word_.clear();
        } else {
          end_word();
        }
        while (i + 1 < n && chars_[i + 1] == U'>') ++i;
        // ">|" overrides noclobber and ">&" duplicates: both still redirect.
        if (i + 1 < n && (chars_[i + 1] == U'&' || chars_[i + 1] == U'|')) ++i;
        tokens_.push_back({TokenKind::Redirect, {}});
      } else if (c == U'{') {
        if (next == U'}') {
          // "{}", the placeholder of find -exec and xargs -I, is a word, not a group.
          word_ += "{}";
          ++i;
        } else if (word_ends_with(U'$')) {
          word_ += '{';
        } else {
          end_segment(Connector::Sequence);
        }
      } else if (c == U'}') {
        if (word_.find('{') != std::string::npos) {
          word_ += '}';
        } else {
          end_segment(Connector::Sequence);
        }
      } else if (c == U'\\') {
        if (i + 1 < n) {
          ++i;
          if (chars_[i] != U'\n') core::append_utf8(word_, chars_[i]);
        }
      } else if (c == U'$' && (next == U'\'' || next == U'"')) {
        // $'...' (escapes decoded) and $"..." (translated) are quotes like the plain ones.
        ++i;
        if (!(next == U'\'' ? read_ansi_c_quote(i) : read_double_quote(i))) return std::nullopt;
      } else if (c == U'\'') {
        if (!read_single_quote(i)) return std::nullopt;
      } else if (c == U'"') {
        if (!read_double_quote(i)) return std::nullopt;
      } else {
        core::append_utf8(word_, c);
      }
    }
    end_segment(Connector::End);
    return std::move(segments_);
  }

 private:
  bool word_ends_with(char32_t c) const {
    return !word_.empty() && static_cast<unsigned char>(word_.back()) == c;
  }

  void end_word() {
    if (!word_.empty()) tokens_.push_back({TokenKind::Word, std::move(word_)});
    word_.clear();
  }

  void end_segment(Connector connector, bool substitution_follows = false) {
    end_word();
    if (!tokens_.empty() || substitution_follows) {
      segments_.push_back({std::move(tokens_), connector, substitution_follows});
      tokens_.clear();
    }
  }

  // `i` is at the opening quote; on success at the closing one.
  bool read_single_quote(std::size_t& i) {
    for (++i; i < chars_.size(); ++i) {
      if (chars_[i] == U'\'') return true;
      core::append_utf8(word_, chars_[i]);
    }
    return false;
  }

  bool read_double_quote(std::size_t& i) {
    for (++i; i < chars_.size(); ++i) {
      if (chars_[i] == U'"') return true;
      if (chars_[i] == U'\\') {
        if (++i >= chars_.size()) return false;
      }
      core::append_utf8(word_, chars_[i]);
    }
    return false;
  }

  static int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
  }

  bool read_ansi_c_quote(std::size_t& i) {
    const std::size_t n = chars_.size();
    for (++i; i < n; ++i) {
      char32_t c = chars_[i];
      if (c == U'\'') return true;
      if (c != U'\\') {
        core::append_utf8(word_, c);
        continue;
      }
      if (++i >= n) return false;
      c = chars_[i];
      auto take_digits = [&](int base, std::size_t max_digits) {
        char32_t value = 0;
        std::size_t digits = 0;
        while (digits < max_digits && i + 1 < n) {
          const int d = hex_value(chars_[i + 1]);
          if (d < 0 || d >= base) break;
          value = value * base + static_cast<char32_t>(d);
          ++i;
          ++digits;
        }
        return std::pair{value, digits};
      };
      switch (c) {
        case U'n':
          word_ += '\n';
          break;
        case U't':
          word_ += '\t';
          break;
        case U'r':
          word_ += '\r';
          break;
        case U'a':
          word_ += '\a';
          break;
        case U'b':
          word_ += '\b';
          break;
        case U'f':
          word_ += '\f';
          break;
        case U'v':
          word_ += '\v';
          break;
        case U'e':
        case U'E':
          word_ += '\x1b';
          break;
        case U'x': {
          auto [value, digits] = take_digits(16, 2);
          if (digits == 0)
            word_ += "\\x";
          else
            core::append_utf8(word_, value);
          break;
        }
        case U'u':
        case U'U': {
          auto [value, digits] = take_digits(16, c == U'u' ? 4 : 8);
          if (digits == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            value = digits == 0 ? c : 0xFFFD;
          }
          core::append_utf8(word_, value);
          break;
        }
        default:
          if (c >= U'0' && c <= U'7') {
            --i;
            auto [value, digits] = take_digits(8, 3);
            core::append_utf8(word_, value & 0xFF);
          } else {
            core::append_utf8(word_, c);  // \\ \' \" \? and unknown escapes
          }
      }
    }
    return false;
  }

  std::u32string chars_;
  std::string word_;
  std::vector<Token> tokens_;
  std::vector<Segment> segments_;
  std::size_t backquotes_ = 0;
};

// ---- wrappers --------------------------------------------------------------------------------

struct WrapperSpec {
  std::string_view name;
  bool sets_sudo = false;
  // Short options (lower case, as the words are compared) that take a value.
  std::string_view short_values;
  std::vector<std::string_view> long_values;
  bool positional = false;    // timeout DURATION, chroot DIR, taskset MASK
  bool split_string = false;  // env -S
};

const std::vector<WrapperSpec>& wrapper_specs() {
  static const std::vector<WrapperSpec> specs = {
      {"sudo",
       true,
       "ughprtcda",
       {"--user", "--group", "--host", "--prompt", "--role", "--type", "--chdir", "--close-from",
        "--other-user", "--command-timeout", "--chroot", "--auth-type"}},
      {"doas", true, "uc", {}},
      {"nice", false, "n", {"--adjustment"}},
      {"time", false, "fo", {"--format", "--output"}},
      {"env", false, "ucp", {"--unset", "--chdir"}, false, true},
      {"nohup", false, "", {}},
      {"watch", false, "nq", {"--interval", "--equexit"}},
      {"setsid", false, "", {}},
      {"stdbuf", false, "ioe", {"--input", "--output", "--error"}},
      {"ionice", false, "cnpu", {"--class", "--classdata", "--pid", "--pgid", "--uid"}},
      {"taskset", false, "", {}, true},
      {"command", false, "", {}},
      {"timeout", false, "sk", {"--signal", "--kill-after"}, true},
      {"chroot", false, "", {}, true},
  };
  return specs;
}

const WrapperSpec* find_wrapper(std::string_view name) {
  for (const auto& spec : wrapper_specs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool is_assignment(std::string_view word) {
  if (word.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(word[0])) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] == '=') return true;
    if (!letter(word[i]) && !(word[i] >= '0' && word[i] <= '9')) return false;
  }
  return false;
}

std::string command_name(std::string_view word) {
  while (!word.empty() && word.front() == '`') word.remove_prefix(1);
  while (!word.empty() && word.back() == '`') word.remove_suffix(1);
  const auto slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return std::string(word);
}

// Resolves the program of `words` from `start`. Every word a wrapper option took as its value is
// also a place where the command may start (an option the table reads wrongly must not hide
// it); those places are handed back through `readings`.
struct Resolver {
  const std::vector<std::string>& words;
  std::vector<std::pair<std::size_t, bool>> readings;  // start, under_sudo

  ParsedSegment resolve(std::size_t i, bool under_sudo) {
    ParsedSegment out;
    const std::size_t n = words.size();
    while (i < n) {
      const std::string& word = words[i];
      if (is_assignment(word)) {
        ++i;
        continue;
      }
      std::string name = command_name(word);
      const WrapperSpec* spec = find_wrapper(name);
      if (spec == nullptr) {
        out.program = std::move(name);
        out.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        break;
      }
      if (spec->sets_sudo) under_sudo = true;
      ++i;
      if (skip_options(*spec, i, under_sudo, out)) break;
      if (spec->positional && i < n && !is_option_word(words[i])) {
        ++i;
        if (skip_options(*spec, i, under_sudo, out)) break;
      }
    }
    out.under_sudo = under_sudo;
    return out;
  }

  // Skips a wrapper's options from `i`; true when env -S took the rest of the segment.
  bool skip_options(const WrapperSpec& spec, std::size_t& i, bool under_sudo, ParsedSegment& out) {
    const std::size_t n = words.size();
    auto take_value = [&](std::size_t value_at) {
      if (value_at < n) readings.emplace_back(value_at, under_sudo);
      i = value_at + 1;
    };
    auto split_from = [&](std::string first, std::size_t rest_at) {
      std::vector<std::string> parts{std::move(first)};
      parts.insert(parts.end(), words.begin() + static_cast<std::ptrdiff_t>(std::min(rest_at, n)),
                   words.end());
      out.program = std::string(spec.name);
      out.split_string = join(parts);
      return true;
    };
    while (i < n) {
      const std::string& word = words[i];
      if (!is_option_word(word)) return false;
      if (word == "--") {
        ++i;
        return false;
      }
      if (starts_with(word, "--")) {
        const auto eq = word.find('=');
        const std::string_view option = std::string_view(word).substr(0, eq);
        if (spec.split_string && option == "--split-string") {
          if (eq != std::string::npos) return split_from(word.substr(eq + 1), i + 1);
          if (i + 1 < n) return split_from(words[i + 1], i + 2);
          ++i;
          continue;
        }
        if (eq == std::string::npos && std::find(spec.long_values.begin(), spec.long_values.end(),
                                                 option) != spec.long_values.end()) {
          take_value(i + 1);
        } else {
          ++i;
        }
        continue;
      }
      bool took = false;
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char letter = word[k];
        if (spec.split_string && letter == 's') {
          if (k + 1 < word.size()) return split_from(word.substr(k + 1), i + 1);
          if (i + 1 < n) return split_from(words[i + 1], i + 2);
          break;
        }
        if (spec.short_values.find(letter) != std::string_view::npos) {
          if (k + 1 < word.size()) break;  // value attached: "-n5", "-uroot"
          take_value(i + 1);
          took = true;
          break;
        }
      }
      if (!took) ++i;
    }
    return false;
  }
};

}  // namespace

// ---- public steps --------------------------------------------------------------------------

std::string_view command_deny_kind_name(CommandDenyKind kind) {
  static constexpr std::array names = {
      "RmRecursiveForce"sv,     "RmDangerousTarget"sv, "RmUnderSudo"sv,
      "FilesystemFormat"sv,     "DdToDevice"sv,        "RedirectToBlockDevice"sv,
      "PowerCommand"sv,         "InitRunlevel"sv,      "ForkBomb"sv,
      "DownloadPipedToShell"sv, "ChmodRecursive777"sv, "ChownRecursiveSystemRoot"sv,
      "MoveToDevNull"sv,        "NestingTooDeep"sv,    "Unparseable"sv};
  const auto index = static_cast<std::size_t>(kind);
  return index < names.size() ? names[index] : "Unknown"sv;
}

std::string lower_case_command_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++pos;
      continue;
    }
    core::append_utf8(out, lower_char(core::decode_utf8_at(text, pos)));
  }
  return out;
}

std::string collapse_path_dots(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    if (c == '.' && !out.empty() && out.back() == '/' &&
        (i + 1 == path.size() || path[i + 1] == '/')) {
      continue;  // a "/./" step, or a trailing "/."
    }
    out += c;
  }
  return out;
}

std::optional<std::vector<Segment>> split_segments(std::string_view line) {
  return Tokeniser(line).run();
}

ParsedSegment parse_words(std::vector<std::string> words, std::vector<std::string> redirect_targets,
                          NestingContext context) {
  std::size_t bytes = words.size();
  for (const auto& word : words) bytes += word.size();
  Resolver resolver{words, {}};
  ParsedSegment out = resolver.resolve(0, context.under_sudo);
  if (!charge_work(bytes)) out.too_many_readings = true;
  std::vector<bool> seen(words.size() + 1, false);
  seen[0] = true;
  for (std::size_t k = 0; k < resolver.readings.size(); ++k) {
    const auto [start, under_sudo] = resolver.readings[k];
    if (seen[start]) continue;
    seen[start] = true;
    if (out.readings.size() >= kMaxReadingsPerSegment) {
      out.too_many_readings = true;
      break;
    }
    if (!charge_work(bytes)) {
      out.too_many_readings = true;
      break;
    }
    out.readings.push_back(resolver.resolve(start, under_sudo));
  }
  out.redirect_targets = std::move(redirect_targets);
  out.text = join(words);
  return out;
}

ParsedSegment parse_segment(const std::vector<Token>& tokens, NestingContext context) {
  std::vector<std::string> words;
  std::vector<std::string> targets;
  std::vector<std::string> display;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Redirect) {
      display.emplace_back(">");
      if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::Word) {
        ++i;
        targets.push_back(lower_case_command_text(tokens[i].text));
        display.push_back(targets.back());
      }
      continue;
    }
    words.push_back(lower_case_command_text(tokens[i].text));
    display.push_back(words.back());
  }
  ParsedSegment out = parse_words(std::move(words), std::move(targets), context);
  out.text = join(display);
  return out;
}

bool has_recursive_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    if (arg == "--recursive") return true;
    return is_option_word(arg) && !starts_with(arg, "--") && arg.find('r', 1) != std::string::npos;
  });
}

bool is_dangerous_delete_target(std::string_view word) {
  if (one_of(word, kDangerousDeleteTargets)) return true;
  // "//", "/./" and "/." name the root as well.
  return !word.empty() && word[0] == '/' &&
         one_of(std::string_view(collapse_path_dots(word)), kDangerousDeleteTargets);
}

bool mv_is_dangerous(const std::vector<std::string>& args) {
  std::vector<std::string_view> operands;
  for (const auto& arg : args) {
    if (arg.empty() || arg[0] != '-') operands.push_back(arg);
  }
  if (operands.size() < 2 || collapse_path_dots(operands.back()) != "/dev/null") return false;
  return std::any_of(operands.begin(), operands.end() - 1,
                     [](std::string_view op) { return is_dangerous_delete_target(op); });
}

bool chown_is_dangerous(const std::vector<std::string>& args) {
  if (!has_recursive_flag(args)) return false;
  std::size_t i = 0;
  while (i < args.size() && !(args[i].empty() || args[i][0] != '-')) ++i;
  for (++i; i < args.size(); ++i) {
    if (!args[i].empty() && args[i][0] == '-') continue;
    const std::string path = collapse_path_dots(args[i]);
    if (path == "/" || path == "/*") return true;
    for (std::string_view root : kSystemRoots) {
      if (path == root ||
          (starts_with(path, root) && path.size() > root.size() && path[root.size()] == '/')) {
        return true;
      }
    }
  }
  return false;
}

namespace {

CommandVerdict from_inner(std::optional<CommandDenial> denial) {
  return CommandVerdict{std::move(denial)};
}

CommandVerdict rm_deny(const ParsedSegment& segment) {
  auto deny = [&](CommandDenyKind kind) { return CommandVerdict::deny(kind, segment.text); };
  if (segment.under_sudo) return deny(CommandDenyKind::RmUnderSudo);
  bool recursive = false;
  bool force = false;
  bool dangerous_operand = false;
  for (const auto& arg : segment.args) {
    if (arg == "--force") {
      force = true;
    } else if (arg == "--recursive") {
      recursive = true;
    } else if (arg == "--no-preserve-root") {
      return deny(CommandDenyKind::RmDangerousTarget);
    } else if (arg.size() < 2) {
      dangerous_operand = dangerous_operand || is_dangerous_delete_target(arg);
    } else if (starts_with(arg, "--")) {
      continue;
    } else if (arg[0] == '-') {
      force = force || arg.find('f', 1) != std::string::npos;
      recursive = recursive || arg.find('r', 1) != std::string::npos;
    } else {
      dangerous_operand = dangerous_operand || is_dangerous_delete_target(arg);
    }
  }
  if (recursive && force) return deny(CommandDenyKind::RmRecursiveForce);
  if (dangerous_operand) return deny(CommandDenyKind::RmDangerousTarget);
  return {};
}

bool dd_writes_device(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!starts_with(arg, "of=")) continue;
    const std::string path = collapse_path_dots(std::string_view(arg).substr(3));
    if (path.size() < 5 || !starts_with(path, "/dev/")) continue;
    if (path == "/dev/null" || path == "/dev/zero" || path == "/dev/stdout" ||
        path == "/dev/stderr" || starts_with(path, "/dev/fd/") || starts_with(path, "/dev/tty")) {
      continue;
    }
    return true;
  }
  return false;
}

CommandVerdict shell_deny(const ParsedSegment& segment, std::uint32_t depth) {
  const NestingContext context{segment.under_sudo};
  bool command_follows = false;
  const auto& args = segment.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      if (arg.find('c', 1) != std::string::npos) command_follows = true;
      if (arg.find('o', 1) != std::string::npos) ++i;  // -o OPTION takes the next word
      continue;
    }
    if (command_follows) {
      // "-" and "--" end the options (the word after them is the command), as do long options.
      if (arg == "-" || starts_with(arg, "--")) continue;
      return from_inner(default_command_policy().evaluate_inner(arg, depth + 1, context));
    }
  }
  return {};
}

CommandVerdict judge_words(const std::vector<std::string>& words, std::size_t from,
                           std::uint32_t depth, bool under_sudo);

CommandVerdict xargs_deny(const ParsedSegment& segment, std::uint32_t depth) {
  static const std::unordered_set<std::string_view> value_options = {
      "-p",          "-n",          "-l",          "-s",         "-d",
      "-e",          "-i",          "-a",          "--eof",      "--max-args",
      "--max-procs", "--max-lines", "--delimiter", "--arg-file", "--max-chars"};
  const auto& args = segment.args;
  auto skip_options = [&](std::size_t i) {
    while (i < args.size() && is_option_word(args[i])) {
      if (args[i] == "--") return i + 1;
      const bool takes_value = value_options.count(args[i]) != 0 && i + 1 < args.size() &&
                               (args[i + 1].empty() || args[i + 1][0] != '-');
      i += takes_value ? 2 : 1;
    }
    return i;
  };
  std::size_t start = skip_options(0);
  // Each word that may have been an option's value is tried as the command too.
  for (std::size_t readings = 0; start < args.size(); ++readings) {
    if (readings >= kMaxReadingsPerSegment) {
      return CommandVerdict::deny(CommandDenyKind::Unparseable);
    }
    if (auto verdict = judge_words(args, start, depth, segment.under_sudo); !verdict.is_allowed()) {
      return verdict;
    }
    const bool after_option = start > 0 && is_option_word(args[start - 1]);
    if (readings > 0 && !after_option) break;
    start = skip_options(start + 1);
  }
  return {};
}

CommandVerdict find_exec_deny(const ParsedSegment& segment, std::uint32_t depth) {
  const auto& args = segment.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "-exec" && arg != "-execdir" && arg != "-ok" && arg != "-okdir") continue;
    std::size_t end = i + 1;
    while (end < args.size() && args[end] != ";" && args[end] != "+") ++end;
    std::vector<std::string> payload(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     args.begin() + static_cast<std::ptrdiff_t>(end));
    const ParsedSegment parsed = parse_words(std::move(payload), {}, {segment.under_sudo});
    if (auto verdict = segment_deny(parsed, depth + 1); !verdict.is_allowed()) return verdict;
    i = end;
  }
  return {};
}

CommandVerdict program_deny(const ParsedSegment& segment, std::uint32_t depth) {
  const std::string& program = segment.program;
  auto deny = [&](CommandDenyKind kind) { return CommandVerdict::deny(kind, segment.text); };
  if (segment.split_string) {
    return from_inner(default_command_policy().evaluate_inner(*segment.split_string, depth + 1,
                                                              {segment.under_sudo}));
  }
  if (program == "rm") return rm_deny(segment);
  if (program == "dd")
    return dd_writes_device(segment.args) ? deny(CommandDenyKind::DdToDevice) : CommandVerdict{};
  if (program == "mv") {
    return mv_is_dangerous(segment.args) ? deny(CommandDenyKind::MoveToDevNull) : CommandVerdict{};
  }
  if (one_of(std::string_view(program), kShells)) return shell_deny(segment, depth);
  if (program == "halt" || program == "reboot" || program == "shutdown" || program == "poweroff") {
    return deny(CommandDenyKind::PowerCommand);
  }
  if (program == "init") {
    const bool runlevel = std::any_of(segment.args.begin(), segment.args.end(),
                                      [](const std::string& a) { return a == "0" || a == "6"; });
    return runlevel ? deny(CommandDenyKind::InitRunlevel) : CommandVerdict{};
  }
  if (program == "find") return find_exec_deny(segment, depth);
  if (program == "eval") {
    return from_inner(default_command_policy().evaluate_inner(join(segment.args), depth + 1,
                                                              {segment.under_sudo}));
  }
  if (program == "chmod") {
    const bool mode = std::any_of(segment.args.begin(), segment.args.end(),
                                  [](const auto& a) { return a == "777" || a == "0777"; });
    return mode && has_recursive_flag(segment.args) ? deny(CommandDenyKind::ChmodRecursive777)
                                                    : CommandVerdict{};
  }
  if (program == "chown" || program == "chgrp") {
    return chown_is_dangerous(segment.args) ? deny(CommandDenyKind::ChownRecursiveSystemRoot)
                                            : CommandVerdict{};
  }
  if (program == "xargs") return xargs_deny(segment, depth);
  if (program == "format" || starts_with(program, "mkfs")) {
    return deny(CommandDenyKind::FilesystemFormat);
  }
  return {};
}

// Judges `words[from..]` as one command: as the words stand, and as one line (quotes lost).
CommandVerdict judge_words(const std::vector<std::string>& words, std::size_t from,
                           std::uint32_t depth, bool under_sudo) {
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
  if (auto verdict =
          from_inner(default_command_policy().evaluate_inner(join(rest), depth + 1, {under_sudo}));
      !verdict.is_allowed()) {
    return verdict;
  }
  return segment_deny(parse_words(std::move(rest), {}, {under_sudo}), depth + 1);
}

bool is_downloader(std::string_view program) { return one_of(program, kDownloaders); }

// A download whose output a shell runs: "curl x | sh", "sh -c "$(curl x)"", "bash <(curl x)".
bool download_run_by_shell(const std::vector<ParsedSegment>& parsed,
                           const std::vector<Segment>& segments) {
  bool downloader_seen = false;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::string& program = parsed[i].program;
    if (downloader_seen && one_of(std::string_view(program), kShells)) return true;
    if (is_downloader(program)) downloader_seen = true;
    if (segments[i].connector != Connector::Pipe) downloader_seen = false;
  }
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (!segments[i].substitution_follows) continue;
    const std::string& host = parsed[i].program;
    const bool runs_output = one_of(std::string_view(host), kShells) || host == "eval" ||
                             host == "source" || host == "." || host.empty() || host == "$" ||
                             host == "<";
    if (!runs_output) continue;
    for (std::size_t j = i + 1; j < parsed.size(); ++j) {
      if (is_downloader(parsed[j].program)) return true;
      if (segments[j].connector != Connector::Pipe) break;
    }
  }
  return false;
}

bool is_name_char(char32_t c) {
  if (core::is_unicode_white_space(c)) return false;
  switch (c) {
    case U';':
    case U'&':
    case U'|':
    case U'(':
    case U')':
    case U'{':
    case U'}':
    case U'<':
    case U'>':
    case U'`':
    case U'\'':
    case U'"':
      return false;
    default:
      return true;
  }
}

// NAME(){ NAME|NAME ... with any name and any blanks between the parts.
bool contains_fork_bomb(std::string_view lowered) {
  const std::u32string s = decode(lowered);
  const std::size_t n = s.size();
  auto skip_blanks = [&](std::size_t k) {
    while (k < n && core::is_unicode_white_space(s[k])) ++k;
    return k;
  };
  for (std::size_t p = 0; p < n; ++p) {
    if (s[p] != U'(') continue;
    std::size_t end = p;
    while (end > 0 && core::is_unicode_white_space(s[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && is_name_char(s[begin - 1])) --begin;
    if (begin == end) continue;
    const std::u32string_view name(s.data() + begin, end - begin);
    auto expect = [&](std::size_t& k, std::u32string_view text) {
      k = skip_blanks(k);
      if (s.compare(k, text.size(), text) != 0) return false;
      k += text.size();
      return true;
    };
    std::size_t k = p + 1;
    if (!expect(k, U")") || !expect(k, U"{") || !expect(k, name) || !expect(k, U"|")) continue;
    if (k < n && s[k] == U'|') continue;  // "||" is not a pipe
    if (expect(k, name)) return true;
  }
  return false;
}

}  // namespace

CommandVerdict segment_deny(const ParsedSegment& segment, std::uint32_t depth) {
  for (const auto& target : segment.redirect_targets) {
    const std::string path = collapse_path_dots(target);
    for (std::string_view prefix : kBlockDevicePrefixes) {
      if (starts_with(path, prefix)) {
        return CommandVerdict::deny(CommandDenyKind::RedirectToBlockDevice, segment.text);
      }
    }
  }
  if (auto verdict = program_deny(segment, depth); !verdict.is_allowed()) return verdict;
  for (ParsedSegment reading : segment.readings) {
    reading.text = segment.text;
    if (auto verdict = program_deny(reading, depth); !verdict.is_allowed()) return verdict;
  }
  if (segment.too_many_readings) return CommandVerdict::deny(CommandDenyKind::Unparseable);
  return {};
}

std::optional<CommandDenial> CommandPolicy::evaluate_inner(std::string_view line,
                                                           std::uint32_t depth,
                                                           NestingContext context) const {
  if (depth > kMaxCommandNestingDepth) return CommandDenial{CommandDenyKind::NestingTooDeep, {}};
  std::size_t budget = 0;
  struct BudgetScope {
    bool owner = false;
    ~BudgetScope() {
      if (owner) t_work_left = nullptr;
    }
  } scope;
  if (t_work_left == nullptr) {
    budget = work_budget_for(line.size());
    t_work_left = &budget;
    scope.owner = true;
  }
  if (!charge_work(line.size() + 1)) return CommandDenial{CommandDenyKind::Unparseable, {}};
  if (contains_fork_bomb(lower_case_command_text(line))) {
    return CommandDenial{CommandDenyKind::ForkBomb, {}};
  }
  auto segments = split_segments(line);
  if (!segments) return CommandDenial{CommandDenyKind::Unparseable, {}};
  std::vector<ParsedSegment> parsed;
  parsed.reserve(segments->size());
  for (const auto& segment : *segments) parsed.push_back(parse_segment(segment.tokens, context));
  for (const auto& segment : parsed) {
    if (auto verdict = segment_deny(segment, depth); !verdict.is_allowed()) return verdict.denial;
  }
  if (work_exhausted()) return CommandDenial{CommandDenyKind::Unparseable, {}};
  if (download_run_by_shell(parsed, *segments)) {
    return CommandDenial{CommandDenyKind::DownloadPipedToShell, {}};
  }
  return std::nullopt;
}

CommandVerdict CommandPolicy::evaluate(std::string_view line) const {
  return CommandVerdict{evaluate_inner(line, 0)};
}

const CommandPolicy& default_command_policy() {
  static const CommandPolicy policy;
  return policy;
}

}  // namespace zentova::domain
