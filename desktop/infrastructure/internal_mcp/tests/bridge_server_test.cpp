#include "desktop/infrastructure/internal_mcp/bridge_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "desktop/infrastructure/internal_mcp/tests/test_registry.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using testing::add_tool;
using testing::object_schema;

struct Bridge {
  explicit Bridge(std::string server = "zentova-tools") {
    echo = add_tool(registry, "echo", "Echoes.", object_schema({{"text", {{"type", "string"}}}}));
    add_tool(registry, "broken", "Fails.", object_schema(), true, /*fails=*/true);
    server_ = std::make_unique<BridgeServer>(
        std::move(server), InternalMcpBridgeRuntime{registry, std::nullopt, "conv-9"}, "/work",
        RelayEndpoint{});
  }
  std::optional<std::string> line(std::string_view text) { return server_->handle_line(text); }
  core::Json reply(std::string_view text) {
    auto out = line(text);
    EXPECT_TRUE(out.has_value()) << text;
    auto parsed = core::parse_json(out.value_or("null"));
    EXPECT_TRUE(parsed) << *out;
    return parsed ? *parsed : core::Json();
  }

  agent::ToolRegistry registry;
  std::shared_ptr<testing::EchoTool> echo;
  std::unique_ptr<BridgeServer> server_;
};

TEST(BridgeLines, RepliesAndSilences) {
  Bridge bridge;
  struct Case {
    const char* label;
    std::string line;
    std::optional<std::string> exact;  // the whole reply, or nothing expected
    std::int64_t code = 0;             // else an error with this code and a null id
  };
  const Case cases[] = {
      {"blank", "", std::nullopt},
      {"white space only", " \t ", std::nullopt},
      {"ping with null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"ping without jsonrpc", R"({"id":"a","method":"ping"})",
       std::string(R"({"id":"a","jsonrpc":"2.0","result":{}})")},
      {"surrounding blanks", "  {\"id\":1,\"method\":\"ping\"}\t",
       std::string(R"({"id":1,"jsonrpc":"2.0","result":{}})")},
      {"four-element array", R"(["2.0", 7, "ping", null])",
       std::string(R"({"id":7,"jsonrpc":"2.0","result":{}})")},
      {"notification with an id",
       R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})",
       std::string(
           R"({"error":{"code":-32601,"message":"Unsupported MCP method 'notifications/initialized'"},"id":2,"jsonrpc":"2.0"})")},
      {"method is case-sensitive", R"({"id":3,"method":"Ping"})",
       std::string(
           R"({"error":{"code":-32601,"message":"Unsupported MCP method 'Ping'"},"id":3,"jsonrpc":"2.0"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(bridge.line(c.line), c.exact);
  }
}

TEST(BridgeLines, UnreadableLinesGetParseErrorsWithNullId) {
  Bridge bridge;
  const char* lines[] = {
      R"({"jsonrpc":"2.0","id":5})",                          // no method
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",        // a batch
      R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})",  // two objects
      R"({"id":1,"id":2,"method":"ping"})",                   // a member twice
      R"({"id":1,"method":7})",                               // method not a text
      R"({"jsonrpc":2,"id":1,"method":"ping"})",              // jsonrpc not a text
      "not json",
      "42",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const auto reply = bridge.reply(line);
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(
        reply["error"]["message"].get<std::string>().starts_with("Invalid JSON-RPC payload: "));
    EXPECT_EQ(reply["error"].size(), 2u) << "no data member";
  }
}

TEST(BridgeLines, IdsOfEveryKindAreEchoed) {
  Bridge bridge;
  for (const core::Json& id :
       {core::Json("x"), core::Json(12), core::Json(-3), core::Json(1.5), core::Json(true),
        core::Json::array({1, "a"}), core::Json{{"k", "v"}}}) {
    SCOPED_TRACE(id.dump());
    const auto reply = bridge.reply(core::dump_json(core::Json{{"id", id}, {"method", "ping"}}));
    EXPECT_EQ(reply["id"], id);
  }
}

TEST(BridgeLines, InitializeAndList) {
  Bridge bridge;
  EXPECT_EQ(
      bridge.line(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"),
      std::string(
          R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
          R"("protocolVersion":"2024-11-05","serverInfo":{"name":"zentova-tools","version":"0.3.73"}}})"));
  const auto list = bridge.reply(R"({"id":2,"method":"tools/list"})");
  std::vector<std::string> names;
  for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"call_zentova_tool", "search_zentova_tool"}));
}

TEST(BridgeToolsCall, ParamsAndDispatchErrors) {
  Bridge bridge;
  struct Case {
    const char* label;
    const char* line;
    std::int64_t code;
    const char* message;  // exact, or a prefix when it ends with ": "
  };
  const Case cases[] = {
      {"no params", R"({"id":1,"method":"tools/call"})", -32602, "Invalid tools/call params: "},
      {"params not an object", R"({"id":1,"method":"tools/call","params":"echo"})", -32602,
       "Invalid tools/call params: "},
      {"name not a text", R"({"id":1,"method":"tools/call","params":{"name":3}})", -32602,
       "Invalid tools/call params: "},
      {"blank name", R"({"id":1,"method":"tools/call","params":{"name":"  "}})", -32602,
       "Missing required tool name"},
      {"unknown tool", R"({"id":1,"method":"tools/call","params":{"name":" nope "}})", -32601,
       "Tool 'nope' is not available (requested as 'nope')"},
      {"schema refusal",
       R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":5}}})", -32603,
       "Invalid input for tool 'echo': "},
      {"relay tool without relay",
       R"({"id":1,"method":"tools/call","params":{"name":"app_state_overview"}})", -32603,
       "Internal tool relay is unavailable in this session"},
      {"call meta-tool names a meta-tool",
       R"({"id":1,"method":"tools/call","params":{"name":"call_zentova_tool","arguments":{"tool_name":"search_zentova_tool"}}})",
       -32602, "'search_zentova_tool' cannot be called through call_zentova_tool"},
      {"search meta-tool bad input",
       R"({"id":1,"method":"tools/call","params":{"name":"search_zentova_tool","arguments":{"mode":"Search"}}})",
       -32603, "Invalid search_zentova_tool input: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto reply = bridge.reply(c.line);
    EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
    const std::string message = reply["error"]["message"];
    const std::string expected = c.message;
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(expected)) << message;
    } else {
      EXPECT_EQ(message, expected);
    }
  }
}

