#include "desktop/infrastructure/providers_apple_fm/apple_fm_prompt.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"

namespace zentova::infra::apple_fm {
namespace {

using domain::ChatMessage;
using domain::ChatRole;

ChatMessage msg(ChatRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

std::size_t chars(std::string_view text) { return core::scalar_count(text); }

// The prompt budget with the default instructions: 8000 minus their length.
std::size_t default_budget() {
  return kInstructionBudget - (chars(kDefaultFirstInstruction) + 2 + chars(kAnswerRule));
}

TEST(AppleFmPrompt, FixedTextsHaveTheirBudgetedLengths) {
  EXPECT_EQ(chars(kDefaultFirstInstruction), 312u);
  EXPECT_EQ(chars(kAnswerRule), 133u);
  EXPECT_EQ(chars(kContextHeader), 128u);
}

TEST(AppleFmPrompt, BoundedInstructions) {
  std::vector<std::string> list;
  push_bounded_instruction(list, "   ");
  EXPECT_TRUE(list.empty());
  // Characters, not bytes: "é" is two bytes.
  const std::string exact = " " + [] {
    std::string s;
    for (int i = 0; i < 1800; ++i) s += "é";
    return s;
  }() + "\n";
  push_bounded_instruction(list, exact);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(chars(list[0]), 1800u);
  push_bounded_instruction(list, std::string(1801, 'x'));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], std::string(1800, 'x') + std::string(kInstructionTruncationNote));
}

TEST(AppleFmPrompt, InstructionsOrderAndSystemMessages) {
  std::vector<ChatMessage> conversation{msg(ChatRole::System, "  Note from the system.  "),
                                        msg(ChatRole::User, "hello")};
  auto built = build_apple_request_text(conversation, std::string("  Custom prompt  "));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->instructions,
            "Custom prompt\n\n" + std::string(kAnswerRule) + "\n\nNote from the system.");
  EXPECT_EQ(built->prompt, std::string(kLatestMessageLeadIn) + "hello");

  built = build_apple_request_text(conversation, std::string(" \n "));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->instructions.rfind(std::string(kDefaultFirstInstruction) + "\n\n", 0), 0u);
}

TEST(AppleFmPrompt, PromptRequiresAUserMessage) {
  std::vector<ChatMessage> conversation{msg(ChatRole::User, "   "),
                                        msg(ChatRole::Assistant, "answer"),
                                        msg(ChatRole::Tool, "result")};
  auto built = build_apple_request_text(conversation, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Prompt is required.");
}

TEST(AppleFmPrompt, EarlierContextOldestFirstAndTrailingMessagesDropped) {
  std::vector<ChatMessage> conversation{
      msg(ChatRole::User, "first question"), msg(ChatRole::Assistant, " first answer "),
      msg(ChatRole::Tool, "tool output"), msg(ChatRole::User, "latest"),
      msg(ChatRole::Assistant, "trailing answer, not sent")};
  auto built = build_apple_request_text(conversation, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->prompt, std::string(kLatestMessageLeadIn) + "latest\n\n" +
                               std::string(kContextHeader) +
                               "\n\nEarlier request:\nfirst question\n\nEarlier answer:\nfirst "
                               "answer\n\nEarlier tool result:\ntool output");
}

TEST(AppleFmPrompt, BudgetBoundaries) {
  const std::size_t budget = default_budget();
  const std::size_t lead = chars(kLatestMessageLeadIn);
  const std::string earlier = "Earlier answer:\nhello";
  auto prompt_for = [&](std::size_t latest_length) {
    std::vector<ChatMessage> conversation{msg(ChatRole::Assistant, "hello"),
                                          msg(ChatRole::User, std::string(latest_length, 'q'))};
    return build_apple_request_text(conversation, std::nullopt);
  };
  // The budget equals header + L + 4 exactly: L alone, no note.
  auto at_limit = prompt_for(budget - 132 - lead);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(chars(at_limit->prompt), budget - 132);
  // The room equals the earlier message: it fits.
  auto fits = prompt_for(budget - 132 - lead - chars(earlier));
  ASSERT_TRUE(fits);
  EXPECT_EQ(chars(fits->prompt), budget);
  EXPECT_EQ(fits->prompt.substr(fits->prompt.size() - earlier.size()), earlier);
  // One character less room: omitted, and the note does not fit either.
  auto omitted = prompt_for(budget - 132 - lead - chars(earlier) + 1);
  ASSERT_TRUE(omitted);
  EXPECT_EQ(omitted->prompt.find(kContextHeader), std::string::npos);
  // The latest message alone over the budget.
  auto too_large = prompt_for(budget - lead + 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), kMessageTooLarge);
  EXPECT_TRUE(prompt_for(budget - lead));
}

TEST(AppleFmPrompt, OmissionNoteCountsSkippedMessagesAndOldShortOnesStillFit) {
  std::vector<ChatMessage> conversation{msg(ChatRole::User, "old"),
                                        msg(ChatRole::Assistant, std::string(9000, 'a')),
                                        msg(ChatRole::User, "now")};
  auto built = build_apple_request_text(conversation, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->prompt,
            std::string(kLatestMessageLeadIn) + "now\n\n" + std::string(kContextHeader) +
                "\n\n[1 earlier message(s) omitted to fit Apple's 4096-token local context "
                "window.]\n\nEarlier request:\nold");
}

TEST(AppleFmPrompt, LongInstructionsLeaveTheMinimumPromptBudget) {
  std::vector<ChatMessage> conversation;
  for (int i = 0; i < 5; ++i) conversation.push_back(msg(ChatRole::System, std::string(1800, 's')));
  conversation.push_back(msg(ChatRole::User, std::string(1000 - chars(kLatestMessageLeadIn), 'u')));
  EXPECT_TRUE(build_apple_request_text(conversation, std::string(1800, 'p')));
  conversation.back().content.push_back('u');
  auto built = build_apple_request_text(conversation, std::string(1800, 'p'));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), kMessageTooLarge);
}

}  // namespace
}  // namespace zentova::infra::apple_fm
