#include "desktop/infrastructure/media/media_asset_registry.hpp"

namespace zentova::infra::media {

SharedInMemoryMediaAssetRegistry::SharedInMemoryMediaAssetRegistry()
    : SharedInMemoryMediaAssetRegistry([] { return std::chrono::steady_clock::now(); }) {}

SharedInMemoryMediaAssetRegistry::SharedInMemoryMediaAssetRegistry(Clock clock)
    : clock_(std::move(clock)) {}

MediaAssetId SharedInMemoryMediaAssetRegistry::register_asset(MediaAsset asset) {
  MediaAssetId id = new_media_asset_id();
  asset.id = id;
  // The entry is built before the lock is taken, so the critical section only moves it in.
  Entry entry{std::move(asset), clock_()};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(entry));
  return id;
}

std::optional<MediaAsset> SharedInMemoryMediaAssetRegistry::resolve(const MediaAssetId& id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.asset;
}

void SharedInMemoryMediaAssetRegistry::purge_expired(std::chrono::nanoseconds time_to_live) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  std::erase_if(entries_,
                [&](const auto& item) { return now - item.second.registered_at >= time_to_live; });
}

std::size_t SharedInMemoryMediaAssetRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<MediaAssetRegistry> media_asset_registry() {
  static const std::shared_ptr<MediaAssetRegistry> registry =
      std::make_shared<SharedInMemoryMediaAssetRegistry>();
  return registry;
}

}  // namespace zentova::infra::media
