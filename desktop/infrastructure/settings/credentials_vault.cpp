#include "desktop/infrastructure/settings/credentials_vault.hpp"

#include <algorithm>

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/file_io.hpp"

namespace zentova::infra {
namespace {

using core::JsonCursor;
using core::OrderedJson;
using OptText = std::optional<std::string>;

// The legacy text members: JSON key, member, secret name, flag; in migration order.
struct LegacyMember {
  const char* key;
  OptText StoredCredentials::*member;
  const char* secret_name;
  bool StoredCredentials::*flag;
};

constexpr LegacyMember kLegacyMembers[] = {
    {"accessKeyId", &StoredCredentials::access_key_id, "bedrock_access_key_id",
     &StoredCredentials::bedrock_access_key_configured},
    {"secretAccessKey", &StoredCredentials::secret_access_key, "bedrock_secret_access_key",
     &StoredCredentials::bedrock_secret_key_configured},
    {"sessionToken", &StoredCredentials::session_token, "bedrock_session_token",
     &StoredCredentials::bedrock_session_token_configured},
    {"anthropicApiKey", &StoredCredentials::anthropic_api_key, "anthropic_api_key",
     &StoredCredentials::anthropic_api_key_configured},
    {"openaiApiKey", &StoredCredentials::openai_api_key, "openai_api_key",
     &StoredCredentials::openai_api_key_configured},
    {"canvasApiToken", &StoredCredentials::canvas_api_token, "canvas_api_token",
     &StoredCredentials::canvas_api_token_configured},
    {"googleAccessToken", &StoredCredentials::google_access_token, "google_access_token",
     &StoredCredentials::google_access_token_configured},
    {"googleRefreshToken", &StoredCredentials::google_refresh_token, "google_refresh_token",
     &StoredCredentials::google_refresh_token_configured},
    {"googleTokenType", &StoredCredentials::google_token_type, "google_token_type",
     &StoredCredentials::google_token_type_configured},
};

struct TextMember {
  const char* key;
  OptText StoredCredentials::*member;
};

constexpr TextMember kGoogleAccountMembers[] = {
    {"googleExpiresAt", &StoredCredentials::google_expires_at},
    {"googleRetrievedAt", &StoredCredentials::google_retrieved_at},
    {"googleAccountId", &StoredCredentials::google_account_id},
    {"googleEmail", &StoredCredentials::google_email},
    {"googleDisplayName", &StoredCredentials::google_display_name},
    {"googleAvatarUrl", &StoredCredentials::google_avatar_url},
};

struct FlagMember {
  const char* key;
  bool StoredCredentials::*flag;
};

constexpr FlagMember kFlags[] = {
    {"bedrockAccessKeyConfigured", &StoredCredentials::bedrock_access_key_configured},
    {"bedrockSecretKeyConfigured", &StoredCredentials::bedrock_secret_key_configured},
    {"bedrockSessionTokenConfigured", &StoredCredentials::bedrock_session_token_configured},
    {"anthropicApiKeyConfigured", &StoredCredentials::anthropic_api_key_configured},
    {"openaiApiKeyConfigured", &StoredCredentials::openai_api_key_configured},
    {"kimiApiKeyConfigured", &StoredCredentials::kimi_api_key_configured},
    {"canvasApiTokenConfigured", &StoredCredentials::canvas_api_token_configured},
    {"googleAccessTokenConfigured", &StoredCredentials::google_access_token_configured},
    {"googleRefreshTokenConfigured", &StoredCredentials::google_refresh_token_configured},
    {"googleTokenTypeConfigured", &StoredCredentials::google_token_type_configured},
};

std::string ext_secret_name(std::string_view name) { return "ext:" + std::string(name); }

OptText decode_legacy(const OptText& encoded) {
  if (!encoded) return std::nullopt;
  auto decoded = core::base64_decode(*encoded);
  if (!decoded || !core::is_valid_utf8(*decoded)) return std::nullopt;
  return std::move(*decoded);
}

void sort_unique(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

void set_extension_secret_title_metadata(StoredCredentials& record, const std::string& name,
                                         std::string_view title) {
  const std::string trimmed = core::trim(title);
  if (!trimmed.empty()) {
    if (!record.extension_secret_titles) record.extension_secret_titles.emplace();
    (*record.extension_secret_titles)[name] = trimmed;
    return;
  }
  if (record.extension_secret_titles) {
    record.extension_secret_titles->erase(name);
    if (record.extension_secret_titles->empty()) record.extension_secret_titles.reset();
  }
}

Result<void> create_data_dir(const std::filesystem::path& dir) {
  if (auto made = settings_io::create_private_dirs(dir, dir); !made) {
    return fail(DomainError::file_system("Failed to create app dir: " + made.error()));
  }
  return {};
}

// Present values are set, absent ones removed, in the given order; the first failure ends.
Result<void> set_or_remove(SecretStore& store, const char* name, const OptText& value) {
  return value ? store.set(name, *value) : store.remove(name);
}

}  // namespace

// ---- StoredCredentials ---------------------------------------------------------------------

bool StoredCredentials::is_empty() const {
  if (region || google_scopes) return false;
  for (const auto& member : kGoogleAccountMembers) {
    if (this->*member.member) return false;
  }
  if (extension_secret_names && !extension_secret_names->empty()) return false;
  if (extension_secret_titles && !extension_secret_titles->empty()) return false;
  for (const auto& flag : kFlags) {
    if (this->*flag.flag) return false;
  }
  return true;
}

bool StoredCredentials::has_legacy_secrets() const {
  for (const auto& member : kLegacyMembers) {
    if (this->*member.member) return true;
  }
  return extension_secrets && !extension_secrets->empty();
}

std::string StoredCredentials::to_file_text() const {
  OrderedJson out = OrderedJson::object();
  if (region) out["region"] = *region;
  if (google_scopes) out["googleScopes"] = *google_scopes;
  for (const auto& member : kGoogleAccountMembers) {
    if (const auto& value = this->*member.member) out[member.key] = *value;
  }
  if (extension_secret_names) out["extensionSecretNames"] = *extension_secret_names;
  if (extension_secret_titles) {
    OrderedJson titles = OrderedJson::object();
    for (const auto& [name, title] : *extension_secret_titles) titles[name] = title;
    out["extensionSecretTitles"] = std::move(titles);
  }
  for (const auto& flag : kFlags) {
    if (this->*flag.flag) out[flag.key] = true;
  }
  return core::dump_json(out, 2);
}

Result<StoredCredentials, std::string> StoredCredentials::from_text(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    std::vector<std::string_view> fields;
    for (const auto& member : kLegacyMembers) fields.push_back(member.key);
    for (const char* key : {"extensionSecrets", "region", "googleScopes"}) fields.push_back(key);
    for (const auto& member : kGoogleAccountMembers) fields.push_back(member.key);
    fields.push_back("extensionSecretNames");
    fields.push_back("extensionSecretTitles");
    for (const auto& flag : kFlags) fields.push_back(flag.key);
    auto record = cursor.record("struct StoredCredentials", fields);
    auto text_of = [](const JsonCursor& c) { return c.string(); };
    auto texts = [](const JsonCursor& c) {
      return c.sequence_of([](const JsonCursor& item) { return item.string(); });
    };
    auto text_map = [](const JsonCursor& c) {
      return c.map_of([](const JsonCursor& item) { return item.string(); });
    };
    StoredCredentials out;
    for (const auto& member : kLegacyMembers) {
      out.*member.member = record.optional(member.key, text_of);
    }
    out.extension_secrets = record.optional("extensionSecrets", text_map);
    out.region = record.optional("region", text_of);
    out.google_scopes = record.optional("googleScopes", texts);
    for (const auto& member : kGoogleAccountMembers) {
      out.*member.member = record.optional(member.key, text_of);
    }
    out.extension_secret_names = record.optional("extensionSecretNames", texts);
    out.extension_secret_titles = record.optional("extensionSecretTitles", text_map);
    for (const auto& flag : kFlags) {
      out.*flag.flag = record.optional(flag.key, [](const JsonCursor& c) { return c.boolean(); })
                           .value_or(false);
    }
    return out;
  });
}

