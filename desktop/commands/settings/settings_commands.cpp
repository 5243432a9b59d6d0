#include "desktop/commands/settings/settings_commands.hpp"

#include "core/fs/paths.hpp"
#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/commands/extension_secret_input.hpp"
#include "desktop/domain/constants.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/aws_profiles.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/data_reset.hpp"
#include "desktop/infrastructure/settings/hotkey_registration.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"

namespace zentova::commands {

// The argument record of save_bedrock_credentials: four optional texts (null = not given).
struct CredentialsInput {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> region;

  static Result<CredentialsInput, std::string> from_json_value(const nlohmann::json& json) {
    return core::read_json_value(json, [](const core::JsonCursor& cursor) {
      auto record = cursor.record("struct CredentialsInput",
                                  {"accessKeyId", "secretAccessKey", "sessionToken", "region"});
      auto text = [](const core::JsonCursor& c) { return c.string(); };
      CredentialsInput out;
      out.access_key_id = record.optional("accessKeyId", text);
      out.secret_access_key = record.optional("secretAccessKey", text);
      out.session_token = record.optional("sessionToken", text);
      out.region = record.optional("region", text);
      return out;
    });
  }
};

// The argument record of execute_zentova_data_reset.
struct DataResetExecutionRequest {
  std::vector<infra::DataResetCategoryId> category_ids;

