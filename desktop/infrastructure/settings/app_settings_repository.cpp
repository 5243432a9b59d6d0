#include "desktop/infrastructure/settings/app_settings_repository.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/file_io.hpp"

namespace zentova::infra {
namespace {

using core::Json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_scalar(char c) {
  return is_json_space(c) || c == '"' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' ||
         c == ':';
}

// One past the end of the first JSON value's extent (leading white space included), found
// without judging its syntax: the parser judges the prefix. An unterminated value extends to
// the end of the text.
std::size_t first_value_end(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i == text.size()) return i;
  auto skip_string = [&](std::size_t j) {  // j at the opening quote; returns one past the close
    for (++j; j < text.size(); ++j) {
      if (text[j] == '\\') {
        ++j;
      } else if (text[j] == '"') {
        return j + 1;
      }
    }
    return text.size();
  };
  const char first = text[i];
  if (first == '"') return skip_string(i);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    for (std::size_t j = i; j < text.size();) {
      const char c = text[j];
      if (c == '"') {
        j = skip_string(j);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
      ++j;
    }
    return text.size();
  }
  std::size_t j = i;
  while (j < text.size() && !ends_scalar(text[j])) ++j;
  return j == i ? i + 1 : j;
}

struct SecretField {
  const char* section;  // null: top level
  const char* key;
  Result<void> (CredentialsVault::*save)(std::string_view);
};

constexpr SecretField kSecretFields[] = {
    {nullptr, "anthropicApiKey", &CredentialsVault::save_anthropic_api_key},
    {nullptr, "openaiApiKey", &CredentialsVault::save_openai_api_key},
    {nullptr, "kimiApiKey", &CredentialsVault::save_kimi_api_key},
    {"nostrIntegration", "desktopPrivateKey", &CredentialsVault::save_nostr_desktop_private_key},
};

template <class J>
J* secret_slot(J& value, const SecretField& field) {
  if (!value.is_object()) return nullptr;
  J* holder = &value;
  if (field.section != nullptr) {
    auto it = value.find(field.section);
    if (it == value.end() || !it->is_object()) return nullptr;
    holder = &*it;
  }
  auto it = holder->find(field.key);
  if (it == holder->end() || !it->is_string() ||
      it->template get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return &*it;
}

bool holds_secret_values(const Json& value) {
  for (const auto& field : kSecretFields) {
    if (secret_slot(value, field) != nullptr) return true;
  }
  return false;
}

// Hands every secret field value to the vault and nulls it in `value`.
Result<void> hand_over_secrets(Json& value, const std::filesystem::path& data_dir) {
  std::optional<CredentialsVault> vault;
  for (const auto& field : kSecretFields) {
    Json* slot = secret_slot(value, field);
    if (slot == nullptr) continue;
    if (!vault) vault.emplace(CredentialsVault::for_data_dir(data_dir));
    if (auto saved = ((*vault).*field.save)(slot->get_ref<const std::string&>()); !saved) {
      return saved;
    }
    *slot = nullptr;
  }
  return {};
}

struct ParsedFile {
  Json value;
  bool trailing = false;
};

Result<std::optional<ParsedFile>> read_settings_file(const std::filesystem::path& path) {
  if (!settings_io::metadata_readable(path)) return std::optional<ParsedFile>();
  auto text = settings_io::read_private_store_file(path);
  if (!text) {
    return fail(DomainError::file_system("Failed to read app settings file: " + text.error()));
  }
  if (core::is_blank(*text)) {
    return fail(DomainError::file_system("Failed to parse app settings JSON: file was empty"));
  }
  const std::size_t end = first_value_end(*text);
  auto parsed = core::parse_json(std::string_view(*text).substr(0, end), core::JsonMode::Value);
  if (!parsed) {
    return fail(DomainError::file_system("Failed to parse app settings JSON: " + parsed.error()));
  }
  ParsedFile out{std::move(*parsed), !core::is_blank(std::string_view(*text).substr(end))};
  return std::optional<ParsedFile>(std::move(out));
}

}  // namespace

AppSettingsRepository::AppSettingsRepository()
    : AppSettingsRepository(from_home_dir(core::home_dir())) {}

AppSettingsRepository AppSettingsRepository::from_home_dir(const std::filesystem::path& home) {
  auto data = home / ".zentova";
  auto settings = data / "v1";
  return AppSettingsRepository(std::move(data), std::move(settings));
}

Result<std::optional<Json>> AppSettingsRepository::load() const {
  // Reading alone takes no lock; anything that writes (migration, repair, secret hand-over)
  // is redone from a fresh read under the lock.
  if (!settings_io::metadata_readable(legacy_path())) {
    auto parsed = read_settings_file(settings_path());
    if (!parsed) return fail(std::move(parsed.error()));
    if (!*parsed) return std::optional<Json>();
    if (!(*parsed)->trailing && !holds_secret_values((*parsed)->value)) {
      return std::optional<Json>(std::move((*parsed)->value));
    }
  }
  return core::with_store_lock(settings_path(), [&] { return load_locked(); });
}

Result<std::optional<Json>> AppSettingsRepository::load_locked() const {
  const auto path = settings_path();
  const auto legacy = legacy_path();
  const bool have_settings = settings_io::metadata_readable(path);
  const bool have_legacy = settings_io::metadata_readable(legacy);
  if (have_legacy && !have_settings) {
    if (auto made = create_dirs(); !made) return fail(std::move(made.error()));
    auto text = core::read_utf8_file(legacy);
    if (!text) {
      return fail(
          DomainError::file_system("Failed to read legacy app settings file: " + text.error()));
    }
    if (auto written = core::atomic_write(path, *text, 0600); !written) {
      return fail(std::move(written.error()));
    }
  }
  if (have_legacy) {
    if (auto removed = settings_io::remove_file(legacy); !removed) {
      return fail(DomainError::file_system("Failed to remove legacy app settings file: " +
                                           removed.error()));
    }
  }
  auto parsed = read_settings_file(path);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!*parsed) return std::optional<Json>();
  Json value = std::move((*parsed)->value);
  if ((*parsed)->trailing) {
    core::Logger().record("WARN",
                          "[settings] Dropped the text that followed the settings JSON "
                          "value in " +
                              core::to_valid_utf8(path.string()));
  }
  if ((*parsed)->trailing || holds_secret_values(value)) {
    if (auto handed = hand_over_secrets(value, data_dir_); !handed) {
      return fail(std::move(handed.error()));
    }
    if (auto saved = save_locked(value); !saved) return fail(std::move(saved.error()));
  }
  return std::optional<Json>(std::move(value));
}

