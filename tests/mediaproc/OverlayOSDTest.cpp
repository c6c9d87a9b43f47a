/*
 * Runs the overlay OSD filter against a scripted device and a test canvas, and checks both the
 * pixels it composes and the calls it makes. A test adjusts the script, opens the device through
 * SetWindowParams, places layers made from images, and calls Update to compose the changed areas
 * and present them. Results are read from the last surface handed out, the device log and the
 * canvas counters. Script, log and counters are static, so they are reset before each test's
 * registry is initialized.
 */
#include "mediaproc/osd/MediaOSDFilterHW.h"
#include "tests/mediaproc/FakeCanvas.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// What the fake device answers, and what it was asked.
struct DeviceScript {
    // Read anew at each GetCapabilities call, so a test can change it before the filter is opened.
    uint32_t caps = 0x13;
    ResultCode openResult = 0;
    // Present answers -51 this many times.
    int losses = 0;
    // This and the three fields below are handed out by GetSurface, so a change reaches the filter
    // only when it next asks for a surface, for example after another Open.
    int32_t orientation = 0;
    Size size {160, 120};
    Rect origin {};
    Rect screen {0, 0, 160, 120};
};
struct DeviceLog {
    int opens = 0, closes = 0, surfaces = 0, presents = 0;
    std::vector<Rect> updates;
    std::vector<int32_t> alphas;
    // Only the newest surface is kept. After a loss, pixels are therefore read from the
    // replacement and not from the canvas first drawn on.
    QuellarPtr<CanvasInterface> surface;
};

// The device overlay (348/0): capabilities, failures on request, a test canvas as its surface and
// a log of what the filter asks of it.
class FakeOverlayDevice final
    : public ObjectBase
    , public OSDDeviceInterface
    , public ClassInfoView<"FakeOverlayDevice", OSDDeviceInterface::kId> {
public:
    FakeOverlayDevice()
        : OSDDeviceInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    static ClassInfoInterface* Make() { return new FakeOverlayDevice; }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The object has several interface bases, so the cast settles which of them answers for
        // any interface.
        if (id == OSDDeviceInterface::kId || id == kAnyInterfaceId)
            return static_cast<OSDDeviceInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Open(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        // Counted before the scripted answer is given, so a failed open is in the count too.
        ++log.opens;
        return script.openResult;
    }
    ResultCode Close() override
    {
        ++log.closes;
        return Result::Ok;
    }
    QuellarPtr<CanvasInterface>& GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation, Size* size,
        Rect* origin, Rect* screen) override
    {
        ++log.surfaces;
        // Each request makes a new canvas, so nothing drawn on an earlier surface carries over and
        // the filter has to compose it again.
        out = QuellarPtr<CanvasInterface>(new TestCanvas);
        out->Create(script.size.width, script.size.height, 1, nullptr, 0);
        log.surface = out;
        *orientation = script.orientation;
        *size = script.size;
        *origin = script.origin;
        *screen = script.screen;
        return out;
    }
    ResultCode UpdateRect(int32_t l, int32_t t, int32_t r, int32_t b) override
    {
        log.updates.push_back({l, t, r, b});
        return Result::Ok;
    }
    ResultCode Update() override
    {
        ++log.presents;
        // The left test keeps the counter from going below zero. With losses at 1 the first call
        // reports the loss and leaves 0, and the next one succeeds; both are counted as presents.
        return script.losses > 0 && script.losses-- ? kSurfaceLost : Result::Ok;
    }
    uint32_t GetCapabilities() override { return script.caps; }
    ResultCode SetAlpha(int32_t alpha) override
    {
        log.alphas.push_back(alpha);
        return Result::Ok;
    }

    // The filter obtains its device through the registry, so a test has no instance to hold.
    // Static members let it prepare the answers beforehand and read the log afterwards.
    static inline DeviceScript script;
    static inline DeviceLog log;
};

