/*
 * Tests two filter bases that sit between a sender and a receiver. The first passes a frame on
 * when ProcessFrame allows it, by way of an inner overlay object that is either a hardware or a
 * software fake. The second hands frames to Transform, or passes them through while bypassed, and
 * delivers into an allocator made on connecting. The fakes are scripted through static members,
 * some of which must be set before Attach because that is where the inner object is chosen.
 */
#include "media/filter/VideoFilterBase.h"
#include "media/filter/VideoTransformFilterBase.h"
#include "tests/media/FilterFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// One recorded call. The data pointer is kept as given, without a copy of the bytes, so compare it
// but don't read through it later.
struct Frame {
    const uint8_t* data;
    int32_t size;
    Ticks start;
    uint32_t flags;
};

// A filter whose ProcessFrame answers `pass` and records its calls.
class TestVideoFilter final : public VideoFilterBase {
public:
    int32_t ProcessFrame(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        frames.push_back({data, size, start, flags});
        return pass;
    }

    void Attach(uint32_t options)
    {
        // Declared before the lock guard and therefore destroyed after it: whatever CollectRetired
        // puts here is let go once the lock is free.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        AttachOverlayOSD(&options);
        CollectRetired(dropped);
    }

    int32_t pass = 1;
    std::vector<Frame> frames;
};

// A transforming filter that marks what it transforms with flag 0x4000.
class TestTransformFilter final : public VideoTransformFilterBase {
public:
    // The added flag shows in the delivery whether a frame went through here: 0x4 arrives as
    // 0x4004 when transformed and as 0x4 when passed through.
    ResultCode Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        ++transforms;
        return DeliverOutput(data, size, start, flags | 0x4000);
    }

    int transforms = 0;
};

class VideoFilterTest : public FilterFixture {
protected:
    void SetUp() override
    {
        FilterFixture::SetUp();
        filter = new TestVideoFilter;
        view = QuellarPtr<VideoFilterMainInterface>(filter);
    }
    void TearDown() override
    {
        view = nullptr;
        FilterFixture::TearDown();
    }

    void Connect() { ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0); }

    TestVideoFilter* filter = nullptr;
    QuellarPtr<VideoFilterMainInterface> view;
};

TEST_F(VideoFilterTest, SlotsKeepTheirNumbers)
{
    // Numbers count within one interface, so SetOverlayWord is at 12 in the main filter interface
    // and at 22 in the overlay one.
    ExpectSlots({
        Slot("SetBypass", &VideoFilterInterface::SetBypass, 6),
        Slot("ProcessFrame", &VideoFilterMainInterface::ProcessFrame, 8),
        Slot("SetOverlayWord", &VideoFilterMainInterface::SetOverlayWord, 12),
        Slot("Transform", &TransformFilterInterface::Transform, 12),
        Slot("Request4", &TransformFilterInterface::Request4, 18),
        Slot("GetOverlayRect", &OSDFilterInterface::GetOverlayRect, 10),
        Slot("Shutdown", &OSDFilterInterface::Shutdown, 17),
        Slot("SetOverlayWord (OSD)", &OSDFilterInterface::SetOverlayWord, 22),
    });
    for (InterfaceId id : {1, 329, 278, 464, 300, 302, 504, 487, 269, 579, 270, 422, 372})
        EXPECT_NE(view->QueryInterface(id), nullptr) << id;
}

TEST_F(VideoFilterTest, ProcessFrameDecidesWhetherAFramePasses)
{
    Connect();
    // A result that stands out: Receive gives 0 for a frame held back by ProcessFrame, and the
    // receiver's 5 for one passed on.
    receiver->receiveResult = 5;
    const uint8_t frame[4] = {1, 2, 3, 4};
    filter->pass = 0;
    EXPECT_EQ(view->Receive(frame, 4, 10, 0), 0);
    EXPECT_TRUE(receiver->received.empty());
    filter->pass = 1;
    EXPECT_EQ(view->Receive(frame, 4, 20, 0x4), 5);
    ASSERT_EQ(receiver->received.size(), 1u);
    // The same pointer arrives, so the frame was handed on without copying.
    EXPECT_EQ(receiver->received[0].data, frame);
    EXPECT_EQ(receiver->received[0].flags, 0x4u);
    ASSERT_EQ(filter->frames.size(), 2u);
}

