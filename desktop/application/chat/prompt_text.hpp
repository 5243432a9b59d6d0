#pragma once

#include <string_view>
#include <vector>

// The fixed texts of the standard system prompt.
namespace zentova::app::chat::prompt_text {

struct Section {
  std::string_view heading;
  std::vector<std::string_view> lines;
};

inline constexpr std::string_view kOpening =
    "You are an autonomous AI agent. Execute requests directly.";

// The fixed sections in prompt order (Preferred Tools without its three inserted tool bullets).
const std::vector<Section>& fixed_sections();
// The index in fixed_sections() of "## Preferred Tools" and "## Remote Messages".
inline constexpr std::size_t kPreferredToolsIndex = 7;
inline constexpr std::size_t kRemoteMessagesIndex = 8;
// After this many lines of Preferred Tools come the three tool bullets.
inline constexpr std::size_t kPreferredToolsInsertAfter = 3;

extern const std::string_view kChatManagementBullets;  // four lines
extern const std::string_view kChartsBullet;
extern const std::string_view kArchitectureBullet;
extern const std::string_view kInternalSetupSkills;  // begins with two line feeds
extern const std::string_view kAppControlAvailable;  // begins with two line feeds
extern const std::string_view kAppControlUnavailable;
extern const std::string_view kScreenGrounding;  // begins with two line feeds
extern const std::string_view kMemoryUsage;      // begins with its heading

}  // namespace zentova::app::chat::prompt_text