OrderedJson ExtensionSecretSummary::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["name"] = name;
  if (title) out["title"] = *title;
  return out;
}

// ---- CredentialsVault ----------------------------------------------------------------------

struct CredentialsVault::SingleSecret {
  const char* secret_name;
  bool StoredCredentials::*flag;
  const char* not_found;
};

CredentialsVault::CredentialsVault()
    : CredentialsVault(core::zentova_data_dir(),
                       resolve_secret_store(CREDENTIALS_SERVICE_NAME,
                                            core::zentova_data_dir() / "credential_secrets.json")) {
}

CredentialsVault CredentialsVault::for_data_dir(const std::filesystem::path& data_dir) {
  return CredentialsVault(data_dir, resolve_secret_store(CREDENTIALS_SERVICE_NAME,
                                                         data_dir / "credential_secrets.json"));
}

CredentialsVault::CredentialsVault(std::filesystem::path data_dir,
                                   std::unique_ptr<SecretStore> store)
    : data_dir_(std::move(data_dir)), store_(std::move(store)) {}

Result<StoredCredentials> CredentialsVault::load_stored_metadata() const {
  const auto path = metadata_path();
  if (!settings_io::metadata_readable(path)) return StoredCredentials{};
  auto text = settings_io::read_private_store_file(path);
  if (!text) return fail(DomainError::file_system("Failed to read credentials: " + text.error()));
  auto record = StoredCredentials::from_text(*text);
  if (!record) {
    return fail(DomainError::file_system("Failed to parse credentials: " + record.error()));
  }
  return std::move(*record);
}

