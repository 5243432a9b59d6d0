#pragma once
// A small fixed set of threads shared by the memory module's parallel work (loading, relation
// resolution, index builds, searches). The calling thread takes part in its own work, so a call
// never waits on threads busy with other calls' work alone, and calls may nest.

#include <cstddef>
#include <functional>
#include <utility>

namespace zentova::memory {

// Calls f(begin, end) over [0, count) in stretches of `grain`, on the calling thread and the
// shared workers; returns once every stretch is done. An exception thrown by f is rethrown here
// (the first one; later stretches may still have run).
void run_in_stretches(std::size_t count, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t)>& f);

// The number of threads (workers and the caller) that can take part in one call.
std::size_t search_threads();

// Calls f(i) for each i in [0, count) through run_in_stretches; `per_thread` is the number of
// items below which spreading the work is not worth it.
template <class F>
void parallel_for(std::size_t count, std::size_t per_thread, F&& f) {
  run_in_stretches(count, per_thread, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) f(i);
  });
}

}  // namespace zentova::memory
