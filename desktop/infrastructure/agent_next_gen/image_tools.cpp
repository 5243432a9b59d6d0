#include "desktop/infrastructure/agent_next_gen/image_tools.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/fs/io_error.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

namespace zentova::infra::agent_next_gen {

namespace {

using nlohmann::json;

std::mutex& normalizer_mutex() {
  static std::mutex mutex;
  return mutex;
}

ImageBytesNormalizer& normalizer_slot() {
  static ImageBytesNormalizer normalizer;
  return normalizer;
}

ImageBytesNormalizer current_normalizer() {
  std::lock_guard lock(normalizer_mutex());
  if (normalizer_slot()) return normalizer_slot();
  return pass_through_image_normalizer;
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// The type of the four formats every model service takes, by their first bytes.
std::optional<std::string> sendable_type_of(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF8")) return "image/gif";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// The image's bytes, reading no more than the limit allows; the error is the tool's whole text.
Result<std::string, std::string> read_image(const std::string& path) {
  auto read_error = [&](const std::string& reason) {
    return fail(fmt::format("Failed to read image '{}': {}", path, reason));
  };
  // Non-blocking, so a FIFO given as image cannot hold the call at open.
  FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return read_error(core::io_error_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return read_error(core::io_error_text(errno));
  if (S_ISDIR(info.st_mode)) return read_error(core::io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_error("not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return fail(fmt::format("Image '{}' is empty", path));
  if (size > kMaxAnalyzedImageBytes) {
    return fail(fmt::format("Image '{}' is too large ({} bytes > {} bytes). Use a smaller image.",
                            path, size, kMaxAnalyzedImageBytes));
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(core::io_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (bytes.empty()) return fail(fmt::format("Image '{}' is empty", path));
  return bytes;
}

bool is_number_text(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const std::string lower = core::ascii_lower(body);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  bool digits = false;
  bool dot = false;
  bool exponent = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot && !exponent) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      exponent = true;
      digits = false;
      if (i + 1 < body.size() && (body[i + 1] == '+' || body[i + 1] == '-')) ++i;
    } else {
      return false;
    }
  }
  return digits;
}

std::int64_t saturating_round(double value) {
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::string image_media_type(std::string_view bytes, std::string_view path) {
  if (auto type = sendable_type_of(bytes)) return *type;
  const std::string name = core::ascii_lower(path);
  static constexpr std::pair<std::string_view, std::string_view> kByName[] = {
      {".png", "image/png"},     {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},     {".webp", "image/webp"}, {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"}, {".avif", "image/avif"}, {".heic", "image/heic"},
      {".heif", "image/heif"}};
  for (const auto& [suffix, type] : kByName) {
    if (ends_with(name, suffix)) return std::string(type);
  }
  return "image/png";
}

void set_image_bytes_normalizer(ImageBytesNormalizer normalizer) {
  std::lock_guard lock(normalizer_mutex());
  normalizer_slot() = std::move(normalizer);
}

Result<NormalizedImage, std::string> pass_through_image_normalizer(std::string bytes,
                                                                   const std::string& declared) {
  if (bytes.empty()) return fail(std::string("image payload is empty"));
  if (auto type = sendable_type_of(bytes)) {
    return NormalizedImage{core::base64_encode(bytes), std::move(*type)};
  }
  return fail(fmt::format(
      "converting {} images to PNG is not available yet in this build; only PNG, JPEG, GIF and "
      "WebP images can be sent",
      declared.empty() ? std::string("unrecognised") : declared));
}

Result<std::string, std::string> resolve_vision_model_id(const ImageToolRuntimeContext& context) {
  const auto models =
      context.provider ? context.provider->available_models() : std::vector<app::ModelInfo>{};
  for (const auto& model : models) {
    if (model.id != context.model_id) continue;
    if (model.supports_vision) return context.model_id;
    return fail(fmt::format(
        "Vision is not supported on the current model '{}'. Please switch to a vision-capable "
        "model and try again.",
        context.model_id));
  }
  return fail(fmt::format(
      "Vision is unavailable because the current model '{}' is missing from provider model "
      "metadata. Refresh the provider models or switch to a vision-capable model and try again.",
      context.model_id));
}

Result<std::string, std::string> analyze_image_path(
    const std::string& path, const std::string& prompt, std::uint64_t output_limit,
    const std::optional<ImageToolRuntimeContext>& context) {
  auto bytes = read_image(path);
  if (!bytes) return fail(std::move(bytes.error()));
  const std::string media_type = image_media_type(*bytes, path);
  auto image = current_normalizer()(std::move(*bytes), media_type);
  if (!image) return fail(fmt::format("Failed to normalize image '{}': {}", path, image.error()));
  if (!context || !context->provider) {
    return fail(std::string("Image analyzer context is unavailable for this run"));
  }
  auto model_id = resolve_vision_model_id(*context);
  if (!model_id) return fail(std::move(model_id.error()));

  if (context->trace_collector) {
    const std::string hash = domain::stable_hash(fmt::format("{}:{}", *model_id, prompt));
    const std::string invocation = fmt::format("{}:image-analysis:{}", context->provider_id, hash);
    context->trace_collector->record_supporting_runtime_config_graph(
        domain::EffectiveRuntimeConfigGraph::supporting_invocation(
            invocation, context->provider_id, *model_id, domain::kConsumerImageAnalysisTool));
  }

  app::ChatMessage message;
  message.role = app::ChatRole::User;
  message.content = prompt;
  message.images = std::vector<app::ImageData>{
      app::ImageData{std::move(image->data_base64), std::move(image->media_type)}};
  app::ChatConfig config;
  config.system_prompt = kImageAnalysisSystemPrompt;
  config.tools_json = std::vector<json>{};
  std::vector<app::ChatMessage> messages;
  messages.push_back(std::move(message));
  auto reply = context->provider->chat(*model_id, std::move(messages), config, nullptr);
  if (!reply) {
    return fail(fmt::format("Image analysis failed (provider={}, model={}): {}",
                            context->provider_id, *model_id, reply.error()));
  }
  std::string text = core::trim(reply->content.value_or(""));
  if (text.empty()) {
    if (!reply->tool_calls.empty()) {
      return fail(
          fmt::format("Image analyzer requested tool calls unexpectedly (provider={}, "
                      "model={})",
                      context->provider_id, *model_id));
    }
    return fail(fmt::format("Image analyzer returned an empty response (provider={}, model={})",
                            context->provider_id, *model_id));
  }
  const auto limit = static_cast<std::size_t>(std::max<std::uint64_t>(output_limit, 1));
  if (core::scalar_count(text) > limit) text = core::truncate_scalars(text, limit) + "\u2026";
  return text;
}

std::optional<double> read_timestamp_seconds(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = core::trim(value.get<std::string>());
  if (!is_number_text(text)) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

Result<std::string, std::string> handle_video_frame_at(
    const std::optional<MediaToolRuntimeContext>& context, const json& input) {
  if (!context || !context->asset_registry || !context->frame_extractor || !context->frame_cache) {
    return fail(std::string(
        "video_frame_at is unavailable: media preprocessing is not wired into this runtime"));
  }
  std::optional<std::string> video_id;
  if (input.is_object()) {
    const auto it = input.find("video_id");
    if (it != input.end() && it->is_string()) {
      std::string trimmed = core::trim(it->get<std::string>());
      if (!trimmed.empty()) video_id = std::move(trimmed);
    }
  }
  if (!video_id) {
    return fail(
        std::string("video_frame_at requires 'video_id' (as surfaced in the video context note)"));
  }
  std::optional<double> requested;
  if (input.is_object()) {
    const auto it = input.find("timestamp_seconds");
    if (it != input.end()) requested = read_timestamp_seconds(*it);
  }
  if (!requested) {
    return fail(std::string(
        "video_frame_at requires 'timestamp_seconds' (number of seconds from the start of the "
        "video)"));
  }
  const auto asset = context->asset_registry->resolve(*video_id);
  if (!asset) {
    return fail(fmt::format(
        "video_frame_at: unknown video_id '{}'. Pass an id surfaced by the input preprocessing "
        "pipeline.",
        *video_id));
  }
  double resolved = std::isnan(*requested) ? 0.0 : std::max(*requested, 0.0);
  if (asset->duration_seconds) resolved = std::min(resolved, *asset->duration_seconds);
  const std::int64_t second = saturating_round(resolved);

  auto path = MediaToolRuntimeContext::cached_frame(*context->frame_cache, *video_id, second);
  if (!path) {
    std::optional<media::TimestampedFrame> frame;
    try {
      frame = context->frame_extractor->extract(asset->source_path, static_cast<double>(second));
    } catch (const std::exception& error) {
      return fail(fmt::format("video_frame_at task join error: {}", error.what()));
    }
    if (!frame) {
      return fail(
          std::string("video_frame_at: frame extraction failed (the video may be unreadable or the "
                      "AVFoundation helper is unavailable)"));
    }
    context->frame_cache->store(*video_id, second, frame->frame_path);
    path = frame->frame_path;
  }
  auto bytes = core::read_file(*path);
  if (!bytes) return fail(fmt::format("video_frame_at read error: {}", bytes.error()));

  nlohmann::ordered_json answer;
  answer["duration_seconds"] = asset->duration_seconds
                                   ? nlohmann::ordered_json(*asset->duration_seconds)
                                   : nlohmann::ordered_json(nullptr);
  answer["image_base64"] = core::base64_encode(*bytes);
  answer["media_type"] = "image/png";
  answer["requested_timestamp_seconds"] = std::isfinite(*requested)
                                              ? nlohmann::ordered_json(*requested)
                                              : nlohmann::ordered_json(nullptr);
  answer["resolved_timestamp_seconds"] = resolved;
  answer["video_id"] = *video_id;
  return core::dump_json(answer);
}

}  // namespace zentova::infra::agent_next_gen
