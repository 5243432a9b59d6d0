#include "desktop/infrastructure/providers/provider_http.hpp"

namespace zentova::infra {

core::outbound_api::AttemptSend streaming_attempt(std::function<core::HttpRequest()> build,
                                                  core::HttpChunkCallback on_chunk,
                                                  core::CancellationToken cancel) {
  return [build = std::move(build), on_chunk = std::move(on_chunk),
          cancel]() -> Result<core::HttpResponse, core::outbound_api::TransportError> {
    auto sent = core::http_stream(build(), on_chunk, cancel);
    if (!sent) return fail(core::outbound_api::classify_transport_error(std::move(sent.error())));
    return std::move(*sent);
  };
}

}  // namespace zentova::infra
