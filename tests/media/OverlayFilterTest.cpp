/*
 * Checks when the overlay filter and the OSD drawing filter pass, hold back, copy or draw into
 * frames. Small subclasses record the hooks their base classes call, while FakeHardwareOSD plays
 * the inner object with scripted answers and the fixture's receiver records what comes out. In the
 * overlay tests a new rectangle stops the frames until Update applies it. In the OSD tests the
 * frame flags, the lent buffer and the bypass setting decide where drawing happens. The script
 * must be set before the call that reads it, which for the capabilities is the filter's
 * construction.
 */
#include "media/filter/OSDFilterBase.h"
#include "media/filter/OverlayFilterBase.h"
#include "tests/media/FilterFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Records the hooks OverlayFilterBase calls, so that a test can tell an Update that lays out from
// one that does not. Plain counters are enough because these tests use one thread; the concurrency
// test counts layouts in an atomic.
class TestOverlayFilter final : public OverlayFilterBase {
public:
    int32_t OnInput(int32_t x, int32_t y, int32_t, int32_t) override
    {
        // The coordinates arrive already mapped. The return value 0x7F00 differs from the 1 that
        // MapInput gives when it does not get here, so the result alone shows which path was
        // taken.
        inputs.push_back({x, y});
        return 0x7F00;
    }
    void OnLayout() override { ++layouts; }
    void OnUpdate() override { ++updates; }
    int32_t OnWindowParamsCleared(int32_t value) override
    {
        cleared.push_back(value);
        return 0;
    }

    int layouts = 0;
    int updates = 0;
    std::vector<int32_t> cleared;
    std::vector<Point> inputs;
};

// An event sink that sorts events into rectangle changes and the rest. The sink interface is built
// on the object's own reference block, so references taken through the interface keep the whole
// object alive.
class CountingListener final
    : public ObjectBase
    , public EventSinkInterface {
public:
    CountingListener()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == EventSinkInterface::kId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        // An event is recognised by the interface it answers to, not by a code. A null event
        // counts under others, and both branches report the event as handled.
        if (event && event->QueryInterface(438))
            ++rectChanged;
        else
            ++others;
        return kHandled;
    }
    int rectChanged = 0;
    int others = 0;
};

// Holds one overlay filter with its receiver and listener. A test calls Make itself, because the
// capabilities and other script values may have to differ before the filter exists.
class OverlayFilterTest : public FilterFixture {
protected:
    // Makes the filter after the fakes are scripted: the construction chooses the inner object.
    void Make(uint32_t hardwareCapabilities = OSDCapability::Usable)
    {
        FakeHardwareOSD::script.capabilities = hardwareCapabilities;
        // The raw pointer gives access to the recorded hooks, while view holds the reference. The
        // same split is used for listener and listenerView below.
        filter = new TestOverlayFilter;
        view = QuellarPtr<OverlayFilterMainInterface>(filter);
        control = QueryAs<OverlayControlInterface>(view);
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
        listener = new CountingListener;
        listenerView = QuellarPtr<EventSinkInterface>(listener);
        control->SetListener(listener);
    }
    // Releases the filter and the listener before the base fixture goes down. The raw pointers
    // filter and listener are not reset, so they must not be used again until the next Make.
    void TearDown() override
    {
        control = nullptr;
        view = nullptr;
        listenerView = nullptr;
        FilterFixture::TearDown();
    }

    ResultCode SendFrame()
    {
        // Static, so a data pointer noted by the receiver still points to live bytes after the
        // call returns.
        static const uint8_t frame[2] = {9, 9};
        return view->Receive(frame, 2, 0, 0);
    }

    TestOverlayFilter* filter = nullptr;
    QuellarPtr<OverlayFilterMainInterface> view;
    QuellarPtr<OverlayControlInterface> control;
    CountingListener* listener = nullptr;
    QuellarPtr<EventSinkInterface> listenerView;
};

TEST_F(OverlayFilterTest, SlotsKeepTheirNumbers)
{
    ExpectSlots({
        Slot("OnInput", &OverlayFilterMainInterface::OnInput, 13),
        Slot("OnWindowParamsCleared", &OverlayFilterMainInterface::OnWindowParamsCleared, 16),
        Slot("SetWindowParams", &OverlayControlInterface::SetWindowParams, 3),
        Slot("UpdateOverlayWord", &OverlayControlInterface::UpdateOverlayWord, 7),
        Slot("MapInput", &OverlayControlInterface::MapInput, 13),
        Slot("DrawOSD", &OSDFilterMainInterface::DrawOSD, 11),
        Slot("IsUnchanged", &OSDFilterMainInterface::IsUnchanged, 15),
    });
    Make();
    // The ids are asked of a live filter, hence the Make above. Streaming the id into the message
    // names the one that failed.
    for (InterfaceId id : {1, 329, 278, 464, 300, 504, 487, 269, 270, 422, 372, 591, 1155, 314})
        EXPECT_NE(view->QueryInterface(id), nullptr) << id;
}

