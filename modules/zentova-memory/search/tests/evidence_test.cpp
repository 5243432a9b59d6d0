// The reader passes: the evidence candidate profile and ontology, the reader reranker and the
// evidence selector, with their switches.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"
#include "modules/zentova-memory/search/evidence/evidence_selection.hpp"
#include "modules/zentova-memory/search/evidence/reader_reranker.hpp"

namespace zentova::memory {
namespace {

using Words = std::vector<std::string>;
using namespace std::chrono;

const system_clock::time_point kNow = sys_days(2025y / June / 1);

WikiPage page(std::string id, std::string title, std::string body = "",
              std::string updated = "2024-01-01T00:00:00+00:00") {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.body = std::move(body);
  p.created_at = updated;
  p.updated_at = std::move(updated);
  return p;
}

MemorySearchResult hit(const WikiPage& p, double score) {
  MemorySearchResult r;
  r.page = WikiPageSummary::from(p);
  r.score = score;
  r.matched_on = {"title"};
  r.excerpt = "lexical excerpt";
  return r;
}

Words ids(const std::vector<MemorySearchResult>& results) {
  Words out;
  for (const auto& r : results) out.push_back(r.page.id);
  return out;
}

const MemorySearchSignal* signal(const MemorySearchResult& r, std::string_view label) {
  for (const auto& s : r.signals)
    if (s.label == label) return &s;
  return nullptr;
}

bool has(const StringSet& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// ---- Switches

TEST(ReaderPassSwitches, ValuesFromTheEnvironment) {
  const std::pair<std::optional<std::string_view>, std::size_t> limits[] = {
      {" 7 ", 7},  {"+7", 7},  {"7x", 5},   {"-3", 5},         {"", 5},
      {"0", 5},    {"+", 5},   {"-", 5},    {std::nullopt, 5}, {"18446744073709551616", 5},
      {"\xff", 5}, {"12", 12}, {"\t3\n", 3}};
  for (const auto& [value, expected] : limits)
    EXPECT_EQ(evidence_pack_limit_from(value), expected) << value.value_or("(unset)");
  const std::pair<std::optional<std::string_view>, bool> disables[] = {
      {"1", true},       {"TRUE ", true},    {" Yes ", true},      {"true", true},
      {"on", false},     {"2", false},       {"0", false},         {"", false},
      {"enable", false}, {"\xffyes", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : disables)
    EXPECT_EQ(reader_pass_disabled_by(value), expected) << value.value_or("(unset)");
}

TEST(PageListLookup, LaterPageWinsAndMissingIsNull) {
  const std::vector<WikiPage> pages{page("a", "First"), page("b", "B"), page("a", "Second")};
  const PageListLookup lookup(pages);
  EXPECT_EQ(lookup("a")->title, "Second");
  EXPECT_EQ(lookup("b")->title, "B");
  EXPECT_EQ(lookup("c"), nullptr);
}

// ---- Candidate profile and ontology

TEST(EvidenceProfile, MarkersOfRawWords) {
  auto p = page("x", "Notes",
                "Met (Acme-Corp), iPhone15 and NASA's AI. This Trip in 2024 on 2024-05-01.");
  const auto profile = evidence_candidate_profile(p, reader_query_profile("what trip"));
  const auto& m = profile.instance_markers;
  for (const auto* present :
       {"entity:acme-corp", "entity:iphone15", "entity:nasa-s", "entity:2024-05-01", "2024",
        "num:2024", "num:05", "num:01", "entity:2024", "entity:notes"})
    EXPECT_TRUE(has(m, present)) << present;
  EXPECT_TRUE(has(m, "entity:met"));  // capitalised
  for (const auto* absent : {"entity:ai", "entity:this", "entity:trip", "entity:we"})
    EXPECT_FALSE(has(m, absent)) << absent;
  EXPECT_TRUE(has(profile.temporal_selectors, "2024"));
  EXPECT_TRUE(has(profile.temporal_selectors, "date:739007"));  // 2024-05-01
  EXPECT_EQ(profile.latest_temporal_key, 739007);
  EXPECT_EQ(profile.matched_terms, Words{"trip"});
}

TEST(EvidenceProfile, CountsShapesAndSlots) {
  auto p =
      page("x", "Lake weekend", "We went hiking on the trail and made road plans for the trip.");
  const auto q = reader_query_profile("how many road trip plans did i make hiking");
  const auto profile = evidence_candidate_profile(p, q);
  EXPECT_EQ(profile.ontology_slots, Words{"outdoor_trip"});
  EXPECT_GE(profile.phrase_hits, 1u);  // "road trip plans" by its words
  EXPECT_TRUE(profile.has_shape("quantity") == false);
  EXPECT_EQ(query_ontology_slots({"trips"}), Words{"outdoor_trip"});
  EXPECT_TRUE(query_ontology_slots({"hiking"}).empty());
  EXPECT_EQ(query_ontology_slots({"kits", "volunteered", "backpacking"}),
            (Words{"community_event", "constructed_artifact", "outdoor_trip"}));
  EXPECT_TRUE(query_ontology_slots({}).empty());
  EXPECT_TRUE(candidate_matches_query_ontology(profile, {"outdoor_trip"}));
  EXPECT_FALSE(candidate_matches_query_ontology(profile, {"community_event"}));
  EXPECT_FALSE(candidate_matches_query_ontology(profile, {}));

  // An empty evidence text: counts 0, sets empty but the dates of the page's own fields.
  WikiPage empty;
  empty.relevant_at = "2023-04-05";
  const auto bare = evidence_candidate_profile(empty, q);
  EXPECT_TRUE(bare.text_terms.empty() && bare.answer_shapes.empty() && bare.matched_terms.empty());
  EXPECT_EQ(bare.temporal_selectors, (Words{"date:738521", "date:738615"}));
  EXPECT_EQ(bare.instance_markers, bare.temporal_selectors);
  EXPECT_EQ(bare.latest_temporal_key, 738615);
}

TEST(EvidenceProfile, PackQuality) {
  EvidenceCandidateProfile p;
  p.ontology_slots = {"outdoor_trip"};
  p.phrase_hits = 1;
  p.specific_anchor_hits = 2;
  p.instance_markers = {"a", "b", "c", "d", "e"};
  p.answer_shapes = {"duration", "quantity"};
  EXPECT_DOUBLE_EQ(ontology_pack_quality(p, {"outdoor_trip"}), 162);
  p.phrase_hits = 10;
  EXPECT_DOUBLE_EQ(ontology_pack_quality(p, {"outdoor_trip"}), 180);
  EXPECT_DOUBLE_EQ(ontology_pack_quality(p, {}), 80);
  EXPECT_TRUE(is_temporal_selector_token("(march)"));
  EXPECT_TRUE(is_temporal_selector_token("1999,"));
  EXPECT_FALSE(is_temporal_selector_token("March"));
  EXPECT_EQ(normalize_instance_marker_token("\"(it's-a/b)\","), "it's-a/b");
}

// ---- Reader reranker

std::vector<MemorySearchResult> rerank(std::vector<MemorySearchResult> results,
                                       const std::vector<WikiPage>& pages, std::string_view query,
                                       std::size_t limit = 50, bool enabled = true) {
  const PageListLookup lookup(pages);
  return rerank_results_with_reader_signals(std::move(results), std::cref(lookup), query, limit,
                                            enabled, kNow);
}

TEST(ReaderReranker, EarlyReturns) {
  const std::vector<WikiPage> pages{page("a", "Alpha kayak"), page("b", "Beta kayak")};
  // One result and a limit of 0: unchanged.
  EXPECT_EQ(ids(rerank({hit(pages[0], 1)}, pages, "kayak", 0)), Words{"a"});
  // Switched off: order kept, cut to the limit.
  EXPECT_EQ(ids(rerank({hit(pages[0], 1), hit(pages[1], 2)}, pages, "kayak", 1, false)),
            Words{"a"});
  // Only stop words: unchanged and uncut.
  const auto same = rerank({hit(pages[0], 1), hit(pages[1], 2)}, pages, "what is it", 1);
  EXPECT_EQ(ids(same), (Words{"a", "b"}));
  EXPECT_EQ(same[0].excerpt, "lexical excerpt");
}

TEST(ReaderReranker, ScoresChunksAndKeepsTheBest) {
  auto boots = page("boots", "Boots review", "Hiking boots review: the boots are sturdy.");
  auto trip = page("trip", "Trip", "");
  MemoryValue v1;
  v1.key = "day one";
  v1.text = "We   went\thiking\nin the hills.";
  MemoryValue v2;
  v2.key = "day two";
  v2.text = "Rain all day.";
  trip.values = {v1, v2};
  const std::vector<WikiPage> pages{boots, trip};
  const auto out = rerank({hit(boots, 30), hit(trip, 10), hit(page("gone", "Missing"), 31)}, pages,
                          "did we go hiking");
  ASSERT_EQ(out.size(), 3u);
  const auto& t =
      *std::find_if(out.begin(), out.end(), [](auto& r) { return r.page.id == "trip"; });
  const auto* sig = signal(t, "reader_reranker");
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->mode, SignalMode::Reranker);
  EXPECT_DOUBLE_EQ(t.score, 10 + sig->score);
  // The best chunk, white-space runs made one blank.
  EXPECT_EQ(t.excerpt, "Trip day one We went hiking in the hills.");
  EXPECT_EQ(std::count(t.matched_on.begin(), t.matched_on.end(), "reader_reranker"), 1);
  // The missing page keeps its score, excerpt and signals.
  const auto& gone =
      *std::find_if(out.begin(), out.end(), [](auto& r) { return r.page.id == "gone"; });
  EXPECT_EQ(gone.score, 31);
  EXPECT_EQ(gone.excerpt, "lexical excerpt");
  EXPECT_TRUE(gone.signals.empty());
}

TEST(ReaderReranker, ThresholdCapAndDetail) {
  // "my" alone scores the first-person 5: exactly the threshold.
  const auto we = page("we", "Note", "we went out");
  const auto off = page("off", "Other", "nothing here");
  auto out = rerank({hit(we, 1), hit(off, 1)}, {we, off}, "my zebra");
  EXPECT_EQ(out[0].page.id, "we");
  EXPECT_DOUBLE_EQ(out[0].score, 6);
  EXPECT_EQ(signal(out[1], "reader_reranker"), nullptr);
  // A derivation matched without covering a question word: 0 x 18 + 2.6 = 2.6, below 5.
  const auto derived = page("d", "Notes", "research");
  out = rerank({hit(derived, 1), hit(off, 1)}, {derived, off}, "projects yak");
  EXPECT_EQ(signal(out[0], "reader_reranker"), nullptr);
  EXPECT_EQ(signal(out[1], "reader_reranker"), nullptr);
  // A strong chunk is capped at 120.
  const auto strong = page("s", "Research",
                           "I am interested in research papers in my field; I recommend papers "
                           "and conference workshops to learn more about recent advancements.");
  out = rerank({hit(strong, 0), hit(off, 0)}, {strong, off},
               "can you recommend research papers or conference workshops i might find "
               "interesting in my field");
  EXPECT_DOUBLE_EQ(out[0].score, 120);
  // Many matched terms: the detail is cut to 180 characters with "...".
  std::string words;
  for (int i = 0; i < 40; ++i) words += "alphaword" + std::to_string(i) + " ";
  const auto many = page("m", "Many", words);
  out = rerank({hit(many, 0), hit(off, 0)}, {many, off}, words);
  const auto* sig = signal(out[0], "reader_reranker");
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->detail.size(), 183u);
  EXPECT_EQ(sig->detail.substr(180), "...");
}

TEST(ReaderReranker, CurrentAndOrderBonuses) {
  const auto job_old = page("old", "Job at Acme", "My job: engineer at Acme since 2019-02-01.");
  const auto job_new = page("new", "Job at Birch", "My job: lead at Birch since 2023-06-01.");
  const auto undated = page("none", "Job notes", "My job notes.", "");
  auto out = rerank({hit(job_old, 10), hit(job_new, 10), hit(undated, 10)},
                    {job_old, job_new, undated}, "what is my current job");
  const auto bonus_of = [&](std::string_view id) {
    for (const auto& r : out)
      if (r.page.id == id) return signal(r, "reader_reranker");
    return static_cast<const MemorySearchSignal*>(nullptr);
  };
  ASSERT_NE(bonus_of("new"), nullptr);
  ASSERT_NE(bonus_of("old"), nullptr);
  ASSERT_NE(bonus_of("none"), nullptr);
  EXPECT_EQ(out[0].page.id, "new");
  EXPECT_DOUBLE_EQ(bonus_of("new")->score - bonus_of("none")->score, 48);
  EXPECT_DOUBLE_EQ(bonus_of("old")->score - bonus_of("none")->score, 24);
  EXPECT_NE(bonus_of("new")->detail.find("currentness_recency"), std::string::npos);

  const auto a = page("a", "Launch", "The launch happened on 2024-01-05.");
  const auto b = page("b", "Review", "The review happened on 2024-03-05.");
  const auto c = page("c", "Party", "The party happened on 2024-02-05.");
  out = rerank({hit(a, 0), hit(b, 0), hit(c, 0)}, {a, b, c}, "what happened first");
  std::map<std::string, double> scores;
  for (const auto& r : out) scores[r.page.id] = r.score;
  const double base = scores["b"] - 8.0 / 3;  // every page scores the same chunk
  EXPECT_NEAR(scores["a"] - base, 8, 1e-9);
  EXPECT_NEAR(scores["c"] - base, 16.0 / 3, 1e-9);
  EXPECT_EQ(ids(out), (Words{"a", "c", "b"}));
  EXPECT_NE(signal(out[0], "reader_reranker")->detail.find("temporal_order"), std::string::npos);
}

TEST(ReaderReranker, CurrentnessNotesAndUntouchedExcerpt) {
  auto expired = page("e", "Zzz", "qqq", "");
  expired.expires_at = "2025-01-01";
  MemoryRelation active;
  active.relation = "works_at";
  active.target = "xyzzy";
  active.context = "my xyzzy is current";
  expired.relations = {active};
  const auto other = page("o", "Other", "nothing", "");
  // The chunk: 20.6 for xyzzy, 5 first person, 12 currentness; then -28 + 6.
  auto out =
      rerank({hit(expired, 100), hit(other, 1)}, {expired, other}, "what is my current xyzzy");
  const auto* sig = signal(out[0], "reader_reranker");
  ASSERT_NE(sig, nullptr);
  EXPECT_NEAR(sig->score, 20.6 + 5 + 12 - 22, 1e-9);
  EXPECT_EQ(sig->detail,
            "query-aware candidate rerank; matched active_relation, expired_memory, xyzzy");
  // A chunk that scores nothing leaves the excerpt; the active relation alone gives +6.
  auto fresh = page("f", "Zzz", "qqq", "");
  active.context.reset();
  active.target = "acme";
  fresh.relations = {active};
  out = rerank({hit(fresh, 1), hit(other, 1)}, {fresh, other}, "is it still xyzzy");
  ASSERT_NE(signal(out[0], "reader_reranker"), nullptr);
  EXPECT_DOUBLE_EQ(signal(out[0], "reader_reranker")->score, 6);
  EXPECT_EQ(out[0].excerpt, "lexical excerpt");
}

TEST(ReaderReranker, OrderOfEqualScoresAndNaN) {
  auto a = page("a", "Same", "", "2024-01-01");
  auto b = page("b", "Same", "", "2024-05-01");
  auto c = page("c", "Alpha", "", "2024-01-01");
  auto n = page("n", "Nan", "", "2024-09-01");
  auto results = {hit(a, 3), hit(b, 3), hit(c, 3), hit(n, std::nan(""))};
  // No page is loaded: nothing is rescored, all are re-sorted.
  const auto out = rerank(results, {}, "kayak trip");
  EXPECT_EQ(ids(out), (Words{"b", "c", "a", "n"}));
}

TEST(ReaderReranker, BadInput) {
  // Multi-byte text at the 260-character cut: whole characters only.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\u00e9";
  const auto accents = page("w", "Kayak", "kayak " + wide);
  const auto other = page("o", "Other", "nothing");
  auto out = rerank({hit(accents, 1), hit(other, 1)}, {accents, other}, "my kayak");
  ASSERT_EQ(out[0].page.id, "w");
  EXPECT_EQ(core::scalar_count(out[0].excerpt), 260u);
  EXPECT_TRUE(core::is_valid_utf8(out[0].excerpt));

  // The later of two pages with one id is read; 10,000 values and a 5 MB body are read whole.
  auto first = page("dup", "Dup", "nothing about it");
  auto later = page("dup", "Dup", "kayak trip notes");
  auto many = page("many", "Many values");
  for (int i = 0; i < 10000; ++i) {
    MemoryValue v;
    v.key = "value " + std::to_string(i);
    v.text = i == 9999 ? "the kayak was red" : "filler text " + std::to_string(i);
    many.values.push_back(std::move(v));
  }
  auto big = page("big", "Big", std::string(5'000'000, 'x') + " kayak");
  out = rerank({hit(first, 1), hit(many, 1), hit(big, 1)}, {first, many, big, later}, "my kayak");
  for (const auto& r : out) EXPECT_NE(signal(r, "reader_reranker"), nullptr) << r.page.id;
  const auto find = [&](std::string_view id) {
    return *std::find_if(out.begin(), out.end(), [&](auto& r) { return r.page.id == id; });
  };
  EXPECT_EQ(find("dup").excerpt, "Dup kayak trip notes");
  EXPECT_EQ(find("many").excerpt, "Many values value 9999 the kayak was red");

  // NaN and infinite scores: nothing lost, NaN last.
  out = rerank({hit(other, std::nan("")), hit(other, INFINITY), hit(other, -INFINITY)}, {},
               "my kayak");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].score, INFINITY);
  EXPECT_EQ(out[1].score, -INFINITY);
  EXPECT_TRUE(std::isnan(out[2].score));
}

