#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/infrastructure/mcp/mcp_protocol.hpp"

namespace zentova::infra::mcp {
namespace {

using ::testing::HasSubstr;

Json parse(const char* text) { return Json::parse(text); }

TEST(McpProtocol, RequestsAndNotificationOnTheWire) {
  EXPECT_EQ(JsonRpcRequest::make(2, "tools/list", std::nullopt).encode(),
            R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(
      JsonRpcRequest::make(7, "tools/call", tool_call_params("echo", parse(R"({"a":1})"))).encode(),
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{"a":1},"name":"echo"}})");
  // Servers validate "arguments" as a record: a call without arguments leaves the key out.
  EXPECT_EQ(tool_call_params("t", std::nullopt), parse(R"({"name":"t"})"));
  EXPECT_EQ(tool_call_params("t", Json(nullptr)), parse(R"({"name":"t"})"));
  EXPECT_EQ(initialized_notification_line(),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(initialize_params(),
            parse(R"({"protocolVersion":"2024-11-05","capabilities":{"roots":{"listChanged":true}},
                     "clientInfo":{"name":"zentova","version":"0.1.0"}})"));
}

TEST(McpProtocol, ResponseDecoding) {
  struct Case {
    const char* text;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"jsonrpc":"1.0","id":1,"result":{}})", ""},
      {R"({"id":1,"result":{}})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"jsonrpc":"2.0","id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"jsonrpc":"2.0","id":1.5})", "expected u64"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "missing field `message`"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", "expected i64"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-3,"message":"m","data":[1]}})", ""},
      {R"({"jsonrpc":"2.0","method":"x","id":3,"params":{}})", ""},
      {R"(null)", "invalid type: null"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_response_value(parse(c.text));
    if (*c.error == '\0') {
      EXPECT_TRUE(decoded) << c.text << ": " << (decoded ? "" : decoded.error());
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_THAT(decoded.error(), HasSubstr(c.error)) << c.text;
    }
  }
  auto none = decode_response_value(parse(R"({"jsonrpc":"2.0","id":4,"result":null})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->result);
  EXPECT_EQ(none->id, 4u);
}

TEST(McpProtocol, ResponseFromTextRefusesRepeatedKeysWithPosition) {
  auto repeated = decode_response_text(R"({"jsonrpc":"2.0","id":1,"id":2})");
  ASSERT_FALSE(repeated);
  EXPECT_THAT(repeated.error(), HasSubstr("duplicate field `id`"));
  EXPECT_THAT(repeated.error(), HasSubstr(" at line 1 column"));
  // Read as a value first, the last occurrence counts.
  auto value = decode_response_value(parse(R"({"jsonrpc":"2.0","id":1,"id":2})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->id, 2u);
}

TEST(McpProtocol, InitializeAndToolsList) {
  auto init = decode_initialize_result(parse(R"({"protocolVersion":"x","capabilities":{}})"));
  ASSERT_TRUE(init);
  EXPECT_FALSE(init->capabilities.tools);
  EXPECT_EQ(describe_server_info(*init), "(no server info)");
  EXPECT_FALSE(decode_initialize_result(parse(R"({"protocolVersion":"x","capabilities":null})")));
  auto no_name = decode_initialize_result(
      parse(R"({"protocolVersion":"x","capabilities":{},"serverInfo":{}})"));
  ASSERT_FALSE(no_name);
  EXPECT_THAT(no_name.error(), HasSubstr("missing field `name`"));

  auto tools = decode_tools_list(
      parse(R"({"tools":[{"name":"a","inputSchema":null,"description":null}],"nextCursor":"c"})"));
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_FALSE((*tools)[0].description);
  auto one_bad =
      decode_tools_list(parse(R"({"tools":[{"name":"a","inputSchema":{}},{"name":"b"}]})"));
  ASSERT_FALSE(one_bad);
  EXPECT_THAT(one_bad.error(), HasSubstr("missing field `inputSchema`"));
  EXPECT_FALSE(decode_tools_list(parse(R"({})")));
}

TEST(McpProtocol, ToolResultBlocks) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"content":[]})", ""},
      {R"({"content":[],"isError":null})", "invalid type: null, expected a boolean"},
      {R"({})", "missing field `content`"},
      {R"({"content":[{"type":"audio","data":"x"}]})",
       "unknown variant `audio`, expected one of `text`, `image`, `resource`"},
      {R"({"content":[{"type":"Text","text":"x"}]})", "unknown variant `Text`"},
      {R"({"content":[{"text":"x"}]})", "missing field `type`"},
      {R"({"content":[{"type":"image","data":"x"}]})", "missing field `mimeType`"},
      {R"({"content":[{"type":"resource","resource":{"text":"t"}}]})", "missing field `uri`"},
      {R"({"content":[{"type":"text","text":"a","annotations":{"x":1}}]})", ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_tool_result(parse(c.text));
    if (*c.error == '\0') {
      EXPECT_TRUE(decoded) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_THAT(decoded.error(), HasSubstr(c.error)) << c.text;
    }
  }
}

TEST(McpProtocol, ResourceBlocksFlatAndNestedAndRoundTrip) {
  auto result = decode_tool_result(parse(R"({"content":[
      {"type":"resource","uri":"a://flat"},
      {"type":"resource","resource":{"uri":"a://nested","mimeType":"text/plain","text":"body"}},
      {"type":"image","data":"not base64!","mimeType":"image/png"}]})"));
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->content.size(), 3u);
  EXPECT_EQ(result->content[0].uri, "a://flat");
  EXPECT_FALSE(result->content[0].resource_text);
  EXPECT_EQ(result->content[1].uri, "a://nested");
  EXPECT_EQ(result->content[1].resource_text, "body");
  EXPECT_EQ(result->content[2].data, "not base64!");
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(encode_tool_result(*result)["content"][0],
            parse(R"({"type":"resource","uri":"a://flat","text":null})"));
}

TEST(McpProtocol, ServerRequestsAreAnswered) {
  EXPECT_TRUE(is_server_message(parse(R"({"jsonrpc":"2.0","id":0,"method":"roots/list"})")));
  EXPECT_FALSE(is_server_message(parse(R"({"jsonrpc":"2.0","id":0,"result":{}})")));
  EXPECT_EQ(parse(answer_server_request(Json(0), "roots/list").c_str()),
            parse(R"({"jsonrpc":"2.0","id":0,"result":{"roots":[]}})"));
  EXPECT_EQ(parse(answer_server_request(Json("p"), "ping").c_str()),
            parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  auto other = parse(answer_server_request(Json(5), "sampling/createMessage").c_str());
  EXPECT_EQ(other["error"]["code"], -32601);
}

TEST(McpProtocol, LogLinesAreClippedByCharacters) {
  EXPECT_EQ(clip_for_log("short"), "short");
  const std::string wide(3000, 'a');
  EXPECT_EQ(clip_for_log(wide).size(), MCP_LOG_LINE_LIMIT + 3);
  std::string accents;
  for (int i = 0; i < 2100; ++i) accents += "\xc3\xa9";  // two bytes each
  const auto clipped = clip_for_log(accents);
  EXPECT_EQ(clipped.size(), MCP_LOG_LINE_LIMIT * 2 + 3);
}

}  // namespace
}  // namespace zentova::infra::mcp
