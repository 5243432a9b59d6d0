#include "desktop/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/commands/extension_secret_input.hpp"
#include "desktop/platform/headless_shell.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = platform::HeadlessShell::build({}, {.handle_signals = false});
    ASSERT_TRUE(built);
    shell_ = std::move(*built);
  }
  IpcReply call(const CommandTable& table, std::string name, IpcPayload payload) {
    return invoke_and_wait(table, shell_->app(), std::move(name), std::move(payload),
                           std::chrono::seconds(10));
  }
  std::string error_text(const IpcReply& reply) {
    EXPECT_FALSE(reply.has_value());
    if (reply) return {};
    return reply.error().is_string() ? reply.error().get<std::string>() : reply.error().dump();
  }
  std::unique_ptr<platform::HeadlessShell> shell_;
};

// A command that reads one required argument of the given type and echoes it.
template <class T>
CommandTable echo_table(std::string key) {
  CommandTable table;
  table.add_sync("echo_command", [key](CommandContext& ctx) -> CommandOutput {
    auto value = ctx.required<T>(key);
    if (!value) return fail(value.error());
    return json(*value);
  });
  return table;
}

TEST_F(CommandTableTest, RequiredArgumentFailuresUseTheFixedTexts) {
  struct Case {
    IpcPayload payload;
    std::string expected;
  };
  const std::string prefix = "invalid args `conversationId` for command `echo_command`: ";
  std::vector<Case> cases = {
      {json::object(), prefix + "command echo_command missing required key conversationId"},
      {json{{"conversation_id", "x"}},
       prefix + "command echo_command missing required key conversationId"},
      {json::array({"x"}), prefix + "command echo_command missing required key conversationId"},
      {BytesPayload{{1, 2}}, prefix +
                                 "command echo_command expected a value for key conversationId "
                                 "but the IPC call used a bytes payload"},
      {json{{"conversationId", nullptr}}, prefix + "invalid type: null, expected a string"},
      {json{{"conversationId", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {json{{"conversationId", json::object()}}, prefix + "invalid type: map, expected a string"},
  };
  auto table = echo_table<std::string>("conversationId");
  for (auto& c : cases) {
    EXPECT_EQ(error_text(call(table, "echo_command", c.payload)), c.expected);
  }
  auto ok = call(table, "echo_command", json{{"conversationId", "abc"}, {"extra", 1}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "\"abc\"");
}

TEST_F(CommandTableTest, IntegerArgumentsAreRangeChecked) {
  auto table = echo_table<std::uint32_t>("limit");
  EXPECT_EQ(*call(table, "echo_command", json{{"limit", 4294967295u}}), "4294967295");
  EXPECT_EQ(error_text(call(table, "echo_command", json{{"limit", 4294967296ull}})),
            "invalid args `limit` for command `echo_command`: invalid value: integer "
            "`4294967296`, expected u32");
  EXPECT_EQ(error_text(call(table, "echo_command", json{{"limit", -1}})),
            "invalid args `limit` for command `echo_command`: invalid value: integer `-1`, "
            "expected u32");
  EXPECT_EQ(error_text(call(table, "echo_command", json{{"limit", "7"}})),
            "invalid args `limit` for command `echo_command`: invalid type: string \"7\", "
            "expected u32");
}

TEST_F(CommandTableTest, OptionalArgumentTreatsAbsentAndNullAlikeAndStopsAtFirstFailure) {
  std::atomic<int> bodies{0};
  CommandTable table;
  table.add_sync("optional_command", [&](CommandContext& ctx) -> CommandOutput {
    auto first = ctx.optional<std::string>("first");
    if (!first) return fail(first.error());
    auto second = ctx.required<bool>("second");
    if (!second) return fail(second.error());
    ++bodies;
    return json{{"first", first->value_or("<none>")}, {"second", *second}};
  });
  EXPECT_EQ(*call(table, "optional_command", json{{"second", true}}),
            R"({"first":"<none>","second":true})");
  EXPECT_EQ(*call(table, "optional_command", json{{"first", nullptr}, {"second", false}}),
            R"({"first":"<none>","second":false})");
  // The first failure is reported; the body does not run.
  EXPECT_EQ(error_text(call(table, "optional_command", json{{"first", 1}})),
            "invalid args `first` for command `optional_command`: invalid type: integer `1`, "
            "expected a string");
  EXPECT_EQ(error_text(call(table, "optional_command", BytesPayload{})),
            "invalid args `first` for command `optional_command`: command optional_command "
            "expected a value for key first but the IPC call used a bytes payload");
  EXPECT_EQ(bodies.load(), 2);
}

TEST_F(CommandTableTest, LookupIsExactAndUnknownNamesAreNotTaken) {
  CommandTable table;
  table.add_sync("list_self_evolution_proposals",
                 [](CommandContext&) -> CommandOutput { return 1; });
  table.add_sync("list_self_evolution_proposals_raw",
                 [](CommandContext&) -> CommandOutput { return 2; });
  EXPECT_EQ(*call(table, "list_self_evolution_proposals", json::object()), "1");
  EXPECT_EQ(*call(table, "list_self_evolution_proposals_raw", json::object()), "2");
  for (std::string name :
       {"List_self_evolution_proposals", "list_self_evolution_proposals ",
        "list_self_evolution_proposal", "list_self_evolution_proposalsx", "", "nope"}) {
    EXPECT_EQ(error_text(call(table, name, json::object())), "Command " + name + " not found");
  }
  CommandInvocation invocation;
  invocation.command = "nope";
  EXPECT_FALSE(table.dispatch(std::move(invocation)));
}

TEST_F(CommandTableTest, SyncRepliesBeforeDispatchReturnsAsyncRepliesFromItsTask) {
  CommandTable table;
  std::atomic<bool> release{false};
  table.add_sync("sync_command", [](CommandContext&) -> CommandOutput { return "done"; });
  table.add_async("async_command", [&](CommandContext&) -> CommandOutput {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "later";
  });
  std::optional<IpcReply> sync_reply;
  CommandInvocation sync_call{"sync_command", json::object(), &shell_->app(), "main",
                              CommandReply("sync_command", [&](IpcReply r) { sync_reply = r; })};
  EXPECT_TRUE(table.dispatch(std::move(sync_call)));
  ASSERT_TRUE(sync_reply.has_value());
  EXPECT_EQ(**sync_reply, "\"done\"");

  std::atomic<bool> async_replied{false};
  CommandInvocation async_call{
      "async_command", json::object(), &shell_->app(), "main",
      CommandReply("async_command", [&](IpcReply) { async_replied = true; })};
  EXPECT_TRUE(table.dispatch(std::move(async_call)));
  EXPECT_FALSE(async_replied.load());
  release = true;
  for (int i = 0; i < 2000 && !async_replied; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(async_replied.load());
}

TEST_F(CommandTableTest, ErrorsAndResultsAreWrittenAsJson) {
  CommandTable table;
  table.add_sync("domain_error", [](CommandContext&) -> CommandOutput {
    return fail(CommandError(DomainError::not_found("conversation x")));
  });
  table.add_sync("record_error", [](CommandContext&) -> CommandOutput {
    return fail(CommandError::record(json{{"code", 7}}));
  });
  table.add_sync("throwing",
                 [](CommandContext&) -> CommandOutput { throw std::runtime_error("boom"); });
  table.add_sync("empty_result", [](CommandContext&) -> CommandOutput { return CommandValue(); });
  table.add_sync("ordered_result", [](CommandContext&) -> CommandOutput {
    nlohmann::ordered_json out;
    out["success"] = true;
    out["data"] = 1;
    return out;
  });
  table.add_sync("bad_utf8", [](CommandContext&) -> CommandOutput { return std::string("a\xff"); });
  EXPECT_EQ(error_text(call(table, "domain_error", json::object())),
            DomainError::not_found("conversation x").to_string());
  EXPECT_EQ(call(table, "record_error", json::object()).error(), (json{{"code", 7}}));
  EXPECT_EQ(error_text(call(table, "throwing", json::object())), "command throwing failed: boom");
  EXPECT_EQ(*call(table, "empty_result", json::object()), "null");
  EXPECT_EQ(*call(table, "ordered_result", json::object()), R"({"success":true,"data":1})");
  EXPECT_EQ(*call(table, "bad_utf8", json::object()), "\"a\xEF\xBF\xBD\"");
}

TEST_F(CommandTableTest, EachInvocationGetsOneReplyAndDuplicatesAreListed) {
  CommandTable table;
  table.add_sync("twice", [](CommandContext&) -> CommandOutput { return 1; });
  table.add_sync("twice", [](CommandContext&) -> CommandOutput { return 2; });
  EXPECT_EQ(table.duplicates(), std::vector<std::string>{"twice"});
  EXPECT_EQ(*call(table, "twice", json::object()), "1");

  int replies = 0;
  CommandReply reply("x", [&](IpcReply) { ++replies; });
  EXPECT_TRUE(reply.send(CommandOutput(CommandValue(1))));
  EXPECT_FALSE(reply.send(CommandOutput(CommandValue(2))));
  EXPECT_EQ(replies, 1);
}

TEST_F(CommandTableTest, ManagedStateIsLookedUpByType) {
  struct Counter {
    int value = 41;
  };
  CommandTable table;
  table.add_sync("read_state", [](CommandContext& ctx) -> CommandOutput {
    auto counter = ctx.state<Counter>("counter");
    if (!counter) return fail(counter.error());
    return (*counter)->value + 1;
  });
  EXPECT_EQ(error_text(call(table, "read_state", json::object())),
            "state not registered for key `counter` on command `read_state`");
  shell_->app().state().manage(std::make_shared<Counter>());
  EXPECT_EQ(*call(table, "read_state", json::object()), "42");
}

TEST(ExtensionSecretInputTest, ReadsObjectsAndArraysWithTheReaderTexts) {
  struct Case {
    json input;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {json{{"name", "API_KEY"}, {"value", "s"}}, ""},
      {json{{"name", "API_KEY"}, {"value", "s"}, {"title", nullptr}, {"other", 1}}, ""},
      {json{{"name", "API_KEY"}}, "missing field `value`"},
      {json::object(), "missing field `name`"},
      {json{{"name", "A"}, {"value", 1}}, "invalid type: integer `1`, expected a string"},
      {json("text"), "invalid type: string \"text\", expected struct ExtensionSecretInput"},
      {json::array({"A", "s"}), ""},
      {json::array({"A", "s", "T"}), ""},
      {json::array({"A"}),
       "invalid length 1, expected struct ExtensionSecretInput with 3 elements"},
      {json::array({"A", "s", "T", "x"}), "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = ExtensionSecretInput::from_json_value(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.input.dump();
    } else {
      ASSERT_FALSE(read) << c.input.dump();
      EXPECT_EQ(read.error(), c.error);
    }
  }
  auto titled = ExtensionSecretInput::from_json_value(json::array({"A", "s", "T"}));
  EXPECT_EQ(titled->title, std::optional<std::string>("T"));
}

TEST(ExtensionSecretInputTest, TitleRecordRefusesNullTitleAndDefaultsToEmpty) {
  auto absent = ExtensionSecretTitleInput::from_json_value(json{{"name", "A"}});
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->title, "");
  auto null_title =
      ExtensionSecretTitleInput::from_json_value(json{{"name", "A"}, {"title", nullptr}});
  ASSERT_FALSE(null_title);
  EXPECT_TRUE(null_title.error().starts_with("invalid type: null"));
}

}  // namespace
}  // namespace zentova::commands
