#include "modules/zentova-memory/workspace/workspace_config.hpp"

#include "core/json/reader.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/records_json.hpp"

namespace zentova::memory {

using core::OrderedJson;

OrderedJson to_ordered_json(const MemoryMountConfig& m) {
  OrderedJson out = OrderedJson::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["path"] = display_path(m.path);
  out["mode"] = name_of(m.mode);
  out["repoKind"] = name_of(m.repo_kind);
  out["includePatterns"] = m.include_patterns;
  out["namespacePrefix"] = optional_text(m.namespace_prefix);
  return out;
}

OrderedJson to_ordered_json(const WorkspaceConfig& c) {
  OrderedJson out = OrderedJson::object();
  out["root"] = display_path(c.root);
  out["activeBackend"] = c.active_backend;
  out["activeContextEngine"] = c.active_context_engine;
  out["nativeMountId"] = c.native_mount_id;
  OrderedJson mounts = OrderedJson::array();
  for (const auto& m : c.mounts) mounts.push_back(to_ordered_json(m));
  out["mounts"] = std::move(mounts);
  return out;
}

OrderedJson to_ordered_json(const MemoryMountSnapshot& s) {
  OrderedJson out = OrderedJson::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["path"] = s.path;
  out["mode"] = name_of(s.mode);
  out["repoKind"] = name_of(s.repo_kind);
  out["writable"] = s.writable;
  out["pageCount"] = s.page_count;
  return out;
}

Result<MemoryMountConfig, std::string> read_mount_config_json(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cur) {
    auto rec = cur.record("struct MemoryMountConfig", {"id", "name", "path", "mode", "repoKind",
                                                       "includePatterns", "namespacePrefix"});
    MemoryMountConfig m;
    m.id = rec.required("id").string();
    m.name = rec.required("name").string();
    m.path = rec.required("path").string();
    m.mode = rec.required("mode").enumeration(kMountModeNames, MemoryMountMode::ReadOnly);
    m.repo_kind =
        rec.required("repoKind").enumeration(kRepoKindNames, MemoryRepoKind::GenericMarkdownRepo);
    m.include_patterns = rec.optional("includePatterns",
                                      [](const core::JsonCursor& c) {
                                        return c.sequence_of(&core::JsonCursor::string);
                                      })
                             .value_or(std::vector<std::string>{});
    m.namespace_prefix = rec.optional("namespacePrefix", &core::JsonCursor::string);
    return m;
  });
}

}  // namespace zentova::memory
