#include "desktop/infrastructure/tools/process_operations/argument_screen.hpp"

#include <algorithm>
#include <string_view>

namespace zentova::infra::tools::managed {
namespace {

// Every command and default alias Taskwarrior 2.6 knows, to tell which argument it takes for the
// command (an exact name or a prefix of at least two characters shared by no other command).
constexpr std::string_view kTaskCommands[] = {"_aliases",
                                              "_columns",
                                              "_commands",
                                              "_config",
                                              "_context",
                                              "_get",
                                              "_ids",
                                              "_projects",
                                              "_show",
                                              "_tags",
                                              "_udas",
                                              "_unique",
                                              "_urgency",
                                              "_uuids",
                                              "_version",
                                              "_zshattributes",
                                              "_zshcommands",
                                              "_zshids",
                                              "_zshuuids",
                                              "active",
                                              "add",
                                              "all",
                                              "annotate",
                                              "append",
                                              "blocked",
                                              "blocking",
                                              "burndown",
                                              "burndown.daily",
                                              "burndown.monthly",
                                              "burndown.weekly",
                                              "calc",
                                              "calendar",
                                              "colors",
                                              "columns",
                                              "commands",
                                              "completed",
                                              "config",
                                              "context",
                                              "count",
                                              "delete",
                                              "denotate",
                                              "diagnostics",
                                              "done",
                                              "duplicate",
                                              "edit",
                                              "execute",
                                              "export",
                                              "ghistory",
                                              "ghistory.annual",
                                              "ghistory.daily",
                                              "ghistory.monthly",
                                              "ghistory.weekly",
                                              "help",
                                              "history",
                                              "history.annual",
                                              "history.daily",
                                              "history.monthly",
                                              "history.weekly",
                                              "ids",
                                              "import",
                                              "information",
                                              "list",
                                              "log",
                                              "logo",
                                              "long",
                                              "ls",
                                              "minimal",
                                              "modify",
                                              "newest",
                                              "news",
                                              "next",
                                              "oldest",
                                              "overdue",
                                              "prepend",
                                              "projects",
                                              "purge",
                                              "ready",
                                              "recurring",
                                              "reports",
                                              "rm",
                                              "show",
                                              "start",
                                              "stats",
                                              "stop",
                                              "summary",
                                              "synchronize",
                                              "tags",
                                              "timesheet",
                                              "udas",
                                              "unblocked",
                                              "undo",
                                              "uuids",
                                              "version",
                                              "waiting"};
constexpr std::string_view kTaskRefused[] = {"execute", "edit", "config", "synchronize"};
constexpr std::string_view kTaskAllowedOverrides[] = {"confirmation", "verbose", "color"};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The command an argument names, if any.
std::optional<std::string_view> task_command(std::string_view arg) {
  if (contains(kTaskCommands, arg)) return arg;
  if (arg.size() < 2) return std::nullopt;
  std::optional<std::string_view> match;
  for (std::string_view command : kTaskCommands) {
    if (!starts_with(command, arg)) continue;
    if (match) return std::nullopt;  // ambiguous: not a command
    match = command;
  }
  return match;
}

std::string refusal(std::string_view tool, std::string_view arg, std::string_view why) {
  return "Refused " + std::string(tool) + " argument '" + std::string(arg) +
         "': " + std::string(why);
}

// Whether `arg` is a long option naming one of `options` ("--name", "--name=value" or an
// abbreviation of at least one letter).
template <std::size_t N>
bool names_long_option(std::string_view arg, const std::string_view (&options)[N]) {
  if (!starts_with(arg, "--") || arg.size() < 3) return false;
  std::string_view name = arg.substr(0, arg.find('='));
  for (std::string_view option : options) {
    if (starts_with(option, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> screen_task_args(const std::vector<std::string>& args) {
  bool command_found = false;
  for (const std::string& arg : args) {
    if (starts_with(arg, "rc:") || starts_with(arg, "rc.")) {
      if (starts_with(arg, "rc.")) {
        std::string_view name = std::string_view(arg).substr(3);
        name = name.substr(0, name.find_first_of("=:"));
        if (contains(kTaskAllowedOverrides, name)) continue;
      }
      return refusal("task", arg,
                     "configuration overrides other than rc.confirmation, rc.verbose and "
                     "rc.color are not allowed");
    }
    if (command_found) continue;
    if (auto command = task_command(arg)) {
      command_found = true;
      if (contains(kTaskRefused, *command)) {
        return refusal("task", arg, "the " + std::string(*command) + " command is not allowed");
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> screen_hledger_args(const std::vector<std::string>& args) {
  static constexpr std::string_view kOutputFile[] = {"--output-file"};
  // Short flags that take a value: the rest of a cluster after one of them is that value.
  static constexpr std::string_view kValueFlags = "fbepOXo";
  for (const std::string& arg : args) {
    if (starts_with(arg, "@")) {
      return refusal("hledger", arg, "argument files are not allowed");
    }
    if (names_long_option(arg, kOutputFile)) {
      return refusal("hledger", arg, "writing output to a file is not allowed");
    }
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    for (std::size_t i = 1; i < arg.size(); ++i) {
      if (arg[i] == 'o') return refusal("hledger", arg, "writing output to a file is not allowed");
      if (kValueFlags.find(arg[i]) != std::string_view::npos) break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> screen_jrnl_args(const std::vector<std::string>& args) {
  static constexpr std::string_view kRefused[] = {
      "--edit", "--config-override", "--co", "--config-file", "--file", "--encrypt", "--decrypt"};
  for (const std::string& arg : args) {
    if (names_long_option(arg, kRefused) ||
        (starts_with(arg, "-o") && arg != "-on" && !starts_with(arg, "-on="))) {
      return refusal("jrnl", arg,
                     "editing, other configurations, output files and encryption are not "
                     "allowed");
    }
  }
  return std::nullopt;
}

}  // namespace zentova::infra::tools::managed
