#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

// The small self-contained helpers of the agent loop.

// A tool message: role tool, the output as content, the call id, images only when non-empty.
AgentMessage tool_result_message(AgentToolResult result);

// Gives every call with a blank id a generated one (non-blank ids stay untouched).
void normalize_tool_call_ids(std::vector<AgentToolCall>& calls);

// "generated_<trimmed name or tool>_<position>_<counter>"; the process-wide counter starts at 1
// and is taken on every call.
std::string fallback_tool_call_id(std::string_view tool_name, std::size_t position);

struct ScreenshotImageData {
  std::string data;  // base64
  std::string media_type;
};

// The image of a screenshot object: "image_data" as given, else the file at "image_path" in
// base64. "media_type" when it is a string, else JPEG or PNG by the file's first bytes (PNG for
// inline data). Nothing when neither member gives an image or the file can't be read.
std::optional<ScreenshotImageData> read_screenshot_image_data(const nlohmann::json& object);

struct ScreenshotExtraction {
  std::string text;
  std::optional<std::vector<AgentImage>> images;
};

// Recognises screenshot JSON from the take_screenshot tool and attaches its image, replacing the
// text with a one-line summary. Anything else comes back unchanged without images.
ScreenshotExtraction extract_screenshot_image(std::string_view tool_name, std::string_view output);

// Both "image_width" and "image_height" as non-negative integers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> screenshot_dimensions_summary(
    const nlohmann::json& value);

// The words of the text joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// Trimmed, or absent when absent or blank.
std::optional<std::string> non_empty(std::optional<std::string> text);

// The trimmed text of the first key holding a non-blank string.
std::optional<std::string> read_optional_string_any(const nlohmann::json& value,
                                                    const std::vector<std::string_view>& keys);

// A delay that needs no asynchronous runtime: the first poll starts one detached thread that
// sleeps for the duration, sets the completion flag and wakes the waker stored by the last poll.
class RuntimeAgnosticDelay {
 public:
  using Waker = std::function<void()>;

  explicit RuntimeAgnosticDelay(std::chrono::nanoseconds duration);

  // True when complete; otherwise stores `waker` (replacing an earlier one), starts the timer
  // thread on the first call, and returns false. The waker runs on the timer thread.
  bool poll(Waker waker);

  // Blocks the calling thread until the delay has completed.
  void wait();

  bool started() const { return started_; }
  std::chrono::nanoseconds duration() const { return duration_; }

 private:
  struct Shared {
    std::atomic<bool> completed{false};
    std::mutex waker_mutex;
    std::optional<Waker> waker;
  };

  std::chrono::nanoseconds duration_;
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

RuntimeAgnosticDelay runtime_agnostic_delay(std::chrono::nanoseconds duration);

}  // namespace zentova::agent
