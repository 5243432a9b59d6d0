// The memory family's words, flags, payloads and guards over a backend that records every call.
#include "desktop/cli/families/memory/memory_family.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json fields_json(const MemoryPageFields& f) {
  return {{"markdown", opt(f.markdown)},
          {"summary", opt(f.summary)},
          {"folderPath", opt(f.folder_path)},
          {"area", opt(f.area)},
          {"category", opt(f.category)},
          {"entityKind", opt(f.entity_kind)},
          {"knowledgeSection", opt(f.knowledge_section)},
          {"importance", opt(f.importance)},
          {"tags", opt(f.tags)},
          {"aliases", opt(f.aliases)}};
}

// Answers every operation with a small canned record and notes the call with its arguments.
// With `failure` set every operation fails with that text instead.
class RecordingBackend final : public MemoryCliBackend {
 public:
  mutable json calls = json::array();
  std::optional<std::string> failure;
  bool throw_in_workers = false;

  Answer<std::string> get_memory_summary() const override {
    return answer("get_memory_summary", {}, std::string("S"));
  }
  Answer<std::vector<Json>> list_memories(const std::optional<std::string>& area,
                                          const std::optional<std::vector<std::string>>& tags,
                                          std::optional<std::uint64_t> limit) const override {
    return answer("list_memories",
                  {{"area", opt(area)}, {"tags", opt(tags)}, {"limit", opt(limit)}},
                  std::vector<Json>{{{"id", "m1"}}});
  }
  Answer<std::vector<std::string>> get_memory_areas() const override {
    return answer("get_memory_areas", {}, std::vector<std::string>{"home", "work"});
  }
  Answer<std::vector<std::string>> get_memory_tags() const override {
    return answer("get_memory_tags", {}, std::vector<std::string>{"a"});
  }
  Answer<std::vector<Json>> list_memory_mounts() const override {
    return answer("list_memory_mounts", {}, std::vector<Json>{{{"id", "zentova_memory"}}});
  }
  Answer<std::vector<Json>> list_memory_pages(const MemoryPageListRequest& r) const override {
    return answer("list_memory_pages",
                  {{"mountId", opt(r.mount_id)},
                   {"entityKind", opt(r.entity_kind)},
                   {"query", opt(r.query)},
                   {"includeArchived", r.include_archived},
                   {"limit", opt(r.limit)}},
                  std::vector<Json>{});
  }
  Answer<std::string> get_memory_detail(const std::string& id) const override {
    return answer("get_memory_detail", {{"id", id}}, std::string("# T\n"));
  }
  Answer<std::optional<std::string>> get_memory_page_content(const std::string& id) const override {
    return answer("get_memory_page_content", {{"id", id}},
                  id == "blank" ? std::optional<std::string>() : std::optional<std::string>("md"));
  }
  Answer<Json> get_memory_page_detail(const std::string& id) const override {
    return answer("get_memory_page_detail", {{"id", id}}, Json{{"page", {{"id", id}}}});
  }
  Answer<Json> create_memory_page(const CreateMemoryPagePayload& p) const override {
    return answer("create_memory_page", {{"title", p.title}, {"fields", fields_json(p.fields)}},
                  Json{{"page", {{"title", p.title}}}});
  }
  Answer<Json> update_memory_page(const UpdateMemoryPagePayload& p) const override {
    return answer("update_memory_page",
                  {{"id", p.id}, {"title", opt(p.title)}, {"fields", fields_json(p.fields)}},
                  Json{{"page", {{"id", p.id}}}});
  }
  Answer<Json> create_memory_folder(const CreateMemoryFolderPayload& p) const override {
    return answer("create_memory_folder", {{"folderPath", p.folder_path}},
                  Json{{"path", p.folder_path}});
  }
  Answer<std::vector<Json>> search_memory(const SearchMemoryPayload& p) const override {
    return answer("search_memory", {{"query", p.query}, {"limit", opt(p.limit)}},
                  std::vector<Json>{});
  }
  Answer<Json> preview_memory_recall_resource(const SearchMemoryPayload& p) const override {
    return answer("preview_memory_recall_resource", {{"query", p.query}, {"limit", opt(p.limit)}},
                  Json{{"toolName", "memory_recall"}});
  }
  Answer<Json> get_memory_snapshot() const override {
    return answer("get_memory_snapshot", {}, Json{{"backendId", "zentova_memory"}});
  }
  Answer<Json> get_memory_atlas_snapshot() const override {
    return answer("get_memory_atlas_snapshot", {}, Json{{"pageCount", 2}});
  }
  Answer<Json> organize_memory() const override {
    if (throw_in_workers) throw std::runtime_error("organizer crashed");
    return answer("organize_memory", {}, Json{{"pagesScanned", 3}});
  }
  Answer<void> delete_memory(const std::string& id, bool hard) const override {
    return answer_void("delete_memory", {{"id", id}, {"hard", hard}});
  }
  Answer<void> delete_memories(const std::vector<std::string>& ids, bool hard) const override {
    return answer_void("delete_memories", {{"ids", ids}, {"hard", hard}});
  }
  Answer<void> clear_all_memories(bool hard) const override {
    return answer_void("clear_all_memories", {{"hard", hard}});
  }
  Answer<std::vector<Json>> list_memory_ingest_runs() const override {
    return answer("list_memory_ingest_runs", {}, std::vector<Json>{{{"ingestionId", "r1"}}});
  }
  Answer<Json> get_memory_ingest_run(const std::string& id) const override {
    return answer("get_memory_ingest_run", {{"id", id}}, Json{{"ingestionId", id}});
  }
  Answer<void> delete_memory_ingest_run(const std::string& id) const override {
    return answer_void("delete_memory_ingest_run", {{"id", id}});
  }
  Answer<Json> restart_memory_ingest_run_and_wait(const std::string& id) const override {
    return answer("restart_memory_ingest_run_and_wait", {{"id", id}},
                  Json{{"ingestionId", id}, {"status", "completed"}});
  }
  Answer<Json> scan_memory_ingest_browser_history(
      const MemoryIngestBrowserHistoryScanInput& in) const override {
    if (throw_in_workers) throw std::runtime_error("scanner crashed");
    return answer("scan_memory_ingest_browser_history",
                  {{"days", opt(in.days)}, {"maxCandidates", opt(in.max_candidates)}},
                  Json{{"totalRows", 0}});
  }
  void invalidate_and_warm_memory_snapshot_cache() const override {
    calls.push_back({{"op", "invalidate_and_warm_memory_snapshot_cache"}});
  }

