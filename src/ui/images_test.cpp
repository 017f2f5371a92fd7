/*
 * Checks the picture cache against resource entries set for each test, and drawing with
 * fractional, huge and NaN coordinates. The cache tests change or remove an entry between two
 * lookups, which shows whether the second answer came from the cache.
 */
#include "ui/images.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/resources/resources.h"
#include "ui/png_test_files.h"

namespace ui {
namespace {

namespace res = platform::resources;

class GetImageTest : public ::testing::Test {
  protected:
    // The cache lives as long as the process, so pictures of other tests must be dropped before
    // and after.
    void SetUp() override { ResetImageCache(); }
    void TearDown() override { ResetImageCache(); }
    res::ScopedEntries entries_;
    const std::vector<uint8_t> png_ = testing::MakePng({.samples = {1, 2, 3}});
};

TEST_F(GetImageTest, DecodesOnceAndIgnoresCase) {
    res::SetEntry("PNG", "LOGO.PNG", png_);
    const Picture first = GetImage("logo.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Pixel(0, 0), 0xFF010203u);
    res::RemoveEntry("PNG", "LOGO.PNG");
    // The entry is gone, so only the cache can give this same pointer.
    EXPECT_EQ(GetImage("Logo.Png"), first);
}

TEST_F(GetImageTest, ANonPngIsCachedAsNone) {
    res::SetEntry("PNG", "BROKEN.PNG", std::string_view("not a picture"));
    EXPECT_EQ(GetImage("broken.png"), nullptr);
    res::SetEntry("PNG", "BROKEN.PNG", png_);
    // The entry is a good PNG now, yet the remembered failure still answers.
    EXPECT_EQ(GetImage("broken.png"), nullptr);
}

TEST_F(GetImageTest, AnAbsentResourceIsLookedUpAgain) {
    EXPECT_EQ(GetImage("late.png"), nullptr);
    res::SetEntry("PNG", "LATE.PNG", png_);
    EXPECT_NE(GetImage("late.png"), nullptr);
}

TEST(DrawImage, DrawsAPartAndClipsBadCoordinates) {
    auto picture = std::make_shared<platform::gfx::Bitmap>(2, 1);
    picture->SetPixel(0, 0, 0xFF0000FF);
    picture->SetPixel(1, 0, 0xFF00FF00);
    platform::gfx::Bitmap target(2, 2);
    // The target origin (1.9, 1.2) truncates to (1, 1), and source x 1 selects the green pixel.
    DrawImage(target, picture, 1.9f, 1.2f, 1, 1, 1, 0, 1, 1, 255);
    EXPECT_EQ(target.Pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(target.Pixel(0, 0), 0u);
    DrawImage(target, picture, -1e30f, 1e30f, 1e30f, 1e30f, 0, 0, 2, 1, 255);
    DrawImage(target, picture, std::numeric_limits<float>::quiet_NaN(), 0, 2, 1, 0, 0, 2, 1, 255);
    EXPECT_EQ(target.Pixel(0, 0), 0xFF0000FFu);  // the NaN origin is 0
    DrawImage(target, nullptr, 0, 0, 2, 2, 0, 0, 2, 2, 255);
}

}  // namespace
}  // namespace ui
