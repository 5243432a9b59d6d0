#pragma once

// Change notification for the folders of a workspace: inotify watches on every folder below each
// mount folder, read without blocking. Where the watches can't vouch for a tree (a missing mount
// folder, a network or FUSE file system, the watch limit, a lost event queue) the caller is told
// to look at the files again every time.

#include <filesystem>
#include <vector>

namespace zentova::memory {

class TreeWatch {
 public:
  TreeWatch() = default;
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;
  ~TreeWatch();

  // Drops the old watches and watches every folder below `roots` afresh. Call it before looking
  // at the files: anything changed after it shows as an event.
  void arm(const std::vector<std::filesystem::path>& roots);

  // True when the trees may have changed since arm(): an event arrived (the queue is emptied), or
  // the watches don't cover them.
  bool changed();

  bool covers() const { return covered_; }
  // Whether the watches must be made again before the next look: never armed, not covering, or
  // an event showed a folder made, moved or removed, a watch dropped or the queue overflowing.
  // Events on files alone leave every watch in place.
  bool needs_arming() const { return !covered_ || folders_changed_; }

 private:
  void close();
  // Watches `folder` and every folder below it (no link followed below it); false on a failure
  // that leaves part of the tree unwatched.
  bool watch_tree(const std::filesystem::path& folder);

  int fd_ = -1;
  bool covered_ = false;
  bool pending_ = false;  // an event seen by a drain whose answer was not yet asked for
  bool folders_changed_ = false;
};

}  // namespace zentova::memory
