#include "kernel/geometry/ImageSurfaceInterface.h"
#include "mediaproc/osd/OSDLayer.h"
#include "mediaproc/osd/OSDPlacement.h"
#include "mediaproc/osd/QuellarOSDFilter.h"
#include "tests/mediaproc/FakeCanvas.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A layer that records where it is blended and answers hit tests inside its size.
class RecordingLayer final
    : public ObjectBase
    , public OSDLayerInterface {
public:
    // The arguments of one Blend call. The plane pointers are kept as passed, without copying
    // samples, so they can be compared with addresses inside the frame but must not be read once
    // that frame is gone. The row is called yPosition because y is already the luma plane.
    struct BlendCall {
        Rect clip;
        const uint8_t *y, *u, *v;
        int32_t x, yPosition, lumaPitch, chromaPitch;
    };

    RecordingLayer()
        : OSDLayerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == OSDLayerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode SetAlpha(int32_t) override { return Result::Ok; }
    ResultCode SetImage(InterfaceView*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
        int32_t, int32_t, int32_t) override
    {
        return Result::Ok;
    }
    // The fixed 30 x 20 size must agree with the bounds in HitTest, since the placement test
    // derives both its rectangle and its hit results from them.
    Size* GetSize(Size* out) override
    {
        *out = {30, 20};
        return out;
    }
    int32_t HitTest(int32_t x, int32_t y) override { return x >= 0 && x < 30 && y >= 0 && y < 20 ? 1 : 0; }
    ResultCode Redraw(InterfaceView*, int32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetVideoPicture(const uint8_t*, int32_t, MediaFormatInterface*, const Rect*) override
    {
        return Result::Ok;
    }
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override
    {
        out = nullptr;
        return out;
    }
    void MoveTo(int32_t, int32_t) override { }
    // Answers 1, as for a visible layer, and leaves both outputs unwritten. A real layer answers 0
    // here once its alpha is 0.
    int32_t GetAlpha(int32_t*, int32_t*) override { return 1; }
    ResultCode Blend(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t* y, uint8_t* u, uint8_t* v, int32_t x,
        int32_t yPosition, int32_t lumaPitch, int32_t chromaPitch) override
    {
        calls.push_back({{l, t, r, b}, y, u, v, x, yPosition, lumaPitch, chromaPitch});
        return Result::Ok;
    }

    std::vector<BlendCall> calls;
};

// Holds a filter whose output is connected to a fake receiver. The raw filter pointer gives access
// to the concrete class, while view is the reference that owns the object, so filter must not be
// used after view is cleared.
class OSDFilterTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        filter = new QuellarOSDFilter;
        view = QuellarPtr<OSDFilterInterface>(filter);
        downstream = QuellarPtr<FakeReceiver>(new FakeReceiver(false));
        // A fatal failure here makes googletest skip the test body, so no test runs with an
        // unconnected filter.
        ASSERT_EQ(filter->ConnectOutput(downstream.get()), 0);
    }
    void TearDown() override
    {
        // Both references are dropped before the base fixture tears down, so they do not outlive
        // what it cleans up.
        view = nullptr;
        downstream = nullptr;
        MediaprocFixture::TearDown();
    }

    // Sets the input type and returns the record behind it, from which tests take the frame size,
    // pitches and plane offsets. The check is an EXPECT because googletest's ASSERT macros can
    // only be used in functions returning void. Calling it again replaces the type on the same
    // filter.
    VideoPictureRecord Type(int32_t width, int32_t height, int32_t aspectX = 0, int32_t aspectY = 0)
    {
        VideoPictureRecord picture {};
        ops->FillPictureSimple(&picture, width, height, aspectX, aspectY, 0, 0);
        EXPECT_EQ(filter->SetInputType(PlanarType(picture).get()), 0);
        return picture;
    }

    Size OSDSize()
    {
        Size size {};
        view->GetOSDSize(&size);
        return size;
    }
    Point ToOSD(int32_t x, int32_t y)
    {
        Point p {};
        view->FrameToOSD(&p, x, y);
        return p;
    }
    Point ToFrame(int32_t x, int32_t y)
    {
        Point p {};
        view->OSDToFrame(&p, x, y);
        return p;
    }

    QuellarOSDFilter* filter = nullptr;
    QuellarPtr<OSDFilterInterface> view;
    QuellarPtr<FakeReceiver> downstream;
};

