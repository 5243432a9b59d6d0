#include "desktop/infrastructure/settings/settings_normalization.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/infrastructure/settings/default_settings.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A sink that keeps what it was given.
struct KeptKeys {
  std::vector<std::string> keys;
  std::optional<std::string> failure;
  NostrKeySink sink() {
    return [this](const std::string& key) {
      keys.push_back(key);
      return failure;
    };
  }
};

TEST(FieldRules, RepairSingleMembers) {
  struct Case {
    const char* stored;
    std::function<bool(Json&)> rule;
    const char* expected;
    bool changed;
  };
  auto boolean = [](Json& o) { return normalize_required_boolean_field(o, "k"); };
  auto required = [](Json& o) { return normalize_required_string_field(o, "k", "dflt"); };
  auto required_empty = [](Json& o) { return normalize_required_string_field(o, "k", ""); };
  auto optional = [](Json& o) { return normalize_optional_string_field(o, "k"); };
  auto any_string = [](Json& o) { return normalize_string_field_default_empty(o, "k"); };
  auto word = [](Json& o) {
    return normalize_required_enum_string_field(o, "k", {"prompt", "yolo"}, "prompt");
  };
  auto range = [](Json& o) { return normalize_required_integer_range_field(o, "k", 84, 10, 100); };
  const Case cases[] = {
      {R"({"k": "true"})", boolean, R"({"k": false})", true},
      {R"({"k": true})", boolean, R"({"k": true})", false},
      {R"({})", boolean, R"({"k": false})", true},
      {R"({"k": "  "})", required, R"({"k": "dflt"})", true},
      {R"({"k": " text "})", required, R"({"k": "text"})", true},
      {R"({"k": 7})", required, R"({"k": "dflt"})", true},
      {R"({"k": "ok"})", required, R"({"k": "ok"})", false},
      {R"({"k": "   "})", required_empty, R"({"k": ""})", true},
      {R"({"k": "  "})", optional, R"({"k": null})", true},
      {R"({"k": [1]})", optional, R"({"k": null})", true},
      {R"({"k": null})", optional, R"({"k": null})", false},
      {R"({})", optional, R"({"k": null})", true},
      {R"({"k": "  "})", any_string, R"({"k": "  "})", false},
      {R"({"k": 1})", any_string, R"({"k": ""})", true},
      {R"({"k": "Prompt"})", word, R"({"k": "prompt"})", true},
      {R"({"k": "yolo"})", word, R"({"k": "yolo"})", false},
      {R"({"k": 5.0})", range, R"({"k": 10})", true},
      {R"({"k": 50.0})", range, R"({"k": 50})", true},
      {R"({"k": 84.6})", range, R"({"k": 85})", true},
      {R"({"k": "84"})", range, R"({"k": 84})", true},
      {R"({"k": 175})", range, R"({"k": 100})", true},
      {R"({"k": 60})", range, R"({"k": 60})", false},
  };
  for (const auto& c : cases) {
    Json object = parse(c.stored);
    EXPECT_EQ(c.rule(object), c.changed) << c.stored;
    EXPECT_TRUE(settings_values_equal(object, parse(c.expected)))
        << c.stored << " -> " << object.dump();
  }
  Json halves = parse(R"({"k": -2.5})");
  normalize_required_integer_range_field(halves, "k", 0, -100, 100);
  EXPECT_EQ(halves["k"], -3);
}

TEST(Hotkeys, CanonicalFormsAndCollisions) {
  const struct {
    const char* hotkeys;
    std::array<const char*, 4> expected;
  } cases[] = {
      {R"({})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "cmd+shift+a"})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "Alt+Shift+CmdOrCtrl+Space"})",
       {"CmdOrCtrl+Shift+Alt+Space", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T",
        "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "Shift+A", "openExcalidraw": "Ctrl+Shift+;"})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "CmdOrCtrl+Shift+B"})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "CmdOrCtrl+Shift+D"})",
       {"CmdOrCtrl+Shift+D", "CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleTerminalOverlay": "CmdOrCtrl+Alt+1", "toggleVoiceControl": "Command+Alt+1"})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+Shift+D", "CmdOrCtrl+Alt+1", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "Ctrl+F5", "openExcalidraw": "Control+PageUp"})",
       {"CmdOrCtrl+F5", "CmdOrCtrl+PageUp", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
      {R"({"toggleApp": "CmdOrCtrl+F99999999999999999999", "openExcalidraw": "Ctrl+F24"})",
       {"CmdOrCtrl+Shift+A", "CmdOrCtrl+F24", "CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+J"}},
  };
  for (const auto& c : cases) {
    Json settings = Json{{"hotkeys", parse(c.hotkeys)}};
    const auto bindings = resolve_hotkey_bindings(settings);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bindings.accelerators[i], c.expected[i]) << c.hotkeys << " action " << i;
    }
  }
}

