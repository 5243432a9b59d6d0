#pragma once

// The one memory facade of the process. Every caller (IPC commands, agent tools, the chat
// prompt, the command line) reaches memory through memory_service(): each operation reads the
// current workspace configuration, opens a fresh workspace on it, works and drops it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "desktop/application/memory_service/memory_settings.hpp"
#include "desktop/application/memory_service/memory_views.hpp"
#include "desktop/domain/memory/memory_record.hpp"
#include "desktop/domain/tools/tool_definition.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/recall/retrieval_pack.hpp"
#include "modules/zentova-memory/search/search_records.hpp"
#include "modules/zentova-memory/workspace/index_records.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::app::memory_service {

using domain::tools::ToolOutput;

// A change to one page: every field optional, an absent one leaves the page's value.
struct MemoryPageUpdateInput {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> area;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::string> markdown;
  std::optional<std::string> folder_path;
  std::optional<std::vector<domain::memory::MemoryLink>> links;
  // Unset: no change; set to nullopt: no parent; set to a text: that parent.
  std::optional<std::optional<std::string>> parent_id;
  std::optional<domain::memory::MemoryKind> kind;
  std::optional<domain::memory::Importance> importance;
  std::optional<memory::MemoryKnowledgeSection> knowledge_section;
  std::optional<domain::memory::MemoryCategory> category;
  std::optional<memory::MemoryEntityKind> entity_kind;
};

// A request to create a page through write admission.
struct MemoryPageCreateInput {
  std::string content;
  std::string area;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::optional<std::string> title;
  std::optional<std::string> markdown;
  std::optional<std::string> folder_path;
  std::optional<std::string> parent_id;
  std::optional<std::vector<domain::memory::MemoryLink>> links;
  std::optional<domain::memory::MemoryKind> kind;
  std::optional<domain::memory::MemorySource> source;
  std::optional<domain::memory::Importance> importance;
  std::optional<memory::MemoryKnowledgeSection> knowledge_section;
  std::optional<domain::memory::MemoryCategory> category;
  std::optional<memory::MemoryEntityKind> entity_kind;
};

struct MemoryFilter {
  std::optional<std::size_t> limit;
  std::optional<std::string> area;
  std::optional<domain::memory::MemoryCategory> category;
  std::optional<domain::memory::MemoryKind> kind;
  std::optional<domain::memory::Importance> importance;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> query;
  bool include_archived = false;
};

struct DemoSeedSessionSnapshot {
  std::vector<MemoryPageDetail> pages;
  std::optional<std::string> dataset_id;
  std::optional<std::string> last_seeded_at;
  bool operator==(const DemoSeedSessionSnapshot&) const = default;
};

struct DemoSeedResult {
  std::vector<std::string> ids;
  std::size_t count = 0;
  bool seeded = false;
};

inline constexpr std::string_view kDemoDatasetId = "zentova_memory_demo_v1";
inline constexpr std::string_view kDemoSeedTag = "demo_seed";
inline constexpr std::string_view kWriteAdmissionUnavailable =
    "Memory write admission is not available yet in this build.";
inline constexpr std::string_view kReclassificationUnavailable =
    "Memory page reclassification is not available yet in this build; saved edits wait in the "
    "queue.";

// The queue of saved page edits waiting for reclassification.
struct MemoryPageReclassificationQueueEntry {
  std::string page_id;
  std::string page_title;
  std::string page_updated_at;
  std::string relative_path;
  std::string queued_at;
  std::string queue_token;
  std::uint32_t attempt = 0;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> last_error;
  bool operator==(const MemoryPageReclassificationQueueEntry&) const = default;
};
struct MemoryPageReclassificationQueueDocument {
  std::uint32_t version = 1;
  std::vector<MemoryPageReclassificationQueueEntry> pages;
};
// Missing keys take their empty values; unknown keys are ignored; a repeated key fails.
Result<MemoryPageReclassificationQueueDocument, std::string> read_queue_document_text(
    std::string_view text);
std::string queue_document_text(const MemoryPageReclassificationQueueDocument& document);

// A memory store error as the file-system DomainError carrying its text.
DomainError domain_error(const memory::MemoryError& error);

class MemoryAppService {
 public:
  MemoryAppService() = default;
  MemoryAppService(const MemoryAppService&) = delete;
  MemoryAppService& operator=(const MemoryAppService&) = delete;

  // ---- settings and configuration
  Result<PersistedAppSettingsRoot> persisted_settings() const;
  Result<std::string> active_backend_id() const;
  Result<std::string> active_context_engine_id() const;
  Result<memory::WorkspaceConfig> build_workspace_config() const;
  // Cached by the settings file's stamp (modification time, inode and size).
  Result<memory::WorkspaceConfig> config() const;
  Result<memory::MemoryWorkspace> workspace() const;
  Result<std::string> snapshot_cache_key() const;

  // ---- start-up and change notification
  Result<void> ensure_ready();
  void mark_changed();
  std::uint64_t change_generation() const { return generation_.load(); }
  void set_change_observer(std::function<void()> observer);

