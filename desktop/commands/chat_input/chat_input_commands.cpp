#include "desktop/commands/chat_input/chat_input_commands.hpp"

#include "desktop/application/chat_input/input_pipeline.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"

namespace zentova::commands {

void register_chat_input_commands(CommandTable& table) {
  table.add_async("preprocess_message_input", [](CommandContext& ctx) -> CommandOutput {
    auto raw = ctx.required<app::chat_input::RawInputBundle>("raw");
    if (!raw) return tl::make_unexpected(raw.error());
    const auto registry = infra::media::media_asset_registry();
    registry->purge_expired(infra::media::kMediaAssetTimeToLive);
    const auto prepared =
        app::chat_input::InputPipeline::default_with_registry(registry).preprocess(std::move(*raw));
    return CommandValue(app::chat_input::to_ordered_json(prepared));
  });
}

}  // namespace zentova::commands