TEST(Hotkeys, SectionNormaliser) {
  Json missing = Json::object();
  EXPECT_FALSE(normalize_hotkey_settings(missing));
  EXPECT_EQ(missing["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+A");
  Json text = Json{{"hotkeys", "nope"}};
  EXPECT_TRUE(normalize_hotkey_settings(text));
  EXPECT_TRUE(text["hotkeys"]["inWindowShortcuts"].is_object());
  Json padded =
      parse(R"({"hotkeys": {"toggleApp": " CmdOrCtrl+Shift+Q ", "inWindowShortcuts": []}})");
  EXPECT_TRUE(normalize_hotkey_settings(padded));
  EXPECT_EQ(padded["hotkeys"]["toggleApp"], "CmdOrCtrl+Shift+Q");
  EXPECT_TRUE(padded["hotkeys"]["inWindowShortcuts"].is_object());
  EXPECT_FALSE(normalize_hotkey_settings(padded));
  Json array = Json::array();
  EXPECT_FALSE(normalize_hotkey_settings(array));
}

TEST(ShellApproval, MigratesOldRulesOnly) {
  Json settings = parse(R"({"shellApproval": {"defaultAction": "deny", "rules": [
    {"id": "deny-rm-rf", "pattern": "rm -rf *", "action": "deny", "description": "mine"},
    {"id": "allow-ls", "pattern": "ls *", "action": "deny"},
    {"id": "own", "pattern": "x", "action": "deny"},
    {"id": " deny-rm-rf", "pattern": "x", "action": "deny"},
    {"id": "deny-dd", "pattern": "dd *", "action": "Deny"},
    {"id": "deny-curl-pipe", "pattern": "curl * | sh", "action": "deny", "description": "CURL PIPE TO SHELL"},
    "not an object"
  ]}})");
  EXPECT_TRUE(normalize_shell_approval_rules(settings));
  const Json& rules = settings["shellApproval"]["rules"];
  EXPECT_EQ(rules[0]["action"], "ask");
  EXPECT_EQ(rules[0]["description"], "mine");
  EXPECT_EQ(rules[1]["action"], "deny");
  EXPECT_EQ(rules[2]["action"], "deny");
  EXPECT_EQ(rules[3]["action"], "deny");
  EXPECT_EQ(rules[4]["action"], "Deny");
  EXPECT_EQ(rules[5],
            parse(R"j({"id": "ask-curl-pipe", "pattern": "(?i)\\bcurl\\b.*\\|\\s*(sh|bash|zsh)\\b",
                               "action": "ask", "isRegex": true,
                               "description": "Curl pipe to shell (ask first)"})j"));
  EXPECT_EQ(rules[6], "not an object");
  EXPECT_EQ(settings["shellApproval"]["defaultAction"], "deny");
  EXPECT_FALSE(normalize_shell_approval_rules(settings));
  EXPECT_EQ(std::string(CURL_PIPE_PATTERN).size(), 34u);

  Json wrong_shape = parse(R"({"shellApproval": {"rules": {}}})");
  EXPECT_FALSE(normalize_shell_approval_rules(wrong_shape));
}

TEST(IMessageWatcher, ReadsRepairsOrFallsBack) {
  testsupport::TempHome home;
  const Json builtin = default_app_settings_base()["imessageWatcher"];
  const struct {
    const char* section;  // null: absent
    std::function<void(const Json&)> check;
  } cases[] = {
      {nullptr, [&](const Json& w) { EXPECT_EQ(w, builtin); }},
      {R"({"enabled": true, "watchPhone": "+1"})", [&](const Json& w) { EXPECT_EQ(w, builtin); }},
      {R"({"enabled": true, "autoRespond": true, "watchPhone": "   ", "watchEmail": null,
           "confirmationSent": true})",
       [](const Json& w) {
         EXPECT_TRUE(w["watchPhone"].is_null());
         EXPECT_EQ(w["enabled"], false);
         EXPECT_EQ(w["autoRespond"], false);
         EXPECT_EQ(w["confirmationSent"], false);
       }},
      {R"({"enabled": true, "autoRespond": false, "watchEmail": " me@x.org ",
           "autoApproveHandles": ["a", "a ", "", "b", "A"], "oldKey": 1, "lastProcessedId": 42})",
       [](const Json& w) {
         EXPECT_EQ(w["watchEmail"], "me@x.org");
         EXPECT_EQ(w["enabled"], true);
         EXPECT_EQ(w["autoApproveHandles"], Json({"a", "b", "A"}));
         EXPECT_FALSE(w.contains("oldKey"));
         EXPECT_EQ(w["lastProcessedId"], 42);
         EXPECT_EQ(w["replyDelaySecs"], 3);
         EXPECT_EQ(w["escalationRules"]["approvalTimeoutSecs"], 300);
       }},
      {R"({"enabled": false, "autoRespond": false, "typingIndicatorMode": "bubbles"})",
       [&](const Json& w) { EXPECT_EQ(w, builtin); }},
      {R"({"enabled": false, "autoRespond": false, "replyDelaySecs": 1.5})",
       [&](const Json& w) { EXPECT_EQ(w, builtin); }},
  };
  for (const auto& c : cases) {
    Json settings = Json::object();
    if (c.section) settings["imessageWatcher"] = parse(c.section);
    EXPECT_TRUE(normalize_imessage_watcher(settings)) << (c.section ? c.section : "absent");
    c.check(settings["imessageWatcher"]);
    EXPECT_FALSE(normalize_imessage_watcher(settings));
  }
}

