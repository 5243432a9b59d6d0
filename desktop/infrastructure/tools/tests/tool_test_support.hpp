#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::domain::tools {
// Readable failure messages for outputs.
inline void PrintTo(const ToolOutput& output, std::ostream* os) {
  *os << (output.is_error ? "error(" : "success(") << output.output << ")";
}
}  // namespace zentova::domain::tools

namespace zentova::infra::tools::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary HOME with a granted folder "work" and a folder "outside" beside it; the approval
// mode is "prompt" unless set_full_access(true).
class ToolSandbox {
 public:
  ToolSandbox() {
    fs::create_directories(folder());
    fs::create_directories(outside());
    set_full_access(false);
  }

  fs::path folder() const { return home_.path() / "work"; }
  fs::path outside() const { return home_.path() / "outside"; }

  void set_full_access(bool on) {
    write_text(home_.data_dir() / "v1" / "app_settings.json",
               std::string(R"({"toolApprovalMode":")") + (on ? "yolo" : "prompt") + "\"}");
    forget_cached_full_access();
  }

  ToolOutput run(std::string_view tool, const nlohmann::json& input) const {
    return AgentTools().execute_with_context(tool, input, folder().string(), std::nullopt);
  }

 private:
  testsupport::TempHome home_;
};

inline unsigned file_mode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace zentova::infra::tools::test
