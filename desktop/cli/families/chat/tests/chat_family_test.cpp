#include "desktop/cli/families/chat/chat_family.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

CliCommand chat(Words words) { return CliCommand{CliFamily::Chat, std::move(words)}; }

TEST(ChatRunRequestTest, ParsingTable) {
  struct Case {
    Words words;
    std::string message;  // expected message, or the error text when `error`
    bool error = false;
  };
  const std::string positional =
      "Unexpected chat run positional argument '{}'. Attach files with --file/--folder or quote "
      "the message as one argument.";
  auto unexpected = [&](const std::string& word) {
    std::string text = positional;
    return text.replace(text.find("{}"), 2, word);
  };
  const std::string empty =
      "chat run requires --message text, a positional message, or at least one attachment";
  const Case cases[] = {
      {{"run", "hello", "world"}, unexpected("world"), true},
      {{"run", "hello world"}, "hello world"},
      {{"run", "hello", "--message", "hi"}, unexpected("hello"), true},
      {{"run", "", "hello"}, "hello"},
      {{"run", "--message", "   "}, empty, true},
      {{"run", "--message"}, "--message requires a value", true},
      {{"run", "--message=hi"}, "Unknown chat run flag '--message=hi'", true},
      {{"run", "-v"}, "-v"},
      {{"run", "--file"}, "--file requires a value", true},
      {{"run", "hi", "--no-stream", "--provider", "p"}, "hi"},
      {{"run", "--attachments-json", "[]"}, empty, true},
      {{"run", "--attachments-json", R"({"path":"/tmp/a.png"})"},
       "Invalid input attachments JSON. Expected a CLI response, result object, inputAttachments "
       "array, or single attachment object.",
       true},
      {{"run", "--attachments-json", R"([{"kind":"sound","path":"x"}])"},
       "Invalid input attachments: unknown variant `sound`, expected one of `image`, `video`, "
       "`audio`, `document`",
       true},
  };
  for (const auto& c : cases) {
    auto request = parse_chat_run_request(chat(c.words));
    if (c.error) {
      ASSERT_FALSE(request) << c.words.back();
      EXPECT_EQ(request.error(), c.message);
    } else {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(request->message, c.message);
    }
  }
}

