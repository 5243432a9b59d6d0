#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"

// A shared library opened with dlopen on first use, so that a feature's library (X11, libpng)
// is loaded only by the runs that need it and never linked into the main executable.
namespace zentova::platform {

class SharedLibrary {
 public:
  // Tries each soname in order; the error names them all with the loader's last message.
  static Result<SharedLibrary, std::string> open(const std::vector<std::string>& sonames);

  // The symbol's address, or null when the library lacks it.
  void* symbol(const char* name) const;

  // Looks every name up into the pointers given; the error names the first one missing.
  template <class... Fns>
  Result<void, std::string> bind(std::pair<const char*, Fns*>... symbols) const {
    std::string missing;
    auto one = [&](const char* name, auto* slot) {
      if (!missing.empty()) return;
      void* address = symbol(name);
      if (address == nullptr) {
        missing = name;
        return;
      }
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(address);
    };
    (one(symbols.first, symbols.second), ...);
    if (!missing.empty()) return fail(soname_ + " lacks " + missing);
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_ = nullptr;  // never closed: the library stays for the life of the process
  std::string soname_;
};

}  // namespace zentova::platform