Result<StoredCredentials> CredentialsVault::load_stored() {
  auto record = load_stored_metadata();
  if (!record || !record->has_legacy_secrets()) return record;
  // Migration rewrites the file: do it under the lock, from a fresh read.
  return core::with_store_lock(metadata_path(), [&] { return load_stored_locked(); });
}

Result<StoredCredentials> CredentialsVault::load_stored_locked() {
  auto record = load_stored_metadata();
  if (!record) return record;
  return migrate_legacy_secrets(std::move(*record));
}

Result<StoredCredentials> CredentialsVault::migrate_legacy_secrets(StoredCredentials record) {
  if (!record.has_legacy_secrets()) return record;
  for (const auto& member : kLegacyMembers) {
    if (auto value = decode_legacy(record.*member.member)) {
      if (auto stored = store_->set(member.secret_name, *value); !stored) {
        return fail(std::move(stored.error()));
      }
      record.*member.flag = true;
    }
  }
  if (record.extension_secrets) {
    std::vector<std::string> names =
        record.extension_secret_names.value_or(std::vector<std::string>{});
    for (const auto& [name, encoded] : *record.extension_secrets) {
      auto value = decode_legacy(encoded);
      if (!value) continue;
      if (auto stored = store_->set(ext_secret_name(name), *value); !stored) {
        return fail(std::move(stored.error()));
      }
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    sort_unique(names);
    record.extension_secret_names =
        names.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(names));
  }
  for (const auto& member : kLegacyMembers) (record.*member.member).reset();
  record.extension_secrets.reset();
  if (auto persisted = persist_or_clear_stored(record); !persisted) {
    return fail(std::move(persisted.error()));
  }
  core::Logger().record("INFO",
                        "Migrated legacy credentials.json secrets into the secret store and "
                        "scrubbed them from disk (backend=" +
                            std::string(store_->backend_kind()) + ")");
  return record;
}

Result<void> CredentialsVault::save_stored(const StoredCredentials& record) const {
  if (auto made = create_data_dir(data_dir_); !made) return made;
  return core::atomic_write(metadata_path(), record.to_file_text(), 0600);
}

Result<void> CredentialsVault::persist_or_clear_stored(const StoredCredentials& record) const {
  if (!record.is_empty()) return save_stored(record);
  const auto path = metadata_path();
  if (!settings_io::metadata_readable(path)) return {};
  if (auto removed = settings_io::remove_file(path); !removed) {
    return fail(DomainError::file_system("Failed to delete credentials: " + removed.error()));
  }
  return {};
}

template <class F>
Result<void> CredentialsVault::update(F&& change) {
  // The folder first, so a folder that can't be made is reported as such, not as a lock failure.
  if (auto made = create_data_dir(data_dir_); !made) return made;
  return core::with_store_lock(metadata_path(), [&]() -> Result<void> {
    auto record = load_stored_locked();
    if (!record) return fail(std::move(record.error()));
    if (auto changed = change(*record); !changed) return changed;
    return persist_or_clear_stored(*record);
  });
}

// ---- single secrets ----

