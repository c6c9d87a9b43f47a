/*
 * Checks how a video control hands received frames to an overlay target: where each picture lands,
 * when a frame is held back and how long the control counts as receiving. The fixture makes one
 * control with the rectangle {40, 30, 200, 130} and a fake layer that records the pictures it
 * gets. Paint or SetOffset gives the control an offset, and a frame received after that lands at
 * the rectangle minus the offset. The tests read the recorded pictures and IsReceiving, and move
 * the fixture's clock by hand.
 */
#include "controls/ControlBody.h"
#include "controls/ControlVideo.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaTypeObject.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/FakeOverlayHost.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"

#include <fstream>
#include <iterator>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

class VideoControlTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        video = MakeControl<ControlVideo>();
        const Rect r{40, 30, 200, 130};
        video->SetRect(&r, 0);
        target = QuellarPtr<FakeOSDLayer>(new FakeOSDLayer(nullptr));
        video->SetTarget(static_cast<OSDLayerInterface*>(target.get()));
    }
    // Lets go of the control before the target it was given, and of both before the base fixture
    // undoes its own set-up.
    void TearDown() override
    {
        video = {};
        target = nullptr;
        UiFixture::TearDown();
    }
    // A null dirty area means the whole control is painted, which Paint answers with 0; a dirty
    // area that misses the control gives 1.
    void PaintAt(int32_t dx, int32_t dy) { EXPECT_EQ(video->Paint(nullptr, dx, dy, nullptr), 0); }
    // The bytes stay zero because these tests look only at how many pictures arrive and where, not
    // at what they show.
    void Frame() { video->Receive(pixels, sizeof pixels, 0, 0); }

    HeldControl<ControlVideo> video;
    QuellarPtr<FakeOSDLayer> target;
    uint8_t pixels[16] = {};
};

TEST(VideoControlSlots, VideoViewKeepsTheStageSlotsFirst)
{
    using V = ControlVideoInterface;
    // The numbers are positions in the interface's virtual table, so a virtual method added before
    // or between these shifts the later ones and fails here.
    ExpectSlots({Slot("SetInputType", &V::SetInputType, 2), Slot("Receive", &V::Receive, 3), Slot("Flush", &V::Flush, 4),
        Slot("Disconnect", &V::Disconnect, 5), Slot("SetLink", &V::SetLink, 6), Slot("IsReceiving", &V::IsReceiving, 7),
        Slot("SetTarget", &V::SetTarget, 8), Slot("SetOffset", &V::SetOffset, 9)});
}

TEST_F(VideoControlTest, AnswersEveryVideoIdOnOneViewAndIsFoundAsAVideoWindow)
{
    // Compares addresses: the four ids must lead to one and the same view, not to four that merely
    // behave alike.
    for (const InterfaceId id : {InterfaceId{538}, InterfaceId{539}, InterfaceId{269}, InterfaceId{579}})
        EXPECT_EQ(video->QueryInterface(id), static_cast<InterfaceView*>(video->videoView())) << id;
    // Starts null, so the control itself has to make the array before adding its window.
    QuellarPtr<QuellarSmartArray> windows;
    video->CollectVideoWindows(windows);
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->Count(), 1);
    EXPECT_EQ(QueryAs<ControlVideoInterface>(windows->GetBuffer()[0]).get(), video->videoView());
    EXPECT_EQ(std::u16string(video->GetTag()), u"controlvideo");
}

TEST_F(VideoControlTest, IsTransparentAndTakesNoInputSoControlsBelowGetTheTap)
{
    auto parent = MakeControl<ControlBody>();
    auto below = MakeControl<TestElement>();
    below->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 256});
    video->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 256});
    // The video control is added after the other and has the same anchors, so it covers it
    // completely; the tap must still reach the one below.
    parent->AddChild(below.view(), 0, 0, 0, nullptr);
    parent->AddChild(video.view(), 0, 0, 0, nullptr);
    const Rect area{0, 0, 100, 100};
    parent->SetRect(&area, 0);

    EXPECT_EQ(video->IsTransparentIn(&area), 1);
    EXPECT_EQ(video->Input(10, 10, 3, 0), 0);
    QuellarPtr<ControlInterface> taker;
    EXPECT_FALSE(video->GetInputTarget(taker, 10, 10));
    EXPECT_NE(parent->Input(10, 10, 3, 0), 0);
    ASSERT_EQ(below->inputs.size(), 1u);
    EXPECT_EQ(below->inputs[0].type, 3);
}

