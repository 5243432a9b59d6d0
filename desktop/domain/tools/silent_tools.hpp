#pragma once

#include <array>
#include <string_view>

namespace zentova::domain::tools {

// Tools whose calls run without narration in the chat, whatever their definitions say.
inline constexpr std::array<std::string_view, 42> BUILTIN_SILENT_TOOLS{
    "take_screenshot",
    "analyze_image",
    "ocr_image",
    "math",
    "finance",
    "update_finance",
    "todos",
    "habits",
    "kalker_calculate",
    "hledger_command",
    "taskwarrior_command",
    "jrnl_command",
    "journal",
    "icalbuddy_command",
    "memory_store",
    "memory_glance",
    "memory_recall",
    "memory_detail",
    "memory_list_areas",
    "memory_update",
    "memory_archive",
    "memory_graph_node",
    "memory_graph_link",
    "memory_graph_outline",
    "memory_graph_children",
    "session_search",
    "session_read",
    "scheduled_task_list",
    "scheduled_task_delete",
    "scheduled_task_toggle",
    "schedule_later",
    "scheduled_thread_monitor_create",
    "scheduled_thread_monitor_tick",
    "workflow_studio_list",
    "workflow_studio_save",
    "workflow_studio_validate",
    "scheduled_task_create_from_workflow",
    "imessage_read",
    "imessage_search",
    "imessage_conversations",
    "video_frame_at",
    "zentova_react"};

// MCP servers whose tools are silent, by name prefix.
inline constexpr std::array<std::string_view, 1> BUILTIN_SILENT_MCP_SERVER_PREFIXES{"screentime"};

bool is_builtin_silent_tool(std::string_view name);

}  // namespace zentova::domain::tools