// ---- Evidence selector

std::vector<MemorySearchResult> select(std::vector<MemorySearchResult> results,
                                       const std::vector<WikiPage>& pages, std::string_view q,
                                       std::size_t limit = 10, std::size_t pack = 5,
                                       bool enabled = true) {
  const PageListLookup lookup(pages);
  return select_diverse_evidence_results(std::move(results), std::cref(lookup), q, limit, enabled,
                                         pack);
}

TEST(EvidenceSelector, LeavesTheListAlone) {
  std::vector<WikiPage> pages;
  std::vector<MemorySearchResult> results;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(page("p" + std::to_string(i), "Trip " + std::to_string(i),
                         "hiking trip on 2024-0" + std::to_string(i + 1) + "-01"));
    results.push_back(hit(pages.back(), 10 - i));
  }
  const Words head{"p0", "p1", "p2", "p3", "p4"};
  const auto q = "list all hiking trips in order";
  EXPECT_EQ(ids(select({results[0]}, pages, q)), Words{"p0"});
  for (std::size_t limit : {1, 2}) EXPECT_EQ(ids(select(results, pages, q, limit)), head);
  EXPECT_EQ(ids(select(results, pages, q, 0)), head);
  for (std::size_t pack : {1, 2}) EXPECT_EQ(ids(select(results, pages, q, 10, pack)), head);
  EXPECT_EQ(ids(select(results, pages, q, 10, 5, false)), head);
  // No trigger: untouched; " all " between blanks or "all " first is a trigger.
  const auto out = select(results, pages, "hiking trips dated");
  EXPECT_EQ(ids(out), head);
  EXPECT_EQ(ids(select(results, {}, q)), head);  // no profile at all
}

