#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/domain/provider/entity/provider_info.hpp"

// What provider registration needs of three subsystems that are built elsewhere: the extension
// registry, the local model runtime and coding-agent runtime discovery. Each is an interface
// with a process-wide slot; the owning subsystem installs its implementation at start-up.
// Until then every call answers a "not available yet" error (or, for runtime availability,
// false), never an invented result.
namespace zentova::app::provider_registration_service {

// ---- extension registry ----

// One model provider declared by an enabled extension ("open_ai_compatible" kind).
struct ExtensionManagedProvider {
  std::string id;  // "ext:<extension id>:<provider id>"
  std::string name;
  std::string description;
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> api_key_env;
  std::optional<std::string> model_id;

  bool operator==(const ExtensionManagedProvider&) const = default;
};

struct ExtensionManagedProviderRecord {
  std::string extension_id;
  ExtensionManagedProvider provider;

  bool operator==(const ExtensionManagedProviderRecord&) const = default;
};

class ExtensionProviderSource {
 public:
  virtual ~ExtensionProviderSource() = default;
  // Every provider of every enabled extension, in package then declaration order.
  virtual Result<std::vector<ExtensionManagedProviderRecord>, std::string>
  resolve_enabled_extension_provider_records() = 0;
};

inline constexpr const char* kExtensionRegistryNotAvailable =
    "Extension-managed providers are not available yet: the extension registry is not part of "
    "this build.";

void set_extension_provider_source(std::shared_ptr<ExtensionProviderSource> source);
Result<std::vector<ExtensionManagedProviderRecord>, std::string>
resolve_enabled_extension_provider_records();

// ---- local model runtime ----

struct LocalInferenceEndpoint {
  std::string id;
  std::string name;
  std::string base_url;
  std::string model_id;
  std::optional<std::string> api_key;
};

class LocalInferenceRuntime {
 public:
  virtual ~LocalInferenceRuntime() = default;
  // Makes the model (the runtime's default when absent) the one running local model and
  // answers its endpoint once the server is ready, or the runtime's error text.
  virtual Result<LocalInferenceEndpoint, std::string> start_local_inference_model(
      const std::optional<std::string>& model_id) = 0;
};

inline constexpr const char* kLocalInferenceNotAvailable =
    "The local model runtime is not available yet in this build.";

void set_local_inference_runtime(std::shared_ptr<LocalInferenceRuntime> runtime);
Result<LocalInferenceEndpoint, std::string> start_local_inference_model(
    const std::optional<std::string>& model_id);

// ---- coding-agent (ACP) runtime discovery ----

// The model lists and runtime facts that coding-agent runtimes report. Each discovery gets its
// time limit and the error text to answer when the limit passes, and stops what it started by
// then. Preset, command and executable are passed exactly as received.
class AcpModelDiscovery {
 public:
  virtual ~AcpModelDiscovery() = default;
  virtual bool acp_runtime_available_for_request(const std::optional<std::string>& preset,
                                                 const std::optional<std::string>& command) = 0;
  // The Kiro command-line listing (exit status 0 and parsed output, else the failure text).
  virtual Result<std::vector<domain::ModelInfo>, std::string> kiro_models(
      const std::optional<std::string>& command, std::chrono::seconds limit) = 0;
  virtual Result<std::vector<domain::ModelInfo>, std::string> opencode_models(
      std::chrono::seconds limit, const std::string& timeout_text) = 0;
  virtual Result<std::vector<domain::ModelInfo>, std::string> codex_models(
      std::chrono::seconds limit, const std::string& timeout_text) = 0;
  virtual Result<std::vector<domain::ModelInfo>, std::string> acp_bridge_models(
      const std::optional<std::string>& preset, const std::optional<std::string>& command,
      const std::optional<std::string>& claude_code_executable, std::chrono::seconds limit,
      const std::string& timeout_text) = 0;

  // The command line's runtime commands.
  virtual Result<nlohmann::json, std::string> get_acp_runtime_availability() = 0;
  virtual Result<void, std::string> install_managed_acp_runtime(const std::string& runtime_id) = 0;
  virtual Result<nlohmann::json, std::string> fetch_acp_agents(
      const std::optional<std::string>& preset, const std::optional<std::string>& command) = 0;
};

inline constexpr const char* kAcpDiscoveryNotAvailable =
    "Coding-agent runtime discovery is not available yet in this build.";

void set_acp_model_discovery(std::shared_ptr<AcpModelDiscovery> discovery);
// The installed discovery, or the stand-in: no runtime available, every call the error above.
std::shared_ptr<AcpModelDiscovery> acp_model_discovery();

}  // namespace zentova::app::provider_registration_service
