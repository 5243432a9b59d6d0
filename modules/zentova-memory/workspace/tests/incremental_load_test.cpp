// Loads through the load cache, which resolves relations again only for the pages a change can
// reach, against fresh loads: the same pages in every field after each of many random edits that
// ripple through names, kinds, mentions and shared ids; and the pages reported unchanged equal
// their earlier selves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "modules/zentova-memory/workspace/tests/workspace_test_util.hpp"

namespace zentova::memory {
namespace {

using test::put;

// One page file of the little world the edits play on.
struct Spec {
  std::string file;  // below wiki/
  std::string id;    // empty: none written (the mount id and slug make it)
  std::string title;
  std::string kind;
  std::vector<std::string> aliases;
  std::vector<std::pair<std::string, std::string>> relations;  // type, target as written
  std::string body;
  bool broken = false;
};

std::string render(const Spec& s) {
  if (s.broken) return "---\nid: [unclosed\n---\nbroken\n";
  std::string out = "---\n";
  if (!s.id.empty()) out += "id: " + s.id + "\n";
  out += "title: " + s.title + "\nentityKind: " + s.kind + "\n";
  if (!s.aliases.empty()) {
    out += "aliases:\n";
    for (const auto& a : s.aliases) out += "- " + a + "\n";
  }
  if (!s.relations.empty()) {
    out += "relations:\n";
    for (const auto& [type, target] : s.relations)
      out += "- relation: " + type + "\n  target: " + target + "\n";
  }
  return out + "---\n" + s.body + "\n";
}

constexpr const char* kKinds[] = {"person", "organization", "project", "place", "meeting", "note"};
constexpr const char* kNames[] = {"Acme Corp", "Dana Whitfield", "Sam Ortega", "Harbor Lab",
                                  "Team Sync", "Blue River",     "Acme",       "Priya"};
constexpr const char* kPhrases[] = {"works at", "founder of", "led by", "advisor to",
                                    "joined",   "met with",   "visited"};

class IncrementalLoad : public test::WikiWorkspaceTest {
 protected:
  void write(const Spec& s) { put(wiki_ / s.file, render(s)); }

  std::string random_body(std::mt19937_64& rng) {
    std::string body = "Notes " + std::to_string(rng() % 100) + ".";
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      const std::string name = kNames[rng() % std::size(kNames)];
      switch (rng() % 4) {
        case 0:
          body += " She " + std::string(kPhrases[rng() % std::size(kPhrases)]) + " " + name + ".";
          break;
        case 1:
          body += " See [[" + name + "]].";
          break;
        case 2:
          body += " A [link to " + name + "](elsewhere.md) and " + name + " labs.";
          break;
        default:
          body += " About " + name + "'s plans.";
      }
    }
    return body;
  }

  Spec random_spec(std::mt19937_64& rng) {
    Spec s;
    s.file =
        std::string(rng() % 2 ? "people/" : "notes/") + "page-" + std::to_string(serial_++) + ".md";
    if (rng() % 2) s.id = "p" + std::to_string(serial_);
    s.title = kNames[rng() % std::size(kNames)];
    if (rng() % 3 == 0) s.title += " " + std::to_string(rng() % 3);
    s.kind = kKinds[rng() % std::size(kKinds)];
    if (rng() % 3 == 0) s.aliases.push_back(kNames[rng() % std::size(kNames)]);
    for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i)
      s.relations.emplace_back(
          rng() % 2 ? "reports_to" : "part-of",
          rng() % 2 ? kNames[rng() % std::size(kNames)] : "P" + std::to_string(rng() % serial_));
    s.body = random_body(rng);
    return s;
  }

  // One random change; returns what it did.
  std::string edit(std::mt19937_64& rng) {
    if (specs_.empty() || rng() % 8 == 0) {
      specs_.push_back(random_spec(rng));
      write(specs_.back());
      return "add " + specs_.back().file;
    }
    const std::size_t at = rng() % specs_.size();
    Spec& s = specs_[at];
    std::string what;
    switch (rng() % 10) {
      case 0:
        std::filesystem::remove(wiki_ / s.file);
        what = "remove " + s.file;
        specs_.erase(specs_.begin() + static_cast<std::ptrdiff_t>(at));
        return what;
      case 1:
        s.title = kNames[rng() % std::size(kNames)];
        what = "retitle " + s.file + " as " + s.title;
        break;
      case 2:
        s.kind = kKinds[rng() % std::size(kKinds)];
        what = "kind of " + s.file + " to " + s.kind;
        break;
      case 3:
        s.aliases = {kNames[rng() % std::size(kNames)]};
        what = "alias of " + s.file;
        break;
      case 4:
        // Two pages sharing one id: the later one's title and text count.
        s.id = specs_[rng() % specs_.size()].id;
        what = "id of " + s.file + " to '" + s.id + "'";
        break;
      case 5: {
        std::filesystem::remove(wiki_ / s.file);
        s.file = "moved/page-" + std::to_string(serial_++) + ".md";
        what = "move to " + s.file;
        break;
      }
      case 6:
        s.relations.emplace_back("mentor",
                                 rng() % 2 ? std::string("acme corp") : "P" + std::to_string(at));
        what = "relation on " + s.file;
        break;
      case 7:
        s.broken = !s.broken;
        what = (s.broken ? "break " : "mend ") + s.file;
        break;
      default:
        s.body = random_body(rng);
        what = "body of " + s.file;
    }
    write(s);
    return what;
  }

