#include "modules/zentova-memory/search/reader_query.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "modules/zentova-memory/model/answer_shapes.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"

namespace zentova::memory {
namespace {

using Words = std::initializer_list<std::string_view>;

bool in(std::string_view word, Words words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool has(std::string_view n, std::string_view part) {
  return n.find(part) != std::string_view::npos;
}
bool has_any(std::string_view n, Words parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return has(n, p); });
}
bool starts(std::string_view n, std::string_view prefix) {
  return n.size() >= prefix.size() && n.substr(0, prefix.size()) == prefix;
}
bool ends(std::string_view n, std::string_view suffix) {
  return n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix;
}

// The anchor words a generic word stands for; empty for most.
std::vector<std::string_view> generic_expansion(std::string_view word) {
  if (in(word, {"now", "still", "current", "currently"}))
    return {"active", "valid", "latest", "recent", "updated"};
  if (in(word, {"lately", "recently"})) return {"current", "recent", "latest", "updated"};
  if (in(word, {"recent", "latest"}))
    return {"recent", "latest", "current", "updated", "advancement", "advancements", "trend"};
  if (in(word, {"recommend", "interesting", "recommendation", "recommendations"}))
    return {"interest", "interested", "field", "preference"};
  return {};
}

bool is_list_position_word(std::string_view w) {
  if (in(w, {"last", "next", "first", "second", "third", "fourth", "fifth", "sixth", "seventh",
             "eighth", "ninth", "tenth"}))
    return true;
  const bool digit = std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digit && (ends(w, "st") || ends(w, "nd") || ends(w, "rd") || ends(w, "th"));
}

}  // namespace

bool is_reader_generic_query_term(std::string_view w) {
  switch (w.size()) {
    case 3:
      return in(w, {"now", "ago", "day", "tip"});
    case 4:
      return in(w, {"chat", "some", "find", "give", "long", "many", "much", "days", "week", "year",
                    "tips", "idea"});
    case 5:
      return in(w, {"chats", "check", "still", "weeks", "month", "years", "count", "ideas"});
    case 6:
      return in(w, {"remind", "recent", "latest", "lately", "months", "number"});
    case 7:
      return in(w, {"current", "mention", "tonight", "weekend"});
    case 8:
      return in(w, {"previous", "checking", "recently", "provided"});
    case 9:
      return in(w, {"recommend", "currently", "mentioned"});
    case 11:
      return w == "interesting";
    case 12:
      return w == "conversation";
    case 13:
      return w == "conversations";
    case 14:
      return w == "recommendation";
    case 15:
      return w == "recommendations";
    default:
      return false;
  }
}

bool is_reader_question_verb(std::string_view w) {
  switch (w.size()) {
    case 2:
      return w == "am";
    case 3:
      return in(w, {"can", "did", "has", "are", "was"});
    case 4:
      return in(w, {"does", "have", "were"});
    case 5:
      return in(w, {"could", "would", "might"});
    case 6:
      return w == "should";
    default:
      return false;
  }
}

bool is_reader_action_anchor_term(std::string_view w) {
  switch (w.size()) {
    case 3:
      return in(w, {"led", "buy"});
    case 4:
      return w == "lead";
    case 5:
      return in(w, {"order", "spend", "spent"});
    case 6:
      return in(w, {"manage", "bought", "attend"});
    case 7:
      return in(w, {"leading", "managed", "ordered", "receive"});
    case 8:
      return in(w, {"managing", "purchase", "received", "attended"});
    case 9:
      return w == "purchased";
    case 11:
      return w == "participate";
    case 12:
      return w == "participated";
    default:
      return false;
  }
}

std::vector<std::string> reader_query_phrases(const std::vector<std::string>& words) {
  std::vector<std::string_view> p;
  for (const auto& w : words) {
    if (!is_reader_generic_query_term(w)) p.push_back(w);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    std::string phrase = std::string(p[i]) + ' ' + std::string(p[i + 1]);
    if (phrase.size() > 7) out.push_back(std::move(phrase));
  }
  for (std::size_t i = 0; i + 2 < p.size(); ++i) {
    std::string phrase =
        std::string(p[i]) + ' ' + std::string(p[i + 1]) + ' ' + std::string(p[i + 2]);
    if (phrase.size() > 11) out.push_back(std::move(phrase));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> reader_action_anchor_terms(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : words) {
    if (!is_reader_action_anchor_term(t)) continue;
    push_unique_token(out, seen, t);
    for (const auto& d : reader_term_derivations(t)) push_unique_token(out, seen, d);
  }
  return out;
}

std::vector<std::string> reader_specific_anchor_terms(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : words) {
    if (is_reader_generic_query_term(t) || is_reader_action_anchor_term(t) ||
        is_reader_question_verb(t))
      continue;
    push_unique_token(out, seen, t);
    for (const auto& d : reader_term_derivations(t)) {
      if (!is_reader_generic_query_term(d) && !is_reader_question_verb(d))
        push_unique_token(out, seen, d);
    }
  }
  return out;
}

