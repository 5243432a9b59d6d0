#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/task.hpp"

// The session requests that run native agent turns without a window:
//   {"id", "execute": {conversationId, providerId, modelId, message, approvedTools, streamContent}}
//   {"id", "cancel": <id of an execute>}
// Each execute clears the conversation's stop mark, registers the provider and runs the turn
// through the process's execution service; its chat events come out as
// {"id", "chatEvent": <stream name>, "data"} and its end as {"id", "ok"|"error"}.
namespace zentova::ipc_driver {

// Writes one output line; called from any thread, each call one whole line.
using LineSink = std::function<void(const nlohmann::json& line)>;

class NativeTurnRequests {
 public:
  explicit NativeTurnRequests(LineSink out) : out_(std::move(out)) {}
  ~NativeTurnRequests() { wait_all(); }

  // True when the line was an execute or cancel request (answered here).
  bool handle(const nlohmann::json& line);
  // Waits until every execute has answered.
  void wait_all();

 private:
  void execute(nlohmann::json id, const nlohmann::json& args);
  void cancel(nlohmann::json id, const nlohmann::json& target);

  struct Running {
    core::TaskHandle<Result<std::string, std::string>> handle;
    bool started = false;
    bool cancel_requested = false;  // a cancel that came before the turn started
  };

  LineSink out_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Running>> running_;  // by the execute's id (JSON text)
  std::vector<std::thread> threads_;
};

// Installs a runtime package with the three fixture tools for every native turn:
// fixture_echo (read-only, answers "text"), fixture_write (mutating, writes "content" to the
// plain file name "name" under ZENTOVA_FIXTURE_DIR) and fixture_wait (waits "ms", stops early
// when its run is dropped).
void install_fixture_tools();

}  // namespace zentova::ipc_driver
