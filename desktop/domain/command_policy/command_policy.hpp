#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The danger policy for shell command lines: a pure function of the text that recognises the
// well-known destructive forms (deleting roots, formatting or raw-writing disks, powering off,
// fork bombs, downloads run by a shell...). It is not a shell parser: it splits the line at
// operators, looks through wrappers such as sudo, env or timeout, follows commands nested in
// sh -c, eval, xargs and find -exec to a bounded depth, and compares in lower case.
namespace zentova::domain {

enum class CommandDenyKind : std::uint8_t {
  RmRecursiveForce = 0,
  RmDangerousTarget = 1,
  RmUnderSudo = 2,
  FilesystemFormat = 3,
  DdToDevice = 4,
  RedirectToBlockDevice = 5,
  PowerCommand = 6,
  InitRunlevel = 7,
  ForkBomb = 8,
  DownloadPipedToShell = 9,
  ChmodRecursive777 = 10,
  ChownRecursiveSystemRoot = 11,
  MoveToDevNull = 12,
  NestingTooDeep = 13,
  Unparseable = 14,
};

// The variant name, e.g. "RmRecursiveForce".
std::string_view command_deny_kind_name(CommandDenyKind kind);

struct CommandDenial {
  CommandDenyKind kind;
  // The normalised text of the segment that matched; absent for the whole-line rules.
  std::optional<std::string> segment;

  bool operator==(const CommandDenial&) const = default;
};

struct CommandVerdict {
  std::optional<CommandDenial> denial;  // absent: Allow

  bool is_allowed() const { return !denial.has_value(); }
  static CommandVerdict allow() { return {}; }
  static CommandVerdict deny(CommandDenyKind kind, std::optional<std::string> segment = {}) {
    return CommandVerdict{CommandDenial{kind, std::move(segment)}};
  }
  bool operator==(const CommandVerdict&) const = default;
};

enum class TokenKind : std::uint8_t { Word, Redirect };

struct Token {
  TokenKind kind = TokenKind::Word;
  std::string text;  // Word only: quotes and escapes removed

  bool operator==(const Token&) const = default;
};

enum class Connector : std::uint8_t { Pipe = 0, Sequence = 1, End = 2 };

struct Segment {
  std::vector<Token> tokens;
  Connector connector = Connector::End;
  // The segment ended where a command or process substitution opens ("$(", "<(", ">(" or an
  // opening backquote): the segments that follow run inside it. Such a segment is kept even
  // when it holds no token, so that a substitution standing in command position is seen.
  bool substitution_follows = false;

  bool operator==(const Segment&) const = default;
};

struct ParsedSegment {
  std::string program;  // bare name, lower case; empty when the segment names none
  std::vector<std::string> args;
  std::vector<std::string> redirect_targets;
  std::string text;
  bool under_sudo = false;
  // env -S / --split-string: the string env splits into a command line of its own, followed
  // by the words after it.
  std::optional<std::string> split_string;
  // Other readings of the same words: each word a wrapper option took as its value may have been
  // where the command starts ("sudo -h rm ..."), so it is judged from there too.
  std::vector<ParsedSegment> readings;
  // More readings than are judged: the segment is refused.
  bool too_many_readings = false;

  bool operator==(const ParsedSegment&) const = default;
};

// How a nested command is reached: whether sudo or doas stood in front of it somewhere above.
struct NestingContext {
  bool under_sudo = false;
};

class CommandPolicy {
 public:
  CommandVerdict evaluate(std::string_view line) const;
  std::optional<CommandDenial> evaluate_inner(std::string_view line, std::uint32_t depth,
                                              NestingContext context = {}) const;
};

// The one shared instance; safe to use from any thread.
const CommandPolicy& default_command_policy();

// Nested commands are followed to this depth; one level more is refused.
inline constexpr std::uint32_t kMaxCommandNestingDepth = 5;

// ---- the steps, public for tests ----

// The segments of a line, or nothing when a quote is left open.
std::optional<std::vector<Segment>> split_segments(std::string_view line);
ParsedSegment parse_segment(const std::vector<Token>& tokens, NestingContext context = {});
ParsedSegment parse_words(std::vector<std::string> words, std::vector<std::string> redirect_targets,
                          NestingContext context = {});
CommandVerdict segment_deny(const ParsedSegment& segment, std::uint32_t depth);

bool has_recursive_flag(const std::vector<std::string>& args);
bool is_dangerous_delete_target(std::string_view word);
bool chown_is_dangerous(const std::vector<std::string>& args);
bool mv_is_dangerous(const std::vector<std::string>& args);

// Unicode lower case of UTF-8 text; invalid bytes read as U+FFFD.
std::string lower_case_command_text(std::string_view text);
// Collapses repeated "/" and "/./" so "//dev/./sda" reads as "/dev/sda".
std::string collapse_path_dots(std::string_view path);

}  // namespace zentova::domain
