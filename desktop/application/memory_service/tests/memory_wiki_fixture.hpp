#pragma once

// A small memory wiki written as page files: 25 pages with relations across folders, a
// "supersedes" pair, an expired and two archived pages, and pages in projects/alpha beside
// projects/alphabet (a folder whose name only starts the same).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zentova::app::memory_service::fixture {

struct FixturePage {
  std::string file;  // below <root>/wiki
  std::string id;
  std::string title;
  std::string extra;  // more front matter lines
  std::string body;
};

inline std::vector<FixturePage> fixture_pages() {
  const std::string high = "importance: high\n";
  return {
      {"projects/alpha/kickoff.md", "fx-alpha-kickoff", "Alpha kickoff",
       "entityKind: meeting\nknowledge_section: projects\n" + high +
           "summary: Alpha kickoff agreed the launch date and owners.\n"
           "relations:\n- relation: part_of\n  target: fx-alpha-plan\n  targetPageId: "
           "fx-alpha-plan\n",
       "Alpha launch is planned for March."},
      {"projects/alpha/plan.md", "fx-alpha-plan", "Alpha plan",
       "entityKind: project\nknowledge_section: projects\n" + high +
           "summary: The Alpha launch plan with budget and milestones.\n",
       "Budget 40k. Milestones in March and May."},
      {"projects/alpha/budget.md", "fx-alpha-budget-v2", "Alpha budget v2",
       "entityKind: concept\nknowledge_section: projects\n" + high +
           "summary: Alpha budget is 40k after the review.\n"
           "relations:\n- relation: supersedes\n  target: fx-alpha-budget-v1\n  targetPageId: "
           "fx-alpha-budget-v1\n",
       "The Alpha budget was raised to 40k."},
      {"projects/alpha/budget-old.md", "fx-alpha-budget-v1", "Alpha budget v1",
       "entityKind: concept\nknowledge_section: projects\nimportance: medium\n"
       "summary: Alpha budget is 30k.\n",
       "The first Alpha budget was 30k."},
      {"projects/alpha/risks.md", "fx-alpha-risks", "Alpha risks",
       "entityKind: note\nknowledge_section: projects\nimportance: medium\n"
       "summary: Alpha launch risks, vendor delay.\n",
       "Vendor delay could move the Alpha launch."},
      {"projects/alphabet/soup.md", "fx-alphabet-soup", "Alphabet soup",
       "entityKind: note\nknowledge_section: projects\nimportance: medium\n"
       "summary: Alphabet soup recipe for the Alpha launch party.\n",
       "Alpha launch party menu."},
      {"projects/alphabet/letters.md", "fx-alphabet-letters", "Alphabet letters",
       "entityKind: note\nknowledge_section: projects\nimportance: low\n"
       "summary: Letters about the Alpha launch.\n",
       "Alpha launch letters."},
      {"projects/beta/plan.md", "fx-beta-plan", "Beta plan",
       "entityKind: project\nknowledge_section: projects\nimportance: medium\n"
       "summary: Beta plan for the summer.\n",
       "Beta is planned for the summer."},
      {"areas/people/ana.md", "fx-ana", "Ana Ruiz",
       "entityKind: person\nknowledge_section: areas\narea: contacts\ncategory: relationship\n" +
           high +
           "summary: Ana leads Alpha.\n"
           "relations:\n- relation: leads\n  target: fx-alpha-plan\n  targetPageId: "
           "fx-alpha-plan\n",
       "Ana is the Alpha lead."},
      {"areas/people/ben.md", "fx-ben", "Ben Okafor",
       "entityKind: person\nknowledge_section: areas\narea: contacts\ncategory: relationship\n"
       "importance: medium\nsummary: Ben works with Ana.\n"
       "relations:\n- relation: works_with\n  target: fx-ana\n  targetPageId: fx-ana\n",
       "Ben is on the Beta team."},
      {"areas/people/cy.md", "fx-cy", "Cy Lam",
       "entityKind: person\nknowledge_section: areas\narea: contacts\nimportance: low\n"
       "summary: Cy handles vendors.\n",
       "Cy handles the vendor contracts."},
      {"areas/health/sleep.md", "fx-sleep", "Sleep routine",
       "entityKind: health_area\nknowledge_section: areas\narea: personal\ncategory: health\n"
       "importance: medium\n"
       "summary: Sleeps at eleven.\n",
       "Bed at 23:00."},
      {"areas/prefs/tea.md", "fx-tea", "Tea preference",
       "entityKind: preference\nknowledge_section: areas\narea: preferences\ncategory: preference\n"
       "importance: high\ntags:\n- green-tea\nsummary: Prefers green tea.\n",
       "Green tea, no sugar."},
      {"areas/prefs/music.md", "fx-music", "Music preference",
       "entityKind: preference\nknowledge_section: areas\narea: preferences\nimportance: low\n"
       "summary: Likes jazz while working.\n",
       "Jazz."},
      {"resources/tools/editor.md", "fx-editor", "Editor setup",
       "entityKind: concept\nknowledge_section: resources\narea: technical\ncategory: technical\n"
       "importance: medium\nsummary: Uses a modal editor.\n",
       "Modal editor with few plugins."},
      {"resources/tools/shell.md", "fx-shell", "Shell setup",
       "entityKind: concept\nknowledge_section: resources\narea: technical\nimportance: low\n"
       "summary: Uses bash.\n",
       "Bash with a short prompt."},
      {"resources/places/office.md", "fx-office", "Office",
       "entityKind: place\nknowledge_section: resources\nimportance: medium\n"
       "summary: The office is in the harbour district.\n",
       "Harbour district, third floor."},
      {"resources/places/cafe.md", "fx-cafe", "Corner cafe",
       "entityKind: place\nknowledge_section: resources\nimportance: low\n"
       "summary: Cafe near the office.\n",
       "Good green tea."},
      {"resources/orgs/vendor.md", "fx-vendor", "Vendor Ltd",
       "entityKind: organization\nknowledge_section: resources\nimportance: medium\n"
       "summary: Vendor for Alpha hardware.\n",
       "Ships Alpha hardware."},
      {"resources/notes/reading.md", "fx-reading", "Reading list",
       "entityKind: note\nknowledge_section: resources\nimportance: low\n"
       "summary: Books to read.\n",
       "Three books."},
      {"resources/notes/goals.md", "fx-goals", "Yearly goals",
       "entityKind: goal\nknowledge_section: resources\nhorizon: goal\nimportance: high\n"
       "summary: Ship Alpha and run a marathon.\n",
       "Ship Alpha. Run a marathon."},
      {"resources/notes/expired.md", "fx-expired", "Old parking code",
       "entityKind: note\nknowledge_section: resources\nimportance: high\n"
       "expiresAt: 2020-01-01T00:00:00+00:00\nsummary: Parking code 1234.\n",
       "Parking code 1234."},
      {"archives/old-alpha.md", "fx-archived-alpha", "Alpha draft",
       "entityKind: note\nknowledge_section: archives\narchived: true\nimportance: medium\n"
       "summary: An early Alpha draft.\n",
       "Draft."},
      {"archives/old-job.md", "fx-archived-job", "Old job",
       "entityKind: note\nknowledge_section: archives\narchived: true\nimportance: low\n"
       "summary: The previous job.\n",
       "Previous job."},
      {"resources/notes/empty.md", "fx-empty", "Blank note",
       "entityKind: note\nknowledge_section: resources\nimportance: medium\nsummary: Nothing "
       "yet.\n",
       "   \n"},
  };
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

inline std::string page_text(const FixturePage& page) {
  return "---\nid: " + page.id + "\ntitle: " + page.title + "\n" + page.extra + "---\n" + page.body;
}

// Writes the pages into <root>/wiki.
inline void write_fixture_wiki(const std::filesystem::path& root) {
  for (const auto& page : fixture_pages()) write_file(root / "wiki" / page.file, page_text(page));
}

}  // namespace zentova::app::memory_service::fixture
