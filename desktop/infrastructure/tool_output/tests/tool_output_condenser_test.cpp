#include "desktop/infrastructure/tool_output/tool_output_condenser.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "desktop/infrastructure/tool_output/text_processing.hpp"

namespace zentova::infra::tool_output {
namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(Truncation, CharsExcerptsAndPreviews) {
  const std::string hundred = repeat("0123456789", 10);
  EXPECT_EQ(truncate_chars("abcdef", 0), "a...");
  EXPECT_EQ(truncate_chars("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_chars("äöüß", 2), "äö...");
  EXPECT_EQ(bounded_excerpt(hundred, 39), "0123456789... [truncated] ...0123456789");
  EXPECT_EQ(bounded_excerpt(hundred, 10), "0123456789...");
  EXPECT_EQ(bounded_excerpt(hundred, 100), hundred);
  // Head and tail are counted in characters: a multi-byte tail is never split.
  EXPECT_EQ(bounded_excerpt(repeat("é", 50), 21), "é... [truncated] ...é");
  EXPECT_EQ(bounded_log_preview("abcdef", 3), "abc…[truncated]");
  EXPECT_EQ(bounded_log_preview("abcdef", 0), "…[truncated]");
  EXPECT_EQ(bounded_log_preview("", 0), "");
  EXPECT_EQ(bounded_log_preview("abc", 3), "abc");
  EXPECT_EQ(compact_json(json{{"a", 1}}, 100), R"({"a":1})");
}

TEST(StripAnsiCodes, RemovesEscapesNoiseAndQuoteMarkers) {
  EXPECT_EQ(strip_ansi_codes("\x1b[31mred\x1b[0m\r\n> quoted\n\n   Purpose: x"), "red\nquoted");
  EXPECT_EQ(strip_ansi_codes("a\x1b"
                             "b\nReading file: x\n  ✓ Successfully done\nkeep\x1b"),
            "ab\nkeep");
  EXPECT_EQ(strip_ansi_codes("\x1b[1;32"), "");
}

TEST(ExplicitIntent, SkipsBlankValuesAndOtherTypesInKeyOrder) {
  EXPECT_EQ(extract_explicit_intent(json{{"question", "   "}, {"query", " disk usage "}}),
            "disk usage");
  EXPECT_EQ(extract_explicit_intent(json{{"prompt", 3}, {"focus", "f"}}), "f");
  EXPECT_EQ(extract_explicit_intent(json{{"path", "x"}}), std::nullopt);
  EXPECT_EQ(extract_explicit_intent(json::array()), std::nullopt);
}

TEST(IntentTexts, FirstApplicableSourceWins) {
  const json input{{"path", "/tmp/a"}};
  EXPECT_EQ(build_intent_description("read_file", json{{"prompt", " why "}}, " hint "),
            "Answer this first-class prompt from the large output: why");
  EXPECT_EQ(build_intent_description("read_file", input, " hint "),
            "Use the large output to satisfy this agent purpose: hint");
  EXPECT_EQ(build_intent_description("read_file", input, std::nullopt),
            "No explicit prompt was provided. Infer the likely intent from the tool name "
            "(read_file) and relevant input: {\"path\":\"/tmp/a\"}");
  EXPECT_EQ(build_prompt_intent("q", "h", "d"),
            "First-class intent from the tool input. Answer this prompt directly from the "
            "data:\nq");
  EXPECT_EQ(build_prompt_intent(std::nullopt, " h ", "d"),
            "Fallback intent from the agent purpose. Answer directly from the data:\nh");
  EXPECT_EQ(build_prompt_intent(std::nullopt, std::nullopt, "d"),
            "Fallback intent derived from tool name and input. Answer directly from the data:\nd");
}

TEST(FocusedFallback, RanksLinesByWordCountThenLineNumber) {
  const std::string output = "nothing here\r\nwarning: lines\nerror: build failed\nlog\n";
  auto answer = focused_fallback_answer(output, "Find error lines in build.log");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            "Focused extraction for intent: Find error lines in build.log\n"
            "L3 (2): error: build failed\nL2 (1): warning: lines\nL4 (1): log");

  std::string many;
  for (int i = 1; i <= 13; ++i) many += "match " + std::to_string(i) + "\n";
  many += "match twice match_twice\n";
  auto top = focused_fallback_answer(many, "match twice");
  ASSERT_TRUE(top);
  EXPECT_NE(top->find("\nL14 (2): match twice match_twice\nL1 (1): match 1\n"), std::string::npos);
  EXPECT_NE(top->find("L11 (1): match 11"), std::string::npos);
  EXPECT_EQ(top->find("L12 (1)"), std::string::npos);  // twelve lines at most

  EXPECT_FALSE(focused_fallback_answer("abc", "a b"));  // no word of 3 bytes
  EXPECT_FALSE(focused_fallback_answer("abc", "zzz"));
}

TEST(FormatCondensedOutput, SplitsLabelledSections) {
  const std::string labelled =
      format_condensed_output("t", 5000, "i", "Answer:\nIt is 42.\nUncertainty:\nnone", false);
  EXPECT_EQ(labelled,
            "[Condensed tool output]\nTool: t\nOriginal size: 5000 chars\nIntent: i\n"
            "Answer:\nIt is 42.\n\nUncertainty:\nnone");
  EXPECT_EQ(format_condensed_output("t", 5000, "i", "  plain text  ", false),
            "[Condensed tool output]\nTool: t\nOriginal size: 5000 chars\nIntent: i\n"
            "Answer:\nplain text\n\nUncertainty:\nnot stated");
  // An empty answer section falls back to the whole text; label lines match in any case.
  EXPECT_EQ(format_condensed_output("t", 1, "i", "ANSWER:\n uncertainty: \nonly doubt", true),
            "[Condensed tool output - deterministic fallback]\nTool: t\nOriginal size: 1 chars\n"
            "Intent: i\nAnswer:\nANSWER:\n uncertainty: \nonly doubt\n\nUncertainty:\nonly doubt");
  // The answer yields to the budget; the final cut (2400 characters and its "...") keeps the
  // uncertainty section in place.
  const std::string big = format_condensed_output("t", 1, "i", repeat("ж", 5000), false);
  EXPECT_LE(core::scalar_count(big), 2403u);
  EXPECT_NE(big.find("жж...\n\nUncertainty:\nnot sta..."), std::string::npos) << big;
}

TEST(CondenseToolOutput, ThresholdCountsCharactersNotBytes) {
  CondensationRequest request;
  request.tool_name = "read_file";
  request.input = json{{"path", "a.txt"}};
  request.output = repeat("ü", 4000);
  EXPECT_EQ(condense_tool_output(request), request.output);

  request.output = repeat("ü", 4001);
  const std::string condensed = condense_tool_output(request);
  EXPECT_EQ(condensed.rfind("[Condensed tool output - deterministic fallback]\nTool: read_file\n"
                            "Original size: 4001 chars\n",
                            0),
            0u);
}

TEST(CondenseToolOutput, WithoutModelRouteFallsBackWithReason) {
  CondensationRequest request;
  request.tool_name = "grep_search";
  request.input = json{{"query", "disk usage"}};
  request.output = repeat("x", 4990) + "\ndisk usage 91%";
  request.provider_id = "openai";  // the model id and provider are missing
  const std::string condensed = condense_tool_output(request);
  EXPECT_NE(condensed.find("Original size: 5005 chars\nIntent: disk usage\nAnswer:\n"
                           "Focused extraction for intent: disk usage\nL2 (2): disk usage 91%"),
            std::string::npos)
      << condensed;
  EXPECT_NE(condensed.find("\n\nUncertainty:\ndeterministic truncation fallback: condensation "
                           "provider unavailable"),
            std::string::npos);

  // No matching line: the answer is the head and tail of the output.
  request.output = repeat("y", 5000);
  const std::string excerpt = condense_tool_output(request);
  EXPECT_NE(excerpt.find(repeat("y", 890) + "... [truncated] ..." + repeat("y", 891)),
            std::string::npos);
}

}  // namespace
}  // namespace zentova::infra::tool_output