Result<std::string> CredentialsVault::load_single(const SingleSecret& secret) {
  auto record = load_stored();
  if (!record) return fail(std::move(record.error()));
  auto value = store_->get(secret.secret_name);
  if (!value) return fail(std::move(value.error()));
  if (!*value) return fail(DomainError::not_found(secret.not_found));
  return std::move(**value);
}

Result<void> CredentialsVault::save_single(const SingleSecret& secret, std::string_view value) {
  return update([&](StoredCredentials& record) -> Result<void> {
    if (auto stored = store_->set(secret.secret_name, value); !stored) return stored;
    record.*secret.flag = true;
    return {};
  });
}

// A flag announces a secret that is already stored (saves write the secret first), and a
// clear withdraws the flag before the secret goes: a process killed half-way never leaves a
// flag without its secret.
Result<void> CredentialsVault::clear_single(const SingleSecret& secret) {
  auto unflagged = update([&](StoredCredentials& record) -> Result<void> {
    record.*secret.flag = false;
    return {};
  });
  if (!unflagged) return unflagged;
  return store_->remove(secret.secret_name);
}

namespace {
constexpr CredentialsVault::SingleSecret kAnthropic{
    "anthropic_api_key", &StoredCredentials::anthropic_api_key_configured,
    "Anthropic API key not found"};
constexpr CredentialsVault::SingleSecret kOpenAi{
    "openai_api_key", &StoredCredentials::openai_api_key_configured, "OpenAI API key not found"};
constexpr CredentialsVault::SingleSecret kKimi{
    "kimi_api_key", &StoredCredentials::kimi_api_key_configured, "Kimi API key not found"};
constexpr CredentialsVault::SingleSecret kCanvas{"canvas_api_token",
                                                 &StoredCredentials::canvas_api_token_configured,
                                                 "Canvas API token not found"};
}  // namespace

Result<std::string> CredentialsVault::load_anthropic_api_key() { return load_single(kAnthropic); }
Result<void> CredentialsVault::save_anthropic_api_key(std::string_view v) {
  return save_single(kAnthropic, v);
}
Result<void> CredentialsVault::clear_anthropic_api_key() { return clear_single(kAnthropic); }
Result<std::string> CredentialsVault::load_openai_api_key() { return load_single(kOpenAi); }
Result<void> CredentialsVault::save_openai_api_key(std::string_view v) {
  return save_single(kOpenAi, v);
}
Result<void> CredentialsVault::clear_openai_api_key() { return clear_single(kOpenAi); }
Result<std::string> CredentialsVault::load_kimi_api_key() { return load_single(kKimi); }
Result<void> CredentialsVault::save_kimi_api_key(std::string_view v) {
  return save_single(kKimi, v);
}
Result<void> CredentialsVault::clear_kimi_api_key() { return clear_single(kKimi); }
Result<std::string> CredentialsVault::load_canvas_api_token() { return load_single(kCanvas); }
Result<void> CredentialsVault::save_canvas_api_token(std::string_view v) {
  return save_single(kCanvas, v);
}
Result<void> CredentialsVault::clear_canvas_api_token() { return clear_single(kCanvas); }

// ---- Bedrock ----

Result<BedrockCredentials> CredentialsVault::load_bedrock_credentials() {
  auto record = load_stored();
  if (!record) return fail(std::move(record.error()));
  BedrockCredentials out;
  const std::pair<const char*, OptText BedrockCredentials::*> parts[] = {
      {"bedrock_access_key_id", &BedrockCredentials::access_key_id},
      {"bedrock_secret_access_key", &BedrockCredentials::secret_access_key},
      {"bedrock_session_token", &BedrockCredentials::session_token},
  };
  for (const auto& [name, member] : parts) {
    auto value = store_->get(name);
    if (!value) return fail(std::move(value.error()));
    out.*member = std::move(*value);
  }
  out.region = record->region;
  return out;
}

