#include "desktop/infrastructure/providers/sse_line_buffer.hpp"

#include "core/text/text.hpp"

namespace zentova::infra {

namespace {

std::string decode_line(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return core::to_valid_utf8(bytes);
}

}  // namespace

std::string SseLineBuffer::take_line(std::string_view tail) {
  if (pending_.empty()) return decode_line(tail);
  pending_.append(tail);
  std::string line = decode_line(pending_);
  pending_.clear();  // keeps the capacity for the next line
  return line;
}

std::vector<std::string> SseLineBuffer::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  feed_each(chunk, [&](std::string line) {
    lines.push_back(std::move(line));
    return true;
  });
  return lines;
}

std::optional<std::string> SseLineBuffer::flush() {
  if (pending_.empty()) return std::nullopt;
  std::string line = decode_line(pending_);
  pending_.clear();
  return line;
}

}  // namespace zentova::infra
