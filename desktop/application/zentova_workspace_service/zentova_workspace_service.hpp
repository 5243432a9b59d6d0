#pragma once

#include <filesystem>
#include <optional>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/repositories/zentova_workspace_repository.hpp"

// The only reader and writer of the workspace description file; every load and save checks
// the state against the workspace rules (the first failing rule answers).
namespace zentova::app::workspace {

using infra::workspace::StateSnapshot;
using infra::workspace::WorkspaceSnapshot;

// Nothing when the state keeps every rule, else the invalid-input error of the first broken one.
Result<void> validate_workspace_state(const StateSnapshot& state);

class ZentovaWorkspaceService {
 public:
  explicit ZentovaWorkspaceService(std::filesystem::path data_root)
      : data_root_(std::move(data_root)) {}

  std::filesystem::path file_path() const {
    return infra::workspace::workspace_file_path(data_root_);
  }

  // None when there is no file.
  Result<std::optional<WorkspaceSnapshot>> load_workspace() const;
  // Checks, stamps and stores the state; a refused state writes nothing.
  Result<WorkspaceSnapshot> save_workspace(StateSnapshot state) const;

 private:
  std::filesystem::path data_root_;
};

// Over ~/.zentova/v1.
ZentovaWorkspaceService zentova_workspace_service();

}  // namespace zentova::app::workspace
