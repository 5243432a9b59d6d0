// The BM25 and exact-term figures of the search beside an independent reference: python3 reads
// the same six pages and queries and works the figures out from the page texts.

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "modules/zentova-memory/search/lexical_search.hpp"

namespace zentova::memory {
namespace {

// Term counts from the page text, the title and the summary; BM25 (k1 1.2, b 0.75, scaled by
// 2.2, capped at 9) and the squared smoothed IDF of words found exactly (capped at 8 each, 12
// in all, at least two words).
constexpr const char* kReference = R"PY(
import json, math, sys
STOP = set("is my who why how the and for can did are was you what when with from that this "
           "does were your tell into where would could about should".split())
def norm(text):
    return "".join(c.lower() if c.isascii() and c.isalnum() else " " for c in text).split()
def terms(words):
    return [w for w in words if len(w) >= 3 and w not in STOP]
data = json.load(sys.stdin)
pages = data["pages"]
counts = []
for p in pages:
    text = "\n".join([p["title"], p["summary"], p["body"], "general", "general", " ".join(p["tags"]),
                      "", "", "", "", "", ""]).lower()
    c = {}
    for w in terms(norm(text)) + terms(norm(p["title"])) + terms(norm(p["summary"])):
        c[w] = c.get(w, 0) + 1
    counts.append(c)
n = len(pages)
df = {}
for c in counts:
    for w in c:
        df[w] = df.get(w, 0) + 1
avgdl = max(sum(sum(c.values()) for c in counts) / n, 1.0)
out = {}
for q in data["queries"]:
    words = terms(norm(q))
    row = {}
    for p, c in zip(pages, counts):
        dl = max(sum(c.values()), 1)
        k = 1.2 * (0.25 + 0.75 * dl / avgdl)
        bm25, taken = 0.0, set()
        for w in words:
            if len(w) < 4 or w in taken or c.get(w, 0) == 0:
                continue
            d = df.get(w, 1)
            bm25 += max(0.0, math.log((n - d + 0.5) / (d + 0.5) + 1)) * 2.2 * c[w] / (c[w] + k)
            taken.add(w)
        exact, found = 0.0, 0
        if len(words) >= 2:
            for w in words:
                if len(w) >= 4 and w in c:
                    idf = math.log((n + 1) / (df[w] + 1)) + 1
                    exact += min(8.0, max(1.0, idf * idf))
                    found += 1
        row[p["id"]] = {"bm25": min(bm25, 9.0) if taken else None,
                        "exact": min(exact, 12.0) if found >= 2 else None}
    out[q] = row
print(json.dumps(out))
)PY";

struct PageText {
  std::string id, title, summary, body;
  std::vector<std::string> tags;
};

const std::vector<PageText> kPages{
    {"glacier",
     "Glacier hiking plan",
     "Crampons and ropes for the glacier",
     "We hike the glacier at dawn. Glacier travel needs crampons, ropes and a guide.",
     {"hiking", "alps"}},
    {"ropes",
     "Rope care",
     "Keeping climbing ropes dry",
     "Ropes age in sunlight. Coil the ropes loosely and store them dry; inspect ropes yearly.",
     {"gear"}},
    {"budget",
     "Trip budget",
     "Costs of the alpine trip",
     "Guide fees, hut nights and train tickets. The glacier guide costs the most.",
     {"money", "alps"}},
    {"kitchen",
     "Kitchen renovation",
     "New cabinets and a tiled floor",
     "The kitchen renovation starts in spring: cabinets first, then the floor and the lights.",
     {"home"}},
    {"reading",
     "Reading list",
     "Books about mountains and glaciers",
     "Into thin air, Touching the void, and a field guide to glacier hiking routes in the alps.",
     {"books"}},
    {"garden",
     "Garden notes",
     "Tomatoes, beans and herbs",
     "Water the tomatoes at dawn; the beans climb the ropes along the fence. " +
         std::string(400, ' ') + "Herbs by the kitchen door.",
     {"home", "garden"}}};

const std::vector<std::string> kQueries{
    "glacier hiking ropes", "kitchen cabinets floor", "guide for glacier travel",
    "ropes ropes dawn",     "alpine budget costs",    "tomatoes herbs kitchen garden"};

std::optional<double> signal_score(const MemorySearchResult& result, std::string_view label) {
  for (const auto& s : result.signals) {
    if (s.label == label) return s.score;
  }
  return std::nullopt;
}

void expect_figure(const core::Json& expected, std::optional<double> actual,
                   const std::string& what) {
  if (expected.is_null()) {
    EXPECT_FALSE(actual.has_value()) << what;
    return;
  }
  ASSERT_TRUE(actual.has_value()) << what;
  const double want = expected.get<double>();
  EXPECT_NEAR(*actual, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

TEST(Bm25Reference, FiguresMatchAnIndependentComputation) {
  std::vector<WikiPage> pages;
  core::Json input = core::Json::object();
  input["pages"] = core::Json::array();
  for (const auto& p : kPages) {
    WikiPage page;
    page.id = p.id;
    page.title = p.title;
    page.summary = p.summary;
    page.body = p.body;
    page.tags = p.tags;
    page.area = "general";
    page.category = "general";
    page.updated_at = "2024-01-01T00:00:00+00:00";
    pages.push_back(page);
    input["pages"].push_back({{"id", p.id},
                              {"title", p.title},
                              {"summary", p.summary},
                              {"body", p.body},
                              {"tags", p.tags}});
  }
  input["queries"] = kQueries;

  core::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", kReference};
  spec.stdin_data = input.dump();
  spec.timeout = std::chrono::seconds(60);
  auto ran = core::run_process(spec);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
  auto expected = core::parse_json(ran->stdout_text);
  ASSERT_TRUE(expected) << ran->stdout_text;

  const auto corpus = SearchCorpus::build(pages);
  std::size_t figures = 0;
  for (const auto& query : kQueries) {
    for (const auto walk : {SearchWalk::Indexed, SearchWalk::Exhaustive}) {
      const auto results = search_corpus(*corpus, query, 50, walk);
      for (const auto& p : kPages) {
        const auto& want = (*expected)[query][p.id];
        const auto hit = std::find_if(results.begin(), results.end(),
                                      [&](const auto& r) { return r.page.id == p.id; });
        if (hit == results.end()) {
          // A page with a BM25 figure always scores above 0 here (no negations).
          EXPECT_TRUE(want["bm25"].is_null()) << query << " / " << p.id;
          continue;
        }
        expect_figure(want["bm25"], signal_score(*hit, "bm25"), query + " / " + p.id + " bm25");
        expect_figure(want["exact"], signal_score(*hit, "exact_query_terms"),
                      query + " / " + p.id + " exact");
        figures += !want["bm25"].is_null();
      }
    }
  }
  // The queries exercise the figures on several pages, not only their absence.
  EXPECT_GE(figures, 12u);
}

}  // namespace
}  // namespace zentova::memory
