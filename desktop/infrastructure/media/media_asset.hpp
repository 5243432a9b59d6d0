#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Media that reached the system as an attachment and that later tools look up by its id.
namespace zentova::infra::media {

enum class MediaAssetKind { Video, Audio, Image };

// "video", "audio", "image".
std::string_view media_asset_kind_text(MediaAssetKind kind);

using MediaAssetId = std::string;

struct MediaAsset {
  MediaAssetId id;
  MediaAssetKind kind = MediaAssetKind::Video;
  std::string source_path;
  std::optional<double> duration_seconds;

  bool operator==(const MediaAsset&) const = default;
};

// {"id","kind","sourcePath","durationSeconds"} in this order; the duration is left out when
// unknown.
nlohmann::ordered_json to_ordered_json(const MediaAsset& asset);

// "vid_" and the 32 lower-case hexadecimal digits of a new random (version 4) UUID.
MediaAssetId new_media_asset_id();

}  // namespace zentova::infra::media
