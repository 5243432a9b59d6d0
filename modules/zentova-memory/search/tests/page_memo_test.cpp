// The reader passes' page memo: what it holds against the texts it stands for, the word tests by
// search, the excerpt written from the page, and the snapshot's table of memos (one build per
// page, shared by threads, carried over for unchanged pages).

#include "modules/zentova-memory/search/evidence/page_memo.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/search/evidence/evidence_profile.hpp"

namespace zentova::memory {
namespace {

WikiPage body_page(std::string id, std::string title, std::string body) {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.body = std::move(body);
  return p;
}

// The first `n` characters of a text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) core::decode_utf8_at(text, pos);
  return text.substr(0, pos);
}

// A page of values and relations whose fields hold blanks, marks, broken UTF-8 and dates.
WikiPage mixed_page() {
  WikiPage p = body_page("m", "Trip \xC3 log", "unused body");
  p.summary = "  Hiking\tnotes, 2024-03-05T10:30:00+00:00 ";
  for (const char* text : {"Went hiking at the Lake; 3 friends.", "!!!", "I used the app lately"}) {
    MemoryValue v;
    v.key = "k";
    v.summary = "Hike";
    v.text = text;
    p.values.push_back(v);
  }
  MemoryRelation r;
  r.relation = "works_with";
  r.target = "Acme-Corp";
  r.context = "since 03/05/2024";
  p.relations.push_back(r);
  return p;
}

TEST(PageMemo, HoldsWhatTheReaderTextsGive) {
  const WikiPage pages[] = {mixed_page(), body_page("b", "Notes", "We went hiking, 12 people.\n"),
                            body_page("e", "", ""), body_page("u", "\xFF\xFE", "\xE2\x82")};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.id);
    const auto memo = build_page_memo(page);
    const auto raw = reader_chunks_for_page(page);
    ASSERT_EQ(memo->chunks.size(), raw.size());
    // The chunks are the normalised reader chunks; together they are the normalised evidence.
    EXPECT_EQ(memo->normalized, normalize_query_text(reader_evidence_text(page)));
    for (std::size_t c = 0; c < raw.size(); ++c) {
      const std::string n = normalize_query_text(raw[c]);
      EXPECT_EQ(memo->chunk_text(memo->chunks[c]), n) << c;
      if (!n.empty()) {
        EXPECT_EQ(memo->chunks[c].shapes, answer_shapes_of(ReaderText(n))) << c;
      }
    }
    EXPECT_EQ(memo->shapes, answer_shapes_of(ReaderText(memo->normalized)));
    EXPECT_EQ(memo->temporal_keys,
              explicit_temporal_keys_for_page(page, reader_evidence_text(page)));
    EXPECT_TRUE(std::is_sorted(memo->selectors.begin(), memo->selectors.end()));
    // Term tests over the whole text and each chunk answer as over the text itself.
    for (const std::string_view term :
         {"hike", "hiked", "hiking", "lakes", "i", "3", "app", "trip", "log", "acme", "use"}) {
      EXPECT_EQ(MemoText(*memo).term_matches(term),
                reader_term_matches_text(memo->normalized, term))
          << term;
      for (const auto& c : memo->chunks) {
        EXPECT_EQ(MemoText(*memo, c).term_matches(term),
                  reader_term_matches_text(memo->chunk_text(c), term))
            << term;
      }
    }
  }
  const auto memo = build_page_memo(pages[0]);
  // One chunk names a product in use; "i" is a first-person word of that chunk only.
  EXPECT_FALSE(memo->chunks[0].product || memo->chunks[0].first_person);
  EXPECT_TRUE(memo->chunks[2].product && memo->chunks[2].first_person);
  std::vector<std::string_view> numbers;
  for (const auto start : memo->numbers) numbers.push_back(memo->word_at(start));
  EXPECT_EQ(numbers, (std::vector<std::string_view>{"00", "03", "05", "05t10", "2024", "30"}));
  EXPECT_NE(std::find(memo->entities.begin(), memo->entities.end(), "acme-corp"),
            memo->entities.end());
  // Question words leave the names only per question.
  const auto profile = profile_from_memo(
      memo_profile(*memo, EvidenceQuestion::from(reader_query_profile("what about acme corp"))));
  const auto marked = [](const EvidenceCandidateProfile& p, std::string_view m) {
    return std::count(p.instance_markers.begin(), p.instance_markers.end(), m);
  };
  EXPECT_EQ(marked(profile, "entity:acme-corp"), 1);
  EXPECT_EQ(marked(profile, "entity:lake"), 1);
  const auto asked = profile_from_memo(
      memo_profile(*memo, EvidenceQuestion::from(reader_query_profile("what about the lakes"))));
  EXPECT_EQ(marked(asked, "entity:acme-corp"), 1);
  EXPECT_EQ(marked(asked, "entity:lake"), 0);  // "lake" is a form of the question's "lakes"
}

