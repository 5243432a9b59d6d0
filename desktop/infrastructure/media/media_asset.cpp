#include "desktop/infrastructure/media/media_asset.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace zentova::infra::media {

std::string_view media_asset_kind_text(MediaAssetKind kind) {
  switch (kind) {
    case MediaAssetKind::Video:
      return "video";
    case MediaAssetKind::Audio:
      return "audio";
    case MediaAssetKind::Image:
      return "image";
  }
  return "video";
}

nlohmann::ordered_json to_ordered_json(const MediaAsset& asset) {
  nlohmann::ordered_json out;
  out["id"] = asset.id;
  out["kind"] = media_asset_kind_text(asset.kind);
  out["sourcePath"] = asset.source_path;
  if (asset.duration_seconds) out["durationSeconds"] = *asset.duration_seconds;
  return out;
}

MediaAssetId new_media_asset_id() {
  thread_local boost::uuids::random_generator generator;
  const boost::uuids::uuid uuid = generator();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "vid_";
  out.reserve(36);
  for (const auto byte : uuid) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
  }
  return out;
}

}  // namespace zentova::infra::media
