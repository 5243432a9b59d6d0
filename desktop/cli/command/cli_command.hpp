#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/cli/command/cli_family.hpp"

namespace zentova::cli {

// How chat events of a turn are printed while a command runs ("--event-format").
enum class CliEventFormat : std::uint8_t { Human, Ndjson };

// How the result envelope is printed: Human (default), Json ("--json", one line) or
// Pretty ("--pretty").
enum class CliOutputMode : std::uint8_t { Human = 0, Json = 1, Pretty = 2 };

// One command to run: the family named on the command line and the words after it, with the
// trailing global options already taken out. args[0], when present, is the subcommand word.
struct CliCommand {
  CliFamily family = CliFamily::Chat;
  std::vector<std::string> args;

  // The subcommand word, or "" when the family was given no words.
  std::string_view subcommand() const {
    return args.empty() ? std::string_view{} : std::string_view{args.front()};
  }

  // The command for display: the family name, then every argument with secrets masked.
  // The arguments themselves stay as typed.
  std::vector<std::string> command_path() const;

  // command_path() joined with single blanks.
  std::string command_path_text() const;
};

// One line for people: runs of white space become single blanks (none at the ends); a result
// longer than `max_chars` Unicode scalar values keeps that many and gets "..." appended.
std::string compact_line(std::string_view text, std::size_t max_chars);

}  // namespace zentova::cli