Result<void> AppSettingsRepository::create_dirs() const {
  if (auto made = settings_io::create_private_dirs(settings_dir_, data_dir_); !made) {
    return fail(DomainError::file_system("Failed to create app dir: " + made.error()));
  }
  return {};
}

Result<void> AppSettingsRepository::save(const Json& value) const {
  if (auto made = create_dirs(); !made) return made;
  return core::with_store_lock(settings_path(), [&] { return save_locked(value); });
}

Result<void> AppSettingsRepository::save_locked(const Json& value) const {
  auto written = write_locked(value);
  if (!written) return fail(std::move(written.error()));
  return {};
}

Result<Json> AppSettingsRepository::write_locked(Json value) const {
  if (auto made = create_dirs(); !made) return fail(std::move(made.error()));
  // Refused before the secrets move to the vault, so a refused value changes nothing.
  auto text = core::dump_storable_json(value, 2);
  if (!text) return fail(DomainError::file_system("Failed to save app settings: " + text.error()));
  if (holds_secret_values(value)) {
    if (auto handed = hand_over_secrets(value, data_dir_); !handed) {
      return fail(std::move(handed.error()));
    }
    text = core::dump_json(value, 2);
  }
  if (auto written = core::atomic_write(settings_path(), *text, 0600); !written) {
    return fail(std::move(written.error()));
  }
  return value;
}

std::string app_settings_path_text() {
  return core::to_valid_utf8(AppSettingsRepository().settings_path().string());
}

}  // namespace zentova::infra