 private:
  template <class T>
  Answer<T> answer(std::string op, json args, T value) const {
    args["op"] = std::move(op);
    calls.push_back(std::move(args));
    if (failure) return tl::make_unexpected(*failure);
    return value;
  }
  Answer<void> answer_void(std::string op, json args) const {
    args["op"] = std::move(op);
    calls.push_back(std::move(args));
    if (failure) return tl::make_unexpected(*failure);
    return {};
  }
};

CliCommandResponse run(const RecordingBackend& backend, std::vector<std::string> args) {
  return execute_memory_command_with_backend(CliCommand{CliFamily::Memory, std::move(args)},
                                             backend);
}

const std::string kPayloadFlags =
    "requires --file/--input-file/--request-file PATH or --payload/--input-json/--request "
    "JSON_OBJECT";

// One command: its words, then either the error text or the result, and the calls it made.
struct Case {
  std::vector<std::string> args;
  std::optional<std::string> error;  // exact message; the result is then not looked at
  json result;
  json calls;
};

void check(const Case& c) {
  RecordingBackend backend;
  const auto response = run(backend, c.args);
  std::string words;
  for (const auto& a : c.args) words += "[" + a + "] ";
  SCOPED_TRACE(words);
  if (c.error) {
    EXPECT_EQ(response.status, CliCommandStatus::Error);
    EXPECT_EQ(response.message.value_or(""), *c.error);
  } else {
    EXPECT_TRUE(response.is_ok()) << response.message.value_or("");
    EXPECT_EQ(response.result.value_or(json()), c.result);
  }
  EXPECT_EQ(backend.calls, c.calls);
}

