/*
 * Checks the monitor's description of the display and the way of video pixels to the screen. A
 * renderer's Lock chooses a rectangle of the back video plane, pixels are written there directly
 * or with Fill, and Present publishes them. Tests read the back plane to see what was written and
 * a snapshot to see what is shown. The fixture supplies the virtual display that these objects
 * work on; UseDisplay replaces it and WithoutContext takes it away. The last part adds a fake
 * service for several displays, to see when the system text turns to it.
 */
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "platform/linux/display/QuellarRAWRenderer.h"
#include "platform/linux/display/QuellarSingleMonitor.h"
#include "tests/platform/DisplayFixture.h"
#include "tests/platform/HostTree.h"
#include "tests/platform/PngFile.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestModule.h"
#include "tests/support/VirtualSlot.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace quellar {

// Compares bytes, which holds as long as Rect has no padding. It is in Rect's own namespace, where
// the templates of gtest find it through the argument type.
bool operator==(const Rect& a, const Rect& b)
{
    return std::memcmp(&a, &b, sizeof(Rect)) == 0;
}

// Lets a failed comparison print the coordinates instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

} // namespace quellar

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr uint32_t kOpaqueRed = 0xFFFF0000;

// Copies the whole plane, whose rows follow each other without gaps, so pixel (x, y) is at y *
// width + x. The copy can be compared as one vector.
std::vector<uint16_t> BackPlane(VirtualDisplay& display)
{
    const uint16_t* plane = display.videoBackPlane();
    return { plane, plane + size_t(display.width()) * size_t(display.height()) };
}

class DisplayTest : public DisplayFixture {
protected:
    // The rectangle starts at -1 so that an empty answer, all zeros, differs from one that was
    // never written.
    Rect DisplayRect()
    {
        Rect rect { -1, -1, -1, -1 };
        Create<SingleMonitorInterface>()->GetDisplayRect(&rect);
        return rect;
    }
    QuellarPtr<RawRendererInterface> NewRenderer() { return Create<RawRendererInterface>(); }
    // The odd start value shows up in a comparison if the call succeeds without writing the flags.
    uint32_t RenderFlags(RawRendererInterface* renderer)
    {
        uint32_t flags = 0xDEAD;
        EXPECT_EQ(QueryAs<RenderFlagsInterface>(renderer)->GetRenderFlags(&flags), 0);
        return flags;
    }
    // Nonzero asks for the form with tabs and line ends, zero for the one on a single line. A
    // missing text gives an empty string.
    std::u16string SystemText(int32_t multiLine)
    {
        UStringPtr text;
        Create<SystemInfoUtilsInterface>()->GetSystemText(text, multiLine);
        return text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
    }
};

TEST_F(DisplayTest, MonitorDescribesTheContextsDisplay)
{
    EXPECT_EQ(DisplayRect(), (Rect { 0, 0, 480, 640 }));
    UseDisplay({ 800, 600 });
    EXPECT_EQ(DisplayRect(), (Rect { 0, 0, 800, 600 }));
    auto monitor = Create<SingleMonitorInterface>();
    EXPECT_EQ(monitor->GetDpi(0), 240);
    // The argument makes no difference here: 0 and 3 both answer the same density.
    EXPECT_EQ(monitor->GetDpi(3), 240);
    EXPECT_EQ(monitor->GetOrientation(), 0);
    EXPECT_EQ(monitor->Reserved3(), 0);
    // A null target is handed back as null.
    EXPECT_EQ(monitor->GetDisplayRect(nullptr), nullptr);
    // The monitor made above is still held and is the shared one, so DisplayRect asks the same
    // object. It has to look up the context on each call, since a remembered size would still be
    // 800 x 600.
    WithoutContext();
    EXPECT_EQ(DisplayRect(), (Rect {}));
}

