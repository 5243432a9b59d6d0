#include "modules/zentova-memory/model/relation_resolution.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/memory_workers.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"

namespace zentova::memory {
namespace {

struct InlineRule {
  std::string_view type;
  std::initializer_list<std::string_view> context_phrases;
  std::initializer_list<std::string_view> text_phrases;
};

// A person pointing at an organization.
const std::array<InlineRule, 4> kPersonToOrganization{{
    {"founded",
     {"founder of", "founder", "founded", "founding", "incorporates", "incorporated", "started",
      "begins recruiting founding"},
     {"founder"}},
    {"advises",
     {"advisor", "adviser", "advisory", "advises", "advised", "advising", "mentor", "board advisor",
      "advisory board"},
     {}},
    {"invested_in",
     {"investor in",         "invested in",
      "investment in",       "led seed",
      "led pre-seed",        "led series",
      "early backer",        "backer of",
      "backer in",           "angel",
      "portfolio company",   "board seat",
      "board observer",      "seed round for",
      "seed round in",       "pre-seed investment",
      "series a investment", "series b investment",
      "series c investment", "participated in"},
     {}},
    {"works_at",
     {"works at", "joined", "serves as", "senior engineer", "engineer at", "ceo", "cto", "vp",
      "head of", "lead"},
     {}},
}};

// An organization pointing at a person.
const std::array<InlineRule, 4> kOrganizationToPerson{{
    {"founded_by",
     {"founder", "founded", "founding", "cofound", "co-founder", "incorporated", "started",
      "launched"},
     {}},
    {"advised_by",
     {"advisor", "adviser", "advisory", "advises", "advised", "advising", "mentor",
      "board observer"},
     {}},
    {"invested_by",
     {"investor", "investors", "invested", "investment",   "backed",
      "backing",  "backer",    "backers",  "funding",      "seed round",
      "pre-seed", "series a",  "series b", "series c",     "round closed",
      "led by",   "co-lead",   "co lead",  "participated", "participation from",
      "syndicate"},
     {}},
    {"employs",
     {"employee", "employs", "team", "hired", "head of", "vp", "engineer", "operator", "works",
      "joined"},
     {}},
}};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

std::string match_inline_relation_rule(std::string_view context, std::string_view page_text,
                                       const std::array<InlineRule, 4>& rules,
                                       std::string_view fallback) {
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < 520 && end < page_text.size(); ++chars)
    core::decode_utf8_at(page_text, end);
  const std::string_view head = page_text.substr(0, end);
  for (const auto& rule : rules) {
    if (contains_any(context, rule.context_phrases) || contains_any(head, rule.text_phrases))
      return std::string(rule.type);
  }
  return std::string(fallback);
}

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+';
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_candidate_kind(MemoryEntityKind kind) {
  return kind == MemoryEntityKind::Person || kind == MemoryEntityKind::Place ||
         kind == MemoryEntityKind::Organization || kind == MemoryEntityKind::Project;
}

std::string strip_md(std::string text) {
  while (text.size() >= 3 && text.compare(text.size() - 3, 3, ".md") == 0)
    text.resize(text.size() - 3);
  return text;
}

// ---- Aho-Corasick over the terms of all mention candidates ------------------------------------

class TermAutomaton {
 public:
  explicit TermAutomaton(const std::vector<std::string>& terms) : nodes_(1) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      int node = 0;
      for (const char ch : terms[t]) {
        const auto c = static_cast<unsigned char>(ch);
        int next = child(node, c);
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_[node].children.emplace_back(c, next);
          nodes_.emplace_back();
          nodes_.back().depth = nodes_[node].depth + 1;
        }
        node = next;
      }
      nodes_[node].term = static_cast<int>(t);
    }
    // Breadth-first failure and output links.
    std::vector<int> queue;
    for (auto& [c, next] : nodes_[0].children) queue.push_back(next);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int node = queue[head];
      for (const auto& [c, next] : nodes_[node].children) {
        int f = nodes_[node].fail;
        while (f > 0 && child(f, c) < 0) f = nodes_[f].fail;
        const int via = child(f, c);
        nodes_[next].fail = (via >= 0 && via != next) ? via : 0;
        const int fail = nodes_[next].fail;
        nodes_[next].output = nodes_[fail].term >= 0 ? fail : nodes_[fail].output;
        queue.push_back(next);
      }
    }
  }

  // Calls emit(term, start, end) for every occurrence of every term, overlapping ones included.
  template <class Emit>
  void scan(std::string_view text, Emit&& emit) const {
    int node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      int next = child(node, c);
      while (next < 0 && node > 0) {
        node = nodes_[node].fail;
        next = child(node, c);
      }
      node = next < 0 ? 0 : next;
      for (int out = nodes_[node].term >= 0 ? node : nodes_[node].output; out > 0;
           out = nodes_[out].output) {
        emit(static_cast<std::size_t>(nodes_[out].term), i + 1 - nodes_[out].depth, i + 1);
      }
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> children;
    int fail = 0;
    int output = 0;  // nearest proper suffix node that ends a term; 0 for none
    int term = -1;
    std::size_t depth = 0;
  };
  int child(int node, unsigned char c) const {
    for (const auto& [k, next] : nodes_[node].children)
      if (k == c) return next;
    return -1;
  }
  std::vector<Node> nodes_;
};

