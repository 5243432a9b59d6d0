#include "desktop/infrastructure/tools/pdf_text.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::tools::file_operations {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string PdfPageWindow::text() const {
  if (first == last) return std::to_string(first);
  return std::to_string(first) + "-" + std::to_string(last);
}

std::optional<fs::path> resolve_liteparse_binary() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const fs::path managed = fs::path(home) / ".zentova" / "tools" / "bin" / "liteparse";
    if (is_executable_file(managed)) return managed;
  }
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path beside = self.parent_path() / "zentova-liteparse";
    if (is_executable_file(beside)) return beside;
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> extract_pdf_text_via_liteparse(
    std::string_view pdf_path, const PdfPageWindow& window, const core::CancellationToken& cancel) {
  const auto binary = resolve_liteparse_binary();
  if (!binary) {
    return tl::make_unexpected(
        "Missing managed LiteParse binary. Let Zentova install/repair LiteParse in "
        "~/.zentova/tools, then retry. Do not fall back to another PDF parser.");
  }
  fs::path pdf{std::string(pdf_path)};
  if (pdf.is_relative()) {
    std::error_code error;
    pdf = fs::absolute(pdf, error);
  }
  core::ProcessSpec spec;
  spec.program = binary->string();
  spec.args = {"parse", pdf.string(), "--format", "text", "--target-pages", window.text(), "-q"};
  spec.stdin_data = "";
  auto ran = core::run_process(spec, cancel);
  if (!ran) return tl::make_unexpected("Failed to execute liteparse: " + ran.error());
  if (ran->cancelled) return tl::make_unexpected("liteparse was stopped");
  if (!ran->success()) {
    const std::string status =
        ran->signal ? "terminated by signal" : "exit code " + std::to_string(ran->exit_code);
    const std::string stderr_text = core::trim(core::to_valid_utf8(ran->stderr_text));
    if (!stderr_text.empty()) {
      return tl::make_unexpected("liteparse failed (" + status + "): " + stderr_text +
                                 ". Do not fall back to another PDF parser.");
    }
    return tl::make_unexpected("liteparse failed (" + status +
                               ") with no stderr. Do not fall back to another PDF parser.");
  }
  if (!core::is_valid_utf8(ran->stdout_text)) {
    return tl::make_unexpected(
        "liteparse returned non-UTF-8 output. Do not fall back to another PDF parser.");
  }
  std::string text = core::trim(ran->stdout_text);
  if (text.empty()) {
    return tl::make_unexpected(
        "LiteParse did not detect readable text in this PDF. Do not fall back to another PDF "
        "parser.");
  }
  return text;
}

}  // namespace zentova::infra::tools::file_operations
