#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zentova::agent {
namespace {

class RecordingHandler : public ToolHandler {
 public:
  ToolResult handle(ToolInvocation invocation) override {
    ++calls;
    last_name = invocation.name;
    return ToolOutput::success("ran " + invocation.name);
  }
  std::atomic<int> calls{0};
  std::string last_name;
};

ToolSpec spec_of(std::string name, ToolSpecKind kind = ToolSpecKind::Standard) {
  ToolSpec spec(std::move(name), "desc", {{"type", "object"}});
  spec.kind = kind;
  return spec;
}

void register_tool(ToolRegistry& registry, const std::string& name,
                   std::shared_ptr<ToolHandler> handler = std::make_shared<RecordingHandler>()) {
  registry.register_spec(spec_of(name));
  registry.register_handler(name, std::move(handler));
}

TEST(ToolSpec, NewHasFlagsOffAndStandardKind) {
  ToolSpec spec("a", "b", nlohmann::json::object());
  EXPECT_FALSE(spec.mutating);
  EXPECT_FALSE(spec.silent);
  EXPECT_FALSE(spec.parallel_safe);
  EXPECT_EQ(spec.kind, ToolSpecKind::Standard);
}

TEST(ToolOutput, WithImages) {
  auto output = ToolOutput::success("x").with_images({AgentImage{"d", "image/png"}});
  ASSERT_TRUE(output.images);
  EXPECT_EQ(output.images->size(), 1u);
  EXPECT_FALSE(std::move(output).with_images({}).images.has_value());
  EXPECT_TRUE(ToolOutput::error("bad").is_error);
}

TEST(ToolError, DebugForm) {
  EXPECT_EQ(ToolError::not_found("read_file").debug_string(), "NotFound(\"read_file\")");
  EXPECT_EQ(ToolError::execution("say \"hi\"\n").debug_string(),
            "Execution(\"say \\\"hi\\\"\\n\")");
}

TEST(ToolRegistry, ResolutionTable) {
  ToolRegistry registry;
  register_tool(registry, "read_file");
  register_tool(registry, "run_command");
  register_tool(registry, "mcp_files_read");
  register_tool(registry, "lookup");
  registry.register_spec(spec_of("spec_only"));
  registry.register_handler("handler_only", std::make_shared<RecordingHandler>());

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  read_file  ", "read_file"},
      {"readFile", "read_file"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Bash", "run_command"},
      {"bash", "run_command"},
      {"shell", "run_command"},
      {"terminal", "run_command"},
      {"execute_command", "run_command"},
      {"Bash(ls -la)", "run_command"},
      {"mcp__files__read", "mcp_files_read"},
      {"mcp__other__lookup", "lookup"},
      {"mcp__other__missing", std::nullopt},
      {"spec_only", "spec_only"},
      {"handler_only", "handler_only"},
      {"write_file", std::nullopt},
      {"nothing_like_it", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(registry.resolve_tool_name(name), expected) << "'" << name << "'";
  }
}

TEST(ToolRegistry, AmbiguousAliasResolvesToNothing) {
  ToolRegistry registry;
  register_tool(registry, "run_command");
  ASSERT_EQ(registry.resolve_tool_name("Bash"), "run_command");
  register_tool(registry, "bash-runner");  // claims the alias "bash" too
  EXPECT_EQ(registry.resolve_tool_name("Bash"), std::nullopt);
  EXPECT_EQ(registry.resolve_tool_name("run_command"), "run_command");  // exact still wins
}

TEST(ToolRegistry, McpFormPrefersServerQualifiedName) {
  ToolRegistry registry;
  register_tool(registry, "read");
  EXPECT_EQ(registry.resolve_tool_name("mcp__files__read"), "read");
  register_tool(registry, "mcp_files_read");
  EXPECT_EQ(registry.resolve_tool_name("mcp__files__read"), "mcp_files_read");
}

TEST(ToolRegistry, ReplacingASpecReindexesAliases) {
  ToolRegistry registry;
  ToolSpec first = spec_of("tool");
  first.description = "first";
  registry.register_spec(first);
  ToolSpec second = spec_of("tool");
  second.description = "second";
  second.mutating = true;
  registry.register_spec(second);
  EXPECT_EQ(registry.spec_count(), 1u);
  EXPECT_EQ(registry.spec("tool")->description, "second");
  EXPECT_EQ(registry.alias_claimants("tool"), (std::set<std::string>{"tool"}));
}

TEST(ToolRegistry, LookupsAreExactAndUntrimmed) {
  ToolRegistry registry;
  register_tool(registry, "read_file");
  EXPECT_TRUE(registry.spec("read_file"));
  EXPECT_FALSE(registry.spec(" read_file"));
  EXPECT_FALSE(registry.handler("readFile"));
  EXPECT_TRUE(registry.handler("read_file"));
}

TEST(ToolRegistry, RetainOnly) {
  ToolRegistry registry;
  register_tool(registry, "a");
  register_tool(registry, "run_command");
  register_tool(registry, "c");

  ToolRegistry copy = registry;
  copy.retain_only({" a ", "missing", "bash"});  // aliases keep nothing
  EXPECT_EQ(copy.spec_count(), 1u);
  EXPECT_TRUE(copy.spec("a"));
  EXPECT_FALSE(copy.resolve_tool_name("bash"));

  registry.retain_only({"", "  "});
  EXPECT_EQ(registry.spec_count(), 0u);
  EXPECT_EQ(registry.handler_count(), 0u);
  EXPECT_FALSE(registry.resolve_tool_name("a"));
}

TEST(ToolRegistry, Validate) {
  ToolRegistry registry;
  registry.register_spec(spec_of("subagent_monitor", ToolSpecKind::SubAgentControl));
  registry.register_spec(spec_of("delegate", ToolSpecKind::SubAgentSpawn));
  EXPECT_TRUE(registry.validate());

  registry.register_spec(spec_of("zeta"));
  registry.register_spec(spec_of("mcp_x", ToolSpecKind::Mcp));
  registry.register_handler("b_orphan", std::make_shared<RecordingHandler>());
  registry.register_handler("a_orphan", std::make_shared<RecordingHandler>());
  auto result = registry.validate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().handlers_without_specs,
            (std::vector<std::string>{"a_orphan", "b_orphan"}));
  EXPECT_EQ(result.error().specs_without_handlers, (std::vector<std::string>{"mcp_x", "zeta"}));
  EXPECT_EQ(result.error().to_string(),
            "tool registry invariant violated: handlers without specs = [\"a_orphan\", "
            "\"b_orphan\"], specs without handlers = [\"mcp_x\", \"zeta\"]");
}

TEST(ToolRegistry, DispatchValidatesAndPassesResolvedName) {
  ToolRegistry registry;
  auto handler = std::make_shared<RecordingHandler>();
  ToolSpec spec("x", "", {{"type", "object"}, {"required", {"path"}}});
  registry.register_spec(spec);
  registry.register_handler("x", handler);

  ToolInvocation bad{"id1", "X", nlohmann::json::object()};
  auto refused = registry.dispatch_resolved("x", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            ToolError::execution("Invalid input for tool 'x': $.path is required"));
  EXPECT_EQ(handler->calls, 0);

  ToolInvocation good{"id2", "X", {{"path", "/tmp"}}};
  auto ran = registry.dispatch_resolved("x", good);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->output, "ran x");
  EXPECT_EQ(handler->last_name, "x");
}