TEST(ChatRunRequestTest, MessageFileFlagsAndWrappedAttachments) {
  testsupport::TempHome home;
  std::ofstream(home.path() / "notes.txt") << "from the file";
  auto request = parse_chat_run_request(
      chat({"run", "--message", "hi", "--message-file", "~/notes.txt", "--cwd", "~/w",
            "--session-id", "s1", "--no-stream", "--model", "m"}));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->message, "from the file");
  EXPECT_EQ(request->working_dir, (home.path() / "w").string());
  EXPECT_EQ(request->session_id, "s1");
  EXPECT_EQ(request->model, "m");
  EXPECT_TRUE(request->no_stream);

  auto missing = parse_chat_run_request(chat({"run", "--message-file", "/nonexistent/x"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Failed to read chat message file /nonexistent/x: ", 0), 0u);

  const std::string envelope =
      R"({"status":"ok","result":{"inputAttachments":[{"kind":"image","path":"/tmp/a.png"}]}})";
  auto wrapped = parse_chat_run_request(chat({"run", "--attachments-json", envelope}));
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ(wrapped->message, "");
  ASSERT_EQ(wrapped->input_attachments.size(), 1u);
  EXPECT_EQ(wrapped->input_attachments[0].kind, "image");
  EXPECT_EQ(wrapped->input_attachments[0].path, "/tmp/a.png");
}

TEST(ChatSessionIdTest, SessionIdRule) {
  const std::string needs =
      "chat stop requires a session id as positional argument 1 or --session-id VALUE";
  const std::pair<Words, std::optional<std::string>> cases[] = {
      {{"stop", "s1"}, "s1"},
      {{"stop", "--session-id", "s2", "s1"}, "s2"},
      {{"stop", "--session-id", ""}, std::nullopt},
      {{"stop", ""}, ""},
      {{"stop", "--foo"}, std::nullopt},
      {{"stop"}, std::nullopt},
  };
  for (const auto& [words, id] : cases) {
    auto got = required_chat_session_id(chat(words));
    if (id) {
      EXPECT_EQ(got.value(), *id);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().ends_with(
          "requires a session id as positional argument 1 or --session-id VALUE"))
          << got.error();
    }
  }
  EXPECT_EQ(required_chat_session_id(chat({"stop"})).error(), needs);
}

TEST(ChatFamilyTest, RunHandsTheRequestToTheRunnerAndShapesTheResult) {
  cli_runtime::CliTurnArgs seen;
  std::string seen_message;
  const HeadlessChatCliRunner runner = [&](cli_runtime::CliTurnArgs args, const std::string& m,
                                           const std::vector<cli_runtime::InputAttachment>&)
      -> tl::expected<cli_runtime::CliChatTurnOutput, std::string> {
    seen = args;
    seen_message = m;
    if (m == "fail") return tl::unexpected(std::string("provider down"));
    return cli_runtime::CliChatTurnOutput{"done", "prov", "model", 0};
  };
  auto ok = execute_chat_command_with_runner(
      chat({"run", "  go  ", "--session-id", "s1", "--provider", "p"}), CliEventFormat::Ndjson,
      runner);
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(seen_message, "go");
  EXPECT_EQ(seen.event_format, CliEventFormat::Ndjson);
  EXPECT_EQ(seen.session_id, "s1");
  EXPECT_EQ(seen.provider, "p");
  EXPECT_EQ(*ok.result, (json{{"reply", "done"},
                              {"providerId", "prov"},
                              {"modelId", "model"},
                              {"sessionId", "s1"},
                              {"loadedImageCount", 0},
                              {"contexts", json::array()},
                              {"inputAttachments", json::array()}}));
  auto failed =
      execute_chat_command_with_runner(chat({"send", "fail"}), CliEventFormat::Human, runner);
  EXPECT_FALSE(failed.is_ok());
  EXPECT_EQ(failed.message, "provider down");

  auto repl = execute_chat_command_with_runner(chat({"repl"}), CliEventFormat::Human, runner);
  EXPECT_EQ(repl.status, CliCommandStatus::UnsupportedInHeadless);
  EXPECT_EQ(repl.message,
            "chat repl is handled by the top-level CLI runtime before command dispatch.");
}

TEST(ChatFamilyTest, SessionCommandsAgainstTheLedger) {
  testsupport::TempHome home;
  const HeadlessChatCliRunner unused;
  auto stop =
      execute_chat_command_with_runner(chat({"stop", "nope"}), CliEventFormat::Human, unused);
  ASSERT_TRUE(stop.is_ok());
  EXPECT_EQ(*stop.result, (json{{"sessionId", "nope"},
                                {"found", false},
                                {"status", nullptr},
                                {"stopEffect", "missing_ledger"}}));
  auto bad =
      execute_chat_command_with_runner(chat({"events", "a b"}), CliEventFormat::Human, unused);
  EXPECT_EQ(bad.message,
            "Headless chat session id may only contain letters, numbers, '.', '_', ':', or '-'.");
  auto close = execute_chat_command_with_runner(chat({"close-session", "nope"}),
                                                CliEventFormat::Human, unused);
  EXPECT_EQ(close.message, "Headless chat session 'nope' does not exist.");
  auto unknown =
      execute_chat_command_with_runner(chat({"frobnicate"}), CliEventFormat::Human, unused);
  EXPECT_FALSE(unknown.is_ok());
  EXPECT_NE(unknown.message->find("frobnicate"), std::string::npos);
}

}  // namespace
}  // namespace zentova::cli
