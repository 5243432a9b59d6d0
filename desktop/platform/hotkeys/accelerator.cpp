#include "desktop/platform/hotkeys/accelerator.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/text.hpp"

namespace zentova::platform {
namespace {

// Named keys by their lower-cased spellings; the second text is the canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kNamedKeys = {{
    {"tab", "Tab"},
    {"end", "End"},
    {"home", "Home"},
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"backspace", "Backspace"},
    {"arrowup", "ArrowUp"},
    {"up", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"down", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"left", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},
    {"comma", "Comma"},
    {",", "Comma"},
    {"period", "Period"},
    {".", "Period"},
    {"minus", "Minus"},
    {"-", "Minus"},
    {"equal", "Equal"},
    {"=", "Equal"},
    {"semicolon", "Semicolon"},
    {";", "Semicolon"},
    {"quote", "Quote"},
    {"'", "Quote"},
    {"backquote", "Backquote"},
    {"`", "Backquote"},
    {"slash", "Slash"},
    {"/", "Slash"},
    {"backslash", "Backslash"},
    {"\\", "Backslash"},
    {"bracketleft", "BracketLeft"},
    {"[", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {"]", "BracketRight"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"printscreen", "PrintScreen"},
    {"pause", "Pause"},
    {"numpadadd", "NumpadAdd"},
    {"numadd", "NumpadAdd"},
    {"numpadsubtract", "NumpadSubtract"},
    {"numsubtract", "NumpadSubtract"},
    {"numpadmultiply", "NumpadMultiply"},
    {"nummultiply", "NumpadMultiply"},
    {"numpaddivide", "NumpadDivide"},
    {"numdivide", "NumpadDivide"},
    {"numpaddecimal", "NumpadDecimal"},
    {"numdecimal", "NumpadDecimal"},
    {"numpadenter", "NumpadEnter"},
    {"numenter", "NumpadEnter"},
    {"numpadequal", "NumpadEqual"},
    {"numequal", "NumpadEqual"},
    {"mediaplaypause", "MediaPlayPause"},
    {"mediastop", "MediaStop"},
    {"mediatracknext", "MediaTrackNext"},
    {"mediatrackprevious", "MediaTrackPrevious"},
    {"audiovolumeup", "AudioVolumeUp"},
    {"volumeup", "AudioVolumeUp"},
    {"audiovolumedown", "AudioVolumeDown"},
    {"volumedown", "AudioVolumeDown"},
    {"audiovolumemute", "AudioVolumeMute"},
    {"volumemute", "AudioVolumeMute"},
}};

enum class Modifier { Shift, Alt, Control, Command, CmdOrCtrl };

std::optional<Modifier> modifier_of(std::string_view lower) {
  if (lower == "shift") return Modifier::Shift;
  if (lower == "alt" || lower == "option") return Modifier::Alt;
  if (lower == "ctrl" || lower == "control") return Modifier::Control;
  if (lower == "cmd" || lower == "command" || lower == "super") return Modifier::Command;
  if (lower == "cmdorctrl" || lower == "cmdorcontrol" || lower == "commandorctrl" ||
      lower == "commandorcontrol") {
    return Modifier::CmdOrCtrl;
  }
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> key_of(std::string_view token, std::string_view lower) {
  if (token.size() == 1) {
    const char c = lower[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return std::string(1, c);
  }
  // At most two digits: a longer number is no function key (and would overflow a conversion).
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' && all_digits(lower.substr(1)) &&
      lower[1] != '0') {
    int number = 0;
    for (char c : lower.substr(1)) number = number * 10 + (c - '0');
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  for (std::string_view prefix : {"numpad", "num"}) {
    if (lower.size() == prefix.size() + 1 && lower.starts_with(prefix) &&
        all_digits(lower.substr(prefix.size()))) {
      return "Numpad" + std::string(lower.substr(prefix.size()));
    }
  }
  for (const auto& [spelling, name] : kNamedKeys) {
    if (lower == spelling) return std::string(name);
  }
  return std::nullopt;
}

Result<Accelerator, std::string> invalid(std::string_view text, std::string_view reason) {
  return tl::unexpected("invalid accelerator `" + std::string(text) + "`: " + std::string(reason));
}

}  // namespace

Result<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator out;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string token = core::trim(raw);
    if (token.empty()) return invalid(text, "empty token");
    const std::string lower = core::ascii_lower(token);
    if (auto modifier = modifier_of(lower)) {
      if (have_key) return invalid(text, "modifier after the key");
      switch (*modifier) {
        case Modifier::Shift:
          out.shift = true;
          break;
        case Modifier::Alt:
          out.alt = true;
          break;
        case Modifier::Control:
          out.control = true;
          break;
        case Modifier::Command:
          out.command = true;
          break;
        case Modifier::CmdOrCtrl:
          out.cmd_or_ctrl = true;
          break;
      }
    } else {
      if (have_key) return invalid(text, "more than one key");
      auto key = key_of(token, lower);
      if (!key) return invalid(text, "unknown key `" + token + "`");
      out.key = std::move(*key);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return invalid(text, "no key");
  return out;
}

std::string accelerator_combination(const Accelerator& accelerator) {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (accelerator.control || accelerator.cmd_or_ctrl) add("Control");
  if (accelerator.command) add("Super");
  if (accelerator.shift) add("Shift");
  if (accelerator.alt) add("Alt");
  add(accelerator.key);
  return out;
}

}  // namespace zentova::platform
