#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/domain/conversation/conversation.hpp"

namespace zentova::domain {
namespace {

// Compact notation for a message list: "u" plain user message, "c:a" a call with id a,
// "r:a" a result for call a, "cr:a/b" a message carrying call a and result b.
StoredMessage parse_token(const std::string& token) {
  StoredMessage m;
  if (token == "u") {
    m.role = "user";
    m.content = "hi";
  } else if (token.rfind("c:", 0) == 0) {
    m.role = "assistant";
    m.tool_call = StoredToolCall{token.substr(2), "shell", nullptr};
  } else if (token.rfind("r:", 0) == 0) {
    m.role = "tool";
    m.content = "out " + token.substr(2);
    m.tool_result = StoredToolResult{token.substr(2), "out", false};
  } else if (token.rfind("cr:", 0) == 0) {
    auto slash = token.find('/');
    m.role = "assistant";
    m.tool_call = StoredToolCall{token.substr(3, slash - 3), "x", nullptr};
    m.tool_result = StoredToolResult{token.substr(slash + 1), "out", false};
  }
  return m;
}

std::vector<StoredMessage> build(const std::vector<std::string>& tokens) {
  std::vector<StoredMessage> out;
  for (const auto& token : tokens) out.push_back(parse_token(token));
  return out;
}

// Renders the repaired list back into the notation; added results show as "R:id".
std::vector<std::string> render(const std::vector<StoredMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.tool_call && m.tool_result) {
      out.push_back("cr:" + m.tool_call->id + "/" + m.tool_result->tool_call_id);
    } else if (m.tool_call) {
      out.push_back("c:" + m.tool_call->id);
    } else if (m.tool_result) {
      bool added = m.tool_result->is_error && m.content_type == "tool_result";
      out.push_back((added ? "R:" : "r:") + m.tool_result->tool_call_id);
    } else {
      out.push_back("u");
    }
  }
  return out;
}

struct PairingCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.name; }

class PairingTable : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingTable, Repairs) {
  const auto& c = GetParam();
  EXPECT_EQ(render(reconcile_stored_message_pairing(build(c.input))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairingTable,
    ::testing::Values(
        PairingCase{"empty", {}, {}},
        PairingCase{"already_paired", {"u", "c:a", "r:a", "u"}, {"u", "c:a", "r:a", "u"}},
        PairingCase{"missing_result_appended_at_end", {"c:a", "u"}, {"c:a", "u", "R:a"}},
        PairingCase{"result_before_call_kept", {"r:a", "c:a"}, {"r:a", "c:a"}},
        PairingCase{"second_result_dropped", {"c:a", "r:a", "r:a"}, {"c:a", "r:a"}},
        PairingCase{"unknown_result_dropped", {"c:a", "r:a", "r:zz"}, {"c:a", "r:a"}},
        PairingCase{"no_calls_drops_every_result", {"u", "r:a", "r:b"}, {"u"}},
        PairingCase{"empty_result_id_dropped", {"c:a", "r:a", "r:"}, {"c:a", "r:a"}},
        PairingCase{"duplicate_call_ids_one_added", {"c:a", "c:a"}, {"c:a", "c:a", "R:a"}},
        PairingCase{"empty_call_id_never_answered", {"c:", "u"}, {"c:", "u"}},
        PairingCase{"added_in_first_call_order",
                    {"c:b", "c:a", "c:c", "r:c"},
                    {"c:b", "c:a", "c:c", "r:c", "R:b", "R:a"}},
        PairingCase{"call_and_result_judged_as_result_kept", {"cr:a/a"}, {"cr:a/a"}},
        PairingCase{"call_and_result_unknown_result_dropped_call_still_counts",
                    {"cr:a/zz", "u"},
                    {"u", "R:a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pairing, AddedResultHasExactShape) {
  auto out = reconcile_stored_message_pairing(build({"c:call-1"}));
  ASSERT_EQ(out.size(), 2u);
  StoredMessage expected;
  expected.role = "tool";
  expected.content = "Tool result missing for tool_call_id 'call-1'";
  expected.tool_result = StoredToolResult{"call-1", expected.content, true};
  expected.content_type = "tool_result";
  EXPECT_EQ(out[1], expected);
}

TEST(Lifecycle, FromDbValue) {
  EXPECT_EQ(*lifecycle_from_db_value(std::nullopt, "c"), ConversationLifecycle::Active);
  EXPECT_EQ(*lifecycle_from_db_value(std::string("active"), "c"), ConversationLifecycle::Active);
  EXPECT_EQ(*lifecycle_from_db_value(std::string("archived"), "c"),
            ConversationLifecycle::Archived);
  for (const char* bad : {"", "Archived", "ACTIVE", " active"}) {
    auto r = lifecycle_from_db_value(std::string(bad), "c1");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(),
              std::string("File system error: Invalid lifecycle for conversation c1: ") + bad);
  }
}

}  // namespace
}  // namespace zentova::domain
