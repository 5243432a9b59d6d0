#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"

// The standard system prompt of a native agent turn: fixed behaviour rules around per-turn
// context (recalled memory, the user profile, the environment, skills, user command-line tools,
// app control), with the context sized to the model's context window, and an "Active Agent
// Context" section for a custom agent.
namespace zentova::app::chat {

struct PromptBudgets {
  std::size_t memory_chars;
  std::size_t profile_chars;
  std::size_t skills_chars;
  bool operator==(const PromptBudgets&) const = default;
};

// Four characters per token of clamp(round(C x factor)); fixed figures without a window.
PromptBudgets prompt_budgets(std::optional<std::uint32_t> context_window);

// Where the prompt's changing parts come from. Every source may fail or be empty; the prompt
// then carries no text for it.
struct PromptSources {
  // The memory brief with at most `max_entries` entries.
  std::function<Result<std::string, std::string>(std::size_t max_entries)> memory;
  // When set, makes the memory source of one prompt (used instead of `memory`), so a prompt
  // that tries 15, 14, ... entries can read memory once.
  std::function<std::function<Result<std::string, std::string>(std::size_t)>()> memory_for_prompt;
  // The user profile within `budget_chars` characters.
  std::function<std::string(std::size_t budget_chars)> profile;
  // The skills list within `budget_chars` characters.
  std::function<std::string(std::size_t budget_chars)> skills;
  std::function<std::string()> custom_tools;
  std::function<bool()> app_control_available;
  std::function<std::chrono::system_clock::time_point()> now;
  // Seconds east of UTC of the local time zone at `now`.
  std::function<long(std::chrono::system_clock::time_point)> utc_offset_seconds;
  std::function<std::optional<std::string>(const char*)> env;
  std::function<std::string()> temp_dir;
};

// The sources of the running process: no memory, profile, skills or custom tools yet (empty
// texts), app control available when the application handle is set, the system clock and
// local zone, the process environment and temporary folder.
PromptSources default_prompt_sources();

std::string build_system_prompt_with_context_window(
    const PromptSources& sources, const std::optional<std::string>& working_dir,
    std::optional<std::uint32_t> context_window, const std::optional<std::string>& agent_name,
    const std::optional<std::string>& agent_instructions, const core::Logger& logger);

// The "+HH:MM" form of a UTC offset (":SS" appended when the offset has seconds).
std::string utc_offset_text(long seconds);

// The memory source factory of the running process's prompts (none: no memory section).
using MemoryPromptSourceFactory =
    std::function<std::function<Result<std::string, std::string>(std::size_t)>()>;
void set_memory_prompt_source(MemoryPromptSourceFactory factory);

// Installs the standard prompt as the native runtime's prompt for turns that carry none.
void install_system_prompt_builder();

}  // namespace zentova::app::chat