TEST_F(OverlayFilterTest, NewFilterPassesFrames)
{
    for (uint32_t capabilities : {uint32_t(OSDCapability::Usable), uint32_t(0)}) {
        SCOPED_TRACE(capabilities);
        // A filter picks its inner object when constructed, so each round needs a new fixture. The
        // first TearDown undoes the SetUp gtest ran, and gtest tears down the last round.
        TearDown();
        SetUp();
        Make(capabilities);
        EXPECT_EQ(control->IsHardwareOverlay(), capabilities ? 1 : 0);
        // A result of 3 shows that the receiver's answer is handed back, since a held-back frame
        // would give 0.
        receiver->receiveResult = 3;
        EXPECT_EQ(SendFrame(), 3);
        EXPECT_EQ(receiver->received.size(), 1u);
    }
}

TEST_F(OverlayFilterTest, NewRectangleHoldsFramesBackUntilUpdate)
{
    Make();
    FakeHardwareOSD* inner = FakeHardwareOSD::lastMade;
    ASSERT_TRUE(inner);
    FakeHardwareOSD::script.overlayRect = {0, 0, 320, 60};
    VideoWindowParams params;
    params.sourceRect = {0, 0, 320, 240};
    ASSERT_EQ(control->SetWindowParams(&params), 0);
    EXPECT_EQ(listener->rectChanged, 1);
    // Held-back frames still return 0, so only the receiver's empty list reveals that they went no
    // further.
    EXPECT_EQ(SendFrame(), 0);
    EXPECT_EQ(SendFrame(), 0);
    EXPECT_TRUE(receiver->received.empty());

    // The same rectangle again: no event.
    params.destinationRect = {0, 0, 640, 480};
    // The destination differs from the first call, but the script still yields {0, 0, 320, 60}.
    // The event follows the overlay rectangle, not the parameters.
    ASSERT_EQ(control->SetWindowParams(&params), 0);
    EXPECT_EQ(listener->rectChanged, 1);

    ASSERT_EQ(control->Update(), 0);
    EXPECT_EQ(filter->layouts, 1);
    EXPECT_EQ(filter->updates, 1);
    EXPECT_EQ(inner->log.updates, 1);
    receiver->receiveResult = 4;
    EXPECT_EQ(SendFrame(), 4);
    EXPECT_EQ(receiver->received.size(), 1u);

    // With the rectangle already applied, a further Update skips the layout (still 1) but runs
    // OnUpdate and the inner object's update again (both 2).
    ASSERT_EQ(control->Update(), 0);
    EXPECT_EQ(filter->layouts, 1);
    EXPECT_EQ(filter->updates, 2);
    EXPECT_EQ(inner->log.updates, 2);
    EXPECT_EQ(listener->others, 0);
}

TEST_F(OverlayFilterTest, ClearingParametersClearsMappingEvenWhenRefused)
{
    Make();
    ASSERT_EQ(control->EnableInputMapping(), 0);
    EXPECT_EQ(control->MapInput(5, 6, 1, 0), 0x7F00);
    ASSERT_EQ(filter->inputs.size(), 1u);
    // The input (5, 6) reaches the hook as (1005, 2006), which proves that it went through the
    // inner object's mapping and was not passed on raw.
    EXPECT_EQ(filter->inputs[0].x, 1005);
    EXPECT_EQ(filter->inputs[0].y, 2006);

    FakeHardwareOSD::script.paramsResult = -1;
    // The inner object refuses with -1 and the caller sees that result, yet the hook has run with
    // 1 and mapping is off: the next MapInput returns 1 and records no input.
    EXPECT_EQ(control->SetWindowParams(nullptr), -1);
    EXPECT_EQ(filter->cleared, std::vector<int32_t> {1});
    EXPECT_EQ(control->MapInput(5, 6, 1, 0), 1);
    EXPECT_EQ(filter->inputs.size(), 1u);
}

// Without the hardware overlay MapInput returns 1 both before and after mapping is enabled, so
// enabling it is not sufficient by itself.
TEST_F(OverlayFilterTest, MapInputNeedsTheHardwareOverlayAndMapping)
{
    Make(0);
    EXPECT_EQ(control->MapInput(1, 2, 1, 0), 1);
    ASSERT_EQ(control->EnableInputMapping(), 0);
    EXPECT_EQ(control->MapInput(1, 2, 1, 0), 1);
    EXPECT_TRUE(filter->inputs.empty());
}

