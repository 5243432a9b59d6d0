// The danger policy per line and per line length, and the approval broker under many waiters
// and a full session cache.
#include <benchmark/benchmark.h>

#include <thread>

#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/domain/command_policy/command_policy.hpp"
#include "desktop/domain/command_policy/tests/command_policy_cases.hpp"

namespace {

using namespace zentova;

void BM_EvaluateTableLines(benchmark::State& state) {
  const auto& cases = domain::testing::policy_cases();
  const auto& policy = domain::default_command_policy();
  for (auto _ : state) {
    for (const auto& row : cases) benchmark::DoNotOptimize(policy.evaluate(row.line));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(BM_EvaluateTableLines);

// A line of plain commands of the given length: time per byte should stay flat.
void BM_EvaluateLongLine(benchmark::State& state) {
  std::string line;
  while (line.size() < static_cast<std::size_t>(state.range(0))) {
    line += "FOO=1 sudo -u me timeout 5 grep -r 'needle' ./src | xargs -I X echo X; ";
  }
  const auto& policy = domain::default_command_policy();
  for (auto _ : state) benchmark::DoNotOptimize(policy.evaluate(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_EvaluateLongLine)->RangeMultiplier(4)->Range(256, 64 << 10);

class SilentDispatcher final : public app::tool_approval::ToolApprovalPromptDispatcher {
 public:
  core::Result<void, std::string> dispatch_tool_approval_request(
      const app::tool_approval::ToolApprovalRequestEvent&) override {
    return {};
  }
  void on_request_terminated(const std::string&) override {}
};

// 100 waiters registered at once, each answered by the responder thread.
void BM_BrokerConcurrentWaiters(benchmark::State& state) {
  namespace ta = app::tool_approval;
  constexpr int kWaiters = 100;
  for (auto _ : state) {
    ta::ApprovalBrokerService broker;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&broker, i] {
        SilentDispatcher dispatcher;
        ta::ToolApprovalRequestEvent request;
        request.session_id = "bench";
        request.request_id = ta::approval_request_id("bench", std::to_string(i));
        request.tool_call_id = std::to_string(i);
        request.tool = "write_file";
        benchmark::DoNotOptimize(
            broker.request_tool_approval(dispatcher, request, std::chrono::seconds(60)));
      });
    }
    int answered = 0;
    while (answered < kWaiters) {
      for (const auto& id : broker.pending_request_ids()) {
        if (broker.respond(id, ta::ApprovalDecision::Approved)) ++answered;
      }
    }
    for (auto& waiter : waiters) waiter.join();
  }
  state.SetItemsProcessed(state.iterations() * kWaiters);
}
BENCHMARK(BM_BrokerConcurrentWaiters)->UseRealTime();

// Promotion when the session cache is full: each new key evicts the oldest.
void BM_PromoteIntoFullSessionCache(benchmark::State& state) {
  namespace ta = app::tool_approval;
  ta::ApprovalBrokerService broker;
  for (std::size_t i = 0; i < ta::kSessionApprovalCapacity; ++i) {
    broker.promote_session_approval_if_needed("warm" + std::to_string(i), "bash",
                                              ta::ApprovalDecision::ApprovedForSession);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    broker.promote_session_approval_if_needed("c" + std::to_string(next++), "write_file",
                                              ta::ApprovalDecision::ApprovedForSession);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PromoteIntoFullSessionCache);

}  // namespace