bool points_to(const std::vector<MemoryRelation>& relations, const MentionCandidate& candidate) {
  for (const auto& r : relations) {
    if (r.target_page_id && *r.target_page_id == candidate.id) return true;
    if (core::ascii_iequals(r.target, candidate.id)) return true;
    if (r.target_title && core::ascii_iequals(*r.target_title, candidate.title)) return true;
  }
  return false;
}

}  // namespace

// The candidates with their distinct terms and the automaton over them.
struct RelationLookups::Candidates {
  std::vector<MentionCandidate> list;
  std::vector<std::string> term_texts;
  std::vector<std::vector<std::size_t>> term_of;     // per candidate, in term order
  std::vector<std::vector<std::size_t>> term_users;  // per term, candidates in list order
  std::unique_ptr<TermAutomaton> automaton;
};

RelationLookups::RelationLookups(const std::vector<WikiPage>& pages,
                                 const RelationLookups* previous) {
  names_.reserve(pages.size() * 4);
  titles_.reserve(pages.size());
  last_.reserve(pages.size());
  std::vector<MentionCandidate> candidates;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    names_[core::unicode_lower(page.id)] = page.id;
    names_[core::unicode_lower(page.slug)] = page.id;
    names_[core::unicode_lower(page.title)] = page.id;
    names_[strip_md(core::unicode_lower(page.relative_path))] = page.id;
    titles_[page.id] = page.title;
    last_[page.id] = Last{p, page.entity_kind};
    if (auto candidate = mention_candidate(page)) candidates.push_back(std::move(*candidate));
  }
  if (previous != nullptr && previous->candidates_->list == candidates) {
    candidates_ = previous->candidates_;
    return;
  }
  auto built = std::make_shared<Candidates>();
  std::unordered_map<std::string, std::size_t> term_index;
  for (const auto& candidate : candidates) {
    auto& terms = built->term_of.emplace_back();
    for (const auto& term : candidate.terms) {
      auto [it, inserted] = term_index.emplace(term, built->term_texts.size());
      if (inserted) built->term_texts.push_back(term);
      terms.push_back(it->second);
    }
  }
  built->term_users.resize(built->term_texts.size());
  for (std::size_t c = 0; c < candidates.size(); ++c)
    for (const auto t : built->term_of[c]) built->term_users[t].push_back(c);
  built->list = std::move(candidates);
  built->automaton = std::make_unique<TermAutomaton>(built->term_texts);
  candidates_ = std::move(built);
}