json call(std::string op, json args = json::object()) {
  args["op"] = std::move(op);
  return args;
}
json list_call(json area, json tags, json limit) {
  return call("list_memories", {{"area", area}, {"tags", tags}, {"limit", limit}});
}
json pages_call(json mount, json kind, json query, bool archived, json limit) {
  return call("list_memory_pages", {{"mountId", mount},
                                    {"entityKind", kind},
                                    {"query", query},
                                    {"includeArchived", archived},
                                    {"limit", limit}});
}
json no_fields() { return fields_json(MemoryPageFields{}); }

const json kNone = json::array();

TEST(MemoryFamilyTest, ReadCommands) {
  const json summary = {{"summary", "S"}};
  const json one_memory = {{"memories", {{{"id", "m1"}}}}};
  const json no_pages = {{"pages", json::array()}};
  const std::vector<Case> cases = {
      {{}, {}, summary, {call("get_memory_summary")}},
      {{"summary"}, {}, summary, {call("get_memory_summary")}},
      {{"Summary"},
       "Unknown memory command 'Summary'. Expected summary, list, areas, tags, mounts, folders, "
       "pages, page, detail, content, search, recall-preview, snapshot, atlas, sleep, organize, "
       "delete, delete-many, or clear-all.",
       {},
       kNone},
      {{"list"}, {}, one_memory, {list_call(nullptr, nullptr, nullptr)}},
      {{"list", "--limit", "abc", "--area", "x"}, "Invalid --limit 'abc'", {}, kNone},
      {{"list", "--limit", "-1"}, "Invalid --limit '-1'", {}, kNone},
      {{"list", "--limit", "+5"}, {}, one_memory, {list_call(nullptr, nullptr, 5)}},
      {{"list", "--limit", " ", "--limit", "3"},
       {},
       one_memory,
       {list_call(nullptr, nullptr, nullptr)}},
      {{"list", "--tags", " , a ,b", "--area", "Work"},
       {},
       one_memory,
       {list_call("Work", {"a", "b"}, nullptr)}},
      {{"list", "--tags", ""}, {}, one_memory, {list_call(nullptr, nullptr, nullptr)}},
      {{"areas", "extra"}, {}, {{"areas", {"home", "work"}}}, {call("get_memory_areas")}},
      {{"tags"}, {}, {{"tags", {"a"}}}, {call("get_memory_tags")}},
      {{"mounts"}, {}, {{"mounts", {{{"id", "zentova_memory"}}}}}, {call("list_memory_mounts")}},
      {{"pages", "foo"}, {}, no_pages, {pages_call(nullptr, nullptr, nullptr, false, nullptr)}},
      {{"pages", "--limit", "2", "--mount-id", "m", "--entity-kind", " Health-Area ", "--query",
        "q", "--include-archived"},
       {},
       no_pages,
       {pages_call("m", " Health-Area ", "q", true, 2)}},
      {{"pages", "--include-archived", "--limit", "x"}, "Invalid --limit 'x'", {}, kNone},
      {{"detail"},
       "memory detail requires a value as positional argument 1 or --id VALUE",
       {},
       kNone},
      {{"detail", "--id", "x", "y"},
       {},
       {{"detail", "# T\n"}},
       {call("get_memory_detail", {{"id", "x"}})}},
      {{"detail", "y"}, {}, {{"detail", "# T\n"}}, {call("get_memory_detail", {{"id", "y"}})}},
      {{"detail", "--id", " ", "--verbose"},
       {},
       {{"detail", "# T\n"}},
       {call("get_memory_detail", {{"id", "--id"}})}},
      {{"content", "abc"},
       {},
       {{"content", "md"}},
       {call("get_memory_page_content", {{"id", "abc"}})}},
      {{"content", "blank"},
       {},
       {{"content", nullptr}},
       {call("get_memory_page_content", {{"id", "blank"}})}},
      {{"search", " "},
       {},
       {{"results", json::array()}},
       {call("search_memory", {{"query", " "}, {"limit", nullptr}})}},
      {{"search", "x", "--limit", "0"},
       {},
       {{"results", json::array()}},
       {call("search_memory", {{"query", "x"}, {"limit", 0}})}},
      {{"search", "--query", "q", "--limit", "1.5"}, "Invalid --limit '1.5'", {}, kNone},
      {{"search"},
       "memory search requires a value as positional argument 1 or --query VALUE",
       {},
       kNone},
      // The word after the subcommand is the query even when it looks like a flag.
      {{"search", "--limit", "abc"}, "Invalid --limit 'abc'", {}, kNone},
      {{"search", "--limit", "3"},
       {},
       {{"results", json::array()}},
       {call("search_memory", {{"query", "--limit"}, {"limit", 3}})}},
      {{"recall-preview", "tea", "--limit", "500"},
       {},
       {{"toolName", "memory_recall"}},
       {call("preview_memory_recall_resource", {{"query", "tea"}, {"limit", 500}})}},
      {{"snapshot"}, {}, {{"backendId", "zentova_memory"}}, {call("get_memory_snapshot")}},
      {{"atlas", "foo"}, {}, {{"pageCount", 2}}, {call("get_memory_atlas_snapshot")}},
      {{"delete", "abc"},
       {},
       {{"id", "abc"}, {"hardDelete", false}},
       {call("delete_memory", {{"id", "abc"}, {"hard", false}})}},
      {{"delete", "--hard", "--id", " abc"},
       {},
       {{"id", " abc"}, {"hardDelete", true}},
       {call("delete_memory", {{"id", " abc"}, {"hard", true}})}},
      {{"delete"},
       "memory delete requires a value as positional argument 1 or --id VALUE",
       {},
       kNone},
  };
  for (const auto& c : cases) check(c);
}

