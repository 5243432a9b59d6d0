#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "desktop/infrastructure/media/media_asset.hpp"

namespace zentova::infra::media {

// Where the media of attachments are kept for the tools that look them up later.
class MediaAssetRegistry {
 public:
  virtual ~MediaAssetRegistry() = default;
  // Stores the asset under a new id (replacing the asset's own id) and returns the id.
  virtual MediaAssetId register_asset(MediaAsset asset) = 0;
  // A copy of the stored asset; age plays no part until a purge removes it.
  virtual std::optional<MediaAsset> resolve(const MediaAssetId& id) const = 0;
  // Removes every asset registered at least `time_to_live` ago.
  virtual void purge_expired(std::chrono::nanoseconds time_to_live) = 0;
};

// The registry in memory: one table behind one lock, no capacity limit, nothing on disk. The
// clock is the monotonic one unless a test gives its own.
class SharedInMemoryMediaAssetRegistry final : public MediaAssetRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  SharedInMemoryMediaAssetRegistry();
  explicit SharedInMemoryMediaAssetRegistry(Clock clock);

  MediaAssetId register_asset(MediaAsset asset) override;
  std::optional<MediaAsset> resolve(const MediaAssetId& id) const override;
  void purge_expired(std::chrono::nanoseconds time_to_live) override;

  std::size_t size() const;

 private:
  struct Entry {
    MediaAsset asset;
    std::chrono::steady_clock::time_point registered_at;
  };

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<MediaAssetId, Entry> entries_;
};

// The process-wide registry, created empty on first use and shared by every user.
std::shared_ptr<MediaAssetRegistry> media_asset_registry();

// The age after which the input commands purge registered media: two hours.
inline constexpr std::chrono::seconds kMediaAssetTimeToLive{7200};

}  // namespace zentova::infra::media