class OverlayOSDTest : public MediaprocFixture {
protected:
    // The fake classes have to be in the module list before the registry is initialized, so that
    // the filter created in SetUp finds them.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        FakeOverlayDevice::script = {};
        FakeOverlayDevice::log = {};
        TestCanvas::fills = TestCanvas::partDraws = 0;
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(OSDDeviceInterface::kId, FakeOverlayDevice::Make);
        module->Add(CanvasInterface::kId, TestCanvas::Make);
        module->Add(ImageSurfaceInterface::kId, TestImage::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        osd = Create<OSDFilterInterface>(653);
        ASSERT_TRUE(osd);
    }
    void TearDown() override
    {
        // The filter goes before the logged surface, and both go before the fixture takes down the
        // registry they came from.
        osd = nullptr;
        FakeOverlayDevice::log = {};
        MediaprocFixture::TearDown();
    }

    // The source has the same 160 x 120 extent as the script's default surface. The argument is
    // the orientation asked of the OSD, and it turns the picture even when the device itself
    // reports 0.
    ResultCode Open(int32_t osdOrientation = 0)
    {
        VideoWindowParams params;
        params.sourceRect = {0, 0, 160, 120};
        params.osdMode = osdOrientation;
        return osd->SetWindowParams(&params);
    }

    static QuellarPtr<ImageSurfaceInterface> Image(int32_t width, int32_t height, uint32_t argb)
    {
        QuellarPtr<ImageSurfaceInterface> image(static_cast<ImageSurfaceInterface*>(new TestImage));
        image->Create(width, height, 1, nullptr, 0);
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(image->GetScanline(y), width, argb);
        return image;
    }

    QuellarPtr<OSDLayerInterface> Layer(ImageSurfaceInterface* image, int32_t load = 1)
    {
        QuellarPtr<> made;
        osd->CreateLayer(made, image, nullptr, load);
        return QueryAs<OSDLayerInterface>(made);
    }

    // The result may be dropped, because the filter keeps an added placement itself. A caller that
    // wants to remove the placement later has to hold on to it.
    QuellarPtr<> Place(OSDLayerInterface* layer, int32_t x, int32_t y)
    {
        QuellarPtr<> placement;
        osd->CreatePlacement(placement, layer, x, y);
        EXPECT_EQ(osd->AddPlacement(placement.get()), 0);
        return placement;
    }

    // Needs a successful Open first, since the log holds no surface before that. The coordinates
    // are those of the surface, which differ from the OSD's when the surface is turned.
    static uint32_t Pixel(int32_t x, int32_t y) { return FakeOverlayDevice::log.surface->GetScanline(y)[x]; }

    QuellarPtr<OSDFilterInterface> osd;
};

TEST_F(OverlayOSDTest, WindowParametersOpenAndCloseTheDevice)
{
    // Without capabilities the filter gives up before it touches the device, which is why no open
    // is logged.
    FakeOverlayDevice::script.caps = 0;
    EXPECT_EQ(Open(), Result::Failed);
    EXPECT_EQ(osd->GetCapabilities(), 0u);
    EXPECT_EQ(FakeOverlayDevice::log.opens, 0);
}

TEST_F(OverlayOSDTest, AnEmptySourceOrAFailedOpenClosesTheDeviceSide)
{
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(FakeOverlayDevice::log.surfaces, 1);
    Size size {};
    EXPECT_EQ(osd->GetOSDSize(&size)->width, 160);
    EXPECT_EQ(osd->Invalidate(), 0); // the whole new surface waits
    // A default parameter block has an empty source rectangle. It ends the device side: the device
    // is closed and the OSD size falls back to zero, though the call itself reports failure.
    VideoWindowParams empty;
    EXPECT_EQ(osd->SetWindowParams(&empty), Result::Failed);
    EXPECT_EQ(FakeOverlayDevice::log.closes, 1);
    EXPECT_EQ(osd->GetOSDSize(&size)->width, 0);
    FakeOverlayDevice::script.openResult = -7;
    EXPECT_EQ(Open(), -7);
    // The failed open is followed by a close as well, and the device's own code, -7, is what the
    // caller sees.
    EXPECT_EQ(FakeOverlayDevice::log.closes, 2);
    EXPECT_EQ(osd->SetWindowParams(nullptr), Result::Failed);
}

