#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"

// Each chat session's todo plan, in ~/.zentova/v1/zentova-session-todos/session_todos.json.
namespace zentova::infra {

struct SessionTodoSnapshot {
  std::string id;
  std::string content;
  std::string status;
  bool operator==(const SessionTodoSnapshot&) const = default;
};

struct SessionTodoPlanSnapshot {
  std::string session_id;
  std::vector<SessionTodoSnapshot> todos;
  std::uint64_t updated_at_ms = 0;
  bool operator==(const SessionTodoPlanSnapshot&) const = default;
};

struct SessionTodosFile {
  std::uint32_t version = 1;
  std::map<std::string, SessionTodoPlanSnapshot> plans;  // by session id, ascending bytes
};

nlohmann::ordered_json to_json(const SessionTodoSnapshot& todo);
nlohmann::ordered_json to_json(const SessionTodoPlanSnapshot& plan);
// The file's text: two-space indentation, keys in record order.
std::string session_todos_file_text(const SessionTodosFile& file);
// The file read strictly; the reader's text when it does not parse.
Result<SessionTodosFile, std::string> parse_session_todos_file(std::string_view text);
// The todo list of the save command: objects with `id`, `content` and `status` texts, all
// required; the reader's text otherwise.
Result<std::vector<SessionTodoSnapshot>, std::string> read_session_todos(
    const nlohmann::json& value);

class ZentovaSessionTodosRepository {
 public:
  // The data root, normally ~/.zentova/v1.
  explicit ZentovaSessionTodosRepository(std::filesystem::path data_root)
      : data_root_(std::move(data_root)) {}
  static ZentovaSessionTodosRepository from_home();

  std::filesystem::path file_path() const;

  // A missing file, or one that does not parse, reads as no plans; only a failure to read an
  // existing file is an error.
  Result<SessionTodosFile> read_file() const;

  // Stores the plan under the trimmed id (an empty list removes it) and writes the whole file,
  // all under the file's store lock. A file that does not parse is first kept aside as
  // "session_todos.json.corrupt-<ms>", so the other sessions' plans are not lost unseen.
  Result<void> save_plan(std::string_view session_id, std::vector<SessionTodoSnapshot> todos,
                         std::uint64_t now_ms) const;

 private:
  std::filesystem::path data_root_;
};

}  // namespace zentova::infra
