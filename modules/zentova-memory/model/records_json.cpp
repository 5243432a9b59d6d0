#include "modules/zentova-memory/model/records_json.hpp"

#include <limits>
#include <random>

#include "core/json/reader.hpp"
#include "modules/zentova-memory/model/frontmatter_yaml.hpp"

namespace zentova::memory {

core::OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? core::OrderedJson(*v) : core::OrderedJson(nullptr);
}

namespace {

using core::OrderedJson;

OrderedJson optional_u8(const std::optional<std::uint8_t>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
OrderedJson texts(const std::vector<std::string>& v) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// The ingest block with `durationMs` given as `duration`.
OrderedJson ingest_json(const MemoryIngestMetadata& m, std::uint64_t duration) {
  OrderedJson out = OrderedJson::object();
  out["sourcePath"] = m.source_path;
  out["sourceKind"] = name_of(m.source_kind);
  out["decisionSource"] = name_of(m.decision_source);
  out["domainId"] = m.domain_id ? OrderedJson(name_of(*m.domain_id)) : OrderedJson(nullptr);
  out["sourceModifiedAt"] = optional_text(m.source_modified_at);
  out["indexedAt"] = m.indexed_at;
  out["destinationFolderPath"] = m.destination_folder_path;
  out["destinationKnowledgeSection"] = name_of(m.destination_knowledge_section);
  out["destinationTags"] = texts(m.destination_tags);
  out["entityKind"] = name_of(m.entity_kind);
  out["semanticTerms"] = texts(m.semantic_terms);
  out["durationMs"] = duration;
  out["totalBytes"] = m.total_bytes;
  out["sampledChars"] = m.sampled_chars;
  out["totalChars"] = m.total_chars;
  out["sampledPages"] = m.sampled_pages;
  out["totalPages"] = m.total_pages;
  out["sampleCoveragePercent"] = m.sample_coverage_percent;
  out["fit"] = to_ordered_json(m.fit);
  return out;
}

template <class E, std::size_t N>
Result<E, std::string> read_enum_json(const core::Json& value, const NameTable<E, N>& table,
                                      std::string_view expecting) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  if (!value.is_string()) {
    return fail("invalid type: " + core::describe_unexpected(value) + ", expected " +
                std::string(expecting));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (const auto v = value_in(table, text)) return *v;
  return fail("unknown variant `" + text + "`, expected " + core::expected_one_of(names));
}

}  // namespace

OrderedJson to_ordered_json(const MemoryRelation& r) {
  OrderedJson out = OrderedJson::object();
  out["relation"] = r.relation;
  out["target"] = r.target;
  out["targetPageId"] = optional_text(r.target_page_id);
  out["targetTitle"] = optional_text(r.target_title);
  out["derived"] = r.derived;
  out["context"] = optional_text(r.context);
  out["polarity"] = optional_text(r.polarity);
  out["strength"] = optional_text(r.strength);
  out["confidence"] = optional_u8(r.confidence);
  out["validFrom"] = optional_text(r.valid_from);
  out["validUntil"] = optional_text(r.valid_until);
  out["resolvedAt"] = optional_text(r.resolved_at);
  out["sourceConfidence"] = optional_u8(r.source_confidence);
  out["userCorrection"] = r.user_correction;
  out["derivedInference"] = r.derived_inference;
  out["evidence"] = optional_text(r.evidence);
  out["source"] = optional_text(r.source);
  out["updatedAt"] = optional_text(r.updated_at);
  return out;
}

OrderedJson to_ordered_json(const MemoryValue& v) {
  OrderedJson out = OrderedJson::object();
  out["id"] = v.id;
  out["kind"] = name_of(v.kind);
  out["key"] = v.key;
  out["summary"] = v.summary;
  out["text"] = v.text;
  out["source"] = optional_text(v.source);
  out["ordinal"] = v.ordinal;
  out["createdAt"] = optional_text(v.created_at);
  out["updatedAt"] = optional_text(v.updated_at);
  return out;
}

OrderedJson to_ordered_json(const TimelineEntry& t) {
  OrderedJson out = OrderedJson::object();
  out["at"] = t.at;
  out["summary"] = t.summary;
  out["relatedPageIds"] = texts(t.related_page_ids);
  out["relatedPeople"] = texts(t.related_people);
  out["relatedPlaces"] = texts(t.related_places);
  return out;
}

OrderedJson to_ordered_json(const MemoryFact& f) {
  OrderedJson out = OrderedJson::object();
  out["label"] = f.label;
  out["value"] = f.value;
  out["source"] = optional_text(f.source);
  return out;
}

OrderedJson to_ordered_json(const MemoryIngestFit& f) {
  OrderedJson out = OrderedJson::object();
  out["area"] = f.area;
  out["category"] = f.category;
  out["confidence"] = f.confidence;
  out["reason"] = f.reason;
  out["matchedTerms"] = texts(f.matched_terms);
  return out;
}

OrderedJson to_ordered_json(const MemoryIngestCandidateValueInput& v) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = name_of(v.kind);
  out["key"] = v.key;
  out["summary"] = v.summary;
  out["text"] = v.text;
  return out;
}

