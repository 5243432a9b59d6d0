#include "testsupport/memory_corpus/memory_corpus.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_file.hpp"

namespace zentova::testsupport {
namespace {

using memory::MemoryFact;
using memory::MemoryRelation;
using memory::MemoryValue;
using memory::TimelineEntry;
using memory::WikiFrontmatter;

constexpr std::string_view kOnsets[] = {"b", "d", "f", "g",  "k",  "l",  "m",  "n",  "p",  "r",
                                        "s", "t", "v", "br", "st", "tr", "pl", "gr", "ch", "sh"};
constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea"};
constexpr std::string_view kCodas[] = {"", "", "n", "r", "l", "s", "t", "m", "nd", "rk"};
constexpr std::string_view kFirstNames[] = {"Dana", "Sam",  "Alex", "Jordan", "Priya", "Chen",
                                            "Maya", "Liam", "Noor", "Ines",   "Omar",  "Ruth"};
constexpr std::string_view kLastNames[] = {"Whitfield", "Ortega", "Nakamura", "Okafor",   "Berg",
                                           "Lindqvist", "Haddad", "Moreau",   "Kowalski", "Reyes"};
constexpr std::string_view kForeignNames[] = {"M\xC3\xBCller",
                                              "Zo\xC3\xAB",
                                              "\xC5\x81ukasz",
                                              "Nguy\xE1\xBB\x85n",
                                              "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
                                              "\xE7\x8E\x8B\xE4\xBC\x9F"};
constexpr std::string_view kAreas[] = {"work/design",  "work/platform", "life/outdoors",
                                       "health/sleep", "life/home",     "work/hiring",
                                       "learning/ml",  "finance/tax"};
constexpr std::string_view kCategories[] = {"notes", "technical", "preference", "people",
                                            "trips", "gear",      "reading",    "meetings"};
constexpr std::string_view kRelations[] = {"reports_to", "works_with", "part_of",
                                           "manages",    "uses",       "mentor"};
constexpr std::string_view kSuffixes[] = {"s", "ed", "ing", "es"};

class Vocabulary {
 public:
  explicit Vocabulary(std::uint64_t seed) {
    std::mt19937_64 rng(seed ^ 0x5eedULL);
    std::set<std::string> seen;
    while (words_.size() < 6000) {
      std::string w;
      const int syllables = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < syllables; ++s) {
        w += kOnsets[rng() % std::size(kOnsets)];
        w += kVowels[rng() % std::size(kVowels)];
        w += kCodas[rng() % std::size(kCodas)];
      }
      if (w.size() < 3 || !seen.insert(w).second) continue;
      words_.push_back(w);
    }
    double total = 0;
    for (std::size_t r = 0; r < words_.size(); ++r) {
      total += 1.0 / std::pow(static_cast<double>(r + 1), 1.07);
      cumulative_.push_back(total);
    }
  }
  const std::string& zipf(std::mt19937_64& rng) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
    return words_[static_cast<std::size_t>(it - cumulative_.begin())];
  }
  const std::string& at(std::size_t rank) const { return words_[rank % words_.size()]; }
  std::size_t size() const { return words_.size(); }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

std::string capitalized(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// What the page generator needs to know of the other pages.
struct PageSeed {
  std::size_t index = 0;
  std::uint64_t seed = 0;
  std::string id;
  std::string title;
  bool person = false;
  bool archived = false;
  std::string fact_word;  // planted "<word> code" value, empty when none
  std::string fact_answer;
  std::string rare_word;                  // planted once in the body
  std::optional<std::size_t> reports_to;  // person page index
};

class Generator {
 public:
  Generator(const std::filesystem::path& root, const MemoryCorpusOptions& options)
      : root_(root), options_(options), vocabulary_(options.seed), rng_(options.seed) {}

  PageSeed make_seed(std::size_t index, const std::vector<PageSeed>& earlier) {
    PageSeed s;
    s.index = index;
    s.seed = rng_();
    std::mt19937_64 rng(s.seed);
    s.id = "page-" + std::to_string(index);
    s.person = rng() % 10 == 0;
    s.archived = rng() % 100 < 3;
    if (s.person) {
      const bool foreign = rng() % 50 == 0;
      s.title = std::string(kFirstNames[rng() % std::size(kFirstNames)]) + " " +
                std::string(foreign ? kForeignNames[rng() % std::size(kForeignNames)]
                                    : kLastNames[rng() % std::size(kLastNames)]) +
                " " + capitalized(vocabulary_.at(3000 + index));
      std::vector<std::size_t> people;
      for (const auto& e : earlier)
        if (e.person) people.push_back(e.index);
      if (!people.empty() && rng() % 10 < 6) s.reports_to = people[rng() % people.size()];
    } else {
      s.title = capitalized(vocabulary_.zipf(rng)) + " " + vocabulary_.zipf(rng) + " " +
                vocabulary_.at(1000 + rng() % 5000);
    }
    if (rng() % 10 < 3) {
      s.fact_word = vocabulary_.at(2000 + rng() % 4000) + std::to_string(index);
      s.fact_answer = vocabulary_.zipf(rng);
    }
    s.rare_word = "zq" + vocabulary_.at(index * 7 + 11) + std::to_string(index);
    return s;
  }

  std::string page_text(const PageSeed& s, const std::vector<PageSeed>& all,
                        std::uint64_t variant) {
    std::mt19937_64 rng(s.seed ^ (variant * 0x9e3779b97f4a7c15ULL));
    const auto word = [&]() -> std::string {
      std::string w = vocabulary_.zipf(rng);
      if (rng() % 6 == 0) w += kSuffixes[rng() % std::size(kSuffixes)];
      return w;
    };
    const auto sentence = [&](std::size_t words) {
      std::string out = capitalized(word());
      for (std::size_t i = 1; i < words; ++i) out += " " + word();
      return out + ".";
    };
    const auto other = [&]() -> const PageSeed& { return all[rng() % all.size()]; };

    WikiFrontmatter fm;
    fm.id = s.id;
    fm.title = s.title;
    fm.entity_kind = s.person ? memory::MemoryEntityKind::Person : memory::MemoryEntityKind::Note;
    fm.area = std::string(kAreas[rng() % std::size(kAreas)]);
    fm.category = s.person ? "people" : std::string(kCategories[rng() % std::size(kCategories)]);
    fm.importance = rng() % 2 ? "high" : "normal";
    fm.source = "generated";
    fm.summary = sentence(8 + rng() % 8);
    for (std::size_t i = rng() % 3; i > 0; --i) fm.tags.push_back(vocabulary_.zipf(rng));
    if (rng() % 3 == 0) fm.aliases.push_back(capitalized(word()) + " " + word());
    for (std::size_t i = rng() % 3; i > 0; --i)
      fm.facts.push_back(MemoryFact{capitalized(word()), sentence(4), std::nullopt});
    if (!s.fact_word.empty()) {
      MemoryValue v;
      v.kind = memory::MemoryValueKind::Fact;
      v.key = s.fact_word + "-code";
      v.summary = "The " + s.fact_word + " code is " + s.fact_answer + ".";
      v.text = sentence(12);
      fm.values.push_back(std::move(v));
    }
    for (std::size_t i = rng() % 2; i > 0; --i) {
      MemoryValue v;
      v.key = word();
      v.summary = sentence(6);
      v.text = sentence(14) + "\n" + sentence(10);
      fm.values.push_back(std::move(v));
    }
    if (s.reports_to) {
      MemoryRelation r;
      r.relation = "reports_to";
      r.target = all[*s.reports_to].title;  // by title
      r.context = s.title + " reports to " + all[*s.reports_to].title + " since spring.";
      fm.relations.push_back(std::move(r));
    }
    for (std::size_t i = rng() % 3; i > 0; --i) {
      MemoryRelation r;
      r.relation = std::string(kRelations[rng() % std::size(kRelations)]);
      const auto& target = other();
      r.target = rng() % 2 ? target.id : target.title;  // by id or by title
      if (rng() % 2) r.context = sentence(8);
      r.confidence = static_cast<std::uint8_t>(rng() % 100);
      fm.relations.push_back(std::move(r));
    }
    for (std::size_t i = rng() % 3; i > 0; --i)
      fm.timeline.push_back(TimelineEntry{
          "2024-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10),
          sentence(6),
          {},
          {},
          {}});
    fm.archived = s.archived;
    fm.created_at = "2024-01-01T00:00:00+00:00";
    fm.updated_at = "2024-0" + std::to_string(1 + rng() % 9) + "-" +
                    std::to_string(10 + rng() % 18) + "T12:00:00+00:00";

    std::string body = "# " + s.title + "\n\n";
    bool rare_placed = false;
    while (body.size() < options_.body_bytes) {
      switch (rng() % 6) {
        case 0:
          body += "## " + capitalized(word()) + " " + word() + "\n\n";
          break;
        case 1:
          for (std::size_t i = 2 + rng() % 3; i > 0; --i) body += "- " + sentence(5) + "\n";
          body += "\n";
          break;
        case 2:
          body += sentence(10) + " See [[" + other().title + "]] and [" + word() + "](" +
                  other().id + ".md).\n\n";
          break;
        case 3:
          if (rng() % 8 == 0) {
            body += "No " + vocabulary_.zipf(rng) + " metrics are not tracked.\n\n";
            break;
          }
          [[fallthrough]];
        default:
          body += sentence(12 + rng() % 10) + " " + sentence(8);
          if (!rare_placed) {
            body += " The " + s.rare_word + " stays.";
            rare_placed = true;
          }
          body += "\n\n";
      }
    }
    auto text = memory::format_frontmatter(fm, body, root_ / "wiki" / "page.md");
    return text ? *text : std::string();
  }

  std::filesystem::path path_for(const PageSeed& s) const {
    return root_ / "wiki" / (s.person ? "people" : "notes") / (s.id + ".md");
  }

  const Vocabulary& vocabulary() const { return vocabulary_; }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::filesystem::path root_;
  MemoryCorpusOptions options_;
  Vocabulary vocabulary_;
  std::mt19937_64 rng_;
};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Kept per corpus for later edits (one corpus per process at a time is enough for the tests).
struct CorpusState {
  std::unique_ptr<Generator> generator;
  std::vector<PageSeed> seeds;
};
std::map<std::string, CorpusState>& states() {
  static std::map<std::string, CorpusState> all;
  return all;
}

// Reader questions: questions whose answer needs dates, timelines or relations read off several
// pages, each with a decoy that matches the question's words better than any answer does.
constexpr std::string_view kActivities[] = {"hiking", "kayaking", "climbing", "cycling", "swimming",
                                            "skiing", "fishing",  "camping",  "running", "sailing"};
constexpr std::string_view kHeldThings[] = {"job",    "apartment",    "phone plan", "gym",
                                            "doctor", "bank",         "dentist",    "team",
                                            "bike",   "car insurance"};
constexpr std::string_view kProjects[] = {"renovation", "thesis", "garden",  "course",
                                          "migration",  "novel",  "podcast", "move",
                                          "training",   "audit"};
constexpr std::string_view kBought[] = {"laptop", "sofa",  "tent",   "camera", "piano",
                                        "car",    "watch", "kettle", "guitar", "telescope"};
constexpr std::string_view kEvents[] = {"party",    "concert",  "wedding", "interview", "recital",
                                        "marathon", "workshop", "dinner",  "launch",    "reunion"};
constexpr std::string_view kLists[] = {"packing",  "grocery", "reading", "gift", "chores",
                                       "shopping", "todo",    "bucket",  "wish", "errand"};
constexpr std::string_view kRecommended[] = {"book",  "restaurant", "film", "podcast", "hotel",
                                             "album", "trail",      "cafe", "course",  "tool"};
constexpr std::string_view kOrdinals[] = {"first", "second", "third", "fourth", "fifth"};
constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

std::string two_digits(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

struct ReaderDate {
  int year = 2024;
  unsigned month = 1;
  unsigned day = 1;
  std::string text() const {
    return std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day);
  }
  std::string_view weekday() const {
    const std::chrono::sys_days d{std::chrono::year{year} / std::chrono::month{month} /
                                  std::chrono::day{day}};
    return kWeekdays[std::chrono::weekday{d}.c_encoding()];
  }
};

// `count` distinct dates in increasing order, between 2019 and 2025.
std::vector<ReaderDate> increasing_dates(std::mt19937_64& rng, std::size_t count) {
  std::set<std::string> seen;
  std::vector<ReaderDate> out;
  while (out.size() < count) {
    ReaderDate d{2019 + static_cast<int>(rng() % 7), 1 + static_cast<unsigned>(rng() % 12),
                 1 + static_cast<unsigned>(rng() % 28)};
    if (seen.insert(d.text()).second) out.push_back(d);
  }
  std::sort(out.begin(), out.end(),
            [](const ReaderDate& a, const ReaderDate& b) { return a.text() < b.text(); });
  return out;
}

struct ReaderPage {
  WikiFrontmatter fm;
  std::string body;
  std::string fact;  // a line of the body that holds the planted fact
  bool answer = false;
};

class ReaderPlanter {
 public:
  ReaderPlanter(const std::filesystem::path& root, MemoryCorpus& corpus,
                std::vector<std::size_t> filler, std::uint64_t seed)
      : root_(root), corpus_(corpus), filler_(std::move(filler)), rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }

  ReaderPage page(const std::string& title, const std::string& summary) {
    ReaderPage p;
    p.fm.id = "reader-" + std::to_string(serial_++);
    p.fm.title = title;
    p.fm.area = "life/journal";
    p.fm.category = "notes";
    p.fm.importance = "normal";
    p.fm.source = "generated";
    p.fm.summary = summary;
    return p;
  }

  // A dated answer page: the date in `relevantAt`, a timeline entry and the body sentence.
  ReaderPage dated(const std::string& title, const ReaderDate& date, const std::string& sentence) {
    ReaderPage p = page(title, sentence);
    p.fm.relevant_at = date.text();
    p.fm.created_at = p.fm.updated_at = date.text() + "T12:00:00+00:00";  // written that day
    p.fm.timeline.push_back(TimelineEntry{date.text(), sentence, {}, {}, {}});
    p.body = "# " + title + "\n\n" + sentence + "\n";
    p.fact = sentence;
    p.answer = true;
    return p;
  }

  // The decoy repeats the question's words; no date in its text, written on some day of the same
  // years.
  ReaderPage decoy(const std::string& title, const std::string& words) {
    ReaderPage p = page(title, words + ": notes and tips.");
    p.fm.created_at = p.fm.updated_at = increasing_dates(rng_, 1)[0].text() + "T12:00:00+00:00";
    p.fm.tags = {"guide"};
    p.body = "# " + title + "\n\n";
    for (int i = 0; i < 4; ++i) p.body += words + ". More about " + words + ".\n";
    return p;
  }

  // Writes the pages (each over a filler page while any is left) and adds the question.
  void plant(std::string kind, std::string question, std::vector<ReaderPage> pages) {
    MemoryCorpusQuery q{std::move(kind), std::move(question), {}, {}};
    for (auto& p : pages) {
      const std::string id = *p.fm.id;
      auto text = memory::format_frontmatter(p.fm, p.body, root_ / "wiki" / "page.md");
      const auto path = root_ / "wiki" / "reader" / (id + ".md");
      if (next_filler_ < filler_.size()) {
        auto& old = corpus_.pages[filler_[next_filler_++]];
        std::error_code ec;
        const auto old_size = std::filesystem::file_size(old.path, ec);
        if (!ec) corpus_.bytes -= old_size;
        std::filesystem::remove(old.path, ec);
        old = MemoryCorpusPage{id, *p.fm.title, path, false};
      } else {
        corpus_.pages.push_back(MemoryCorpusPage{id, *p.fm.title, path, false});
      }
      const std::string written = text ? *text : std::string();
      write_file(path, written);
      corpus_.bytes += written.size();
      if (p.answer) {
        q.planted.push_back(id);
        q.planted_facts.push_back(p.fact);
      }
    }
    corpus_.queries.push_back(std::move(q));
  }

  std::size_t replaced() const { return next_filler_; }

 private:
  std::filesystem::path root_;
  MemoryCorpus& corpus_;
  std::vector<std::size_t> filler_;
  std::size_t next_filler_ = 0;
  std::mt19937_64 rng_;
  std::size_t serial_ = 0;
};

void plant_reader_questions(const Vocabulary& vocabulary, MemoryCorpus& corpus,
                            const std::vector<PageSeed>& seeds, std::uint64_t seed) {
  // Filler: live note pages that no query is about, in a seeded order.
  std::set<std::string> wanted;
  for (const auto& q : corpus.queries) wanted.insert(q.planted.begin(), q.planted.end());
  std::vector<std::size_t> filler;
  for (std::size_t i = 0; i < seeds.size() && i < corpus.pages.size(); ++i)
    if (!seeds[i].person && !seeds[i].archived && !wanted.count(seeds[i].id)) filler.push_back(i);
  std::mt19937_64 order(seed * 131 + 3);
  std::shuffle(filler.begin(), filler.end(), order);
  ReaderPlanter planter(corpus.root, corpus, std::move(filler), seed * 977 + 5);
  auto& rng = planter.rng();

  for (std::size_t i = 0; i < 80; ++i) {
    const std::string place = capitalized(vocabulary.at(4200 + i * 13));  // one per question
    const std::size_t slot = (i / 8) % 10;
    std::vector<ReaderPage> pages;
    switch (i % 8) {
      case 0: {  // count: every outing is an answer
        const std::string act(kActivities[slot]);
        const auto dates = increasing_dates(rng, 2 + rng() % 5);
        for (const auto& d : dates)
          pages.push_back(planter.dated(
              capitalized(act) + " at " + place + " on " + d.text(), d,
              "On " + d.text() + " I went " + act + " at " + place + " with friends."));
        pages.push_back(planter.decoy(capitalized(act) + " at " + place + " guide",
                                      "how many times to go " + act + " at " + place));
        planter.plant("reader_count", "how many times did I go " + act + " at " + place,
                      std::move(pages));
        break;
      }
      case 1: {  // order: the stops of one trip, each dated
        const std::string act(kActivities[(slot + 3) % 10]);
        const auto dates = increasing_dates(rng, 2 + rng() % 4);
        for (std::size_t k = 0; k < dates.size(); ++k) {
          const std::string stop = capitalized(vocabulary.at(4300 + i * 13 + k));
          pages.push_back(planter.dated(stop + " " + act + " stop", dates[k],
                                        "On " + dates[k].text() + " the " + place + " " + act +
                                            " trip reached " + stop + "."));
        }
        pages.push_back(planter.decoy(place + " " + act + " trip order",
                                      "in what order the " + place + " " + act + " trip went"));
        planter.plant("reader_order",
                      "in what order did I visit the stops of the " + place + " " + act + " trip",
                      std::move(pages));
        break;
      }
      case 2: {  // current: only the newest holder is the answer
        const std::string thing(kHeldThings[slot]);
        const auto dates = increasing_dates(rng, 2 + rng() % 3);
        for (std::size_t k = 0; k < dates.size(); ++k) {
          const std::string holder = capitalized(vocabulary.at(4400 + i * 13 + k));
          auto p = planter.dated(place + " " + thing + " with " + holder, dates[k],
                                 "Since " + dates[k].text() + " my " + place + " " + thing +
                                     " is with " + holder + ".");
          p.answer = k + 1 == dates.size();
          pages.push_back(std::move(p));
        }
        pages.push_back(planter.decoy("Current " + place + " " + thing + " comparison",
                                      "my current " + place + " " + thing));
        planter.plant("reader_current", "what is my current " + place + " " + thing,
                      std::move(pages));
        break;
      }
      case 3: {  // duration: a start and an end page, sometimes a milestone between
        const std::string project(kProjects[slot]);
        const auto dates = increasing_dates(rng, 2 + rng() % 2);
        pages.push_back(planter.dated(
            "Started the " + place + " " + project, dates.front(),
            "I started the " + place + " " + project + " on " + dates.front().text() + "."));
        if (dates.size() == 3)
          pages.push_back(planter.dated(
              place + " " + project + " milestone", dates[1],
              "Halfway through the " + place + " " + project + " on " + dates[1].text() + "."));
        pages.push_back(planter.dated(
            "Finished the " + place + " " + project, dates.back(),
            "I finished the " + place + " " + project + " on " + dates.back().text() + "."));
        pages.push_back(planter.decoy("How long a " + place + " " + project + " takes",
                                      "how long did the " + place + " " + project + " take"));
        planter.plant("reader_duration", "how long did the " + place + " " + project + " take",
                      std::move(pages));
        break;
      }
      case 4: {  // when: the purchase and its delivery
        const std::string thing(kBought[slot]);
        const auto dates = increasing_dates(rng, 2);
        auto bought =
            planter.dated("Bought the " + place + " " + thing, dates[0],
                          "I bought the " + place + " " + thing + " on " + dates[0].text() + ".");
        MemoryValue v;
        v.kind = memory::MemoryValueKind::Episode;
        v.key = "purchase";
        v.summary = "Bought the " + place + " " + thing + " on " + dates[0].text() + ".";
        bought.fm.values.push_back(std::move(v));
        pages.push_back(std::move(bought));
        pages.push_back(planter.dated(
            place + " " + thing + " delivery", dates[1],
            "The " + place + " " + thing + " was delivered on " + dates[1].text() + "."));
        pages.push_back(planter.decoy(place + " " + thing + " buying guide",
                                      "when to buy the " + place + " " + thing));
        planter.plant("reader_when", "when did I buy the " + place + " " + thing, std::move(pages));
        break;
      }
      case 5: {  // weekday: the event and its invitation, both with the event's date
        const std::string event(kEvents[slot]);
        const auto date = increasing_dates(rng, 1)[0];
        pages.push_back(
            planter.dated(place + " " + event, date,
                          "The " + place + " " + event + " was on " + date.text() + "."));
        pages.push_back(planter.dated(place + " " + event + " invitation", date,
                                      "Invited to the " + place + " " + event + " on " +
                                          date.text() + " (a " + std::string(date.weekday()) +
                                          ")."));
        pages.push_back(planter.decoy(place + " " + event + " planning",
                                      "what day of the week the " + place + " " + event + " was"));
        planter.plant("reader_weekday", "what day of the week was the " + place + " " + event,
                      std::move(pages));
        break;
      }
      case 6: {  // list item: the list with its items as values, and a later update
        const std::string list(kLists[slot]);
        const auto dates = increasing_dates(rng, 2);
        const std::size_t wanted_item = rng() % 5;
        std::string items;
        auto first =
            planter.dated("My " + place + " " + list + " list", dates[0],
                          "Wrote my " + place + " " + list + " list on " + dates[0].text() + ".");
        for (std::size_t k = 0; k < 5; ++k) {
          const std::string item = vocabulary.at(4500 + i * 13 + k);
          MemoryValue v;
          v.kind = memory::MemoryValueKind::Fact;
          v.key = std::string(kOrdinals[k]) + "-item";
          v.summary = "Item " + std::to_string(k + 1) + " on the " + place + " " + list +
                      " list: " + item + ".";
          v.ordinal = static_cast<std::uint32_t>(k + 1);
          first.fm.values.push_back(std::move(v));
          first.body += std::to_string(k + 1) + ". " + item + "\n";
        }
        pages.push_back(std::move(first));
        pages.push_back(planter.dated(
            place + " " + list + " list update", dates[1],
            "On " + dates[1].text() + " I checked off the " + place + " " + list + " list."));
        pages.push_back(planter.decoy(place + " " + list + " list ideas",
                                      "the " + std::string(kOrdinals[wanted_item]) +
                                          " item on my " + place + " " + list + " list"));
        planter.plant("reader_list",
                      "what was the " + std::string(kOrdinals[wanted_item]) + " item on my " +
                          place + " " + list + " list",
                      std::move(pages));
        break;
      }
      default: {  // recommendation: a person and the item, related both ways
        const std::string thing(kRecommended[slot]);
        const std::string person =
            std::string(kFirstNames[i % std::size(kFirstNames)]) + " " + place;
        const std::string item = capitalized(vocabulary.at(4600 + i * 13)) + " " + thing;
        const auto date = increasing_dates(rng, 1)[0];
        auto who = planter.dated(person, date,
                                 person + " recommended the " + item + " on " + date.text() + ".");
        who.fm.entity_kind = memory::MemoryEntityKind::Person;
        who.fm.category = "people";
        auto what = planter.dated(
            item, date,
            "The " + item + " was recommended by " + person + " on " + date.text() + ".");
        MemoryRelation to_item;
        to_item.relation = "recommended";
        to_item.target = item;
        to_item.valid_from = date.text();
        who.fm.relations.push_back(std::move(to_item));
        MemoryRelation to_person;
        to_person.relation = "recommended_by";
        to_person.target = person;
        to_person.valid_from = date.text();
        what.fm.relations.push_back(std::move(to_person));
        pages.push_back(std::move(who));
        pages.push_back(std::move(what));
        pages.push_back(planter.decoy(thing + " recommendations from " + person,
                                      "which " + thing + " did " + person + " recommend"));
        planter.plant("reader_recommend", "which " + thing + " did " + person + " recommend",
                      std::move(pages));
        break;
      }
    }
  }
}

}  // namespace

