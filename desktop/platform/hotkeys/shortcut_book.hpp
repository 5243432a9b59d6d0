#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/platform/shell.hpp"

namespace zentova::platform {

// Global shortcuts with the checks a real key grab makes: an accelerator that does not parse
// is refused, and so is one whose key combination is already grabbed under another text
// ("CmdOrCtrl+Shift+A" after "Ctrl+Shift+A"): "shortcut <text> clashes with registered shortcut
// <other>". Registrations pass through to the shell's own facility, which records them.
class CheckedShortcuts final : public GlobalShortcuts {
 public:
  explicit CheckedShortcuts(GlobalShortcuts& inner) : inner_(inner) {}

  // The application's one instance, kept in its managed state, wrapping app.global_shortcuts().
  static std::shared_ptr<CheckedShortcuts> for_app(AppHandle& app);

  Result<void, std::string> register_shortcut(std::string_view accelerator,
                                              ShortcutHandler handler) override;
  Result<void, std::string> unregister_shortcut(std::string_view accelerator) override;
  bool is_registered(std::string_view accelerator) const override;

 private:
  GlobalShortcuts& inner_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> combination_of_;  // accelerator -> combination
};

}  // namespace zentova::platform
