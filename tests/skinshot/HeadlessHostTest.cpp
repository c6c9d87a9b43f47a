/*
 * Exercises HeadlessHost through its whole cycle: a container is attached at a given size,
 * painted, invalidated and scrolled, while Tick moves the clock and Refresh delivers posted
 * properties. Each test starts from a new host, a container not yet attached and a listener not
 * yet subscribed. Tests that use the canvas therefore call Attach first, and TearDown undoes what
 * they leave behind.
 */
#include "kernel/value/BoxedValues.h"
#include "tests/support/RecordingListeners.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"
#include "tools/skinshot/HeadlessHost.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class HeadlessHostTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // A raw pointer for the calls the interface lacks; held carries the counted reference, so
        // host must not be used once held is cleared.
        host = new HeadlessHost(clock);
        held = QuellarPtr<ControlHostInterface>(host->hostView());
        top = MakeControl<CountingContainer>();
        listener = QuellarPtr<RecordingNotifyListener>(new RecordingNotifyListener);
    }
    void TearDown() override
    {
        // Detach comes before top is released, so the host lets go of the container while it still
        // exists.
        host->Detach();
        // Takes the listener off all three ids whether or not the test subscribed it; it is null
        // if SetUp stopped early.
        if (listener)
            for (int32_t id : {0, 1, 2})
                host->services()->Unsubscribe(listener.get(), id);
        top = {};
        listener = nullptr;
        held = nullptr;
        UiFixture::TearDown();
    }

    HeadlessHost* host = nullptr;
    QuellarPtr<ControlHostInterface> held;
    HeldControl<CountingContainer> top;
    QuellarPtr<RecordingNotifyListener> listener;
};

TEST_F(HeadlessHostTest, AttachLaysTheTopContainerOutOverATopDownCanvas)
{
    ASSERT_EQ(host->Attach(top.view(), 320, 240), 0);
    EXPECT_EQ(top->rect(), (Rect{0, 0, 320, 240}));
    ASSERT_NE(host->canvas(), nullptr);
    EXPECT_EQ(host->canvas()->GetWidth(), 320);
    EXPECT_EQ(host->canvas()->IsTopDown(), 1);
    QuellarPtr<ControlHostInterface> attached;
    EXPECT_EQ(top->GetHost(attached).get(), host->hostView());
    EXPECT_EQ(host->Paint(), 0);
    EXPECT_EQ(top->paints, 1);
    // A zero width is refused even though a container is already attached.
    EXPECT_EQ(host->Attach(top.view(), 0, 240), Result::InvalidArgument);
}

TEST_F(HeadlessHostTest, TicksAdvanceTheClockAndReachOnlyRunningTimers)
{
    host->Tick(0);
    EXPECT_EQ(clock.Ticks(), 1'000'030u);
    host->services()->Subscribe(listener.get(), 1);
    // The listener is subscribed to 1 alone, so this tick moves the clock without adding a code.
    host->Tick(0);
    host->Tick(1);
    host->Tick(1);
    // 230 more than the first reading, for one Tick(0) and two Tick(1): 30 + 2 x 100.
    EXPECT_EQ(clock.Ticks(), 1'000'260u);
    EXPECT_EQ(listener->codes, (std::vector<int32_t>{1, 1}));
    host->services()->Unsubscribe(listener.get(), 1);
    host->Tick(1);
    EXPECT_EQ(listener->codes.size(), 2u);
}

TEST_F(HeadlessHostTest, RefreshHandsPostedValuesOnAndNotifiesTwo)
{
    QuellarPtr<RecordingPropertyListener> heard(new RecordingPropertyListener);
    const UStringPtr name = UText(u"title.text");
    host->Subscribe(heard.get(), name.get());
    host->services()->Subscribe(listener.get(), 2);
    host->PostProperty(nullptr, name.get(), UText(u"posted").get());
    // Posting only queues the value; listeners hear of it at the next Refresh.
    EXPECT_TRUE(heard->heard.empty());
    host->Refresh();
    ASSERT_EQ(heard->heard.size(), 1u);
    EXPECT_EQ(heard->heard[0].name, u"title.text");
    EXPECT_EQ(listener->codes, (std::vector<int32_t>{2}));
    // TearDown only takes off the fixture's own listener, so this local one is removed here while
    // it and its name still exist.
    host->Unsubscribe(heard.get(), name.get());
}

