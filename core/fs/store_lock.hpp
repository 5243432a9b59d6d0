#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// Exclusive access to one shared store file, across threads of this process (a mutex per
// canonical path) and across processes (flock on the sibling "<file>.lock"). Every
// read-modify-write of a store that the desktop program and the command line share must
// happen while holding it. Not re-entrant: a thread that already holds the lock of a file must
// not acquire it again.
class StoreLock {
 public:
  // Blocks until the lock is held. Creates the lock file (and its folder) when missing.
  static Result<StoreLock> acquire(const std::filesystem::path& file);

  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // The sibling lock file of `file`: "<file>.lock".
  static std::filesystem::path lock_path_for(const std::filesystem::path& file);

 private:
  StoreLock(std::shared_ptr<void> gate, int fd) : gate_(std::move(gate)), fd_(fd) {}
  void release() noexcept;

  std::shared_ptr<void> gate_;  // the in-process gate of the path (defined in the .cpp)
  int fd_ = -1;
};

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<tl::expected<T, E>> : std::true_type {};
}  // namespace detail

// Runs `fn` while holding the store lock of `file`.
// - `fn` returning tl::expected<T, DomainError>: the same type, a lock failure as its error;
// - `fn` returning tl::expected<T, std::string>: the same type, the lock failure's display text;
// - `fn` returning anything else (or void): Result<that>.
template <class F>
auto with_store_lock(const std::filesystem::path& file, F&& fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (detail::IsExpected<R>::value) {
    using E = typename R::error_type;
    auto lock = StoreLock::acquire(file);
    if (!lock) {
      if constexpr (std::is_same_v<E, DomainError>) {
        return R(tl::unexpect, std::move(lock.error()));
      } else {
        return R(tl::unexpect, E(lock.error().to_string()));
      }
    }
    return std::forward<F>(fn)();
  } else {
    using Out = Result<R>;
    auto lock = StoreLock::acquire(file);
    if (!lock) return Out(tl::unexpect, std::move(lock.error()));
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)();
      return Out();
    } else {
      return Out(std::forward<F>(fn)());
    }
  }
}

}  // namespace zentova::core
