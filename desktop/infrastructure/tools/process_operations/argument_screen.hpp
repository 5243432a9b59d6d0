#pragma once

#include <optional>
#include <string>
#include <vector>

// The personal-data tools run Taskwarrior, hledger and jrnl without asking the user, so their
// argument lists must not reach the arguments with which those programs run another program,
// edit in an editor, load another configuration or write a file of the caller's choice. Each
// screen answers the refusal text naming the argument, or nothing when the list may run.
namespace zentova::infra::tools::managed {

// rc:/rc. overrides other than rc.confirmation, rc.verbose and rc.color; execute, edit, config
// or synchronize (or an unambiguous abbreviation) as the first command word.
std::optional<std::string> screen_task_args(const std::vector<std::string>& args);
// -o / --output-file in every form (clustered short flags, attached values, abbreviations) and
// @FILE argument files.
std::optional<std::string> screen_hledger_args(const std::vector<std::string>& args);
// --edit, --config-override/--co, --config-file, --file/-o, --encrypt/--decrypt, abbreviated or
// with attached values.
std::optional<std::string> screen_jrnl_args(const std::vector<std::string>& args);

}  // namespace zentova::infra::tools::managed
