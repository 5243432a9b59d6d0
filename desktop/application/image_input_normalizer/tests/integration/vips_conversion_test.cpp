// Conversion through the real `vips` program, on fixtures written by the linked libvips.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vips/vips8>

#include "core/text/text.hpp"
#include "desktop/application/image_input_normalizer/image_input_normalizer.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::image_input_normalizer {
namespace {

std::string encode_fixture(const char* suffix) {
  static const bool started = [] { return VIPS_INIT("zentova-tests") == 0; }();
  EXPECT_TRUE(started);
  auto image = vips::VImage::black(8, 6, vips::VImage::option()->set("bands", 3)) + 90;
  void* buffer = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(suffix, &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

struct VipsFixture : testing::Test {
  testsupport::TempDir tmp{"zentova-vips-tmp"};
  testsupport::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(VipsFixture, ConvertedFormatsArriveAsPng) {
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {encode_fixture(".bmp"), "image/bmp"},
      {encode_fixture(".tif"), "image/tiff"},
      {encode_fixture(".heic"), "image/heic"},
      {encode_fixture(".avif"), "image/avif"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' "
       "height='4'/></svg>",
       "image/svg+xml"},
  };
  for (const auto& [bytes, type] : fixtures) {
    auto detected = detect_image_media_type_from_bytes(bytes);
    ASSERT_TRUE(detected) << type;
    // HEIC written by libvips may carry the generic brand mif1.
    if (type != "image/heic") {
      EXPECT_EQ(*detected, type);
    }
    auto out = normalize_provider_image_for_model_input(
        {"data:image/jpeg;base64," + core::base64_encode(bytes), "image/jpeg"});
    ASSERT_TRUE(out) << type << ": " << out.error();
    EXPECT_EQ(out->media_type, "image/png") << type;
    EXPECT_EQ(detect_image_media_type_from_bytes(*core::base64_decode(out->data)), "image/png");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(VipsFixture, TheSameInputGivesTheSameBytes) {
  const std::string bmp = encode_fixture(".bmp");
  auto first = convert_image_bytes_to_png(bmp, "image/bmp");
  ASSERT_TRUE(first) << first.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new time stamp, if any
  auto second = convert_image_bytes_to_png(bmp, "image/bmp");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
}

TEST_F(VipsFixture, BrokenBitmapReportsTheConverterText) {
  auto out = normalize_image_bytes_for_model_input("BM", "image/png");
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error(), testing::StartsWith("failed to normalize image/bmp image to png: "));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace zentova::app::image_input_normalizer