TEST(EvidenceSelector, CurrentPackNewestFirstWithMarkers) {
  // Results 2 and 4 have no page: the pack is {0, 1, 3} and sorts newest first.
  const auto p0 = page("p0", "Job 0", "my job from 2025-01-01");
  const auto p1 = page("p1", "Job 1", "my job from 2019-01-01");
  const auto p3 = page("p3", "Job 3", "my job from 2022-01-01");
  const auto gone2 = page("g2", "Gone 2");
  const auto gone4 = page("g4", "Gone 4");
  std::vector<MemorySearchResult> results{hit(p0, 9), hit(p1, 8), hit(gone2, 7), hit(p3, 6),
                                          hit(gone4, 5)};
  results[1].matched_on.push_back("evidence_selector");
  const auto out = select(results, {p0, p1, p3}, "what is my current job across all teams", 3);
  EXPECT_EQ(ids(out), (Words{"p0", "p3", "p1", "g2", "g4"}));
  EXPECT_EQ(std::count(out[1].matched_on.begin(), out[1].matched_on.end(), "evidence_selector"), 1);
  EXPECT_EQ(std::count(out[2].matched_on.begin(), out[2].matched_on.end(), "evidence_selector"), 1);
  ASSERT_NE(signal(out[1], "evidence_selector"), nullptr);
  EXPECT_EQ(signal(out[1], "evidence_selector")->detail,
            "promoted for marginal evidence coverage in top-k selection");
  EXPECT_EQ(signal(out[1], "evidence_selector")->mode, SignalMode::Reranker);
  EXPECT_EQ(signal(out[0], "evidence_selector"), nullptr);
  EXPECT_TRUE(out[3].signals.empty() && out[4].signals.empty());
  const double scores[] = {9, 6, 8, 7, 5};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].score, scores[i]);
}

