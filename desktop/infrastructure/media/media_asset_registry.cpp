#include "desktop/infrastructure/media/media_asset_registry.hpp"

namespace zentova::infra::media {

SharedInMemoryMediaAssetRegistry::SharedInMemoryMediaAssetRegistry()
    : SharedInMemoryMediaAssetRegistry([] { return std::chrono::steady_clock::now(); }) {}

SharedInMemoryMediaAssetRegistry::SharedInMemoryMediaAssetRegistry(Clock clock)
    : clock_(std::move(clock)) {}

std::optional<SharedInMemoryMediaAssetRegistry::Key> SharedInMemoryMediaAssetRegistry::key_of(
    const MediaAssetId& id) {
  if (id.size() != 36 || id.compare(0, 4, "vid_") != 0) return std::nullopt;
  Key key;
  for (std::size_t i = 4; i < 36; ++i) {
    const char c = id[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // ids are written in lower case only
    }
    std::uint64_t& half = i < 20 ? key.high : key.low;
    half = (half << 4) | digit;
  }
  return key;
}

MediaAssetId SharedInMemoryMediaAssetRegistry::register_asset(MediaAsset asset) {
  MediaAssetId id = new_media_asset_id();
  const Key key = *key_of(id);
  asset.id.clear();
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // The order is extended first: should the table then fail to grow, the extra order entry only
  // makes a later purge look up a key that is not there.
  order_.emplace_back(now, key);
  // A fresh random id never collides; were it to, the older entry keeps its place in the order.
  if (!entries_.try_emplace(key, Entry{std::move(asset), now}).second) order_.pop_back();
  return id;
}

std::optional<MediaAsset> SharedInMemoryMediaAssetRegistry::resolve(const MediaAssetId& id) const {
  const auto key = key_of(id);
  if (!key) return std::nullopt;
  std::optional<MediaAsset> found;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(*key);
    if (it == entries_.end()) return std::nullopt;
    found = it->second.asset;
  }
  found->id = id;
  return found;
}

void SharedInMemoryMediaAssetRegistry::purge_expired(std::chrono::nanoseconds time_to_live) {
  // When everything expired the table is swapped out and freed after the lock is released, so
  // lookups never wait for the memory of a large purge.
  std::unordered_map<Key, Entry, KeyHash> expired;
  std::deque<std::pair<std::chrono::steady_clock::time_point, Key>> expired_order;
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!order_.empty() && now - order_.back().first >= time_to_live) {
    entries_.swap(expired);
    order_.swap(expired_order);
    return;
  }
  while (!order_.empty() && now - order_.front().first >= time_to_live) {
    entries_.erase(order_.front().second);
    order_.pop_front();
  }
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
