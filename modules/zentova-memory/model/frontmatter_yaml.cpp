#include "modules/zentova-memory/model/frontmatter_yaml.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

#include "core/json/reader.hpp"

namespace zentova::memory {
namespace {

using core::YamlNode;
using core::YamlOut;

// Ends a read; caught at the entry points of this file only.
struct ReadFailure {
  std::string cause;
};

[[noreturn]] void fail_at(const YamlNode& node, std::string message) {
  throw ReadFailure{std::move(message) + core::yaml_position(node)};
}

[[noreturn]] void invalid_type(const YamlNode& node, std::string_view expected) {
  fail_at(node,
          "invalid type: " + core::yaml_describe(node) + ", expected " + std::string(expected));
}

// ---- Scalars -----------------------------------------------------------------------------------

std::string read_text(const YamlNode& node) {
  if (!node.is_scalar()) invalid_type(node, "a string");
  return node.text;
}

std::optional<std::string> read_optional_text(const YamlNode& node) {
  if (node.is_null()) return std::nullopt;
  return read_text(node);
}

bool read_bool(const YamlNode& node) {
  if (const auto b = core::yaml_boolean(node)) return *b;
  invalid_type(node, "a boolean");
}

// A plain decimal integer no larger than `max` (given as 128 bits so every width fits).
Uint128 read_unsigned(const YamlNode& node, Uint128 max, std::string_view expected) {
  const std::string& t = node.text;
  const bool plain = node.is_plain() && !t.empty();
  std::string_view digits = t;
  bool negative = false;
  if (plain && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const bool all_digits =
      plain && !digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) invalid_type(node, expected);
  if (negative && digits.find_first_not_of('0') != std::string_view::npos) {
    fail_at(node, "invalid value: integer `" + t + "`, expected " + std::string(expected));
  }
  Uint128 value = 0;
  for (const char c : digits) {
    const auto d = static_cast<unsigned>(c - '0');
    if (value > (max - d) / 10) {
      fail_at(node, "invalid value: integer `" + t + "`, expected " + std::string(expected));
    }
    value = value * 10 + d;
  }
  return value;
}

std::uint8_t read_u8(const YamlNode& node) {
  return static_cast<std::uint8_t>(read_unsigned(node, 255, "u8"));
}
std::uint32_t read_u32(const YamlNode& node) {
  return static_cast<std::uint32_t>(
      read_unsigned(node, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
std::uint64_t read_u64(const YamlNode& node) {
  return static_cast<std::uint64_t>(
      read_unsigned(node, std::numeric_limits<std::uint64_t>::max(), "u64"));
}
Uint128 read_u128(const YamlNode& node) { return read_unsigned(node, ~Uint128(0), "u128"); }

std::optional<std::uint8_t> read_optional_u8(const YamlNode& node) {
  if (node.is_null()) return std::nullopt;
  return read_u8(node);
}

template <class E, std::size_t N>
E read_enum(const YamlNode& node, const NameTable<E, N>& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  if (!node.is_scalar()) invalid_type(node, "enum");
  if (const auto v = value_in(table, node.text)) return *v;
  fail_at(node, "unknown variant `" + node.text + "`, expected " + core::expected_one_of(names));
}

template <class T, class F>
std::vector<T> read_list(const YamlNode& node, F&& item) {
  std::vector<T> out;
  if (node.is_empty_plain()) return out;
  if (!node.is_sequence()) invalid_type(node, "a sequence");
  out.reserve(node.items.size());
  for (const auto& child : node.items) out.push_back(item(*child));
  return out;
}

std::vector<std::string> read_texts(const YamlNode& node) {
  return read_list<std::string>(node, read_text);
}

// ---- Records -----------------------------------------------------------------------------------

using FieldHandler = std::function<void(std::string_view, const YamlNode&)>;

// Reads a mapping record: known fields go to `on_field` once each; unknown keys are skipped with
// their values; an empty plain value reads as an empty mapping.
void read_record(const YamlNode& node, std::string_view expecting,
                 std::initializer_list<std::string_view> fields, const FieldHandler& on_field) {
  if (node.is_empty_plain()) return;
  if (!node.is_mapping()) invalid_type(node, expecting);
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : node.members) {
    if (!key->is_scalar()) continue;
    const auto it = std::find(fields.begin(), fields.end(), key->text);
    if (it == fields.end()) continue;
    const auto index = static_cast<std::size_t>(it - fields.begin());
    if (seen[index]) fail_at(*key, "duplicate field `" + key->text + "`");
    seen[index] = true;
    on_field(*it, *value);
  }
}

MemoryRelation relation_from(const YamlNode& node) {
  MemoryRelation r;
  read_record(
      node, "struct MemoryRelation",
      {"relation", "target", "targetPageId", "targetTitle", "derived", "context", "polarity",
       "strength", "confidence", "validFrom", "validUntil", "resolvedAt", "sourceConfidence",
       "userCorrection", "derivedInference", "evidence", "source", "updatedAt"},
      [&](std::string_view k, const YamlNode& v) {
        if (k == "relation")
          r.relation = read_text(v);
        else if (k == "target")
          r.target = read_text(v);
        else if (k == "targetPageId")
          r.target_page_id = read_optional_text(v);
        else if (k == "targetTitle")
          r.target_title = read_optional_text(v);
        else if (k == "derived")
          r.derived = read_bool(v);
        else if (k == "context")
          r.context = read_optional_text(v);
        else if (k == "polarity")
          r.polarity = read_optional_text(v);
        else if (k == "strength")
          r.strength = read_optional_text(v);
        else if (k == "confidence")
          r.confidence = read_optional_u8(v);
        else if (k == "validFrom")
          r.valid_from = read_optional_text(v);
        else if (k == "validUntil")
          r.valid_until = read_optional_text(v);
        else if (k == "resolvedAt")
          r.resolved_at = read_optional_text(v);
        else if (k == "sourceConfidence")
          r.source_confidence = read_optional_u8(v);
        else if (k == "userCorrection")
          r.user_correction = read_bool(v);
        else if (k == "derivedInference")
          r.derived_inference = read_bool(v);
        else if (k == "evidence")
          r.evidence = read_optional_text(v);
        else if (k == "source")
          r.source = read_optional_text(v);
        else if (k == "updatedAt")
          r.updated_at = read_optional_text(v);
      });
  return r;
}

MemoryValue value_from(const YamlNode& node) {
  MemoryValue m;
  read_record(
      node, "struct MemoryValue",
      {"id", "kind", "key", "summary", "text", "source", "ordinal", "createdAt", "updatedAt"},
      [&](std::string_view k, const YamlNode& v) {
        if (k == "id")
          m.id = read_text(v);
        else if (k == "kind")
          m.kind = read_enum(v, kValueKindNames);
        else if (k == "key")
          m.key = read_text(v);
        else if (k == "summary")
          m.summary = read_text(v);
        else if (k == "text")
          m.text = read_text(v);
        else if (k == "source")
          m.source = read_optional_text(v);
        else if (k == "ordinal")
          m.ordinal = read_u32(v);
        else if (k == "createdAt")
          m.created_at = read_optional_text(v);
        else if (k == "updatedAt")
          m.updated_at = read_optional_text(v);
      });
  return m;
}

TimelineEntry timeline_from(const YamlNode& node) {
  TimelineEntry t;
  read_record(node, "struct TimelineEntry",
              {"at", "summary", "relatedPageIds", "relatedPeople", "relatedPlaces"},
              [&](std::string_view k, const YamlNode& v) {
                if (k == "at")
                  t.at = read_text(v);
                else if (k == "summary")
                  t.summary = read_text(v);
                else if (k == "relatedPageIds")
                  t.related_page_ids = read_texts(v);
                else if (k == "relatedPeople")
                  t.related_people = read_texts(v);
                else if (k == "relatedPlaces")
                  t.related_places = read_texts(v);
              });
  return t;
}

MemoryFact fact_from(const YamlNode& node) {
  MemoryFact f;
  read_record(node, "struct MemoryFact", {"label", "value", "source"},
              [&](std::string_view k, const YamlNode& v) {
                if (k == "label")
                  f.label = read_text(v);
                else if (k == "value")
                  f.value = read_text(v);
                else if (k == "source")
                  f.source = read_optional_text(v);
              });
  return f;
}

MemoryIngestFit fit_from(const YamlNode& node) {
  MemoryIngestFit f;
  read_record(node, "struct MemoryIngestFit",
              {"area", "category", "confidence", "reason", "matchedTerms"},
              [&](std::string_view k, const YamlNode& v) {
                if (k == "area")
                  f.area = read_text(v);
                else if (k == "category")
                  f.category = read_text(v);
                else if (k == "confidence")
                  f.confidence = read_u8(v);
                else if (k == "reason")
                  f.reason = read_text(v);
                else if (k == "matchedTerms")
                  f.matched_terms = read_texts(v);
              });
  return f;
}

MemoryIngestMetadata ingest_from(const YamlNode& node) {
  MemoryIngestMetadata m;
  read_record(
      node, "struct MemoryIngestMetadata",
      {"sourcePath", "sourceKind", "decisionSource", "domainId", "sourceModifiedAt", "indexedAt",
       "destinationFolderPath", "destinationKnowledgeSection", "destinationTags", "entityKind",
       "semanticTerms", "durationMs", "totalBytes", "sampledChars", "totalChars", "sampledPages",
       "totalPages", "sampleCoveragePercent", "fit"},
      [&](std::string_view k, const YamlNode& v) {
        if (k == "sourcePath")
          m.source_path = read_text(v);
        else if (k == "sourceKind")
          m.source_kind = read_enum(v, kIngestSourceKindNames);
        else if (k == "decisionSource")
          m.decision_source = read_enum(v, kIngestDecisionSourceNames);
        else if (k == "domainId") {
          if (v.is_null())
            m.domain_id.reset();
          else
            m.domain_id = read_enum(v, kIngestDomainIdNames);
        } else if (k == "sourceModifiedAt")
          m.source_modified_at = read_optional_text(v);
        else if (k == "indexedAt")
          m.indexed_at = read_text(v);
        else if (k == "destinationFolderPath")
          m.destination_folder_path = read_text(v);
        else if (k == "destinationKnowledgeSection")
          m.destination_knowledge_section = read_enum(v, kKnowledgeSectionNames);
        else if (k == "destinationTags")
          m.destination_tags = read_texts(v);
        else if (k == "entityKind")
          m.entity_kind = read_enum(v, kEntityKindNames);
        else if (k == "semanticTerms")
          m.semantic_terms = read_texts(v);
        else if (k == "durationMs")
          m.duration_ms = read_u128(v);
        else if (k == "totalBytes")
          m.total_bytes = read_u64(v);
        else if (k == "sampledChars")
          m.sampled_chars = read_u64(v);
        else if (k == "totalChars")
          m.total_chars = read_u64(v);
        else if (k == "sampledPages")
          m.sampled_pages = read_u64(v);
        else if (k == "totalPages")
          m.total_pages = read_u64(v);
        else if (k == "sampleCoveragePercent")
          m.sample_coverage_percent = read_u8(v);
        else if (k == "fit")
          m.fit = fit_from(v);
      });
  return m;
}

WikiFrontmatter frontmatter_from(const YamlNode& node) {
  WikiFrontmatter f;
  read_record(node, "struct WikiFrontmatter", {"id",
                                               "title",
                                               "slug",
                                               "entityKind",
                                               "recordKind",
                                               "horizon",
                                               "knowledge_section",
                                               "area",
                                               "category",
                                               "importance",
                                               "source",
                                               "aliases",
                                               "tags",
                                               "summary",
                                               "facts",
                                               "values",
                                               "relations",
                                               "timeline",
                                               "ingest",
                                               "archived",
                                               "relevantAt",
                                               "expiresAt",
                                               "createdAt",
                                               "updatedAt",
                                               "accessCount"},
              [&](std::string_view k, const YamlNode& v) {
                if (k == "id")
                  f.id = read_optional_text(v);
                else if (k == "title")
                  f.title = read_optional_text(v);
                else if (k == "slug")
                  f.slug = read_optional_text(v);
                else if (k == "entityKind")
                  f.entity_kind = read_enum(v, kEntityKindNames);
                else if (k == "recordKind")
                  f.record_kind = read_enum(v, kRecordKindNames);
                else if (k == "horizon")
                  f.horizon = read_enum(v, kHorizonNames);
                else if (k == "knowledge_section") {
                  if (v.is_null())
                    f.knowledge_section.reset();
                  else
                    f.knowledge_section = read_enum(v, kKnowledgeSectionNames);
                } else if (k == "area")
                  f.area = read_text(v);
                else if (k == "category")
                  f.category = read_text(v);
                else if (k == "importance")
                  f.importance = read_text(v);
                else if (k == "source")
                  f.source = read_optional_text(v);
                else if (k == "aliases")
                  f.aliases = read_texts(v);
                else if (k == "tags")
                  f.tags = read_texts(v);
                else if (k == "summary")
                  f.summary = read_text(v);
                else if (k == "facts")
                  f.facts = read_list<MemoryFact>(v, fact_from);
                else if (k == "values")
                  f.values = read_list<MemoryValue>(v, value_from);
                else if (k == "relations")
                  f.relations = read_list<MemoryRelation>(v, relation_from);
                else if (k == "timeline")
                  f.timeline = read_list<TimelineEntry>(v, timeline_from);
                else if (k == "ingest") {
                  if (v.is_null())
                    f.ingest.reset();
                  else
                    f.ingest = ingest_from(v);
                } else if (k == "archived")
                  f.archived = read_bool(v);
                else if (k == "relevantAt")
                  f.relevant_at = read_optional_text(v);
                else if (k == "expiresAt")
                  f.expires_at = read_optional_text(v);
                else if (k == "createdAt")
                  f.created_at = read_optional_text(v);
                else if (k == "updatedAt")
                  f.updated_at = read_optional_text(v);
                else if (k == "accessCount")
                  f.access_count = read_u32(v);
              });
  return f;
}

template <class T>
Result<T, std::string> guarded(const std::function<T()>& read) {
  try {
    return read();
  } catch (const ReadFailure& failure) {
    return fail(failure.cause);
  }
}

YamlOut number(std::uint64_t n) { return YamlOut::raw(std::to_string(n)); }

}  // namespace

std::string u128_to_string(Uint128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

Result<WikiFrontmatter, std::string> read_frontmatter_yaml(std::string_view yaml) {
  auto parsed = core::parse_yaml_document(yaml);
  if (!parsed) return fail(std::move(parsed.error()));
  if (*parsed == nullptr) return WikiFrontmatter{};
  const YamlNode& root = **parsed;
  return guarded<WikiFrontmatter>([&] { return frontmatter_from(root); });
}

Result<MemoryRelation, std::string> read_memory_relation(const YamlNode& node) {
  return guarded<MemoryRelation>([&] { return relation_from(node); });
}
Result<MemoryValue, std::string> read_memory_value(const YamlNode& node) {
  return guarded<MemoryValue>([&] { return value_from(node); });
}
Result<TimelineEntry, std::string> read_timeline_entry(const YamlNode& node) {
  return guarded<TimelineEntry>([&] { return timeline_from(node); });
}
Result<MemoryFact, std::string> read_memory_fact(const YamlNode& node) {
  return guarded<MemoryFact>([&] { return fact_from(node); });
}
Result<MemoryIngestMetadata, std::string> read_ingest_metadata(const YamlNode& node) {
  return guarded<MemoryIngestMetadata>([&] { return ingest_from(node); });
}

YamlOut to_yaml(const MemoryRelation& r) {
  auto opt_u8 = [](const std::optional<std::uint8_t>& v) {
    return v ? number(*v) : YamlOut::null();
  };
  YamlOut out = YamlOut::mapping();
  out.add("relation", YamlOut::text(r.relation))
      .add("target", YamlOut::text(r.target))
      .add("targetPageId", YamlOut::optional_text(r.target_page_id))
      .add("targetTitle", YamlOut::optional_text(r.target_title))
      .add("derived", YamlOut::boolean(r.derived))
      .add("context", YamlOut::optional_text(r.context))
      .add("polarity", YamlOut::optional_text(r.polarity))
      .add("strength", YamlOut::optional_text(r.strength))
      .add("confidence", opt_u8(r.confidence))
      .add("validFrom", YamlOut::optional_text(r.valid_from))
      .add("validUntil", YamlOut::optional_text(r.valid_until))
      .add("resolvedAt", YamlOut::optional_text(r.resolved_at))
      .add("sourceConfidence", opt_u8(r.source_confidence))
      .add("userCorrection", YamlOut::boolean(r.user_correction))
      .add("derivedInference", YamlOut::boolean(r.derived_inference))
      .add("evidence", YamlOut::optional_text(r.evidence))
      .add("source", YamlOut::optional_text(r.source))
      .add("updatedAt", YamlOut::optional_text(r.updated_at));
  return out;
}

YamlOut to_yaml(const MemoryValue& v) {
  YamlOut out = YamlOut::mapping();
  out.add("id", YamlOut::text(v.id))
      .add("kind", YamlOut::raw(std::string(name_of(v.kind))))
      .add("key", YamlOut::text(v.key))
      .add("summary", YamlOut::text(v.summary))
      .add("text", YamlOut::text(v.text))
      .add("source", YamlOut::optional_text(v.source))
      .add("ordinal", number(v.ordinal))
      .add("createdAt", YamlOut::optional_text(v.created_at))
      .add("updatedAt", YamlOut::optional_text(v.updated_at));
  return out;
}

YamlOut to_yaml(const TimelineEntry& t) {
  YamlOut out = YamlOut::mapping();
  out.add("at", YamlOut::text(t.at))
      .add("summary", YamlOut::text(t.summary))
      .add("relatedPageIds", YamlOut::texts(t.related_page_ids))
      .add("relatedPeople", YamlOut::texts(t.related_people))
      .add("relatedPlaces", YamlOut::texts(t.related_places));
  return out;
}

YamlOut to_yaml(const MemoryFact& f) {
  YamlOut out = YamlOut::mapping();
  out.add("label", YamlOut::text(f.label))
      .add("value", YamlOut::text(f.value))
      .add("source", YamlOut::optional_text(f.source));
  return out;
}

YamlOut to_yaml(const MemoryIngestFit& f) {
  YamlOut out = YamlOut::mapping();
  out.add("area", YamlOut::text(f.area))
      .add("category", YamlOut::text(f.category))
      .add("confidence", number(f.confidence))
      .add("reason", YamlOut::text(f.reason))
      .add("matchedTerms", YamlOut::texts(f.matched_terms));
  return out;
}

YamlOut to_yaml(const MemoryIngestMetadata& m) {
  YamlOut out = YamlOut::mapping();
  out.add("sourcePath", YamlOut::text(m.source_path))
      .add("sourceKind", YamlOut::raw(std::string(name_of(m.source_kind))))
      .add("decisionSource", YamlOut::raw(std::string(name_of(m.decision_source))))
      .add("domainId",
           m.domain_id ? YamlOut::raw(std::string(name_of(*m.domain_id))) : YamlOut::null())
      .add("sourceModifiedAt", YamlOut::optional_text(m.source_modified_at))
      .add("indexedAt", YamlOut::text(m.indexed_at))
      .add("destinationFolderPath", YamlOut::text(m.destination_folder_path))
      .add("destinationKnowledgeSection",
           YamlOut::raw(std::string(name_of(m.destination_knowledge_section))))
      .add("destinationTags", YamlOut::texts(m.destination_tags))
      .add("entityKind", YamlOut::raw(std::string(name_of(m.entity_kind))))
      .add("semanticTerms", YamlOut::texts(m.semantic_terms))
      .add("durationMs", YamlOut::raw(u128_to_string(m.duration_ms)))
      .add("totalBytes", number(m.total_bytes))
      .add("sampledChars", number(m.sampled_chars))
      .add("totalChars", number(m.total_chars))
      .add("sampledPages", number(m.sampled_pages))
      .add("totalPages", number(m.total_pages))
      .add("sampleCoveragePercent", number(m.sample_coverage_percent))
      .add("fit", to_yaml(m.fit));
  return out;
}

namespace {
template <class T>
YamlOut list_of(const std::vector<T>& items) {
  YamlOut out = YamlOut::sequence();
  for (const auto& item : items) out.push(to_yaml(item));
  return out;
}
}  // namespace

YamlOut to_yaml(const WikiFrontmatter& f) {
  YamlOut out = YamlOut::mapping();
  out.add("id", YamlOut::optional_text(f.id))
      .add("title", YamlOut::optional_text(f.title))
      .add("slug", YamlOut::optional_text(f.slug))
      .add("entityKind", YamlOut::raw(std::string(name_of(f.entity_kind))))
      .add("recordKind", YamlOut::raw(std::string(name_of(f.record_kind))))
      .add("horizon", YamlOut::raw(std::string(name_of(f.horizon))));
  if (f.knowledge_section) {
    out.add("knowledge_section", YamlOut::raw(std::string(name_of(*f.knowledge_section))));
  }
  out.add("area", YamlOut::text(f.area))
      .add("category", YamlOut::text(f.category))
      .add("importance", YamlOut::text(f.importance))
      .add("source", YamlOut::optional_text(f.source))
      .add("aliases", YamlOut::texts(f.aliases))
      .add("tags", YamlOut::texts(f.tags))
      .add("summary", YamlOut::text(f.summary))
      .add("facts", list_of(f.facts))
      .add("values", list_of(f.values))
      .add("relations", list_of(f.relations))
      .add("timeline", list_of(f.timeline));
  if (f.ingest) out.add("ingest", to_yaml(*f.ingest));
  out.add("archived", YamlOut::boolean(f.archived))
      .add("relevantAt", YamlOut::optional_text(f.relevant_at))
      .add("expiresAt", YamlOut::optional_text(f.expires_at))
      .add("createdAt", YamlOut::optional_text(f.created_at))
      .add("updatedAt", YamlOut::optional_text(f.updated_at))
      .add("accessCount", number(f.access_count));
  return out;
}

std::string write_frontmatter_yaml(const WikiFrontmatter& frontmatter) {
  return core::write_yaml(to_yaml(frontmatter));
}

}  // namespace zentova::memory
