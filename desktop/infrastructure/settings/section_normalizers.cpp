// The sections with rules of their own: shell approval, iMessage watcher, Google connection
// and preferences, Nostr integration.
#include <map>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/default_settings.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::infra {
namespace {

std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Trimmed, non-empty, first occurrence kept (byte comparison), non-strings skipped.
Json trim_dedupe_strings(const Json& array) {
  Json out = Json::array();
  std::set<std::string> seen;
  for (const auto& item : array) {
    if (!item.is_string()) continue;
    std::string trimmed = core::trim(item.get_ref<const std::string&>());
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// ---- iMessage watcher: reading the section as the channel's watch configuration ----

struct WatchReader {
  const Json& section;
  bool ok = true;

  const Json* member(const char* key) const {
    auto it = section.find(key);
    return it == section.end() ? nullptr : &*it;
  }
  Json boolean(const char* key, std::optional<bool> absent) {
    const Json* value = member(key);
    if (value == nullptr) {
      if (!absent) ok = false;
      return absent.value_or(false);
    }
    if (!value->is_boolean()) ok = false;
    return value->is_boolean() ? *value : Json(false);
  }
  Json optional_text(const char* key) {
    const Json* value = member(key);
    if (value == nullptr || value->is_null()) return nullptr;
    if (!value->is_string()) ok = false;
    return *value;
  }
  Json string_list(const Json* value) {
    if (value == nullptr) return Json::array();
    if (!value->is_array()) {
      ok = false;
      return Json::array();
    }
    for (const auto& item : *value) {
      if (!item.is_string()) ok = false;
    }
    return *value;
  }
  Json unsigned_integer(const Json* value, std::uint64_t absent) {
    if (value == nullptr) return absent;
    if (value->is_number_unsigned()) return *value;
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return value->get<std::uint64_t>();
    }
    ok = false;
    return absent;
  }
};

// The section read and written back, or nothing when it cannot be read.
std::optional<Json> read_watch_config(const Json& section) {
  if (!section.is_object()) return std::nullopt;
  WatchReader read{section};
  Json out = Json::object();
  out["enabled"] = read.boolean("enabled", std::nullopt);
  out["watchPhone"] = read.optional_text("watchPhone");
  out["watchEmail"] = read.optional_text("watchEmail");
  out["autoRespond"] = read.boolean("autoRespond", std::nullopt);
  for (const char* key : {"allowReadMessages", "allowSendMessages", "allowSearchMessages",
                          "allowListConversations"}) {
    out[key] = read.boolean(key, true);
  }
  out["autoApproveHandles"] = read.string_list(read.member("autoApproveHandles"));
  {
    const Json* last = read.member("lastProcessedId");
    if (last == nullptr || last->is_null()) {
      out["lastProcessedId"] = nullptr;
    } else if (last->is_number_integer() &&
               !(last->is_number_unsigned() &&
                 last->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      out["lastProcessedId"] = last->get<std::int64_t>();
    } else {
      read.ok = false;
    }
  }
  out["confirmationSent"] = read.boolean("confirmationSent", false);
  out["respondToContacts"] = read.boolean("respondToContacts", false);
  out["allowedContactEmails"] = read.string_list(read.member("allowedContactEmails"));
  out["allowedContactPhones"] = read.string_list(read.member("allowedContactPhones"));
  {
    Json rules = Json::object();
    const Json* stored = read.member("escalationRules");
    if (stored != nullptr && !stored->is_object()) read.ok = false;
    const Json empty = Json::object();
    WatchReader inner{stored != nullptr && stored->is_object() ? *stored : empty};
    rules["escalateContactRequests"] = inner.boolean("escalateContactRequests", true);
    rules["escalateMutatingTools"] = inner.boolean("escalateMutatingTools", true);
    rules["approvalTimeoutSecs"] = inner.unsigned_integer(inner.member("approvalTimeoutSecs"), 300);
    rules["escalationKeywords"] = inner.string_list(inner.member("escalationKeywords"));
    if (!inner.ok) read.ok = false;
    out["escalationRules"] = std::move(rules);
  }
  {
    const Json* mode = read.member("typingIndicatorMode");
    if (mode == nullptr) {
      out["typingIndicatorMode"] = "real_bubble";
    } else if (mode->is_string() && (*mode == "off" || *mode == "real_bubble")) {
      out["typingIndicatorMode"] = *mode;
    } else {
      read.ok = false;
    }
  }
  out["replyDelaySecs"] = read.unsigned_integer(read.member("replyDelaySecs"), 3);
  out["autoReactOnReceive"] = read.boolean("autoReactOnReceive", true);
  if (!read.ok) return std::nullopt;
  return out;
}

bool has_handle(const Json& value) { return value.is_string(); }

Json default_google_connection() { return default_app_settings_base()["googleConnection"]; }

Json nostr_relays_default() {
  Json relays = Json::array();
  for (auto relay : DEFAULT_NOSTR_RELAYS) relays.push_back(std::string(relay));
  return relays;
}

Json default_nostr_section() {
  return Json{{"enabled", true},
              {"desktopPrivateKey", nullptr},
              {"desktopPublicKey", nullptr},
              {"relays", nostr_relays_default()},
              {"connectedClients", Json::array()},
              {"allowAllInboundSenders", false}};
}

std::optional<std::string> trimmed_non_empty(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed = core::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<Json> nostr_client(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto member = [&](const char* key) -> const Json* {
    auto it = element.find(key);
    return it == element.end() ? nullptr : &*it;
  };
  auto id = trimmed_non_empty(member("id"));
  Json key = normalize_nostr_optional_value(member("publicKey"));
  if (!id || key.is_null()) return std::nullopt;
  auto name = trimmed_non_empty(member("displayName"));
  auto connected = trimmed_non_empty(member("connectedAt"));
  auto seen = trimmed_non_empty(member("lastSeenAt"));
  Json out = Json::object();
  out["id"] = *id;
  out["displayName"] = name ? *name : *id;
  out["publicKey"] = std::move(key);
  out["connectedAt"] = connected ? Json(*connected) : Json(nullptr);
  out["lastSeenAt"] = seen ? Json(*seen) : Json(nullptr);
  return out;
}

}  // namespace

// ---- shell approval ----

bool normalize_shell_approval_rules(Json& settings) {
  std::map<std::string, std::string> builtin;
  {
    const Json base = default_app_settings_base();
    const Json& rules = base["shellApproval"]["rules"];
    for (const auto& rule : rules) {
      if (!rule.is_object()) continue;
      std::string id = core::trim(text_or_empty(rule, "id"));
      std::string action = core::trim(text_or_empty(rule, "action"));
      if (!id.empty() && !action.empty()) builtin[id] = action;
    }
  }
  if (!settings.is_object()) return false;
  auto section = settings.find("shellApproval");
  if (section == settings.end() || !section->is_object()) return false;
  auto rules = section->find("rules");
  if (rules == section->end() || !rules->is_array()) return false;
  bool changed = false;
  for (auto& rule : *rules) {
    if (!rule.is_object()) continue;
    std::string id = text_or_empty(rule, "id");
    const std::string pattern = text_or_empty(rule, "pattern");
    const std::string action = text_or_empty(rule, "action");
    if (id == "deny-curl-pipe") {
      rule["id"] = "ask-curl-pipe";
      id = "ask-curl-pipe";
      changed = true;
    }
    if (id == "ask-curl-pipe") {
      if (action != "ask") {
        rule["action"] = "ask";
        changed = true;
      }
      if (pattern != CURL_PIPE_PATTERN) {
        rule["pattern"] = CURL_PIPE_PATTERN;
        changed = true;
      }
      auto is_regex = rule.find("isRegex");
      if (is_regex == rule.end() || *is_regex != Json(true)) {
        rule["isRegex"] = true;
        changed = true;
      }
      auto description = rule.find("description");
      if (description == rule.end() || !description->is_string() ||
          description->get_ref<const std::string&>().empty() ||
          core::ascii_iequals(description->get_ref<const std::string&>(), "Curl pipe to shell") ||
          core::ascii_iequals(description->get_ref<const std::string&>(),
                              "Curl pipe to shell (deny)")) {
        rule["description"] = "Curl pipe to shell (ask first)";
        changed = true;
      }
      continue;
    }
    if (action == "deny") {
      auto it = builtin.find(id);
      if (it != builtin.end() && it->second == "ask") {
        rule["action"] = "ask";
        changed = true;
      }
    }
  }
  return changed;
}

// ---- iMessage watcher ----

bool normalize_imessage_watcher(Json& settings) {
  if (!settings.is_object()) return false;
  auto stored = settings.find("imessageWatcher");
  std::optional<Json> candidate;
  if (stored != settings.end()) candidate = read_watch_config(*stored);
  if (candidate) {
    Json& value = *candidate;
    for (const char* key : {"watchPhone", "watchEmail"}) {
      if (value[key].is_string()) {
        std::string trimmed = core::trim(value[key].get_ref<const std::string&>());
        value[key] = trimmed.empty() ? Json(nullptr) : Json(trimmed);
      }
    }
    for (const char* key : {"autoApproveHandles", "allowedContactEmails", "allowedContactPhones"}) {
      value[key] = trim_dedupe_strings(value[key]);
    }
    if (!has_handle(value["watchPhone"]) && !has_handle(value["watchEmail"])) {
      value["enabled"] = false;
      value["autoRespond"] = false;
      value["confirmationSent"] = false;
    }
  } else {
    candidate = default_app_settings_base()["imessageWatcher"];
  }
  if (stored != settings.end() && settings_values_equal(*stored, *candidate)) return false;
  settings["imessageWatcher"] = std::move(*candidate);
  return true;
}

// ---- Google ----

bool normalize_google_connection(Json& settings) {
  if (!settings.is_object()) return false;
  auto it = settings.find("googleConnection");
  if (it == settings.end()) {
    settings["googleConnection"] = default_google_connection();
    return false;
  }
  if (!it->is_object()) {
    *it = default_google_connection();
    return true;
  }
  Json& section = *it;
  bool changed = false;
  if (auto provider = section.find("provider");
      provider == section.end() || *provider != Json("google")) {
    section["provider"] = "google";
    changed = true;
  }
  {
    std::string status = "disconnected";
    auto stored = section.find("status");
    std::string trimmed;
    if (stored != section.end() && stored->is_string()) {
      trimmed = core::trim(stored->get_ref<const std::string&>());
      for (const char* word : {"error", "connected", "connecting", "disconnected"}) {
        if (trimmed == word) status = word;
      }
    }
    if (stored == section.end() || !stored->is_string() || trimmed != status) {
      section["status"] = status;
      changed = true;
    }
  }
  for (const char* key : {"accountId", "email", "displayName", "avatarUrl", "connectedAt",
                          "lastSyncedAt", "lastError"}) {
    changed |= normalize_optional_string_field(section, key);
  }
  auto scopes = section.find("scopes");
  if (scopes == section.end() || !scopes->is_array()) {
    section["scopes"] = Json::array();
    changed = true;
  } else {
    Json cleaned = trim_dedupe_strings(*scopes);
    if (!settings_values_equal(cleaned, *scopes)) {
      *scopes = std::move(cleaned);
      changed = true;
    }
  }
  return changed;
}

bool normalize_google_connection_preferences(Json& settings) {
  if (!settings.is_object()) return false;
  const Json defaults = {{"searchEnabled", true}, {"attachSelectionContext", true}};
  auto it = settings.find("googleConnectionPreferences");
  if (it == settings.end()) {
    settings["googleConnectionPreferences"] = defaults;
    return false;
  }
  if (!it->is_object()) {
    *it = defaults;
    return true;
  }
  bool changed = false;
  for (const char* key : {"searchEnabled", "attachSelectionContext"}) {
    auto stored = it->find(key);
    if (stored == it->end() || !stored->is_boolean()) {
      (*it)[key] = true;
      changed = true;
    }
  }
  return changed;
}

// ---- Nostr ----

Json normalize_nostr_optional_value(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const std::string key = core::ascii_lower(core::trim(value->get_ref<const std::string&>()));
  if (key.size() != 64) return nullptr;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return nullptr;
  }
  return key;
}

NostrKeySink vault_nostr_key_sink() {
  return [](const std::string& key) -> std::optional<std::string> {
    CredentialsVault vault;
    auto saved = vault.save_nostr_desktop_private_key(key);
    if (!saved) return saved.error().to_string();
    return std::nullopt;
  };
}

bool normalize_nostr_integration(Json& settings) {
  return normalize_nostr_integration(settings, vault_nostr_key_sink());
}

bool normalize_nostr_integration(Json& settings, const NostrKeySink& sink) {
  if (!settings.is_object()) return false;
  auto it = settings.find("nostrIntegration");
  if (it == settings.end() || !it->is_object()) {
    settings["nostrIntegration"] = default_nostr_section();
    return true;
  }
  const Json& stored = *it;
  auto member = [&](const char* key) -> const Json* {
    auto found = stored.find(key);
    return found == stored.end() ? nullptr : &*found;
  };
  Json section = Json::object();
  const Json* enabled = member("enabled");
  section["enabled"] = enabled != nullptr && enabled->is_boolean() ? *enabled : Json(true);
  Json private_key = normalize_nostr_optional_value(member("desktopPrivateKey"));
  section["desktopPrivateKey"] = nullptr;
  if (private_key.is_string()) {
    auto problem =
        sink ? sink(private_key.get<std::string>()) : std::optional<std::string>("no secret store");
    if (problem) {
      // The key stays in the section until the secret store takes it.
      core::Logger().record("WARN",
                            "[settings] Could not move the Nostr desktop private key "
                            "into the secret store: " +
                                *problem);
      section["desktopPrivateKey"] = std::move(private_key);
    }
  }
  section["desktopPublicKey"] = normalize_nostr_optional_value(member("desktopPublicKey"));
  Json relays = Json::array();
  if (const Json* stored_relays = member("relays"); stored_relays && stored_relays->is_array()) {
    std::set<std::string> seen;
    for (const auto& item : *stored_relays) {
      if (!item.is_string()) continue;
      std::string relay = core::trim(item.get_ref<const std::string&>());
      if (!relay.starts_with("wss://") && !relay.starts_with("ws://")) continue;
      while (!relay.empty() && relay.back() == '/') relay.pop_back();
      if (!seen.insert(relay).second) continue;
      relays.push_back(std::move(relay));
    }
  }
  section["relays"] = relays.empty() ? nostr_relays_default() : std::move(relays);
  Json clients = Json::array();
  if (const Json* stored_clients = member("connectedClients");
      stored_clients && stored_clients->is_array()) {
    for (const auto& element : *stored_clients) {
      if (auto client = nostr_client(element)) clients.push_back(std::move(*client));
    }
  }
  section["connectedClients"] = std::move(clients);
  const Json* allow_all = member("allowAllInboundSenders");
  section["allowAllInboundSenders"] =
      allow_all != nullptr && allow_all->is_boolean() ? *allow_all : Json(false);
  if (settings_values_equal(section, stored)) return false;
  *it = std::move(section);
  return true;
}

}  // namespace zentova::infra