// Creation through Create is checked beside the fixture's own instance. Before any input type is
// set the OSD size is 0 x 0. GetOSDSize returns a pointer to the size it fills, so the width can
// be read in the same expression and the height from the variable afterwards.
TEST_F(OSDFilterTest, ViewsAndKind)
{
    EXPECT_TRUE(QueryAs<VideoWindowInterface>(view));
    auto made = Create<OSDFilterInterface>();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetCapabilities(), 2u);
    EXPECT_EQ(QueryAs<ClassInfoInterface>(made)->GetPrimaryInterfaceId(), 603);
    Size size {};
    EXPECT_EQ(view->GetOSDSize(&size)->width, 0);
    EXPECT_EQ(size.height, 0);
}

// The OSD keeps the frame's width and takes its height from the display aspect: 352 * 9 / 16 =
// 198. Only rows are therefore scaled, by 198 / 288 towards the OSD and by 288 / 198 back, while x
// stays 10.
TEST_F(OSDFilterTest, AspectMapsFrameAndOSDCoordinates)
{
    Type(320, 240);
    EXPECT_EQ(OSDSize().height, 240);
    EXPECT_EQ(ToOSD(10, 100).y, 100);
    EXPECT_EQ(ToFrame(10, 100).y, 100);

    // 352 x 288 shown at 16:9 has an OSD 198 high.
    Type(352, 288, 16, 9);
    EXPECT_EQ(OSDSize().width, 352);
    EXPECT_EQ(OSDSize().height, 198);
    EXPECT_EQ(ToOSD(10, 288).x, 10);
    EXPECT_EQ(ToOSD(10, 288).y, 198);
    EXPECT_EQ(ToFrame(10, 198).y, 288);
    Rect rect {};
    view->GetOverlayRect(&rect);
    EXPECT_EQ(rect.bottom, 198);
    EXPECT_EQ(rect.right, 352);

    // Ignoring the aspect takes effect at once, without a new input type: the OSD becomes 288 rows
    // high and both mappings turn into the identity.
    ASSERT_EQ(view->SetIgnoreAspect(1), 0);
    EXPECT_EQ(OSDSize().height, 288);
    EXPECT_EQ(ToOSD(10, 288).y, 288);
    EXPECT_EQ(ToFrame(10, 198).y, 198);
    view->GetOverlayRect(&rect);
    EXPECT_EQ(rect.bottom, 288);
}

TEST_F(OSDFilterTest, ScaleStretchesTheDisplayAndNoneCountsAsOne)
{
    Type(320, 240);
    // The scale is a 16.16 fixed-point number, so 0x18000 is 1.5. It widens the display aspect
    // while the OSD width stays 320, which lowers the height to 240 / 1.5 = 160.
    const uint32_t oneAndAHalf = 0x18000;
    ASSERT_EQ(view->SetOverlayWord(&oneAndAHalf), 0);
    EXPECT_EQ(OSDSize().height, 160);
    // As a signed 16.16 number this is -1. It gives the same height as a scale of one, 240, and
    // also replaces the 1.5 set before.
    const uint32_t none = static_cast<uint32_t>(-65536);
    view->SetOverlayWord(&none);
    EXPECT_EQ(OSDSize().height, 240);
    // A large picture times the scale (8192 x 0x80000 does not fit 32 bits) still gives its aspect,
    // 65,536:4,608 = 128:9.
    Type(8192, 4608);
    // A scale of 8 leaves 4608 / 8 = 576 rows.
    const uint32_t eight = 0x80000;
    view->SetOverlayWord(&eight);
    EXPECT_EQ(OSDSize().height, 576);
}

