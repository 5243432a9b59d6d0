#include "desktop/application/lumtap_payload_decoder/lumtap_payload_decoder.hpp"

#include <gtest/gtest.h>

namespace zentova::app::lumtap {
namespace {

using nlohmann::json;

TEST(ParseJsonObjectWithWrappers, CandidateTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<json> expected;
  };
  std::string many_spans;
  for (int i = 0; i < 30; ++i) many_spans += "{not json} ";
  const std::vector<Case> cases = {
      {"blank", "  \n", std::nullopt},
      {"no brace", "just words", std::nullopt},
      {"whole text", R"( {"a":1} )", json{{"a", 1}}},
      {"ui component", R"(x <ui_component> {"b":2} </ui_component> y)", json{{"b", 2}}},
      {"second fence after an array", "```json\n[1]\n```\ntext\n```\n{\"c\":3}\n```",
       json{{"c", 3}}},
      {"fence word never parsed", "```json\n{\"d\":4}\n```", json{{"d", 4}}},
      {"fence without line feed still tries braces", R"(``` {"e":5})", json{{"e", 5}}},
      {"brace in string after escaped quote", R"(words {"s":"\"}"} tail)", json{{"s", "\"}"}}},
      {"lone closing brace value", R"(see {"v":"}"})", json{{"v", "}"}}},
      {"unbalanced brace early", R"({ oops  then {"f":6})", json{{"f", 6}}},
      {"only 24 spans tried", many_spans + R"({"g":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json_object_with_wrappers(c.text), c.expected);
  }
}

TEST(ClassifyLumtapPayload, KindTable) {
  using K = LumtapPayloadKind;
  struct Case {
    const char* name;
    json value;
    std::optional<K> kind;
  };
  const std::vector<Case> cases = {
      {"not an object", json::array(), std::nullopt},
      {"dashboard", {{"kind", " Dashboard "}}, K::Dashboard},
      {"markdown kind wins over renderable",
       {{"kind", "markdown"}, {"viewSpec", json::object()}},
       K::Markdown},
      {"content without kind", {{"content", "# Hi"}, {"viewSpec", json::object()}}, K::Markdown},
      {"canvasKind any case", {{"canvasKind", " MarkDown "}}, K::Markdown},
      {"blank markdownContent does not fall back",
       {{"markdownContent", " "}, {"content", "x"}},
       std::nullopt},
      {"app kind without data", {{"kind", "App "}, {"viewSpec", json::object()}}, std::nullopt},
      {"no kind renderable", {{"viewSpec", json::object()}}, K::App},
      {"code as a plain string", {{"code", "x"}}, std::nullopt},
      {"app kind with data file",
       {{"kind", "app"}, {"code", {{"source", "x"}}}, {"dataFile", {{"content", json::object()}}}},
       K::App},
      {"layout and render mode", {{"layoutKey", "a"}, {"renderMode", "b"}}, K::App},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_lumtap_payload(c.value), c.kind);
  }
}

TEST(DecodeLumtapCommand, Shapes) {
  // A synthesised app: the data file is named after the canvas.
  auto synthesised = decode_lumtap_command(
      json{{"viewSpec", json::object()}, {"jsx", " <A/> "}, {"canvasName", "Stats.JSON"}});
  ASSERT_TRUE(synthesised);
  EXPECT_EQ(synthesised->command, kApplyResponseCommand);
  const json response = json::parse(synthesised->response);
  EXPECT_EQ(response["dataFile"]["name"], "Stats.JSON");
  EXPECT_EQ(response["code"]["source"], "<A/>");
  EXPECT_EQ(response["projectName"], "Extensions");
  auto unnamed = decode_lumtap_command(json{{"viewSpec", json::object()}, {"component", "C"}});
  EXPECT_EQ(json::parse(unnamed->response)["dataSource"]["name"], "Generated App.json");
  // A kind-less renderable object without any source decodes to nothing.
  EXPECT_FALSE(decode_lumtap_command(json{{"viewSpec", json::object()}}));

  // A command whose response holds a Markdown payload in a tag.
  json command;
  command["response"] = R"(<ui_component>{"kind":"markdown","content":"# T"}</ui_component>)";
  auto tagged = decode_lumtap_command(json{{"command", command}});
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->response, R"({"content":"# T","kind":"markdown"})");

  // A payload string drops the given name; a payload object keeps it.
  const std::string md = R"({"kind":"markdown","content":"x"})";
  EXPECT_EQ(decode_lumtap_command(json{{"type", "mine"}, {"payload", md}})->command,
            kApplyResponseCommand);
  EXPECT_EQ(decode_lumtap_command(json{{"type", "mine"}, {"payload", json::parse(md)}})->command,
            "mine");
  // A response that is not JSON is passed on as written.
  EXPECT_EQ(decode_lumtap_command(json{{"type", "mine"}, {"response", " plain text "}}),
            (LumtapCommand{"mine", " plain text "}));
  EXPECT_EQ(wrap_payload_as_command(json{{"b", 1}, {"a", 2}}),
            (json{{"response", R"({"a":2,"b":1})"}, {"type", kApplyResponseCommand}}));
}

}  // namespace
}  // namespace zentova::app::lumtap
