#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/image_recompress.hpp"

namespace zentova::infra {
namespace {

// A 4x4 RGBA PNG (alpha below 255, so flattening runs too).
constexpr const char* kSmallPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAKklEQVR4nBXIMQEAMAzDsAALMAMLiMGae+hREl6FpqSG0"
    "HqBITQuZghNH7lBH0FtPAH6AAAAAElFTkSuQmCC";

TEST(ImageModuleTest, LoadedOnFirstUseReEncodesAsJpegAndRefusesGarbage) {
  const auto& module = ImageModule::shared();
  ASSERT_TRUE(module) << module.error();
  auto png = core::base64_decode(kSmallPngBase64);
  ASSERT_TRUE(png);
  auto jpeg = module->recompress_to_jpeg(*png, 1 << 20);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 3u);
  EXPECT_EQ(jpeg->substr(0, 3), std::string("\xFF\xD8\xFF"));
  EXPECT_FALSE(module->recompress_to_jpeg("not an image", 1 << 20));
  EXPECT_FALSE(module->recompress_to_jpeg("", 1 << 20));
}

TEST(ImageModuleTest, MissingOrForeignModuleSaysImageSupportIsUnavailable) {
  auto missing = ImageModule::open({"/nonexistent/zentova-image.so"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Image support is not available"), std::string::npos);
  EXPECT_NE(missing.error().find("/nonexistent/zentova-image.so: not found"), std::string::npos);

  // A real shared library without the module's entry points.
  auto foreign = ImageModule::open({"/lib/x86_64-linux-gnu/libz.so.1"});
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().find("not a matching image module"), std::string::npos);

  EXPECT_FALSE(ImageModule::open({}));
}

}  // namespace
}  // namespace zentova::infra