  static Result<DataResetExecutionRequest, std::string> from_json_value(
      const nlohmann::json& json) {
    return core::read_json_value(json, [](const core::JsonCursor& cursor) {
      auto record = cursor.record("struct DataResetExecutionRequest", {"categoryIds"});
      DataResetExecutionRequest out;
      for (const auto& item : record.required("categoryIds").sequence()) {
        const std::size_t index = item.variant({"settings", "workspace", "conversations", "memory",
                                                "extensions", "automation", "runtime"});
        if (index < 7) out.category_ids.push_back(static_cast<infra::DataResetCategoryId>(index));
      }
      return out;
    });
  }
};

namespace {

using core::Json;
using infra::AppSettingsRepository;

constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxValueBytes = 16384;
constexpr std::size_t kMaxTitleBytes = 160;

std::string too_long(const char* what, std::size_t length, std::size_t max) {
  return std::string("Extension secret ") + what + " is too long (" + std::to_string(length) +
         " bytes, max " + std::to_string(max) + ")";
}

platform::AppHandle* app_of(CommandContext& ctx) { return ctx.has_app() ? &ctx.app() : nullptr; }

void sync_hotkeys(CommandContext& ctx, const std::optional<Json>& previous, const Json& settings) {
  if (ctx.has_app()) infra::sync_configurable_global_hotkeys(ctx.app(), previous, settings);
}

// ---- settings ----

CommandOutput load_app_settings(CommandContext& ctx) {
  const AppSettingsRepository repo;
  auto stored = repo.load();
  if (!stored) return fail(CommandError(stored.error()));
  if (!*stored) {
    const Json defaults = infra::default_app_settings();
    infra::run_runtime_syncs(app_of(ctx), defaults);
    sync_hotkeys(ctx, std::nullopt, defaults);
    return CommandValue();
  }
  // Merge, normalise and write back a repaired object from one read under the settings lock.
  Json settings;
  auto updated =
      repo.update([&](const std::optional<Json>& current) -> Result<std::optional<Json>> {
        settings = infra::default_app_settings();
        if (current) infra::merge_json(settings, *current);
        if (!infra::normalize_persisted_app_settings(settings)) return std::optional<Json>();
        return std::optional<Json>(settings);
      });
  if (!updated) return fail(CommandError(updated.error()));
  if (*updated) settings = std::move(**updated);
  infra::record_panel_position(infra::panel_position_from_settings(settings));
  if (auto synced = infra::sync_open_on_startup_from_saved_settings(); !synced) {
    return fail(CommandError(synced.error()));
  }
  infra::run_runtime_syncs(app_of(ctx), settings);
  sync_hotkeys(ctx, std::nullopt, settings);
  return CommandValue(std::move(settings));
}

CommandOutput save_app_settings(CommandContext& ctx) {
  auto incoming = ctx.required<Json>("settings");
  if (!incoming) return fail(incoming.error());
  if (!incoming->is_object())
    return fail(CommandError("Invalid settings payload: expected JSON object"));
  // Checked before the merge, which recurses as deep as the payload.
  if (auto checked = core::check_json_depth(*incoming); !checked) {
    return fail(CommandError("Failed to save app settings: " + checked.error()));
  }
  const AppSettingsRepository repo;
  Json previous;
  auto saved = repo.update([&](const std::optional<Json>& stored) -> Result<std::optional<Json>> {
    previous = stored ? *stored : infra::default_app_settings();
    Json merged = previous;
    infra::merge_json(merged, *incoming);
    infra::normalize_persisted_app_settings(merged);
    return std::optional<Json>(std::move(merged));
  });
  if (!saved) return fail(CommandError(saved.error()));
  const Json merged = std::move(**saved);
  infra::record_panel_position(infra::panel_position_from_settings(merged));
  infra::run_runtime_syncs(app_of(ctx), merged);
  if (auto open = merged.find("openOnStartup"); open != merged.end() && open->is_boolean()) {
    if (auto synced = infra::sync_open_on_startup(open->get<bool>()); !synced) {
      return fail(CommandError(synced.error()));
    }
  }
  const auto hooks = infra::settings_runtime_hooks();
  if (infra::telemetry_settings_changed(previous, merged)) {
    if (hooks.restart_telemetry) {
      hooks.restart_telemetry();
    } else {
      core::Logger().record("INFO",
                            "[settings] Telemetry settings changed; telemetry is not "
                            "available yet, nothing restarted");
    }
  }
  if (infra::memory_settings_changed(previous, merged)) {
    if (hooks.start_memory_snapshot_warmup) {
      hooks.start_memory_snapshot_warmup();
    } else {
      core::Logger().record("INFO",
                            "[settings] Memory settings changed; the memory snapshot "
                            "cache is not available yet");
    }
  }
  sync_hotkeys(ctx, previous, merged);
  return CommandValue();
}

CommandOutput get_app_settings_path(CommandContext&) {
  return Json(infra::app_settings_path_text());
}

CommandOutput get_default_app_settings(CommandContext&) {
  return CommandValue(infra::default_app_settings());
}

// ---- extension secrets ----

CommandOutput save_extension_secret_cmd(CommandContext& ctx) {
  auto input = ctx.required<ExtensionSecretInput>("input");
  if (!input) return fail(input.error());
  const std::string name = core::trim(input->name);
  if (auto checked = check_extension_secret_input(name, input->value, input->title); !checked) {
    return fail(CommandError(checked.error()));
  }
  infra::CredentialsVault vault;
  std::optional<std::string_view> title;
  if (input->title) title = *input->title;
  if (auto saved = vault.save_extension_secret_with_title(name, input->value, title); !saved) {
    return fail(CommandError(saved.error()));
  }
  return CommandValue();
}

CommandOutput clear_extension_secret_cmd(CommandContext& ctx) {
  auto name = ctx.required<std::string>("name");
  if (!name) return fail(name.error());
  const std::string trimmed = core::trim(*name);
  if (trimmed.empty()) return fail(CommandError("Extension secret name cannot be empty"));
  infra::CredentialsVault vault;
  if (auto cleared = vault.clear_extension_secret(trimmed); !cleared) {
    return fail(CommandError(cleared.error()));
  }
  return CommandValue();
}

CommandOutput list_extension_secret_names_cmd(CommandContext&) {
  auto names = infra::CredentialsVault().list_extension_secret_names();
  if (!names) return fail(CommandError(names.error()));
  return Json(*names);
}

CommandOutput list_extension_secret_summaries_cmd(CommandContext&) {
  auto summaries = infra::CredentialsVault().list_extension_secret_summaries();
  if (!summaries) return fail(CommandError(summaries.error()));
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& summary : *summaries) out.push_back(summary.to_json());
  return CommandValue(std::move(out));
}

CommandOutput set_extension_secret_title_cmd(CommandContext& ctx) {
  auto input = ctx.required<ExtensionSecretTitleInput>("input");
  if (!input) return fail(input.error());
  const std::string name = core::trim(input->name);
  if (name.empty()) return fail(CommandError("Extension secret name cannot be empty"));
  const std::size_t title_bytes = core::trim(input->title).size();
  if (title_bytes > kMaxTitleBytes) {
    return fail(CommandError(too_long("title", title_bytes, kMaxTitleBytes)));
  }
  infra::CredentialsVault vault;
  if (auto set = vault.set_extension_secret_title(name, input->title); !set) {
    return fail(CommandError(set.error()));
  }
  return CommandValue();
}

// ---- Bedrock and AWS ----

CommandOutput save_bedrock_credentials(CommandContext& ctx) {
  auto input = ctx.required<CredentialsInput>("credentials");
  if (!input) return fail(input.error());
  infra::CredentialsVault vault;
  if (auto saved = vault.save_bedrock_credentials(
          {input->access_key_id, input->secret_access_key, input->session_token, input->region});
      !saved) {
    return fail(CommandError(saved.error()));
  }
  return CommandValue();
}

CommandOutput load_bedrock_credentials(CommandContext&) {
  auto status = infra::CredentialsVault().load_bedrock_credentials_status();
  if (!status) return fail(CommandError(status.error()));
  core::OrderedJson out = core::OrderedJson::object();
  out["hasCredentials"] = status->has_access_key && status->has_secret_key;
  out["hasAccessKey"] = status->has_access_key;
  out["hasSecretKey"] = status->has_secret_key;
  out["hasSessionToken"] = status->has_session_token;
  out["region"] = status->region ? core::OrderedJson(*status->region) : core::OrderedJson(nullptr);
  return CommandValue(std::move(out));
}

CommandOutput clear_bedrock_credentials(CommandContext&) {
  if (auto cleared = infra::CredentialsVault().clear_bedrock_credentials(); !cleared) {
    return fail(CommandError(cleared.error()));
  }
  return CommandValue();
}

CommandOutput list_aws_profiles(CommandContext&) {
  auto profiles = infra::list_aws_profiles();
  if (!profiles) return fail(CommandError(profiles.error()));
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& profile : *profiles) out.push_back(profile.to_json());
  return CommandValue(std::move(out));
}