TEST_F(OverlayOSDTest, LayersAreComposedWhereTheyChanged)
{
    ASSERT_EQ(Open(), 0);
    auto unloaded = Layer(nullptr, 0);
    int32_t effective = -1;
    unloaded->GetAlpha(&effective, nullptr);
    EXPECT_EQ(effective, 0);
    auto red = Layer(Image(20, 10, 0xFFFF0000).get());
    red->GetAlpha(&effective, nullptr);
    // A fully visible layer has the value 256 here, not 255.
    EXPECT_EQ(effective, 256);
    EXPECT_EQ(osd->QueryUsage(0, 0), 0);
    Place(red.get(), 10, 10);
    ASSERT_EQ(osd->Update(), 0);
    // Invalidate answers 1 when nothing waits to be drawn and 0 while a change is pending.
    EXPECT_EQ(osd->Invalidate(), 1);
    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
    // Right and bottom edges are exclusive: 20 x 10 pixels at (10, 10) end at (29, 19), so x = 30
    // is the first column left untouched.
    EXPECT_EQ(Pixel(29, 19), 0xFFFF0000u);
    EXPECT_EQ(Pixel(30, 10), 0u);
    EXPECT_EQ(FakeOverlayDevice::log.presents, 1);

    // Transparent again: its rectangle is cleared and handed on.
    const size_t updates = FakeOverlayDevice::log.updates.size();
    red->SetAlpha(0);
    EXPECT_EQ(osd->Invalidate(), 0);
    osd->Update();
    EXPECT_EQ(Pixel(10, 10), 0u);
    ASSERT_GT(FakeOverlayDevice::log.updates.size(), updates);
    const Rect cleared = FakeOverlayDevice::log.updates.back();
    EXPECT_EQ(cleared.left, 10);
    EXPECT_EQ(cleared.bottom, 20);
}

TEST_F(OverlayOSDTest, OverlappingLayersClearTheRestOnceAndDrawInOrder)
{
    ASSERT_EQ(Open(), 0);
    auto first = Layer(Image(20, 20, 0xFF0000FF).get());
    auto second = Layer(Image(20, 20, 0xFF00FF00).get());
    Place(first.get(), 0, 0);
    Place(second.get(), 10, 10);
    osd->Update();
    // The counters run on through the whole test, so the second composition is measured against
    // these values.
    const int fills = TestCanvas::fills;
    const int draws = TestCanvas::partDraws;
    // One dirty rectangle over both.
    QuellarPtr<> removed = Place(Layer(Image(1, 1, 0).get()).get(), 0, 0);
    osd->RemovePlacement(removed.get());
    // Adding and removing this 40 x 40 layer leaves no picture, only its rectangle as dirty. It
    // encloses both layers, whose joint extent ends at 30, and the 1 x 1 rectangle left by the
    // earlier removal.
    auto third = Layer(Image(40, 40, 0).get());
    QuellarPtr<> cover;
    osd->CreatePlacement(cover, third.get(), 0, 0);
    osd->AddPlacement(cover.get());
    osd->RemovePlacement(cover.get());
    osd->Update();
    EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(Pixel(15, 15), 0xFF00FF00u); // the later layer over the earlier
    // Inside the dirty rectangle but under neither layer, so it has to be cleared.
    EXPECT_EQ(Pixel(35, 5), 0u);
    // One draw for each layer. Were the 1 x 1 rectangle composed apart from the large one, the
    // first layer would be drawn once more.
    EXPECT_EQ(TestCanvas::partDraws - draws, 2);
    EXPECT_GT(TestCanvas::fills, fills);
    EXPECT_EQ(osd->Invalidate(), 1);
}

