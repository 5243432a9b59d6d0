#include "desktop/application/native_runtime/runtime_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text/text.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::native_runtime {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";

ChatMessage user(std::string text, std::vector<ImageData> images = {}) {
  ChatMessage m;
  m.role = ChatRole::User;
  m.content = std::move(text);
  if (!images.empty()) m.images = std::move(images);
  return m;
}

TEST(ImageReferenceNames, FolderComponentAndExtension) {
  const std::vector<std::pair<std::string, std::string>> components = {
      {"ab/c d", "ab_c_d"},   {"__x__", "x"},       {"\xE4\xBC\x9A\xE8\xA9\xB1", "conversation"},
      {"..", "conversation"}, {"../../etc", "etc"}, {"conv-1_A", "conv-1_A"},
      {"", "conversation"},
  };
  for (const auto& [in, out] : components) EXPECT_EQ(sanitize_image_reference_component(in), out);
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {" Image/PNG ", "png"}, {"image/jpg", "jpg"},
      {"image/jpeg", "jpg"},  {"image/svg+xml", "svg"},
      {"IMAGE/HEIC", "heic"}, {"application/octet-stream", "image"},
      {"", "image"},
  };
  for (const auto& [in, out] : extensions) EXPECT_EQ(image_reference_extension(in), out) << in;
}

struct CacheFixture : testing::Test {
  testsupport::TempDir dir{"zentova-image-refs"};
  fs::path root = dir.path() / "cache";
  fs::path log_path = dir.path() / "log.txt";
  core::Logger logger{log_path.string()};

  std::string log() const { return testsupport::read_file(log_path); }
  std::vector<HistoricalUserImageReference> run(const std::vector<ChatMessage>& history,
                                                const std::string& conversation = "conv") {
    return materialize_historical_user_image_references(logger, root, conversation, history);
  }
};

TEST_F(CacheFixture, ReferencesAreLabelledByMessageAndImage) {
  const std::string png64 = core::base64_encode(kPng);
  ChatMessage assistant;
  assistant.role = ChatRole::Assistant;
  assistant.content = "hi";
  assistant.images = std::vector<ImageData>{{png64, "image/png"}};  // not a user message
  const std::vector<ChatMessage> history = {
      assistant, user(std::string(200, 'w'), {{png64, " Image/PNG "}, {png64, " Image/PNG "}}),
      user("   ", {{png64, "application/octet-stream"}}), user("no images")};
  auto refs = run(history);
  ASSERT_EQ(refs.size(), 3u);
  const std::string digest = core::sha256_hex(" Image/PNG " + kPng).substr(0, 16);
  EXPECT_EQ(refs[0].label, "history_image_2_1");
  EXPECT_EQ(refs[0].path, root / "conv" / ("history_image_2_1-" + digest + ".png"));
  EXPECT_EQ(refs[1].path, root / "conv" / ("history_image_2_2-" + digest + ".png"));
  EXPECT_EQ(refs[0].media_type, " Image/PNG ");
  EXPECT_EQ(refs[0].user_text_preview, std::string(180, 'w') + "...");
  EXPECT_EQ(refs[2].path.extension(), ".image");
  EXPECT_EQ(refs[2].user_text_preview, "");
  EXPECT_EQ(testsupport::read_file(refs[1].path), kPng);
  EXPECT_EQ(fs::status(refs[0].path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::optional<std::string> prompt;
  append_historical_user_image_reference_context(prompt, refs);
  ASSERT_TRUE(prompt);
  EXPECT_THAT(*prompt,
              testing::StartsWith("Earlier user image attachments are available on demand"));
  EXPECT_THAT(*prompt, HasSubstr("- history_image_2_2: image_path=" + refs[1].path.string() +
                                 ", media_type= Image/PNG , from message 2 image 2; user text: \"" +
                                 std::string(180, 'w') + "...\""));
  EXPECT_THAT(*prompt, testing::EndsWith("from message 3 image 1; no user text"));
}

TEST_F(CacheFixture, ASecondTurnWritesNothing) {
  const std::vector<ChatMessage> history = {
      user("look", {{core::base64_encode(kPng), "image/png"}})};
  auto first = run(history);
  ASSERT_EQ(first.size(), 1u);
  struct stat before {};
  ASSERT_EQ(::stat(first[0].path.c_str(), &before), 0);
  auto second = run(history);
  EXPECT_EQ(second, first);
  struct stat after {};
  ASSERT_EQ(::stat(first[0].path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "conv")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary sibling left behind
}

TEST_F(CacheFixture, BadImagesAreSkippedWithTheirWarnings) {
  auto refs = run({user(
      "x",
      {{"not base64", "image/png"}, {"", "image/png"}, {core::base64_encode(kPng), "image/png"}})});
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].label, "history_image_1_3");
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("[WARN] Historical user image reference skipped history_image_1_1: "
                              "invalid base64: "));
  EXPECT_THAT(text, HasSubstr("[WARN] Historical user image reference skipped history_image_1_2: "
                              "empty image payload"));
}

