/*
 * Checks a control that shows one picture at its natural size in the top-left corner of its
 * rectangle. Load hands a picture to the control through the fake parser, Place gives it a
 * rectangle, and the tests then ask for size, transparency, hits and painted pixels. Whether the
 * picture is blended or copied is settled at load time from its alpha values and the alpha
 * attribute, and several later answers depend on it. The control has no host unless a test sets
 * one. The last test compares blending with an external tool's output.
 */
#include "controls/ControlBitmap.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

#include <fstream>
#include <iterator>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class BitmapTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        bitmap = MakeControl<ControlBitmap>();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
    }
    // The bitmap leaves its host before the references to both are given up; the property test
    // ends with the two still connected.
    void TearDown() override
    {
        if (bitmap)
            bitmap->SetHost(nullptr);
        bitmap = {};
        parser = nullptr;
        host = nullptr;
        UiFixture::TearDown();
    }

    // A picture filled with colour whose pixel (0, 0) gets alpha firstAlpha.
    static QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height, uint32_t colour,
        uint32_t firstAlpha)
    {
        QuellarPtr<ImageSurfaceInterface> picture = Create<ImageSurfaceInterface>();
        picture->Create(width, height, 1, nullptr, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                picture->GetScanline(y)[x] = colour;
        // One pixel with a different alpha is enough to make the picture's alpha vary, which is
        // what decides between blending and copying.
        picture->GetScanline(0)[0] = (colour & 0x00FFFFFF) | (firstAlpha << 24);
        return picture;
    }
    static QuellarPtr<XMLTagInterface> Tag(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"bitmap").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        return tag;
    }
    // The image attribute is set after the extra ones, so it cannot be overridden from a test. The
    // test of an unknown image builds its tag with Tag instead. The result code is returned
    // unchecked for the caller to judge.
    ResultCode Load(ImageSurfaceInterface* picture, std::initializer_list<std::pair<const char16_t*, const char16_t*>> more = {})
    {
        parser->images[u"pic"] = QuellarPtr<>(picture);
        auto tag = Tag(more);
        tag->SetAttribute(u"image", UText(u"pic").get());
        return bitmap->LoadAttributes(tag.get(), parser.get());
    }
    void Place(Rect rect) { bitmap->SetRect(&rect, 0); }

    HeldControl<ControlBitmap> bitmap;
    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
};

TEST_F(BitmapTest, BlendsOnlyAPictureWhoseAlphaVaries)
{
    struct Case {
        uint32_t colour;
        uint32_t firstAlpha;
        const char16_t* alpha;
        uint8_t blended;
    };
    // Uniform alpha means a plain copy, even when it is 0 everywhere, as in the second case. A
    // single pixel of 0x80 among 0xFF turns blending on, and alpha="false" turns it off for that
    // same picture.
    const Case cases[] = {
        {0xFF102030, 0xFF, u"true", 0},
        {0x00102030, 0x00, u"true", 0},
        {0xFF102030, 0x80, u"true", 1},
        {0xFF102030, 0x80, u"false", 0},
    };
    for (const Case& c : cases) {
        const auto picture = Picture(4, 3, c.colour, c.firstAlpha);
        ASSERT_EQ(Load(picture.get(), {{u"alpha", c.alpha}}), 0);
        EXPECT_EQ(bitmap->blended(), c.blended) << std::hex << c.colour << " " << c.firstAlpha;
        Size size;
        EXPECT_EQ(bitmap->GetPrefSize(&size)->width, 4);
        EXPECT_EQ(size.height, 3);
    }
    // Copied, so opaque inside the picture's area, and transparent beyond it.
    Place({10, 10, 50, 50});
    const Rect inside{10, 10, 14, 13};
    // One column wider than the 4x3 picture placed at (10, 10), so it includes a strip where the
    // control paints nothing.
    const Rect beyond{10, 10, 15, 13};
    EXPECT_EQ(bitmap->IsTransparentIn(&inside), 0);
    EXPECT_EQ(bitmap->IsTransparentIn(&beyond), 1);
}

TEST_F(BitmapTest, HitsFollowThePicturesAlphaInTheTopLeftCorner)
{
    // Alpha 0x01 for all but the first pixel shows that the least visible pixel already takes a
    // hit, while alpha 0 lets it through.
    ASSERT_EQ(Load(Picture(4, 3, 0x01FFFFFF, 0x00).get()), 0);
    Place({10, 10, 50, 50});
    EXPECT_EQ(bitmap->visibleRect(), (Rect{10, 10, 14, 13}));
    QuellarPtr<ControlInterface> target;
    EXPECT_FALSE(bitmap->GetInputTarget(target, 10, 10)); // alpha 0
    EXPECT_EQ(bitmap->GetInputTarget(target, 11, 10).get(), bitmap.view());
    EXPECT_FALSE(bitmap->GetInputTarget(target, 14, 10)); // beyond the picture, inside the rectangle
    EXPECT_FALSE(bitmap->GetInputTarget(target, 9, 10));
    // (13, 12) is the last pixel of the picture: 10 + 4 - 1 and 10 + 3 - 1.
    EXPECT_EQ(bitmap->Input(13, 12, InputEventType::Press, 0), kInputTaken);
    EXPECT_EQ(bitmap->Input(20, 20, InputEventType::Press, 0), 0);
}