RelationLookups::~RelationLookups() = default;

const std::string* RelationLookups::page_id_named(const std::string& lowered) const {
  const auto found = names_.find(lowered);
  return found == names_.end() ? nullptr : &found->second;
}

const std::string* RelationLookups::title_of(const std::string& id) const {
  const auto found = titles_.find(id);
  return found == titles_.end() ? nullptr : &found->second;
}

std::optional<std::size_t> RelationLookups::last_with_id(const std::string& id) const {
  const auto found = last_.find(id);
  if (found == last_.end()) return std::nullopt;
  return found->second.position;
}

std::optional<MemoryEntityKind> RelationLookups::kind_of(const std::string& id) const {
  const auto found = last_.find(id);
  if (found == last_.end()) return std::nullopt;
  return found->second.kind;
}

const std::vector<MentionCandidate>& RelationLookups::candidates() const {
  return candidates_->list;
}

bool RelationLookups::same_candidates(const RelationLookups& other) const {
  return candidates_ == other.candidates_ || candidates_->list == other.candidates_->list;
}

std::optional<MentionCandidate> mention_candidate(const WikiPage& page) {
  if (!is_candidate_kind(page.entity_kind)) return std::nullopt;
  MentionCandidate candidate{page.id, page.title, page.entity_kind, entity_terms(page)};
  if (candidate.terms.empty()) return std::nullopt;
  return candidate;
}

std::uint64_t mention_term_hash(std::string_view term) {
  // Kept only in this process's load cache.
  return std::hash<std::string_view>{}(term);
}

namespace {

// Phase 5 for one source page: a derived relation for each candidate its mention text names and
// it does not point to yet. `starts` is scratch, one empty list per term.
void add_mention_relations(WikiPage& source, const RelationLookups& lookups,
                           const RelationLookups::Candidates& candidates,
                           std::vector<std::vector<std::size_t>>& starts,
                           std::vector<std::uint64_t>* found_terms) {
  const std::string text = mention_text(source);
  std::vector<std::size_t> touched_terms;
  candidates.automaton->scan(text, [&](std::size_t term, std::size_t start, std::size_t) {
    if (starts[term].empty()) touched_terms.push_back(term);
    starts[term].push_back(start);
  });
  if (found_terms != nullptr) {
    found_terms->clear();
    for (const auto t : touched_terms)
      found_terms->push_back(mention_term_hash(candidates.term_texts[t]));
    std::sort(found_terms->begin(), found_terms->end());
  }
  if (touched_terms.empty()) return;
  std::vector<std::size_t> touched_candidates;
  for (const auto t : touched_terms)
    for (const auto c : candidates.term_users[t]) touched_candidates.push_back(c);
  std::sort(touched_candidates.begin(), touched_candidates.end());
  touched_candidates.erase(std::unique(touched_candidates.begin(), touched_candidates.end()),
                           touched_candidates.end());

  // The first accepted mention of each candidate, by the candidate's term order and, within a
  // term, the left-to-right scan that resumes after each occurrence.
  struct Found {
    std::size_t candidate;
    MentionMatch match;
  };
  std::vector<Found> found;
  for (const auto c : touched_candidates) {
    const MentionCandidate& target = candidates.list[c];
    if (target.id == source.id) continue;
    std::optional<MentionMatch> accepted;
    for (const auto t : candidates.term_of[c]) {
      const auto& list = starts[t];  // ascending
      const std::string& term = candidates.term_texts[t];
      std::size_t resume = 0;
      for (const auto start : list) {
        if (start < resume) continue;
        resume = start + term.size();
        if (mention_occurrence_accepted(text, term, start, start + term.size())) {
          accepted = MentionMatch{start, start + term.size()};
          break;
        }
      }
      if (accepted) break;
    }
    if (accepted) found.push_back(Found{c, *accepted});
  }
  for (const auto t : touched_terms) starts[t].clear();
  if (found.empty()) return;

  // The search text of the page before this step adds anything, made when a rule set may read it.
  std::optional<std::string> search_text;
  for (const auto& f : found) {
    const auto kind = candidates.list[f.candidate].kind;
    if ((source.entity_kind == MemoryEntityKind::Person &&
         kind == MemoryEntityKind::Organization) ||
        (source.entity_kind == MemoryEntityKind::Organization &&
         kind == MemoryEntityKind::Person)) {
      search_text = searchable_page_text(source);
      break;
    }
  }
  for (const auto& f : found) {
    const MentionCandidate& target = candidates.list[f.candidate];
    if (points_to(source.relations, target)) continue;
    const std::string context = context_window(text, f.match.start, f.match.end);
    MemoryRelation relation;
    relation.relation =
        infer_inline_relation_type(source.entity_kind, target.kind, context,
                                   search_text ? std::string_view(*search_text) : "");
    relation.target = target.id;
    relation.target_page_id = target.id;
    const std::string* title = lookups.title_of(target.id);
    relation.target_title = title != nullptr ? *title : target.title;
    relation.context = context;
    relation.derived = true;
    source.relations.push_back(std::move(relation));
  }
}

// Pages per thread below which resolution stays on fewer threads.
constexpr std::size_t kPagesPerThread = 64;

}  // namespace