TEST_F(DisplayTest, MonitorIsOneSharedInstance)
{
    auto first = Create<SingleMonitorInterface>();
    auto second = Create<SingleMonitorInterface>();
    ASSERT_TRUE(first);
    // Both calls must return the same object, not two equal ones.
    EXPECT_EQ(first.get(), second.get());
    auto info = QueryAs<ClassInfoInterface>(first.get());
    EXPECT_STREQ(info->GetClassName(), "QuellarSingleMonitor");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 473);
    EXPECT_EQ(info->GetSharingKind(), 2);
}

// Calls go through positions in the virtual table, so moving or inserting a method must fail here.
// The number before each name is the id of the interface it belongs to.
TEST_F(DisplayTest, InterfacesKeepTheirSlots)
{
    ExpectSlots({
        Slot("473 GetDisplayRect", &SingleMonitorInterface::GetDisplayRect, 2),
        Slot("473 Reserved3", &SingleMonitorInterface::Reserved3, 3),
        Slot("473 GetOrientation", &SingleMonitorInterface::GetOrientation, 4),
        Slot("473 GetDpi", &SingleMonitorInterface::GetDpi, 5),
        Slot("452 GetArea", &MultipleMonitorsInterface::GetArea, 2),
        Slot("452 GetMonitor", &MultipleMonitorsInterface::GetMonitor, 3),
        Slot("452 SetMonitor", &MultipleMonitorsInterface::SetMonitor, 4),
        Slot("325 SetWindow", &RawRendererInterface::SetWindow, 2),
        Slot("325 GetClientRect", &RawRendererInterface::GetClientRect, 3),
        Slot("325 GetClientOrigin", &RawRendererInterface::GetClientOrigin, 4),
        Slot("325 Lock", &RawRendererInterface::Lock, 5),
        Slot("325 Fill", &RawRendererInterface::Fill, 6),
        Slot("325 GetAddress", &RawRendererInterface::GetAddress, 7),
        Slot("325 ReleaseFrame", &RawRendererInterface::ReleaseFrame, 8),
        Slot("325 Present", &RawRendererInterface::Present, 9),
        Slot("325 Reserved10", &RawRendererInterface::Reserved10, 10),
    });
}

