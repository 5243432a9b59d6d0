#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/pdf_fixture.hpp"

// read_file on PDFs through zentova-liteparse, installed where the managed LiteParse lives.
namespace zentova::infra::tools {
namespace {

using nlohmann::json;
using test::write_text;
namespace fs = std::filesystem;

class ReadPdfTest : public ::testing::Test {
 protected:
  void install_liteparse() {
    const fs::path bin = fs::path(std::getenv("HOME")) / ".zentova/tools/bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova-liteparse",
                       bin / "liteparse");
  }
  std::string in_folder(const std::string& relative) const {
    return (fs::canonical(box.folder()) / relative).string();
  }
  test::ToolSandbox box;
};

TEST_F(ReadPdfTest, ReadsByNameAndByContent) {
  install_liteparse();
  const std::string pdf = testsupport::make_text_pdf({"Alpha page", "Beta page"});
  write_text(box.folder() / "report.PDF", pdf);
  write_text(box.folder() / "report.bin", pdf);

  auto by_name = box.run("read_file", {{"path", "report.PDF"}});
  ASSERT_FALSE(by_name.is_error) << by_name.output;
  EXPECT_EQ(by_name.output,
            fmt::format("PDF path: {}\n\nParser: LiteParse\n\nTarget pages: 1-8\n\nExtracted "
                        "text:\n\nAlpha page\n\nBeta page\n\nPDF metadata:\n\nFile size: {} "
                        "bytes\n\nLiteParse details:\n\nPages requested: 8\n\nIf LiteParse "
                        "fails on this PDF, report the error instead of switching to another "
                        "parser.",
                        in_folder("report.PDF"), pdf.size()));

  auto by_magic =
      box.run("read_file", {{"path", "report.bin"}, {"start_page", 2}, {"end_page", 2}});
  ASSERT_FALSE(by_magic.is_error) << by_magic.output;
  EXPECT_NE(by_magic.output.find("Target pages: 2\n\nExtracted text:\n\nBeta page\n\n"),
            std::string::npos);
  EXPECT_NE(by_magic.output.find("Pages requested: 1\n"), std::string::npos);

  // The widest window accepted: 100 pages.
  auto widest =
      box.run("read_file", {{"path", "report.bin"}, {"start_page", 1}, {"end_page", 100}});
  ASSERT_FALSE(widest.is_error) << widest.output;
  EXPECT_NE(widest.output.find("Target pages: 1-100\n"), std::string::npos);
  EXPECT_NE(widest.output.find("Pages requested: 100\n"), std::string::npos);
}

TEST_F(ReadPdfTest, CutsLongTextAndReportsFailures) {
  install_liteparse();
  // Seven lines of 100 characters, a blank line between pages: 712 characters.
  write_text(box.folder() / "long.pdf",
             testsupport::make_text_pdf(std::vector<std::string>(7, std::string(100, 'w'))));
  auto cut = box.run("read_file", {{"path", "long.pdf"}, {"max_chars", 10}});
  ASSERT_FALSE(cut.is_error) << cut.output;
  const std::string page(100, 'w');
  EXPECT_NE(cut.output.find(fmt::format(
                "Extracted text:\n\n{0}\n\n{0}\n\n{0}\n\n{0}\n\n{1}\n\n[truncated to 500 "
                "chars from 712 chars]\n\n",
                page, std::string(92, 'w'))),
            std::string::npos)
      << cut.output;

  auto missing = box.run("read_file", {{"path", "x.pdf"}});
  EXPECT_EQ(missing, ToolOutput::error(fmt::format(
                         "Error reading PDF: liteparse failed (exit code 1): could not open "
                         "'{}' as a PDF document. Do not fall back to another PDF parser.",
                         in_folder("x.pdf"))));
  auto past_end = box.run("read_file", {{"path", "long.pdf"}, {"start_page", 8}});
  EXPECT_TRUE(past_end.is_error);
  EXPECT_NE(past_end.output.find("none of '8-15' exists"), std::string::npos) << past_end.output;
}

TEST_F(ReadPdfTest, MissingProgramIsReported) {
  write_text(box.folder() / "a.pdf", testsupport::make_text_pdf({"x"}));
  EXPECT_EQ(box.run("read_file", {{"path", "a.pdf"}}),
            ToolOutput::error("Error reading PDF: Missing managed LiteParse binary. Let Zentova "
                              "install/repair LiteParse in ~/.zentova/tools, then retry. Do not "
                              "fall back to another PDF parser."));
}

}  // namespace
}  // namespace zentova::infra::tools