TEST(MemoryFamilyTest, PageAndFolderCommands) {
  const auto page = [](const std::string& id) { return json{{"page", {{"id", id}}}}; };
  const auto get = [](const std::string& id) {
    return json::array({call("get_memory_page_detail", {{"id", id}})});
  };
  MemoryPageFields full;
  full.markdown = "# Trip";
  full.summary = "s";
  full.folder_path = "projects/alpha";
  full.area = "travel";
  full.category = "context";
  full.entity_kind = "health_area";
  full.knowledge_section = "projects";
  full.importance = "high";
  full.tags = std::vector<std::string>{"a"};
  full.aliases = std::vector<std::string>{};
  MemoryPageFields summary_only;
  summary_only.summary = "new";

  const std::vector<Case> cases = {
      {{"page"}, "memory page requires a value as positional argument 1 or --id VALUE", {}, kNone},
      {{"page", "abc"}, {}, page("abc"), get("abc")},
      {{"page", "get", "abc"}, {}, page("abc"), get("abc")},
      {{"page", "detail", "abc"}, {}, page("abc"), get("abc")},
      {{"page", "--id", "x"}, {}, page("x"), get("x")},
      {{"page", "abc", "--id", "x"}, {}, page("x"), get("x")},
      {{"page", "Get", "abc"}, {}, page("Get"), get("Get")},
      {{"page", "get"},
       "memory page get requires a value as positional argument 2 or --id VALUE",
       {},
       kNone},
      {{"page", "content", "abc"},
       {},
       {{"content", "md"}},
       {call("get_memory_page_content", {{"id", "abc"}})}},
      {{"page", "content"},
       "memory page content requires a value as positional argument 2 or --id VALUE",
       {},
       kNone},
      {{"page", "create", "--payload",
        R"({"title":"Trip","markdown":"# Trip","summary":"s","folderPath":"projects/alpha",)"
        R"("area":"travel","category":"context","entityKind":"health_area",)"
        R"("knowledgeSection":"projects","importance":"high","tags":["a"],"aliases":[],"x":1})"},
       {},
       {{"page", {{"title", "Trip"}}}},
       {call("create_memory_page", {{"title", "Trip"}, {"fields", fields_json(full)}})}},
      {{"page", "create", "--payload", R"({"title":"T","summary":null})"},
       {},
       {{"page", {{"title", "T"}}}},
       {call("create_memory_page", {{"title", "T"}, {"fields", no_fields()}})}},
      {{"pages", "create", "--input-json", R"({"title":"T"})"},
       {},
       {{"page", {{"title", "T"}}}},
       {call("create_memory_page", {{"title", "T"}, {"fields", no_fields()}})}},
      {{"page", "create", "--payload", "  "},
       "memory page create request " + kPayloadFlags,
       {},
       kNone},
      {{"page", "create", "--payload", R"({"title":"T","category":"Fact"})"},
       "Failed to parse memory page create request JSON: unknown variant `Fact`, expected one of "
       "`preference`, `fact`, `project`, `relationship`, `context`, `technical`, `general`",
       {},
       kNone},
      {{"page", "create", "--payload", "[1"},
       "Failed to parse memory page create request JSON: EOF while parsing a list at line 1 "
       "column 2",
       {},
       kNone},
      {{"pages", "update", "--payload", R"({"title":"x"})"},
       "Failed to parse memory page update request JSON: missing field `id`",
       {},
       kNone},
      {{"page", "update", "--payload", R"({"id":"p1","summary":"new"})"},
       {},
       page("p1"),
       {call("update_memory_page",
             {{"id", "p1"}, {"title", nullptr}, {"fields", fields_json(summary_only)}})}},
      {{"folders"}, "memory folders requires create.", {}, kNone},
      {{"folders", "list"}, "Unknown memory folders command 'list'. Expected create.", {}, kNone},
      {{"folders", "create", "projects/new"},
       {},
       {{"path", "projects/new"}},
       {call("create_memory_folder", {{"folderPath", "projects/new"}})}},
      {{"folders", "create", "--folder-path", "a", "--folder", "b"},
       {},
       {{"path", "a"}},
       {call("create_memory_folder", {{"folderPath", "a"}})}},
      {{"folders", "create", "--folder", " b ", "--path", "c"},
       {},
       {{"path", " b "}},
       {call("create_memory_folder", {{"folderPath", " b "}})}},
      {{"folders", "create", "--path", "~/c"},
       {},
       {{"path", "~/c"}},
       {call("create_memory_folder", {{"folderPath", "~/c"}})}},
      {{"folders", "create", "--x"}, "memory folder create request " + kPayloadFlags, {}, kNone},
      {{"folders", "create", "--payload", R"({"folderPath":"areas/health"})"},
       {},
       {{"path", "areas/health"}},
       {call("create_memory_folder", {{"folderPath", "areas/health"}})}},
      {{"folders", "create", "--payload", "{}"},
       "Failed to parse memory folder create request JSON: missing field `folderPath`",
       {},
       kNone},
  };
  for (const auto& c : cases) check(c);
}

