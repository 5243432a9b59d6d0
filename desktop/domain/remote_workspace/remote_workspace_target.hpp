#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentova::domain {

// The SSH target of a remote workspace, carried by chat runs, agent execution, sub-agents, ACP
// sessions and workflow agent nodes. The remote workspace subsystem owns its rules; the runtimes
// only pass it along and record whether one is present.
struct RemoteWorkspaceTarget {
  std::string id;
  std::string label;
  std::string host;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::optional<std::string> identity_file;
  std::string remote_path;

  bool operator==(const RemoteWorkspaceTarget&) const = default;
};

}  // namespace zentova::domain