// ---- data reset ----

CommandOutput preview_zentova_data_reset(CommandContext&) {
  auto home = core::home_dir_from_env();
  if (!home) return fail(CommandError(infra::DATA_RESET_HOME_UNSET));
  return CommandValue(infra::DataResetService(*home).preview());
}

CommandOutput execute_zentova_data_reset(CommandContext& ctx) {
  auto request = ctx.required<DataResetExecutionRequest>("request");
  if (!request) return fail(request.error());
  auto home = core::home_dir_from_env();
  if (!home) return fail(CommandError(infra::DATA_RESET_HOME_UNSET));
  return CommandValue(infra::DataResetService(*home).execute(request->category_ids));
}

}  // namespace

Result<void, std::string> check_extension_secret_input(const std::string& trimmed_name,
                                                       const std::string& value,
                                                       const std::optional<std::string>& title) {
  if (trimmed_name.empty())
    return tl::unexpected(std::string("Extension secret name cannot be empty"));
  if (trimmed_name.size() > kMaxNameBytes) {
    return tl::unexpected(too_long("name", trimmed_name.size(), kMaxNameBytes));
  }
  for (auto reserved : domain::EXTENSION_ENV_DISALLOW_LIST) {
    if (core::ascii_iequals(trimmed_name, reserved)) {
      return tl::unexpected("'" + trimmed_name +
                            "' is a reserved env name (PATH, dynamic linker, or interpreter "
                            "injection variable) and cannot be stored as an extension secret");
    }
  }
  if (value.size() > kMaxValueBytes) {
    return tl::unexpected(too_long("value", value.size(), kMaxValueBytes));
  }
  if (title) {
    const std::size_t bytes = core::trim(*title).size();
    if (bytes > kMaxTitleBytes) return tl::unexpected(too_long("title", bytes, kMaxTitleBytes));
  }
  return {};
}

void register_settings_commands(CommandTable& table) {
  table.add_async("load_app_settings", load_app_settings, ArgumentUse::None);
  table.add_async("save_app_settings", save_app_settings);
  table.add_async("get_app_settings_path", get_app_settings_path, ArgumentUse::None);
  table.add_async("get_default_app_settings", get_default_app_settings, ArgumentUse::None);
  table.add_async("save_extension_secret_cmd", save_extension_secret_cmd);
  table.add_async("clear_extension_secret_cmd", clear_extension_secret_cmd);
  table.add_async("list_extension_secret_names_cmd", list_extension_secret_names_cmd,
                  ArgumentUse::None);
  table.add_async("list_extension_secret_summaries_cmd", list_extension_secret_summaries_cmd,
                  ArgumentUse::None);
  table.add_async("set_extension_secret_title_cmd", set_extension_secret_title_cmd);
  table.add_async("save_bedrock_credentials", save_bedrock_credentials);
  table.add_async("load_bedrock_credentials", load_bedrock_credentials, ArgumentUse::None);
  table.add_async("clear_bedrock_credentials", clear_bedrock_credentials, ArgumentUse::None);
  table.add_async("list_aws_profiles", list_aws_profiles, ArgumentUse::None);
  table.add_async("preview_zentova_data_reset", preview_zentova_data_reset, ArgumentUse::None);
  table.add_async("execute_zentova_data_reset", execute_zentova_data_reset);
}

}  // namespace zentova::commands
