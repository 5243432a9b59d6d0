#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/fs/store_lock.hpp"

// The git history of ~/.zentova/user_data: after each change a tool records the whole folder
// as one commit "zentova: {label} ({local time})". Best effort: a failure is logged at WARN and
// never reaches the tool; without git nothing happens at all.
namespace zentova::infra::tools::managed {

void maybe_track_user_data_git(std::string_view label);

std::filesystem::path user_data_lock_target();
// Runs `fn` holding the lock of the history (the lock file beside ~/.zentova/user_data): every
// write into the folder takes it, so `git add` never sees a file half-renamed or half-written by
// another process. Taken after a tool's own data lock, never before it.
template <class F>
auto with_user_data_lock(F&& fn) {
  return core::with_store_lock(user_data_lock_target(), std::forward<F>(fn));
}

// `git -C folder args...` with the fixed commit identity, output captured. A refusal whose
// error text says "nothing to commit" counts as success.
Result<void, std::string> run_git(const std::filesystem::path& folder,
                                  const std::vector<std::string>& args);

}  // namespace zentova::infra::tools::managed