TEST(EvidenceSelector, OrderQuestionsOldestFirstKeylessFirst) {
  EvidenceProfiles profiles(4);
  profiles[0] = EvidenceCandidateProfile{};
  profiles[0]->latest_temporal_key = 30;
  profiles[1] = EvidenceCandidateProfile{};  // no key
  profiles[2] = EvidenceCandidateProfile{};
  profiles[2]->latest_temporal_key = 10;
  std::vector<std::size_t> selected{0, 1, 2, 3};
  reorder_selected_evidence_by_answer_shape(selected, profiles);
  EXPECT_EQ(selected, (std::vector<std::size_t>{1, 3, 2, 0}));
  EvidenceProfiles unkeyed(3, EvidenceCandidateProfile{});
  selected = {2, 0, 1};
  reorder_selected_evidence_by_answer_shape(selected, unkeyed);
  EXPECT_EQ(selected, (std::vector<std::size_t>{2, 0, 1}));
}

TEST(EvidenceSelector, OntologyRepair) {
  const auto q = reader_query_profile("how many trips did i take");
  const auto on_slot = [](std::uint32_t anchors) {
    EvidenceCandidateProfile p;
    p.ontology_slots = {"outdoor_trip"};
    p.specific_anchor_hits = anchors;
    return p;
  };
  EvidenceProfiles profiles{on_slot(0), EvidenceCandidateProfile{}, EvidenceCandidateProfile{},
                            on_slot(1), on_slot(3)};
  std::vector<std::size_t> selected{0, 1, 2};
  repair_selected_evidence_by_ontology(selected, profiles, q);
  // The better candidate (4) replaces the later off-slot pick, the other the earlier one.
  EXPECT_EQ(selected, (std::vector<std::size_t>{0, 3, 4}));
  // Every pick on the slots: nothing changes.
  selected = {0, 3, 4};
  repair_selected_evidence_by_ontology(selected, profiles, q);
  EXPECT_EQ(selected, (std::vector<std::size_t>{0, 3, 4}));
  // A question without slots does nothing; picks without a profile are never replaced.
  selected = {0, 1, 2};
  repair_selected_evidence_by_ontology(selected, profiles, reader_query_profile("how many did i"));
  EXPECT_EQ(selected, (std::vector<std::size_t>{0, 1, 2}));
  EvidenceProfiles sparse{on_slot(0), std::nullopt, on_slot(2)};
  selected = {0, 1};
  repair_selected_evidence_by_ontology(selected, sparse, q);
  EXPECT_EQ(selected, (std::vector<std::size_t>{0, 1}));
}

