#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
// clock is the monotonic one unless a test gives its own (which must never go back). It is read
// under the lock, so registration order is also time order and a purge only looks at the oldest
// entries.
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
  // The 128 bits of a "vid_" id; other ids are never stored.
  struct Key {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return static_cast<std::size_t>(key.high ^ (key.low * 0x9e3779b97f4a7c15ull));
    }
  };
  struct Entry {
    MediaAsset asset;  // stored without its id, which the key holds
    std::chrono::steady_clock::time_point registered_at;
  };
  static std::optional<Key> key_of(const MediaAssetId& id);

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  // Registration instants with their keys, oldest first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, Key>> order_;
};

// The process-wide registry, created empty on first use and shared by every user.
std::shared_ptr<MediaAssetRegistry> media_asset_registry();

// The age after which the input commands purge registered media: two hours.
inline constexpr std::chrono::seconds kMediaAssetTimeToLive{7200};

}  // namespace zentova::infra::media
