#include <algorithm>

#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"
#include "desktop/platform/hotkeys/accelerator.hpp"

namespace zentova::infra {
namespace {

constexpr std::string_view kNamedKeys[] = {
    "Tab",    "End",      "Home",      "Space",   "Enter",     "Escape",    "Delete",    "Insert",
    "PageUp", "PageDown", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};

bool is_hotkey_key(const std::string& key) {
  if (key.size() == 1) return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
  if (key.size() >= 2 && key[0] == 'F' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return std::find(std::begin(kNamedKeys), std::end(kNamedKeys), key) != std::end(kNamedKeys);
}

Json default_hotkeys_section(const HotkeyBindings& bindings) {
  Json section = Json::object();
  for (std::size_t i = 0; i < HOTKEY_ACTION_KEYS.size(); ++i) {
    section[std::string(HOTKEY_ACTION_KEYS[i])] = bindings.accelerators[i];
  }
  section["inWindowShortcuts"] = Json::object();
  return section;
}

}  // namespace

std::optional<std::string> canonical_hotkey(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string trimmed = core::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  auto parsed = platform::parse_accelerator(trimmed);
  if (!parsed) return std::nullopt;
  if (!parsed->control && !parsed->command && !parsed->cmd_or_ctrl) return std::nullopt;
  if (!is_hotkey_key(parsed->key)) return std::nullopt;
  std::string out = "CmdOrCtrl";
  if (parsed->shift) out += "+Shift";
  if (parsed->alt) out += "+Alt";
  out += "+" + parsed->key;
  return out;
}

std::string normalize_unique_hotkey_binding(const Json* stored, std::string_view own_default,
                                            std::set<std::string>& taken) {
  std::optional<std::string> canonical;
  if (stored != nullptr) canonical = canonical_hotkey(*stored);
  std::string chosen = canonical ? *canonical : std::string(own_default);
  if (taken.count(chosen) > 0) {
    if (taken.count(std::string(own_default)) == 0) {
      chosen = std::string(own_default);
    } else {
      for (auto candidate : DEFAULT_HOTKEYS) {
        if (taken.count(std::string(candidate)) == 0) {
          chosen = std::string(candidate);
          break;
        }
      }
    }
  }
  taken.insert(chosen);
  return chosen;
}

HotkeyBindings resolve_hotkey_bindings(const Json& settings) {
  std::set<std::string> taken(RESERVED_HOTKEYS.begin(), RESERVED_HOTKEYS.end());
  const Json* section = nullptr;
  if (settings.is_object()) {
    if (auto it = settings.find("hotkeys"); it != settings.end() && it->is_object()) {
      section = &*it;
    }
  }
  HotkeyBindings out;
  for (std::size_t i = 0; i < HOTKEY_ACTION_KEYS.size(); ++i) {
    const Json* stored = nullptr;
    if (section != nullptr) {
      if (auto it = section->find(HOTKEY_ACTION_KEYS[i]); it != section->end()) stored = &*it;
    }
    out.accelerators[i] = normalize_unique_hotkey_binding(stored, DEFAULT_HOTKEYS[i], taken);
  }
  return out;
}

bool normalize_hotkey_settings(Json& settings) {
  const HotkeyBindings bindings = resolve_hotkey_bindings(settings);
  if (!settings.is_object()) return false;
  auto it = settings.find("hotkeys");
  if (it == settings.end()) {
    settings["hotkeys"] = default_hotkeys_section(bindings);
    return false;
  }
  if (!it->is_object()) {
    *it = default_hotkeys_section(bindings);
    return true;
  }
  Json& section = *it;
  bool changed = false;
  for (std::size_t i = 0; i < HOTKEY_ACTION_KEYS.size(); ++i) {
    const std::string key(HOTKEY_ACTION_KEYS[i]);
    auto stored = section.find(key);
    if (stored == section.end() || !stored->is_string() ||
        stored->get_ref<const std::string&>() != bindings.accelerators[i]) {
      section[key] = bindings.accelerators[i];
      changed = true;
    }
  }
  auto shortcuts = section.find("inWindowShortcuts");
  if (shortcuts == section.end() || !shortcuts->is_object()) {
    section["inWindowShortcuts"] = Json::object();
    changed = true;
  }
  return changed;
}

}  // namespace zentova::infra