TEST_F(OSDFilterTest, ClipToImageRoundsToWholeChromaSamples)
{
    QuellarPtr<ImageSurfaceInterface> image(static_cast<ImageSurfaceInterface*>(new TestImage));
    ASSERT_EQ(image->Create(20, 30, 1, nullptr, 0), 0);
    // The rectangle is clamped to the 20 x 30 image, and its edges move outwards to even numbers
    // because one chroma sample covers two columns and two rows. In the first case left -3 becomes
    // 0, top 5 becomes 4, right 21 becomes 20 and bottom 40 becomes 30. In the second, 3 goes down
    // to 2 and 9 goes up to 10.
    struct Case {
        Rect in, expected;
    } cases[] = {{{-3, 5, 21, 40}, {0, 4, 20, 30}}, {{3, 3, 9, 9}, {2, 2, 10, 10}}};
    for (const Case& c : cases) {
        Rect out {};
        view->ClipToImage(&out, image.get(), &c.in);
        EXPECT_EQ(out.left, c.expected.left);
        EXPECT_EQ(out.top, c.expected.top);
        EXPECT_EQ(out.right, c.expected.right);
        EXPECT_EQ(out.bottom, c.expected.bottom);
    }
}

TEST_F(OSDFilterTest, PlacementsAreDrawnInOrderAtFramePositions)
{
    const VideoPictureRecord record = Type(352, 288, 16, 9);
    QuellarPtr<RecordingLayer> first(new RecordingLayer), second(new RecordingLayer);
    QuellarPtr<> a, b;
    view->CreatePlacement(a, first.get(), 7, 99);
    view->CreatePlacement(b, second.get(), 40, 0);
    // A null placement is refused, and the list stays usable for the two that follow.
    EXPECT_EQ(view->AddPlacement(nullptr), Result::Failed);
    ASSERT_EQ(view->AddPlacement(a.get()), 0);
    ASSERT_EQ(view->AddPlacement(b.get()), 0);

    // The placement's rectangle is in OSD coordinates and is its position plus the layer's size: 7
    // + 30 = 37 and 99 + 20 = 119. Right and bottom are exclusive, so (36, 118) reaches the layer
    // as (29, 19) and hits, while x = 37 becomes 30 and misses.
    Rect rect {};
    QueryAs<OSDPlacementInterface>(a)->GetRect(&rect);
    EXPECT_EQ(rect.right, 37);
    EXPECT_EQ(rect.bottom, 119);
    EXPECT_EQ(QueryAs<OSDPlacementInterface>(a)->HitTest(36, 118), 1);
    EXPECT_EQ(QueryAs<OSDPlacementInterface>(a)->HitTest(37, 118), 0);

    std::vector<uint8_t> frame(size_t(record.frameSize));
    ASSERT_EQ(filter->DrawOSD(frame.data(), record.frameSize, 0, 0), 0);
    ASSERT_EQ(first->calls.size(), 1u);
    // The layer gets frame coordinates, a clip covering the full frame, and plane pointers to the
    // start of each plane rather than to the layer's position. Adding the position is left to the
    // layer.
    const RecordingLayer::BlendCall& call = first->calls[0];
    EXPECT_EQ(call.x, 7);
    EXPECT_EQ(call.yPosition, 144); // 99 OSD rows of 198 are 144 of 288
    EXPECT_EQ(call.clip.right, 352);
    EXPECT_EQ(call.clip.bottom, 288);
    EXPECT_EQ(call.y, frame.data());
    EXPECT_EQ(call.u, frame.data() + record.uOffset);
    EXPECT_EQ(call.v, frame.data() + record.vOffset);
    EXPECT_EQ(call.lumaPitch, record.yPitch);
    EXPECT_EQ(call.chromaPitch, record.chromaPitch);
    EXPECT_EQ(second->calls.size(), 1u);

    // A frame smaller than its type is not drawn into.
    EXPECT_EQ(filter->DrawOSD(frame.data(), record.frameSize / 2, 0, 0), Result::Failed);
    EXPECT_EQ(first->calls.size(), 1u);

    // Removing a placement twice is reported by its own result code and not as Failed. The next
    // drawing reaches only the second layer, so its count goes to 2 while the first stays at 1.
    ASSERT_EQ(view->RemovePlacement(a.get()), 0);
    EXPECT_EQ(view->RemovePlacement(a.get()), Result::NothingToRemove);
    filter->DrawOSD(frame.data(), record.frameSize, 0, 0);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 2u);
    // The second placement is still in the list at this point, so the count of 0 shows that
    // Shutdown empties it.
    ASSERT_EQ(view->Shutdown(), 0);
    QuellarPtr<QuellarSmartArray> placements;
    EXPECT_EQ(view->GetPlacements(placements)->Count(), 0);
}

