#include "desktop/application/provider_registration_service/neighbours.hpp"

#include <mutex>

namespace zentova::app::provider_registration_service {

namespace {

template <class T>
struct Slot {
  std::mutex mutex;
  std::shared_ptr<T> value;

  void set(std::shared_ptr<T> next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

Slot<ExtensionProviderSource>& extension_slot() {
  static Slot<ExtensionProviderSource> slot;
  return slot;
}

Slot<LocalInferenceRuntime>& local_inference_slot() {
  static Slot<LocalInferenceRuntime> slot;
  return slot;
}

Slot<AcpModelDiscovery>& discovery_slot() {
  static Slot<AcpModelDiscovery> slot;
  return slot;
}

class UnavailableAcpModelDiscovery final : public AcpModelDiscovery {
 public:
  bool acp_runtime_available_for_request(const std::optional<std::string>&,
                                         const std::optional<std::string>&) override {
    return false;
  }
  Result<std::vector<domain::ModelInfo>, std::string> kiro_models(const std::optional<std::string>&,
                                                                  std::chrono::seconds) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<std::vector<domain::ModelInfo>, std::string> opencode_models(std::chrono::seconds,
                                                                      const std::string&) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<std::vector<domain::ModelInfo>, std::string> codex_models(std::chrono::seconds,
                                                                   const std::string&) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<std::vector<domain::ModelInfo>, std::string> acp_bridge_models(
      const std::optional<std::string>&, const std::optional<std::string>&,
      const std::optional<std::string>&, std::chrono::seconds, const std::string&) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<nlohmann::json, std::string> get_acp_runtime_availability() override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<void, std::string> install_managed_acp_runtime(const std::string&) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
  Result<nlohmann::json, std::string> fetch_acp_agents(const std::optional<std::string>&,
                                                       const std::optional<std::string>&) override {
    return fail(std::string(kAcpDiscoveryNotAvailable));
  }
};

}  // namespace

void set_extension_provider_source(std::shared_ptr<ExtensionProviderSource> source) {
  extension_slot().set(std::move(source));
}

Result<std::vector<ExtensionManagedProviderRecord>, std::string>
resolve_enabled_extension_provider_records() {
  auto source = extension_slot().get();
  if (!source) return fail(std::string(kExtensionRegistryNotAvailable));
  return source->resolve_enabled_extension_provider_records();
}

void set_local_inference_runtime(std::shared_ptr<LocalInferenceRuntime> runtime) {
  local_inference_slot().set(std::move(runtime));
}

Result<LocalInferenceEndpoint, std::string> start_local_inference_model(
    const std::optional<std::string>& model_id) {
  auto runtime = local_inference_slot().get();
  if (!runtime) return fail(std::string(kLocalInferenceNotAvailable));
  return runtime->start_local_inference_model(model_id);
}

void set_acp_model_discovery(std::shared_ptr<AcpModelDiscovery> discovery) {
  discovery_slot().set(std::move(discovery));
}

std::shared_ptr<AcpModelDiscovery> acp_model_discovery() {
  if (auto installed = discovery_slot().get()) return installed;
  static const auto stand_in = std::make_shared<UnavailableAcpModelDiscovery>();
  return stand_in;
}

}  // namespace zentova::app::provider_registration_service