TEST(MemoryFamilyTest, MaintenanceAndIngestCommands) {
  const std::string many_guard = "memory delete-many requires --yes to avoid accidental deletion.";
  const std::string clear_guard = "memory clear-all requires --yes to avoid accidental deletion.";
  const std::string runs_guard =
      "memory ingest runs delete requires --yes to avoid accidental deletion.";
  const auto many = [](json ids, bool hard) {
    return json::array({call("delete_memories", {{"ids", ids}, {"hard", hard}})});
  };
  const json invalidate = call("invalidate_and_warm_memory_snapshot_cache");

  const std::vector<Case> cases = {
      {{"sleep"}, "Memory sleep is not available yet in this build.", {}, kNone},
      {{"sleep", "enable"}, "Memory sleep is not available yet in this build.", {}, kNone},
      {{"sleep", "Tick"},
       "Unknown memory sleep command 'Tick'. Expected status, tick, enable, or disable.",
       {},
       kNone},
      {{"organize"}, {}, {{"pagesScanned", 3}}, {call("organize_memory"), invalidate}},
      // The confirmation comes before every other check.
      {{"delete-many", "--ids", "a,b"}, many_guard, {}, kNone},
      {{"delete-many", "--payload", "{not json"}, many_guard, {}, kNone},
      {{"delete-many", "--yes", "--ids", " a, ,b "},
       {},
       {{"ids", {"a", "b"}}, {"count", 2}, {"hardDelete", false}},
       many({"a", "b"}, false)},
      {{"delete-many", "--yes", "--ids", "x", "--payload", R"({"ids":["y"],"hardDelete":true})"},
       {},
       {{"ids", {"x"}}, {"count", 1}, {"hardDelete", true}},
       many({"x"}, true)},
      {{"delete-many", "--yes", "--payload", R"({"ids":[" q ","","q"]})", "--hard"},
       {},
       {{"ids", {"q", "q"}}, {"count", 2}, {"hardDelete", true}},
       many({"q", "q"}, true)},
      {{"delete-many", "--yes", "--ids", " ", "--payload", R"({"ids":["y"]})"},
       {},
       {{"ids", {"y"}}, {"count", 1}, {"hardDelete", false}},
       many({"y"}, false)},
      {{"delete-many", "--yes", "--payload", R"({"hardDelete":true})"},
       "Failed to parse memory delete-many request JSON: missing field `ids`",
       {},
       kNone},
      {{"delete-many", "--yes", "--ids", ","},
       "memory delete-many requires at least one non-empty id.",
       {},
       kNone},
      {{"delete-many", "--yes", "--payload", R"({"ids":[" "]})"},
       "memory delete-many requires at least one non-empty id.",
       {},
       kNone},
      {{"delete-many", "--yes"},
       "memory delete-many requires --ids ID1,ID2 or a JSON payload with ids.",
       {},
       kNone},
      {{"clear-all", "--hard"}, clear_guard, {}, kNone},
      {{"clear-all", "--YES"}, clear_guard, {}, kNone},
      {{"clear-all", "--yes"},
       {},
       {{"cleared", true}, {"hardDelete", false}},
       {call("clear_all_memories", {{"hard", false}})}},
      {{"clear-all", "--hard", "--yes"},
       {},
       {{"cleared", true}, {"hardDelete", true}},
       {call("clear_all_memories", {{"hard", true}})}},
      {{"ingest"}, {}, {{"runs", {{{"ingestionId", "r1"}}}}}, {call("list_memory_ingest_runs")}},
      {{"ingest", "runs", "list"},
       {},
       {{"runs", {{{"ingestionId", "r1"}}}}},
       {call("list_memory_ingest_runs")}},
      {{"ingest", "runs", "foo"},
       "Unknown memory ingest runs command 'foo'. Expected list, get, restart, or delete.",
       {},
       kNone},
      {{"ingest", "foo"},
       "Unknown memory ingest command 'foo'. Expected runs, run-status, or browser-scan.",
       {},
       kNone},
      {{"ingest", "runs", "get", "r1"},
       {},
       {{"ingestionId", "r1"}},
       {call("get_memory_ingest_run", {{"id", "r1"}})}},
      {{"ingest", "runs", "get"},
       "memory ingest runs get requires a value as positional argument 3 or --id VALUE",
       {},
       kNone},
      {{"ingest", "run-status", "--id", "r2"},
       {},
       {{"ingestionId", "r2"}},
       {call("get_memory_ingest_run", {{"id", "r2"}})}},
      {{"ingest", "run-status"},
       "memory ingest run-status requires a value as positional argument 2 or --id VALUE",
       {},
       kNone},
      {{"ingest", "runs", "delete", "abc"}, runs_guard, {}, kNone},
      {{"ingest", "runs", "delete"}, runs_guard, {}, kNone},
      {{"ingest", "runs", "delete", "abc", "--yes"},
       {},
       {{"id", "abc"}, {"deleted", true}},
       {call("delete_memory_ingest_run", {{"id", "abc"}})}},
      {{"ingest", "runs", "restart", "r1"},
       {},
       {{"ingestionId", "r1"}, {"status", "completed"}},
       {call("restart_memory_ingest_run_and_wait", {{"id", "r1"}}), invalidate}},
      {{"ingest", "browser-scan"},
       "memory ingest browser scan request " + kPayloadFlags,
       {},
       kNone},
      {{"ingest", "browser-scan", "--payload", "{}"},
       {},
       {{"totalRows", 0}},
       {call("scan_memory_ingest_browser_history",
             {{"days", nullptr}, {"maxCandidates", nullptr}})}},
      {{"ingest", "browser-scan", "--request", R"({"days":7,"maxCandidates":20})"},
       {},
       {{"totalRows", 0}},
       {call("scan_memory_ingest_browser_history", {{"days", 7}, {"maxCandidates", 20}})}},
      {{"ingest", "browser-scan", "--payload", R"({"days":-1})"},
       "Failed to parse memory ingest browser scan request JSON: invalid value: integer `-1`, "
       "expected u32",
       {},
       kNone},
  };
  for (const auto& c : cases) check(c);
}