  std::vector<Spec> specs_;
  std::size_t serial_ = 0;
};

TEST_F(IncrementalLoad, SameAsFreshLoadsOverRandomEdits) {
  const auto ws = workspace();
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 14; ++i) {
    specs_.push_back(random_spec(rng));
    write(specs_.back());
  }
  PageFileCache cache;
  ASSERT_TRUE(ws.load_all_pages(cache));
  std::size_t kept_total = 0;
  for (int round = 0; round < 300; ++round) {
    std::string what;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) what += edit(rng) + "; ";
    const auto before = cache.loaded;
    const auto changed = ws.load_all_pages(cache);
    ASSERT_TRUE(changed) << what;
    const auto fresh = ws.load_all_pages();
    ASSERT_TRUE(fresh);
    const auto& pages = cache.loaded->pages;
    ASSERT_EQ(pages.size(), fresh->pages.size()) << what;
    for (std::size_t p = 0; p < pages.size(); ++p)
      ASSERT_TRUE(pages[p] == fresh->pages[p]) << what << ": page " << pages[p].id;
    ASSERT_EQ(cache.loaded->skipped.size(), fresh->skipped.size()) << what;
    if (!*changed) {
      EXPECT_EQ(cache.loaded, before) << what;
      continue;
    }
    ASSERT_EQ(cache.unchanged_from.size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const std::size_t was = cache.unchanged_from[p];
      if (was == kNoPreviousPage) continue;
      ++kept_total;
      ASSERT_LT(was, before->pages.size());
      ASSERT_TRUE(before->pages[was] == pages[p]) << what << ": page " << pages[p].id;
    }
  }
  // Most pages outlive most edits.
  EXPECT_GT(kept_total, 300u * 5);
}

TEST_F(IncrementalLoad, ABodyEditLeavesPagesItDoesNotReachUnchanged) {
  const auto ws = workspace();
  const std::vector<Spec> specs = {
      {"people/dana.md", "dana", "Dana Whitfield", "person", {}, {}, "Works at Acme Corp."},
      {"orgs/acme.md", "acme", "Acme Corp", "organization", {"ACME"}, {}, "Founded by Sam."},
      {"notes/plain.md", "plain", "Plain", "note", {}, {{"mentor", "Dana Whitfield"}}, "Text."},
      {"notes/other.md", "other", "Other", "note", {}, {}, "See [[Acme Corp]]."}};
  for (const auto& s : specs) write(s);
  PageFileCache cache;
  ASSERT_TRUE(ws.load_all_pages(cache));

  const auto positions = [&] { return cache.unchanged_from; };
  // The note's body changes: only the note itself is new.
  put(wiki_ / "notes/plain.md", render({"", "plain", "Plain", "note", {}, {}, "Other text."}));
  ASSERT_TRUE(ws.load_all_pages(cache));
  // Load order: notes/other, notes/plain, orgs/acme, people/dana.
  EXPECT_EQ(positions(), (std::vector<std::size_t>{0, kNoPreviousPage, 2, 3}));

  // The organization is renamed: the pages naming it by title or mention change with it.
  put(wiki_ / "orgs/acme.md",
      render({"", "acme", "Acme Inc", "organization", {"ACME"}, {}, "Founded by Sam."}));
  ASSERT_TRUE(ws.load_all_pages(cache));
  EXPECT_EQ(positions(),
            (std::vector<std::size_t>{kNoPreviousPage, 1, kNoPreviousPage, kNoPreviousPage}));
  const auto fresh = ws.load_all_pages();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->pages == cache.loaded->pages);
}

TEST_F(IncrementalLoad, PagesSharingAnIdFollowTheLastOfThem) {
  // A link's type reads the text of the last page with its source's id: when that page goes, the
  // first page's link is typed by its own text again.
  const auto ws = workspace();
  write({"a/first.md", "twin", "First", "person", {}, {}, "See [[Acme Corp]]."});
  write({"b/second.md", "twin", "Second", "note", {}, {}, "A founder of things."});
  write({"orgs/acme.md", "acme", "Acme Corp", "organization", {}, {}, "A company."});
  PageFileCache cache;
  ASSERT_TRUE(ws.load_all_pages(cache));
  ASSERT_EQ(cache.loaded->pages[0].relations.at(0).relation, "founded");

  std::filesystem::remove(wiki_ / "b/second.md");
  ASSERT_TRUE(ws.load_all_pages(cache));
  EXPECT_EQ(cache.loaded->pages[0].relations.at(0).relation, "affiliated_with");
  EXPECT_EQ(cache.unchanged_from, (std::vector<std::size_t>{kNoPreviousPage, 2}));
  const auto fresh = ws.load_all_pages();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->pages == cache.loaded->pages);
}

}  // namespace
}  // namespace zentova::memory
