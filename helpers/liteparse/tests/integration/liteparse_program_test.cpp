#include <gtest/gtest.h>

#include <fstream>

#include "core/process/process.hpp"
#include "testsupport/pdf_fixture.hpp"
#include "testsupport/temp_home.hpp"

// The zentova-liteparse program on small hand-made PDFs.
namespace {

namespace fs = std::filesystem;
using zentova::testsupport::make_text_pdf;

const std::string kProgram = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova-liteparse";

zentova::core::ProcessOutput parse(const std::vector<std::string>& args) {
  zentova::core::ProcessSpec spec;
  spec.program = kProgram;
  spec.args = args;
  auto out = zentova::core::run_process(spec);
  EXPECT_TRUE(out.has_value());
  return out.value_or(zentova::core::ProcessOutput{});
}

TEST(LiteparseProgram, PrintsTheTargetPages) {
  zentova::testsupport::TempDir dir;
  const fs::path pdf = dir.path() / "three.pdf";
  std::ofstream(pdf, std::ios::binary) << make_text_pdf({"First page", "Second page", "Third"});

  auto all = parse({"parse", pdf.string(), "--format", "text", "-q"});
  EXPECT_EQ(all.exit_code, 0) << all.stderr_text;
  EXPECT_NE(all.stdout_text.find("First page"), std::string::npos);
  EXPECT_NE(all.stdout_text.find("Third"), std::string::npos);

  auto two = parse({"parse", pdf.string(), "--format", "text", "--target-pages", "2-3", "-q"});
  EXPECT_EQ(two.exit_code, 0);
  EXPECT_EQ(two.stdout_text.find("First page"), std::string::npos);
  EXPECT_NE(two.stdout_text.find("Second page"), std::string::npos);
}

TEST(LiteparseProgram, FailuresGoToStandardError) {
  zentova::testsupport::TempDir dir;
  const fs::path broken = dir.path() / "broken.pdf";
  std::ofstream(broken) << "%PDF-1.4 not a document";
  const fs::path one = dir.path() / "one.pdf";
  std::ofstream(one, std::ios::binary) << make_text_pdf({"Only"});

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_start;
  };
  const std::vector<Case> cases{
      {{"parse", broken.string(), "--format", "text", "-q"}, 1, "could not open"},
      {{"parse", (dir.path() / "missing.pdf").string(), "-q"}, 1, "could not open"},
      {{"parse", one.string(), "--target-pages", "5-9", "-q"}, 1, "the document has 1 pages"},
      {{"parse", one.string(), "--target-pages", "x"}, 2, "invalid page range 'x'"},
      {{"convert", one.string()}, 2, "expected the command 'parse'"},
  };
  for (const auto& c : cases) {
    auto out = parse(c.args);
    EXPECT_EQ(out.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(out.stderr_text.rfind(c.stderr_start, 0), 0u) << out.stderr_text;
  }
}

}  // namespace
