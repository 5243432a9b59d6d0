#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentova::infra {

struct LastSession {
  std::string id;
  std::filesystem::path path;
};

// Session folders live under `<base>/sessions`, one directory per session named by its id;
// the most recently modified directory is the last session.
class SessionRepository {
 public:
  // Base folder: $HOME/.zentova, or ./.zentova when HOME is unset or not valid UTF-8.
  SessionRepository();
  explicit SessionRepository(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}

  const std::filesystem::path& base_dir() const { return base_dir_; }

  // The most recently modified session directory, or nothing when there is none or the folder
  // cannot be listed. Never fails. A directory name that is not valid UTF-8 gets replacement
  // characters in its id.
  std::optional<LastSession> get_last_session() const;

 private:
  std::filesystem::path base_dir_;
};

}  // namespace zentova::infra
