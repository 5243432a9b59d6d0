#pragma once

// Splits a server's standard output into JSON-RPC lines without ever holding more than one
// line's cap: a line that grows past the cap is refused as soon as it does, not after it was
// read whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentova::infra::mcp {

// 8 MiB, counting the line feed.
inline constexpr std::size_t MCP_MAX_LINE_BYTES = 8 * 1024 * 1024;

class JsonRpcLineDecoder {
 public:
  explicit JsonRpcLineDecoder(std::size_t max_line = MCP_MAX_LINE_BYTES) : max_line_(max_line) {}

  // Appends `chunk` and moves the complete lines (without their line feed) into `lines`.
  // False once a line is longer than the cap: the decoder then holds nothing more and
  // oversized_length() says how many bytes of that line were seen.
  bool push(std::string_view chunk, std::vector<std::string>& lines);
  // The last line when the stream ended without a line feed.
  std::optional<std::string> finish();

  std::size_t oversized_length() const { return oversized_; }

 private:
  std::size_t max_line_;
  std::string buffer_;
  std::size_t oversized_ = 0;
};

}  // namespace zentova::infra::mcp