TEST(PageMemo, WordTestsBySearchAgreeWithSplitWords) {
  const std::string_view texts[] = {"",
                                    "we went to the gym",
                                    "gymnastics class",
                                    "boxes of books",
                                    "she was running late",
                                    "we camped by the lake",
                                    "a road trip to the lake",
                                    "hikes hiked hiking hike",
                                    "trips tripe striped",
                                    "es s ing sing singing"};
  const std::string_view terms[] = {"gym",   "boxed", "runs",  "camping", "road trip", "trip",
                                    "hik",   "hikes", "tripe", "stripes", "s",         "ing",
                                    "sings", "lake",  "lakes", "a",       "road-trip", ""};
  for (const auto text : texts) {
    const ReaderText split(text);
    // A page whose only text is `text`: the memo's chunk and its whole text.
    const auto memo = build_page_memo(body_page("t", "", std::string(text)));
    ASSERT_EQ(memo->normalized, text);
    const MemoText whole(*memo);
    const MemoText chunk(*memo, memo->chunks[0]);
    for (const auto term : terms) {
      SCOPED_TRACE(std::string(text) + " / " + std::string(term));
      const std::string_view root = relation_root_view(term);
      for (const WordText* t :
           {static_cast<const WordText*>(&whole), static_cast<const WordText*>(&chunk)}) {
        EXPECT_EQ(t->term_matches(term), reader_term_matches_text(text, term));
        EXPECT_EQ(t->has_word(term), split.has_word(term));
        EXPECT_EQ(t->has_word_with_root(root), split.has_word_with_root(root));
      }
    }
  }
}

TEST(PageMemo, QuestionMatcherOneAutomatonAgreesWithEachTest) {
  std::vector<std::string> terms = {"gym", "hiking", "road trip", "camped", "x-ray", "lakes"};
  for (int i = 0; i < 70; ++i) terms.push_back("word" + std::to_string(i));
  const std::vector<std::string> phrases = {"went hiking", "road trip to", "word3 word4"};
  QuestionMatcher many;
  const auto many_terms = many.add_terms(terms);
  const auto many_phrases = many.add_phrases(phrases);
  many.finish();
  QuestionMatcher few;
  const std::vector<std::string> head(terms.begin(), terms.begin() + 6);
  const auto few_terms = few.add_terms(head);
  const auto few_phrases = few.add_phrases(phrases);
  few.finish();
  for (const std::string_view text :
       {"we went hiking on a road trip to the lakes", "camping at the gym with x ray", "",
        "word3 word4 word69 words10 xword5"}) {
    SCOPED_TRACE(text);
    const auto memo = build_page_memo(body_page("t", "", std::string(text)));
    const MemoText t(*memo);
    std::vector<char> a, b, split;
    many.match(t, a);
    few.match(t, b);
    many.match(ReaderText(text), split);  // any text, without the memo's hashes
    EXPECT_EQ(split, a);
    for (std::size_t i = 0; i < head.size(); ++i) {
      EXPECT_EQ(a[many_terms[i]], b[few_terms[i]]) << head[i];
      EXPECT_EQ(a[many_terms[i]] != 0, reader_term_matches_text(text, head[i])) << head[i];
    }
    for (std::size_t i = 6; i < terms.size(); ++i)
      EXPECT_EQ(a[many_terms[i]] != 0, reader_term_matches_text(text, terms[i])) << terms[i];
    for (std::size_t i = 0; i < phrases.size(); ++i)
      EXPECT_EQ(a[many_phrases[i]], b[few_phrases[i]]) << phrases[i];
  }
}