std::string infer_inline_relation_type(MemoryEntityKind source, MemoryEntityKind target,
                                       std::string_view context, std::string_view page_text) {
  using K = MemoryEntityKind;
  const auto plain = [&]() -> std::string {
    switch (target) {
      case K::Person:
        return "mentions_person";
      case K::Place:
        return "mentions_place";
      case K::Organization:
        return "mentions_organization";
      case K::Project:
        return "mentions_project";
      default:
        return "mentions";
    }
  };
  if (source == K::Meeting) return target == K::Person ? "attended" : "topic";
  if (source == K::Person && target == K::Organization) {
    return match_inline_relation_rule(core::unicode_lower(context), core::unicode_lower(page_text),
                                      kPersonToOrganization, "affiliated_with");
  }
  if (source == K::Organization && target == K::Person) {
    return match_inline_relation_rule(core::unicode_lower(context), core::unicode_lower(page_text),
                                      kOrganizationToPerson, "mentions_person");
  }
  return plain();
}

bool has_ambiguous_entity_suffix(std::string_view term, std::string_view following) {
  for (std::size_t pos = 0; pos < term.size();) {
    if (core::is_unicode_white_space(core::decode_utf8_at(term, pos))) return false;
  }
  if (term.find("labs") != std::string_view::npos) return false;
  // The next word: leading white space skipped, then up to the next white space.
  std::size_t word_start = following.size();
  for (std::size_t pos = 0; pos < following.size();) {
    const std::size_t at = pos;
    if (!core::is_unicode_white_space(core::decode_utf8_at(following, pos))) {
      word_start = at;
      break;
    }
  }
  std::size_t word_end = following.size();
  for (std::size_t pos = word_start; pos < following.size();) {
    const std::size_t at = pos;
    if (core::is_unicode_white_space(core::decode_utf8_at(following, pos))) {
      word_end = at;
      break;
    }
  }
  std::string_view word = following.substr(word_start, word_end - word_start);
  // Strip every leading and trailing character that is no ASCII letter or digit.
  std::size_t a = 0;
  while (a < word.size() && !is_ascii_alnum(static_cast<unsigned char>(word[a]))) ++a;
  std::size_t b = word.size();
  while (b > a && !is_ascii_alnum(static_cast<unsigned char>(word[b - 1]))) --b;
  const std::string stripped = core::ascii_lower(word.substr(a, b - a));
  return stripped == "lab" || stripped == "labs";
}

