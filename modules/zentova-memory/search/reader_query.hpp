#pragma once

// The reader's reading of a question: its concrete anchor words, its phrases and the kind of
// answer it asks for, plus the word lists that decide which question words are generic, verbs
// of the question, or actions.

#include <string>
#include <string_view>
#include <vector>

namespace zentova::memory {

struct ReaderQueryProfile {
  std::vector<std::string> anchor_terms;  // unique, in order of first appearance
  std::vector<std::string> query_terms;   // query_tokens of the normalised question
  std::vector<std::string> phrases;       // ascending, unique
  bool asks_current_value = false;
  bool asks_sequence = false;
  bool mentions_service = false;
  bool asks_recent_service = false;
  bool asks_duration = false;
  bool asks_count = false;
  bool asks_personal_count = false;
  bool asks_frequency = false;
  bool asks_date = false;
  bool asks_weekday = false;
  bool asks_example = false;
  bool asks_subject_count = false;
  bool asks_list_position = false;
  bool asks_recommendation = false;
  bool asks_research_recommendation = false;
  bool addresses_assistant = false;
  bool first_person = false;
};

// Never fails: an empty or unusable question gives empty lists and every flag false.
ReaderQueryProfile reader_query_profile(std::string_view question);

// One of the 46 generic question words ("now", "many", "recently"...), exact comparison.
bool is_reader_generic_query_term(std::string_view word);
// Two- and three-word phrases of the non-generic words (over 7 and over 11 characters).
std::vector<std::string> reader_query_phrases(const std::vector<std::string>& words);

// One of the 14 question verbs ("am", "did", "have", "should"...).
bool is_reader_question_verb(std::string_view word);
// One of the 22 action words ("bought", "attended", "led"...).
bool is_reader_action_anchor_term(std::string_view word);
// The action words of the question, each followed by its reader derivations.
std::vector<std::string> reader_action_anchor_terms(const std::vector<std::string>& words);
// The content words (neither generic, action nor question verb), each followed by its reader
// derivations that are neither generic nor question verbs.
std::vector<std::string> reader_specific_anchor_terms(const std::vector<std::string>& words);

}  // namespace zentova::memory
