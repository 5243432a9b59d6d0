#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/text/text.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::image_input_normalizer {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-png";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

TEST(DeclaredMediaType, NormalisedForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  image/JPG ", "image/jpeg"}, {"image/svg", "image/svg+xml"},   {"", ""}, {"   ", ""},
      {"IMAGE/PNG", "image/png"},     {"image/x-Icon", "image/x-icon"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_declared_media_type(in), out) << in;
}

TEST(DetectMediaType, SignatureTable) {
  using B = std::string;
  const std::vector<std::pair<B, std::optional<B>>> cases = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", std::nullopt},
      {kPng, "image/png"},
      {B("\x89PNG\r\n\x1A", 7), std::nullopt},
      {"GIF89a", "image/gif"},
      {B("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {B("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"BM", "image/bmp"},
      {B("II*\0", 4), "image/tiff"},
      {B("MM\0*", 4), "image/tiff"},
      {B("\0\0\0\x18"
         "ftypavif",
         12),
       "image/avif"},
      {B("\0\0\0\x18"
         "ftypavis",
         12),
       "image/avif"},
      {B("\0\0\0\x18"
         "ftypmif1",
         12),
       "image/heif"},
      {B("\0\0\0\x18"
         "ftypheif",
         12),
       "image/heif"},
      {B("\0\0\0\x18"
         "ftypheic",
         12),
       "image/heic"},
      {B("\0\0\0\x18"
         "ftyphevx",
         12),
       "image/heic"},
      // An unknown brand is not an image even when the rest would read as SVG.
      {B("\0\0\0\x18"
         "ftypisom<svg",
         16),
       std::nullopt},
      {" \t\n\f\r<svg width='1'/>", "image/svg+xml"},
      {"<?xml version='1.0'?>", "image/svg+xml"},
      {"<SVG>", std::nullopt},
      {"<sv", std::nullopt},
      {"", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(detect_image_media_type_from_bytes(bytes), expected) << core::debug_quoted(bytes);
  }
}

TEST(DetectMediaType, RandomBytesNeverReadPastTheEnd) {
  std::mt19937 rng(7);
  const std::vector<std::string> prefixes = {"", "\xFF\xD8", "RIFF", "ftyp", "    <s", "BM", "MM"};
  for (int i = 0; i < 5000; ++i) {
    std::string bytes = prefixes[i % prefixes.size()];
    const std::size_t extra = rng() % 14;
    for (std::size_t k = 0; k < extra; ++k) bytes.push_back(static_cast<char>(rng() & 0xFF));
    auto detected = detect_image_media_type_from_bytes(bytes);
    if (detected) {
      EXPECT_THAT(*detected, StartsWith("image/"));
    }
  }
}

TEST(TempSuffix, KnownAndUnknownTypes) {
  EXPECT_EQ(temp_input_suffix_for_media_type("image/jpeg"), ".jpg");
  EXPECT_EQ(temp_input_suffix_for_media_type("image/svg+xml"), ".svg");
  EXPECT_EQ(temp_input_suffix_for_media_type("image/avif"), ".avif");
  EXPECT_EQ(temp_input_suffix_for_media_type(""), ".img");
  EXPECT_EQ(temp_input_suffix_for_media_type("image/x-icon"), ".img");
}

// A converter stand-in: a shell script that records its arguments and does what the test says.
struct ConverterFixture : testing::Test {
  testsupport::TempDir dir;
  testsupport::TempDir tmp{"zentova-norm-tmp"};
  testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

  ~ConverterFixture() override { set_image_converter_program(""); }

  std::filesystem::path script(const std::string& body) {
    auto path = dir.path() / "converter.sh";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (dir.path() / "args").string() << "'\n"
                        << body;
    ::chmod(path.c_str(), 0755);
    set_image_converter_program(path.string());
    return path;
  }
  std::vector<std::string> args() const {
    std::ifstream in(dir.path() / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool tmp_is_empty() const { return std::filesystem::is_empty(tmp.path()); }
};

TEST_F(ConverterFixture, PassThroughTypesIgnoreTheDeclaredTypeAndNeverConvert) {
  script("exit 1\n");
  auto png = normalize_image_bytes_for_model_input(kPng, "image/jpeg");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->media_type, "image/png");
  EXPECT_EQ(*core::base64_decode(png->data), kPng);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "args"));
}

TEST_F(ConverterFixture, UndetectedBytesConvertWithTheDeclaredSuffix) {
  script("printf '\\211PNG\\r\\n\\032\\nconverted' > \"$3\"\n");
  auto out = normalize_image_bytes_for_model_input("????", "  image/JPG ");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->media_type, "image/png");
  EXPECT_EQ(*core::base64_decode(out->data), std::string("\x89PNG\r\n\x1A\nconverted", 17));
  auto seen = args();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "pngsave");
  EXPECT_EQ(std::filesystem::path(seen[1]).parent_path(), tmp.path());
  EXPECT_THAT(std::filesystem::path(seen[1]).filename().string(), StartsWith(".tmp"));
  EXPECT_EQ(std::filesystem::path(seen[1]).extension(), ".jpg");
  EXPECT_EQ(std::filesystem::path(seen[2]).filename(), "normalized.png");
  EXPECT_EQ(seen[3], "--strip");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ConverterFixture, ConverterFailuresGiveTheirTexts) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string long_error(1000, 'e');
  const std::vector<Case> cases = {
      {"printf '\\377\\330\\377jpeg' > \"$3\"\n", "normalized image output was not a PNG"},
      {"printf '  " + long_error + "  ' >&2; exit 3\n",
       "failed to normalize image/bmp image to png: " + long_error.substr(0, 300)},
      {"exit 0\n", "failed to read normalized image output: "},
  };
  for (const auto& c : cases) {
    script(c.body);
    auto out = normalize_image_bytes_for_model_input("BM", "image/png");
    ASSERT_FALSE(out) << c.body;
    EXPECT_THAT(out.error(), StartsWith(c.expected)) << c.body;
    if (c.expected.size() > 100) {
      EXPECT_EQ(out.error(), c.expected);
    }
    EXPECT_TRUE(tmp_is_empty()) << c.body;
  }
}

