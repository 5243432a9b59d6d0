#include "modules/zentova-memory/embedding/embedding_atlas.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <numeric>
#include <thread>

#include "core/text/text.hpp"
#include "modules/zentova-memory/embedding/embedding_provider.hpp"
#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/embedding/vector_math.hpp"

namespace zentova::memory {

namespace {

// A fixed set of threads that run one job after another, each job split by thread number.
class Team {
 public:
  explicit Team(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    for (std::size_t t = 1; t < size_; ++t) threads_.emplace_back([this, t] { serve(t); });
  }
  ~Team() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  std::size_t size() const { return size_; }

  // Runs job(t) for every thread number t and waits for all of them.
  void run(const std::function<void(std::size_t)>& job) {
    if (size_ == 1) {
      job(0);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      pending_ = size_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    job(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void serve(std::size_t t) {
    std::uint64_t seen = 0;
    while (true) {
      const std::function<void(std::size_t)>* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (stopping_) return;
        job = job_;
      }
      (*job)(t);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::size_t size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t pending_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// The range of [0, n) that thread t of `size` takes.
std::pair<std::size_t, std::size_t> share(std::size_t n, std::size_t t, std::size_t size) {
  return {n * t / size, n * (t + 1) / size};
}

struct Ranked {
  double similarity;
  std::uint32_t index;
};
// Higher similarity first, then the lower index.
bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.similarity != b.similarity) return a.similarity > b.similarity;
  return a.index < b.index;
}

// The best four of a row so far, best first.
struct TopFour {
  Ranked items[kStrongNeighborLimit];
  std::uint8_t count = 0;
  void offer(const Ranked& r) {
    if (count == kStrongNeighborLimit && !ranks_before(r, items[count - 1])) return;
    std::size_t at = count < kStrongNeighborLimit ? count++ : count - 1;
    while (at > 0 && ranks_before(r, items[at - 1])) {
      items[at] = items[at - 1];
      --at;
    }
    items[at] = r;
  }
};

struct Neighbors {
  std::vector<std::vector<Ranked>> strict;
  std::vector<std::vector<Ranked>> shown;
};

// The points' vectors, each padded with zeros to the longest, in one block.
struct Points {
  std::size_t n = 0;
  std::size_t d = 0;
  std::vector<float> values;  // n rows of d
  std::vector<std::size_t> lengths;
  std::vector<double> norms;
  const float* row(std::size_t i) const { return values.data() + i * d; }
};

// Every unordered pair once, in tiles of rows that stay in cache; tile rows are shared out among
// the threads, each keeps its own best four per point, and the rows are merged in the ranking
// order, so the outcome does not depend on how the work was split.
Neighbors neighbor_sets(const Points& points, Team& team) {
  constexpr std::size_t kTile = 48;
  const std::size_t n = points.n;
  const std::size_t tiles = (n + kTile - 1) / kTile;
  std::vector<std::vector<TopFour>> partial(team.size(), std::vector<TopFour>(n));
  std::atomic<std::size_t> next_tile{0};
  team.run([&](std::size_t t) {
    auto& top = partial[t];
    for (std::size_t ti; (ti = next_tile.fetch_add(1)) < tiles;) {
      const std::size_t i_end = std::min(n, (ti + 1) * kTile);
      for (std::size_t tj = ti; tj < tiles; ++tj) {
        const std::size_t j_end = std::min(n, (tj + 1) * kTile);
        for (std::size_t i = ti * kTile; i < i_end; ++i) {
          const std::size_t length = points.lengths[i];
          const double norm_i = points.norms[i];
          for (std::size_t j = std::max(tj * kTile, i + 1); j < j_end; ++j) {
            double similarity = 0;
            if (length != 0 && length == points.lengths[j] && norm_i != 0 && points.norms[j] != 0)
              similarity =
                  dot_f32(points.row(i), points.row(j), length) / (norm_i * points.norms[j]);
            if (std::isnan(similarity)) similarity = 0;
            top[i].offer(Ranked{similarity, static_cast<std::uint32_t>(j)});
            top[j].offer(Ranked{similarity, static_cast<std::uint32_t>(i)});
          }
        }
      }
    }
  });
  Neighbors out;
  out.strict.resize(n);
  out.shown.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    TopFour merged;
    for (const auto& top : partial) {
      for (std::size_t k = 0; k < top[i].count; ++k) merged.offer(top[i].items[k]);
    }
    for (std::size_t k = 0; k < merged.count; ++k) {
      if (merged.items[k].similarity >= kStrongNeighborSimilarity)
        out.strict[i].push_back(merged.items[k]);
    }
    out.shown[i] = out.strict[i];
    if (out.shown[i].empty() && merged.count > 0) out.shown[i].push_back(merged.items[0]);
  }
  return out;
}

// Groups joined by mutual strong links; clusters ordered by their lowest member.
std::vector<std::vector<std::size_t>> cluster_assignments(const Neighbors& neighbors) {
  const std::size_t n = neighbors.strict.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& link : neighbors.strict[i]) {
      const auto& back = neighbors.strict[link.index];
      if (std::none_of(back.begin(), back.end(), [&](const Ranked& r) { return r.index == i; }))
        continue;
      const std::size_t a = find(i);
      const std::size_t b = find(link.index);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<std::vector<std::size_t>> clusters;
  std::vector<std::size_t> cluster_of_root(n, static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find(i);
    if (cluster_of_root[root] == static_cast<std::size_t>(-1)) {
      cluster_of_root[root] = clusters.size();
      clusters.emplace_back();
    }
    clusters[cluster_of_root[root]].push_back(i);
  }
  return clusters;
}

// Three principal directions by power iteration; each point's coordinates scaled so the largest
// absolute one is 1. Sums over points run in index order (threads split the components).
std::vector<std::array<float, 3>> project_to_3d(const Points& points, Team& team) {
  const std::size_t n = points.n;
  const std::size_t d = points.d;
  std::vector<std::array<float, 3>> out(n, {0.f, 0.f, 0.f});
  if (n == 0 || d == 0) return out;

  std::vector<double> mean(d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const float* x = points.row(i);
    for (std::size_t k = 0; k < d; ++k) mean[k] += x[k];
  }
  for (auto& m : mean) m /= static_cast<double>(n);
  // Rows of d: the centered vectors, and a copy that each component deflates.
  std::vector<double> centered(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    const float* x = points.row(i);
    for (std::size_t k = 0; k < d; ++k) centered[i * d + k] = x[k] - mean[k];
  }
  auto copies = centered;

  const auto normalized = [](std::vector<double>& v) {
    const double norm = std::sqrt(dot_f64(v.data(), v.data(), v.size()));
    if (!std::isfinite(norm) || norm <= 1e-12) return false;
    for (auto& x : v) x /= norm;
    return true;
  };
  std::vector<double> coefficients(n);
  const auto dots_with = [&](const std::vector<double>& v) {
    team.run([&](std::size_t t) {
      const auto [from, to] = share(n, t, team.size());
      for (std::size_t i = from; i < to; ++i)
        coefficients[i] = dot_f64(&copies[i * d], v.data(), d);
    });
  };

  std::vector<std::vector<double>> components;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> v(d);
    for (std::size_t k = 0; k < d; ++k)
      v[k] = static_cast<double>(k % 7 + 1) / static_cast<double>(d) +
             1.0 / std::sqrt(static_cast<double>(d));
    bool empty = !normalized(v);
    for (int iteration = 0; !empty && iteration < 120; ++iteration) {
      dots_with(v);
      std::vector<double> w(d, 0.0);
      team.run([&](std::size_t t) {
        const auto [from, to] = share(d, t, team.size());
        for (std::size_t i = 0; i < n; ++i) {
          if (coefficients[i] == 0) continue;
          add_scaled(&w[from], coefficients[i], &copies[i * d + from], to - from);
        }
      });
      for (auto& x : w) x *= 1.0 / static_cast<double>(n);
      if (!normalized(w)) {
        empty = true;
        break;
      }
      double change = 0;
      for (std::size_t k = 0; k < d; ++k) change += (v[k] - w[k]) * (v[k] - w[k]);
      v = std::move(w);
      if (std::sqrt(change) < 1e-7) break;
    }
    if (empty) {
      components.emplace_back();
      continue;
    }
    std::size_t largest = 0;
    for (std::size_t k = 1; k < d; ++k) {
      if (std::abs(v[k]) > std::abs(v[largest])) largest = k;
    }
    if (v[largest] < 0) {
      for (auto& x : v) x = -x;
    }
    dots_with(v);
    team.run([&](std::size_t t) {
      const auto [from, to] = share(n, t, team.size());
      for (std::size_t i = from; i < to; ++i) {
        if (coefficients[i] != 0) add_scaled(&copies[i * d], -coefficients[i], v.data(), d);
      }
    });
    components.push_back(std::move(v));
  }

  std::vector<std::array<double, 3>> raw(n, {0.0, 0.0, 0.0});
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (components[c].empty()) continue;
      raw[i][c] = dot_f64(&centered[i * d], components[c].data(), d);
      if (std::abs(raw[i][c]) > largest) largest = std::abs(raw[i][c]);
    }
  }
  if (!(largest > 1e-12)) return out;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[i][c] = static_cast<float>(raw[i][c] / largest);
  }
  return out;
}

}  // namespace

