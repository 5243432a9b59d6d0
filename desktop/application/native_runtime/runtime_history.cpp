#include "desktop/application/native_runtime/runtime_history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs/atomic_write.hpp"
#include "core/text/text.hpp"
#include "desktop/application/agent_execution/runtime_execution_policy.hpp"
#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"

namespace zentova::app::native_runtime {

namespace {

constexpr std::size_t kPreviewChars = 180;

// Creates `dir` (mode 0700) or accepts an existing one only when it is a real folder of ours;
// a folder of ours with wider permissions is narrowed.
Result<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      std::error_code ec;
      std::filesystem::create_directories(dir.parent_path(), ec);
      if (ec) return tl::unexpected(ec.message());
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return tl::unexpected(std::string(std::strerror(errno)));
      }
    } else if (error != EEXIST) {
      return tl::unexpected(std::string(std::strerror(error)));
    }
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return tl::unexpected(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return tl::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return tl::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

std::string words_joined(std::string_view text) {
  std::string out;
  std::string word;
  std::size_t pos = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += word;
    word.clear();
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(c)) {
      flush();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  flush();
  return out;
}

}  // namespace

std::filesystem::path default_image_reference_cache_root() {
  const char* dir = std::getenv("TMPDIR");
  std::filesystem::path base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  return base / kImageReferenceCacheFolder;
}

std::vector<ChatMessage> normalize_runtime_history(const core::Logger& logger,
                                                   std::string_view label,
                                                   std::vector<ChatMessage> history,
                                                   const core::CancellationToken& cancel) {
  auto [messages, warnings] =
      image_input_normalizer::normalize_history_images_for_model_input(std::move(history), cancel);
  for (const auto& warning : warnings) {
    logger.record("WARN",
                  "Image input normalization skipped " + std::string(label) + " image: " + warning);
  }
  return std::move(messages);
}

std::string sanitize_image_reference_component(std::string_view text) {
  std::string mapped;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::decode_utf8_at(text, pos);
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    mapped.push_back(keep ? static_cast<char>(c) : '_');
  }
  const auto first = mapped.find_first_not_of('_');
  if (first == std::string::npos) return "conversation";
  const auto last = mapped.find_last_not_of('_');
  return mapped.substr(first, last - first + 1);
}

std::string_view image_reference_extension(std::string_view media_type) {
  const std::string type = core::ascii_lower(core::trim_view(media_type));
  if (type == "image/png") return "png";
  if (type == "image/jpg" || type == "image/jpeg") return "jpg";
  if (type == "image/gif") return "gif";
  if (type == "image/bmp") return "bmp";
  if (type == "image/webp") return "webp";
  if (type == "image/avif") return "avif";
  if (type == "image/heic") return "heic";
  if (type == "image/heif") return "heif";
  if (type == "image/svg+xml") return "svg";
  return "image";
}

std::vector<HistoricalUserImageReference> materialize_historical_user_image_references(
    const core::Logger& logger, const std::filesystem::path& root, std::string_view conversation_id,
    const std::vector<ChatMessage>& history) {
  std::vector<HistoricalUserImageReference> references;
  const std::filesystem::path folder = root / sanitize_image_reference_component(conversation_id);
  std::optional<Result<void, std::string>> folder_state;  // checked once, on the first image
  std::size_t m = 0;
  for (const auto& message : history) {
    ++m;
    if (message.role != ChatRole::User || !message.images || message.images->empty()) continue;
    std::size_t i = 0;
    for (const auto& image : *message.images) {
      ++i;
      const std::string label = "history_image_" + std::to_string(m) + "_" + std::to_string(i);
      const std::string skipped = "Historical user image reference skipped " + label + ": ";
      auto bytes = core::base64_decode(core::trim_view(image.data));
      if (!bytes) {
        logger.record("WARN", skipped + "invalid base64: " + bytes.error());
        continue;
      }
      if (bytes->empty()) {
        logger.record("WARN", skipped + "empty image payload");
        continue;
      }
      const std::string digest = core::sha256_hex(image.media_type + *bytes).substr(0, 16);
      const std::filesystem::path path =
          folder /
          (label + "-" + digest + "." + std::string(image_reference_extension(image.media_type)));
      if (!folder_state) {
        folder_state = ensure_private_dir(root);
        if (*folder_state) folder_state = ensure_private_dir(folder);
      }
      if (!*folder_state) {
        logger.record("WARN", skipped + "failed to create cache dir: " + folder_state->error());
        continue;
      }
      std::error_code ec;
      const auto status = std::filesystem::symlink_status(path, ec);
      if (!std::filesystem::exists(status)) {
        auto written = core::atomic_write(path, *bytes, 0600);
        if (!written) {
          logger.record("WARN",
                        skipped + "failed to write image file: " + written.error().to_string());
          continue;
        }
      }
      references.push_back(
          {label, path, image.media_type,
           agent_execution::truncate_chars(words_joined(message.content), kPreviewChars), m, i});
    }
  }
  return references;
}

void append_historical_user_image_reference_context(
    std::optional<std::string>& system_prompt,
    const std::vector<HistoricalUserImageReference>& references) {
  if (references.empty()) return;
  std::string block =
      "Earlier user image attachments are available on demand; they are not replayed "
      "automatically to keep prompts small.\n"
      "If the user asks about an earlier image, inspect the relevant file with analyze_image "
      "using the listed image_path when that tool is available; use ocr_image instead for "
      "text-heavy images such as receipts, recipes, screenshots, and document photos when vision "
      "is unavailable or unnecessary.";
  for (const auto& ref : references) {
    const std::string user_text = ref.user_text_preview.empty()
                                      ? std::string("no user text")
                                      : "user text: \"" + ref.user_text_preview + "\"";
    block += "\n- " + ref.label + ": image_path=" + ref.path.string() +
             ", media_type=" + ref.media_type + ", from message " +
             std::to_string(ref.message_index) + " image " + std::to_string(ref.image_index) +
             "; " + user_text;
  }
  if (!system_prompt) {
    system_prompt = std::move(block);
  } else if (!core::is_blank(*system_prompt)) {
    *system_prompt += "\n\n" + block;
  } else {
    *system_prompt += block;
  }
}

agent::AgentMessage provider_msg_to_agent_msg(ChatMessage message) {
  agent::AgentMessage out;
  switch (message.role) {
    case ChatRole::System:
      out.role = agent::AgentRole::System;
      break;
    case ChatRole::User:
      out.role = agent::AgentRole::User;
      break;
    case ChatRole::Assistant:
      out.role = agent::AgentRole::Assistant;
      break;
    case ChatRole::Tool:
      out.role = agent::AgentRole::Tool;
      break;
  }
  out.content = std::move(message.content);
  out.images = std::move(message.images);
  out.tool_calls = std::move(message.tool_calls);
  out.tool_call_id = std::move(message.tool_call_id);
  return out;
}

}  // namespace zentova::app::native_runtime
