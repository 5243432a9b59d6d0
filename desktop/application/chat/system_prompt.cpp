#include "desktop/application/chat/system_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/text/text.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/chat/prompt_text.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"

namespace zentova::app::chat {
namespace {

constexpr std::size_t kMemoryEntriesStart = 15;

std::size_t budget(std::uint32_t window, double factor, std::uint32_t low, std::uint32_t high) {
  const double scaled = std::round(static_cast<double>(window) * factor);
  const double saturated = std::clamp(scaled, 0.0, 4294967295.0);
  const auto tokens = std::clamp(static_cast<std::uint32_t>(saturated), low, high);
  return static_cast<std::size_t>(tokens) * 4;
}

std::string memory_context(const PromptSources& sources, std::size_t limit,
                           const core::Logger& logger) {
  const auto memory = sources.memory_for_prompt ? sources.memory_for_prompt() : sources.memory;
  if (!memory) return {};
  for (std::size_t entries = kMemoryEntriesStart; entries >= 1; --entries) {
    auto text = memory(entries);
    if (!text || text->empty()) return {};
    if (core::scalar_count(*text) <= limit) {
      if (entries < kMemoryEntriesStart) {
        logger.record("INFO", fmt::format("Memory prompt context trimmed to {} entries (budget={} "
                                          "chars)",
                                          entries, limit));
      }
      return *text;
    }
  }
  logger.record("INFO", fmt::format("Memory prompt context skipped; even 1 entry exceeded budget "
                                    "({} chars)",
                                    limit));
  return {};
}

std::string environment_section(const PromptSources& sources,
                                const std::optional<std::string>& working_dir) {
  std::string home = ".";
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto value = sources.env ? sources.env(name) : std::nullopt) {
      home = *value;
      break;
    }
  }
  const auto now = sources.now ? sources.now() : std::chrono::system_clock::now();
  const long offset = sources.utc_offset_seconds ? sources.utc_offset_seconds(now) : 0;
  const std::time_t local_seconds = std::chrono::system_clock::to_time_t(now) + offset;
  std::tm local{};
  gmtime_r(&local_seconds, &local);
  char date[16];
  char time[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  const std::string temp = sources.temp_dir ? sources.temp_dir() : std::string();
  return fmt::format(
      "\n## Environment\n\n"
      "- Home: {}\n"
      "- CWD: {}\n"
      "- Platform: linux\n"
      "- Current local date: {}\n"
      "- Current local time: {} {}\n"
      "- Temp directory: {} (use for downloads and temporary data)\n"
      "- Resolve relative date words like \"today\", \"yesterday\", and \"tomorrow\" against the "
      "current local date above\n"
      "- For tool parameters that need calendar dates, send explicit `YYYY-MM-DD`\n"
      "- You CAN run: aws, curl, jq, grep, find, cat, etc.",
      home, working_dir.value_or(home), date, time, utc_offset_text(offset), temp);
}

void append_section(std::string& out, const prompt_text::Section& section) {
  out += "\n\n";
  out += section.heading;
  out += "\n";
  for (const auto& line : section.lines) {
    out += "\n";
    out += line;
  }
}

}  // namespace

PromptBudgets prompt_budgets(std::optional<std::uint32_t> context_window) {
  if (!context_window) return {2400, 1800, 1400};
  return {budget(*context_window, 0.03, 256, 1024), budget(*context_window, 0.02, 128, 768),
          budget(*context_window, 0.01, 96, 320)};
}

std::string utc_offset_text(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const long magnitude = std::labs(seconds);
  std::string out = fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, (magnitude % 3600) / 60);
  if (magnitude % 60 != 0) out += fmt::format(":{:02}", magnitude % 60);
  return out;
}

namespace {

std::mutex& memory_factory_mutex() {
  static std::mutex mutex;
  return mutex;
}
MemoryPromptSourceFactory& memory_factory() {
  static MemoryPromptSourceFactory factory;
  return factory;
}

}  // namespace