double embedding_cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  const double na = dot_f32(a.data(), a.data(), a.size());
  const double nb = dot_f32(b.data(), b.data(), b.size());
  if (na == 0 || nb == 0) return 0;
  return dot_f32(a.data(), b.data(), a.size()) / (std::sqrt(na) * std::sqrt(nb));
}

AtlasPageMap atlas_page_map(const std::vector<WikiPage>& pages) {
  AtlasPageMap out;
  for (const auto& page : pages) {
    if (page.archived) continue;
    AtlasPageMeta meta;
    meta.title = page.title;
    const auto category = core::trim_view(page.category);
    if (!category.empty()) meta.category = std::string(category);
    meta.entity_kind = page.entity_kind;
    meta.knowledge_section = page.knowledge_section;
    meta.updated_at = page.updated_at;
    out.insert_or_assign(page.id, std::move(meta));
  }
  return out;
}

MemoryEmbeddingAtlas build_embedding_atlas(const MemoryEmbeddingIndex& index,
                                           const AtlasPageMap& pages, AtlasOptions options) {
  MemoryEmbeddingAtlas atlas;
  atlas.status = MemoryEmbeddingAtlasStatus::Ready;
  atlas.model_id = index.model_id;
  atlas.dimension = index.dimension;
  atlas.generated_at = index.generated_at;

  std::vector<std::size_t> order(index.entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return index.entries[a].page_id < index.entries[b].page_id;
  });
  const std::size_t n = order.size();
  if (n == 0) return atlas;

  Points points;
  points.n = n;
  for (const auto& entry : index.entries) points.d = std::max(points.d, entry.vector.size());
  const std::size_t d = points.d;
  points.values.assign(n * d, 0.0f);
  points.lengths.resize(n);
  points.norms.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = index.entries[order[i]].vector;
    std::copy(v.begin(), v.end(), points.values.begin() + static_cast<std::ptrdiff_t>(i * d));
    points.lengths[i] = v.size();
    points.norms[i] = std::sqrt(dot_f32(points.row(i), points.row(i), v.size()));
  }

  std::size_t threads = options.threads != 0
                            ? options.threads
                            : std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // Small atlases are not worth the threads.
  if (n * std::max<std::size_t>(d, 1) < 200000) threads = 1;
  std::optional<std::vector<std::array<float, 3>>> coordinates;
  Neighbors neighbors;
  {
    Team team(std::min(threads, n));
    neighbors = neighbor_sets(points, team);
  }
  {
    // Each power-iteration step is one pass over the vectors, short enough that waking a thread
    // costs more than it saves below about half a million products per thread.
    Team team(std::clamp<std::size_t>(n * d / 500000, 1, threads));
    coordinates = project_to_3d(points, team);
  }
  const auto clusters = cluster_assignments(neighbors);

  atlas.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& entry = index.entries[order[i]];
    auto& point = atlas.points[i];
    point.page_id = entry.page_id;
    point.title = entry.page_id;
    point.updated_at = entry.page_updated_at;
    if (const auto found = pages.find(entry.page_id); found != pages.end()) {
      const auto& meta = found->second;
      if (!core::is_blank(meta.title)) point.title = meta.title;
      if (!meta.updated_at.empty()) point.updated_at = meta.updated_at;
      point.category = meta.category;
      point.entity_kind = meta.entity_kind;
      point.knowledge_section = meta.knowledge_section;
    }
    point.x = (*coordinates)[i][0];
    point.y = (*coordinates)[i][1];
    point.z = (*coordinates)[i][2];
    for (const auto& r : neighbors.shown[i]) {
      point.neighbors.push_back(MemoryEmbeddingAtlasNeighbor{index.entries[order[r.index]].page_id,
                                                             static_cast<float>(r.similarity)});
    }
  }
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    MemoryEmbeddingAtlasCluster cluster;
    cluster.id = c;
    for (const auto i : clusters[c]) {
      cluster.page_ids.push_back(atlas.points[i].page_id);
      atlas.points[i].cluster_id = c;
    }
    cluster.size = cluster.page_ids.size();
    atlas.clusters.push_back(std::move(cluster));
  }
  return atlas;
}