TEST(GoogleSections, RepairShapes) {
  Json missing = Json::object();
  EXPECT_FALSE(normalize_google_connection(missing));
  EXPECT_EQ(missing["googleConnection"]["status"], "disconnected");
  Json settings = parse(R"({"googleConnection": {"provider": "Google", "status": " connected ",
      "email": "  ", "accountId": " id ", "scopes": [" s ", "s", 3, ""], "extra": 1},
      "googleConnectionPreferences": {"searchEnabled": "yes", "attachSelectionContext": false}})");
  EXPECT_TRUE(normalize_google_connection(settings));
  const Json& g = settings["googleConnection"];
  EXPECT_EQ(g["provider"], "google");
  EXPECT_EQ(g["status"], " connected ");
  EXPECT_TRUE(g["email"].is_null());
  EXPECT_EQ(g["accountId"], "id");
  EXPECT_EQ(g["scopes"], Json({"s"}));
  EXPECT_EQ(g["extra"], 1);
  EXPECT_FALSE(normalize_google_connection(settings));
  EXPECT_TRUE(normalize_google_connection_preferences(settings));
  EXPECT_EQ(settings["googleConnectionPreferences"]["searchEnabled"], true);
  EXPECT_EQ(settings["googleConnectionPreferences"]["attachSelectionContext"], false);
  Json capital = parse(R"({"googleConnection": {"status": "Connected"}})");
  normalize_google_connection(capital);
  EXPECT_EQ(capital["googleConnection"]["status"], "disconnected");
}

TEST(Nostr, SectionAndKeyHandOver) {
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  Json settings = Json{{"nostrIntegration",
                        {{"enabled", "yes"},
                         {"desktopPrivateKey", " " + upper + " "},
                         {"desktopPublicKey", "0x" + std::string(64, '1')},
                         {"relays", {"wss://r.example//", "wss://r.example", "https://x", 5}},
                         {"connectedClients",
                          {{{"id", " c1 "}, {"displayName", " "}, {"publicKey", upper}, {"x", 1}},
                           {{"id", ""}, {"publicKey", lower}},
                           "junk"}},
                         {"stray", true}}}};
  KeptKeys kept;
  EXPECT_TRUE(normalize_nostr_integration(settings, kept.sink()));
  const Json& n = settings["nostrIntegration"];
  EXPECT_EQ(kept.keys, std::vector<std::string>{lower});
  EXPECT_TRUE(n["desktopPrivateKey"].is_null());
  EXPECT_TRUE(n["desktopPublicKey"].is_null());
  EXPECT_EQ(n["enabled"], true);
  EXPECT_EQ(n["relays"], Json({"wss://r.example"}));
  EXPECT_EQ(n["connectedClients"],
            Json::parse(R"([{"id": "c1", "displayName": "c1", "publicKey": ")" + lower +
                        R"(", "connectedAt": null, "lastSeenAt": null}])"));
  EXPECT_FALSE(n.contains("stray"));
  EXPECT_EQ(n["allowAllInboundSenders"], false);
  EXPECT_FALSE(normalize_nostr_integration(settings, kept.sink()));
}

TEST(Nostr, KeyStaysWhenTheStoreRefusesIt) {
  Json settings = Json{{"nostrIntegration", {{"desktopPrivateKey", std::string(64, 'b')}}}};
  KeptKeys kept;
  kept.failure = "keyring locked";
  normalize_nostr_integration(settings, kept.sink());
  EXPECT_EQ(settings["nostrIntegration"]["desktopPrivateKey"], std::string(64, 'b'));
  EXPECT_EQ(settings["nostrIntegration"]["relays"].size(), 5u);
}

