#pragma once

#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

// The accelerator syntax of global shortcuts: tokens joined by "+", modifiers first, the key
// last ("CmdOrCtrl+Shift+A", "Alt+F5"). Tokens are trimmed and compared ignoring case.
namespace zentova::platform {

struct Accelerator {
  bool shift = false;
  bool alt = false;          // Alt, Option
  bool control = false;      // Ctrl, Control
  bool command = false;      // Cmd, Command, Super
  bool cmd_or_ctrl = false;  // CmdOrCtrl, CmdOrControl, CommandOrCtrl, CommandOrControl
  // The key's canonical name: "A".."Z", "0".."9", "F1".."F24", "Space", "ArrowUp", "Comma",
  // "Numpad1", "MediaPlayPause", ...
  std::string key;
};

// Parses an accelerator. Invalid: no key, two keys, a modifier after the key, an empty token or a
// key name that is not known. The error reads "invalid accelerator `<text>`: <reason>".
Result<Accelerator, std::string> parse_accelerator(std::string_view text);

// The key combination an accelerator grabs on this platform, as a fixed text: "Control",
// "Super", "Shift", "Alt" (in this order, those present) and the key, joined by "+". CmdOrCtrl
// is Control here, so "CmdOrCtrl+Shift+A" and "Ctrl+Shift+A" name the same combination.
std::string accelerator_combination(const Accelerator& accelerator);

}  // namespace zentova::platform