Result<MemoryEmbeddingAtlas, MemoryError> embedding_atlas(const MemoryWorkspace& workspace) {
  auto loaded = workspace.load_all_pages();
  if (!loaded) return fail(std::move(loaded.error()));
  const auto provider = local_embedding_provider();
  auto index = read_or_rebuild_embedding_index(workspace, loaded->pages, *provider);
  if (!index) {
    const auto& error = index.error();
    std::cerr << "memory embedding atlas unavailable: " << error.message() << "\n";
    MemoryEmbeddingAtlas atlas;
    atlas.status = MemoryEmbeddingAtlasStatus::Unavailable;
    switch (error.kind()) {
      case MemoryError::Kind::InvalidInput:
      case MemoryError::Kind::PageNotFound:
      case MemoryError::Kind::ReadOnlyMount:
        atlas.reason = error.message();
        break;
      default:
        atlas.reason = std::string(kEmbeddingIndexUnreadable);
    }
    atlas.model_id = std::string(provider->model_id());
    return atlas;
  }
  return build_embedding_atlas(index->index, atlas_page_map(loaded->pages));
}

namespace {

core::OrderedJson float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest text that reads back as the same float, as a JSON number.
  char buffer[32];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  double shown = 0;
  std::from_chars(buffer, done.ptr, shown);
  return shown;
}

