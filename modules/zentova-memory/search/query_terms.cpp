#include "modules/zentova-memory/search/query_terms.hpp"

#include <algorithm>
#include <array>

#include "modules/zentova-memory/model/query_text.hpp"

namespace zentova::memory {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

using Words = std::vector<std::string_view>;

Words relationship_synonyms(std::string_view w) {
  if (w == "romantic") return {"partner", "relationship"};
  if (w == "wife" || w == "spouse" || w == "husband" || w == "boyfriend" || w == "girlfriend")
    return {"partner", "romantic", "relationship"};
  if (w == "partner") return {"girlfriend", "boyfriend", "spouse", "romantic", "relationship"};
  return {};
}

std::string_view ordinal_number(std::string_view w) {
  static constexpr std::array<std::array<std::string_view, 3>, 10> kOrdinals{{
      {"1st", "first", "1"},
      {"2nd", "second", "2"},
      {"3rd", "third", "3"},
      {"4th", "fourth", "4"},
      {"5th", "fifth", "5"},
      {"6th", "sixth", "6"},
      {"7th", "seventh", "7"},
      {"8th", "eighth", "8"},
      {"9th", "ninth", "9"},
      {"10th", "tenth", "10"},
  }};
  for (const auto& row : kOrdinals) {
    if (row[0] == w || row[1] == w) return row[2];
  }
  return {};
}

Words topical_synonyms(std::string_view w) {
  if (w == "conference" || w == "conferences")
    return {"workshop", "workshops", "symposium", "symposia",
            "research", "event",     "events",    "field"};
  if (w == "publication" || w == "publications")
    return {"paper", "papers",  "article",     "articles",     "research",
            "study", "studies", "advancement", "advancements", "field"};
  if (w == "project" || w == "projects")
    return {"research",   "study",       "studies",  "analysis",
            "initiative", "initiatives", "campaign", "experiment"};
  if (w == "participated") return {"participate", "attended"};
  if (w == "purchase" || w == "purchased") return {"buy", "bought"};
  if (w == "buy") return {"bought", "purchase", "purchased"};
  if (w == "bought") return {"buy", "purchased"};
  if (w == "received") return {"receive", "ordered"};
  if (w == "ordered") return {"order", "received"};
  if (w == "used" || w == "using") return {"use", "listening", "watching", "working"};
  if (one_of<5>(w, {"app", "tool", "service", "platform", "provider"}))
    return {"using", "used", "subscription", "software"};
  if (w == "stream" || w == "streaming")
    return {"listen", "listening", "songs", "music", "platform", "app"};
  if (one_of<5>(w, {"replace", "replaced", "replacement", "exchange", "exchanged"}))
    return {"return", "returned", "new", "updated"};
  if (w == "return" || w == "returned") return {"replacement", "replaced", "exchange", "exchanged"};
  if (w == "spend") return {"spent"};
  if (w == "spent") return {"spend"};
  if (w == "often" || w == "frequency" || w == "frequently")
    return {"times", "twice", "three", "weekly", "week"};
  if (w == "field") return {"domain", "research", "working"};
  if (w == "worked") return {"work", "working"};
  if (w == "lead") return {"led", "leading"};
  if (w == "led") return {"lead", "leading"};
  if (w == "leading") return {"lead", "led"};
  return {};
}

void sort_unique(std::vector<std::string>& words) {
  std::stable_sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

std::string strip_repeated(std::string_view word, std::string_view suffix) {
  while (ends_with(word, suffix)) word.remove_suffix(suffix.size());
  return std::string(word);
}

}  // namespace

std::vector<std::string_view> wellbeing_query_derivations(std::string_view w) {
  if (w == "bed" || w == "bedtime") return {"sleep", "rest", "recovery", "nightly"};
  if (w == "nap" || w == "naps") return {"napping", "sleep", "rest", "recovery"};
  if (w == "drowsy" || w == "insomnia") return {"sleep", "rest", "fatigue"};
  if (w == "recovery") return {"sleep", "rest", "restorative"};
  return {};
}

std::vector<std::string> query_term_derivations(std::string_view w) {
  std::vector<std::string> out;
  for (const auto d : relationship_synonyms(w)) out.emplace_back(d);
  for (const auto d : wellbeing_query_derivations(w)) out.emplace_back(d);
  std::string root = derive_relation_root(w);
  if (root != w) out.push_back(std::move(root));
  const std::size_t n = w.size();
  if (n >= 5 && ends_with(w, "s")) out.push_back(strip_repeated(w, "s"));
  if (n >= 5 && ends_with(w, "ed")) out.push_back(strip_repeated(w, "ed"));
  if (n >= 6 && ends_with(w, "ing")) out.push_back(strip_repeated(w, "ing"));
  if (n <= 4) {
    if (!ends_with(w, "s")) out.push_back(std::string(w) + "s");
    out.push_back(std::string(w) + "ing");
  }
  sort_unique(out);
  // A stripped form can coincide with the word only through repeated suffixes, never here; the
  // word is still kept out as promised.
  out.erase(std::remove(out.begin(), out.end(), w), out.end());
  return out;
}

std::vector<std::string> reader_term_derivations(std::string_view w) {
  std::vector<std::string> out = query_term_derivations(w);
  if (const auto number = ordinal_number(w); !number.empty()) out.emplace_back(number);
  for (const auto d : topical_synonyms(w)) out.emplace_back(d);
  sort_unique(out);
  return out;
}

std::unordered_set<std::string> relation_term_vocabulary(const std::vector<WikiPage>& pages) {
  // Relation types repeat across pages: each distinct one is split once.
  std::unordered_set<std::string_view> names;
  for (const auto& page : pages) {
    for (const auto& relation : page.relations) names.insert(relation.relation);
  }
  std::unordered_set<std::string> out;
  for (const std::string_view name : names) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
      if (i == name.size() || name[i] == '_' || name[i] == '-') {
        if (i > start) out.emplace(name.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  return out;
}

bool is_relation_anchor_stopword(std::string_view word) {
  if (is_query_stopword(word)) return true;
  static constexpr std::array<std::string_view, 11> kExtra{"a",  "by", "of", "an",    "or",   "in",
                                                           "at", "to", "on", "which", "shall"};
  return one_of(word, kExtra);
}

bool token_matches_relation_term(std::string_view token, std::string_view term) {
  if (token == term) return true;
  if (token.size() < 4) return false;
  return term.find(token) != std::string_view::npos || token.find(term) != std::string_view::npos;
}

namespace {

std::vector<std::string_view> blank_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool question_word_rule(const std::vector<std::string_view>& words) {
  static constexpr std::array<std::string_view, 6> kQuestionWords{"who",  "how",   "what",
                                                                  "when", "where", "which"};
  if (words.size() < 2) return false;
  return std::any_of(words.begin(), words.end(),
                     [](std::string_view w) { return one_of(w, kQuestionWords); });
}

}  // namespace

bool query_is_relation_like(std::string_view query,
                            const std::unordered_set<std::string>& vocabulary) {
  const std::string normalized = normalize_query_text(query);
  const auto words = blank_words(normalized);
  if (question_word_rule(words)) return true;
  if (vocabulary.empty()) return false;
  for (const auto word : words) {
    if (word.size() < 4 || is_relation_anchor_stopword(word)) continue;
    const std::string key(word);
    if (vocabulary.count(key) != 0) return true;
    if (vocabulary.count(derive_relation_root(word)) != 0) return true;
    for (const auto& term : vocabulary) {
      if (token_matches_relation_term(word, term)) return true;
    }
  }
  return false;
}

bool query_is_relation_like(std::string_view query, const std::vector<WikiPage>& pages) {
  const std::string normalized = normalize_query_text(query);
  if (question_word_rule(blank_words(normalized))) return true;
  return query_is_relation_like(query, relation_term_vocabulary(pages));
}

}  // namespace zentova::memory