MemoryCorpus generate_memory_corpus(const std::filesystem::path& root,
                                    const MemoryCorpusOptions& options) {
  auto& state = states()[root.string()];
  state.generator = std::make_unique<Generator>(root, options);
  state.seeds.clear();
  Generator& gen = *state.generator;
  for (std::size_t i = 0; i < options.pages; ++i)
    state.seeds.push_back(gen.make_seed(i, state.seeds));

  MemoryCorpus corpus;
  corpus.root = root;
  corpus.next_serial = options.pages;
  for (const auto& s : state.seeds) {
    const std::string text = gen.page_text(s, state.seeds, 0);
    write_file(gen.path_for(s), text);
    corpus.bytes += text.size();
    corpus.pages.push_back(MemoryCorpusPage{s.id, s.title, gen.path_for(s), s.person});
  }

  // Queries, about 300 whatever the size.
  std::mt19937_64 rng(options.seed * 31 + 7);
  std::vector<const PageSeed*> live;
  for (const auto& s : state.seeds)
    if (!s.archived) live.push_back(&s);
  if (live.empty()) return corpus;
  const auto pick = [&]() -> const PageSeed& { return *live[rng() % live.size()]; };
  const auto add = [&](std::string kind, std::string query, std::vector<std::string> planted) {
    corpus.queries.push_back(
        MemoryCorpusQuery{std::move(kind), std::move(query), std::move(planted), {}});
  };
  const auto same_title = [&](const std::string& title) {
    std::vector<std::string> ids;
    for (const auto* s : live)
      if (s->title == title) ids.push_back(s->id);
    return ids;
  };
  for (int i = 0; i < 40; ++i) {
    const auto& s = pick();
    add("title", s.title, same_title(s.title));
  }
  int facts = 0;
  for (const auto* s : live) {
    if (facts == 40) break;
    if (s->fact_word.empty() || rng() % 2) continue;
    add("fact", "what is the " + s->fact_word + " code", {s->id});
    ++facts;
  }
  for (int i = 0; i < 40; ++i) {
    const auto& s = pick();
    std::mt19937_64 page_rng(s.seed);
    add("pair", s.rare_word + " " + gen.vocabulary().at(i), {s.id});
  }
  for (int i = 0; i < 30; ++i) {
    const auto& s = pick();
    add("rare", s.rare_word, {s.id});
  }
  for (int i = 0; i < 30; ++i) add("common", gen.vocabulary().at(static_cast<std::size_t>(i)), {});
  int shorts = 0;
  for (std::size_t r = 0; r < gen.vocabulary().size() && shorts < 20; ++r) {
    if (gen.vocabulary().at(r).size() != 3) continue;
    add("short", gen.vocabulary().at(r), {});
    ++shorts;
  }
  std::map<std::size_t, std::vector<std::string>> reporters;
  for (const auto* s : live)
    if (s->reports_to && !state.seeds[*s->reports_to].archived)
      reporters[*s->reports_to].push_back(s->id);
  int relations = 0;
  for (const auto& [boss, ids] : reporters) {
    if (relations == 30) break;
    add("relation", "who reports to " + state.seeds[boss].title, ids);
    ++relations;
  }
  for (int i = 0; i < 20; ++i) {
    const auto& s = pick();
    std::string text = gen.page_text(s, state.seeds, 0);
    const std::size_t body = text.find("\n# ");
    std::string paste;
    std::size_t words = 0;
    for (std::size_t at = body == std::string::npos ? 0 : body + 3; at < text.size() && words < 50;
         ++at) {
      paste += text[at] == '\n' ? ' ' : text[at];
      if (text[at] == ' ') ++words;
    }
    add("paste", paste, {s.id});
  }
  for (const auto name : kForeignNames) {
    std::vector<std::string> ids;
    for (const auto* s : live)
      if (s->person && s->title.find(name) != std::string::npos) ids.push_back(s->id);
    add("non_ascii", std::string(name), ids);
    add("non_ascii", "who is " + std::string(name), ids);
  }
  for (int i = 0; i < 20; ++i)
    add("no_hit", "qxj" + std::to_string(i) + " vvkq" + std::to_string(i * 7), {});
  if (options.reader_questions)
    plant_reader_questions(gen.vocabulary(), corpus, state.seeds, options.seed);
  return corpus;
}

