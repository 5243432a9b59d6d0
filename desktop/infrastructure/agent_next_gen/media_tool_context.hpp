#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/infrastructure/media/frame_extractor.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"

// What video_frame_at works with during one agent run.
namespace zentova::infra::agent_next_gen {

// Cuts one still of a video at a time in seconds.
class VideoFrameExtractor {
 public:
  virtual ~VideoFrameExtractor() = default;
  virtual std::optional<media::TimestampedFrame> extract(const std::string& video_path,
                                                         double seconds) = 0;
};

class DefaultVideoFrameExtractor final : public VideoFrameExtractor {
 public:
  std::optional<media::TimestampedFrame> extract(const std::string& video_path,
                                                 double seconds) override {
    return media::extract_frame_at(video_path, seconds);
  }
};

// Stills already cut during the run: (media asset id, whole second) -> still path. The lock is
// held only to look up or store, never across extraction or reads.
class FrameCache {
 public:
  std::optional<std::string> find(const std::string& asset_id, std::int64_t second) const;
  void store(const std::string& asset_id, std::int64_t second, std::string path);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::int64_t>, std::string> frames_;
};

struct MediaToolRuntimeContext {
  std::shared_ptr<media::MediaAssetRegistry> asset_registry;
  std::shared_ptr<VideoFrameExtractor> frame_extractor;
  std::shared_ptr<FrameCache> frame_cache;

  // A run's context: the process-wide registry, the default extractor and an empty cache.
  static MediaToolRuntimeContext for_run();

  static std::optional<std::string> cached_frame(const FrameCache& cache,
                                                 const std::string& asset_id, std::int64_t second) {
    return cache.find(asset_id, second);
  }
};

}  // namespace zentova::infra::agent_next_gen
