#pragma once

// Answer-shape detectors: small tests on a normalised text (lower-case ASCII letters, digits,
// single blanks) that say which kind of answer it carries (a duration, a count, a weekday, a
// list, a recommendation, an outdoor trip...). None normalises again.

#include <cstdint>
#include <string_view>

#include "modules/zentova-memory/model/reader_text.hpp"

namespace zentova::memory {

bool contains_list_answer_shape(std::string_view text);
bool contains_duration_answer_shape(std::string_view text);
bool contains_quantity_answer_shape(std::string_view text);
bool contains_temporal_answer_shape(std::string_view text);
bool contains_weekday_answer_shape(std::string_view text);
bool contains_frequency_answer_shape(std::string_view text);
bool contains_example_answer_shape(std::string_view text);
bool contains_assistant_answer_shape(std::string_view text);
bool contains_named_count_answer_shape(std::string_view text);
bool contains_usage_action_shape(std::string_view text);
bool contains_current_or_lifecycle_shape(std::string_view text);
bool contains_project_or_work_item_shape(std::string_view text);
bool contains_work_item_progress_shape(std::string_view text);
bool contains_preference_or_advice_memory_shape(std::string_view text);
bool contains_personal_interest_or_expertise_shape(std::string_view text);
bool contains_research_resource_recommendation_shape(std::string_view text);
bool contains_outdoor_trip_shape(std::string_view text);
bool contains_community_event_shape(std::string_view text);
bool contains_constructed_artifact_shape(std::string_view text);

// Every detector at once over a text split once. The first fourteen are the evidence labels in
// their order.
enum AnswerShape : std::uint32_t {
  kShapeDuration = 1u << 0,
  kShapeQuantity = 1u << 1,
  kShapeWeekday = 1u << 2,
  kShapeExample = 1u << 3,
  kShapeNamedCount = 1u << 4,
  kShapeList = 1u << 5,
  kShapeFrequency = 1u << 6,
  kShapeTemporal = 1u << 7,
  kShapeCurrentness = 1u << 8,
  kShapeAssistant = 1u << 9,
  kShapePersonalInterest = 1u << 10,
  kShapeResourceRecommendation = 1u << 11,
  kShapeWorkItem = 1u << 12,
  kShapeWorkItemProgress = 1u << 13,
  kShapeUsageAction = 1u << 14,
  kShapePreferenceOrAdvice = 1u << 15,
  kShapeOutdoorTrip = 1u << 16,
  kShapeCommunityEvent = 1u << 17,
  kShapeConstructedArtifact = 1u << 18,
};
inline constexpr int kEvidenceShapeLabels = 14;
// The label of bit `index` (0 to 13): "duration", "quantity", ... "work_item_progress".
std::string_view evidence_shape_label(int index);

std::uint32_t answer_shapes_of(const ReaderText& text);

}  // namespace zentova::memory
