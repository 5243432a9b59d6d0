#pragma once

// The canonical text form in which questions and page texts are compared: lower-case ASCII
// letters, digits and single blanks. Also the search stopwords, query words and the whole-word
// phrase test.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zentova::memory {

// ASCII letters lower-cased and digits kept; every other character (non-ASCII included) is a
// separator, and a run of separators becomes one blank; no blank at either end.
std::string normalize_query_text(std::string_view text);

// One of the 29 fixed stopwords, compared byte for byte (case-sensitive). Allocates nothing.
bool is_query_stopword(std::string_view word);

// The words of a normalised text of at least 3 bytes that are not stopwords, in order, repeats
// kept.
std::vector<std::string_view> query_token_views(std::string_view normalized);
std::vector<std::string> query_tokens(std::string_view normalized);

// At most one inflection suffix ("ing", "ed"/"es", "s") removed. The root is always a prefix of
// the word.
std::string derive_relation_root(std::string_view word);
std::string_view relation_root_view(std::string_view word);

// Appends the trimmed candidate unless it is blank or already in `seen`.
void push_unique_token(std::vector<std::string>& tokens, std::unordered_set<std::string>& seen,
                       std::string_view candidate);

// True when the two normalised texts are equal or the phrase's words occur in the text as a run
// of whole words.
bool contains_normalized_phrase(std::string_view text, std::string_view phrase);

}  // namespace zentova::memory