Result<void> CredentialsVault::save_bedrock_credentials(const BedrockCredentials& credentials) {
  if (auto made = create_data_dir(data_dir_); !made) return made;
  return update([&](StoredCredentials& record) -> Result<void> {
    if (auto r = set_or_remove(*store_, "bedrock_access_key_id", credentials.access_key_id); !r) {
      return r;
    }
    if (auto r = set_or_remove(*store_, "bedrock_secret_access_key", credentials.secret_access_key);
        !r) {
      return r;
    }
    if (auto r = set_or_remove(*store_, "bedrock_session_token", credentials.session_token); !r) {
      return r;
    }
    record.region = credentials.region;
    record.bedrock_access_key_configured = credentials.access_key_id.has_value();
    record.bedrock_secret_key_configured = credentials.secret_access_key.has_value();
    record.bedrock_session_token_configured = credentials.session_token.has_value();
    return {};
  });
}

Result<void> CredentialsVault::clear_bedrock_credentials() {
  auto unflagged = update([&](StoredCredentials& record) -> Result<void> {
    record.region.reset();
    record.bedrock_access_key_configured = false;
    record.bedrock_secret_key_configured = false;
    record.bedrock_session_token_configured = false;
    return {};
  });
  if (!unflagged) return unflagged;
  for (const char* name :
       {"bedrock_access_key_id", "bedrock_secret_access_key", "bedrock_session_token"}) {
    if (auto removed = store_->remove(name); !removed) return removed;
  }
  return {};
}

Result<BedrockCredentialsStatus> CredentialsVault::load_bedrock_credentials_status() const {
  auto record = load_stored_metadata();
  if (!record) return fail(std::move(record.error()));
  BedrockCredentialsStatus out;
  out.region = record->region;
  out.has_access_key = record->bedrock_access_key_configured || record->access_key_id;
  out.has_secret_key = record->bedrock_secret_key_configured || record->secret_access_key;
  out.has_session_token = record->bedrock_session_token_configured || record->session_token;
  return out;
}

// ---- Nostr ----

Result<std::optional<std::string>> CredentialsVault::load_nostr_desktop_private_key() {
  return store_->get(NOSTR_DESKTOP_PRIVATE_KEY_SECRET);
}
Result<void> CredentialsVault::save_nostr_desktop_private_key(std::string_view key) {
  return store_->set(NOSTR_DESKTOP_PRIVATE_KEY_SECRET, key);
}
Result<void> CredentialsVault::clear_nostr_desktop_private_key() {
  return store_->remove(NOSTR_DESKTOP_PRIVATE_KEY_SECRET);
}

// ---- Google ----

Result<std::optional<GoogleOAuthTokenMaterial>> CredentialsVault::load_google_oauth_tokens() {
  auto record = load_stored();
  if (!record) return fail(std::move(record.error()));
  auto refresh = store_->get("google_refresh_token");
  if (!refresh) return fail(std::move(refresh.error()));
  if (!*refresh) return std::optional<GoogleOAuthTokenMaterial>();
  GoogleOAuthTokenMaterial out;
  out.refresh_token = std::move(*refresh);
  auto access = store_->get("google_access_token");
  if (!access) return fail(std::move(access.error()));
  out.access_token = std::move(*access);
  auto type = store_->get("google_token_type");
  if (!type) return fail(std::move(type.error()));
  out.token_type = std::move(*type);
  out.scopes = record->google_scopes.value_or(std::vector<std::string>{});
  out.expires_at = record->google_expires_at;
  out.retrieved_at = record->google_retrieved_at;
  out.account_id = record->google_account_id;
  out.email = record->google_email;
  out.display_name = record->google_display_name;
  out.avatar_url = record->google_avatar_url;
  return std::optional<GoogleOAuthTokenMaterial>(std::move(out));
}

Result<void> CredentialsVault::save_google_oauth_tokens(const GoogleOAuthTokenMaterial& material) {
  if (auto made = create_data_dir(data_dir_); !made) return made;
  return update([&](StoredCredentials& record) -> Result<void> {
    if (auto r = set_or_remove(*store_, "google_access_token", material.access_token); !r) {
      return r;
    }
    if (auto r = set_or_remove(*store_, "google_refresh_token", material.refresh_token); !r) {
      return r;
    }
    if (auto r = set_or_remove(*store_, "google_token_type", material.token_type); !r) return r;
    record.google_scopes = material.scopes.empty()
                               ? std::nullopt
                               : std::optional<std::vector<std::string>>(material.scopes);
    record.google_expires_at = material.expires_at;
    record.google_retrieved_at = material.retrieved_at;
    record.google_account_id = material.account_id;
    record.google_email = material.email;
    record.google_display_name = material.display_name;
    record.google_avatar_url = material.avatar_url;
    record.google_access_token_configured = material.access_token.has_value();
    record.google_refresh_token_configured = material.refresh_token.has_value();
    record.google_token_type_configured = material.token_type.has_value();
    return {};
  });
}