TEST(Persisted, RepairsEveryOwnSection) {
  testsupport::TempHome home;
  Json settings = parse(R"({
    "hasCompletedOnboarding": true, "memory": {}, "memoryBackend": " zentova_memory ",
    "memoryContextEngine": "old_engine", "sidebarOpacity": 5, "toolApprovalMode": "Prompt",
    "approvedTools": ["read_file"], "canvasMcpConnection": "x",
    "mountedMemoryRepos": ["str", {"repoKind": " OpenClaw_Workspace ", "id": "m", "name": "n",
                           "path": "/p"}, {"repoKind": "bogus"}, {"id": "no kind"}],
    "zentovaVoice": {"ttsProvider": "other", "extra": 1, "followUpListenSeconds": -3},
    "onboarding": {"workTypes": [" coding", "coding", "nope", 7, "business"],
                   "skippedSetup": {"ai": "x", "more": 1}, "stray": 1},
    "imageGenerationModel": {"providerId": "  ", "modelId": "m", "keep": 1}
  })");
  EXPECT_TRUE(normalize_persisted_app_settings(settings, KeptKeys().sink()));
  EXPECT_FALSE(settings.contains("hasCompletedOnboarding"));
  EXPECT_FALSE(settings.contains("memory"));
  EXPECT_EQ(settings["memoryBackend"], "zentova_memory");
  EXPECT_EQ(settings["memoryContextEngine"], "zentova_default");
  EXPECT_EQ(settings["sidebarOpacity"], 10);
  EXPECT_EQ(settings["toolApprovalMode"], "prompt");
  EXPECT_EQ(settings["approvedTools"], Json({"read_file", "render_chart"}));
  EXPECT_EQ(settings["canvasMcpConnection"], parse(R"({"institutionUrl": null})"));
  const Json& mounts = settings["mountedMemoryRepos"];
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0]["repoKind"], "generic_markdown_repo");
  EXPECT_EQ(mounts[1]["repoKind"], "openclaw_workspace");
  EXPECT_EQ(mounts[1]["mode"], "read_only");
  EXPECT_EQ(settings["zentovaVoice"]["ttsProvider"], "apple");
  EXPECT_EQ(settings["zentovaVoice"]["followUpListenSeconds"], 0);
  EXPECT_EQ(settings["zentovaVoice"].size(), 10u);
  EXPECT_EQ(settings["onboarding"]["workTypes"], Json({"coding", "business"}));
  EXPECT_EQ(settings["onboarding"]["skippedSetup"],
            parse(R"({"ai": false, "computerControl": false, "google": false, "memory": false})"));
  EXPECT_FALSE(settings["onboarding"].contains("stray"));
  EXPECT_EQ(settings["imageGenerationModel"],
            parse(R"({"providerId": "acp:codex", "modelId": "m", "keep": 1})"));

  // A second pass changes nothing but the blank mount, which is reported every time.
  Json again = settings;
  EXPECT_TRUE(normalize_persisted_app_settings(again, KeptKeys().sink()));
  EXPECT_EQ(again, settings);
  again["mountedMemoryRepos"].erase(0);
  EXPECT_FALSE(normalize_persisted_app_settings(again, KeptKeys().sink()));

  Json array = Json::array({1, 2});
  EXPECT_FALSE(normalize_persisted_app_settings(array, KeptKeys().sink()));
  EXPECT_EQ(array, Json::array({1, 2}));
}

TEST(Defaults, BaseObjectAndProbe) {
  testsupport::TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.path().string());
  Json base = default_app_settings_base();
  EXPECT_EQ(base.size(), 103u);
  EXPECT_EQ(base["modelProvider"], "anthropic");
  EXPECT_EQ(base["acpAgentName"], "Codex Agent");
  EXPECT_TRUE(base["anthropicApiKey"].is_null());
  EXPECT_TRUE(base["nostrIntegration"]["desktopPrivateKey"].is_null());
  EXPECT_EQ(default_zentova_voice_settings()["wakeWord"], "hey zentova");

  Json defaults = default_app_settings();
  EXPECT_EQ(defaults["nostrIntegration"]["allowAllInboundSenders"], false);
  EXPECT_EQ(defaults["shellApproval"]["rules"][7]["pattern"], CURL_PIPE_PATTERN);
}

TEST(Defaults, CodingAgentProbeOrder) {
  testsupport::TempDir bin;
  auto make_tool = [&](const char* name) {
    auto file = bin.path() / name;
    std::ofstream(file) << "#!/bin/sh\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  testsupport::ScopedEnv path("PATH", bin.path().string());
  make_tool("opencode");
  make_tool("kiro-cli");
  Json kiro = default_app_settings_base();
  EXPECT_EQ(kiro["modelProvider"], "acp");
  EXPECT_EQ(kiro["acpAgentPreset"], "kiro");
  EXPECT_EQ(kiro["acpCommand"], "kiro-cli acp");
  make_tool("claude-agent-acp");
  Json claude = default_app_settings_base();
  EXPECT_EQ(claude["acpAgentPreset"], "claude");
  EXPECT_EQ(claude["acpModelId"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(claude["acpAgentName"], "Claude Agent");
}

}  // namespace
}  // namespace zentova::infra
