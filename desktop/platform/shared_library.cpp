#include "desktop/platform/shared_library.hpp"

#include <dlfcn.h>

namespace zentova::platform {

Result<SharedLibrary, std::string> SharedLibrary::open(const std::vector<std::string>& sonames) {
  std::string tried;
  std::string last_error;
  for (const auto& soname : sonames) {
    if (void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      return SharedLibrary(handle, soname);
    }
    if (const char* error = ::dlerror()) last_error = error;
    tried += (tried.empty() ? "" : ", ") + soname;
  }
  return fail("cannot load " + tried + (last_error.empty() ? "" : ": " + last_error));
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace zentova::platform