// A service error reaches the envelope unchanged, and nothing that follows a failed change
// (the snapshot refresh) runs.
TEST(MemoryFamilyTest, ServiceErrorsPassThroughUnchanged) {
  const std::string text = "File system error: Page not found: p1";
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"list"},
      {"pages"},
      {"page", "p1"},
      {"page", "content", "p1"},
      {"page", "create", "--payload", R"({"title":"t"})"},
      {"folders", "create", "projects/x"},
      {"search", "q"},
      {"atlas"},
      {"organize"},
      {"delete", "p1"},
      {"delete-many", "--yes", "--ids", "p1"},
      {"clear-all", "--yes"},
      {"ingest", "runs", "restart", "r1"},
      {"ingest", "browser-scan", "--payload", "{}"},
  };
  for (const auto& args : commands) {
    RecordingBackend backend;
    backend.failure = text;
    const auto response = run(backend, args);
    EXPECT_EQ(response.status, CliCommandStatus::Error);
    EXPECT_EQ(response.message.value_or(""), text);
    ASSERT_EQ(backend.calls.size(), 1u) << backend.calls.dump();
  }
}

TEST(MemoryFamilyTest, LostWorkersAreReportedAsJoinFailures) {
  RecordingBackend backend;
  backend.throw_in_workers = true;
  EXPECT_EQ(run(backend, {"organize"}).message.value_or(""),
            "Memory organizer failed to join: organizer crashed");
  EXPECT_EQ(run(backend, {"ingest", "browser-scan", "--payload", "{}"}).message.value_or(""),
            "Memory ingest browser scan failed to join: scanner crashed");
  EXPECT_EQ(backend.calls, kNone);  // no snapshot refresh after a lost organizer
}

class MemoryFamilyPayloadFileTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
};

// Payload files: "~" names the home folder, and a missing, non-regular or FIFO file fails with
// the read text before anything is called.
TEST_F(MemoryFamilyPayloadFileTest, PayloadFiles) {
  std::ofstream(home.path() / "p.json") << R"({"title":"From file"})";
  RecordingBackend backend;
  auto created = run(backend, {"page", "create", "--file", "~/p.json"});
  ASSERT_TRUE(created.is_ok()) << created.message.value_or("");
  EXPECT_EQ(created.result->at("page").at("title"), "From file");

  // An inline payload wins over the file.
  EXPECT_EQ(run(backend, {"page", "create", "--file", "~/p.json", "--payload", R"({"title":"I"})"})
                .result->at("page")
                .at("title"),
            "I");

  std::ofstream(home.path() / "ids.json") << R"({"ids":["a"],"hardDelete":true})";
  auto many = run(backend, {"delete-many", "--yes", "--request-file", "~/ids.json"});
  ASSERT_TRUE(many.is_ok()) << many.message.value_or("");
  EXPECT_EQ(many.result, (json{{"ids", {"a"}}, {"count", 1}, {"hardDelete", true}}));

  const auto fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string home_text = home.path().string();
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"~/missing.json", home_text + "/missing.json"},
      {"~", home_text},
      {"~/fifo", home_text + "/fifo"},
  };
  for (const auto& [typed, expanded] : unreadable) {
    RecordingBackend quiet;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"page", "update", "--file", typed},
                                               {"folders", "create", "--input-file", typed},
                                               {"delete-many", "--yes", "--path", typed},
                                               {"ingest", "browser-scan", "--file", typed}}) {
      auto response = run(quiet, args);
      EXPECT_EQ(response.status, CliCommandStatus::Error);
      EXPECT_THAT(response.message.value_or(""), StartsWith("Failed to read memory "));
      EXPECT_THAT(response.message.value_or(""), ::testing::HasSubstr(" " + expanded + ": "));
    }
    EXPECT_EQ(quiet.calls, kNone);
  }
}

}  // namespace
}  // namespace zentova::cli
