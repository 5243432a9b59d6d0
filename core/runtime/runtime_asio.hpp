#pragma once

// For modules that want the runtime's event loop directly (sockets, timers, coroutines).
// Include only from .cpp files: it pulls in Boost.Asio.

#include <boost/asio/io_context.hpp>

#include "core/runtime/runtime.hpp"

namespace zentova::core {

// The event loop served by the runtime's io threads. Handlers must not block for long.
boost::asio::io_context& io_context(Runtime& runtime = Runtime::global());

}  // namespace zentova::core