std::string apply_random_memory_edit(MemoryCorpus& corpus, std::mt19937_64& rng) {
  auto& state = states()[corpus.root.string()];
  Generator& gen = *state.generator;
  if (state.seeds.empty()) return "nothing";
  PageSeed& s = state.seeds[rng() % state.seeds.size()];
  const auto path = gen.path_for(s);
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
    case 3: {  // body rewritten in place, same file
      write_file(path, gen.page_text(s, state.seeds, rng()));
      return "edit " + s.id;
    }
    case 4:
      s.title =
          capitalized(gen.vocabulary().zipf(rng)) + " retitled " + std::to_string(rng() % 1000);
      write_file(path, gen.page_text(s, state.seeds, 0));
      return "retitle " + s.id;
    case 5: {
      PageSeed added = gen.make_seed(static_cast<std::size_t>(corpus.next_serial++), state.seeds);
      state.seeds.push_back(added);
      write_file(gen.path_for(added), gen.page_text(added, state.seeds, 0));
      corpus.pages.push_back(
          MemoryCorpusPage{added.id, added.title, gen.path_for(added), added.person});
      return "add " + added.id;
    }
    case 6:
      std::filesystem::remove(path);
      return "remove " + s.id;
    case 7:
      s.archived = !s.archived;
      write_file(path, gen.page_text(s, state.seeds, 0));
      return "archive " + s.id;
    case 8:
      write_file(path, "---\nid: [unclosed\n---\nbroken\n");
      return "break " + s.id;
    default:
      write_file(path, gen.page_text(s, state.seeds, 0));
      return "restore " + s.id;
  }
}

