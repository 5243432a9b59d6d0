#include "desktop/infrastructure/settings/data_reset.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::infra {
namespace {

constexpr std::array<std::pair<std::string_view, DataResetCategoryId>, 7> kCategoryWords = {{
    {"settings", DataResetCategoryId::Settings},
    {"workspace", DataResetCategoryId::Workspace},
    {"conversations", DataResetCategoryId::Conversations},
    {"memory", DataResetCategoryId::Memory},
    {"extensions", DataResetCategoryId::Extensions},
    {"automation", DataResetCategoryId::Automation},
    {"runtime", DataResetCategoryId::Runtime},
}};

enum class Base { Data, V1, Absolute };

struct ItemRow {
  const char* id;
  const char* title;
  Base base;
  const char* name;
  DataResetItemKind kind;
};

struct CategoryRow {
  DataResetCategoryId id;
  const char* title;
  const char* description;
  std::vector<ItemRow> items;
};

constexpr auto kFile = DataResetItemKind::File;
constexpr auto kDir = DataResetItemKind::Directory;

const std::vector<CategoryRow>& table() {
  static const std::vector<CategoryRow> rows = {
      {DataResetCategoryId::Settings,
       "Settings",
       "App preferences and legacy settings files.",
       {{"settings.versioned", "App settings", Base::V1, "app_settings.json", kFile},
        {"settings.legacy", "Legacy app settings", Base::Data, "app_settings.json", kFile}}},
      {DataResetCategoryId::Workspace,
       "Workspace",
       "Zentova-window shell state and versioned workspace caches.",
       {{"workspace.shell", "Zentova window workspace", Base::V1, "zentova-workspace", kDir},
        {"workspace.lumtap", "Lumtap workspace cache", Base::V1, "lumtap", kDir},
        {"workspace.excalidraw", "Excalidraw scenes", Base::V1, "excalidraw", kDir},
        {"workspace.todos", "Session todos", Base::V1, "zentova-session-todos", kDir}}},
      {DataResetCategoryId::Conversations,
       "Conversations",
       "Saved chat transcripts and SQLite sidecar files.",
       {{"conversations.db", "Conversation database", Base::Data, "conversations.db", kFile},
        {"conversations.dbWal", "Conversation database WAL", Base::Data, "conversations.db-wal",
         kFile},
        {"conversations.dbShm", "Conversation database shared memory", Base::Data,
         "conversations.db-shm", kFile}}},
      {DataResetCategoryId::Memory,
       "Memory",
       "Default semantic memory store and ingest staging area.",
       {{"memory.defaultStore", "Default memory store", Base::Data, "zentova_memory", kDir},
        {"memory.ingest", "Memory ingest staging", Base::Data, ".ingest", kDir}}},
      {DataResetCategoryId::Extensions,
       "Extensions",
       "Installed plugins, extensions, settings, and installed skills.",
       {{"extensions.plugins", "Installed plugins", Base::Data, "plugins", kDir},
        {"extensions.native", "Installed extensions", Base::Data, "extensions", kDir},
        {"extensions.settings", "Extension settings", Base::Data, "extension_settings", kDir},
        {"extensions.skills", "Installed skills", Base::Data, "skills", kDir}}},
      {DataResetCategoryId::Automation,
       "Automation",
       "Scheduled tasks, workflow studio state, messages, and scratchpad data.",
       {{"automation.scheduledTasks", "Scheduled tasks", Base::Data, "scheduled_tasks.json", kFile},
        {"automation.scheduledTaskHistory", "Scheduled task history", Base::Data,
         "scheduled_task_history.json", kFile},
        {"automation.workflowStudio", "Workflow Studio data", Base::Data, "workflow-studio", kDir},
        {"automation.messages", "Remote message database", Base::Data, "messages.db", kFile},
        {"automation.scratchpad", "Scratchpad data", Base::Data, "scratchpad", kDir},
        {"automation.scratchpadAttachments", "Scratchpad attachments", Base::Data,
         "scratchpad-attachments", kDir}}},
      {DataResetCategoryId::Runtime,
       "Runtime",
       "Runtime caches, managed tools, user data, observability, and logs.",
       {{"runtime.processes", "Runtime state", Base::Data, "runtime", kDir},
        {"runtime.tools", "Managed tools", Base::Data, "tools", kDir},
        {"runtime.userData", "User data cache", Base::Data, "user_data", kDir},
        {"runtime.observability", "Observability data", Base::Data, "observability", kDir},
        {"runtime.tmpLog", "Temporary app log", Base::Absolute, DATA_RESET_TMP_LOG, kFile}}},
  };
  return rows;
}

std::string_view kind_word(DataResetItemKind kind) {
  return kind == DataResetItemKind::File ? "file" : "directory";
}

std::string_view status_word(DataResetItemStatus status) {
  switch (status) {
    case DataResetItemStatus::Deleted:
      return "deleted";
    case DataResetItemStatus::SkippedMissing:
      return "skippedMissing";
    case DataResetItemStatus::Failed:
      break;
  }
  return "failed";
}

std::string path_text(const std::filesystem::path& path) {
  return core::to_valid_utf8(path.string());
}

// Component-wise: `path` lies inside `folder` (not equal to it).
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

DataResetItemOutcome outcome(const DataResetItemSpec& item, DataResetItemStatus status,
                             std::optional<std::string> error) {
  return {item.id,   item.category, item.title,      path_text(item.path),
          item.kind, status,        std::move(error)};
}

}  // namespace

