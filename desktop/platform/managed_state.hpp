#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zentova::platform {

// Application-managed state, looked up by type. A type is registered once; later registrations
// of the same type keep the first object, so every reader sees one instance for the life of the
// process.
class ManagedStateRegistry {
 public:
  // True when `state` was stored, false when an object of this type was already registered.
  template <class S>
  bool manage(std::shared_ptr<S> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(S)), std::move(state)).second;
  }

  // The registered object of type S, or null before it is registered.
  template <class S>
  std::shared_ptr<S> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(S)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<S>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zentova::platform