TEST(PageMemo, ExcerptWrittenFromThePage) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  const WikiPage pages[] = {
      mixed_page(),
      body_page("cut", "T", std::string(256, 'a') + euro + euro + euro + "tail"),
      body_page("blank", "  ", "\n\t lead  and\u00a0trail \n"),
      body_page("big", "Big", std::string(5'000'000, 'x')),
      body_page("long", std::string(300, 'y') + e_acute, "body"),
      body_page("multi", "T", std::string(258, 'b') + " " + e_acute + e_acute + e_acute),
  };
  for (const auto& page : pages) {
    const auto raw = reader_chunks_for_page(page);
    for (std::size_t c = 0; c < raw.size(); ++c) {
      SCOPED_TRACE(page.id + " chunk " + std::to_string(c));
      // What collapsing the whole chunk and cutting at 260 characters gives.
      std::string collapsed;
      for (const auto w : white_space_words(raw[c])) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += w;
        if (collapsed.size() > 4 * 260) break;
      }
      const std::string excerpt = reader_chunk_excerpt(page, c);
      EXPECT_EQ(excerpt, first_chars(collapsed, 260));
      EXPECT_LE(core::scalar_count(excerpt), 260u);
    }
  }
}

TEST(ReaderMemos, BuiltOnceAndSharedByThreads) {
  std::vector<WikiPage> pages;
  for (int i = 0; i < 40; ++i)
    pages.push_back(body_page("p" + std::to_string(i), "Page", "hiking trip " + std::to_string(i)));
  const ReaderMemos memos;
  EXPECT_EQ(memos.built_count(), 0u);
  std::vector<std::vector<const PageMemo*>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < pages.size(); ++i) seen[t].push_back(&memos.of(pages, i));
      });
    }
  }
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(memos.built_count(), pages.size());
  EXPECT_EQ(memos.built(3).get(), seen[0][3]);
  EXPECT_GT(memos.memory_bytes(), 0u);
  // A source over the table reads its memos; one without builds its own for pages outside it.
  const MemoSource source(memos, pages);
  EXPECT_EQ(&source.of(pages[5]), seen[0][5]);
  const WikiPage outside = pages[5];
  EXPECT_NE(&source.of(outside), seen[0][5]);
  EXPECT_EQ(&source.of(outside), &source.of(outside));
}

TEST(ReaderMemos, CarriedOverForUnchangedPages) {
  std::vector<WikiPage> before;
  for (int i = 0; i < 5; ++i)
    before.push_back(body_page("p" + std::to_string(i), "Page", "text " + std::to_string(i)));
  auto old_table = std::make_unique<ReaderMemos>();
  const ReaderMemos& old_memos = *old_table;
  for (const std::size_t i : {0, 1, 2, 4}) (void)old_memos.of(before, i);  // 3 never read
  // The refresh dropped p0, changed p2, added p5 and moved the others up.
  std::vector<WikiPage> after = {before[1], body_page("p2", "Page", "changed"), before[3],
                                 before[4], body_page("p5", "Page", "new")};
  const std::vector<std::size_t> previous = {1, ReaderMemos::kNoPosition, 3, 4,
                                             ReaderMemos::kNoPosition};
  const ReaderMemos new_memos;
  (void)new_memos.of(after, 3);  // already built here: kept
  const PageMemo* own = new_memos.built(3).get();
  new_memos.carry_from(old_memos, previous, after.size());
  EXPECT_EQ(new_memos.built(0), old_memos.built(1));
  EXPECT_EQ(new_memos.built(1), nullptr);
  EXPECT_EQ(new_memos.built(2), nullptr);  // its old memo was never built
  EXPECT_EQ(new_memos.built(3).get(), own);
  EXPECT_EQ(new_memos.built(4), nullptr);
  EXPECT_EQ(new_memos.of(after, 1).normalized, "page changed");
  // The carried memo outlives the table it came from.
  old_table.reset();
  EXPECT_EQ(new_memos.of(after, 0).normalized, "page text 1");
  // A previous table nobody read carries nothing.
  const ReaderMemos unread, fresh;
  fresh.carry_from(unread, previous, after.size());
  EXPECT_EQ(fresh.built_count(), 0u);
}

}  // namespace
}  // namespace zentova::memory