TEST_F(BitmapTest, PaintsThePictureOnlyAtItsSizeAndInsideTheDirtyArea)
{
    ASSERT_EQ(Load(Picture(4, 3, 0xFF00FF00, 0xFF).get()), 0);
    Place({10, 10, 50, 50});
    QuellarPtr<CanvasInterface> canvas = Create<CanvasInterface>();
    canvas->Create(20, 20, 1, nullptr, 0);
    const uint32_t black = 0xFF000000;
    canvas->FillRect(Rect{0, 0, 20, 20}, &black);
    // The canvas shows the screen from (5, 5); the dirty area cuts off the picture's last column.
    const Rect dirty{0, 0, 13, 40};
    EXPECT_EQ(bitmap->Paint(canvas.get(), 5, 5, &dirty), 0);
    uint32_t pixel = 0;
    EXPECT_EQ(*canvas->GetPixel(&pixel, 5, 5), 0xFF00FF00u);
    EXPECT_EQ(*canvas->GetPixel(&pixel, 7, 7), 0xFF00FF00u);
    EXPECT_EQ(*canvas->GetPixel(&pixel, 8, 5), black);  // outside the dirty area
    EXPECT_EQ(*canvas->GetPixel(&pixel, 5, 8), black);  // below the picture
    Rect clip;
    // Painting narrows the clip to the dirty area and must put it back, or whatever is drawn next
    // on this canvas would be cut off.
    EXPECT_EQ(*canvas->GetClip(&clip), (Rect{0, 0, 20, 20}));
    const Rect missed{100, 100, 110, 110};
    // A dirty area that misses the picture gives 1 instead of 0.
    EXPECT_EQ(bitmap->Paint(canvas.get(), 5, 5, &missed), 1);
}

TEST_F(BitmapTest, TheImagePropertyReplacesThePicture)
{
    ASSERT_EQ(Load(Picture(4, 3, 0xFF102030, 0x80).get(), {{u"property", u"logo"}}), 0);
    Place({10, 10, 50, 50});
    bitmap->SetHost(host.get());
    // Setting the host subscribes the control to the property name followed by ".image".
    ASSERT_EQ(host->subscribeCalls, (std::vector<std::u16string>{u"logo.image"}));

    // Same size: the preferred size and the blending stay, only a repaint is asked for.
    const auto opaque = Picture(4, 3, 0xFF405060, 0xFF);
    EXPECT_EQ(bitmap->OnPropertyChanged(UText(u"logo.image").get(), opaque.get()), 0);
    EXPECT_EQ(bitmap->image().get(), opaque.get());
    // The new picture is fully opaque, yet blending stays on: it is not worked out again when the
    // picture is replaced by one of the same size.
    EXPECT_EQ(bitmap->blended(), 1);
    EXPECT_EQ(host->geometryChanges, 0);
    ASSERT_EQ(host->invalidated.size(), 1u);
    EXPECT_TRUE(host->invalidated[0].whole);

    // Not a picture: cleared, and the old area is repainted.
    host->invalidated.clear();
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    // A value of another type is accepted with 0 and empties the control. The preferred size drops
    // from 4x3 to nothing, hence the one geometry change, and the visible rectangle shrinks to its
    // corner.
    EXPECT_EQ(bitmap->OnPropertyChanged(UText(u"logo.image").get(), number.get()), 0);
    EXPECT_FALSE(bitmap->image());
    Size size;
    EXPECT_EQ(bitmap->GetPrefSize(&size)->width, 0);
    EXPECT_EQ(bitmap->visibleRect(), (Rect{10, 10, 10, 10}));
    EXPECT_EQ(host->geometryChanges, 1);
    // The area to repaint is the one the old picture covered, since the visible rectangle is
    // already empty by now.
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{10, 10, 14, 13}}));

    // A name with another prefix is not this control's property and is refused.
    EXPECT_EQ(bitmap->OnPropertyChanged(UText(u"other.image").get(), opaque.get()), -1);
}

