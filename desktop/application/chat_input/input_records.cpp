#include "desktop/application/chat_input/input_records.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"

namespace zentova::app::chat_input {

namespace {

using core::JsonCursor;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, InputAttachmentKind>, 4> kKinds{{
    {"image", InputAttachmentKind::Image},
    {"video", InputAttachmentKind::Video},
    {"audio", InputAttachmentKind::Audio},
    {"document", InputAttachmentKind::Document},
}};

constexpr std::size_t kBundleFields = 3;

InputAttachment read_attachment(const JsonCursor& cursor) {
  auto record = cursor.record("internally tagged enum InputAttachment", {"kind", "path"});
  InputAttachment attachment;
  attachment.kind = record.required("kind").enumeration(kKinds, InputAttachmentKind::Image);
  attachment.path = record.required("path").string();
  return attachment;
}

std::vector<InputAttachment> read_attachments(const JsonCursor& cursor) {
  return cursor.sequence_of(read_attachment);
}

RawInputBundle read_bundle(const JsonCursor& cursor) {
  RawInputBundle bundle;
  if (cursor.value().is_array()) {
    const auto items = cursor.sequence();
    if (items.size() > kBundleFields) {
      cursor.invalid_length(items.size(), "fewer elements in array");
      return bundle;
    }
    if (!items.empty()) bundle.text = items[0].string();
    if (items.size() > 1) bundle.attachments = read_attachments(items[1]);
    if (items.size() > 2) bundle.source_label = items[2].nullable(&JsonCursor::string);
    return bundle;
  }
  auto record = cursor.record("struct RawInputBundle", {"text", "attachments", "sourceLabel"});
  if (record.has("text")) bundle.text = record.required("text").string();
  if (record.has("attachments"))
    bundle.attachments = read_attachments(record.required("attachments"));
  bundle.source_label = record.optional("sourceLabel", &JsonCursor::string);
  return bundle;
}

}  // namespace

std::string_view input_attachment_kind_text(InputAttachmentKind kind) {
  for (const auto& [text, value] : kKinds) {
    if (value == kind) return text;
  }
  return "image";
}

RawInputBundle RawInputBundle::with_source_label(std::string_view label) && {
  source_label = std::string(label);
  return std::move(*this);
}

RawInputBundle RawInputBundle::with_source_label(std::string_view label) const& {
  RawInputBundle copy = *this;
  return std::move(copy).with_source_label(label);
}

std::string PreparedInput::rendered_text(const std::optional<std::string>& prefix) const {
  std::string out;
  if (prefix && !prefix->empty()) out += "[" + *prefix + "] ";
  out += text;
  for (const auto& note : context_notes) {
    out += "\n\n";
    out += note;
  }
  return out;
}

Result<RawInputBundle, std::string> raw_input_bundle_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_bundle);
}

Result<RawInputBundle, std::string> raw_input_bundle_from_json_text(std::string_view text) {
  return core::read_json_text(text, read_bundle);
}

Result<InputAttachment, std::string> input_attachment_from_json(const nlohmann::json& value) {
  return core::read_json_value(value, read_attachment);
}

Ordered to_ordered_json(const InputAttachment& attachment) {
  Ordered out;
  out["kind"] = input_attachment_kind_text(attachment.kind);
  out["path"] = attachment.path;
  return out;
}

Ordered to_ordered_json(const PreparedImage& image) {
  Ordered out;
  out["path"] = image.path;
  if (image.source_media_id) out["sourceMediaId"] = *image.source_media_id;
  if (image.timestamp_seconds) out["timestampSeconds"] = *image.timestamp_seconds;
  if (image.label) out["label"] = *image.label;
  return out;
}

Ordered to_ordered_json(const PreparedInput& input) {
  Ordered out;
  out["text"] = input.text;
  out["contextNotes"] = input.context_notes;
  Ordered images = Ordered::array();
  for (const auto& image : input.images) images.push_back(to_ordered_json(image));
  out["images"] = std::move(images);
  out["documentPaths"] = input.document_paths;
  Ordered media = Ordered::array();
  for (const auto& asset : input.media_assets)
    media.push_back(infra::media::to_ordered_json(asset));
  out["mediaAssets"] = std::move(media);
  return out;
}

}  // namespace zentova::app::chat_input
