#include "desktop/infrastructure/repositories/zentova_session_todos_repository.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"

namespace zentova::infra {

namespace {

using nlohmann::ordered_json;

constexpr const char* kFolder = "zentova-session-todos";
constexpr const char* kFileName = "session_todos.json";

SessionTodoSnapshot read_todo(const core::JsonCursor& cursor) {
  auto record = cursor.record("struct SessionTodoSnapshot", {"id", "content", "status"});
  SessionTodoSnapshot todo;
  todo.id = record.required("id").string();
  todo.content = record.required("content").string();
  todo.status = record.required("status").string();
  return todo;
}

SessionTodoPlanSnapshot read_plan(const core::JsonCursor& cursor) {
  auto record =
      cursor.record("struct SessionTodoPlanSnapshot", {"sessionId", "todos", "updatedAtMs"});
  SessionTodoPlanSnapshot plan;
  plan.session_id = record.required("sessionId").string();
  plan.todos = record.required("todos").sequence_of(read_todo);
  plan.updated_at_ms = record.required("updatedAtMs").u64();
  return plan;
}

std::uint64_t now_ms_for_name() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

ordered_json to_json(const SessionTodoSnapshot& todo) {
  return ordered_json{{"id", todo.id}, {"content", todo.content}, {"status", todo.status}};
}

ordered_json to_json(const SessionTodoPlanSnapshot& plan) {
  ordered_json todos = ordered_json::array();
  for (const auto& todo : plan.todos) todos.push_back(to_json(todo));
  return ordered_json{{"sessionId", plan.session_id},
                      {"todos", std::move(todos)},
                      {"updatedAtMs", plan.updated_at_ms}};
}

std::string session_todos_file_text(const SessionTodosFile& file) {
  ordered_json plans = ordered_json::object();
  for (const auto& [id, plan] : file.plans) plans[id] = to_json(plan);
  ordered_json root{{"version", file.version}, {"plans", std::move(plans)}};
  return root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<SessionTodosFile, std::string> parse_session_todos_file(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct SessionTodosFile", {"version", "plans"});
    SessionTodosFile file;
    file.version = record.required("version").u32();
    file.plans = record.required("plans").map_of(read_plan);
    return file;
  });
}

Result<std::vector<SessionTodoSnapshot>, std::string> read_session_todos(
    const nlohmann::json& value) {
  return core::read_json_value(
      value, [](const core::JsonCursor& cursor) { return cursor.sequence_of(read_todo); });
}

ZentovaSessionTodosRepository ZentovaSessionTodosRepository::from_home() {
  return ZentovaSessionTodosRepository(core::zentova_data_dir() / "v1");
}

std::filesystem::path ZentovaSessionTodosRepository::file_path() const {
  return data_root_ / kFolder / kFileName;
}

namespace {

enum class FileState { Missing, Parsed, Unparsable };

struct LoadedFile {
  SessionTodosFile file;
  FileState state = FileState::Missing;
};

Result<LoadedFile> load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return LoadedFile{};
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (!in || !(buffer << in.rdbuf())) {
    return tl::unexpected(DomainError::file_system("Failed to read Zentova session-todos file: " +
                                                   std::generic_category().message(errno)));
  }
  auto parsed = parse_session_todos_file(buffer.str());
  if (!parsed) return LoadedFile{SessionTodosFile{}, FileState::Unparsable};
  return LoadedFile{std::move(*parsed), FileState::Parsed};
}

}  // namespace

Result<SessionTodosFile> ZentovaSessionTodosRepository::read_file() const {
  auto loaded = load(file_path());
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  return std::move(loaded->file);
}

Result<void> ZentovaSessionTodosRepository::save_plan(std::string_view session_id,
                                                      std::vector<SessionTodoSnapshot> todos,
                                                      std::uint64_t now_ms) const {
  const std::string id = core::trim(session_id);
  if (id.empty()) {
    return tl::unexpected(
        DomainError::invalid_input("session_id must be non-empty to persist a plan"));
  }
  const auto folder = data_root_ / kFolder;
  if (auto made = core::create_private_dirs(folder, data_root_.parent_path()); !made) {
    return tl::unexpected(DomainError::file_system(
        "Failed to create Zentova session-todos directory: " + made.error()));
  }
  const auto path = file_path();
  return core::with_store_lock(path, [&]() -> Result<void> {
    auto loaded = load(path);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    if (loaded->state == FileState::Unparsable) {
      // Keep what cannot be read instead of silently dropping every other session's plan.
      auto aside = path;
      aside += ".corrupt-" + std::to_string(now_ms_for_name());
      std::error_code ec;
      std::filesystem::rename(path, aside, ec);
      core::Logger().record(
          "WARN", ec ? "Zentova session-todos file does not parse and could not be kept aside: " +
                           ec.message()
                     : "Zentova session-todos file did not parse; kept it as " + aside.string());
    }
    SessionTodosFile& file = loaded->file;
    if (todos.empty()) {
      file.plans.erase(id);
    } else {
      file.plans[id] = SessionTodoPlanSnapshot{id, std::move(todos), now_ms};
    }
    file.version = 1;
    return core::atomic_write(path, session_todos_file_text(file), 0600);
  });
}

}  // namespace zentova::infra