TEST_F(VideoFilterTest, IsReadyCallsProcessFrameOnceFirst)
{
    EXPECT_EQ(QueryAs<FilterReadyInterface>(view)->IsReady(), 1);
    // No hardware capabilities make Attach pick the software object, whose scripted readiness then
    // decides the answer. Before that, with no inner object, the filter counts as ready.
    FakeHardwareOSD::script.capabilities = 0;
    filter->Attach(0);
    FakeSoftwareOSD::script.ready = 0;
    EXPECT_EQ(QueryAs<FilterReadyInterface>(view)->IsReady(), 0);
    ASSERT_EQ(filter->frames.size(), 2u);
    // Each IsReady makes one ProcessFrame call without a frame, so an override must accept null
    // data with size 0.
    for (const Frame& call : filter->frames) {
        EXPECT_EQ(call.data, nullptr);
        EXPECT_EQ(call.size, 0);
        EXPECT_EQ(call.start, 0);
        EXPECT_EQ(call.flags, 0x11u);
    }
}

TEST_F(VideoFilterTest, InnerObjectFollowsCapabilitiesAndOptions)
{
    struct Case {
        uint32_t capabilities;
        uint32_t options;
        bool hardware;
    };
    // The hardware object needs Usable and options that suit it: NotWithOption4 excludes it when
    // 0x4 is given, OnlyWithOption4 when 0x4 is missing. Usable with OnlyWithOption4 thus gives
    // software for options 0 and hardware for 0x4.
    const Case cases[] = {
        {OSDCapability::Usable, 0, true},
        {0, 0, false},
        {OSDCapability::Usable | OSDCapability::NotWithOption4, 0x4, false},
        {OSDCapability::Usable | OSDCapability::NotWithOption4, 0, true},
        {OSDCapability::Usable | OSDCapability::OnlyWithOption4, 0, false},
        {OSDCapability::Usable | OSDCapability::OnlyWithOption4, 0x4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capabilities << "/" << c.options);
        TearDown();
        SetUp();
        FakeHardwareOSD::script.capabilities = c.capabilities;
        // Makes the software object answer 0 to IsUnused, where the hardware cases answer 1.
        FakeSoftwareOSD::script.usage = 0;
        filter->Attach(c.options);
        Connect();
        const uint8_t frame[2] = {7, 7};
        EXPECT_EQ(view->Receive(frame, 2, 0, 0), 0);
        EXPECT_EQ(receiver->received.size(), 1u);
        // The hardware object is asked once with the options even when the software one is chosen
        // in the end.
        EXPECT_EQ(FakeHardwareOSD::optionsGiven, std::vector<uint32_t> {c.options});
        auto usage = QueryAs<FilterUsageInterface>(view);
        if (c.hardware) {
            EXPECT_EQ(FakeSoftwareOSD::made, 0);
            EXPECT_EQ(usage->IsUnused(0, 0), 1);
        } else {
            ASSERT_TRUE(FakeSoftwareOSD::lastMade);
            // The frame goes through the software object and still reaches the receiver.
            EXPECT_EQ(FakeSoftwareOSD::lastMade->framesPassed, 1);
            EXPECT_EQ(FakeSoftwareOSD::lastMade->log.options, std::vector<uint32_t> {c.options});
            EXPECT_EQ(usage->IsUnused(0, 0), 0);
        }
    }
}

TEST_F(VideoFilterTest, ReplacedInnerObjectIsShutDown)
{
    EXPECT_EQ(QueryAs<FilterUsageInterface>(view)->IsUnused(0, 0), -1);
    FakeHardwareOSD::script.capabilities = 0;
    filter->Attach(0);
    FakeSoftwareOSD* first = FakeSoftwareOSD::lastMade;
    ASSERT_TRUE(first);
    const uint32_t word = 0x1234;
    view->SetOverlayWord(&word);
    EXPECT_EQ(first->log.overlayWords, std::vector<uint32_t> {0x1234});
    // The second Attach drops the filter's reference. This one keeps the log readable, and keeps
    // the address in use so that the new object can't get the same one.
    QuellarPtr<OSDFilterInterface> keep(first);
    filter->Attach(0);
    EXPECT_EQ(first->log.shutdowns, 1);
    // Being replaced also brings one call with null params.
    ASSERT_EQ(first->log.params.size(), 1u);
    EXPECT_EQ(first->log.params[0], nullptr);
    EXPECT_NE(FakeSoftwareOSD::lastMade, first);
}

class TransformFilterTest : public FilterFixture {
protected:
    void SetUp() override
    {
        FilterFixture::SetUp();
        filter = new TestTransformFilter;
        view = QuellarPtr<TransformFilterInterface>(filter);
    }
    void TearDown() override
    {
        view = nullptr;
        allocatorView = nullptr;
        FilterFixture::TearDown();
    }