std::string reduce_markdown_links(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = body.find('[', pos);
    if (open == std::string_view::npos) break;
    if (open + 1 < body.size() && body[open + 1] == '[') {
      out.append(body.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    const std::size_t close = body.find(']', open + 1);
    if (close == std::string_view::npos) break;
    if (close + 1 < body.size() && body[close + 1] == '(') {
      const std::size_t paren = body.find(')', close + 2);
      if (paren == std::string_view::npos) break;
      out.append(body.substr(pos, open - pos));
      out.append(body.substr(open + 1, close - open - 1));
      pos = paren + 1;
      continue;
    }
    out.append(body.substr(pos, close + 1 - pos));
    pos = close + 1;
  }
  out.append(body.substr(pos));
  return out;
}

std::string mention_text(const WikiPage& page) {
  std::string text = page.title;
  text += '\n';
  text += page.summary;
  text += '\n';
  text += reduce_markdown_links(page.body);
  text += '\n';
  for (std::size_t i = 0; i < page.tags.size(); ++i) {
    if (i > 0) text += ' ';
    text += page.tags[i];
  }
  text += '\n';
  for (std::size_t i = 0; i < page.aliases.size(); ++i) {
    if (i > 0) text += ' ';
    text += page.aliases[i];
  }
  return core::unicode_lower(text);
}

bool mention_occurrence_accepted(std::string_view text, std::string_view term, std::size_t start,
                                 std::size_t end) {
  if (start > 0 && is_word_byte(static_cast<unsigned char>(text[start - 1]))) return false;
  if (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) return false;
  return !has_ambiguous_entity_suffix(term, text.substr(end));
}

std::optional<MentionMatch> first_accepted_mention(std::string_view text,
                                                   const std::vector<std::string>& terms) {
  for (const auto& term : terms) {
    if (term.empty()) continue;
    for (std::size_t from = 0;;) {
      const std::size_t at = text.find(term, from);
      if (at == std::string_view::npos) break;
      if (mention_occurrence_accepted(text, term, at, at + term.size()))
        return MentionMatch{at, at + term.size()};
      from = at + term.size();
    }
  }
  return std::nullopt;
}

void resolve_marked_relations(std::vector<WikiPage>& pages, const RelationLookups& lookups,
                              const std::vector<char>& marked,
                              std::vector<std::vector<std::uint64_t>>* mention_terms) {
  std::vector<std::size_t> which;
  for (std::size_t p = 0; p < pages.size(); ++p)
    if (marked[p]) which.push_back(p);
  const std::size_t chunks = (which.size() + kPagesPerThread - 1) / kPagesPerThread;
  const auto each = [&](auto&& f) {
    parallel_for(chunks, 1, [&](std::size_t chunk) {
      const std::size_t end = std::min(which.size(), (chunk + 1) * kPagesPerThread);
      for (std::size_t i = chunk * kPagesPerThread; i < end; ++i) f(which[i]);
    });
  };
  // Targets: by name, then titles by id.
  each([&](std::size_t p) {
    for (auto& r : pages[p].relations) {
      if (!r.target_page_id) {
        if (const std::string* id = lookups.page_id_named(core::unicode_lower(r.target)))
          r.target_page_id = *id;
      }
      if (!r.target_title && r.target_page_id) {
        if (const std::string* title = lookups.title_of(*r.target_page_id)) r.target_title = *title;
      }
    }
  });
  // Links derived from the body take their type from the kinds of their two pages and the search
  // text (as the targets left it) of the last page with the source's id.
  const auto retyped = [&](const MemoryRelation& r) {
    return r.derived && r.relation == "references" && r.target_page_id &&
           lookups.kind_of(*r.target_page_id).has_value();
  };
  std::vector<char> text_needed(pages.size(), 0);
  for (const auto p : which) {
    const auto& relations = pages[p].relations;
    if (std::any_of(relations.begin(), relations.end(), retyped))
      text_needed[*lookups.last_with_id(pages[p].id)] = 1;
  }
  std::vector<std::string> texts(pages.size());
  each([&](std::size_t p) {
    if (text_needed[p]) texts[p] = searchable_page_text(pages[p]);
  });
  // A needed text of a page not marked (a caller's fault) is made here, as the pages stand.
  for (std::size_t p = 0; p < pages.size(); ++p)
    if (text_needed[p] && !marked[p]) texts[p] = searchable_page_text(pages[p]);
  each([&](std::size_t p) {
    WikiPage& page = pages[p];
    for (auto& r : page.relations) {
      if (!retyped(r)) continue;
      r.relation =
          infer_inline_relation_type(page.entity_kind, *lookups.kind_of(*r.target_page_id),
                                     r.context.value_or(""), texts[*lookups.last_with_id(page.id)]);
    }
  });
  texts = {};
  if (mention_terms != nullptr) mention_terms->resize(pages.size());
  const RelationLookups::Candidates& candidates = *lookups.candidates_;
  if (candidates.list.empty()) {
    if (mention_terms != nullptr)
      for (const auto p : which) (*mention_terms)[p].clear();
    return;
  }
  parallel_for(chunks, 1, [&](std::size_t chunk) {
    std::vector<std::vector<std::size_t>> starts(candidates.term_texts.size());
    const std::size_t end = std::min(which.size(), (chunk + 1) * kPagesPerThread);
    for (std::size_t i = chunk * kPagesPerThread; i < end; ++i) {
      const std::size_t p = which[i];
      add_mention_relations(pages[p], lookups, candidates, starts,
                            mention_terms != nullptr ? &(*mention_terms)[p] : nullptr);
    }
  });
}

std::vector<char> pages_mentioning(const std::vector<WikiPage>& pages,
                                   const std::vector<char>& which,
                                   const std::vector<std::string>& terms) {
  std::vector<char> out(pages.size(), 0);
  if (terms.empty()) return out;
  const TermAutomaton automaton(terms);
  parallel_for(pages.size(), kPagesPerThread, [&](std::size_t p) {
    if (!which[p]) return;
    bool any = false;
    automaton.scan(mention_text(pages[p]),
                   [&](std::size_t, std::size_t, std::size_t) { any = true; });
    out[p] = any;
  });
  return out;
}

std::vector<WikiPage> resolve_relations(std::vector<WikiPage> pages) {
  const RelationLookups lookups(pages);
  resolve_marked_relations(pages, lookups, std::vector<char>(pages.size(), 1));
  return pages;
}

std::vector<std::string> seed_page_names(const WikiPage& page) {
  std::vector<std::string> names;
  names.push_back(normalize_query_text(page.title));
  std::string slug = page.slug;
  std::replace(slug.begin(), slug.end(), '/', ' ');
  std::replace(slug.begin(), slug.end(), '-', ' ');
  names.push_back(normalize_query_text(slug));
  std::string path = strip_md(page.relative_path);
  std::replace(path.begin(), path.end(), '/', ' ');
  std::replace(path.begin(), path.end(), '-', ' ');
  names.push_back(normalize_query_text(path));
  for (const auto& alias : page.aliases) names.push_back(normalize_query_text(alias));
  return names;
}

std::size_t seed_page_score(std::string_view normalized_query, const WikiPage& page) {
  std::size_t best = 0;
  for (const auto& normalized : seed_page_names(page)) {
    if (normalized.size() < 3 || normalized.size() <= best) continue;
    if (contains_normalized_phrase(normalized_query, normalized)) best = normalized.size();
  }
  return best;
}

const WikiPage* find_seed_page(const std::vector<WikiPage>& pages, std::string_view query) {
  const std::string normalized = normalize_query_text(query);
  const WikiPage* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& page : pages) {
    if (page.archived) continue;
    const std::size_t score = seed_page_score(normalized, page);
    if (score == 0) continue;
    if (best == nullptr || score > best_score ||
        (score == best_score && page.title.size() >= best->title.size())) {
      best = &page;
      best_score = score;
    }
  }
  return best;
}

}  // namespace zentova::memory