TEST_F(OSDFilterTest, MovesCountForAThirdOfASecond)
{
    // The placement has no layer and is never added to the filter, yet its moves are still
    // reported there. Creating it is enough to tie it to the filter.
    QuellarPtr<> made;
    view->CreatePlacement(made, nullptr, 0, 0);
    auto placement = QueryAs<OSDPlacementInterface>(made);
    ASSERT_TRUE(placement);
    clock.Advance(400);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    placement->SetPosition(5, 5);
    // The limit is tested on both sides: 333 ms after the move it still counts, and at 334 ms it
    // no longer does.
    clock.Advance(333);
    EXPECT_EQ(view->GetOverlayValue(), 1);
    clock.Advance(1);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    // The same position again is no move.
    placement->SetPosition(5, 5);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    EXPECT_EQ(placement->SetViewSize(), Result::NotImplemented);
}

// With no layer in existence the usage query answers 1 and the filter is bypassed. The receiver
// then gets the caller's own buffer, even for a reference picture, which is copied only when
// something has to be drawn.
TEST_F(OSDFilterTest, WithoutVisibleLayersFramesPassUntouched)
{
    const VideoPictureRecord record = Type(176, 144);
    std::vector<uint8_t> frame(size_t(record.frameSize), 9);
    EXPECT_EQ(view->QueryUsage(0, 0), 1);
    EXPECT_EQ(filter->IsBypassed(), 1);
    ASSERT_EQ(filter->Receive(frame.data(), record.frameSize, 5, SampleFlags::ReferencePicture), 0);
    ASSERT_EQ(downstream->received.size(), 1u);
    EXPECT_EQ(downstream->received[0].data, frame.data());

    // Invalidate marks the OSD changed until the next frame.
    EXPECT_EQ(filter->IsUnchanged(), 1);
    // The changed state lasts through any number of queries and is cleared by the next Receive,
    // not by reading it.
    view->Invalidate();
    EXPECT_EQ(filter->IsUnchanged(), 0);
    filter->Receive(frame.data(), record.frameSize, 6, 0);
    EXPECT_EQ(filter->IsUnchanged(), 1);
}

