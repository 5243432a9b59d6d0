#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/fs/io_error.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/anchored_fs.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/pdf_text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"

namespace zentova::infra::tools::file_operations {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTextLimit = 50'000;
// Bytes kept of a text file: the limit plus the longest character that can straddle it.
constexpr std::size_t kTextKept = kTextLimit + 3;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kEditLimit = 64ull * 1024 * 1024;
constexpr const char* kBinaryFile =
    "Error reading file: stream did not contain valid UTF-8. This appears to be a binary file.";

// Checks UTF-8 across chunk borders: an unfinished sequence at the end of one chunk is carried
// into the next.
class Utf8Stream {
 public:
  bool feed(std::string_view chunk) {
    carry_.append(chunk);
    std::size_t cut = carry_.size();
    for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
      const auto byte = static_cast<unsigned char>(carry_[carry_.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) cut = carry_.size() - back;
      break;
    }
    if (!core::is_valid_utf8(std::string_view(carry_).substr(0, cut))) return false;
    carry_.erase(0, cut);
    return true;
  }
  bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool has_pdf_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() != 4) return false;
  const std::string bare = extension.substr(1);
  return core::is_valid_utf8(bare) && core::ascii_iequals(bare, "pdf");
}

bool starts_with_pdf_magic(const ResolvedToolPath& path) {
  auto fd = anchored::open_file(path, O_RDONLY);
  if (!fd) return false;
  char head[5];
  return read_some(fd->get(), head, sizeof head) == 5 && std::string_view(head, 5) == "%PDF-";
}

// A failed open or write: a link or escape below the folder is the refusal itself, anything
// else the OS error behind the tool's own lead.
ToolOutput anchored_failure(std::string_view lead, const ResolvedToolPath& path,
                            const anchored::OpenError& error) {
  if (error.escaped) return ToolOutput::error(anchored::describe(path, error));
  return ToolOutput::error(std::string(lead) + anchored::describe(path, error));
}

ToolOutput read_text_file(const ResolvedToolPath& path) {
  auto fd = anchored::open_file(path, O_RDONLY);
  if (!fd) return anchored_failure("Error reading file: ", path, fd.error());
  std::string kept;
  Utf8Stream utf8;
  std::string buffer(kChunk, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = read_some(fd->get(), buffer.data(), buffer.size());
    if (n < 0) return ToolOutput::error("Error reading file: " + core::io_error_text(errno));
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (kept.size() < kTextKept) kept.append(chunk.substr(0, kTextKept - kept.size()));
    total += static_cast<std::uint64_t>(n);
    if (!utf8.feed(chunk)) return ToolOutput::error(kBinaryFile);
  }
  if (!utf8.finish()) return ToolOutput::error(kBinaryFile);
  if (total <= kTextLimit) return ToolOutput::success(std::move(kept));
  return ToolOutput::success("File content (truncated to 50000 chars):\n" +
                             truncate_output_to_utf8_boundary(kept, kTextLimit));
}

ToolOutput read_pdf(const ResolvedToolPath& path, const nlohmann::json& input,
                    const ToolExecutionContext& context) {
  const std::uint64_t max_chars =
      std::clamp<std::uint64_t>(input_uint(input, "max_chars").value_or(80'000), 500, 200'000);
  const std::uint64_t start =
      std::max<std::uint64_t>(input_uint(input, "start_page").value_or(1), 1);
  std::uint64_t end = 0;
  if (auto explicit_end = input_uint(input, "end_page")) {
    if (*explicit_end < start) {
      return ToolOutput::error("Error reading PDF: end_page must be >= start_page");
    }
    end = *explicit_end;
  } else {
    const std::uint64_t pages =
        std::clamp<std::uint64_t>(input_uint(input, "max_pages").value_or(8), 1, 50);
    end = start > UINT64_MAX - (pages - 1) ? UINT64_MAX : start + pages - 1;
  }
  if (end - start > 99) {
    return ToolOutput::error(
        "Error reading PDF: requested page range is too large (>100 pages). Read in batches "
        "using start_page/end_page.");
  }
  const PdfPageWindow window{start, end};
  auto text = extract_pdf_text_via_liteparse(path.text, window, context.cancel);
  if (!text) return ToolOutput::error("Error reading PDF: " + text.error());

  const std::size_t total = core::scalar_count(*text);
  std::string body = *text;
  if (total > max_chars) {
    body = core::truncate_scalars(*text, max_chars) + "\n\n[truncated to " +
           std::to_string(max_chars) + " chars from " + std::to_string(total) + " chars]";
  }
  std::vector<std::string> parts{"PDF path: " + path.text, "Parser: LiteParse",
                                 "Target pages: " + window.text(), "Extracted text:", body};
  struct stat info {};
  if (::stat(path.path.c_str(), &info) == 0) {
    parts.push_back("PDF metadata:");
    parts.push_back("File size: " + std::to_string(info.st_size) + " bytes");
  }
  parts.push_back("LiteParse details:");
  parts.push_back("Pages requested: " + std::to_string(end - start + 1));
  parts.push_back(
      "If LiteParse fails on this PDF, report the error instead of switching to another "
      "parser.");
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return ToolOutput::success(std::move(out));
}

}  // namespace

