#include "modules/zentova-memory/model/upsert_request.hpp"

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/frontmatter_yaml.hpp"
#include "modules/zentova-memory/model/native_folders.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"

namespace zentova::memory {

Result<UpsertMemoryRequest, std::string> read_upsert_request_json(std::string_view text) {
  auto json = core::parse_ordered_json(text);
  if (!json) return fail(std::move(json.error()));
  if (!json->is_object()) return fail(std::string("a request is a JSON object"));
  UpsertMemoryRequest request;
  for (const char* key : {"folder", "body"}) {
    const auto found = json->find(key);
    if (found == json->end()) continue;
    if (found->is_null()) {
      json->erase(found);
      continue;
    }
    if (!found->is_string())
      return fail("invalid type for `" + std::string(key) + "`, expected a string");
    if (std::string_view(key) == "folder") {
      request.folder = found->get<std::string>();
    } else {
      request.body = found->get<std::string>();
    }
    json->erase(found);
  }
  // JSON is YAML: the remaining keys read as a front matter.
  auto fm = read_frontmatter_yaml(core::dump_json(*json));
  if (!fm) return fail(std::move(fm.error()));
  request.id = std::move(fm->id);
  request.title = fm->title.value_or("");
  request.area = std::move(fm->area);
  request.category = std::move(fm->category);
  request.importance = std::move(fm->importance);
  request.aliases = std::move(fm->aliases);
  request.tags = std::move(fm->tags);
  request.summary = std::move(fm->summary);
  request.facts = std::move(fm->facts);
  request.values = std::move(fm->values);
  request.relations = std::move(fm->relations);
  request.timeline = std::move(fm->timeline);
  request.entity_kind = fm->entity_kind;
  request.knowledge_section = fm->knowledge_section;
  request.record_kind = fm->record_kind;
  request.ingest = std::move(fm->ingest);
  return request;
}

WikiPage preview_native_memory(std::string_view native_mount_id, UpsertMemoryRequest request,
                               const std::string& time) {
  WikiPage page;
  page.slug = request.id ? std::string(id_last_part(*request.id)) : slugify(request.title);
  page.id = request.id ? *request.id : std::string(native_mount_id) + "::" + page.slug;
  page.body = core::trim(request.body);
  page.summary =
      core::is_blank(request.summary) ? summarize_body(page.body) : core::trim(request.summary);
  page.excerpt = best_body_excerpt(page.body);
  if (page.excerpt.empty()) page.excerpt = page.summary;
  page.knowledge_section =
      request.knowledge_section.value_or(default_knowledge_section(request.entity_kind));
  page.horizon = derive_memory_horizon(request.entity_kind, request.category);
  std::string folder(name_of(page.knowledge_section));
  if (request.folder) {
    if (auto normalized = normalize_native_folder_path(*request.folder))
      folder = std::move(normalized->path);
  }
  page.relative_path = folder + "/" + page.slug + ".md";
  page.raw_relative_path = page.relative_path;
  page.values =
      canonical_memory_values(page.id, request.title, page.summary, page.body,
                              std::move(request.values), std::string("zentova_memory"), time, time);
  page.title = std::move(request.title);
  page.area = core::is_blank(request.area) ? "general" : core::unicode_lower(request.area);
  page.category =
      core::is_blank(request.category) ? "general" : core::unicode_lower(request.category);
  page.importance = normalize_importance(request.importance);
  page.aliases = std::move(request.aliases);
  page.facts = std::move(request.facts);
  page.relations = std::move(request.relations);
  page.timeline = std::move(request.timeline);
  page.ingest = std::move(request.ingest);
  page.entity_kind = request.entity_kind;
  page.record_kind = request.record_kind;
  for (const auto& tag : request.tags) page.tags.push_back(core::unicode_lower(tag));
  page.mount_id = std::string(native_mount_id);
  page.mount_name = "Zentova Memory";
  page.repo_kind = MemoryRepoKind::ZentovaWiki;
  page.writable = false;
  page.created_at = time;
  page.updated_at = time;
  page.archived = false;
  page.access_count = 0;
  return page;
}

// ---- Demo seed ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSeedPrefix = "zentova_memory::";

struct SeedRelation {
  const char* relation;
  const char* slug;
};

const char* seed_title(std::string_view slug) {
  static const std::pair<std::string_view, const char*> kTitles[] = {
      {"mira-castell", "Mira Castell"},
      {"tessa-vorn", "Tessa Vorn"},
      {"aster-labs", "Aster Labs"},
      {"north-harbor-lab", "North Harbor Lab"},
      {"project-orion", "Project Orion"},
      {"atlas-memory", "Atlas Memory"},
      {"orion-kickoff", "Orion Kickoff"},
      {"orion-launch-readiness", "Orion Launch Readiness"},
      {"open-memory-summit", "Open Memory Summit"},
  };
  for (const auto& [s, title] : kTitles)
    if (s == slug) return title;
  return "";
}

std::string seed_id(std::string_view slug) { return std::string(kSeedPrefix) + std::string(slug); }

UpsertMemoryRequest seed_page(std::string_view slug, MemoryEntityKind kind,
                              MemoryKnowledgeSection section, MemoryRecordKind record,
                              const char* area, const char* category, const char* importance,
                              std::vector<std::string> aliases, std::vector<std::string> tags,
                              const char* summary, std::vector<MemoryFact> facts,
                              std::vector<SeedRelation> relations, std::string body_text) {
  UpsertMemoryRequest r;
  r.id = seed_id(slug);
  r.title = seed_title(slug);
  r.entity_kind = kind;
  r.knowledge_section = section;
  r.record_kind = record;
  r.area = area;
  r.category = category;
  r.importance = importance;
  r.aliases = std::move(aliases);
  r.tags = std::move(tags);
  r.summary = summary;
  r.facts = std::move(facts);
  for (const auto& rel : relations) {
    MemoryRelation relation;
    relation.relation = rel.relation;
    relation.target = seed_id(rel.slug);
    relation.target_title = std::string(seed_title(rel.slug));
    r.relations.push_back(std::move(relation));
  }
  r.body = "# " + r.title + "\n\n" + body_text + "\n";
  return r;
}

TimelineEntry seed_event(const char* at, const char* summary, std::vector<std::string> slugs,
                         std::vector<std::string> people, std::vector<std::string> places) {
  TimelineEntry entry;
  entry.at = at;
  entry.summary = summary;
  for (const auto& slug : slugs) entry.related_page_ids.push_back(seed_id(slug));
  entry.related_people = std::move(people);
  entry.related_places = std::move(places);
  return entry;
}

MemoryFact fact(const char* label, const char* value) { return MemoryFact{label, value, {}}; }

}  // namespace

