#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::agent {
namespace {

class NullHandler : public ToolHandler {
 public:
  ToolResult handle(ToolInvocation) override { return ToolOutput::success(""); }
};

// 50 rules: globs and regular expressions, none matching the probe commands until the last.
ToolApprovalPipeline pipeline_with_50_rules() {
  CommandApprovalConfig config;
  config.default_action = CommandDefaultAction::Ask;
  for (int i = 0; i < 49; ++i) {
    CommandApprovalRule rule;
    rule.id = fmt::format("rule-{}", i);
    rule.is_regex = i % 3 == 0;
    rule.pattern =
        rule.is_regex ? fmt::format(R"(^tool{}\s+--flag=\d+)", i) : fmt::format("tool{} *", i);
    rule.action = i % 2 == 0 ? CommandRuleAction::Allow : CommandRuleAction::Deny;
    config.rules.push_back(std::move(rule));
  }
  CommandApprovalRule last;
  last.pattern = "git status*";
  last.action = CommandRuleAction::Allow;
  config.rules.push_back(std::move(last));
  return ToolApprovalPipeline{}.with_command_policy(
      CommandApprovalPolicy({"run_command"}, {}, std::move(config)));
}

void BM_PolicyDecision50Rules_LastRuleMatches(benchmark::State& state) {
  const ToolApprovalPipeline pipeline = pipeline_with_50_rules();
  const nlohmann::json input = {{"command", "git status --short"}};
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.decide("run_command", input));
}
BENCHMARK(BM_PolicyDecision50Rules_LastRuleMatches);

void BM_PolicyDecision50Rules_NoRuleMatches(benchmark::State& state) {
  const ToolApprovalPipeline pipeline = pipeline_with_50_rules();
  const nlohmann::json input = {{"command", "make -j8 all ./run-tests --verbose"}};
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.decide("run_command", input));
}
BENCHMARK(BM_PolicyDecision50Rules_NoRuleMatches);

void BM_PolicyDecision50Rules_AliasToolName(benchmark::State& state) {
  const ToolApprovalPipeline pipeline = pipeline_with_50_rules();
  const nlohmann::json input = {{"command", "git status"}};
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.decide("Bash", input));
}
BENCHMARK(BM_PolicyDecision50Rules_AliasToolName);

std::string tool_name(int i) { return fmt::format("mcp_server{}_do_thing_{}", i % 7, i); }

// Registering N tools (spec and handler each). With the second argument 1 the alias index is
// also rebuilt in full after every registration, the cost the straightforward reading has;
// registration itself only extends the index by the new name's aliases.
void BM_RegisterTools(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool full_rebuild = state.range(1) != 0;
  auto handler = std::make_shared<NullHandler>();
  for (auto _ : state) {
    ToolRegistry registry;
    for (int i = 0; i < count; ++i) {
      registry.register_spec(ToolSpec(tool_name(i), "d", nlohmann::json::object()));
      if (full_rebuild) registry.index_tool_aliases();
      registry.register_handler(tool_name(i), handler);
      if (full_rebuild) registry.index_tool_aliases();
    }
    benchmark::DoNotOptimize(registry.spec_count());
  }
}
BENCHMARK(BM_RegisterTools)
    ->ArgNames({"tools", "full_rebuild"})
    ->ArgsProduct({{125, 250, 500}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ResolveAlias500Tools(benchmark::State& state) {
  ToolRegistry registry;
  auto handler = std::make_shared<NullHandler>();
  for (int i = 0; i < 500; ++i) {
    registry.register_spec(ToolSpec(tool_name(i), "d", nlohmann::json::object()));
    registry.register_handler(tool_name(i), handler);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(registry.resolve_tool_name("mcp__server3__do_thing_499"));
}
BENCHMARK(BM_ResolveAlias500Tools);

}  // namespace
}  // namespace zentova::agent