  // ---- demo seed session
  Result<DemoSeedSessionSnapshot> demo_seed_snapshot() const;
  Result<std::optional<MemoryPageDetail>> get_demo_seed_page_detail(std::string_view id) const;
  Result<void> replace_demo_seed_session(DemoSeedSessionSnapshot session);
  Result<DemoSeedResult> seed_demo_data(bool force);

  // ---- pages, folders, mounts
  Result<std::vector<MemoryMountInfo>> list_mounts() const;
  Result<std::vector<MemoryFolderInfo>> list_folders() const;
  Result<MemoryFolderInfo> create_folder(std::string_view path);
  Result<std::vector<MemoryPageInfo>> list_pages(memory::PageListOptions options) const;
  Result<std::vector<MemoryPageDetail>> list_page_details(memory::PageListOptions options) const;
  Result<MemoryPageDetail> get_page_detail(std::string_view id) const;
  Result<std::string> get_detail(std::string_view id) const;
  Result<std::vector<memory::MemorySearchResult>> search_pages(std::string_view query,
                                                               std::size_t limit) const;
  Result<domain::memory::Memory> store_page(MemoryPageCreateInput input);
  Result<domain::memory::Memory> update_page(std::string_view id, MemoryPageUpdateInput input);
  Result<void> archive_all();
  Result<domain::memory::Memory> save_page_edit(std::string_view id, MemoryPageUpdateInput input);
  Result<memory::MemoryAtlasSnapshot> get_atlas_snapshot() const;

  // Write admission: compiles a create or update through the ingest pipeline.
  Result<domain::memory::Memory> ingest_memory_write(
      const std::optional<memory::WikiPage>& existing, const MemoryPageCreateInput* create,
      const MemoryPageUpdateInput* update);

  // ---- flat memories
  Result<domain::memory::Memory> get(std::string_view id) const;
  Result<std::vector<domain::memory::Memory>> list(std::optional<MemoryFilter> filter) const;
  Result<void> remove(std::string_view id);
  Result<void> archive(std::string_view id);
  Result<std::vector<std::string>> get_tags() const;
  Result<std::vector<std::string>> get_areas() const;
  Result<void> clear_all();
  std::optional<std::string> knowledge_section_for_memory_id(std::string_view id) const;

  // ---- page reclassification queue
  Result<std::filesystem::path> page_reclassification_queue_path() const;
  // Callers hold the queue's store lock.
  Result<MemoryPageReclassificationQueueDocument> read_page_reclassification_queue_locked() const;
  Result<void> write_page_reclassification_queue_locked(
      const MemoryPageReclassificationQueueDocument& document) const;
  void start_pending_page_reclassification_worker();

  // ---- agent memory tools (never fail towards the caller)
  ToolOutput tool_error(std::string_view tool, std::string_view message) const;
  ToolOutput store_for_tool(const core::Json& input);
  ToolOutput update_for_tool(const core::Json& input);
  ToolOutput archive_for_tool(const core::Json& input);
  ToolOutput glance_for_tool(const core::Json& input);
  ToolOutput recall_for_tool(const core::Json& input);
  ToolOutput detail_for_tool(const core::Json& input);
  ToolOutput graph_node_for_tool(const core::Json& input);
  ToolOutput graph_link_for_tool(const core::Json& input);
  ToolOutput list_areas_for_tool(const core::Json& input);
  ToolOutput graph_outline_for_tool(const core::Json& input);
  ToolOutput graph_children_for_tool(const core::Json& input);

  // The retrieval pack of a query with this application's limits (5 brief entries, 900 brief
  // characters, 12 edges).
  Result<memory::MemoryRetrievalPack> retrieval_pack(std::string_view query,
                                                     std::size_t limit) const;
  // The memory section of the chat prompt: at most `page_limit` entries within 2400 characters.
  Result<std::string> get_prompt_context(std::size_t page_limit) const;

  // Recall preview: the search mode and the resource text of a plain search.
  Result<std::pair<memory::SearchMode, std::string>> recall_preview(std::string_view query,
                                                                    std::size_t limit) const;

  const core::Logger& logger() const { return logger_; }

 private:
  // Held over a page's load-merge-write and the facade's archive and delete, so a concurrent
  // save or archive (in this or another process) is never undone.
  Result<core::StoreLock> lock_page_writes() const;
  Result<void> remove_or_archive(std::string_view id, bool archive);

  core::Logger logger_;
  mutable std::mutex demo_mutex_;
  DemoSeedSessionSnapshot demo_session_;
  mutable std::mutex observer_mutex_;
  std::function<void()> observer_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex config_mutex_;
  struct CachedConfig {
    std::filesystem::path settings_path;  // HOME can change (tests); its file is another file
    SettingsFileStamp stamp;
    memory::WorkspaceConfig config;
  };
  mutable std::optional<CachedConfig> config_cache_;
};

// The process-wide facade, created on first use and never destroyed.
MemoryAppService& memory_service();

// The page-id prefix rule of demo pages: a demo seed id on a page that also carries the
// "demo_seed" tag.
bool is_demo_seed_copy(std::string_view id, const std::vector<std::string>& tags);

}  // namespace zentova::app::memory_service
