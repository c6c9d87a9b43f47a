/*
 * Drives the overlay class through recorded escapes, log lines, a hand-advanced clock and a
 * virtual screen, then compares what it sends, returns and shows. Open sends a query and a create,
 * Update asks for a refresh, OnThread sends a refresh once it is due, and Close sends an update
 * and a destroy; in copy mode Update sends its refresh itself. Expected escape lists depend on
 * order, and the number passed to EscapeCodes skips those already sent by earlier steps.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/module/ClassTable.h"
#include "platform/linux/display/OverlayOSD.h"
#include "tests/platform/OverlayFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Words = OverlayDisplayDriver::Words;
constexpr int32_t kQuery = OverlayDisplayDriver::kQueryMemory;
constexpr int32_t kCreate = OverlayDisplayDriver::kCreate;
constexpr int32_t kUpdate = OverlayDisplayDriver::kUpdate;
constexpr int32_t kDestroy = OverlayDisplayDriver::kDestroy;

class OverlayOSDTest : public OverlayFixture {
protected:
    // The reference is dropped here because the member's own destructor would run after the base
    // fixture has been torn down. A test that did not call Overlay() arrives with a null osd,
    // hence the check.
    void TearDown() override
    {
        if (osd)
            osd->Close();
        osd = nullptr;
        OverlayFixture::TearDown();
    }

    // Keeps the object in osd and returns a borrowed pointer, usable while osd holds it. The cast
    // relies on entry 1 of the class table being QTVOSD2, and another call replaces the stored
    // reference.
    QTVOSD2* Overlay()
    {
        osd = Create<OSDDeviceInterface>(OSDDeviceInterface::kId, 1);
        return static_cast<QTVOSD2*>(osd.get());
    }

    bool HasLine(std::u16string_view line)
    {
        const auto lines = Logged();
        return std::any_of(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.find(line) != l.npos; });
    }

    QuellarPtr<OSDDeviceInterface> osd;
};

class NoEmulationFixture : public OverlayFixture {
protected:
    NoEmulationFixture()
        : OverlayFixture(false)
    {
    }
};

} // namespace

TEST(OverlayClassesTest, TheVendorOverlayComesFirstInTheClassTable)
{
    const ClassTableEntry* overlays = FindClassTableEntry(OSDDeviceInterface::kId);
    ASSERT_NE(overlays, nullptr);
    EXPECT_STREQ(ClassTableName(*overlays, 0), "HTCDOSD");
    EXPECT_STREQ(ClassTableName(*overlays, 1), "QTVOSD2");
}

TEST(OverlayClassesTest, ColourKeysAreFiveSixFive)
{
    struct Case {
        uint32_t colorRef;
        uint16_t key;
    };
    // The low byte of colorRef is red and lands in the top five bits: 0x0000FF gives 31 << 11 =
    // 0xF800. Green keeps six bits, so 0x00FF00 gives 63 << 5 = 0x07E0.
    for (const Case& c : {Case {0xFF00FF, 0xF81F}, Case {0xFFFFFF, 0xFFFF}, Case {0, 0}, Case {0x0000FF, 0xF800},
             Case {0x00FF00, 0x07E0}}) {
        EXPECT_EQ(QTVOSD2::ColorKeyOf(c.colorRef), c.key) << std::hex << c.colorRef;
    }
}

TEST_F(OverlayOSDTest, MagentaFromTheRegistryIsTheRecordsKey)
{
    // The key has to be set before Open, since it travels in the create record that Open sends.
    SetColorKey(0xFF00FF);
    ASSERT_EQ(Overlay()->Open(0, 0, 0, 480, 640, 0), 0);
    const auto escapes = Escapes();
    const auto create = std::find_if(escapes.begin(), escapes.end(), [](const Escape& e) { return e.code == kCreate; });
    ASSERT_NE(create, escapes.end());
    EXPECT_EQ(create->Word(Words::ColorKey), 0xF81Fu);
}

TEST_F(OverlayOSDTest, ATurnedOpenMakesATurnedSurfaceAndOpensOnce)
{
    QTVOSD2* overlay = Overlay();
    // Turn 1 swaps the sides: a 480 by 640 window gets a 640 by 480 surface, while the window
    // rectangle keeps its width of 480.
    ASSERT_EQ(overlay->Open(0, 0, 0, 480, 640, 1), 0);
    EXPECT_TRUE(HasLine(u"QTVOSD Init: Direct Access Rotation: 1"));
    EXPECT_EQ(EscapeCodes(), (std::vector<int32_t> {kQuery, kCreate, kUpdate}));
    const Escape create = Escapes()[1];
    EXPECT_EQ(create.Word(Words::Flags), 0x100u | 4u | 0x280u);
    EXPECT_EQ(create.Word(Words::FullWidth), 640u);
    EXPECT_EQ(create.Word(Words::FullHeight), 480u);
    EXPECT_EQ(create.Word(Words::Slot), 9u);

    QuellarPtr<CanvasInterface> canvas;
    int32_t rotation = -1;
    Size size {};
    Rect overlayRect {};
    Rect windowRect {};
    overlay->GetSurface(canvas, &rotation, &size, &overlayRect, &windowRect);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->GetWidth(), 640);
    EXPECT_EQ(canvas->GetHeight(), 480);
    EXPECT_EQ(rotation, 1);
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    EXPECT_EQ(windowRect.right, 480);
    // The drawing view is the overlay memory itself.
    const auto surface = QueryAs<ImageSurfaceInterface>(osd, ImageSurfaceInterface::kDrawingSurfaceId);
    ASSERT_TRUE(surface);
    // Four bytes per pixel with no padding between rows, 2560 in total.
    EXPECT_EQ(surface->GetStride(), 640 * 4);
    EXPECT_EQ(surface->Create(1, 1, 1, nullptr, 0), -2);

    // The same place and turn give 1 instead of 0, and the existing overlay stays, so the create
    // count does not move.
    EXPECT_EQ(overlay->Open(0, 0, 0, 480, 640, 1), 1);
    EXPECT_EQ(CountOf(kCreate), 1u);
    overlay->Close();
    EXPECT_TRUE(HasLine(u"QTVOSD Uninit"));
    // The first three escapes came from Open; Close adds a last update before the destroy. After
    // that Update has no overlay to work on and returns -1.
    EXPECT_EQ(EscapeCodes(3), (std::vector<int32_t> {kUpdate, kDestroy}));
    EXPECT_EQ(overlay->Update(), -1);
}

TEST_F(OverlayOSDTest, AnotherPlaceOrTurnOpensANewOverlay)
{
    QTVOSD2* overlay = Overlay();
    ASSERT_EQ(overlay->Open(0, 0, 0, 480, 640, 0), 0);
    EXPECT_EQ(overlay->Open(0, 0, 0, 480, 320, 0), 0);
    EXPECT_EQ(overlay->Open(0, 0, 0, 480, 320, 2), 0);
    // The height change and then the turn change replace the overlay, giving three creates but two
    // destroys, because the last overlay is still open until TearDown.
    EXPECT_EQ(CountOf(kCreate), 3u);
    EXPECT_EQ(CountOf(kDestroy), 2u);
}

TEST_F(OverlayOSDTest, CapabilitiesComeFromOneTrialOverlay)
{
    EXPECT_EQ(Overlay()->GetCapabilities(), 21u);
    // The trial is a full open and close, which accounts for the two updates in a row. The
    // repeated question below adds no escapes, so the first answer is reused.
    EXPECT_EQ(EscapeCodes(), (std::vector<int32_t> {kQuery, kCreate, kUpdate, kUpdate, kDestroy}));
    EXPECT_EQ(Overlay()->GetCapabilities(), 21u);
    EXPECT_EQ(Escapes().size(), 5u);
    const auto vendor = Create<OSDDeviceInterface>(OSDDeviceInterface::kId, 0);
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->GetCapabilities(), 0u);
    EXPECT_EQ(vendor->Open(0, 0, 0, 16, 16, 0), -1);
}

TEST_F(OverlayOSDTest, TheSwitchOffFileTurnsTheOverlayOff)
{
    // The whole content counts: "0" switches the overlay off before an escape is sent, while "00"
    // leaves it on. The zero capabilities found meanwhile are not kept, as the last check gets 21.
    WriteSwitchOffFile("QTVOSDFilter2", "0");
    EXPECT_EQ(Overlay()->Open(0, 0, 0, 480, 640, 0), -1);
    EXPECT_EQ(Overlay()->GetCapabilities(), 0u);
    EXPECT_TRUE(Escapes().empty());
    WriteSwitchOffFile("QTVOSDFilter2", "00");
    EXPECT_EQ(Overlay()->GetCapabilities(), 21u);
}

TEST_F(NoEmulationFixture, WithoutTheEmulationNoOverlayOpens)
{
    const auto overlay = Create<OSDDeviceInterface>(OSDDeviceInterface::kId, 1);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->GetCapabilities(), 0u);
    EXPECT_EQ(overlay->Open(0, 0, 0, 480, 640, 0), -1);
    EXPECT_EQ(overlay->Update(), -1);
    // Both attempts end at the query, with no create following, and the failed result is not
    // remembered as a successful trial's is.
    EXPECT_EQ(EscapeCodes(), (std::vector<int32_t> {kQuery, kQuery}));
}

// Ten requests within 50 ms become one refresh 66.7 ms after the first and one more for the rest.
TEST_F(OverlayOSDTest, RequestsAreMergedIntoDelayedRefreshes)
{
    QTVOSD2* overlay = Overlay();
    ASSERT_EQ(overlay->Open(0, 0, 0, 480, 640, 0), 0);
    // Open has already sent an update, so the refreshes are counted from this base.
    const size_t opened = CountOf(kUpdate);
    // Requests fall at 0, 5 and so on up to 45 ms, and the clock stands at 50 ms after the loop.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(overlay->Update(), 0);
        clock.Advance(5);
    }
    // 50 ms after the first request; the updater's own passes may run at any moment too.
    EXPECT_EQ(overlay->OnThread(nullptr, ThreadClient::kPhaseRunning), ThreadClient::kSleep);
    // At 66 ms the first request is still 0.7 ms short of its delay; the next step to 67 ms makes
    // it due.
    clock.Advance(16);
    EXPECT_EQ(overlay->OnThread(nullptr, ThreadClient::kPhaseRunning), ThreadClient::kSleep);
    EXPECT_EQ(CountOf(kUpdate), opened);
    clock.Advance(1);
    overlay->OnThread(nullptr, ThreadClient::kPhaseRunning);
    EXPECT_EQ(CountOf(kUpdate), opened + 1);
    // The last request (45 ms) is refreshed 66.7 ms after it, then nothing is left.
    clock.Advance(45);
    // The clock is at 112 ms, just past 45 + 66.7 = 111.7 ms. The return value is not checked
    // because the updater's own pass may have sent the refresh first.
    overlay->OnThread(nullptr, ThreadClient::kPhaseRunning);
    EXPECT_EQ(CountOf(kUpdate), opened + 2);
    clock.Advance(500);
    EXPECT_EQ(overlay->OnThread(nullptr, ThreadClient::kPhaseRunning), ThreadClient::kWaitForWake);
    EXPECT_EQ(CountOf(kUpdate), opened + 2);
}

TEST_F(OverlayOSDTest, CopyModeRefreshesAtOnceAndReopensAnOldOverlay)
{
    SetTvOut(1);
    QTVOSD2* overlay = Overlay();
    ASSERT_EQ(overlay->Open(0, 0, 0, 480, 640, 0), 0);
    EXPECT_TRUE(HasLine(u"QTVOSD Init: Copy Mode Rotation: 0"));
    // Unlike direct access, copy mode sends no update from Open.
    EXPECT_EQ(EscapeCodes(), (std::vector<int32_t> {kQuery, kCreate}));
    EXPECT_EQ(overlay->Update(), 0);
    EXPECT_EQ(EscapeCodes(2), (std::vector<int32_t> {kUpdate}));
    // After a second the overlay is opened again; nothing changed, so it refreshes as before.
    clock.Advance(1'001);
    EXPECT_EQ(overlay->Update(), 0);
    EXPECT_EQ(EscapeCodes(3), (std::vector<int32_t> {kUpdate}));
    // TV output went off meanwhile: the re-open makes a new overlay and this update sends nothing.
    SetTvOut(0);
    clock.Advance(1'001);
    EXPECT_EQ(overlay->Update(), OSDDeviceInterface::kSurfaceLost);
    // The leading update and destroy close the old overlay; query, create and update open its
    // direct access successor. The caller gets kSurfaceLost because the canvas it held belonged to
    // the old one.
    EXPECT_EQ(EscapeCodes(4), (std::vector<int32_t> {kUpdate, kDestroy, kQuery, kCreate, kUpdate}));
}

TEST_F(OverlayOSDTest, TheOverlayIsComposedOverTheScreenWithItsKey)
{
    std::vector<VirtualDisplay::Pixel> ui(size_t(480) * 640, 0x1234);
    display().WriteUserInterface(display().bounds(), ui.data(), 480);
    QTVOSD2* overlay = Overlay();
    ASSERT_EQ(overlay->Open(0, 0, 0, 480, 640, 0), 0);
    QuellarPtr<CanvasInterface> canvas;
    overlay->GetSurface(canvas, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(canvas);
    const uint32_t white = 0xFFFFFFFF;
    // Right and bottom are exclusive: the fill covers x 10 to 19 and y 20 to 29, so (19, 29) is
    // white while (20, 29) and (9, 20) show the user interface.
    canvas->FillRect(Rect {10, 20, 20, 30}, &white);
    ASSERT_EQ(overlay->Update(), 0);
    // 70 ms exceeds the 66.7 ms delay, so the pass on the next line finds the refresh due.
    clock.Advance(70);
    overlay->OnThread(nullptr, ThreadClient::kPhaseRunning);

    std::vector<VirtualDisplay::Pixel> screen;
    display().Snapshot(screen);
    const auto at = [&](int32_t x, int32_t y) { return screen[size_t(y) * 480 + x]; };
    EXPECT_EQ(at(10, 20), 0xFFFF);
    EXPECT_EQ(at(19, 29), 0xFFFF);
    EXPECT_EQ(at(20, 29), 0x1234);
    EXPECT_EQ(at(9, 20), 0x1234);
    EXPECT_EQ(at(300, 600), 0x1234);
    overlay->Close();
    display().Snapshot(screen);
    EXPECT_EQ(at(10, 20), 0x1234);
}
