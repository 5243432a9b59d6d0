#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

// The repair of the settings object: generic field rules, one normaliser per section and the
// orchestration over all of them. Normalisers never fail; each returns whether it changed what
// was stored.
namespace zentova::infra {

using core::Json;

// ---- field rules (each takes an object, a key and its parameters) ----

bool normalize_required_boolean_field(Json& object, std::string_view key);
bool normalize_required_string_field(Json& object, std::string_view key,
                                     std::string_view default_text);
bool normalize_optional_string_field(Json& object, std::string_view key);
bool normalize_string_field_default_empty(Json& object, std::string_view key);
bool normalize_required_enum_string_field(Json& object, std::string_view key,
                                          const std::vector<std::string_view>& allowed,
                                          std::string_view default_word);
bool normalize_required_integer_range_field(Json& object, std::string_view key,
                                            std::int64_t default_value, std::int64_t minimum,
                                            std::int64_t maximum);

// ---- hotkeys ----

// The four action keys, in the order that decides collisions.
inline constexpr std::array<std::string_view, 4> HOTKEY_ACTION_KEYS = {
    "toggleApp", "openExcalidraw", "toggleTerminalOverlay", "toggleVoiceControl"};
inline constexpr std::array<std::string_view, 4> DEFAULT_HOTKEYS = {
    "CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"};
// Held by the application shell's fixed shortcuts.
inline constexpr std::array<std::string_view, 3> RESERVED_HOTKEYS = {
    "CmdOrCtrl+Shift+B", "CmdOrCtrl+Shift+K", "CmdOrCtrl+K"};

struct HotkeyBindings {
  std::array<std::string, 4> accelerators;  // in HOTKEY_ACTION_KEYS order
  bool operator==(const HotkeyBindings&) const = default;
};

// The canonical form of a stored accelerator ("CmdOrCtrl", "Shift", "Alt", key), or nothing
// when it is not a usable global hotkey.
std::optional<std::string> canonical_hotkey(const Json& value);
std::string normalize_unique_hotkey_binding(const Json* stored, std::string_view own_default,
                                            std::set<std::string>& taken);
HotkeyBindings resolve_hotkey_bindings(const Json& settings);
bool normalize_hotkey_settings(Json& settings);

// ---- sections ----

inline constexpr const char* CURL_PIPE_PATTERN = R"((?i)\bcurl\b.*\|\s*(sh|bash|zsh)\b)";
bool normalize_shell_approval_rules(Json& settings);
bool normalize_imessage_watcher(Json& settings);
bool normalize_google_connection(Json& settings);
bool normalize_google_connection_preferences(Json& settings);

// Receives a Nostr private key found in the settings; an error text means the key could not
// be stored and must stay where it is.
using NostrKeySink = std::function<std::optional<std::string>(const std::string& key)>;
// The default sink: the credentials vault of HOME.
NostrKeySink vault_nostr_key_sink();
// A valid key in desktopPrivateKey goes to `sink` and the section keeps null; when the sink
// fails the key stays in the section (lower-cased) so that it is not lost, and a WARN is logged.
bool normalize_nostr_integration(Json& settings, const NostrKeySink& sink);
bool normalize_nostr_integration(Json& settings);
Json normalize_nostr_optional_value(const Json* value);

bool normalize_onboarding_settings(Json& settings);
bool normalize_image_generation_model_settings(Json& settings);

// Section normalisers owned by other subsystems (the launcher's "commandPalette" and
// "experimentalSpotlight", the keep-awake section). They install theirs; until then these
// sections are passed through unchanged.
using SectionNormalizer = std::function<bool(Json& settings)>;
void set_spotlight_settings_normalizer(SectionNormalizer normalizer);
void set_keep_awake_settings_normalizer(SectionNormalizer normalizer);
bool normalize_spotlight_app_settings(Json& settings);
bool normalize_keep_awake_settings(Json& settings);

// ---- the whole object ----

bool normalize_persisted_app_settings(Json& settings, const NostrKeySink& sink);
bool normalize_persisted_app_settings(Json& settings);

// The built-in base object after the default chain of section normalisers.
Json default_app_settings();

// JSON equality as the stored file sees it: an integer never equals a floating-point number
// (1 and 1.0 differ), integers compare by value whatever their sign class.
bool settings_values_equal(const Json& a, const Json& b);

// Deep merge: objects merge key by key, anything else replaces the target whole.
void merge_json(Json& target, const Json& source);

}  // namespace zentova::infra