TEST_F(ConverterFixture, MissingConverterProgram) {
  set_image_converter_program((dir.path() / "no-such-program").string());
  auto out = convert_image_bytes_to_png("BM", "image/bmp");
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error(), StartsWith("failed to run image normalizer: "));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ConverterFixture, UnusableTemporaryFolder) {
  testsupport::ScopedEnv missing{"TMPDIR", (dir.path() / "missing").string()};
  auto out = convert_image_bytes_to_png("BM", "image/bmp");
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error(), StartsWith("failed to create temporary image input: "));
}

TEST_F(ConverterFixture, CancelledConversionStopsTheConverter) {
  script("sleep 30\n");
  core::CancellationToken token;
  token.cancel();
  auto out = convert_image_bytes_to_png("BM", "image/bmp", token);
  ASSERT_FALSE(out);
  EXPECT_TRUE(tmp_is_empty());
}

TEST(ProviderImage, DataUrlsAndDeclaredTypes) {
  const std::string png64 = core::base64_encode(kPng);
  struct Case {
    std::string data;
    std::string media_type;
    std::optional<std::string> error_prefix;
  };
  const std::vector<Case> cases = {
      {"data:image/png;base64," + png64, "image/gif", std::nullopt},
      {"  data:;base64,  " + png64 + "  ", "image/png", std::nullopt},
      {"data:image/png;BASE64," + png64, "", std::nullopt},
      {"DATA:image/png;base64," + png64, "image/png", "invalid base64 image data: "},
      {"data:image/png," + png64, "image/png", "invalid base64 image data: "},
      {"data:image/png;base64" + png64, "image/png", "invalid base64 image data: "},
      {png64.substr(0, png64.size() - 1), "image/png", "invalid base64 image data: "},
      {"", "image/png", "image payload is empty"},
  };
  for (const auto& c : cases) {
    auto out = normalize_provider_image_for_model_input({c.data, c.media_type});
    if (c.error_prefix) {
      ASSERT_FALSE(out) << c.data;
      EXPECT_THAT(out.error(), StartsWith(*c.error_prefix)) << c.data;
    } else {
      ASSERT_TRUE(out) << c.data << ": " << out.error();
      EXPECT_EQ(out->media_type, "image/png");
      EXPECT_EQ(out->data, png64);
    }
  }
}

TEST(ProviderImage, FuzzedDataUrlsNeverThrow) {
  set_image_converter_program("false");
  std::mt19937 rng(11);
  const std::string alphabet = "data:;,base64BASE64 image/png=+/AQ\n\t";
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    const std::size_t n = rng() % 40;
    for (std::size_t k = 0; k < n; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
    if (i % 3 == 0) text = "data:" + text;
    // A converter that always fails: only pass-through images can succeed.
    auto out = normalize_provider_image_for_model_input({text, "image/png"});
    if (out) {
      EXPECT_TRUE(is_pass_through_media_type(out->media_type)) << text;
    }
  }
  set_image_converter_program("");
}

TEST(ImageLists, WarningsNameTheDroppedPositions) {
  const std::string jpeg64 = core::base64_encode(kJpeg);
  auto [images, warnings] = normalize_provider_images_for_model_input(std::vector<ImageData>{
      {jpeg64, "image/jpeg"}, {"not base64!", "image/png"}, {jpeg64, "image/png"}});
  ASSERT_TRUE(images);
  EXPECT_EQ(images->size(), 2u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith("image 2: invalid base64 image data: "));

  EXPECT_EQ(normalize_provider_images_for_model_input(std::nullopt).first, std::nullopt);
  EXPECT_EQ(normalize_provider_images_for_model_input(std::vector<ImageData>{}).first,
            std::nullopt);
  auto all_bad = normalize_provider_images_for_model_input(std::vector<ImageData>{{"", "x"}});
  EXPECT_EQ(all_bad.first, std::nullopt);
  EXPECT_EQ(all_bad.second, std::vector<std::string>{"image 1: image payload is empty"});
}

TEST(ImageLists, HistoryKeepsEveryMessage) {
  std::vector<ChatMessage> history(3);
  history[0].content = "no images";
  history[1].images = std::vector<ImageData>{{"", "image/png"}};
  history[2].images =
      std::vector<ImageData>{{"%%%", "image/png"}, {core::base64_encode(kPng), "image/jpeg"}};
  auto [messages, warnings] = normalize_history_images_for_model_input(history);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], history[0]);
  EXPECT_EQ(messages[1].images, std::nullopt);
  ASSERT_TRUE(messages[2].images);
  EXPECT_EQ(messages[2].images->at(0).media_type, "image/png");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "history message 2 image 1: image payload is empty");
  EXPECT_THAT(warnings[1], StartsWith("history message 3 image 1: invalid base64 image data: "));
}

}  // namespace
}  // namespace zentova::app::image_input_normalizer