TEST_F(VideoControlTest, AFrameAfterAMoveWaitsForTheNextPaintThenGoesToTheNewPlace)
{
    // Without a paint the control knows no offset, so the frame gives no picture, yet it still
    // counts for IsReceiving.
    Frame(); // never painted
    EXPECT_TRUE(target->pictures.empty());
    EXPECT_EQ(video->IsReceiving(), 1);

    PaintAt(10, 5);
    Frame();
    ASSERT_EQ(target->pictures.size(), 1u);
    // The rectangle minus the paint's offset: 40 - 10, 30 - 5, 200 - 10, 130 - 5.
    EXPECT_EQ(target->pictures[0].target, (Rect{30, 25, 190, 125}));

    const Rect moved{60, 50, 220, 150};
    // A different rectangle makes the offset of the last paint stale, so the next frame is held
    // back until a new paint.
    video->SetRect(&moved, 0);
    Frame();
    EXPECT_EQ(target->pictures.size(), 1u);
    EXPECT_EQ(video->IsReceiving(), 1);

    // Setting the same rectangle again forgets nothing.
    PaintAt(20, 10);
    video->SetRect(&moved, 0);
    Frame();
    ASSERT_EQ(target->pictures.size(), 2u);
    EXPECT_EQ(target->pictures[1].target, (Rect{40, 40, 200, 140}));

    // A paint outside the dirty area is no paint of the control.
    const Rect small{0, 0, 10, 10};
    video->SetRect(&small, 0);
    const Rect elsewhere{500, 500, 510, 510};
    // This paint misses the control's new rectangle, so its offset (1, 1) is not taken and the
    // frame after it adds no picture.
    EXPECT_EQ(video->Paint(nullptr, 1, 1, &elsewhere), 1);
    Frame();
    EXPECT_EQ(target->pictures.size(), 2u);
}

TEST_F(VideoControlTest, SetOffsetPlacesFramesWithoutAPaint)
{
    video->SetOffset(40, 30);
    Frame();
    ASSERT_EQ(target->pictures.size(), 1u);
    EXPECT_EQ(target->pictures[0].target, (Rect{0, 0, 160, 100}));
}

TEST_F(VideoControlTest, CountsAsReceivingForLessThanTwoSecondsAfterTheLastFrame)
{
    EXPECT_EQ(video->IsReceiving(), 0);
    Frame();
    // The limit is exclusive: 1,999 ms after the frame still counts, exactly 2,000 ms does not.
    clock.Advance(1999);
    EXPECT_EQ(video->IsReceiving(), 1);
    clock.Advance(1);
    EXPECT_EQ(video->IsReceiving(), 0);

    Frame();
    EXPECT_EQ(video->IsReceiving(), 1);
    // Flush ends the receiving state at once, without the clock moving.
    video->Flush();
    EXPECT_EQ(video->IsReceiving(), 0);

    // Without a target frames are only counted.
    video->SetTarget(nullptr);
    // Gives the control an offset, so that only the missing target can keep the next frame back.
    PaintAt(0, 0);
    Frame();
    EXPECT_EQ(video->IsReceiving(), 1);
    EXPECT_TRUE(target->pictures.empty());
}

TEST_F(VideoControlTest, ACopyStartsAsANewStage)
{
    PaintAt(0, 0);
    Frame();
    QuellarPtr<ControlInterface> copied;
    video->Clone(copied);
    auto copy = QueryAs<ControlVideoInterface>(copied);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->IsReceiving(), 0);
    // The original has an offset and a target by now; had the copy taken over both, this frame
    // would add a second picture.
    copy->Receive(pixels, sizeof pixels, 0, 0);
    EXPECT_EQ(target->pictures.size(), 1u); // no target, no offset
}

// Frames of ffmpeg's test source, received on a thread of their own, reach the target as they
// came, while the user-interface thread keeps painting and moving the control.
TEST_F(VideoControlTest, FramesFromAMediaThreadReachTheTargetUnchanged)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    TempFolder folder;
    const std::string file = (folder.path() / "frames.bgra").string();
    RunTool("ffmpeg -v error -f lavfi -i testsrc=size=480x320 -frames:v 10 -pix_fmt bgra -f rawvideo -y " + file);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> frames{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr int32_t kFrameSize = 480 * 320 * 4;
    // Ten whole frames of 614,400 bytes must be there, or the pointers handed out below would run
    // past the buffer.
    ASSERT_EQ(frames.size(), size_t{10} * kFrameSize);

    MediaTypeRecord record{};
    record.majortype = MediaGuids::MajorVideo;
    record.subtype = MediaGuids::SubtypeRGB32;
    QuellarPtr<MediaTypeInterface> type;
    ASSERT_TRUE(MediaTypeObject::Make(type, &record));
    video->SetInputType(type.get());
    // Painted before the thread starts, so that even the first frame finds an offset; the later
    // paints repeat it, so every frame lands in the same place however the threads interleave.
    PaintAt(40, 30);

    std::thread media([&] {
        for (int32_t i = 0; i < 10; ++i)
            video->videoView()->Receive(frames.data() + i * kFrameSize, kFrameSize, i * 400'000, 0);
    });
    for (int32_t i = 0; i < 50; ++i)
        PaintAt(40, 30);
    // The pictures are recorded from the media thread, so they are read only after it has ended.
    media.join();

    ASSERT_EQ(target->pictures.size(), 10u);
    for (int32_t i = 0; i < 10; ++i) {
        // Compares pointers, not bytes: the target must get the very buffer that was received, not
        // a copy.
        EXPECT_EQ(target->pictures[i].data, frames.data() + i * kFrameSize);
        EXPECT_EQ(target->pictures[i].size, kFrameSize);
        EXPECT_EQ(target->pictures[i].type, static_cast<MediaFormatInterface*>(type.get()));
        EXPECT_EQ(target->pictures[i].target, (Rect{0, 0, 160, 100}));
    }
}

} // namespace