ReaderQueryProfile reader_query_profile(std::string_view question) {
  ReaderQueryProfile q;
  const std::string n = normalize_query_text(question);
  q.query_terms = query_tokens(n);
  const auto words = white_space_words(n);
  q.first_person = std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return in(w, {"i", "me", "my", "we", "our", "mine", "ours"});
  });
  bool current =
      has(n, " current ") || starts(n, "current ") ||
      has_any(n, {"currently", "latest", "most recent", "right now", "these days", "now "}) ||
      ends(n, " now") || has(n, " still ");
  q.asks_sequence = has_any(n, {"timeline", "sequence", "in order", "came first", "came next",
                                "what happened first", "what happened next"});
  q.mentions_service = has_any(n, {"service", "platform", "provider"}) || has(n, "app ") ||
                       ends(n, " app") || has_any(n, {"software", "tool "});
  q.asks_recent_service = q.mentions_service && has_any(n, {"lately", "recently", "these days"});
  q.asks_duration = has_any(
      n, {"how long", "how much time", "duration", "how many days", "how many weeks",
          "how many months", "how many years", "days ago", "weeks ago", "months ago", "years ago"});
  q.asks_count = has_any(n, {"how many", "number of", "count of"});
  q.asks_frequency = has_any(n, {"how often", "frequency", "how frequently"});
  q.asks_personal_count =
      q.asks_count && has_any(n, {"have i ", "did i ", "worked on", "currently leading",
                                  "participated in", "bought", "purchased", "passed since"});
  q.asks_date = has(n, " when ") || starts(n, "when ") ||
                has_any(n, {"what date", "which date", "how many months", "how many days",
                            "how many weeks", "how many years"});
  q.asks_weekday = has(n, "day of the week") || starts(n, "what day ") || has(n, " what day ") ||
                   starts(n, "which day ") || has(n, " which day ") ||
                   contains_weekday_answer_shape(n);
  q.asks_example = has_any(
      n, {"example", "for example", "which show", "what show", "which movie", "what movie"});
  q.asks_subject_count = q.asks_count && has_any(n, {"subject", "subjects", "participant",
                                                     "participants", "study", "journal"});
  q.asks_list_position =
      std::any_of(q.query_terms.begin(), q.query_terms.end(),
                  [](const std::string& w) { return is_list_position_word(w); }) ||
      has_any(n, {"other four", "other 4", "in the list", "from the list"});
  q.asks_recommendation = has_any(n, {"recommend", "suggest", "advice", "prefer", "should i",
                                      "find interesting", "might find interesting"});
  if (q.asks_recommendation) {
    q.asks_research_recommendation =
        std::any_of(q.query_terms.begin(), q.query_terms.end(), [](const std::string& w) {
          return in(w, {"paper", "papers", "study", "studies", "article", "articles", "dataset",
                        "datasets", "workshop", "workshops", "symposium", "symposia", "resource",
                        "resources", "conference", "conferences", "publication", "publications"});
        });
    current =
        current && (starts(n, "what is ") || starts(n, "what are ") || starts(n, "which is ") ||
                    starts(n, "which are ") || starts(n, "who is ") || starts(n, "who are "));
  }
  q.addresses_assistant = has_any(
      n, {"you ", " your ", "assistant", "what did you", "which did you", "you recommend",
          "you suggested", "you provided", "you gave", "you mention", "you tell", "you said"});
  std::unordered_set<std::string> seen;
  for (const auto& t : q.query_terms) {
    if (!is_reader_generic_query_term(t)) {
      push_unique_token(q.anchor_terms, seen, t);
      for (const auto& d : reader_term_derivations(t)) push_unique_token(q.anchor_terms, seen, d);
    } else {
      for (const auto e : generic_expansion(t)) push_unique_token(q.anchor_terms, seen, e);
    }
  }
  q.phrases = reader_query_phrases(q.query_terms);
  q.asks_current_value = current && !q.asks_count;
  return q;
}

}  // namespace zentova::memory
