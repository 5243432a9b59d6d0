#include "desktop/cli/command/cli_response.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli/command/cli_guards.hpp"

namespace zentova::cli {
namespace {

std::string render(const CliCommandResponse& response, CliOutputMode mode) {
  auto text = render_cli_command_response(response, mode);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

const CliCommand kProvidersList{CliFamily::Providers, {"list"}};

TEST(CliResponseTest, PrintedForms) {
  struct Case {
    std::string name;
    CliCommandResponse response;
    std::string human;
    std::string json;
  };
  const Case cases[] = {
      {"ok null result", CliCommandResponse::ok(kProvidersList, Json()), "null\n",
       R"({"status":"ok","family":"providers","command":["providers","list"],"result":null})"
       "\n"},
      {"message and result",
       CliCommandResponse::ok_message(kProvidersList, Json{{"a", 1}}, "Saved."), "Saved.\n",
       R"({"status":"ok","family":"providers","command":["providers","list"],"message":"Saved.","result":{"a":1}})"
       "\n"},
      {"error has no result key", CliCommandResponse::error(kProvidersList, "boom"), "boom\n",
       R"({"status":"error","family":"providers","command":["providers","list"],"message":"boom"})"
       "\n"},
      {"unsupported", CliCommandResponse::unsupported(kProvidersList, "use the app"),
       "use the app\n",
       R"({"status":"unsupported_in_headless","family":"providers","command":["providers","list"],"message":"use the app"})"
       "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.response, CliOutputMode::Human), c.human) << c.name;
    EXPECT_EQ(render(c.response, CliOutputMode::Json), c.json) << c.name;
  }
}

TEST(CliResponseTest, StatusNameWhenNeitherMessageNorResult) {
  CliCommandResponse response = CliCommandResponse::error(kProvidersList, "x");
  response.message.reset();
  EXPECT_EQ(render(response, CliOutputMode::Human), "Error\n");
  response.status = CliCommandStatus::UnsupportedInHeadless;
  EXPECT_EQ(render(response, CliOutputMode::Human), "UnsupportedInHeadless\n");
  response.status = CliCommandStatus::Ok;
  EXPECT_EQ(render(response, CliOutputMode::Human), "Ok\n");
}

TEST(CliResponseTest, ResultKeysSortedEnvelopeKeysInOrder) {
  Json result = Json::object();
  result["zeta"] = 1;
  result["alpha"] = Json::array();
  result["providerId"] = "p";
  result["models"] = Json::object();
  const auto response = CliCommandResponse::ok_message(kProvidersList, result, "m");
  EXPECT_EQ(render(response, CliOutputMode::Pretty),
            "{\n"
            "  \"status\": \"ok\",\n"
            "  \"family\": \"providers\",\n"
            "  \"command\": [\n"
            "    \"providers\",\n"
            "    \"list\"\n"
            "  ],\n"
            "  \"message\": \"m\",\n"
            "  \"result\": {\n"
            "    \"alpha\": [],\n"
            "    \"models\": {},\n"
            "    \"providerId\": \"p\",\n"
            "    \"zeta\": 1\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(render(CliCommandResponse::ok(kProvidersList, result), CliOutputMode::Human),
            "{\n  \"alpha\": [],\n  \"models\": {},\n  \"providerId\": \"p\",\n  \"zeta\": 1\n}\n");
}

TEST(CliResponseTest, JsonIsOneLineWhateverTheTexts) {
  const auto response = CliCommandResponse::ok_message(
      CliCommand{CliFamily::Chat, {"run", "--message", "two\nlines\r\n"}},
      Json{{"text", "a\nb\u2028c"}, {"bad", std::string("\xff\xfe")}}, "line1\nline2");
  const std::string text = render(response, CliOutputMode::Json);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);  // invalid UTF-8 replaced
}

TEST(CliResponseTest, ErrorMessagesAreRedactedOthersKeptAsGiven) {
  const auto error =
      CliCommandResponse::error(kProvidersList, "request failed: Authorization Bearer sk-1");
  EXPECT_EQ(error.message, "request failed: Authorization Bearer [redacted]");
  for (auto mode : {CliOutputMode::Human, CliOutputMode::Json, CliOutputMode::Pretty}) {
    EXPECT_EQ(render(error, mode).find("sk-1"), std::string::npos);
  }
  EXPECT_EQ(CliCommandResponse::ok_message(kProvidersList, Json(), "Bearer x").message, "Bearer x");
  EXPECT_EQ(CliCommandResponse::unsupported(kProvidersList, "Bearer x").message, "Bearer x");
}

TEST(CliResponseTest, EnvelopeCommandIsMaskedPath) {
  const auto response = CliCommandResponse::ok(
      CliCommand{CliFamily::Extensions, {"secrets", "save", "--value", "hunter2"}}, Json(1));
  EXPECT_EQ(response.family, "extensions");
  EXPECT_EQ(response.command,
            (std::vector<std::string>{"extensions", "secrets", "save", "--value", "[redacted]"}));
}

struct Record {
  std::string name;
  int count = 0;
};
void to_json(Json& json, const Record& record) {
  json = Json{{"zeta", record.count}, {"name", record.name}};
}

TEST(CliResponseTest, OkConvertsValuesAndServiceJsonMapsErrors) {
  const auto response = CliCommandResponse::ok(kProvidersList, Record{"n", 2});
  EXPECT_EQ(
      render(response, CliOutputMode::Json),
      R"({"status":"ok","family":"providers","command":["providers","list"],"result":{"name":"n","zeta":2}})"
      "\n");
  const Result<Record, DomainError> failed = fail(DomainError::not_found("thing"));
  auto mapped = service_json(failed);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error(), DomainError::not_found("thing").to_string());
  const Result<Record, DomainError> good = Record{"x", 1};
  EXPECT_EQ(service_json(good).value(), (Json{{"name", "x"}, {"zeta", 1}}));
}

TEST(CliResponseTest, WriteReportsAFailedStream) {
  std::ostringstream ok_stream;
  ASSERT_TRUE(write_cli_command_response(CliCommandResponse::ok(kProvidersList, Json(1)),
                                         CliOutputMode::Json, ok_stream));
  EXPECT_EQ(ok_stream.str(),
            R"({"status":"ok","family":"providers","command":["providers","list"],"result":1})"
            "\n");
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(write_cli_command_response(CliCommandResponse::ok(kProvidersList, Json(1)),
                                          CliOutputMode::Json, broken));
}

TEST(CliGuardsTest, YesGuardsAndWindowOnlyAnswers) {
  const CliCommand unguarded{CliFamily::Workflows, {"delete", "wf-1"}};
  auto refused = check_cli_yes_guard(unguarded);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, CliCommandStatus::Error);
  EXPECT_EQ(refused->message, "workflows delete requires --yes to avoid accidental deletion.");
  EXPECT_EQ(refused->command, (std::vector<std::string>{"workflows", "delete", "wf-1"}));
  EXPECT_FALSE(check_cli_yes_guard(CliCommand{CliFamily::Workflows, {"delete", "wf-1", "--yes"}}));
  // Only the bare flag counts.
  EXPECT_TRUE(check_cli_yes_guard(CliCommand{CliFamily::Workflows, {"delete", "--yes=true"}}));
  EXPECT_FALSE(check_cli_yes_guard(CliCommand{CliFamily::Workflows, {"list"}}));
  EXPECT_EQ(cli_yes_guard_message(CliFamily::GitReview, "local-undo-turn"),
            "git-review local-undo-turn requires --yes because it changes local files.");
  EXPECT_EQ(cli_yes_guard_message(CliFamily::Plugins, "uninstall"),
            "plugins uninstall requires --yes to avoid accidental plugin deletion.");
  EXPECT_EQ(cli_headless_unsupported_message(CliFamily::Desktop, "open"),
            "Desktop open/focus/window operations require the app UI runtime and are not part "
            "of headless CLI parity.");
  EXPECT_EQ(cli_headless_unsupported_message(CliFamily::Spotlight, "icon"),
            cli_headless_unsupported_message(CliFamily::Spotlight, "open"));
  EXPECT_FALSE(cli_headless_unsupported_message(CliFamily::Desktop, "status"));
}

TEST(CliRegistryTest, RegisterAndNotAvailable) {
  CliFamilyRegistry registry;
  EXPECT_FALSE(registry.has_family(CliFamily::Settings));
  registry.register_family(CliFamily::Settings,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return CliCommandResponse::ok(command, Json("first"));
                           });
  registry.register_family(CliFamily::Settings,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return CliCommandResponse::ok(command, Json("second"));
                           });
  const CliCommand command{CliFamily::Settings, {"get"}};
  ASSERT_NE(registry.handler_for(CliFamily::Settings), nullptr);
  EXPECT_EQ((*registry.handler_for(CliFamily::Settings))(command, {}).result, Json("second"));
  EXPECT_EQ(cli_family_not_available(CliCommand{CliFamily::GitReview, {}}).message,
            "The git-review commands are not available yet in this build.");
}

}  // namespace
}  // namespace zentova::cli