ToolOutput read_file(const nlohmann::json& input, const ToolExecutionContext& context) {
  const std::string requested = input_string(input, "path").value_or("");
  if (core::is_blank(requested)) return ToolOutput::error("Error reading file: path is required");
  auto resolved = resolve_tool_path(context.working_dir, requested);
  if (!resolved) return resolved.error();
  if (has_pdf_extension(resolved->path) || starts_with_pdf_magic(*resolved)) {
    return read_pdf(*resolved, input, context);
  }
  return read_text_file(*resolved);
}

ToolOutput write_file(const nlohmann::json& input, const ToolExecutionContext& context) {
  const std::string requested = input_string(input, "path").value_or("");
  const std::string content = input_string(input, "content").value_or("");
  auto resolved = resolve_tool_path(context.working_dir, requested);
  if (!resolved) return resolved.error();
  auto written = anchored::write_file_atomically(*resolved, content);
  if (!written) return anchored_failure("Error writing file: ", *resolved, written.error());
  return ToolOutput::success("Successfully wrote " + std::to_string(content.size()) + " bytes to " +
                             resolved->text);
}

ToolOutput edit_file(const nlohmann::json& input, const ToolExecutionContext& context) {
  const std::string requested = input_string(input, "path").value_or("");
  const std::string old_text = input_string(input, "old_text").value_or("");
  const std::string new_text = input_string(input, "new_text").value_or("");
  if (requested.empty() || old_text.empty()) {
    return ToolOutput::error("path and old_text are required");
  }
  auto resolved = resolve_tool_path(context.working_dir, requested);
  if (!resolved) return resolved.error();

  auto fd = anchored::open_file(*resolved, O_RDONLY);
  if (!fd) return anchored_failure("Error reading file: ", *resolved, fd.error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) {
    return ToolOutput::error("Error reading file: " + core::io_error_text(errno));
  }
  if (S_ISDIR(info.st_mode))
    return ToolOutput::error("Error reading file: " + core::io_error_text(EISDIR));
  if (static_cast<std::uint64_t>(info.st_size) > kEditLimit) {
    return ToolOutput::error("Error reading file: file is too large to edit (" +
                             std::to_string(info.st_size) + " bytes)");
  }
  std::string text;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t n = read_some(fd->get(), buffer.data(), buffer.size());
    if (n < 0) return ToolOutput::error("Error reading file: " + core::io_error_text(errno));
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > kEditLimit) {
      return ToolOutput::error("Error reading file: file is too large to edit (" +
                               std::to_string(text.size()) + " bytes)");
    }
  }
  if (!core::is_valid_utf8(text)) {
    return ToolOutput::error("Error reading file: stream did not contain valid UTF-8");
  }
  const std::size_t first = text.find(old_text);
  if (first == std::string::npos) {
    return ToolOutput::error(
        "old_text not found in file. Make sure to match exactly including whitespace.");
  }
  std::size_t count = 0;
  for (std::size_t at = first; at != std::string::npos;
       at = text.find(old_text, at + old_text.size())) {
    ++count;
  }
  if (count > 1) {
    return ToolOutput::error("old_text appears " + std::to_string(count) +
                             " times in file. Please provide more context to make it unique.");
  }
  text.replace(first, old_text.size(), new_text);
  auto written = anchored::write_file_atomically(*resolved, text);
  if (!written) return anchored_failure("Error writing file: ", *resolved, written.error());
  return ToolOutput::success("Successfully edited " + resolved->text + ". Replaced " +
                             std::to_string(old_text.size()) + " chars with " +
                             std::to_string(new_text.size()) + " chars.");
}

ToolOutput list_directory(const nlohmann::json& input, const ToolExecutionContext& context) {
  const std::string requested = input_string(input, "path").value_or(".");
  auto resolved = resolve_tool_path(context.working_dir, requested);
  if (!resolved) return resolved.error();
  auto fd = anchored::open_directory(*resolved);
  if (!fd) return anchored_failure("Error listing directory: ", *resolved, fd.error());
  const int dir_fd = fd->get();
  DIR* dir = ::fdopendir(fd->release());
  if (dir == nullptr) {
    const int saved = errno;
    ::close(dir_fd);
    return ToolOutput::error("Error listing directory: " + core::io_error_text(saved));
  }
  std::string out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const bool is_dir =
        ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    if (!out.empty()) out += '\n';
    out += is_dir ? "[dir] " : "[file] ";
    out += core::to_valid_utf8(name);
  }
  ::closedir(dir);
  if (out.empty()) return ToolOutput::success("Directory is empty");
  return ToolOutput::success(std::move(out));
}

}  // namespace zentova::infra::tools::file_operations