TEST_F(CacheFixture, FoldersArePrivateAndForeignOrLinkedOnesRefused) {
  const std::vector<ChatMessage> history = {user("x", {{core::base64_encode(kPng), "image/png"}})};
  // An existing root with wide permissions is narrowed.
  fs::create_directories(root);
  fs::permissions(root, fs::perms::all);
  ASSERT_EQ(run(history).size(), 1u);
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(root / "conv").permissions() & fs::perms::all, fs::perms::owner_all);

  // A conversation folder that is a link to somewhere else: nothing is written through it.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "linked");
  EXPECT_TRUE(run(history, "linked").empty());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_THAT(log(), HasSubstr("[WARN] Historical user image reference skipped history_image_1_1: "
                               "failed to create cache dir: "));

  // A root planted by another user (only root can hand a folder to someone else).
  if (::geteuid() == 0) {
    const fs::path planted = dir.path() / "planted";
    fs::create_directories(planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(
        materialize_historical_user_image_references(logger, planted, "c", history).empty());
    EXPECT_FALSE(fs::exists(planted / "c"));
  }
}

TEST(ImageReferenceContext, HowTheBlockJoinsThePrompt) {
  const std::vector<HistoricalUserImageReference> refs = {
      {"history_image_1_1", "/p/a.png", "image/png", "", 1, 1}};
  std::optional<std::string> none;
  append_historical_user_image_reference_context(none, {});
  EXPECT_EQ(none, std::nullopt);
  std::optional<std::string> kept = "Rules.";
  append_historical_user_image_reference_context(kept, {});
  EXPECT_EQ(kept, "Rules.");

  std::optional<std::string> blank = "  ";
  append_historical_user_image_reference_context(blank, refs);
  EXPECT_THAT(*blank, testing::StartsWith("  Earlier user image"));
  std::optional<std::string> text = "Rules.";
  append_historical_user_image_reference_context(text, refs);
  EXPECT_THAT(*text, testing::StartsWith("Rules.\n\nEarlier user image"));
  EXPECT_THAT(*text, testing::EndsWith(
                         "\n- history_image_1_1: image_path=/p/a.png, media_type=image/png, from "
                         "message 1 image 1; no user text"));
}

TEST(ProviderMessages, ConvertFieldForField) {
  ChatMessage m;
  m.role = ChatRole::Tool;
  m.content = "out";
  m.images = std::vector<ImageData>{{"AAAA", "image/png"}};
  m.tool_call_id = "call_1";
  m.tool_calls = std::vector<ToolCall>{{"c", "read", {{"a", 1}}}};
  auto a = provider_msg_to_agent_msg(m);
  EXPECT_EQ(a.role, agent::AgentRole::Tool);
  EXPECT_EQ(a.content, "out");
  EXPECT_EQ(a.images, m.images);
  EXPECT_EQ(a.tool_call_id, m.tool_call_id);
  EXPECT_EQ(a.tool_calls, m.tool_calls);
}

TEST(RuntimeHistory, DroppedImagesAreLoggedWithTheLabel) {
  testsupport::TempDir dir;
  core::Logger logger((dir.path() / "log").string());
  auto out = normalize_runtime_history(logger, "NextGen history",
                                       {user("a"), user("b", {{"??", "image/png"}})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].images, std::nullopt);
  EXPECT_THAT(testsupport::read_file(dir.path() / "log"),
              HasSubstr("[WARN] Image input normalization skipped NextGen history image: history "
                        "message 2 image 1: invalid base64 image data: "));
}

}  // namespace
}  // namespace zentova::app::native_runtime
