#include "desktop/infrastructure/agent_next_gen/media_tool_context.hpp"

namespace zentova::infra::agent_next_gen {

std::optional<std::string> FrameCache::find(const std::string& asset_id,
                                            std::int64_t second) const {
  const auto key = std::make_pair(asset_id, second);
  std::lock_guard lock(mutex_);
  const auto it = frames_.find(key);
  if (it == frames_.end()) return std::nullopt;
  return it->second;
}

void FrameCache::store(const std::string& asset_id, std::int64_t second, std::string path) {
  // The node is made before the lock is taken; under the lock it is only linked in.
  std::map<std::pair<std::string, std::int64_t>, std::string> staged;
  staged.emplace(std::make_pair(asset_id, second), std::move(path));
  auto node = staged.extract(staged.begin());
  std::lock_guard lock(mutex_);
  frames_.erase(node.key());
  frames_.insert(std::move(node));
}

MediaToolRuntimeContext MediaToolRuntimeContext::for_run() {
  return {media::media_asset_registry(), std::make_shared<DefaultVideoFrameExtractor>(),
          std::make_shared<FrameCache>()};
}

}  // namespace zentova::infra::agent_next_gen
