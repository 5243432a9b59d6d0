#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/fs/paths.hpp"

namespace zentova::domain {

// Turns a user-entered folder into a path: blanks give nothing, "~" and "~/rest" expand to the
// home folder ("." without HOME), anything else (including "~user") stays as trimmed.
inline std::optional<std::filesystem::path> expand_user_path(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return core::expand_user_path(*text);
}

// Environment variables that an extension may neither declare nor receive as a stored secret,
// and that a deep link may not name. Compared ignoring ASCII letter case.
inline constexpr std::array<std::string_view, 36> EXTENSION_ENV_DISALLOW_LIST = {
    "PATH",
    "DYLD_LIBRARY_PATH",
    "DYLD_INSERT_LIBRARIES",
    "DYLD_FRAMEWORK_PATH",
    "DYLD_FALLBACK_LIBRARY_PATH",
    "DYLD_FALLBACK_FRAMEWORK_PATH",
    "DYLD_VERSIONED_LIBRARY_PATH",
    "DYLD_VERSIONED_FRAMEWORK_PATH",
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "LD_AUDIT",
    "LD_BIND_NOW",
    "LD_BIND_NOT",
    "LD_DEBUG",
    "LD_RUN_PATH",
    "LD_ASSUME_KERNEL",
    "PYTHONPATH",
    "PYTHONHOME",
    "PYTHONSTARTUP",
    "PYTHONUSERBASE",
    "PYTHONEXECUTABLE",
    "NODE_OPTIONS",
    "NODE_PATH",
    "BUN_INSTALL",
    "RUBYOPT",
    "RUBYLIB",
    "GEM_HOME",
    "GEM_PATH",
    "PERL5OPT",
    "PERL5LIB",
    "JAVA_TOOL_OPTIONS",
    "_JAVA_OPTIONS",
    "JDK_JAVA_OPTIONS",
    "CLASSPATH",
    "GO111MODULE",
    "GOROOT",
};

// Whether `name` is on EXTENSION_ENV_DISALLOW_LIST, ignoring ASCII letter case.
bool is_disallowed_extension_env(std::string_view name);

}  // namespace zentova::domain
