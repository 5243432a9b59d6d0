#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_client.hpp"
#include "core/http/outbound/outbound_api.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/infrastructure/providers/sse_line_buffer.hpp"

namespace zentova::infra {

// One attempt of a streamed request for the outbound helper: a fresh request from `build`,
// its 2xx body handed to `on_chunk` as it arrives.
core::outbound_api::AttemptSend streaming_attempt(std::function<core::HttpRequest()> build,
                                                  core::HttpChunkCallback on_chunk,
                                                  core::CancellationToken cancel);

// Reads a streamed body line by line: chunks go through an SseLineBuffer to `on_line`, which
// answers whether to stop reading (true) or an error that ends the stream.
class StreamLineReader {
 public:
  using LineHandler = std::function<Result<bool, std::string>(std::string_view line)>;

  explicit StreamLineReader(LineHandler on_line) : on_line_(std::move(on_line)) {}

  // The chunk callback for http_stream; false ends the transfer.
  core::HttpChunkCallback chunk_callback();
  // After the body ended: the unterminated last line (unless a line asked to stop), then the
  // first error met.
  Result<void, std::string> finish();

  // Whether any body bytes arrived (a failure after that is a failure of reading the stream).
  bool body_started() const { return body_started_; }
  const std::optional<std::string>& line_error() const { return line_error_; }

 private:
  bool handle(std::string_view line);

  LineHandler on_line_;
  SseLineBuffer lines_;
  std::optional<std::string> line_error_;
  bool stopped_ = false;
  bool body_started_ = false;
  std::size_t received_ = 0;
};

}  // namespace zentova::infra
