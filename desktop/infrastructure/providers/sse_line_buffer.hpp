#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentova::infra {

// Splits the byte chunks of a streamed response body into complete lines. Bytes are kept raw
// until a line ends, so a character split across chunks is decoded whole; invalid UTF-8 becomes
// U+FFFD. Only a line feed ends a line; one carriage return before it is dropped.
class SseLineBuffer {
 public:
  // The lines this chunk completes, in order, without their terminators.
  std::vector<std::string> feed(std::string_view chunk);
  // Same, handing each line to `on_line`; stops early (and returns false) when it returns
  // false, keeping the rest of the chunk unread.
  template <class F>
  bool feed_each(std::string_view chunk, F&& on_line);
  // The unterminated remainder at the end of the stream, if any; the buffer is empty afterwards.
  std::optional<std::string> flush();

  bool empty() const { return pending_.empty(); }
  // Bytes of the line not finished yet.
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::string take_line(std::string_view tail);

  std::string pending_;
};

template <class F>
bool SseLineBuffer::feed_each(std::string_view chunk, F&& on_line) {
  while (!chunk.empty()) {
    const auto newline = chunk.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(chunk);
      return true;
    }
    std::string line = take_line(chunk.substr(0, newline));
    chunk.remove_prefix(newline + 1);
    if (!on_line(std::move(line))) return false;
  }
  return true;
}

}  // namespace zentova::infra
