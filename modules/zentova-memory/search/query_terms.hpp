#pragma once

// Word forms of query words (roots, inflections, synonym rows) and the test that decides
// whether a question is about relations between pages.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// The sleep and rest synonyms of a word; empty for every other word.
std::vector<std::string_view> wellbeing_query_derivations(std::string_view word);
// Synonyms, the root, stripped or inflected forms; sorted, unique, never the word itself.
std::vector<std::string> query_term_derivations(std::string_view word);
// query_term_derivations plus ordinal numbers and topical synonyms; sorted and unique.
std::vector<std::string> reader_term_derivations(std::string_view word);

// The parts of every relation name split at "_" and "-", as written.
std::unordered_set<std::string> relation_term_vocabulary(const std::vector<WikiPage>& pages);
// A search stopword or one of "a", "by", "of", "an", "or", "in", "at", "to", "on", "which",
// "shall".
bool is_relation_anchor_stopword(std::string_view word);
bool token_matches_relation_term(std::string_view token, std::string_view term);
bool query_is_relation_like(std::string_view query, const std::vector<WikiPage>& pages);
// The same test against a vocabulary already built.
bool query_is_relation_like(std::string_view query,
                            const std::unordered_set<std::string>& vocabulary);

}  // namespace zentova::memory