TEST(BridgeToolsCall, ToolOutcomesBecomeResults) {
  Bridge bridge;
  auto reply = bridge.reply(
      R"({"id":4,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})");
  EXPECT_EQ(reply["result"], (core::Json{{"content", {{{"type", "text"}, {"text", "echo ran"}}}},
                                         {"isError", false}}));
  EXPECT_EQ(bridge.echo->last_working_dir, "/work");
  EXPECT_EQ(bridge.echo->last_conversation, "conv-9");

  reply = bridge.reply(R"({"id":5,"method":"tools/call","params":["broken",null]})");
  EXPECT_EQ(reply["result"]["isError"], true);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "it broke");

  // Absent arguments reach the tool as an empty object.
  bridge.reply(R"({"id":6,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(bridge.echo->last_input, core::Json::object());

  // A tools/call without an id is dropped unrun.
  const int before = bridge.echo->calls;
  EXPECT_FALSE(bridge.line(R"({"method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_EQ(bridge.echo->calls, before);
}

class Throwing final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation) override { throw std::runtime_error("boom"); }
};

TEST(BridgeToolsCall, ADefectInAToolIsAnErrorReplyAndTheLoopGoesOn) {
  Bridge bridge;
  bridge.registry.register_spec(agent::ToolSpec("thrower", "Throws.", object_schema()));
  bridge.registry.register_handler("thrower", std::make_shared<Throwing>());
  BridgeServer server("zentova-tools", InternalMcpBridgeRuntime{bridge.registry, {}, {}}, "/",
                      RelayEndpoint{});
  EXPECT_EQ(server.handle_line(R"({"id":1,"method":"tools/call","params":{"name":"thrower"}})"),
            std::string(R"({"error":{"code":-32603,"message":"Internal MCP bridge failed to )"
                        R"(handle request: boom"},"id":1,"jsonrpc":"2.0"})"));
  EXPECT_EQ(server.handle_line(R"({"id":2,"method":"ping"})"),
            std::string(R"({"id":2,"jsonrpc":"2.0","result":{}})"));
}

TEST(BridgeToolsCall, MetaToolNamesAreOrdinaryOnTheComputerServer) {
  Bridge bridge("zentova-computer");
  const auto reply = bridge.reply(
      R"({"id":1,"method":"tools/call","params":{"name":"search_zentova_tool","arguments":{}}})");
  EXPECT_EQ(reply["error"]["code"], -32601);
  EXPECT_EQ(reply["error"]["message"],
            "Tool 'search_zentova_tool' is not available (requested as 'search_zentova_tool')");
  const auto list = bridge.reply(R"({"id":2,"method":"tools/list"})");
  std::vector<std::string> names;
  for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "echo"}));
}

// The loop over real descriptors: line endings, the last line, the end of input.
struct Pipes {
  Pipes() {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  }
  ~Pipes() {
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void feed(std::string_view bytes) {
    EXPECT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(in[1]);
    in[1] = -1;
  }
  std::string drain() {
    ::close(out[1]);
    out[1] = -1;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
};

TEST(BridgeLoop, LineEndingsAndTheLastLine) {
  Bridge bridge;
  Pipes pipes;
  pipes.feed(
      "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}\n{\"id\":3,\"method\":"
      "\"ping\"}");
  auto served = serve_bridge_lines(*bridge.server_, pipes.in[0], pipes.out[1]);
  EXPECT_TRUE(served) << served.error();
  EXPECT_EQ(pipes.drain(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(BridgeLoop, InvalidUtf8EndsTheBridgeAfterEarlierReplies) {
  Bridge bridge;
  Pipes pipes;
  pipes.feed(
      "{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xff\",\"method\":\"ping\"}\n{\"id\":2,\"method\":"
      "\"ping\"}\n");
  auto served = serve_bridge_lines(*bridge.server_, pipes.in[0], pipes.out[1]);
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().starts_with("Internal MCP bridge read failed: ")) << served.error();
  EXPECT_EQ(pipes.drain(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(BridgeLoop, AClosedReaderIsAWriteFailure) {
  Bridge bridge;
  Pipes pipes;
  ::close(pipes.out[0]);
  pipes.out[0] = -1;
  pipes.feed("{\"id\":1,\"method\":\"ping\"}\n");
  ::signal(SIGPIPE, SIG_IGN);
  auto served = serve_bridge_lines(*bridge.server_, pipes.in[0], pipes.out[1]);
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().starts_with("Failed to write internal MCP response: "))
      << served.error();
}

TEST(BridgeWriter, PayloadIsOneCompactLineWithSortedKeys) {
  Pipes pipes;
  ASSERT_TRUE(write_jsonrpc_payload(pipes.out[1], jsonrpc_error("q", -32601, "nope")));
  EXPECT_EQ(
      pipes.drain(),
      "{\"error\":{\"code\":-32601,\"message\":\"nope\"},\"id\":\"q\",\"jsonrpc\":\"2.0\"}\n");
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