// With the stand-ins of the canvas and the image, which the layers draw through.
class OSDLayerTest : public OSDFilterTest {
protected:
    // The base hook runs first. The second pointer in extraModules_ keeps the module alive once
    // the local one goes out of scope.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        OSDFilterTest::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(CanvasInterface::kId, TestCanvas::Make);
        module->Add(ImageSurfaceInterface::kId, TestImage::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    // A top-down image of one ARGB colour.
    static QuellarPtr<ImageSurfaceInterface> Image(int32_t width, int32_t height, uint32_t argb)
    {
        QuellarPtr<ImageSurfaceInterface> image(static_cast<ImageSurfaceInterface*>(new TestImage));
        image->Create(width, height, 1, nullptr, 0);
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(image->GetScanline(y), width, argb);
        return image;
    }

    // Callers often pass a temporary image and drop it right after this call, so later drawing
    // must not depend on the caller keeping it. The returned pointer is the test's only reference
    // to the layer, and clearing it ends the layer unless a placement holds it.
    QuellarPtr<OSDLayerInterface> Layer(ImageSurfaceInterface* image, const Rect* rect = nullptr)
    {
        QuellarPtr<> made;
        view->CreateLayer(made, image, rect, 1);
        return QueryAs<OSDLayerInterface>(made);
    }

    // A failed ASSERT here leaves only this helper. The calling test goes on and would fail later
    // on its samples.
    void Place(OSDLayerInterface* layer, int32_t x, int32_t y)
    {
        QuellarPtr<> placement;
        view->CreatePlacement(placement, layer, x, y);
        ASSERT_EQ(view->AddPlacement(placement.get()), 0);
    }

    // A black frame of the filter's type with the OSD drawn into it.
    PlanarPicture Drawn(const VideoPictureRecord& record)
    {
        // Each call starts from a new frame, so successive drawings never accumulate and can be
        // compared with each other.
        PlanarPicture frame = MakePlanarPicture(record);
        EXPECT_EQ(filter->DrawOSD(frame.bytes.data(), record.frameSize, 0, 0), 0);
        return frame;
    }

};

// The layer's sample is already multiplied by its alpha, so only the frame's sample is weighted:
// with alpha 128, 50 + 200 * 127 / 255 gives 149, where weighting both would give about 124. Alpha
// 0 leaves the frame at 200 and does not add the layer's 50.
TEST(OSDBlendPlane, ThePerSampleRule)
{
    struct Case {
        uint8_t alpha, layer, frame, expected;
    } cases[] = {{0, 50, 200, 200}, {255, 50, 200, 50}, {128, 50, 200, 149}, {128, 0, 0, 0}};
    for (const Case& c : cases) {
        uint8_t frame = c.frame;
        BlendPlane(&frame, 1, &c.layer, &c.alpha, 1, 1, 1);
        EXPECT_EQ(frame, c.expected) << int(c.alpha);
    }
}

TEST_F(OSDLayerTest, BufferIsAlignedAndItsMarginTransparent)
{
    const VideoPictureRecord record = Type(176, 144);
    view->SetIgnoreAspect(1);
    auto layer = Layer(Image(37, 21, 0xFFFFFFFF).get());
    ASSERT_TRUE(layer);
    Size size {};
    EXPECT_EQ(layer->GetSize(&size)->width, 37);
    EXPECT_EQ(size.height, 21);
    Place(layer.get(), 0, 0);
    PlanarPicture frame = Drawn(record);
    // The white picture covers 37 x 21; the 40 x 22 buffer's margin leaves the frame as it was.
    EXPECT_GT(frame.Y(36, 20), 200);
    EXPECT_EQ(frame.Y(37, 0), 0);
    EXPECT_EQ(frame.Y(39, 0), 0);
    EXPECT_EQ(frame.Y(0, 21), 0);
    EXPECT_EQ(layer->HitTest(36, 20), 1);
    EXPECT_EQ(layer->HitTest(37, 0), 0);
    EXPECT_EQ(layer->HitTest(-1, 0), 0);
}

TEST_F(OSDLayerTest, LayersTakeTheDisplayAspect)
{
    const VideoPictureRecord record = Type(352, 288, 16, 9);
    // 22 OSD rows are 32 frame rows at 16/11.
    auto layer = Layer(Image(32, 22, 0xFFFFFFFF).get());
    Place(layer.get(), 0, 0);
    PlanarPicture frame = Drawn(record);
    EXPECT_GT(frame.Y(0, 31), 200);
    EXPECT_EQ(frame.Y(0, 32), 0);
    // Hit tests stay in OSD rows: the layer ends after row 21 there, although it is drawn over 32
    // frame rows.
    EXPECT_EQ(layer->HitTest(0, 21), 1);
    EXPECT_EQ(layer->HitTest(0, 22), 0);
}

// The usage query depends on the alpha of all existing layers together, whether or not they have
// been placed. It must follow creation, SetAlpha and destruction alike, or the filter would bypass
// visible layers or keep working for none.
TEST_F(OSDLayerTest, AlphaIsClampedAndSummed)
{
    Type(176, 144);
    EXPECT_EQ(view->QueryUsage(0, 0), 1);
    auto first = Layer(Image(8, 8, 0xFFFFFFFF).get());
    auto second = Layer(Image(8, 8, 0xFFFFFFFF).get());
    EXPECT_EQ(view->QueryUsage(0, 0), 0);
    int32_t alpha = 0;
    // Out-of-range values are clamped and not refused: 300 becomes 255, and -5 becomes 0 with an
    // Ok result. Either output of GetAlpha may be null, and its return value tells whether the
    // layer is visible.
    first->SetAlpha(300);
    first->GetAlpha(&alpha, nullptr);
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(first->SetAlpha(-5), 0);
    EXPECT_EQ(first->GetAlpha(&alpha, nullptr), 0);
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(first->HitTest(1, 1), 0);
    // The first layer is now at 0, but the second still contributes. Only releasing that one
    // brings the answer back to 1.
    EXPECT_EQ(view->QueryUsage(0, 0), 0);
    second = nullptr;
    EXPECT_EQ(view->QueryUsage(0, 0), 1);
    first->SetAlpha(10);
    EXPECT_EQ(view->QueryUsage(0, 0), 0);
    // The layer goes away while its alpha is 10, so its share has to be taken out of the sum on
    // destruction.
    first = nullptr;
    EXPECT_EQ(view->QueryUsage(0, 0), 1);
}

TEST_F(OSDLayerTest, TransparentLayersAreNotDrawn)
{
    const VideoPictureRecord record = Type(176, 144);
    view->SetIgnoreAspect(1);
    auto layer = Layer(Image(16, 16, 0xFFFFFFFF).get());
    // Column 7 is odd and would split a chroma sample, so the 16 columns are drawn at 6 to 21 and
    // column 22 stays black.
    Place(layer.get(), 7, 0);
    PlanarPicture frame = Drawn(record);
    // Drawn from the even column at or before its position.
    EXPECT_EQ(frame.Y(5, 0), 0);
    EXPECT_GT(frame.Y(6, 0), 200);
    EXPECT_GT(frame.Y(21, 0), 200);
    EXPECT_EQ(frame.Y(22, 0), 0);
    layer->SetAlpha(0);
    EXPECT_EQ(Drawn(record).Y(6, 0), 0);
}

TEST_F(OSDLayerTest, HitTestWeighsPixelAndLayerAlpha)
{
    Type(176, 144);
    view->SetIgnoreAspect(1);
    auto image = Image(8, 2, 0);
    // A hit needs the product of pixel alpha and layer alpha to reach 256. At full layer alpha, 2
    // * 255 hits and 1 * 255 misses. For the first pixel, 2 * 128 = 256 just hits and 2 * 127 =
    // 254 misses.
    image->GetScanline(0)[0] = 0x02FFFFFF;
    image->GetScanline(0)[1] = 0x01FFFFFF;
    auto layer = Layer(image.get());
    EXPECT_EQ(layer->HitTest(0, 0), 1);
    EXPECT_EQ(layer->HitTest(1, 0), 0);
    layer->SetAlpha(128);
    EXPECT_EQ(layer->HitTest(0, 0), 1);
    layer->SetAlpha(127);
    EXPECT_EQ(layer->HitTest(0, 0), 0);
}

TEST_F(OSDLayerTest, RedrawConvertsOnlyItsRectangle)
{
    const VideoPictureRecord record = Type(176, 144);
    view->SetIgnoreAspect(1);
    // A layer can be created without an image, but redrawing it from a null image fails.
    QuellarPtr<> unloaded;
    view->CreateLayer(unloaded, nullptr, nullptr, 0);
    EXPECT_EQ(QueryAs<OSDLayerInterface>(unloaded)->Redraw(nullptr, 0, 0, 8, 8), Result::Failed);

    // Grey video over a black picture: a whole conversion would bring the black back.
    auto image = Image(32, 32, 0xFF000000);
    auto layer = Layer(image.get());
    Place(layer.get(), 0, 0);
    PlanarPicture grey = MakePlanarPicture(Picture(32, 32));
    std::fill(grey.bytes.begin(), grey.bytes.end(), uint8_t(100));
    const Rect whole {0, 0, 32, 32};
    ASSERT_EQ(layer->SetVideoPicture(grey.bytes.data(), grey.record.frameSize, PlanarType(grey.record).get(), &whole), 0);
    // The opaque layer's luma may lose one step in premultiplication, 100 * 255 / 256 being 99.
    // The drawn value is therefore kept and used for the exact comparisons below.
    const uint8_t shown = Drawn(record).Y(20, 20);
    EXPECT_NEAR(shown, 100, 1);
    // The whole image turns white, but only columns and rows 8 to 15 are redrawn. White at (16,
    // 16), (20, 20) or (4, 4) would mean that Redraw went beyond its rectangle, whose right and
    // bottom edges are exclusive.
    for (int32_t y = 0; y < 32; ++y)
        std::fill_n(image->GetScanline(y), 32, 0xFFFFFFFF);
    ASSERT_EQ(layer->Redraw(image.get(), 8, 8, 16, 16), 0);
    PlanarPicture frame = Drawn(record);
    EXPECT_GT(frame.Y(8, 8), 200);
    EXPECT_GT(frame.Y(15, 15), 200);
    EXPECT_EQ(frame.Y(16, 16), shown);
    EXPECT_EQ(frame.Y(20, 20), shown);
    EXPECT_EQ(frame.Y(4, 4), shown);
}

// Later pictures are predicted from a reference picture, so OSD samples drawn into it would spread
// into them. The receiver gets a different buffer holding the white layer, while the source still
// starts with 0.
TEST_F(OSDLayerTest, ReferenceFramesAreDrawnInACopy)
{
    const VideoPictureRecord record = Type(176, 144);
    auto layer = Layer(Image(16, 16, 0xFFFFFFFF).get());
    Place(layer.get(), 0, 0);
    PlanarPicture frame = MakePlanarPicture(record);
    ASSERT_EQ(filter->Receive(frame.bytes.data(), record.frameSize, 1, SampleFlags::ReferencePicture), 0);
    ASSERT_EQ(downstream->received.size(), 1u);
    EXPECT_NE(downstream->received[0].data, frame.bytes.data());
    EXPECT_GT(downstream->received[0].bytes[0], 200);
    EXPECT_EQ(frame.bytes[0], 0);
}

// ffmpeg's overlay of the same logo: the layer's alpha from the bgra picture, its Y, U and V from
// the yuva420p one (tools/make-mediaproc-fixtures.sh). The premultiplication shifts by 8 where
// ffmpeg divides by 255, so samples differ by a few steps.
TEST_F(OSDLayerTest, MatchesFfmpegOverlay)
{
    const VideoPictureRecord record = Type(176, 144);
    view->SetIgnoreAspect(1);
    const std::vector<uint8_t> bgra = ReadFixture("filters/logo.64x48.bgra");
    const std::vector<uint8_t> yuva = ReadFixture("filters/logo.64x48.yuva");
    ASSERT_EQ(bgra.size(), 64u * 48 * 4);
    // Per pixel, yuva420p takes one byte of Y, half a byte of U and V together and one of alpha,
    // hence 5 / 2. Only the first 3 / 2, the colour planes, are used below.
    ASSERT_EQ(yuva.size(), 64u * 48 * 5 / 2);
    auto image = Image(64, 48, 0);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image->GetScanline(y)[x] = Word32(bgra.data() + (y * 64 + x) * 4);
    // The layer is created from the bgra image first, which gives it its alpha. SetVideoPicture
    // then replaces the colours and must keep that alpha, otherwise the logo's transparent parts
    // would cover the frame.
    auto layer = Layer(image.get());
    ASSERT_TRUE(layer);
    PlanarPicture logo = MakePlanarPicture(Picture(64, 48));
    logo.Fill(std::vector<uint8_t>(yuva.begin(), yuva.begin() + 64 * 48 * 3 / 2));
    const Rect whole {0, 0, 64, 48};
    ASSERT_EQ(layer->SetVideoPicture(logo.bytes.data(), logo.record.frameSize, PlanarType(logo.record).get(), &whole), 0);
    // Both coordinates are even, so the layer is not shifted to another column, and with the
    // aspect ignored row 30 is the same row in the frame.
    Place(layer.get(), 40, 30);

    PlanarPicture frame = MakePlanarPicture(record);
    frame.Fill(ReadFixture("filters/testsrc2.176x144.yuv"));
    ASSERT_EQ(filter->DrawOSD(frame.bytes.data(), record.frameSize, 0, 0), 0);
    PlanarPicture expected = MakePlanarPicture(record);
    expected.Fill(ReadFixture("filters/testsrc2.176x144.logo.yuv"));
    Difference difference;
    for (int32_t y = 0; y < 144; ++y)
        for (int32_t x = 0; x < 176; ++x)
            difference.Add(frame.Y(x, y), expected.Y(x, y));
    // The chroma planes have half the width and height, 88 x 72. Their differences go into the
    // same totals as luma, so the limits below hold for the three planes together.
    for (int32_t y = 0; y < 72; ++y)
        for (int32_t x = 0; x < 88; ++x) {
            difference.Add(frame.U(x, y), expected.U(x, y));
            difference.Add(frame.V(x, y), expected.V(x, y));
        }
    // The largest difference allows for rounding in single samples, while the low mean catches a
    // small error spread over the whole picture.
    EXPECT_LE(difference.largest, 3);
    EXPECT_LT(difference.Mean(), 0.2);
}

} // namespace