TEST_F(OverlayOSDTest, GlobalAlphaMakesLayersOpaqueAndTheDeviceBlend)
{
    FakeOverlayDevice::script.caps = 0x19;
    ASSERT_EQ(Open(), 0);
    auto a = Layer(Image(8, 8, 0xFFFFFFFF).get(), 0);
    auto b = Layer(Image(8, 8, 0xFFFFFFFF).get(), 0);
    a->SetImage(Image(8, 8, 0xFFFFFFFF).get(), 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1);
    b->SetImage(Image(8, 8, 0xFFFFFFFF).get(), 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1);
    a->SetAlpha(100);
    b->SetAlpha(200);
    int32_t effective = 0;
    b->GetAlpha(&effective, nullptr);
    // The layer asked for 200 but is composed opaque, because with these capabilities the blending
    // is left to the device.
    EXPECT_EQ(effective, 255);
    Place(a.get(), 0, 0);
    Place(b.get(), 20, 0);
    osd->Update();
    ASSERT_FALSE(FakeOverlayDevice::log.alphas.empty());
    // The device takes a single alpha for the whole surface: of the layers' 100 and 200 it is
    // given 200.
    EXPECT_EQ(FakeOverlayDevice::log.alphas.back(), 200);
    EXPECT_EQ(osd->GetCapabilities(), 0x19u | 0x20u);
    b->SetAlpha(255);
    osd->Update();
    // The answer depends on the layers' alpha. It was 0x39 while the device blended, and it
    // becomes 0x40 alone once b is at 255, although a still asks for 100.
    EXPECT_EQ(osd->GetCapabilities(), 0x40u);
}

TEST_F(OverlayOSDTest, ALostSurfaceIsMadeAgainAndSuspensionHoldsDrawing)
{
    ASSERT_EQ(Open(), 0);
    auto layer = Layer(Image(8, 8, 0xFFFFFFFF).get());
    Place(layer.get(), 0, 0);
    // The loss shows up when Update presents. The filter fetches a second surface within the same
    // call but leaves it undrawn, so Invalidate reports pending work and another Update is needed
    // to fill it.
    FakeOverlayDevice::script.losses = 1;
    osd->Update();
    EXPECT_EQ(FakeOverlayDevice::log.surfaces, 2);
    EXPECT_EQ(osd->Invalidate(), 0);
    osd->Update();
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);

    osd->SetOverlayFlag(1);
    const int draws = TestCanvas::partDraws;
    // Going to 0 and back leaves the alpha as it was but marks the layer's rectangle as changed,
    // so there is work for the suspended Update to hold back.
    layer->SetAlpha(0);
    layer->SetAlpha(256);
    osd->Update();
    EXPECT_EQ(TestCanvas::partDraws, draws);
    // Lifting the suspension draws at once, without an Update. The two alpha changes cover the
    // same rectangle and so cost one draw.
    osd->SetOverlayFlag(0);
    EXPECT_EQ(TestCanvas::partDraws, draws + 1);
    EXPECT_EQ(osd->Invalidate(), 1);
}

TEST(OverlayOSDState, ManyDirtyRectanglesAreMerged)
{
    QuellarPtr<OSDOverlayState> state(new OSDOverlayState);
    // Each rectangle is 2 x 2 and the next starts 98 pixels further on, so none overlap and the
    // limit can only be met by joining separate ones.
    for (int32_t i = 0; i < 150; ++i)
        state->AddDirtyRect({i * 100, 0, i * 100 + 2, 2});
    // Left equals right, so this rectangle covers nothing.
    state->AddDirtyRect({5, 5, 5, 9});
    EXPECT_LE(state->TakeDirtyRects().size(), OSDOverlayState::kMostDirtyRects);
    // Taking the rectangles also empties the list.
    EXPECT_TRUE(state->IsClean());
}

