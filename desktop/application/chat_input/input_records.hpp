#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/media/media_asset.hpp"

// The records of a message's input before and after attachment preprocessing.
namespace zentova::app::chat_input {

using infra::media::MediaAsset;
using infra::media::MediaAssetId;

enum class InputAttachmentKind { Image, Video, Audio, Document };

// "image", "video", "audio", "document".
std::string_view input_attachment_kind_text(InputAttachmentKind kind);

// One attached file, by its local path.
struct InputAttachment {
  InputAttachmentKind kind = InputAttachmentKind::Image;
  std::string path;

  bool operator==(const InputAttachment&) const = default;
};

// A message as the user gave it: its text and its attachments in the user's order.
struct RawInputBundle {
  std::string text;
  std::vector<InputAttachment> attachments;
  std::optional<std::string> source_label;

  RawInputBundle with_source_label(std::string_view label) &&;
  RawInputBundle with_source_label(std::string_view label) const&;

  bool operator==(const RawInputBundle&) const = default;
};

struct PreparedImage {
  std::string path;
  std::optional<MediaAssetId> source_media_id;
  std::optional<double> timestamp_seconds;
  std::optional<std::string> label;

  bool operator==(const PreparedImage&) const = default;
};

// What preprocessing made of a message: the text, notes for the model, the images to attach
// (attached images first, then video stills), document paths and the registered media.
struct PreparedInput {
  std::string text;
  std::vector<std::string> context_notes;
  std::vector<PreparedImage> images;
  std::vector<std::string> document_paths;
  std::vector<MediaAsset> media_assets;

  // The input as one text for the model: "[prefix] " when a non-empty prefix is given, the
  // text, then each note after a blank line. Images, documents and media are not rendered.
  std::string rendered_text(const std::optional<std::string>& prefix = std::nullopt) const;

  bool operator==(const PreparedInput&) const = default;
};

// Readers. Keys not listed are ignored; a bundle key may be missing (its default), but null is
// a type error for "text" and "attachments". The bundle may also be an array of its three
// values in order, which may stop early. Errors are the JSON reader's texts; the text form
// refuses a key given twice.
Result<RawInputBundle, std::string> raw_input_bundle_from_json(const nlohmann::json& value);
Result<RawInputBundle, std::string> raw_input_bundle_from_json_text(std::string_view text);
Result<InputAttachment, std::string> input_attachment_from_json(const nlohmann::json& value);

// Writers in declared key order; absent optional fields are left out.
nlohmann::ordered_json to_ordered_json(const InputAttachment& attachment);
nlohmann::ordered_json to_ordered_json(const PreparedImage& image);
nlohmann::ordered_json to_ordered_json(const PreparedInput& input);

}  // namespace zentova::app::chat_input