std::vector<UpsertMemoryRequest> demo_seed_pages() {
  using K = MemoryEntityKind;
  using S = MemoryKnowledgeSection;
  using R = MemoryRecordKind;
  std::vector<UpsertMemoryRequest> pages;
  pages.push_back(seed_page(
      "mira-castell", K::Person, S::Areas, R::Item, "contacts", "relationship", "high", {"Mira"},
      {"leadership", "memory"},
      "Principal architect at Aster Labs who leads Orion Assistant and champions explicit memory "
      "graphs.",
      {fact("Role", "Principal Systems Architect"), fact("Organization", "Aster Labs"),
       fact("Primary Project", "Project Orion")},
      {{"works_at", "aster-labs"}, {"leads", "project-orion"}, {"works_with", "tessa-vorn"}},
      "Mira is the principal systems architect for the Orion Assistant effort at Aster Labs.\n\n"
      "## Working Style\n\n- Keeps decisions in writing\n- Prefers kickoff notes with explicit "
      "owners\n- Pushes memory and relationship mapping as first-class product capabilities"));
  pages.back().timeline.push_back(seed_event(
      "2026-02-12",
      "Kicked off the Orion Assistant memory redesign and asked for visible people/project "
      "relationships in the app.",
      {"project-orion", "orion-kickoff"}, {"Mira Castell", "Tessa Vorn"}, {"North Harbor Lab"}));
  pages.push_back(seed_page(
      "tessa-vorn", K::Person, S::Areas, R::Item, "contacts", "relationship", "high", {"Tessa"},
      {"delivery", "operations"},
      "Delivery lead for Orion Assistant who turns meetings and incidents into follow-up work.",
      {fact("Role", "Delivery Lead"), fact("Organization", "Aster Labs")},
      {{"works_at", "aster-labs"},
       {"works_with", "mira-castell"},
       {"coordinates", "project-orion"}},
      "Tessa owns delivery for Orion Assistant and connects product requirements back to support "
      "incidents and meeting follow-through."));
  pages.back().timeline.push_back(
      seed_event("2026-03-05",
                 "Shared the meeting follow-up template used for Orion Assistant launch readiness.",
                 {"orion-launch-readiness"}, {"Tessa Vorn"}, {}));
  pages.push_back(seed_page(
      "aster-labs", K::Organization, S::Areas, R::Node, "work", "project", "medium", {},
      {"company"}, "Organization running the Orion Assistant and Atlas Memory initiatives.",
      {fact("Headquarters", "Lisbon"), fact("Focus", "AI tooling and memory systems")},
      {{"hosts", "open-memory-summit"}, {"runs", "project-orion"}},
      "Aster Labs is the organization behind Orion Assistant and Atlas Memory."));
  pages.push_back(seed_page(
      "north-harbor-lab", K::Place, S::Areas, R::Item, "general", "context", "medium",
      {"Harbor Lab"}, {"office", "meeting-space"},
      "Workshop site where the Orion kickoff and several follow-up planning sessions were held.",
      {fact("City", "Lisbon")}, {{"hosted", "orion-kickoff"}, {"hosted", "orion-launch-readiness"}},
      "North Harbor Lab is the workshop site used for Orion in-person planning."));
  pages.push_back(seed_page(
      "project-orion", K::Project, S::Projects, R::Node, "projects", "project", "critical",
      {"Orion Assistant"}, {"memory", "agent-studio"},
      "Assistant project focused on relationship-aware memory, wiki browsing, and bounded prompt "
      "recall.",
      {fact("Status", "In active build"), fact("Sponsor", "Mira Castell")},
      {{"owned_by", "mira-castell"},
       {"supported_by", "tessa-vorn"},
       {"uses", "atlas-memory"},
       {"discussed_in", "orion-kickoff"}},
      "Project Orion is the assistant experience that needs better long-term memory, visible wiki "
      "pages, and relationship-aware recall.\n\n## Core Thesis\n\nThe system should combine "
      "compiled memory pages, relationship traversal, and bounded prompt context instead of "
      "treating memory as a flat JSON list."));
  pages.back().timeline.push_back(seed_event(
      "2026-02-12",
      "Kickoff meeting defined the need for people/place/project extraction and an Agent Studio "
      "memory browser.",
      {"orion-kickoff", "north-harbor-lab"}, {"Mira Castell", "Tessa Vorn"}, {"North Harbor Lab"}));
  pages.push_back(seed_page(
      "atlas-memory", K::Concept, S::Resources, R::Node, "technical", "technical", "high",
      {"Relationship Atlas"}, {"graph", "wiki"},
      "Memory-core concept for graph-aware wiki storage, mounted repos, and prompt snapshots.",
      {fact("Pattern", "Markdown source of truth plus rebuildable index")},
      {{"enables", "project-orion"}, {"introduced_at", "open-memory-summit"}},
      "Atlas Memory is the internal codename for the memory core that powers the Orion "
      "relationship atlas and wiki browser."));
  pages.push_back(seed_page(
      "orion-kickoff", K::Meeting, S::Resources, R::Item, "projects", "context", "high",
      {"Kickoff"}, {"meeting", "requirements"},
      "Kickoff meeting where the team aligned on mounted wiki memory, relationship search, and "
      "Agent Studio visibility.",
      {fact("Location", "North Harbor Lab"), fact("Attendees", "Mira Castell, Tessa Vorn")},
      {{"about", "project-orion"},
       {"held_at", "north-harbor-lab"},
       {"attended_by", "mira-castell"},
       {"attended_by", "tessa-vorn"}},
      "The kickoff captured the requirement that the app should show markdown pages, surface "
      "mount provenance, and answer who worked with whom on what."));
  pages.back().timeline.push_back(seed_event(
      "2026-02-12",
      "Decided that mounted repos must keep provenance and duplicate page titles must stay "
      "distinguishable by namespace.",
      {"project-orion", "atlas-memory"}, {"Mira Castell", "Tessa Vorn"}, {"North Harbor Lab"}));
  pages.push_back(seed_page(
      "orion-launch-readiness", K::Meeting, S::Resources, R::Item, "projects", "context", "medium",
      {}, {"meeting", "launch"},
      "Launch-readiness meeting that checked memory visibility, reviewability, and follow-up "
      "owners.",
      {fact("Location", "North Harbor Lab")},
      {{"follows", "orion-kickoff"}, {"about", "project-orion"}},
      "This meeting tracked whether the wiki browser and memory atlas were visible enough for "
      "agent operators and reviewers."));
  pages.push_back(seed_page(
      "open-memory-summit", K::Event, S::Resources, R::Item, "general", "context", "medium",
      {"Memory Summit"}, {"conference", "memory-systems"},
      "Event where the team compared Zentova\u2019s memory direction with other wiki-first "
      "systems and doubled down on mounts.",
      {fact("Host", "Aster Labs"), fact("City", "Lisbon")},
      {{"hosted_by", "aster-labs"}, {"introduced", "atlas-memory"}},
      "The summit connected Atlas Memory thinking with outside wiki-first memory systems and "
      "reinforced the need for mount-friendly storage."));
  pages.back().timeline.push_back(seed_event(
      "2026-01-22", "Atlas Memory was presented as a markdown-first, mount-friendly memory layer.",
      {"atlas-memory"}, {"Mira Castell"}, {"Lisbon"}));
  for (auto& page : pages) {
    if (std::find(page.tags.begin(), page.tags.end(), "demo_seed") == page.tags.end())
      page.tags.push_back("demo_seed");
  }
  return pages;
}

std::set<std::string> demo_seed_page_ids() {
  std::set<std::string> ids;
  for (const auto& page : demo_seed_pages())
    if (page.id) ids.insert(*page.id);
  return ids;
}

bool is_demo_seed_page_id(std::string_view id) {
  static const std::set<std::string, std::less<>> ids = [] {
    std::set<std::string, std::less<>> out;
    for (auto& page : demo_seed_pages())
      if (page.id) out.insert(std::move(*page.id));
    return out;
  }();
  return ids.find(id) != ids.end();
}

}  // namespace zentova::memory
