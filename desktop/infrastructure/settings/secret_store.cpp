#include "desktop/infrastructure/settings/secret_store.hpp"

#include <cstdlib>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/file_io.hpp"

namespace zentova::infra {
namespace {

using core::Json;

// A JSON object whose values are all strings, else the reason.
Result<std::map<std::string, std::string>, std::string> parse_string_map(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) {
    return tl::unexpected("invalid type: " + std::string(parsed->type_name()) +
                          ", expected a map of strings");
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) {
      return tl::unexpected("invalid type for `" + key + "`: " + std::string(value.type_name()) +
                            ", expected a string");
    }
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

}  // namespace

bool secret_backend_selects_file(std::optional<std::string_view> value) {
  if (!value || !core::is_valid_utf8(*value)) return false;
  const std::string word = core::ascii_lower(core::trim(*value));
  return word == "file" || word == "fallback";
}

std::unique_ptr<SecretStore> resolve_secret_store(std::string service,
                                                  std::filesystem::path fallback_path) {
  const char* raw = std::getenv(SECRET_STORE_BACKEND_ENV);
  if (secret_backend_selects_file(raw ? std::optional<std::string_view>(raw) : std::nullopt)) {
    return std::make_unique<FileSecretStore>(std::move(fallback_path));
  }
  return make_keychain_secret_store(std::move(service));
}

FileSecretStore::Map FileSecretStore::load_map() const {
  if (!settings_io::metadata_readable(path_)) return {};
  auto text = settings_io::read_private_store_file(path_);
  if (!text) return {};
  auto map = parse_string_map(*text);
  if (!map) return {};
  return std::move(*map);
}

Result<FileSecretStore::Map> FileSecretStore::load_map_for_update() const {
  if (!settings_io::metadata_readable(path_)) return Map{};
  auto text = settings_io::read_private_store_file(path_);
  if (!text) {
    return fail(DomainError::file_system("Failed to read fallback secret file " + path_.string() +
                                         ": " + text.error()));
  }
  auto map = parse_string_map(*text);
  if (!map) {
    return fail(DomainError::file_system("Failed to parse fallback secret file " + path_.string() +
                                         ": " + map.error()));
  }
  return std::move(*map);
}

Result<void> FileSecretStore::persist_map(const Map& map) const {
  if (map.empty()) {
    if (!settings_io::metadata_readable(path_)) return {};
    auto removed = settings_io::remove_file(path_);
    if (!removed) {
      return fail(
          DomainError::file_system("Failed to delete fallback secret file: " + removed.error()));
    }
    return {};
  }
  if (auto made = create_secret_dir(); !made) return made;
  Json object = Json::object();
  for (const auto& [name, encoded] : map) object[name] = encoded;
  return core::atomic_write(path_, core::dump_json(object, 2), 0600);
}

Result<std::optional<std::string>> FileSecretStore::get(std::string_view name) {
  const Map map = load_map();
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::optional<std::string>();
  auto decoded = core::base64_decode(it->second);
  if (!decoded) {
    return fail(DomainError::file_system("Failed to decode fallback secret '" + std::string(name) +
                                         "': " + decoded.error()));
  }
  if (!core::is_valid_utf8(*decoded)) {
    return fail(DomainError::file_system("Fallback secret '" + std::string(name) +
                                         "' is not valid UTF-8: invalid utf-8 sequence"));
  }
  return std::optional<std::string>(std::move(*decoded));
}

Result<void> FileSecretStore::create_secret_dir() const {
  const auto dir = path_.parent_path();
  if (auto made = settings_io::create_private_dirs(dir, dir); !made) {
    return fail(DomainError::file_system("Failed to create secret dir: " + made.error()));
  }
  return {};
}

Result<void> FileSecretStore::set(std::string_view name, std::string_view value) {
  if (auto made = create_secret_dir(); !made) return made;
  return core::with_store_lock(path_, [&]() -> Result<void> {
    auto map = load_map_for_update();
    if (!map) return fail(std::move(map.error()));
    (*map)[std::string(name)] = core::base64_encode(value);
    return persist_map(*map);
  });
}

Result<void> FileSecretStore::remove(std::string_view name) {
  if (auto made = create_secret_dir(); !made) return made;
  return core::with_store_lock(path_, [&]() -> Result<void> {
    auto map = load_map_for_update();
    if (!map) return fail(std::move(map.error()));
    if (map->erase(std::string(name)) == 0) return {};
    return persist_map(*map);
  });
}

}  // namespace zentova::infra
