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

bool StreamLineReader::handle(std::string_view line) {
  auto outcome = on_line_(line);
  if (!outcome) {
    line_error_ = std::move(outcome.error());
    return false;
  }
  stopped_ = *outcome;
  return !stopped_;
}

core::HttpChunkCallback StreamLineReader::chunk_callback() {
  return [this](std::string_view chunk) {
    body_started_ = true;
    received_ += chunk.size();
    if (received_ > core::kHttpMaxStreamBytes) {
      line_error_ = "Failed to read stream: the reply is larger than " +
                    std::to_string(core::kHttpMaxStreamBytes / (1024 * 1024)) + " MiB";
      return false;
    }
    if (!lines_.feed_each(chunk, [this](std::string line) { return handle(line); })) return false;
    if (lines_.pending_size() > core::kHttpMaxStreamLineBytes) {
      line_error_ = "Failed to read stream: a line is longer than " +
                    std::to_string(core::kHttpMaxStreamLineBytes / (1024 * 1024)) + " MiB";
      return false;
    }
    return true;
  };
}

Result<void, std::string> StreamLineReader::finish() {
  if (!line_error_ && !stopped_) {
    if (auto last = lines_.flush()) handle(*last);
  }
  if (line_error_) return fail(*line_error_);
  return {};
}

}  // namespace zentova::infra
