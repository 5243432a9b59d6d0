#include "desktop/infrastructure/settings/settings_normalization.hpp"

#include <mutex>

#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/default_settings.hpp"

namespace zentova::infra {
namespace {

struct SectionHooks {
  std::mutex mutex;
  SectionNormalizer spotlight;
  SectionNormalizer keep_awake;
};

SectionHooks& hooks() {
  static SectionHooks instance;
  return instance;
}

bool run_hook(SectionNormalizer SectionHooks::*slot, Json& settings) {
  SectionNormalizer normalizer;
  {
    std::lock_guard lock(hooks().mutex);
    normalizer = hooks().*slot;
  }
  return normalizer ? normalizer(settings) : false;
}

bool remove_keys_except(Json& object, std::initializer_list<std::string_view> keep) {
  bool changed = false;
  for (auto it = object.begin(); it != object.end();) {
    bool kept = false;
    for (auto key : keep) kept = kept || it.key() == key;
    if (kept) {
      ++it;
    } else {
      it = object.erase(it);
      changed = true;
    }
  }
  return changed;
}

bool normalize_canvas_connection(Json& settings) {
  auto it = settings.find("canvasMcpConnection");
  if (it == settings.end()) {
    settings["canvasMcpConnection"] = Json{{"institutionUrl", nullptr}};
    return false;
  }
  if (!it->is_object()) {
    *it = Json{{"institutionUrl", nullptr}};
    return true;
  }
  return normalize_optional_string_field(*it, "institutionUrl");
}

// Keep or remove one element of mountedMemoryRepos; may repair it in place.
bool normalize_memory_mount(Json& mount, bool& changed) {
  if (!mount.is_object()) {
    mount = Json{{"id", ""},
                 {"name", ""},
                 {"path", ""},
                 {"mode", "read_only"},
                 {"repoKind", "generic_markdown_repo"},
                 {"includePatterns", Json::array()},
                 {"namespacePrefix", nullptr}};
    changed = true;
    return true;
  }
  auto kind = mount.find("repoKind");
  if (kind == mount.end() || !kind->is_string()) {
    changed = true;
    return false;
  }
  const std::string word = core::ascii_lower(core::trim(kind->get_ref<const std::string&>()));
  if (word != "zentova_wiki" && word != "openclaw_workspace" && word != "generic_markdown_repo") {
    changed = true;
    return false;
  }
  if (kind->get_ref<const std::string&>() != word) {
    *kind = word;
    changed = true;
  }
  for (const char* key : {"id", "name", "path"}) {
    changed |= normalize_required_string_field(mount, key, "");
  }
  changed |=
      normalize_required_enum_string_field(mount, "mode", {"read_only", "read_write"}, "read_only");
  changed |= normalize_required_enum_string_field(
      mount, "repoKind", {"zentova_wiki", "generic_markdown_repo", "openclaw_workspace"},
      "generic_markdown_repo");
  if (auto patterns = mount.find("includePatterns");
      patterns == mount.end() || !patterns->is_array()) {
    mount["includePatterns"] = Json::array();
    changed = true;
  }
  changed |= normalize_optional_string_field(mount, "namespacePrefix");
  return true;
}

bool normalize_memory_keys(Json& settings) {
  bool changed = false;
  if (settings.erase("memory") > 0) changed = true;
  const std::pair<const char*, Json> fills[] = {
      {"memoryBackend", "zentova_memory"},
      {"memoryContextEngine", "zentova_default"},
      {"zentovaMemoryNativeWikiRoot", nullptr},
      {"mountedMemoryRepos", Json::array()},
  };
  for (const auto& [key, value] : fills) {
    if (!settings.contains(key)) {
      settings[key] = value;
      changed = true;
    }
  }
  changed |= normalize_required_string_field(settings, "memoryBackend", "zentova_memory");
  changed |= normalize_required_string_field(settings, "memoryContextEngine", "zentova_default");
  if (settings["memoryBackend"] != Json("zentova_memory")) {
    settings["memoryBackend"] = "zentova_memory";
    changed = true;
  }
  if (settings["memoryContextEngine"] != Json("zentova_default")) {
    settings["memoryContextEngine"] = "zentova_default";
    changed = true;
  }
  changed |= normalize_optional_string_field(settings, "zentovaMemoryNativeWikiRoot");
  Json& mounts = settings["mountedMemoryRepos"];
  if (!mounts.is_array()) {
    mounts = Json::array();
    return true;
  }
  Json kept = Json::array();
  for (auto& mount : mounts) {
    if (normalize_memory_mount(mount, changed)) kept.push_back(std::move(mount));
  }
  mounts = std::move(kept);
  return changed;
}

bool normalize_approved_tools(Json& settings) {
  auto it = settings.find("approvedTools");
  if (it == settings.end()) {
    settings["approvedTools"] = default_app_settings_base()["approvedTools"];
    return false;
  }
  if (!it->is_array()) {
    *it = default_app_settings_base()["approvedTools"];
    return true;
  }
  for (const auto& item : *it) {
    if (item == Json("render_chart")) return false;
  }
  it->push_back("render_chart");
  return true;
}

bool normalize_zentova_voice_settings(Json& settings) {
  bool changed = false;
  auto it = settings.find("zentovaVoice");
  if (it == settings.end()) {
    settings["zentovaVoice"] = default_zentova_voice_settings();
    it = settings.find("zentovaVoice");
    changed = true;
  } else if (!it->is_object()) {
    *it = default_zentova_voice_settings();
    return true;
  }
  Json& voice = *it;
  if (!voice.is_object()) return changed;  // a built-in section that is missing
  changed |= normalize_required_boolean_field(voice, "alwaysOn");
  changed |= normalize_required_string_field(voice, "wakeWord", "hey zentova");
  changed |= normalize_required_integer_range_field(voice, "captureSilenceSeconds", 5, 1, 60);
  changed |= normalize_required_integer_range_field(voice, "followUpListenSeconds", 8, 0, 60);
  changed |= normalize_required_enum_string_field(voice, "recognizerProvider", {"sonvel", "apple"},
                                                  "sonvel");
  changed |= normalize_required_enum_string_field(voice, "sttProvider",
                                                  {"sonvel", "apple", "elevenlabs"}, "sonvel");
  changed |= normalize_required_enum_string_field(voice, "ttsProvider",
                                                  {"apple", "elevenlabs", "sonvel"}, "apple");
  changed |= normalize_string_field_default_empty(voice, "appleVoiceId");
  changed |= normalize_string_field_default_empty(voice, "elevenLabsVoiceId");
  changed |= normalize_required_enum_string_field(voice, "destination", {"activeChat", "newChat"},
                                                  "activeChat");
  changed |= remove_keys_except(
      voice, {"alwaysOn", "wakeWord", "captureSilenceSeconds", "followUpListenSeconds",
              "recognizerProvider", "sttProvider", "ttsProvider", "appleVoiceId",
              "elevenLabsVoiceId", "destination"});
  return changed;
}

bool normalize_top_level_switches(Json& settings) {
  bool changed = false;
  changed |= normalize_required_enum_string_field(settings, "toolApprovalMode", {"prompt", "yolo"},
                                                  "prompt");
  changed |= normalize_required_boolean_field(settings, "experimentalDynamicIsland");
  changed |= normalize_required_boolean_field(settings, "experimentalZentovaWindowOnboarding");
  changed |= normalize_required_integer_range_field(settings, "sidebarOpacity", 84, 10, 100);
  changed |= normalize_required_integer_range_field(settings, "sidebarBlur", 60, 0, 60);
  return changed;
}

const NostrKeySink& default_sink() {
  static const NostrKeySink sink = vault_nostr_key_sink();
  return sink;
}

}  // namespace

void set_spotlight_settings_normalizer(SectionNormalizer normalizer) {
  std::lock_guard lock(hooks().mutex);
  hooks().spotlight = std::move(normalizer);
}

void set_keep_awake_settings_normalizer(SectionNormalizer normalizer) {
  std::lock_guard lock(hooks().mutex);
  hooks().keep_awake = std::move(normalizer);
}

bool normalize_spotlight_app_settings(Json& settings) {
  return run_hook(&SectionHooks::spotlight, settings);
}

bool normalize_keep_awake_settings(Json& settings) {
  return run_hook(&SectionHooks::keep_awake, settings);
}

bool normalize_onboarding_settings(Json& settings) {
  if (!settings.is_object()) return false;
  bool changed = false;
  auto it = settings.find("onboarding");
  if (it == settings.end()) {
    settings["onboarding"] = default_onboarding_settings();
    it = settings.find("onboarding");
  } else if (!it->is_object()) {
    *it = default_onboarding_settings();
    return true;
  }
  Json& onboarding = *it;
  changed |= normalize_required_boolean_field(onboarding, "completed");
  for (const char* key : {"completedAt", "seenAt", "displayName"}) {
    changed |= normalize_optional_string_field(onboarding, key);
  }
  auto work_types = onboarding.find("workTypes");
  if (work_types == onboarding.end() || !work_types->is_array()) {
    onboarding["workTypes"] = Json::array();
    changed = true;
  } else {
    Json rebuilt = Json::array();
    std::set<std::string> seen;
    for (const auto& item : *work_types) {
      if (!item.is_string()) continue;
      std::string word = core::trim(item.get_ref<const std::string&>());
      if (word != "coding" && word != "technical" && word != "personal" && word != "business") {
        continue;
      }
      if (seen.insert(word).second) rebuilt.push_back(std::move(word));
    }
    if (!settings_values_equal(rebuilt, *work_types)) {
      *work_types = std::move(rebuilt);
      changed = true;
    }
  }
  auto skipped = onboarding.find("skippedSetup");
  if (skipped == onboarding.end() || !skipped->is_object()) {
    onboarding["skippedSetup"] =
        Json{{"ai", false}, {"computerControl", false}, {"google", false}, {"memory", false}};
    changed = true;
  } else {
    for (const char* key : {"ai", "computerControl", "google", "memory"}) {
      changed |= normalize_required_boolean_field(*skipped, key);
    }
    changed |= remove_keys_except(*skipped, {"ai", "computerControl", "google", "memory"});
  }
  changed |= remove_keys_except(onboarding, {"completed", "completedAt", "seenAt", "displayName",
                                             "workTypes", "skippedSetup"});
  return changed;
}

bool normalize_image_generation_model_settings(Json& settings) {
  if (!settings.is_object()) return false;
  const Json defaults = {{"providerId", "acp:codex"}, {"modelId", "gpt-5.5"}};
  auto it = settings.find("imageGenerationModel");
  if (it == settings.end()) {
    settings["imageGenerationModel"] = defaults;
    return false;
  }
  if (!it->is_object()) {
    *it = defaults;
    return true;
  }
  bool changed = normalize_required_string_field(*it, "providerId", "acp:codex");
  changed |= normalize_required_string_field(*it, "modelId", "gpt-5.5");
  return changed;
}

bool normalize_persisted_app_settings(Json& settings) {
  return normalize_persisted_app_settings(settings, default_sink());
}

bool normalize_persisted_app_settings(Json& settings, const NostrKeySink& sink) {
  bool changed = false;
  if (settings.is_object()) {
    changed |= settings.erase("agentAppControlProactiveMode") > 0;
    changed |= settings.erase("hasCompletedOnboarding") > 0;
  }
  changed |= normalize_shell_approval_rules(settings);
  changed |= normalize_hotkey_settings(settings);
  changed |= normalize_google_connection(settings);
  changed |= normalize_google_connection_preferences(settings);
  changed |= normalize_onboarding_settings(settings);
  changed |= normalize_nostr_integration(settings, sink);
  changed |= normalize_imessage_watcher(settings);
  if (!settings.is_object()) return changed;
  changed |= normalize_canvas_connection(settings);
  changed |= normalize_memory_keys(settings);
  changed |= normalize_image_generation_model_settings(settings);
  changed |= normalize_approved_tools(settings);
  changed |= normalize_spotlight_app_settings(settings);
  changed |= normalize_keep_awake_settings(settings);
  changed |= normalize_zentova_voice_settings(settings);
  changed |= normalize_top_level_switches(settings);
  return changed;
}

Json default_app_settings() {
  Json settings = default_app_settings_base();
  // The built-in object holds no private key, so nothing reaches a secret store here.
  const NostrKeySink no_store = [](const std::string&) -> std::optional<std::string> {
    return std::string("the built-in settings carry no key");
  };
  normalize_shell_approval_rules(settings);
  normalize_google_connection(settings);
  normalize_google_connection_preferences(settings);
  normalize_onboarding_settings(settings);
  normalize_nostr_integration(settings, no_store);
  normalize_imessage_watcher(settings);
  normalize_keep_awake_settings(settings);
  normalize_image_generation_model_settings(settings);
  return settings;
}

}  // namespace zentova::infra