OrderedJson to_ordered_json(const MemoryIngestCandidateRelationInput& r) {
  OrderedJson out = OrderedJson::object();
  out["relation"] = r.relation;
  out["targetPageId"] = optional_text(r.target_page_id);
  out["targetTitle"] = optional_text(r.target_title);
  out["context"] = optional_text(r.context);
  out["confidence"] = optional_u8(r.confidence);
  out["validFrom"] = optional_text(r.valid_from);
  out["validUntil"] = optional_text(r.valid_until);
  out["resolvedAt"] = optional_text(r.resolved_at);
  out["sourceConfidence"] = optional_u8(r.source_confidence);
  out["userCorrection"] = r.user_correction;
  out["derivedInference"] = r.derived_inference;
  out["evidence"] = optional_text(r.evidence);
  out["source"] = optional_text(r.source);
  return out;
}

RelationLink relation_link(const MemoryRelation& relation) {
  return RelationLink{relation.target_page_id.value_or(relation.target), relation.relation};
}

Result<OrderedJson, std::string> to_ordered_json(const MemoryIngestMetadata& m) {
  if (m.duration_ms > std::numeric_limits<std::uint64_t>::max()) {
    return fail("number out of range: durationMs " + u128_to_string(m.duration_ms) +
                " does not fit in 64 bits");
  }
  return ingest_json(m, static_cast<std::uint64_t>(m.duration_ms));
}

std::string ingest_json_text(const MemoryIngestMetadata& m, int indent) {
  const bool fits = m.duration_ms <= std::numeric_limits<std::uint64_t>::max();
  std::string text =
      core::dump_json(ingest_json(m, fits ? static_cast<std::uint64_t>(m.duration_ms) : 0), indent);
  if (fits) return text;
  // Only a key is a quoted "durationMs" followed by a colon; its value was written as 0.
  const std::string key = indent < 0 ? "\"durationMs\":" : "\"durationMs\": ";
  const std::size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at + key.size(), 1, u128_to_string(m.duration_ms));
  return text;
}

namespace {

// A per-process marker that no stored text can predict.
const std::string& u128_marker() {
  static const std::string marker = [] {
    std::random_device device;
    std::string text = "\x01u128-";
    for (int i = 0; i < 4; ++i) text += std::to_string(device());
    return text + ":";
  }();
  return marker;
}

}  // namespace

OrderedJson ingest_json_for_text(const MemoryIngestMetadata& m) {
  if (m.duration_ms <= std::numeric_limits<std::uint64_t>::max())
    return ingest_json(m, static_cast<std::uint64_t>(m.duration_ms));
  OrderedJson out = ingest_json(m, 0);
  out["durationMs"] = u128_marker() + u128_to_string(m.duration_ms);
  return out;
}

std::string dump_memory_json(const OrderedJson& value, int indent) {
  std::string text = core::dump_json(value, indent);
  // The marker's control character is written as "\u0001" inside the quoted string.
  const std::string& marker = u128_marker();
  const std::string quoted = "\"\\u0001" + marker.substr(1);
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
    const std::size_t digits = at + quoted.size();
    const std::size_t close = text.find('"', digits);
    if (close == std::string::npos) break;
    text.replace(at, close + 1 - at, text.substr(digits, close - digits));
  }
  return text;
}

Result<MemoryIngestSourceKind, std::string> read_ingest_source_kind(const core::Json& value) {
  return read_enum_json(value, kIngestSourceKindNames, "enum MemoryIngestSourceKind");
}

Result<MemoryIngestDomainId, std::string> read_ingest_domain_id(const core::Json& value) {
  return read_enum_json(value, kIngestDomainIdNames, "enum MemoryIngestDomainId");
}

}  // namespace zentova::memory
