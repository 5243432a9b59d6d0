#include "modules/agent-core/src/agent/loop_support.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "modules/agent-core/src/tool_approval/approval_pipeline.hpp"

namespace zentova::agent {
namespace {

std::atomic<std::uint64_t> g_fallback_tool_call_counter{1};

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const std::int64_t signed_value = it->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

}  // namespace

AgentMessage tool_result_message(AgentToolResult result) {
  AgentMessage message;
  message.role = AgentRole::Tool;
  message.content = std::move(result.output);
  message.tool_call_id = std::move(result.tool_call_id);
  if (result.images && !result.images->empty()) message.images = std::move(result.images);
  return message;
}

void normalize_tool_call_ids(std::vector<AgentToolCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (core::is_blank(calls[i].id)) calls[i].id = fallback_tool_call_id(calls[i].name, i);
  }
}

std::string fallback_tool_call_id(std::string_view tool_name, std::size_t position) {
  std::string_view name = core::trim_view(tool_name);
  if (name.empty()) name = "tool";
  const std::uint64_t counter = g_fallback_tool_call_counter.fetch_add(1);
  return fmt::format("generated_{}_{}_{}", name, position, counter);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> screenshot_dimensions_summary(
    const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto width = non_negative_integer(value, "image_width");
  auto height = non_negative_integer(value, "image_height");
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

std::optional<ScreenshotImageData> read_screenshot_image_data(const nlohmann::json& object) {
  auto media = object.find("media_type");
  const bool media_given = media != object.end() && media->is_string();
  ScreenshotImageData image{{}, media_given ? media->get<std::string>() : "image/png"};
  auto image_data = object.find("image_data");
  auto image_path = object.find("image_path");
  if (image_data != object.end() && image_data->is_string()) {
    image.data = image_data->get<std::string>();
    return image;
  }
  if (image_path == object.end() || !image_path->is_string()) return std::nullopt;
  auto bytes = core::read_file(image_path->get<std::string>());
  if (!bytes) return std::nullopt;
  if (!media_given) {
    const bool jpeg = bytes->size() > 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                      static_cast<unsigned char>((*bytes)[1]) == 0xD8 &&
                      static_cast<unsigned char>((*bytes)[2]) == 0xFF;
    image.media_type = jpeg ? "image/jpeg" : "image/png";
  }
  image.data = core::base64_encode(*bytes);
  return image;
}

ScreenshotExtraction extract_screenshot_image(std::string_view tool_name, std::string_view output) {
  ScreenshotExtraction unchanged{std::string(output), std::nullopt};
  if (!matches_approved_tool_name("take_screenshot", tool_name)) return unchanged;

  auto parsed = core::parse_json(output, core::JsonMode::Value);
  if (!parsed || !parsed->is_object()) return unchanged;
  const nlohmann::json& value = *parsed;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string() || *type != "screenshot") return unchanged;

  auto image = read_screenshot_image_data(value);
  if (!image) return unchanged;
  std::string media_type = std::move(image->media_type);
  std::string data = std::move(image->data);

  auto region_member = value.find("region");
  const std::string region = region_member != value.end() && region_member->is_string()
                                 ? region_member->get<std::string>()
                                 : "full";
  const std::uint64_t size_kb = non_negative_integer(value, "size_kb").value_or(0);

  std::string text;
  if (auto dimensions = screenshot_dimensions_summary(value)) {
    text =
        fmt::format("Screenshot captured ({} region, {} KB, {}x{} pixels). The image is attached.",
                    region, size_kb, dimensions->first, dimensions->second);
  } else {
    text = fmt::format("Screenshot captured ({} region, {} KB). The image is attached.", region,
                       size_kb);
  }
  std::vector<AgentImage> images;
  images.push_back(AgentImage{std::move(data), std::move(media_type)});
  return ScreenshotExtraction{std::move(text), std::move(images)};
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t scalar = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(scalar)) {
      flush(start);
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  flush(text.size());
  return out;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> read_optional_string_any(const nlohmann::json& value,
                                                    const std::vector<std::string_view>& keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) continue;
    std::string trimmed = core::trim(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

RuntimeAgnosticDelay::RuntimeAgnosticDelay(std::chrono::nanoseconds duration)
    : duration_(duration), shared_(std::make_shared<Shared>()) {}

bool RuntimeAgnosticDelay::poll(Waker waker) {
  if (shared_->completed.load()) return true;
  {
    std::lock_guard lock(shared_->waker_mutex);
    shared_->waker = std::move(waker);
  }
  // A timer that finished between the first check and storing the waker has already looked
  // at the slot.
  if (shared_->completed.load()) return true;
  if (started_) return false;
  started_ = true;
  std::thread([shared = shared_, duration = duration_] {
    std::this_thread::sleep_for(duration);
    shared->completed.store(true);
    std::optional<Waker> waker;
    {
      std::lock_guard lock(shared->waker_mutex);
      waker.swap(shared->waker);
    }
    if (waker && *waker) (*waker)();
  }).detach();
  return false;
}

void RuntimeAgnosticDelay::wait() {
  struct Signal {
    std::mutex mutex;
    std::condition_variable ready;
    bool woken = false;
  };
  auto signal = std::make_shared<Signal>();
  auto waker = [signal] {
    std::lock_guard lock(signal->mutex);
    signal->woken = true;
    signal->ready.notify_all();
  };
  while (!poll(waker)) {
    std::unique_lock lock(signal->mutex);
    signal->ready.wait(lock, [&] { return signal->woken; });
    signal->woken = false;
  }
}

RuntimeAgnosticDelay runtime_agnostic_delay(std::chrono::nanoseconds duration) {
  return RuntimeAgnosticDelay(duration);
}

}  // namespace zentova::agent