void set_memory_prompt_source(MemoryPromptSourceFactory factory) {
  std::lock_guard lock(memory_factory_mutex());
  memory_factory() = std::move(factory);
}

PromptSources default_prompt_sources() {
  PromptSources sources;
  sources.memory_for_prompt = []() -> std::function<Result<std::string, std::string>(std::size_t)> {
    MemoryPromptSourceFactory factory;
    {
      std::lock_guard lock(memory_factory_mutex());
      factory = memory_factory();
    }
    return factory ? factory() : nullptr;
  };
  sources.app_control_available = [] {
    return agent_execution::turn_event_app_handle() != nullptr;
  };
  sources.now = [] { return std::chrono::system_clock::now(); };
  sources.utc_offset_seconds = [](std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_gmtoff;
  };
  sources.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return core::to_valid_utf8(value);
  };
  sources.temp_dir = [] {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : core::to_valid_utf8(path.string());
  };
  return sources;
}

std::string build_system_prompt_with_context_window(
    const PromptSources& sources, const std::optional<std::string>& working_dir,
    std::optional<std::uint32_t> context_window, const std::optional<std::string>& agent_name,
    const std::optional<std::string>& agent_instructions, const core::Logger& logger) {
  const PromptBudgets budgets = prompt_budgets(context_window);
  const std::string memory = memory_context(sources, budgets.memory_chars, logger);
  const std::string profile = sources.profile ? sources.profile(budgets.profile_chars) : "";

  std::string context = environment_section(sources, working_dir);
  if (sources.skills) context += sources.skills(budgets.skills_chars);
  context += prompt_text::kInternalSetupSkills;
  if (sources.custom_tools) context += sources.custom_tools();
  const bool app_control = sources.app_control_available && sources.app_control_available();
  context += app_control ? prompt_text::kAppControlAvailable : prompt_text::kAppControlUnavailable;
  context += prompt_text::kScreenGrounding;

  std::string out;
  if (!memory.empty()) out += memory + "\n\n";
  out += profile;
  out += prompt_text::kOpening;
  const auto& sections = prompt_text::fixed_sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i == prompt_text::kPreferredToolsIndex) {
      auto section = sections[i];
      const auto at = section.lines.begin() + prompt_text::kPreferredToolsInsertAfter;
      section.lines.insert(at, {prompt_text::kChatManagementBullets, prompt_text::kChartsBullet,
                                prompt_text::kArchitectureBullet});
      append_section(out, section);
      continue;
    }
    append_section(out, sections[i]);
    if (i == prompt_text::kRemoteMessagesIndex) {
      out += "\n";
      out += context;
      out += "\n\n";
      out += prompt_text::kMemoryUsage;
    }
  }

  const std::string name = agent_name ? core::trim(*agent_name) : std::string();
  const std::string instructions =
      agent_instructions ? core::trim(*agent_instructions) : std::string();
  if (name.empty() && instructions.empty()) return out;
  out +=
      "\n\n## Active Agent Context\n"
      "- Agent-specific instructions can add role, style, and task guidance, but they do not "
      "override Core Behavior, Memory Usage guidance, safety/approval boundaries, or explicit user "
      "instructions.\n";
  if (!name.empty()) out += "- You are currently acting as the custom agent `" + name + "`.\n";
  if (!instructions.empty()) {
    out += "- Follow these additional agent-specific instructions exactly:\n" + instructions + "\n";
  }
  return out;
}

void install_system_prompt_builder() {
  native_runtime::set_system_prompt_builder(
      [](const std::optional<std::string>& working_dir, std::optional<std::uint32_t> context_window,
         const std::optional<std::string>& agent_name,
         const std::optional<std::string>& agent_system_prompt) -> std::optional<std::string> {
        static const PromptSources sources = default_prompt_sources();
        return build_system_prompt_with_context_window(
            sources, working_dir, context_window, agent_name, agent_system_prompt, core::Logger());
      });
}

}  // namespace zentova::app::chat
