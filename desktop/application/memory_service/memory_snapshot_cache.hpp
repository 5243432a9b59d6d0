#pragma once

// Keeps the memory commands' snapshot cache fresh without this layer knowing the commands: two
// registered hooks (drop the snapshot; build and store it for a generation) and the flags that
// run at most one rebuild at a time, folding every further request into one follow-up.

#include <cstdint>
#include <functional>
#include <optional>

namespace zentova::app::memory_service {

struct MemorySnapshotCacheHooks {
  std::function<void()> invalidate;
  std::function<void(std::uint64_t generation)> warm;
};

void register_memory_snapshot_cache_hooks(std::function<void()> invalidate,
                                          std::function<void(std::uint64_t)> warm);
std::optional<MemorySnapshotCacheHooks> current_hooks();
std::uint64_t memory_snapshot_cache_generation();

// Requests one background rebuild on the blocking pool; never waits.
void start_memory_snapshot_warmup();
// Bumps the generation, drops the cached snapshot on this thread, then requests a rebuild.
void invalidate_and_warm_memory_snapshot_cache();

}  // namespace zentova::app::memory_service
