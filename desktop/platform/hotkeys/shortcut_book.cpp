#include "desktop/platform/hotkeys/shortcut_book.hpp"

#include "desktop/platform/hotkeys/accelerator.hpp"

namespace zentova::platform {

std::shared_ptr<CheckedShortcuts> CheckedShortcuts::for_app(AppHandle& app) {
  if (auto existing = app.state().try_get<CheckedShortcuts>()) return existing;
  app.state().manage(std::make_shared<CheckedShortcuts>(app.global_shortcuts()));
  // Of two racing first calls, the registry keeps one instance; both return it.
  return app.state().try_get<CheckedShortcuts>();
}

Result<void, std::string> CheckedShortcuts::register_shortcut(std::string_view accelerator,
                                                              ShortcutHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  const std::string combination = accelerator_combination(*parsed);
  std::lock_guard lock(mutex_);
  for (const auto& [text, held] : combination_of_) {
    if (held == combination && text != accelerator) {
      return tl::unexpected("shortcut " + std::string(accelerator) +
                            " clashes with registered shortcut " + text);
    }
  }
  auto registered = inner_.register_shortcut(accelerator, std::move(handler));
  if (!registered) return registered;
  combination_of_.insert_or_assign(std::string(accelerator), combination);
  return {};
}

Result<void, std::string> CheckedShortcuts::unregister_shortcut(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  auto done = inner_.unregister_shortcut(accelerator);
  if (auto it = combination_of_.find(accelerator);
      it != combination_of_.end() && !inner_.is_registered(accelerator)) {
    combination_of_.erase(it);
  }
  return done;
}

bool CheckedShortcuts::is_registered(std::string_view accelerator) const {
  return inner_.is_registered(accelerator);
}

}  // namespace zentova::platform