TEST(EvidenceSelector, PicksDiverseCoverageForCounts) {
  // Five trips, each on its own date, under a stronger review that says the same thing twice.
  std::vector<WikiPage> pages{page("review", "Hiking boots review",
                                   "Hiking boots review. These hiking boots are the best hiking "
                                   "boots.")};
  pages.push_back(page("review2", "Hiking boots again", "Hiking boots review, best hiking boots."));
  for (int i = 0; i < 5; ++i)
    pages.push_back(page("trip" + std::to_string(i), "Hiking trip " + std::to_string(i),
                         "I went hiking on the trail at the lake on 2024-0" +
                             std::to_string(i + 1) + "-1" + std::to_string(i) + "."));
  std::vector<MemorySearchResult> results;
  for (std::size_t i = 0; i < pages.size(); ++i)
    results.push_back(hit(pages[i], 40.0 - static_cast<double>(i)));
  const auto out = select(results, pages, "how many times did i go hiking on a trail");
  ASSERT_EQ(out.size(), pages.size());
  EXPECT_EQ(out[0].page.id, "review");  // the first result always stays first
  EXPECT_NE(out[1].page.id, "review2");
  EXPECT_NE(signal(out[1], "evidence_selector"), nullptr);
  // Nothing dropped, no score changed.
  for (const auto& r : out) {
    const auto before = std::find_if(results.begin(), results.end(),
                                     [&](auto& x) { return x.page.id == r.page.id; });
    ASSERT_NE(before, results.end());
    EXPECT_EQ(before->score, r.score);
  }
}

TEST(EvidenceSelector, NonFiniteScoresKeepEveryResult) {
  std::vector<WikiPage> pages;
  std::vector<MemorySearchResult> results;
  const double scores[] = {std::nan(""), INFINITY, -INFINITY, 3, std::nan(""), 1};
  for (int i = 0; i < 6; ++i) {
    pages.push_back(page("p" + std::to_string(i), "Trip " + std::to_string(i),
                         "I went hiking on 2024-0" + std::to_string(i + 1) + "-02"));
    results.push_back(hit(pages.back(), scores[i]));
  }
  for (const double first : {std::nan(""), double(INFINITY), 5.0}) {
    results[0].score = first;
    const auto out = select(results, pages, "how many times did i go hiking");
    ASSERT_EQ(out.size(), results.size());
    EXPECT_EQ(out[0].page.id, "p0");
    Words sorted = ids(out);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Words{"p0", "p1", "p2", "p3", "p4", "p5"}));
  }
}

}  // namespace
}  // namespace zentova::memory