void write_trips_and_jobs_wiki(const std::filesystem::path& notes) {
  write_file(notes / "boots.md",
             "---\nid: boots-review\ntitle: Hiking boots review\narea: life/gear\n"
             "summary: Many hiking boots compared.\ntags: [hiking, boots]\n---\n"
             "Many hiking boots compared for hiking: the best hiking boots.\n");
  const char* places[] = {"Cedar Ridge", "Bluebell Canyon", "Mount Tamal", "Lost Lake",
                          "Pine River"};
  const char* dates[] = {"2024-03-02", "2024-04-13", "2024-05-18", "2024-06-22", "2024-08-10"};
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i + 1);
    write_file(notes / ("trip-" + n + ".md"),
               "---\nid: trip-" + n + "\ntitle: Trip to " + places[i] +
                   "\narea: life/outdoors\nsummary: Day hike at " + places[i] + ".\nrelevantAt: " +
                   dates[i] + "\n---\nOn " + dates[i] + " I went hiking on the " + places[i] +
                   " trail." + (i == 1 ? " It was one of the times I counted." : "") + "\n");
  }
  const char* jobs[][3] = {{"acme", "Acme", "2018-02-01"},
                           {"birch", "Birch", "2021-05-01"},
                           {"cobalt", "Cobalt", "2024-09-01"}};
  for (const auto& job : jobs) {
    write_file(notes / (std::string("job-") + job[0] + ".md"),
               std::string("---\nid: job-") + job[0] + "\ntitle: Job at " + job[1] +
                   "\narea: work/career\nsummary: Role at " + job[1] + ".\nrelevantAt: " + job[2] +
                   "\n---\nMy job: engineer at " + job[1] + " from " + job[2] + ".\n");
  }
}

std::string memory_corpus_queries_json(const MemoryCorpus& corpus) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& q : corpus.queries) {
    core::OrderedJson item = core::OrderedJson::object();
    item["kind"] = q.kind;
    item["query"] = q.query;
    item["planted"] = q.planted;
    out.push_back(std::move(item));
  }
  return core::dump_json(out, 2);
}

}  // namespace zentova::testsupport