TEST_F(BitmapTest, AnUnknownImageFailsTheLoadWithTheBanksMessage)
{
    // The scale2 value is handed on with the name, so the parser records the request as {missing,
    // 2}.
    auto tag = Tag({{u"image", u"missing"}, {u"scale2", u"2"}});
    EXPECT_EQ(bitmap->LoadAttributes(tag.get(), parser.get()), -1);
    EXPECT_EQ(parser->errors, (std::vector<std::u16string>{u"Bitmap isn't defined< missing>"}));
    EXPECT_EQ(parser->imageReads, (std::vector<std::pair<std::u16string, int32_t>>{{u"missing", 2}}));
    EXPECT_FALSE(bitmap->image());
    QuellarPtr<ControlInterface> target;
    EXPECT_FALSE(bitmap->GetInputTarget(target, 0, 0));
}

TEST_F(BitmapTest, ClonesShareThePictureAndAnswerTheirClass)
{
    ASSERT_EQ(Load(Picture(4, 3, 0xFF102030, 0x80).get()), 0);
    QuellarPtr<ControlInterface> copy;
    bitmap->Clone(copy);
    ASSERT_TRUE(copy);
    auto* cloned = static_cast<ControlBitmap*>(copy.get());
    EXPECT_EQ(cloned->image().get(), bitmap->image().get());
    EXPECT_EQ(cloned->blended(), 1);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"bitmap");
    // The cast from the general interface pointer holds because the id asked for belongs to the
    // type it is cast to.
    auto* info = static_cast<ClassInfoInterface*>(copy->QueryInterface(ClassInfoInterface::kId));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetClassName(), "ControlBitmap");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 618);
}

// The blended picture against ImageMagick's own composition of the same PNG over black, both
// handed over as raw bytes.
TEST_F(BitmapTest, BlendsAsImageMagickComposesOverBlack)
{
    QUELLAR_REQUIRE_TOOL("convert", "imagemagick");
    const std::string badge = CheckoutPath("tests/skinshot/fixtures/stage-a/badge.png").string();
    TempFolder folder;
    // The arguments end in a format prefix such as "RGBA:", and the path is appended straight
    // after it, so no space may be put between them.
    const auto raw = [&](const std::string& arguments, const char* name) {
        const auto path = folder.path() / name;
        RunTool("convert " + badge + " " + arguments + path.string());
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<uint8_t> rgba = raw("-depth 8 RGBA:", "badge.rgba");
    const std::vector<uint8_t> flat = raw("-background black -flatten -depth 8 RGB:", "flat.rgb");
    // The loops below index both arrays without further checks, so a wrong length must stop the
    // test here.
    ASSERT_EQ(rgba.size(), 48u * 32 * 4);
    ASSERT_EQ(flat.size(), 48u * 32 * 3);
    QuellarPtr<ImageSurfaceInterface> picture = Create<ImageSurfaceInterface>();
    picture->Create(48, 32, 1, nullptr, 0);
    for (size_t i = 0; i < 48 * 32; ++i) {
        const uint8_t* p = &rgba[i * 4];
        // The file has the bytes in the order red, green, blue, alpha; a pixel is packed as
        // 0xAARRGGBB. Index 49 goes to row 49 / 48 = 1, column 49 % 48 = 1.
        picture->GetScanline(static_cast<int32_t>(i / 48))[i % 48] = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    ASSERT_EQ(Load(picture.get()), 0);
    // If the picture were copied instead, the comparison would say nothing about blending.
    ASSERT_EQ(bitmap->blended(), 1);
    Place({10, 10, 100, 100});
    QuellarPtr<CanvasInterface> canvas = Create<CanvasInterface>();
    canvas->Create(80, 60, 1, nullptr, 0);
    const uint32_t black = 0xFF000000;
    canvas->FillRect(Rect{0, 0, 80, 60}, &black);
    ASSERT_EQ(bitmap->Paint(canvas.get(), 0, 0, nullptr), 0);
    int32_t worst = 0;
    for (size_t i = 0; i < 48 * 32; ++i) {
        const uint32_t ours = canvas->GetScanline(10 + static_cast<int32_t>(i / 48))[10 + i % 48];
        for (int channel = 0; channel < 3; ++channel) {
            // Channel 0 is shifted by 16 (red), 1 by 8 (green) and 2 by 0 (blue), matching the
            // order of the bytes in the flattened file.
            const int32_t mine = static_cast<int32_t>((ours >> (16 - 8 * channel)) & 0xFF);
            worst = std::max(worst, std::abs(mine - flat[i * 3 + static_cast<size_t>(channel)]));
        }
    }
    // The largest difference over all channels may be 2 steps of 255, which leaves room for
    // different rounding in the two blenders.
    EXPECT_LE(worst, 2);
    // The pixel diagonally above the picture's corner at (10, 10) must keep the black it was
    // filled with.
    EXPECT_EQ(canvas->GetScanline(9)[9], black);
}

} // namespace
