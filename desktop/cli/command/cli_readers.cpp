#include "desktop/cli/command/cli_readers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/fs/io_error.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::cli {
namespace {

constexpr std::array<std::string_view, 4> kTextInlineFlags = {"--text", "--markdown", "--payload",
                                                              "--input"};
constexpr std::array<std::string_view, 3> kTextFileFlags = {"--file", "--input-file", "--path"};
constexpr std::array<std::string_view, 4> kJsonInlineFlags = {"--payload", "--input-json",
                                                              "--request", "--arguments"};
constexpr std::array<std::string_view, 4> kJsonFileFlags = {"--file", "--input-file",
                                                            "--request-file", "--path"};

bool is_flag_word(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

template <std::size_t N>
std::optional<std::string> first_flag_value(const CliArgList& args,
                                            const std::array<std::string_view, N>& flags) {
  for (auto flag : flags) {
    if (auto value = nonempty_flag_value(args, flag)) return value;
  }
  return std::nullopt;
}

// The whole file as UTF-8 text, or "Failed to read <label> <path>: <cause>".
CliResult<std::string> read_text_file(std::string_view label, const std::string& path) {
  auto failure = [&](const std::string& cause) {
    return tl::make_unexpected("Failed to read " + std::string(label) + " " + path + ": " + cause);
  };
  auto text = core::read_input_file(path);
  if (!text) return failure(text.error());
  return text;
}

CliResult<nlohmann::json> parse_payload(std::string_view label, std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  if (!parsed) {
    return tl::make_unexpected("Failed to parse " + std::string(label) +
                               " JSON: " + parsed.error());
  }
  return std::move(*parsed);
}

template <class T>
CliResult<std::optional<T>> optional_unsigned_flag(const CliArgList& args, std::string_view flag,
                                                   std::uint64_t max) {
  auto value = nonempty_flag_value(args, flag);
  if (!value) return std::optional<T>{};
  auto number = parse_cli_unsigned(*value, max);
  if (!number) {
    return tl::make_unexpected("Invalid " + std::string(flag) + " '" + *value + "'");
  }
  return std::optional<T>{static_cast<T>(*number)};
}

std::vector<std::string_view> split_dots(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

std::string join_dots(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back('.');
    text.append(parts[i]);
  }
  return text;
}

}  // namespace

bool has_flag(const CliArgList& args, std::string_view flag) {
  for (const auto& arg : args) {
    if (arg == flag) return true;
  }
  return false;
}

std::optional<std::string> nonempty_flag_value(const CliArgList& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (core::is_blank(args[i + 1])) return std::nullopt;
    return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> flag_value_strict(const CliArgList& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != flag || is_flag_word(args[i + 1])) continue;
    if (core::is_blank(args[i + 1])) return std::nullopt;
    return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> positional_non_flag(const CliArgList& args, std::size_t index) {
  if (index >= args.size() || is_flag_word(args[index])) return std::nullopt;
  return args[index];
}

std::optional<std::string> positional_or_flag(const CliArgList& args, std::size_t index,
                                              std::string_view flag) {
  if (auto value = nonempty_flag_value(args, flag)) return value;
  if (index < args.size()) return args[index];
  return std::nullopt;
}

CliResult<std::string> required_positional_or_flag(const CliCommand& command, std::size_t index,
                                                   std::string_view flag) {
  if (auto value = positional_or_flag(command.args, index, flag)) return std::move(*value);
  return tl::make_unexpected(command.command_path_text() +
                             " requires a value as positional argument " + std::to_string(index) +
                             " or " + std::string(flag) + " VALUE");
}

std::optional<std::string> optional_model_id(const CliArgList& args) {
  if (auto value = nonempty_flag_value(args, "--model")) return value;
  if (args.size() >= 2) return args[1];
  return std::nullopt;
}

std::optional<std::vector<std::string>> comma_flag_values(const CliArgList& args,
                                                          std::string_view flag) {
  auto value = nonempty_flag_value(args, flag);
  if (!value) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = *value;
  while (true) {
    auto comma = rest.find(',');
    auto part = core::trim(rest.substr(0, comma));
    if (!part.empty()) parts.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return parts;
}

std::optional<std::vector<std::string>> optional_csv_flag(const CliArgList& args,
                                                          std::string_view flag) {
  return comma_flag_values(args, flag);
}

std::optional<std::uint64_t> parse_cli_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (max - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

CliResult<std::optional<std::uint32_t>> optional_u32_flag(const CliArgList& args,
                                                          std::string_view flag) {
  return optional_unsigned_flag<std::uint32_t>(args, flag, UINT32_MAX);
}

CliResult<std::optional<std::uint64_t>> optional_usize_flag(const CliArgList& args,
                                                            std::string_view flag) {
  return optional_unsigned_flag<std::uint64_t>(args, flag, UINT64_MAX);
}

CliResult<std::uint32_t> parse_positive_u32_flag_value(std::string_view flag,
                                                       const std::optional<std::string>& value) {
  if (!value || is_flag_word(*value)) {
    return tl::make_unexpected(std::string(flag) + " requires a value");
  }
  auto number = parse_cli_unsigned(*value, UINT32_MAX);
  if (!number) return tl::make_unexpected("Invalid " + std::string(flag) + " '" + *value + "'");
  if (*number == 0) return tl::make_unexpected(std::string(flag) + " must be greater than zero");
  return static_cast<std::uint32_t>(*number);
}

CliResult<bool> parse_bool_value(std::string_view text) {
  const std::string word = core::ascii_lower(core::trim_view(text));
  for (std::string_view yes : {"true", "yes", "y", "1", "on", "enabled"}) {
    if (word == yes) return true;
  }
  for (std::string_view no : {"false", "no", "n", "0", "off", "disabled"}) {
    if (word == no) return false;
  }
  return tl::make_unexpected("Invalid boolean value '" + word +
                             "'. Expected true/false, yes/no, 1/0, on/off, or enabled/disabled.");
}

std::string expand_leading_home(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (path == "~") return home ? std::string(home) : std::string(path);
  if (!path.starts_with("~/") || !home) return std::string(path);
  std::string_view base = home;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/" + std::string(path.substr(2));
}

CliResult<std::string> read_cli_text_payload(const CliArgList& args, std::string_view label) {
  if (auto text = first_flag_value(args, kTextInlineFlags)) return std::move(*text);
  if (auto path = first_flag_value(args, kTextFileFlags)) {
    return read_text_file(label, expand_leading_home(*path));
  }
  return tl::make_unexpected(std::string(label) +
                             " requires --text/--markdown VALUE or --file/--input-file PATH");
}

bool has_json_payload_arg(const CliCommand& command) {
  return first_flag_value(command.args, kJsonInlineFlags).has_value() ||
         first_flag_value(command.args, kJsonFileFlags).has_value();
}

CliResult<nlohmann::json> read_cli_json_payload(const CliCommand& command, std::string_view label) {
  if (auto text = first_flag_value(command.args, kJsonInlineFlags)) {
    return parse_payload(label, *text);
  }
  if (auto path = first_flag_value(command.args, kJsonFileFlags)) {
    auto text = read_text_file(label, expand_leading_home(*path));
    if (!text) return tl::make_unexpected(std::move(text.error()));
    return parse_payload(label, *text);
  }
  return tl::make_unexpected(
      std::string(label) +
      " requires --file/--input-file/--request-file PATH or --payload/--input-json/--request "
      "JSON_OBJECT");
}

CliResult<std::optional<nlohmann::json>> read_optional_json_payload(const CliCommand& command) {
  if (!has_json_payload_arg(command)) return std::optional<nlohmann::json>{};
  auto value = read_cli_json_payload(command, "self-evolution proposal metadata");
  if (!value) return tl::make_unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>{std::move(*value)};
}

CliResult<std::optional<nlohmann::json>> read_json_arg_pair(const CliArgList& args,
                                                            std::string_view inline_flag,
                                                            std::string_view file_flag,
                                                            std::string_view label) {
  std::optional<std::string> text = nonempty_flag_value(args, inline_flag);
  if (!text) {
    auto path = nonempty_flag_value(args, file_flag);
    if (!path) return std::optional<nlohmann::json>{};
    auto content = read_text_file(label, expand_leading_home(*path));
    if (!content) return tl::make_unexpected(std::move(content.error()));
    text = std::move(*content);
  }
  auto value = parse_payload(label, *text);
  if (!value) return tl::make_unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>{std::move(*value)};
}

nlohmann::json parse_json_or_string_value(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  if (parsed) return std::move(*parsed);
  return nlohmann::json(std::string(text));
}

std::optional<nlohmann::json> read_json_path(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* current = &value;
  for (auto segment : split_dots(path)) {
    if (!current->is_object()) return std::nullopt;
    auto member = current->find(segment);
    if (member == current->end()) return std::nullopt;
    current = &*member;
  }
  return *current;
}

CliResult<void> write_json_path(nlohmann::json& root, std::string_view path, nlohmann::json value) {
  std::vector<std::string_view> segments;
  for (auto segment : split_dots(path)) {
    if (!core::is_blank(segment)) segments.push_back(segment);
  }
  if (segments.empty()) {
    return tl::make_unexpected(std::string("settings set requires a non-empty dotted key path"));
  }
  auto refuse = [&](std::size_t count) {
    return tl::make_unexpected("settings set: '" + join_dots(segments, count) +
                               "' is not an object; refusing to overwrite existing value");
  };
  nlohmann::json* current = &root;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!current->is_object()) return refuse(i + 1);
    const std::string key(segments[i]);
    auto member = current->find(key);
    if (member == current->end()) {
      current = &((*current)[key] = nlohmann::json::object());
    } else if (!member->is_object()) {
      return refuse(i + 1);
    } else {
      current = &*member;
    }
  }
  if (!current->is_object()) return refuse(segments.size() - 1);
  (*current)[std::string(segments.back())] = std::move(value);
  return {};
}

std::string normalize_cli_lookup(std::string_view text) {
  std::string result;
  bool pending_blank = false;
  for (char c : core::trim_view(text)) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!lower && !upper && !digit) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !result.empty()) result.push_back(' ');
    pending_blank = false;
    result.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

}  // namespace zentova::cli
