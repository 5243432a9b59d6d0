#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::infra {

// Maps secret names to secret texts. Every error is a file-system DomainError.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // Removing a name that is not stored succeeds.
  virtual Result<void> remove(std::string_view name) = 0;
  // "keychain" or "file-fallback".
  virtual std::string_view backend_kind() const = 0;
};

inline constexpr const char* SECRET_STORE_BACKEND_ENV = "ZENTOVA_SECRET_STORE_BACKEND";

// Whether a value of ZENTOVA_SECRET_STORE_BACKEND selects the file store: "file" or "fallback"
// after trimming and ASCII lower-casing. Anything else (or no value) selects the keyring.
bool secret_backend_selects_file(std::optional<std::string_view> value);

// The store chosen by ZENTOVA_SECRET_STORE_BACKEND: the file store on `fallback_path`, else the
// keyring store for `service`. Never fails; a failing keyring stays the backend.
std::unique_ptr<SecretStore> resolve_secret_store(std::string service,
                                                  std::filesystem::path fallback_path);

// The fallback file: one JSON object of base64 values, printed with two-space indentation,
// mode 0600, present only while it holds a secret. set and remove run under the file's store
// lock, so writers in different vaults or processes don't drop each other's changes.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view value) override;
  Result<void> remove(std::string_view name) override;
  std::string_view backend_kind() const override { return "file-fallback"; }

  const std::filesystem::path& path() const { return path_; }

 private:
  using Map = std::map<std::string, std::string>;
  // A missing, unreadable or unparsable file is the empty map (what get sees).
  Map load_map() const;
  // For writers: the map, or an error when a file exists that cannot be read or parsed, so a
  // damaged file is never replaced by a map that lost its other secrets.
  Result<Map> load_map_for_update() const;
  Result<void> persist_map(const Map& map) const;
  // "Failed to create secret dir: ..." when the folder can't be made private.
  Result<void> create_secret_dir() const;

  std::filesystem::path path_;
};

// The keyring store (libsecret, Secret Service): every secret in one item whose secret is the
// compact JSON map, found by the attributes service = `service` and account =
// "__zentova_credentials_vault__". Items with account = a secret name are the per-secret
// layout of earlier versions, imported on get and removed on remove.
std::unique_ptr<SecretStore> make_keychain_secret_store(std::string service);

inline constexpr const char* KEYCHAIN_AGGREGATE_ACCOUNT = "__zentova_credentials_vault__";

}  // namespace zentova::infra
