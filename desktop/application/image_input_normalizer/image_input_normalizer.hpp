#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"

// Makes every image safe to send to a model service: decodes Base64 (also inside a data URL),
// finds the real format from the bytes, passes JPEG, PNG, GIF and WebP through unchanged and
// converts everything else to PNG with the `vips` program. Problems with one image are reported
// as warnings by the list functions, never as a failed request.
namespace zentova::app::image_input_normalizer {

using domain::ChatMessage;
using domain::ImageData;

// Trimmed, ASCII lower-cased; "image/jpg" -> "image/jpeg", "image/svg" -> "image/svg+xml".
std::string normalize_declared_media_type(std::string_view declared);

// The media type the bytes' signature names, or none.
std::optional<std::string> detect_image_media_type_from_bytes(std::string_view bytes);

bool is_pass_through_media_type(std::string_view media_type);

// ".jpg", ".png", ... for the recognised types, ".img" otherwise.
std::string_view temp_input_suffix_for_media_type(std::string_view media_type);

// The converter program: "vips" (looked up in PATH) unless replaced. It is run as
// `<program> pngsave <input> <output> --strip`, so one input always gives the same PNG bytes.
// An empty text restores the default.
void set_image_converter_program(std::string program);
std::string image_converter_program();

// Converts through a private temporary input file and output folder (both in TMPDIR, both
// removed on every path). `media_type` picks the input's suffix and names the type in errors.
Result<std::string, std::string> convert_image_bytes_to_png(
    std::string_view bytes, std::string_view media_type,
    const core::CancellationToken& cancel = {});

Result<ImageData, std::string> normalize_image_bytes_for_model_input(
    std::string bytes, std::string_view declared_media_type,
    const core::CancellationToken& cancel = {});

Result<ImageData, std::string> normalize_provider_image_for_model_input(
    ImageData image, const core::CancellationToken& cancel = {});

// The survivors (none when none survived or no list was given) and one warning
// "image {n}: {error}" per dropped image.
std::pair<std::optional<std::vector<ImageData>>, std::vector<std::string>>
normalize_provider_images_for_model_input(std::optional<std::vector<ImageData>> images,
                                          const core::CancellationToken& cancel = {});

// Every message kept in order with its images normalised; warnings read
// "history message {m} image {n}: {error}".
std::pair<std::vector<ChatMessage>, std::vector<std::string>>
normalize_history_images_for_model_input(std::vector<ChatMessage> history,
                                         const core::CancellationToken& cancel = {});

}  // namespace zentova::app::image_input_normalizer