TEST_F(HeadlessHostTest, InvalidationsGatherIntoOneDirtyArea)
{
    ASSERT_EQ(host->Attach(top.view(), 320, 240), 0);
    // Painting empties the dirty area, so the union below starts from nothing.
    host->Paint();
    const Rect a{10, 10, 20, 20};
    const Rect b{50, 5, 60, 15};
    host->InvalidateRect(top.view(), &a);
    host->InvalidateRect(top.view(), &b);
    // The smallest rectangle round both: left 10 and bottom 20 come from a, top 5 and right 60
    // from b.
    EXPECT_EQ(host->dirty(), (Rect{10, 5, 60, 20}));
    host->InvalidateRect(top.view(), nullptr);
    EXPECT_EQ(host->dirty(), (Rect{0, 0, 320, 240}));
    host->Paint();
    EXPECT_EQ(host->dirty(), (Rect{0, 0, 0, 0}));
}

TEST_F(HeadlessHostTest, ScrollPixelsMovesTheCanvasForTheTopContainerOnly)
{
    ASSERT_EQ(host->Attach(top.view(), 8, 8), 0);
    CanvasInterface* canvas = host->canvas();
    const auto fill = [&] {
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                canvas->GetScanline(y)[x] = static_cast<uint32_t>(y * 8 + x);
    };
    fill();
    const Rect source{0, 0, 4, 4};
    const Point down{2, 3};
    // The point is where the source's top-left corner lands. (3, 3) goes to (5, 6) with its value
    // 27; as the areas overlap, copying rows from the top down would have overwritten it with 1
    // first.
    EXPECT_EQ(host->ScrollPixels(top.view(), &source, &down), 0);
    EXPECT_EQ(canvas->GetScanline(3)[2], 0u);
    EXPECT_EQ(canvas->GetScanline(6)[5], static_cast<uint32_t>(3 * 8 + 3));
    // Overlapping upwards, and partly off the canvas: what exists on both sides moves.
    fill();
    const Rect lower{0, 4, 8, 8};
    const Point up{-2, 2};
    // The corner (0, 4) lands at (-2, 2), so (2, 4) is the first pixel to arrive on the canvas, at
    // (0, 2). Here rows must be copied from the top down, or row 4 would be overwritten before it
    // is read.
    EXPECT_EQ(host->ScrollPixels(top.view(), &lower, &up), 0);
    EXPECT_EQ(canvas->GetScanline(2)[0], static_cast<uint32_t>(4 * 8 + 2));
    EXPECT_EQ(canvas->GetScanline(5)[5], static_cast<uint32_t>(7 * 8 + 7));
    // Its source would be (8, 7), outside the 8 pixel width, so the old value 46 stays.
    EXPECT_EQ(canvas->GetScanline(5)[6], static_cast<uint32_t>(5 * 8 + 6)); // no source beyond the edge
    auto other = MakeControl<TestElement>();
    EXPECT_EQ(host->ScrollPixels(other.view(), &source, &down), Result::Failed);
}

TEST_F(HeadlessHostTest, PropertiesListEveryValueWithSecretsMasked)
{
    host->SetProperty(nullptr, UText(u"pswd").get(), UText(u"hunter2").get());
    host->SetProperty(nullptr, UText(u"sessionid").get(), UText(u"abc").get());
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    number->Set(7);
    host->SetProperty(nullptr, UText(u"volume.position").get(), number.get());
    host->SetProperty(nullptr, UText(u"title.text").get(), UText(u"Hello").get());
    // The list is in name order, not the order of setting, and the mask has eight stars for seven
    // characters as for three, so it does not give away the length.
    const std::vector<std::pair<std::u16string, std::u16string>> expected{{u"pswd", u"********"},
        {u"sessionid", u"********"}, {u"title.text", u"Hello"}, {u"volume.position", u"7"}};
    EXPECT_EQ(host->Properties(), expected);
}

} // namespace
