#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/settings/secret_store.hpp"

namespace zentova::infra {

inline constexpr const char* CREDENTIALS_SERVICE_NAME = "com.zentova.credentials";
inline constexpr const char* NOSTR_DESKTOP_PRIVATE_KEY_SECRET = "nostr_desktop_private_key";

// The metadata record of ~/.zentova/credentials.json: which secrets are stored and the
// non-secret details beside them. The legacy members (base64 secret values of earlier
// versions) are read for migration and never written.
struct StoredCredentials {
  // Legacy members, in file order.
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> openai_api_key;
  std::optional<std::string> canvas_api_token;
  std::optional<std::string> google_access_token;
  std::optional<std::string> google_refresh_token;
  std::optional<std::string> google_token_type;
  std::optional<std::map<std::string, std::string>> extension_secrets;

  std::optional<std::string> region;
  std::optional<std::vector<std::string>> google_scopes;
  std::optional<std::string> google_expires_at;
  std::optional<std::string> google_retrieved_at;
  std::optional<std::string> google_account_id;
  std::optional<std::string> google_email;
  std::optional<std::string> google_display_name;
  std::optional<std::string> google_avatar_url;
  std::optional<std::vector<std::string>> extension_secret_names;
  std::optional<std::map<std::string, std::string>> extension_secret_titles;

  bool bedrock_access_key_configured = false;
  bool bedrock_secret_key_configured = false;
  bool bedrock_session_token_configured = false;
  bool anthropic_api_key_configured = false;
  bool openai_api_key_configured = false;
  bool kimi_api_key_configured = false;
  bool canvas_api_token_configured = false;
  bool google_access_token_configured = false;
  bool google_refresh_token_configured = false;
  bool google_token_type_configured = false;

  // Nothing left to keep: the file is deleted instead of written.
  bool is_empty() const;
  bool has_legacy_secrets() const;

  // The file text: two-space indentation, members in declaration order, absent members and
  // false flags left out, no legacy member, no trailing newline.
  std::string to_file_text() const;
  // "Failed to parse credentials: " is added by the caller.
  static Result<StoredCredentials, std::string> from_text(std::string_view text);
};

struct BedrockCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> region;
};

struct BedrockCredentialsStatus {
  std::optional<std::string> region;
  bool has_access_key = false;
  bool has_secret_key = false;
  bool has_session_token = false;
};

struct GoogleOAuthTokenMaterial {
  std::vector<std::string> scopes;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> token_type;
  std::optional<std::string> expires_at;
  std::optional<std::string> retrieved_at;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
};

struct ExtensionSecretSummary {
  std::string name;
  std::optional<std::string> title;
  // {"name"} plus "title" only when there is one; never a value.
  core::OrderedJson to_json() const;
};

// The one front of every secret. Values live in the secret store under fixed names; the
// metadata file says what is stored and never holds a value. Each vault is independent and
// holds no cache; operations that change the metadata file run under its store lock, so
// vaults of different threads or processes don't drop each other's changes.
class CredentialsVault {
 public:
  // Data folder from HOME ("." when unset); the store chosen by ZENTOVA_SECRET_STORE_BACKEND.
  CredentialsVault();
  // For tests and callers that hold their own store.
  CredentialsVault(std::filesystem::path data_dir, std::unique_ptr<SecretStore> store);
  // The vault of a data folder with the store chosen by ZENTOVA_SECRET_STORE_BACKEND.
  static CredentialsVault for_data_dir(const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path metadata_path() const { return data_dir_ / "credentials.json"; }
  SecretStore& store() { return *store_; }

  // The record after legacy migration.
  Result<StoredCredentials> load_stored();
  // The record as stored, no migration, no secret read.
  Result<StoredCredentials> load_stored_metadata() const;
  Result<void> save_stored(const StoredCredentials& record) const;
  Result<void> persist_or_clear_stored(const StoredCredentials& record) const;

  Result<std::string> load_anthropic_api_key();
  Result<void> save_anthropic_api_key(std::string_view value);
  Result<void> clear_anthropic_api_key();
  Result<std::string> load_openai_api_key();
  Result<void> save_openai_api_key(std::string_view value);
  Result<void> clear_openai_api_key();
  Result<std::string> load_kimi_api_key();
  Result<void> save_kimi_api_key(std::string_view value);
  Result<void> clear_kimi_api_key();
  Result<std::string> load_canvas_api_token();
  Result<void> save_canvas_api_token(std::string_view value);
  Result<void> clear_canvas_api_token();

  Result<BedrockCredentials> load_bedrock_credentials();
  Result<void> save_bedrock_credentials(const BedrockCredentials& credentials);
  Result<void> clear_bedrock_credentials();
  Result<BedrockCredentialsStatus> load_bedrock_credentials_status() const;

  Result<std::optional<std::string>> load_nostr_desktop_private_key();
  Result<void> save_nostr_desktop_private_key(std::string_view key);
  Result<void> clear_nostr_desktop_private_key();

  Result<std::optional<GoogleOAuthTokenMaterial>> load_google_oauth_tokens();
  Result<void> save_google_oauth_tokens(const GoogleOAuthTokenMaterial& material);
  Result<void> clear_google_oauth_tokens();

  Result<std::optional<std::string>> load_extension_secret(std::string_view name);
  Result<void> save_extension_secret_with_title(std::string_view name, std::string_view value,
                                                std::optional<std::string_view> title);
  Result<void> set_extension_secret_title(std::string_view name, std::string_view title);
  Result<void> clear_extension_secret(std::string_view name);
  Result<std::vector<std::string>> list_extension_secret_names() const;
  Result<std::vector<ExtensionSecretSummary>> list_extension_secret_summaries() const;

  // One of the four plain secrets (Anthropic, OpenAI, Kimi, Canvas); defined in the .cpp.
  struct SingleSecret;

 private:
  Result<std::string> load_single(const SingleSecret& secret);
  Result<void> save_single(const SingleSecret& secret, std::string_view value);
  Result<void> clear_single(const SingleSecret& secret);

  // Runs a read-modify-write of the metadata file under its store lock.
  template <class F>
  Result<void> update(F&& change);
  // load_stored for a caller that already holds the metadata lock.
  Result<StoredCredentials> load_stored_locked();
  Result<StoredCredentials> migrate_legacy_secrets(StoredCredentials record);

  std::filesystem::path data_dir_;
  std::unique_ptr<SecretStore> store_;
};

}  // namespace zentova::infra
