#include "desktop/infrastructure/mcp/line_decoder.hpp"

namespace zentova::infra::mcp {

bool JsonRpcLineDecoder::push(std::string_view chunk, std::vector<std::string>& lines) {
  if (oversized_ != 0) return false;
  while (!chunk.empty()) {
    const auto newline = chunk.find('\n');
    const std::size_t take = newline == std::string_view::npos ? chunk.size() : newline;
    const std::size_t length = buffer_.size() + take + (newline == std::string_view::npos ? 0 : 1);
    if (length > max_line_) {
      oversized_ = length;
      buffer_.clear();
      buffer_.shrink_to_fit();
      return false;
    }
    buffer_.append(chunk.substr(0, take));
    if (newline == std::string_view::npos) break;
    lines.push_back(std::move(buffer_));
    buffer_.clear();
    chunk.remove_prefix(newline + 1);
  }
  return true;
}

std::optional<std::string> JsonRpcLineDecoder::finish() {
  if (oversized_ != 0 || buffer_.empty()) return std::nullopt;
  std::string last = std::move(buffer_);
  buffer_.clear();
  return last;
}

}  // namespace zentova::infra::mcp