Result<void> CredentialsVault::clear_google_oauth_tokens() {
  auto unflagged = update([&](StoredCredentials& record) -> Result<void> {
    record.google_scopes.reset();
    for (const auto& member : kGoogleAccountMembers) (record.*member.member).reset();
    record.google_access_token_configured = false;
    record.google_refresh_token_configured = false;
    record.google_token_type_configured = false;
    return {};
  });
  if (!unflagged) return unflagged;
  for (const char* name : {"google_access_token", "google_refresh_token", "google_token_type"}) {
    if (auto removed = store_->remove(name); !removed) return removed;
  }
  return {};
}

// ---- extension secrets ----

Result<std::optional<std::string>> CredentialsVault::load_extension_secret(std::string_view name) {
  auto record = load_stored();
  if (!record) return fail(std::move(record.error()));
  return store_->get(ext_secret_name(name));
}

Result<void> CredentialsVault::save_extension_secret_with_title(
    std::string_view name, std::string_view value, std::optional<std::string_view> title) {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty()) {
    return fail(DomainError::file_system("Extension secret name cannot be empty"));
  }
  return update([&](StoredCredentials& record) -> Result<void> {
    if (auto stored = store_->set(ext_secret_name(trimmed), value); !stored) return stored;
    auto names = record.extension_secret_names.value_or(std::vector<std::string>{});
    if (std::find(names.begin(), names.end(), trimmed) == names.end()) {
      names.push_back(trimmed);
      std::stable_sort(names.begin(), names.end());
    }
    record.extension_secret_names = std::move(names);
    if (title) set_extension_secret_title_metadata(record, trimmed, *title);
    return {};
  });
}

Result<void> CredentialsVault::set_extension_secret_title(std::string_view name,
                                                          std::string_view title) {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty()) {
    return fail(DomainError::file_system("Extension secret name cannot be empty"));
  }
  return update([&](StoredCredentials& record) -> Result<void> {
    const auto& names = record.extension_secret_names;
    if (!names || std::find(names->begin(), names->end(), trimmed) == names->end()) {
      return fail(DomainError::file_system("Extension secret '" + trimmed + "' is not stored"));
    }
    set_extension_secret_title_metadata(record, trimmed, title);
    return {};
  });
}

Result<void> CredentialsVault::clear_extension_secret(std::string_view name) {
  const std::string key(name);
  return update([&](StoredCredentials& record) -> Result<void> {
    if (auto removed = store_->remove(ext_secret_name(key)); !removed) return removed;
    if (record.extension_secret_names) {
      auto& names = *record.extension_secret_names;
      names.erase(std::remove(names.begin(), names.end(), key), names.end());
      if (names.empty()) record.extension_secret_names.reset();
    }
    if (record.extension_secret_titles) {
      record.extension_secret_titles->erase(key);
      if (record.extension_secret_titles->empty()) record.extension_secret_titles.reset();
    }
    return {};
  });
}

Result<std::vector<std::string>> CredentialsVault::list_extension_secret_names() const {
  auto record = load_stored_metadata();
  if (!record) return fail(std::move(record.error()));
  auto names = record->extension_secret_names.value_or(std::vector<std::string>{});
  if (record->extension_secrets) {
    for (const auto& [name, encoded] : *record->extension_secrets) names.push_back(name);
  }
  sort_unique(names);
  return names;
}

Result<std::vector<ExtensionSecretSummary>> CredentialsVault::list_extension_secret_summaries()
    const {
  auto record = load_stored_metadata();
  if (!record) return fail(std::move(record.error()));
  auto names = list_extension_secret_names();
  if (!names) return fail(std::move(names.error()));
  std::vector<ExtensionSecretSummary> out;
  for (auto& name : *names) {
    ExtensionSecretSummary summary{name, std::nullopt};
    if (record->extension_secret_titles) {
      if (auto it = record->extension_secret_titles->find(name);
          it != record->extension_secret_titles->end()) {
        summary.title = it->second;
      }
    }
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace zentova::infra
