#pragma once
// A small fixed set of threads shared by every search of the process. The calling thread takes
// part in its own work, so a search never waits on threads busy with other searches' work alone.

#include <cstddef>
#include <functional>

namespace zentova::memory {

// Calls f(begin, end) over [0, count) in stretches of `grain`, on the calling thread and the
// shared workers; returns once every stretch is done. An exception thrown by f is rethrown here
// (the first one; later stretches may still have run).
void run_in_stretches(std::size_t count, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t)>& f);

// The number of threads (workers and the caller) that can take part in one call.
std::size_t search_threads();

}  // namespace zentova::memory
