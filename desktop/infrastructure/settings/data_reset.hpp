#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

// Wiping chosen kinds of local data: a fixed table of seven categories of files and folders
// under ~/.zentova (and the temporary log file), a preview of what exists, and the deletion of
// whole categories. Only paths inside the data folder (and /tmp/zentova.log) are ever touched.
namespace zentova::infra {

enum class DataResetCategoryId {
  Settings,
  Workspace,
  Conversations,
  Memory,
  Extensions,
  Automation,
  Runtime
};
enum class DataResetItemKind { File, Directory };
enum class DataResetItemStatus { Deleted, SkippedMissing, Failed };

// "settings", ..., "runtime"; nothing for another word.
std::optional<DataResetCategoryId> data_reset_category_from_word(std::string_view word);
std::string_view data_reset_category_word(DataResetCategoryId id);
inline constexpr const char* DATA_RESET_TMP_LOG = "/tmp/zentova.log";

struct DataResetItemSpec {
  std::filesystem::path path;
  std::string id;
  std::string title;
  DataResetItemKind kind;
  DataResetCategoryId category;
};

struct DataResetCategorySpec {
  std::vector<DataResetItemSpec> items;
  std::string title;
  std::string description;
  bool selected_by_all = true;
  DataResetCategoryId id;
};

struct DataResetItemOutcome {
  std::string id;
  DataResetCategoryId category;
  std::string label;
  std::string path;
  DataResetItemKind kind;
  DataResetItemStatus status;
  std::optional<std::string> error;
};

class DataResetService {
 public:
  explicit DataResetService(std::filesystem::path home,
                            std::filesystem::path shared_log = DATA_RESET_TMP_LOG)
      : home_(std::move(home)), shared_log_(std::move(shared_log)) {}

  static std::vector<DataResetCategorySpec> category_specs(const std::filesystem::path& home);

  // The DataResetPreview record.
  core::OrderedJson preview() const;
  // The DataResetExecutionResult record; every problem is an item outcome.
  core::OrderedJson execute(const std::vector<DataResetCategoryId>& categories) const;
  // Inside the data folder anything but the folder's own links is removed (a link, not its
  // target). The shared log path is a name any user can take: there only a non-folder that
  // this user owns is removed.
  DataResetItemOutcome delete_item(const DataResetItemSpec& item) const;

 private:
  std::filesystem::path home_;
  std::filesystem::path shared_log_;
};

inline constexpr const char* DATA_RESET_HOME_UNSET =
    "HOME is not set; cannot resolve Zentova data paths";

}  // namespace zentova::infra
