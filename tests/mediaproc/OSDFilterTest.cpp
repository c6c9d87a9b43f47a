#include "kernel/geometry/ImageSurfaceInterface.h"
#include "mediaproc/osd/OSDPlacement.h"
#include "mediaproc/osd/QuellarOSDFilter.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// An image of a size and no pixels, for the clipping rule.
class SizedImage final
    : public ObjectBase
    , public ImageSurfaceInterface {
public:
    SizedImage(int32_t width, int32_t height)
        : ImageSurfaceInterface(ownRefBlock())
        , width_(width)
        , height_(height)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ImageSurfaceInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    uint32_t* GetScanline(int32_t) override { return nullptr; }
    void* GetBits() override { return nullptr; }
    int32_t GetStride() override { return width_ * 4; }
    int32_t IsTopDown() override { return 1; }
    ResultCode Create(int32_t, int32_t, int32_t, void*, int32_t) override { return NotImplementedStub(); }

private:
    int32_t width_, height_;
};

// A layer that records where it is blended and answers hit tests inside its size.
class RecordingLayer final
    : public ObjectBase
    , public OSDLayerInterface {
public:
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
    QuellarPtr<>& GetNothing(QuellarPtr<>& out) override
    {
        out = nullptr;
        return out;
    }
    void DoNothing() override { }
    int32_t GetAlpha(int32_t*, int32_t*) override { return 1; }
    ResultCode Blend(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t* y, uint8_t* u, uint8_t* v, int32_t x,
        int32_t yPosition, int32_t lumaPitch, int32_t chromaPitch) override
    {
        calls.push_back({{l, t, r, b}, y, u, v, x, yPosition, lumaPitch, chromaPitch});
        return Result::Ok;
    }

    std::vector<BlendCall> calls;
};

class OSDFilterTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        filter = new QuellarOSDFilter;
        view = QuellarPtr<OSDFilterInterface>(filter);
        downstream = QuellarPtr<FakeReceiver>(new FakeReceiver(false));
        ASSERT_EQ(filter->ConnectOutput(downstream.get()), 0);
    }
    void TearDown() override
    {
        view = nullptr;
        downstream = nullptr;
        MediaprocFixture::TearDown();
    }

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
    const uint32_t oneAndAHalf = 0x18000;
    ASSERT_EQ(view->SetOverlayWord(&oneAndAHalf), 0);
    EXPECT_EQ(OSDSize().height, 160);
    const uint32_t none = static_cast<uint32_t>(-65536);
    view->SetOverlayWord(&none);
    EXPECT_EQ(OSDSize().height, 240);
    // A large picture times the scale (8192 x 0x80000 does not fit 32 bits) still gives its aspect,
    // 65,536:4,608 = 128:9.
    Type(8192, 4608);
    const uint32_t eight = 0x80000;
    view->SetOverlayWord(&eight);
    EXPECT_EQ(OSDSize().height, 576);
}

TEST_F(OSDFilterTest, ClipToImageRoundsToWholeChromaSamples)
{
    QuellarPtr<SizedImage> image(new SizedImage(20, 30));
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
    EXPECT_EQ(view->AddPlacement(nullptr), Result::Failed);
    ASSERT_EQ(view->AddPlacement(a.get()), 0);
    ASSERT_EQ(view->AddPlacement(b.get()), 0);

    Rect rect {};
    QueryAs<OSDPlacementInterface>(a)->GetRect(&rect);
    EXPECT_EQ(rect.right, 37);
    EXPECT_EQ(rect.bottom, 119);
    EXPECT_EQ(QueryAs<OSDPlacementInterface>(a)->HitTest(36, 118), 1);
    EXPECT_EQ(QueryAs<OSDPlacementInterface>(a)->HitTest(37, 118), 0);

    std::vector<uint8_t> frame(size_t(record.frameSize));
    ASSERT_EQ(filter->DrawOSD(frame.data(), record.frameSize, 0, 0), 0);
    ASSERT_EQ(first->calls.size(), 1u);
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

    ASSERT_EQ(view->RemovePlacement(a.get()), 0);
    EXPECT_EQ(view->RemovePlacement(a.get()), Result::NothingToRemove);
    filter->DrawOSD(frame.data(), record.frameSize, 0, 0);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 2u);
    ASSERT_EQ(view->Shutdown(), 0);
    QuellarPtr<QuellarSmartArray> placements;
    EXPECT_EQ(view->GetPlacements(placements)->Count(), 0);
}

TEST_F(OSDFilterTest, MovesCountForAThirdOfASecond)
{
    QuellarPtr<> made;
    view->CreatePlacement(made, nullptr, 0, 0);
    auto placement = QueryAs<OSDPlacementInterface>(made);
    ASSERT_TRUE(placement);
    clock.Advance(400);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    placement->SetPosition(5, 5);
    clock.Advance(333);
    EXPECT_EQ(view->GetOverlayValue(), 1);
    clock.Advance(1);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    // The same position again is no move.
    placement->SetPosition(5, 5);
    EXPECT_EQ(view->GetOverlayValue(), 0);
    EXPECT_EQ(placement->SetViewSize(), Result::NotImplemented);
}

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
    view->Invalidate();
    EXPECT_EQ(filter->IsUnchanged(), 0);
    filter->Receive(frame.data(), record.frameSize, 6, 0);
    EXPECT_EQ(filter->IsUnchanged(), 1);
}

} // namespace