template <class E>
core::OrderedJson optional_name(const std::optional<E>& value) {
  if (!value) return nullptr;
  return std::string(name_of(*value));
}

}  // namespace

core::OrderedJson to_ordered_json(const MemoryEmbeddingAtlas& atlas) {
  core::OrderedJson out = core::OrderedJson::object();
  out["status"] = atlas.status == MemoryEmbeddingAtlasStatus::Ready ? "ready" : "unavailable";
  out["reason"] = atlas.reason ? core::OrderedJson(*atlas.reason) : core::OrderedJson(nullptr);
  out["modelId"] = atlas.model_id;
  out["dimension"] = atlas.dimension;
  out["generatedAt"] =
      atlas.generated_at ? core::OrderedJson(*atlas.generated_at) : core::OrderedJson(nullptr);
  core::OrderedJson points = core::OrderedJson::array();
  for (const auto& point : atlas.points) {
    core::OrderedJson p = core::OrderedJson::object();
    p["pageId"] = point.page_id;
    p["title"] = point.title;
    p["entityKind"] = optional_name(point.entity_kind);
    p["category"] =
        point.category ? core::OrderedJson(*point.category) : core::OrderedJson(nullptr);
    p["knowledgeSection"] = optional_name(point.knowledge_section);
    p["updatedAt"] = point.updated_at;
    p["x"] = float_json(point.x);
    p["y"] = float_json(point.y);
    p["z"] = float_json(point.z);
    p["clusterId"] = point.cluster_id;
    core::OrderedJson neighbors = core::OrderedJson::array();
    for (const auto& neighbor : point.neighbors) {
      core::OrderedJson item = core::OrderedJson::object();
      item["pageId"] = neighbor.page_id;
      item["similarity"] = float_json(neighbor.similarity);
      neighbors.push_back(std::move(item));
    }
    p["neighbors"] = std::move(neighbors);
    points.push_back(std::move(p));
  }
  out["points"] = std::move(points);
  core::OrderedJson clusters = core::OrderedJson::array();
  for (const auto& cluster : atlas.clusters) {
    core::OrderedJson c = core::OrderedJson::object();
    c["id"] = cluster.id;
    c["pageIds"] = cluster.page_ids;
    c["size"] = cluster.size;
    clusters.push_back(std::move(c));
  }
  out["clusters"] = std::move(clusters);
  return out;
}

}  // namespace zentova::memory