TEST_F(OverlayFilterTest, OptionBit20AloneChoosesTheInnerObjectAgain)
{
    Make();
    VideoWindowParams params;
    params.sourceRect = {0, 0, 320, 240};
    FakeHardwareOSD::script.overlayRect = {0, 0, 320, 60};
    ASSERT_EQ(control->SetWindowParams(&params), 0);
    ASSERT_EQ(control->Update(), 0);
    ASSERT_EQ(SendFrame(), 0);
    ASSERT_EQ(receiver->received.size(), 1u);
    FakeHardwareOSD* first = FakeHardwareOSD::lastMade;
    // Keeps the first inner object alive after the filter lets go of it, so that its log can still
    // be read below.
    QuellarPtr<OSDFilterInterface> keepFirst(first);

    const uint32_t options = 0x20;
    ASSERT_EQ(control->SetOptions(&options), 0);
    EXPECT_EQ(first->log.shutdowns, 1);
    FakeHardwareOSD* second = FakeHardwareOSD::lastMade;
    ASSERT_NE(second, first);
    // The new inner object has the kept parameters (a copy, not the caller's record).
    ASSERT_EQ(second->log.params.size(), 1u);
    EXPECT_NE(second->log.params[0], &params);
    EXPECT_NE(second->log.params[0], nullptr);
    EXPECT_EQ(second->log.overlayFlags, std::vector<uint8_t> {0});
    // The applied rectangle is zeroed: frames wait for the next Update.
    EXPECT_EQ(SendFrame(), 0);
    EXPECT_EQ(receiver->received.size(), 1u);
    ASSERT_EQ(control->Update(), 0);
    // The rectangle is again {0, 0, 320, 60}, but the applied one was zeroed, so it counts as new
    // and is laid out a second time.
    EXPECT_EQ(filter->layouts, 2);
    EXPECT_EQ(SendFrame(), 0);
    EXPECT_EQ(receiver->received.size(), 2u);

    // Unchanged bits only pass the word on.
    const int made = FakeHardwareOSD::made;
    ASSERT_EQ(control->SetOptions(&options), 0);
    EXPECT_EQ(FakeHardwareOSD::made, made);
    EXPECT_EQ(second->log.options.back(), 0x20u);
}

// A drawing filter that writes 0xEE over the first byte it draws.
class TestOSDFilter final : public OSDFilterBase {
public:
    ResultCode DrawOSD(uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        draws.push_back(flags);
        // An empty frame has no first byte to mark. The call is recorded before this check, so a
        // draw of size 0 would still show up in draws.
        if (size > 0)
            data[0] = 0xEE;
        return 0;
    }
    std::vector<uint32_t> draws;
};

// Sets up a drawing filter that is connected and typed, as Receive needs. Lending is off by
// default, so a test that wants lent buffers turns it on after SetUp.
class OSDFilterTest : public FilterFixture {
protected:
    void SetUp() override
    {
        FilterFixture::SetUp();
        filter = new TestOSDFilter;
        view = QuellarPtr<OSDFilterMainInterface>(filter);
        receiver->lends = false;
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
        ASSERT_EQ(view->SetInputType(VideoType(176, 144, FourCC("YV12")).get()), 0);
    }
    void TearDown() override
    {
        view = nullptr;
        FilterFixture::TearDown();
    }

    TestOSDFilter* filter = nullptr;
    QuellarPtr<OSDFilterMainInterface> view;
};

TEST_F(OSDFilterTest, FramesAreDrawnWhereTheyMayBeWritten)
{
    // Inputs of one frame and the expected route. "copied" means that the receiver sees another
    // address than the producer's, and "drawn" that DrawOSD ran once.
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t size;
        bool lends;
        uint32_t lendFlags;
        bool copied;
        bool drawn;
        bool intoLentBuffer;
    };
    // Flag 0x100 forces a copy, and 0x08 suppresses the drawing: 0x108 gives a copy whose first
    // byte is still 1. A lent buffer is used unless it carries 0x200. With neither flag the
    // producer's own bytes are drawn on.
    const Case cases[] = {
        {"reference picture, nothing lent: own buffer", 0x100, 4, false, 0, true, true, false},
        {"reference picture into a lent buffer", 0x100, 4, true, 0, true, true, true},
        {"lent buffer flagged 0x200: own buffer", 0x100, 4, true, 0x200, true, true, false},
        {"skip flag: copied, not drawn", 0x108, 4, false, 0, true, false, false},
        {"writable frame drawn in place", 0, 4, false, 0, false, true, false},
        {"empty frame passed, not drawn", 0x100, 0, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        receiver->lends = c.lends;
        receiver->lendFlags = c.lendFlags;
        uint8_t producer[4] = {1, 2, 3, 4};
        EXPECT_EQ(view->Receive(producer, c.size, 10, c.flags), 0);
        ASSERT_EQ(receiver->received.size(), 1u);
        const Delivery& got = receiver->received[0];
        EXPECT_EQ(got.size, c.size);
        // Copying clears 0x100, so the receiver gets a frame that no longer has it. The empty
        // frame is not copied and keeps the flag.
        EXPECT_EQ(got.flags & 0x100u, c.copied ? 0u : (c.flags & 0x100u));
        EXPECT_EQ(got.data != producer, c.copied);
        EXPECT_EQ(filter->draws.size(), c.drawn ? 1u : 0u);
        // Offset 0 is how the receiver's record shows a delivery from the buffer it lent; for the
        // other routes the offset must be something else.
        EXPECT_EQ(got.offset == 0, c.intoLentBuffer);
        if (c.copied) {
            EXPECT_EQ(producer[0], 1);
            EXPECT_EQ(got.marker, c.drawn ? 0xEE : 1);
        } else if (c.drawn) {
            EXPECT_EQ(producer[0], 0xEE);
        }
    }
}