std::optional<DataResetCategoryId> data_reset_category_from_word(std::string_view word) {
  for (const auto& [name, id] : kCategoryWords) {
    if (name == word) return id;
  }
  return std::nullopt;
}

std::string_view data_reset_category_word(DataResetCategoryId id) {
  for (const auto& [name, value] : kCategoryWords) {
    if (value == id) return name;
  }
  return "settings";
}

std::vector<DataResetCategorySpec> DataResetService::category_specs(
    const std::filesystem::path& home) {
  const auto data = home / ".zentova";
  const auto v1 = data / "v1";
  std::vector<DataResetCategorySpec> out;
  for (const auto& row : table()) {
    DataResetCategorySpec category;
    category.id = row.id;
    category.title = row.title;
    category.description = row.description;
    for (const auto& item : row.items) {
      std::filesystem::path path = item.base == Base::Data ? data / item.name
                                   : item.base == Base::V1 ? v1 / item.name
                                                           : std::filesystem::path(item.name);
      category.items.push_back({std::move(path), item.id, item.title, item.kind, row.id});
    }
    out.push_back(std::move(category));
  }
  return out;
}

core::OrderedJson DataResetService::preview() const {
  core::OrderedJson categories = core::OrderedJson::array();
  for (const auto& category : category_specs(home_)) {
    core::OrderedJson items = core::OrderedJson::array();
    for (const auto& item : category.items) {
      struct stat info;
      core::OrderedJson entry = core::OrderedJson::object();
      entry["id"] = item.id;
      entry["label"] = item.title;
      entry["path"] = path_text(item.path);
      entry["kind"] = kind_word(item.kind);
      entry["exists"] = ::stat(item.path.c_str(), &info) == 0;
      items.push_back(std::move(entry));
    }
    core::OrderedJson entry = core::OrderedJson::object();
    entry["id"] = data_reset_category_word(category.id);
    entry["label"] = category.title;
    entry["description"] = category.description;
    entry["selectedByAll"] = category.selected_by_all;
    entry["items"] = std::move(items);
    categories.push_back(std::move(entry));
  }
  return core::OrderedJson{{"categories", std::move(categories)}};
}

DataResetItemOutcome DataResetService::delete_item(const DataResetItemSpec& item) const {
  const auto data = home_ / ".zentova";
  const bool shared_log = item.path == shared_log_;
  if (!inside(item.path, data) && !shared_log) {
    return outcome(item, DataResetItemStatus::Failed,
                   std::string("Refusing to delete a non-Zentova-owned path"));
  }
  struct stat info;
  if (::lstat(item.path.c_str(), &info) != 0) {
    if (errno == ENOENT) return outcome(item, DataResetItemStatus::SkippedMissing, std::nullopt);
    return outcome(item, DataResetItemStatus::Failed, core::io_error_text(errno));
  }
  if (shared_log && (S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
    return outcome(item, DataResetItemStatus::Failed,
                   std::string("Refusing to delete a non-Zentova-owned path"));
  }
  std::error_code error;
  if (S_ISDIR(info.st_mode)) {
    std::filesystem::remove_all(item.path, error);
  } else {
    std::filesystem::remove(item.path, error);
  }
  if (error) return outcome(item, DataResetItemStatus::Failed, core::io_error_text(error.value()));
  return outcome(item, DataResetItemStatus::Deleted, std::nullopt);
}

core::OrderedJson DataResetService::execute(
    const std::vector<DataResetCategoryId>& categories) const {
  const std::set<DataResetCategoryId> chosen(categories.begin(), categories.end());
  core::OrderedJson outcomes = core::OrderedJson::array();
  for (const auto& category : category_specs(home_)) {
    if (chosen.count(category.id) == 0) continue;
    for (const auto& item : category.items) {
      const auto result = delete_item(item);
      core::OrderedJson entry = core::OrderedJson::object();
      entry["id"] = result.id;
      entry["categoryId"] = data_reset_category_word(result.category);
      entry["label"] = result.label;
      entry["path"] = result.path;
      entry["kind"] = kind_word(result.kind);
      entry["status"] = status_word(result.status);
      entry["error"] = result.error ? core::OrderedJson(*result.error) : core::OrderedJson(nullptr);
      outcomes.push_back(std::move(entry));
    }
  }
  core::OrderedJson out = core::OrderedJson::object();
  out["outcomes"] = std::move(outcomes);
  out["requiresRestart"] = true;
  return out;
}

}  // namespace zentova::infra
