#include "desktop/application/memory_service/memory_snapshot_cache.hpp"

#include <atomic>
#include <mutex>

#include "core/runtime/runtime.hpp"

namespace zentova::app::memory_service {
namespace {

std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_in_flight{false};
std::atomic<bool> g_pending{false};

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<MemorySnapshotCacheHooks>& hooks_slot() {
  static std::optional<MemorySnapshotCacheHooks> hooks;
  return hooks;
}

void run_warmup_task() {
  if (auto hooks = current_hooks(); hooks && hooks->warm) hooks->warm(g_generation.load());
  g_in_flight.store(false);
  if (g_pending.exchange(false)) start_memory_snapshot_warmup();
}

}  // namespace

void register_memory_snapshot_cache_hooks(std::function<void()> invalidate,
                                          std::function<void(std::uint64_t)> warm) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = MemorySnapshotCacheHooks{std::move(invalidate), std::move(warm)};
}

std::optional<MemorySnapshotCacheHooks> current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

std::uint64_t memory_snapshot_cache_generation() { return g_generation.load(); }

void start_memory_snapshot_warmup() {
  if (g_in_flight.exchange(true)) {
    g_pending.store(true);
    return;
  }
  if (!core::Runtime::global().post_blocking(run_warmup_task)) g_in_flight.store(false);
}

void invalidate_and_warm_memory_snapshot_cache() {
  g_generation.fetch_add(1);
  if (auto hooks = current_hooks(); hooks && hooks->invalidate) hooks->invalidate();
  start_memory_snapshot_warmup();
}

}  // namespace zentova::app::memory_service
