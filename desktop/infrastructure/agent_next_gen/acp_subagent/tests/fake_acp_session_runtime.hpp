#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"

namespace zentova::infra::agent_next_gen::testing_support {

// An in-process ACP session runtime: answers a reply, an error, or hangs until its conversation
// is stopped (or the run cancelled, or release() is called), and records prompts and tab closes.
class FakeAcpSessionRuntime final : public AcpSessionRuntime {
 public:
  enum class Mode { Reply, Error, HangUntilStopped };
  Mode mode = Mode::Reply;
  std::string text = "acp reply";

  Result<std::string, std::string> run_acp_prompt(AcpPrompt prompt,
                                                  const core::CancellationToken& cancel) override {
    {
      std::lock_guard lock(mutex_);
      prompts_.push_back(prompt);
      changed_.notify_all();
    }
    if (mode == Mode::Reply) return text;
    if (mode == Mode::Error) return tl::unexpected(text);
    while (!process_manager().should_stop_for(prompt.conversation_id)) {
      std::unique_lock lock(mutex_);
      if (released_ || cancel.is_cancelled()) break;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return tl::unexpected(std::string("ACP prompt stopped"));
  }

  void close_acp_tab_session(std::string_view conversation_id) override {
    std::lock_guard lock(mutex_);
    closed_.emplace_back(conversation_id);
    changed_.notify_all();
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<AcpPrompt> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  std::vector<std::string> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Waits (bounded by `limit`) until `done` holds under the runtime's lock.
  template <class F>
  bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(prompts_, closed_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AcpPrompt> prompts_;
  std::vector<std::string> closed_;
  bool released_ = false;
};

// Installs a runtime for one test and restores the stand-in afterwards.
struct ScopedAcpSessionRuntime {
  explicit ScopedAcpSessionRuntime(std::shared_ptr<AcpSessionRuntime> runtime) {
    set_acp_session_runtime(std::move(runtime));
  }
  ~ScopedAcpSessionRuntime() { set_acp_session_runtime(nullptr); }
};

}  // namespace zentova::infra::agent_next_gen::testing_support