TEST_F(DisplayTest, RendererLocksTheBackVideoPlane)
{
    auto renderer = NewRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(renderer.get())->GetClassName(), "QuellarRAWRenderer");
    // Until the first Lock there is neither an address nor a flag.
    EXPECT_EQ(RenderFlags(renderer.get()), 0u);
    EXPECT_EQ(renderer->GetAddress(), nullptr);

    Size size {};
    int32_t bitsPerPixel = 0;
    int32_t rowStride = 0;
    int32_t pixelStride = 0;
    // Zero for right and bottom names no edges. The size reported is that of the whole display,
    // not of what remains from (10, 20).
    ASSERT_EQ(renderer->Lock(10, 20, 0, 0, &size, &bitsPerPixel, &rowStride, &pixelStride), 0);
    EXPECT_EQ(size.width, 480);
    EXPECT_EQ(size.height, 640);
    EXPECT_EQ(bitsPerPixel, 16);
    EXPECT_EQ(rowStride, 960);
    EXPECT_EQ(pixelStride, 2);
    const auto* frame = reinterpret_cast<uint8_t*>(display().videoBackPlane());
    // The address points at the locked corner: 10 pixels of 2 bytes and 20 rows of 960 bytes put
    // it 19220 bytes into the plane.
    EXPECT_EQ(renderer->GetAddress(), frame + 2 * 10 + 960 * 20);
    EXPECT_EQ(RenderFlags(renderer.get()), 0x80000u);

    // Each output may be null, and a second Lock without a release in between simply moves the
    // address.
    EXPECT_EQ(renderer->Lock(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(renderer->GetAddress(), frame);
    EXPECT_EQ(renderer->ReleaseFrame(), 0);
    EXPECT_EQ(renderer->Reserved10(), 5000);
}

TEST_F(DisplayTest, RenderFlagsFollowTheLockedDisplaysSize)
{
    // The flag needs both sides to be at least 480: 480 x 480 has it, while 479 x 640 and 640 x
    // 479 miss it by one pixel on one side.
    const struct {
        Size size;
        uint32_t flags;
    } cases[] = {
        { { 480, 640 }, 0x80000 },
        { { 480, 480 }, 0x80000 },
        { { 800, 600 }, 0x80000 },
        { { 240, 320 }, 0 },
        { { 479, 640 }, 0 },
        { { 640, 479 }, 0 },
    };
    for (const auto& c : cases) {
        UseDisplay(c.size);
        auto renderer = NewRenderer();
        ASSERT_EQ(renderer->Lock(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(RenderFlags(renderer.get()), c.flags) << c.size.width << "x" << c.size.height;
    }
}

// Positions off the screen are refused: the address handed out would lie outside the plane.
TEST_F(DisplayTest, LockFailsWithoutADisplayOrOffTheScreen)
{
    const struct {
        const char* name;
        Size size;
        int32_t left;
        int32_t top;
    } cases[] = {
        { "empty display", { 0, 0 }, 0, 0 },
        { "left of the screen", { 480, 640 }, -1, 0 },
        { "above the screen", { 480, 640 }, 0, -1 },
        { "right of the screen", { 480, 640 }, 480, 0 },
        { "below the screen", { 480, 640 }, 0, 640 },
    };
    for (const auto& c : cases) {
        UseDisplay(c.size);
        auto renderer = NewRenderer();
        // Takes a good lock first wherever the display has pixels. The failing Lock that follows
        // must then clear the address and flags of the earlier one, not just leave them unset.
        ASSERT_EQ(renderer->Lock(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), c.size.width > 0 ? 0 : -1);
        EXPECT_EQ(renderer->Lock(c.left, c.top, 0, 0, nullptr, nullptr, nullptr, nullptr), -1) << c.name;
        EXPECT_EQ(renderer->GetAddress(), nullptr) << c.name;
        EXPECT_EQ(RenderFlags(renderer.get()), 0u) << c.name;
    }
    WithoutContext();
    auto renderer = NewRenderer();
    // A failing Lock leaves its outputs alone, so the width is still 7 afterwards.
    Size size { 7, 7 };
    EXPECT_EQ(renderer->Lock(0, 0, 0, 0, &size, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(size.width, 7);
    EXPECT_EQ(renderer->GetAddress(), nullptr);
}

// The pixels are written in the display's 5-6-5 layout, counted from the frame's pixel (0, 0)
// whatever position was locked; nothing else of the plane changes.
TEST_F(DisplayTest, FillWritesTheDisplaysOwnLayoutIntoExactlyItsRectangle)
{
    uint16_t* plane = display().videoBackPlane();
    // With a known pattern in the whole plane, a write outside the rectangle shows.
    std::fill_n(plane, 480 * 640, uint16_t(0x1234));
    auto renderer = NewRenderer();
    ASSERT_EQ(renderer->Lock(10, 20, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // Right and bottom are exclusive: columns 1 to 3 and rows 2 to 4 turn red. If the fill counted
    // from the locked corner, it would begin at (11, 22).
    ASSERT_EQ(renderer->Fill(kOpaqueRed, 1, 2, 4, 5), 0);
    std::vector<uint16_t> expected(480 * 640, 0x1234);
    for (int32_t y = 2; y <= 4; ++y) {
        for (int32_t x = 1; x <= 3; ++x)
            expected[size_t(y) * 480 + size_t(x)] = 0xF800;
    }
    EXPECT_TRUE(BackPlane(display()) == expected);
}

TEST_F(DisplayTest, FillConvertsArgbColours)
{
    // Each channel loses its low bits without rounding, three for red and blue and two for green.
    // So 0xFF070307 falls to black, while 0xFF080408 keeps the lowest bit of each channel and
    // gives 0x0821. Alpha is ignored: 0x00FFFFFF still writes white.
    const struct {
        uint32_t argb;
        uint16_t pixel;
    } cases[] = {
        { 0xFFFF0000, 0xF800 }, { 0xFF00FF00, 0x07E0 }, { 0xFF0000FF, 0x001F }, { 0xFF000000, 0x0000 },
        { 0x00FFFFFF, 0xFFFF }, { 0xFF808080, 0x8410 }, { 0xFF070307, 0x0000 }, { 0xFF080408, 0x0821 },
    };
    UseDisplay({ 4, 4 });
    auto renderer = NewRenderer();
    ASSERT_EQ(renderer->Lock(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    for (const auto& c : cases) {
        renderer->Fill(c.argb, 0, 0, 1, 1);
        EXPECT_EQ(display().videoBackPlane()[0], c.pixel) << std::hex << c.argb;
    }
}

// Empty rectangles write nothing; rectangles reaching off the screen write only what lies on it.
TEST_F(DisplayTest, FillWritesOnlyWhatLiesOnTheScreen)
{
    // Edges that are equal or in reverse order make a rectangle empty. The fifth case starts at
    // (-5, -5) and keeps its part on the screen, columns 0 and 1 of row 0; the last lies wholly to
    // the right and writes nothing.
    const struct {
        Rect fill;
        Rect written;
    } cases[] = {
        { { 2, 1, 2, 3 }, {} },
        { { 3, 1, 2, 3 }, {} },
        { { 0, 2, 4, 2 }, {} },
        { { 0, 3, 4, 1 }, {} },
        { { -5, -5, 2, 1 }, { 0, 0, 2, 1 } },
        { { 3, 2, 40, 40 }, { 3, 2, 4, 3 } },
        { { 9, 0, 12, 3 }, {} },
    };
    UseDisplay({ 4, 3 });
    auto renderer = NewRenderer();
    ASSERT_EQ(renderer->Lock(0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    for (const auto& c : cases) {
        // The lock is kept through all cases, so the pattern is renewed to remove what the
        // previous fill wrote.
        std::fill_n(display().videoBackPlane(), 12, uint16_t(0x1234));
        renderer->Fill(kOpaqueRed, c.fill.left, c.fill.top, c.fill.right, c.fill.bottom);
        std::vector<uint16_t> expected(12, 0x1234);
        // An empty written rectangle has equal edges, so the loops do not run and the pattern is
        // expected unchanged.
        for (int32_t y = c.written.top; y < c.written.bottom; ++y) {
            for (int32_t x = c.written.left; x < c.written.right; ++x)
                expected[size_t(y) * 4 + size_t(x)] = 0xF800;
        }
        EXPECT_TRUE(BackPlane(display()) == expected) << c.fill;
    }
}

TEST_F(DisplayTest, FillBeforeAnyLockWritesNothing)
{
    UseDisplay({ 2, 2 });
    auto renderer = NewRenderer();
    // Filling without a lock still reports success; the unchanged plane is what shows that nothing
    // was done.
    EXPECT_EQ(renderer->Fill(kOpaqueRed, 0, 0, 2, 2), 0);
    EXPECT_TRUE(BackPlane(display()) == std::vector<uint16_t>(4, 0));
}

TEST_F(DisplayTest, OneWindowCoversTheDisplay)
{
    auto renderer = NewRenderer();
    // The window handle has no influence: zero and an arbitrary number both cover the whole
    // display.
    for (uintptr_t window : { uintptr_t(0), uintptr_t(12345) }) {
        EXPECT_EQ(renderer->SetWindow(window), 0);
        Rect client { -1, -1, -1, -1 };
        Point origin { -1, -1 };
        EXPECT_EQ(renderer->GetClientRect(&client), 0);
        EXPECT_EQ(renderer->GetClientOrigin(&origin), 0);
        EXPECT_EQ(client, (Rect { 0, 0, 480, 640 })) << window;
        EXPECT_EQ(origin.x, 0);
        EXPECT_EQ(origin.y, 0);
    }
    WithoutContext();
    Rect client { -1, -1, -1, -1 };
    Point origin { -1, -1 };
    // Without a context the outputs are still written, as zeros, so a caller does not keep the -1
    // it started with.
    renderer->GetClientRect(&client);
    renderer->GetClientOrigin(&origin);
    EXPECT_EQ(client, (Rect {}));
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
}

// What Present publishes: the locked rectangle (to the screen's edges when it names none) and
// what Fill wrote since the last publication.
TEST_F(DisplayTest, PresentPublishesTheLockedRectangleAndTheFills)
{
    // Each row of four numbers in shown is one row of the 4 x 3 screen. In the last case the lock
    // publishes pixel (2, 2), at index 10, and the fill adds pixel (0, 0). The pixels between them
    // stay 0, so the two rectangles are published separately and not as one that surrounds both.
    const struct {
        const char* name;
        Rect lock;
        Rect fill;
        std::vector<uint16_t> shown;
    } cases[] = {
        { "lock without edges", { 1, 1, 0, 0 }, {}, { 0, 0, 0, 0, 0, 7, 7, 7, 0, 7, 7, 7 } },
        { "locked rectangle", { 1, 0, 3, 2 }, {}, { 0, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0, 0 } },
        { "and a fill", { 2, 2, 3, 3 }, { 0, 0, 1, 1 }, { 0xF800, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0 } },
    };
    for (const auto& c : cases) {
        VirtualDisplay& screen = UseDisplay({ 4, 3 });
        // A snapshot shows video just inside the video area, so the area is opened to the whole
        // screen here.
        screen.SetVideoArea(screen.bounds());
        auto renderer = NewRenderer();
        ASSERT_EQ(renderer->Lock(c.lock.left, c.lock.top, c.lock.right, c.lock.bottom, nullptr, nullptr, nullptr,
                      nullptr),
            0);
        // The whole back plane gets the value 7, so where a 7 appears in the snapshot depends on
        // what Present published, not on what was written.
        std::fill_n(screen.videoBackPlane(), 12, uint16_t(7));
        renderer->Fill(kOpaqueRed, c.fill.left, c.fill.top, c.fill.right, c.fill.bottom);
        EXPECT_EQ(renderer->Present(), 0);
        std::vector<uint16_t> shown;
        screen.Snapshot(shown);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST_F(DisplayTest, PresentWithoutALockPublishesNothing)
{
    VirtualDisplay& screen = UseDisplay({ 2, 1 });
    screen.SetVideoArea(screen.bounds());
    std::fill_n(screen.videoBackPlane(), 2, uint16_t(7));
    // Having nothing to publish is no error: the result is 0 and the screen stays black.
    EXPECT_EQ(NewRenderer()->Present(), 0);
    std::vector<uint16_t> shown;
    screen.Snapshot(shown);
    EXPECT_EQ(shown, (std::vector<uint16_t> { 0, 0 }));
}

// The screen: blue user interface, red video in the video area, as a PNG that ImageMagick reads.
TEST_F(DisplayTest, PublishedVideoIsComposedIntoTheScreenshot)
{
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    VirtualDisplay& screen = UseDisplay({ 4, 2 });
    const std::vector<uint16_t> blue(8, 0x001F);
    screen.WriteUserInterface(screen.bounds(), blue.data(), 4);
    auto renderer = NewRenderer();
    ASSERT_EQ(renderer->Lock(0, 0, 4, 2, nullptr, nullptr, nullptr, nullptr), 0);
    // Red goes into all eight pixels, but the video area set next is the right half, so the left
    // half has to keep the blue of the user interface.
    std::fill_n(reinterpret_cast<uint16_t*>(renderer->GetAddress()), 8, uint16_t(0xF800));
    screen.SetVideoArea({ 2, 0, 4, 2 });
    std::vector<uint16_t> shown;
    screen.Snapshot(shown);
    // The video area is black before Present, not blue: it hides the user interface as soon as it
    // is set, and the red is still in the back plane.
    EXPECT_EQ(shown, (std::vector<uint16_t> { 0x001F, 0x001F, 0, 0, 0x001F, 0x001F, 0, 0 })) << "before publication";
    ASSERT_EQ(renderer->Present(), 0);

    TempFolder folder;
    const auto shot = folder.path() / "shot.png";
    const RgbPicture picture = Screenshot(screen, shot);
    EXPECT_EQ(picture.width, 4u);
    EXPECT_EQ(picture.height, 2u);
    // One row of the picture at three bytes a pixel. The full five bits of blue or red widen to
    // 255, and both rows are alike.
    const std::vector<uint8_t> blueBlueRedRed { 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0 };
    std::vector<uint8_t> expected = blueBlueRedRed;
    expected.insert(expected.end(), blueBlueRedRed.begin(), blueBlueRedRed.end());
    EXPECT_EQ(picture.rgb, expected);
    EXPECT_NE(RunTool("identify " + shot.string()).find("PNG 4x2 "), std::string::npos);
    // Reads the last pixel of the lower row. ImageMagick may name the colour in either of two
    // ways, so both are accepted.
    const std::string pixel = RunTool("convert " + shot.string() + " -format '%[pixel:p{3,1}]' info:");
    EXPECT_TRUE(pixel == "red" || pixel == "srgb(255,0,0)") << pixel;
}

// Frames written on one thread and snapshots taken on another: every snapshot shows one whole
// frame, its number in every pixel of the video area.
TEST_F(DisplayTest, SnapshotsShowWholeFramesOnly)
{
    constexpr int32_t kWidth = 64;
    constexpr int32_t kHeight = 48;
    // Few enough for each frame number to fit a 16-bit pixel without wrapping, so no two frames
    // look alike.
    constexpr int kFrames = 300;
    VirtualDisplay& screen = UseDisplay({ kWidth, kHeight });
    const Rect videoArea { 8, 4, 56, 44 };
    screen.SetVideoArea(videoArea);
    auto renderer = NewRenderer();
    int32_t rowStride = 0;
    // A single lock serves all frames. The video thread asks for the address again for each one
    // and presents the same rectangle.
    ASSERT_EQ(renderer->Lock(videoArea.left, videoArea.top, videoArea.right, videoArea.bottom, nullptr, nullptr,
                  &rowStride, nullptr),
        0);
    std::atomic<bool> done { false };
    std::thread video([&] {
        for (int frame = 1; frame <= kFrames; ++frame) {
            uint8_t* row = renderer->GetAddress();
            // The address is already at the area's left top corner, so each row starts there and
            // adding the stride leads to the same column of the next row.
            for (int32_t y = videoArea.top; y < videoArea.bottom; ++y, row += rowStride)
                std::fill_n(reinterpret_cast<uint16_t*>(row), videoArea.right - videoArea.left, uint16_t(frame));
            renderer->ReleaseFrame();
            renderer->Present();
        }
        done = true;
    });
    std::vector<uint16_t> shown;
    int torn = 0;
    int snapshots = 0;
    uint16_t last = 0;
    for (;;) {
        // The flag is read before the snapshot. If it is set, the last Present is already over,
        // and this final snapshot must show frame 300. Read afterwards, it could end the loop on a
        // picture taken before that frame.
        const bool finished = done;
        screen.Snapshot(shown);
        ++snapshots;
        // The first pixel of the area gives the number that the others must share. A snapshot
        // before the first publication is all zeros and counts as whole too.
        last = shown[size_t(videoArea.top) * kWidth + size_t(videoArea.left)];
        for (int32_t y = videoArea.top; y < videoArea.bottom; ++y) {
            for (int32_t x = videoArea.left; x < videoArea.right; ++x)
                torn += shown[size_t(y) * kWidth + size_t(x)] != last;
        }
        if (finished)
            break;
    }
    video.join();
    EXPECT_EQ(torn, 0) << "in " << snapshots << " snapshots";
    // Shows that the last frame arrived; a screen that stayed black would also have no torn
    // pixels.
    EXPECT_EQ(last, kFrames);
}

TEST_F(DisplayTest, SystemTextHoldsTheScreen)
{
    EXPECT_NE(SystemText(1).find(u"Screen: \t480x640 DPI:240\r\n"), std::u16string::npos);
    EXPECT_NE(SystemText(0).find(u"Screen: 480x640 DPI:240. "), std::u16string::npos);
    // An empty display leaves the whole line out instead of reporting 0x0. No other display
    // service is registered in this fixture.
    UseDisplay({ 0, 0 });
    EXPECT_EQ(SystemText(1).find(u"Screen"), std::u16string::npos);
    EXPECT_EQ(SystemText(0).find(u"Screen"), std::u16string::npos);
}

// A multiple-display service of 320 x 240 whose display answers 96 dots per inch.
class FakeMonitors final
    : public ObjectBase
    , public MultipleMonitorsInterface
    , public SingleMonitorInterface
    , public ClassInfoView<"FakeMonitors", MultipleMonitorsInterface::kId> {
public:
    // The three views are given the same reference block, so a reference through any of them keeps
    // the whole object alive.
    FakeMonitors()
        : MultipleMonitorsInterface(ownRefBlock())
        , SingleMonitorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Each cast selects the base that belongs to the id, as the interfaces lie at different
    // addresses within the object. The id for any interface is answered with the multiple-display
    // view, and the rest is left to the class information.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MultipleMonitorsInterface::kId || id == kAnyInterfaceId)
            return static_cast<MultipleMonitorsInterface*>(this);
        if (id == SingleMonitorInterface::kId)
            return static_cast<SingleMonitorInterface*>(this);
        return AnswerClassInfo(id);
    }
    Rect* GetArea(Rect* out) override
    {
        *out = { 0, 0, 320, 240 };
        return out;
    }
    // The object is its own single monitor, whatever area is asked for, and the caller receives a
    // counted reference to it.
    ResultCode GetMonitor(const Rect*, QuellarPtr<SingleMonitorInterface>& out, int32_t) override
    {
        out = QuellarPtr<SingleMonitorInterface>(static_cast<SingleMonitorInterface*>(this));
        return 0;
    }
    ResultCode SetMonitor(SingleMonitorInterface*) override { return 0; }
    // Both interfaces report the same area, so the text reads 320x240 whichever of them is asked.
    Rect* GetDisplayRect(Rect* out) override { return GetArea(out); }
    int32_t Reserved3() override { return 0; }
    int32_t GetOrientation() override { return 0; }
    int32_t GetDpi(int32_t) override { return 96; }
};

class DisplayWithMonitorsTest : public DisplayTest {
protected:
    // Adds a module that makes FakeMonitors on request for the multiple-display interface. It
    // joins the list before the services start, after the base fixture has registered its own
    // classes.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DisplayTest::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(MultipleMonitorsInterface::kId, &MakeObject<FakeMonitors>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(DisplayWithMonitorsTest, AnEmptyDisplayGivesWayToTheMultipleDisplayService)
{
    // The service is present here too, yet the context's own display is preferred while it has a
    // size. With 0 x 0 both the size and the density come from the service.
    EXPECT_NE(SystemText(1).find(u"Screen: \t480x640 DPI:240\r\n"), std::u16string::npos);
    UseDisplay({ 0, 0 });
    EXPECT_NE(SystemText(1).find(u"Screen: \t320x240 DPI:96\r\n"), std::u16string::npos);
    EXPECT_NE(SystemText(0).find(u"Screen: 320x240 DPI:96. "), std::u16string::npos);
}

} // namespace