TEST(ToolRegistry, DispatchNotFoundCarriesCallName) {
  ToolRegistry registry;
  registry.register_spec(spec_of("spec_only"));
  registry.register_handler("handler_only", std::make_shared<RecordingHandler>());
  ToolInvocation call{"id", "as called", nlohmann::json::object()};
  EXPECT_EQ(registry.dispatch_resolved("spec_only", call).error(),
            ToolError::not_found("as called"));
  EXPECT_EQ(registry.dispatch_resolved("handler_only", call).error(),
            ToolError::not_found("as called"));
}

TEST(ToolSpecOrderings, ByNameAndByScore) {
  std::vector<ToolSpec> specs = {spec_of("read_file"), spec_of("alpha"), spec_of("Zeta"),
                                 spec_of("read")};
  sort_tool_specs_by_name(specs);
  std::vector<std::string> names;
  for (const auto& spec : specs) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "read", "read_file"}));

  std::vector<ScoredToolSpec> scored = {{3, spec_of("a")},
                                        {-1, spec_of("b")},
                                        {5, spec_of("z")},
                                        {3, spec_of("B")},
                                        {0, spec_of("c")}};
  sort_scored_tool_specs(scored);
  names.clear();
  for (const auto& match : scored) names.push_back(match.spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "B", "a", "c", "b"}));
}

// Registration extends the alias index instead of rebuilding it; the result must equal a full
// rebuild, replacements and shared alias claims included.
TEST(ToolRegistry, IncrementalIndexEqualsFullRebuild) {
  ToolRegistry registry;
  const std::vector<const char*> names = {"run_command", "bash-runner", "readFile",    "read_file",
                                          "mcp_a_b",     "b",           "run_command", "readFile"};
  for (const char* name : names) register_tool(registry, name);
  registry.register_handler("handler_only", std::make_shared<RecordingHandler>());
  ToolRegistry rebuilt = registry;
  rebuilt.index_tool_aliases();
  for (const char* probe : {"bash", "Bash", "read_file", "readFile", "mcp__a__b", "a_b", "b",
                            "run_command", "runner", "handler_only", "only", "shell"}) {
    EXPECT_EQ(registry.resolve_tool_name(probe), rebuilt.resolve_tool_name(probe)) << probe;
    EXPECT_EQ(registry.alias_claimants(probe), rebuilt.alias_claimants(probe)) << probe;
  }
}

}  // namespace
}  // namespace zentova::agent
