#include "desktop/platform/image/png_codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vips/vips8>

namespace zentova::platform {
namespace {

RgbImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
               std::uint8_t b) {
  RgbImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

// libvips reads what we write: an independent check of the encoder.
struct VipsFixture : testing::Test {
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("png_codec_test"), 0); }
};

using PngCodecTest = VipsFixture;

TEST_F(PngCodecTest, EncodedPixelsReadBackThroughAnotherDecoder) {
  RgbImage image{3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90}};
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  auto decoded = vips::VImage::new_from_buffer(png->data(), png->size(), "");
  ASSERT_EQ(decoded.width(), 3);
  ASSERT_EQ(decoded.height(), 2);
  EXPECT_EQ(decoded.getpoint(1, 0), (std::vector<double>{0, 255, 0}));
  EXPECT_EQ(decoded.getpoint(2, 1), (std::vector<double>{70, 80, 90}));

  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, image.pixels);
  auto size = read_image_size(*png);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 3u);
  EXPECT_EQ(size->height, 2u);
}

TEST_F(PngCodecTest, BadInputIsAnErrorNotACrash) {
  EXPECT_FALSE(encode_png(RgbImage{}));
  EXPECT_FALSE(encode_png(RgbImage{2, 2, {1, 2, 3}}));
  EXPECT_FALSE(decode_png("not a png"));
  auto png = encode_png(solid(8, 8, 1, 2, 3));
  ASSERT_TRUE(png);
  EXPECT_FALSE(decode_png(png->substr(0, png->size() / 2)));
}

TEST_F(PngCodecTest, DownscaleKeepsTheAspectAndAveragesColours) {
  struct Case {
    std::uint32_t width, height, longest, out_width, out_height;
  };
  for (const Case& c : {Case{4000, 3000, 3000, 3000, 2250}, Case{3000, 4000, 320, 240, 320},
                        Case{100, 50, 320, 100, 50}, Case{1000, 1, 10, 10, 1}}) {
    auto out = downscale_to_longest_side(solid(c.width, c.height, 200, 100, 50), c.longest);
    EXPECT_EQ(out.width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(out.height, c.out_height) << c.width << "x" << c.height;
    ASSERT_EQ(out.pixels.size(), std::size_t{out.width} * out.height * 3);
    EXPECT_EQ(out.pixels[0], 200);
    EXPECT_EQ(out.pixels[out.pixels.size() - 1], 50);
  }
  // Black and white columns average to grey.
  RgbImage stripes{4, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}};
  auto grey = downscale_to_longest_side(stripes, 2);
  EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{128, 128, 128, 128, 128, 128}));
}

TEST_F(PngCodecTest, SizesFromPngAndJpegHeaders) {
  VipsBlob* jpeg = vips::VImage::black(37, 21).jpegsave_buffer();
  std::size_t length = 0;
  const void* data = vips_blob_get(jpeg, &length);
  std::string jpeg_bytes(static_cast<const char*>(data), length);
  vips_area_unref(VIPS_AREA(jpeg));
  auto size = read_image_size(jpeg_bytes);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 37u);
  EXPECT_EQ(size->height, 21u);

  for (std::string bad : {std::string("GIF89a"), std::string("\x89PNG\r\n\x1a\n", 8),
                          std::string("\xFF\xD8\xFF\xE0\x00\x01", 6), std::string()}) {
    EXPECT_FALSE(read_image_size(bad)) << bad.size();
  }
}

}  // namespace
}  // namespace zentova::platform
