#include "desktop/cli/command/cli_interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace zentova::cli {
namespace {

using namespace std::chrono_literals;

CliCommand mcp_call() { return CliCommand{CliFamily::Mcp, {"call", "srv", "tool"}}; }

// Sends `sig` to this process once `ready` is set, from a thread of its own.
std::jthread signal_when(const std::atomic<bool>& ready, int sig) {
  return std::jthread([&ready, sig] {
    while (!ready) std::this_thread::sleep_for(5ms);
    ::kill(::getpid(), sig);
  });
}

TEST(CliInterrupt, WorkAnswersAndFaultsBecomeTaskFailures) {
  const CliCommand command = mcp_call();
  auto answered = run_interruptible_cli_work(
      command, "MCP tool task failed: ",
      [command] {
        return CliCommandResponse::ok(command, Json{{"output", "hi"}});
      },
      [] { return true; });
  EXPECT_TRUE(answered.is_ok());
  EXPECT_EQ((*answered.result)["output"], "hi");

  auto faulted = run_interruptible_cli_work(
      command,
      "MCP tool task failed: ", []() -> CliCommandResponse { throw std::runtime_error("boom"); },
      [] { return true; });
  EXPECT_EQ(faulted.message, "MCP tool task failed: boom");
  EXPECT_EQ(take_cli_interrupt_signal(), 0);
}

TEST(CliInterrupt, ASignalStopsTheWorkAndStaysPending) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  const CliCommand command = mcp_call();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto sender = signal_when(*started, SIGTERM);
  auto response = run_interruptible_cli_work(
      command, "MCP tool task failed: ",
      [command, started, stopped] {
        *started = true;
        while (!*stopped) std::this_thread::sleep_for(5ms);  // a call its server's stop ends
        return CliCommandResponse::error(command, "closed");
      },
      [stopped] {
        *stopped = true;
        return true;
      });
  EXPECT_EQ(response.message, "MCP tool task failed: interrupted by SIGTERM");
  EXPECT_EQ(take_cli_interrupt_signal(), SIGTERM);
  EXPECT_EQ(take_cli_interrupt_signal(), 0);
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // the disposition before is back
}

TEST(CliInterrupt, WorkThatCannotBeStoppedIsLeftBehind) {
  const CliCommand command = mcp_call();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto sender = signal_when(*started, SIGINT);
  auto response = run_interruptible_cli_work(
      command, "MCP startup task failed: ",
      [command, started, release] {
        *started = true;
        while (!*release) std::this_thread::sleep_for(5ms);
        return CliCommandResponse::ok(command, Json{{"started", Json::array()}});
      },
      [] { return false; });
  // Answered without waiting for the work, which goes on by itself.
  EXPECT_EQ(response.message, "MCP startup task failed: interrupted by SIGINT");
  EXPECT_EQ(take_cli_interrupt_signal(), SIGINT);
  *release = true;
}

}  // namespace
}  // namespace zentova::cli
