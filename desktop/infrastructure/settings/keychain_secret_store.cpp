// The keyring backend of the secret store on the Secret Service (libsecret).
#include <libsecret/secret.h>

#include <mutex>

#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/secret_store.hpp"

namespace zentova::infra {
namespace {

using core::Json;
using Map = std::map<std::string, std::string>;

const SecretSchema* schema() {
  // Items are found by their two attributes alone, whatever schema name stored them.
  static const SecretSchema kSchema = {
      "com.zentova.SecretStore",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &kSchema;
}

// One lock for every keyring store of the process: the aggregate item is read, changed and
// written back whole, so two vaults must not interleave their cycles.
std::mutex& operation_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown keyring error";
  if (error) g_error_free(error);
  return text;
}

struct Lookup {
  bool found = false;
  std::string value;
};

// Reads the item (service, account): found with its secret, not found, or the failure text.
Result<Lookup, std::string> read_item(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                              "account", account.c_str(), nullptr);
  if (error) return tl::unexpected(take_error(error));
  if (!secret) return Lookup{};
  Lookup out{true, secret};
  secret_password_free(secret);
  if (!core::is_valid_utf8(out.value)) {
    return tl::unexpected(std::string("the stored secret is not valid UTF-8"));
  }
  return out;
}

Result<void, std::string> write_item(const std::string& service, const std::string& account,
                                     const std::string& secret) {
  GError* error = nullptr;
  const std::string label = "Zentova credentials (" + service + ")";
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                             nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (error) return tl::unexpected(take_error(error));
  return {};
}

// Deletes the item; a missing item counts as success.
Result<void, std::string> delete_item(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (error) return tl::unexpected(take_error(error));
  return {};
}

class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> get(std::string_view name) override {
    std::lock_guard lock(operation_mutex());
    auto map = load_aggregate_map();
    if (!map) return fail(std::move(map.error()));
    const std::string key(name);
    if (auto it = map->find(key); it != map->end()) return std::optional<std::string>(it->second);
    auto legacy = read_item(service_, key);
    if (!legacy) {
      return fail(DomainError::file_system("Failed to read legacy keychain secret '" + key +
                                           "': " + legacy.error()));
    }
    if (!legacy->found) return std::optional<std::string>();
    (*map)[key] = legacy->value;
    if (auto saved = save_aggregate_map(*map); !saved) return fail(std::move(saved.error()));
    if (auto removed = delete_legacy_account(key); !removed) {
      core::Logger().record(
          "WARN",
          "Imported legacy keychain secret into aggregate vault, but failed to remove the old "
          "per-account item (account=" +
              key + ", error=" + removed.error().to_string() + ")");
    }
    return std::optional<std::string>(std::move(legacy->value));
  }

  Result<void> set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(operation_mutex());
    auto map = load_aggregate_map();
    if (!map) return fail(std::move(map.error()));
    (*map)[std::string(name)] = std::string(value);
    return save_aggregate_map(*map);
  }

  Result<void> remove(std::string_view name) override {
    std::lock_guard lock(operation_mutex());
    const std::string key(name);
    if (auto removed = delete_legacy_account(key); !removed) return removed;
    auto map = load_aggregate_map();
    if (!map) return fail(std::move(map.error()));
    map->erase(key);
    return save_aggregate_map(*map);
  }

  std::string_view backend_kind() const override { return "keychain"; }

 private:
  Result<Map> load_aggregate_map() const {
    auto item = read_item(service_, KEYCHAIN_AGGREGATE_ACCOUNT);
    if (!item) {
      return fail(
          DomainError::file_system("Failed to read keychain credential vault: " + item.error()));
    }
    if (!item->found || core::is_blank(item->value)) return Map{};
    auto parsed = core::parse_json(item->value, core::JsonMode::Value);
    std::string problem;
    Map out;
    if (!parsed) {
      problem = parsed.error();
    } else if (!parsed->is_object()) {
      problem = "invalid type: " + std::string(parsed->type_name()) + ", expected a map";
    } else {
      for (const auto& [key, value] : parsed->items()) {
        if (!value.is_string()) {
          problem = "invalid type: " + std::string(value.type_name()) + ", expected a string";
          break;
        }
        out.emplace(key, value.get<std::string>());
      }
    }
    if (!problem.empty()) {
      return fail(
          DomainError::file_system("Failed to parse keychain credential vault: " + problem));
    }
    return out;
  }

  Result<void> save_aggregate_map(const Map& map) const {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[key] = value;
    auto written = write_item(service_, KEYCHAIN_AGGREGATE_ACCOUNT, core::dump_json(object));
    if (!written) {
      return fail(DomainError::file_system("Failed to write keychain credential vault: " +
                                           written.error()));
    }
    return {};
  }

  Result<void> delete_legacy_account(const std::string& account) const {
    auto deleted = delete_item(service_, account);
    if (!deleted) {
      return fail(DomainError::file_system("Failed to delete legacy keychain secret '" + account +
                                           "': " + deleted.error()));
    }
    return {};
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<SecretStore> make_keychain_secret_store(std::string service) {
  return std::make_unique<KeychainSecretStore>(std::move(service));
}

}  // namespace zentova::infra