    // Connects through a new destination allocator and types the filter; the allocator.
    RecordingReceiver* ConnectAndType()
    {
        EXPECT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
        // Connecting puts a new allocator between the filter and `receiver`, so it can be picked
        // up only now, and deliveries are checked on it.
        RecordingReceiver* allocator = RecordingReceiver::lastMade;
        // EXPECT, because an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(allocator && allocator != receiver);
        // Kept beyond the filter's Disconnect, which lets the allocator go.
        allocatorView = QuellarPtr<MediaReceiverExInterface>(allocator);
        EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("YV12")).get()), 0);
        return allocator;
    }

    TestTransformFilter* filter = nullptr;
    QuellarPtr<TransformFilterInterface> view;
    QuellarPtr<MediaReceiverExInterface> allocatorView;
};

TEST_F(TransformFilterTest, WithoutOutputPathNothingWorks)
{
    // An input type is accepted without an output, but it doesn't make the filter usable.
    ASSERT_EQ(view->SetInputType(VideoType(176, 144, FourCC("YV12")).get()), 0);
    const uint8_t frame[2] = {1, 2};
    EXPECT_EQ(view->Receive(frame, 2, 0, 0), Result::NotConfigured);
    EXPECT_EQ(view->Flush(), Result::Failed);
    EXPECT_EQ(view->Disconnect(), Result::NotConfigured);
}

TEST_F(TransformFilterTest, NonVideoOutputTypeLeavesTheFilterUntyped)
{
    RecordingReceiver* allocator = ConnectAndType();
    ASSERT_EQ(allocator->types.size(), 1u);
    auto outputType = QueryAs<MediaOutputTypeInterface>(view);
    // The refused type also discards the one in force: the filter received frames' type before,
    // yet now has no output type and takes no samples.
    EXPECT_EQ(outputType->SetOutputType(TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM).get()), Result::Failed);
    const uint8_t frame[2] = {1, 2};
    EXPECT_EQ(view->Receive(frame, 2, 0, 0), Result::NotConfigured);
    QuellarPtr<MediaFormatInterface> current;
    EXPECT_FALSE(outputType->GetOutputType(current));
}

TEST_F(TransformFilterTest, PassThroughHandsSamplesAndRequestsOnUnchanged)
{
    RecordingReceiver* allocator = ConnectAndType();
    const uint8_t frame[2] = {1, 2};
    EXPECT_EQ(view->Receive(frame, 2, 10, 0x4), 0);
    EXPECT_EQ(filter->transforms, 1);
    ASSERT_EQ(allocator->received.size(), 1u);
    EXPECT_EQ(allocator->received[0].flags, 0x4004u);

    // While bypassed, the same pointer, time and flags reach the allocator, and the transform
    // count stays at 1.
    ASSERT_EQ(view->SetBypass(1), 0);
    EXPECT_EQ(view->GetBypass(), 1);
    EXPECT_EQ(QueryAs<FilterUsageInterface>(view)->IsUnused(0, 0), 1);
    EXPECT_EQ(view->Receive(frame, 2, 20, 0x4), 0);
    EXPECT_EQ(filter->transforms, 1);
    ASSERT_EQ(allocator->received.size(), 2u);
    EXPECT_EQ(allocator->received[1].data, frame);
    EXPECT_EQ(allocator->received[1].start, 20);
    EXPECT_EQ(allocator->received[1].flags, 0x4u);

    QuellarPtr<> lent;
    // Any nonzero value will do; the request must come back with the flags cleared.
    uint32_t flags = 0x700;
    EXPECT_EQ(view->Request4(lent, 64, nullptr, &flags), 0);
    EXPECT_TRUE(lent);
    EXPECT_EQ(allocator->requests, 1);
    EXPECT_EQ(flags, 0u);
    // A frame in a lent buffer goes to Transform, which is responsible for it.
    const uint8_t* buffer = static_cast<MediaSampleInterface*>(lent.get())->GetBufferStart();
    // Bypass is still on, yet the count rises to 2: the buffer's address marks the frame as lent.
    EXPECT_EQ(view->Receive(buffer, 64, 30, 0), 0);
    EXPECT_EQ(filter->transforms, 2);

    ASSERT_EQ(view->SetBypass(0), 0);
    // Requests are forwarded to the allocator during bypass only.
    EXPECT_EQ(view->Request4(lent, 64, nullptr, nullptr), Result::NotImplemented);
    EXPECT_EQ(view->Disconnect(), 0);
    EXPECT_EQ(allocator->disconnects, 1);
    EXPECT_EQ(view->Receive(frame, 2, 40, 0), Result::NotConfigured);
}

} // namespace