// A change of bypass takes effect at the next frame or Flush, and the filter reports itself
// unready until then. Setting the value it already has leaves it ready.
TEST_F(OSDFilterTest, BypassChangeMakesTheFilterUnreadyUntilTheNextFrame)
{
    auto ready = QueryAs<FilterReadyInterface>(view);
    EXPECT_EQ(ready->IsReady(), 1);
    ASSERT_EQ(view->SetBypass(1), 0);
    EXPECT_EQ(ready->IsReady(), 0);
    EXPECT_EQ(QueryAs<FilterUsageInterface>(view)->IsUnused(0, 0), 1);
    uint8_t frame[2] = {1, 2};
    ASSERT_EQ(view->Receive(frame, 2, 0, 0), 0);
    EXPECT_EQ(ready->IsReady(), 1);
    EXPECT_TRUE(filter->draws.empty());
    ASSERT_EQ(view->SetBypass(1), 0);
    EXPECT_EQ(ready->IsReady(), 1);
    ASSERT_EQ(view->SetBypass(0), 0);
    EXPECT_EQ(ready->IsReady(), 0);
    ASSERT_EQ(view->Flush(), 0);
    EXPECT_EQ(ready->IsReady(), 1);
}

TEST_F(OSDFilterTest, LentBuffersFlaggedNotToDrawIntoAreRefusedUnlessBypassed)
{
    receiver->lends = true;
    receiver->lendFlags = 0x200;
    auto requests = QueryAs<MediaReceiverExInterface>(view);
    QuellarPtr<> lent;
    uint32_t flags = 0;
    // A refused request returns -2 and leaves the caller's pointer empty, so no buffer stays on
    // loan.
    EXPECT_EQ(requests->Request4(lent, 16, nullptr, &flags), -2);
    EXPECT_FALSE(lent);

    ASSERT_EQ(view->SetBypass(1), 0);
    ASSERT_EQ(requests->Request4(lent, 16, nullptr, &flags), 0);
    ASSERT_TRUE(lent);
    EXPECT_EQ(flags, 0x200u);
    // Bypass goes off while the buffer is still on loan. The frame sent from it must nevertheless
    // arrive at the same address, with 0x100 intact and undrawn, whereas the table test above
    // copies a nonempty 0x100 frame.
    ASSERT_EQ(view->SetBypass(0), 0);
    uint8_t* buffer = static_cast<MediaSampleInterface*>(lent.get())->GetBufferStart();
    std::memset(buffer, 5, 16);
    EXPECT_EQ(view->Receive(buffer, 16, 0, 0x100), 0);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0].data, buffer);
    EXPECT_EQ(receiver->received[0].flags, 0x100u);
    EXPECT_TRUE(filter->draws.empty());
}

TEST_F(OSDFilterTest, UntypedOrUnconnectedFilterRefusesWork)
{
    EXPECT_EQ(view->SetInputType(TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM).get()), Result::InvalidArgument);
    uint8_t frame[2] = {1, 2};
    // SetUp had given a valid video type, so this result shows that the refused audio type did not
    // leave the old one in force. The type has to be set again before work can go on.
    EXPECT_EQ(view->Receive(frame, 2, 0, 0), Result::NotConfigured);
    ASSERT_EQ(view->SetInputType(VideoType(176, 144, FourCC("YV12")).get()), 0);
    EXPECT_EQ(view->Disconnect(), 0);
    EXPECT_EQ(receiver->disconnects, 1);
    // After Disconnect both Flush and a second Disconnect give NotConfigured, although the input
    // type was set just before.
    EXPECT_EQ(view->Flush(), Result::NotConfigured);
    EXPECT_EQ(view->Disconnect(), Result::NotConfigured);
}

} // namespace
