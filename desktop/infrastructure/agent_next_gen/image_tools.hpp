#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"

// The agent's eyes inside one run: image analysis through the run's own model and stills of
// attached videos at any second.
namespace zentova::infra::agent_next_gen {

// The largest image analysed, in bytes (an image of exactly this size is accepted).
inline constexpr std::size_t kMaxAnalyzedImageBytes = 4'500'000;

inline constexpr const char* kImageAnalysisSystemPrompt =
    "You are a focused image-analysis tool. Analyze only the provided image and prompt. Return "
    "concise plain text. Do not call tools.";

// The image's media type: by its first bytes (PNG, JPEG, GIF, WebP), else by the lower-cased
// file name's ending, else "image/png".
std::string image_media_type(std::string_view bytes, std::string_view path);

// An image ready for a model request: standard Base64 and its final media type.
struct NormalizedImage {
  std::string data_base64;
  std::string media_type;
};

// Makes image bytes safe to send: (bytes, declared media type) -> the image or an error text.
using ImageBytesNormalizer =
    std::function<Result<NormalizedImage, std::string>(std::string bytes, const std::string&)>;
// Installs the converting normaliser; an empty function restores the pass-through one.
void set_image_bytes_normalizer(ImageBytesNormalizer normalizer);
// Passes PNG, JPEG, GIF and WebP through unchanged (typed by their bytes) and refuses any other
// format, which needs a converter.
Result<NormalizedImage, std::string> pass_through_image_normalizer(std::string bytes,
                                                                   const std::string& declared);

// The context's model id when the provider lists it with vision; else the error text.
Result<std::string, std::string> resolve_vision_model_id(const ImageToolRuntimeContext& context);

// Reads the image (at most kMaxAnalyzedImageBytes), checks and types it and asks the run's
// model about it. The answer is trimmed and cut to `output_limit` characters (0 counts as 1)
// with "…" appended when cut.
Result<std::string, std::string> analyze_image_path(
    const std::string& path, const std::string& prompt, std::uint64_t output_limit,
    const std::optional<ImageToolRuntimeContext>& context);

// The body of video_frame_at: the JSON answer text or the error text.
Result<std::string, std::string> handle_video_frame_at(
    const std::optional<MediaToolRuntimeContext>& context, const nlohmann::json& input);

// "timestamp_seconds" as read: a JSON number, or a string holding a decimal number (also "inf"
// and "NaN" forms); none otherwise.
std::optional<double> read_timestamp_seconds(const nlohmann::json& value);

}  // namespace zentova::infra::agent_next_gen
