#pragma once

#include <functional>

#include "core/http/http_client.hpp"
#include "core/http/outbound/outbound_api.hpp"
#include "core/runtime/cancellation.hpp"

namespace zentova::infra {

// One attempt of a streamed request for the outbound helper: a fresh request from `build`,
// its 2xx body handed to `on_chunk` as it arrives.
core::outbound_api::AttemptSend streaming_attempt(std::function<core::HttpRequest()> build,
                                                  core::HttpChunkCallback on_chunk,
                                                  core::CancellationToken cancel);

}  // namespace zentova::infra
