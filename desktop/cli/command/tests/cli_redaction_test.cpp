#include "desktop/cli/command/cli_redaction.hpp"

#include <gtest/gtest.h>

#include "desktop/cli/command/cli_command.hpp"

namespace zentova::cli {
namespace {

using Words = std::vector<std::string>;

TEST(CliRedactionTest, CommandPathMasking) {
  struct Case {
    CliFamily family;
    Words args;
    Words expected;
  };
  const Case cases[] = {
      {CliFamily::Extensions,
       {"secrets", "save", "--name", "MY_TOKEN", "--value", "s3cr3t"},
       {"extensions", "secrets", "save", "--name", "MY_TOKEN", "--value", "[redacted]"}},
      // Joined with "=": the flag name stays; a flag in capitals is not sensitive.
      {CliFamily::Mcp,
       {"call", "--token=abc", "--TOKEN=abc"},
       {"mcp", "call", "--token=[redacted]", "--TOKEN=abc"}},
      // A sensitive flag masks the next argument even when it is a flag; the one after that
      // is judged again.
      {CliFamily::Tools,
       {"call", "--payload", "--json-ish", "--input", "x", "plain"},
       {"tools", "call", "--payload", "[redacted]", "--input", "[redacted]", "plain"}},
      // A sensitive flag as the last argument leaves nothing to mask.
      {CliFamily::Tools, {"call", "--api-key"}, {"tools", "call", "--api-key"}},
      {CliFamily::Settings,
       {"set", "providers.openai.apiKey", "sk-1"},
       {"settings", "set", "providers.openai.apiKey", "[redacted]"}},
      {CliFamily::Settings, {"set", "theme", "dark"}, {"settings", "set", "theme", "dark"}},
      {CliFamily::Settings,
       {"set", "nostrIntegration.desktopPrivateKey", std::string(64, 'a')},
       {"settings", "set", "nostrIntegration.desktopPrivateKey", "[redacted]"}},
      // A header list keeps its names.
      {CliFamily::Settings,
       {"set", "telemetryOtelHeaders", "Authorization=Bearer abc,x-team=blue"},
       {"settings", "set", "telemetryOtelHeaders", "Authorization=[redacted],x-team=[redacted]"}},
      {CliFamily::Settings,
       {"get", "providers.openai.apiKey"},
       {"settings", "get", "providers.openai.apiKey"}},
      // Only "settings set" masks the value after a secret key.
      {CliFamily::Memory, {"set", "apiKey", "v"}, {"memory", "set", "apiKey", "v"}},
      {CliFamily::Chat,
       {"run", "--header=Bearer abc.def", "Authorization: bearer xyz"},
       {"chat", "run", "--header=Bearer [redacted]", "Authorization: Bearer [redacted]"}},
      {CliFamily::Desktop, {}, {"desktop"}},
  };
  for (const auto& c : cases) {
    CliCommand command{c.family, c.args};
    EXPECT_EQ(command.command_path(), c.expected);
  }
}

TEST(CliRedactionTest, MaskingLeavesArgumentsAsTyped) {
  CliCommand command{CliFamily::Extensions, {"secrets", "save", "--value", "v"}};
  (void)command.command_path();
  EXPECT_EQ(command.args, (Words{"secrets", "save", "--value", "v"}));
}

TEST(CliRedactionTest, SensitiveFlagsAndKeys) {
  for (std::string_view flag :
       {"--token", "--input", "--value", "--apiKey", "--secret", "--api-key", "--api_key",
        "--payload", "--request", "--password", "--arguments", "--input-json", "--accessToken",
        "--access-token", "--access_token"}) {
    EXPECT_TRUE(is_sensitive_cli_flag(flag)) << flag;
  }
  for (std::string_view flag : {"--Token", "--name", "token", "--tokens", ""}) {
    EXPECT_FALSE(is_sensitive_cli_flag(flag)) << flag;
  }
  for (std::string_view key :
       {"openai.apiKey", "API_KEY", "githubToken", "client-secret", "db.Password", "awsCredentials",
        "nostrIntegration.desktopPrivateKey", "ssh_private_key"}) {
    EXPECT_TRUE(is_sensitive_cli_key(key)) << key;
  }
  for (std::string_view key : {"theme", "showInDock", "api", ""}) {
    EXPECT_FALSE(is_sensitive_cli_key(key)) << key;
  }
}

TEST(CliRedactionTest, BearerText) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"HTTP 401: Bearer sk-live-123 rejected", "HTTP 401: Bearer [redacted] rejected"},
      {"bearer abc", "Bearer [redacted]"},
      {"BEARER abc\tnext", "Bearer [redacted]\tnext"},
      {"a Bearer x and Bearer y", "a Bearer [redacted] and Bearer [redacted]"},
      {"no secret here", "no secret here"},
      {"Bearer", "Bearer"},
      {"Bearer\tabc", "Bearer\tabc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_cli_secret_text(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zentova::cli

namespace zentova::cli {
namespace {

// Results and echoed commands share one rule: the same key masks the same way in both.
TEST(CliRedactionTest, ResultValuesMaskSecretsAndHeaderValues) {
  const core::Json settings = core::Json::parse(R"({
    "nostrIntegration": {"desktopPrivateKey": "abcd", "relays": ["wss://r"]},
    "telemetryOtelHeaders": "Authorization=Bearer abc, x-team=blue,,bare",
    "extraHeaders": {"X-Api": "v", "n": 3},
    "list": [{"private_key": "k"}, {"name": "n"}],
    "emptyToken": ""
  })");
  const core::Json masked = mask_cli_secret_values(settings);
  EXPECT_EQ(masked["nostrIntegration"]["desktopPrivateKey"], "[redacted]");
  EXPECT_EQ(masked["nostrIntegration"]["relays"][0], "wss://r");
  EXPECT_EQ(masked["telemetryOtelHeaders"],
            "Authorization=[redacted], x-team=[redacted],,[redacted]");
  EXPECT_EQ(masked["extraHeaders"]["X-Api"], "[redacted]");
  EXPECT_EQ(masked["extraHeaders"]["n"], 3);
  EXPECT_EQ(masked["list"][0]["private_key"], "[redacted]");
  EXPECT_EQ(masked["list"][1]["name"], "n");
  EXPECT_EQ(masked["emptyToken"], "");
  EXPECT_EQ(mask_cli_value("telemetryOtelHeaders", "Authorization=Bearer abc"),
            "Authorization=[redacted]");
  EXPECT_EQ(mask_cli_text("theme", "dark"), "dark");
}

}  // namespace
}  // namespace zentova::cli
