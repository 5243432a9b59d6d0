#include "desktop/infrastructure/conversations/session_repository.hpp"

#include <algorithm>
#include <vector>

#include "core/fs/paths.hpp"
#include "core/text/text.hpp"

namespace zentova::infra {

SessionRepository::SessionRepository() : base_dir_(core::zentova_data_dir()) {}

std::optional<LastSession> SessionRepository::get_last_session() const {
  namespace fs = std::filesystem;
  struct Entry {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(base_dir_ / "sessions", ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_directory(it->path(), entry_ec) || entry_ec) continue;  // follows symlinks
    Entry entry{it->path(), std::nullopt};
    auto time = fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec) entry.modified = time;
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::nullopt;
  // Stable: among equal times the entry listed later wins; an unknown time is the oldest.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (!a.modified || !b.modified) return !a.modified && b.modified;
    return *a.modified < *b.modified;
  });
  const auto& last = entries.back();
  return LastSession{core::to_valid_utf8(last.path.filename().string()), last.path};
}

}  // namespace zentova::infra