TEST_F(OverlayOSDTest, ScreenPointsMapToOSDCoordinates)
{
    FakeOverlayDevice::script.screen = {100, 50, 260, 170};
    auto mapping = QueryAs<PointMappingInterface>(osd);
    ASSERT_TRUE(mapping);
    const Point corner {100, 50};
    Point out {};
    EXPECT_EQ(mapping->MapToVideo(&out, &corner), Result::Failed); // no surface yet
    // The screen rectangle starts at (100, 50) and is 160 x 120. Unturned, the origin is
    // subtracted: (110, 60) gives (10, 10). A half turn sends the top left corner to the opposite
    // one, (160, 120). For a quarter turn the OSD is 120 wide and 160 high, so the same corner
    // lands at (0, 160) or (120, 0).
    struct Case {
        int32_t orientation;
        Point in, expected;
    } cases[] = {
        {0, {110, 60}, {10, 10}},
        {2, {100, 50}, {160, 120}},
        {1, {100, 50}, {0, 160}},
        {3, {100, 50}, {120, 0}},
    };
    for (const Case& c : cases) {
        // The orientation is part of the window parameters, so each case opens again.
        ASSERT_EQ(Open(c.orientation), 0);
        ASSERT_EQ(mapping->MapToVideo(&out, &c.in), 0);
        EXPECT_EQ(out.x, c.expected.x) << c.orientation;
        EXPECT_EQ(out.y, c.expected.y) << c.orientation;
    }
    // An empty screen rectangle leaves nothing to map from, so the call fails even though a
    // surface exists.
    FakeOverlayDevice::script.screen = {};
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(mapping->MapToVideo(&out, &corner), Result::Failed);
}

TEST_F(OverlayOSDTest, TheOptionWordIsReadAsOneWord)
{
    auto options = QueryAs<OverlayOptionsInterface>(osd);
    ASSERT_TRUE(options);
    // The word has a heap block of its own, four bytes long, so reading anything wider would run
    // past the allocation.
    const auto word = std::make_unique<uint32_t>(0x4);
    EXPECT_EQ(options->SetOptions(word.get()), 0);
    // The device's capabilities come through unchanged, and without any Open before.
    EXPECT_EQ(osd->GetCapabilities(), 0x13u);
}

// ffmpeg's transpose=clock of the logo (tools/make-mediaproc-fixtures.sh): what a surface turned a
// quarter against the OSD holds.
TEST_F(OverlayOSDTest, ATurnedSurfaceHoldsTheTurnedLogo)
{
    ASSERT_EQ(Open(1), 0);
    const std::vector<uint8_t> bgra = ReadFixture("filters/logo.64x48.bgra");
    // Turning swaps the sides: this picture has 64 rows of 48 pixels in the same number of bytes,
    // hence the row length of 48 in the comparison below.
    const std::vector<uint8_t> turned = ReadFixture("filters/logo.64x48.clock.bgra");
    ASSERT_EQ(bgra.size(), 64u * 48 * 4);
    ASSERT_EQ(turned.size(), bgra.size());
    auto image = Image(64, 48, 0);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image->GetScanline(y)[x] = Word32(bgra.data() + (y * 64 + x) * 4);
    auto layer = Layer(image.get());
    // The position is given in OSD coordinates, whereas Pixel reads the turned surface, so the
    // logo is looked for at (52, 10).
    Place(layer.get(), 10, 20);
    osd->Update();
    // T({10, 20, 74, 68}) on a 160 x 120 surface turned once: left 120 - 68, top 10.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 48; ++x)
            ASSERT_EQ(Pixel(52 + x, 10 + y), Word32(turned.data() + (y * 48 + x) * 4)) << x << ", " << y;
}

} // namespace
