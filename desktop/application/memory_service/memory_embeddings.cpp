#include "desktop/application/memory_service/memory_embeddings.hpp"

#include <mutex>

#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "modules/zentova-memory/embedding/embedding_atlas.hpp"
#include "modules/zentova-memory/embedding/embedding_store.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;

std::mutex& engine_mutex() {
  static std::mutex mutex;
  return mutex;
}
MemoryEmbeddingEngine& engine_slot() {
  static MemoryEmbeddingEngine engine = local_memory_embedding_engine();
  return engine;
}
MemoryEmbeddingEngine current_engine() {
  std::lock_guard lock(engine_mutex());
  return engine_slot();
}

Result<mem::MemoryWorkspace> laid_out_workspace() {
  auto ws = memory_service().workspace();
  if (!ws) return ws;
  if (auto layout = ws->ensure_layout(); !layout)
    return tl::unexpected(domain_error(layout.error()));
  return ws;
}

}  // namespace

MemoryEmbeddingEngine local_memory_embedding_engine() {
  MemoryEmbeddingEngine engine;
  engine.embedding_atlas =
      [](const mem::MemoryWorkspace& ws) -> Result<core::OrderedJson, mem::MemoryError> {
    auto atlas = mem::embedding_atlas(ws);
    if (!atlas) return tl::unexpected(std::move(atlas.error()));
    return mem::to_ordered_json(*atlas);
  };
  engine.ensure_local_embedding_index =
      [](const mem::MemoryWorkspace& ws) -> Result<MemoryEmbeddingIndexStatus, mem::MemoryError> {
    return mem::ensure_local_embedding_index(ws);
  };
  return engine;
}

void install_memory_embedding_engine(MemoryEmbeddingEngine engine) {
  std::lock_guard lock(engine_mutex());
  engine_slot() = std::move(engine);
}

Result<core::OrderedJson> memory_embedding_atlas() {
  auto ws = laid_out_workspace();
  if (!ws) return tl::unexpected(std::move(ws.error()));
  auto atlas = current_engine().embedding_atlas(*ws);
  if (!atlas) return tl::unexpected(domain_error(atlas.error()));
  return std::move(*atlas);
}

Result<MemoryEmbeddingIndexStatus> ensure_local_embeddings_ready() {
  auto ws = laid_out_workspace();
  if (!ws) return tl::unexpected(std::move(ws.error()));
  auto status = current_engine().ensure_local_embedding_index(*ws);
  if (!status) return tl::unexpected(domain_error(status.error()));
  return std::move(*status);
}

void start_local_embedding_warmup() {
  core::Runtime::global().post_blocking([] {
    const core::Logger logger;
    auto status = ensure_local_embeddings_ready();
    if (!status) {
      logger.record("WARN",
                    "Local memory embedding warmup failed; lexical memory search remains "
                    "available: " +
                        status.error().to_string());
      return;
    }
    logger.record("INFO", mem::embedding_status_line(*status));
  });
}

}  // namespace zentova::app::memory_service
