/*
 * Follows a decoded sample from delivery to the picture shown. A renderer converts each planar
 * sample it receives into an image and announces its item to the notifier, which keeps the pending
 * items and sends its target at most one event per interval. The tests play the user-interface
 * side: they count the events, take the pending items and then take each item's picture from its
 * renderer. A renderer needs its input type before the first sample, and the notifier needs its
 * target before anything is announced.
 */
#include "mediaproc/preview/MobilePreviewNotifier.h"
#include "mediaproc/preview/MobilePreviewRenderer.h"
#include "tests/mediaproc/PreviewTestSupport.h"
#include "tests/support/FakeObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The user-interface side: counts the events 440 it is given and, when asked, takes the
// pending items at once as the manager does when it handles the event.
class EventRecorder final
    : public ObjectBase
    , public EventSinkInterface {
public:
    EventRecorder()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == EventSinkInterface::kId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        // An event that does not answer to 440 is refused and left out of the count, so the tests
        // can compare exact numbers.
        if (!event || !event->QueryInterface(440))
            return kNotHandled;
        ++events;
        return kHandled;
    }
    // Atomic because a delivering thread can reach HandleEvent through Receive; the tests see the
    // count change as soon as Receive or Notify returns.
    std::atomic<int> events = 0;
};

class PreviewTest : public PreviewFixture {
protected:
    void SetUp() override
    {
        PreviewFixture::SetUp();
        recorder = QuellarPtr<EventRecorder>(new EventRecorder);
        notifier.emplace();
        notifier->SetTarget(recorder.get());
    }

    void TearDown() override
    {
        // The renderer goes first because it was given a plain pointer to the notifier, and the
        // notifier goes before the recorder it targets. The services end last, after everything
        // that was built on them.
        renderer = nullptr;
        notifier.reset();
        recorder = nullptr;
        PreviewFixture::TearDown();
    }

    // Reads the fixture's type, so it works only after SetUp. The check is an EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    QuellarPtr<MobilePreviewRenderer> MakeRenderer(InterfaceView* item, PreviewGateInterface* gate = nullptr)
    {
        QuellarPtr<MobilePreviewRenderer> made(new MobilePreviewRenderer(&*notifier, item, gate));
        EXPECT_EQ(made->SetInputType(type.get()), 0);
        return made;
    }

    QuellarPtr<> Item()
    {
        return QuellarPtr<>((new FakeObject("MobilePreviewItem", 676, {}))->mainView());
    }

    // Built once the services exist.
    std::optional<MobilePreviewNotifier> notifier;
    QuellarPtr<EventRecorder> recorder;
    QuellarPtr<MobilePreviewRenderer> renderer;
};

TEST_F(PreviewTest, PictureMatchesFfmpegWithOpaqueAlpha)
{
    const auto item = Item();
    renderer = MakeRenderer(item.get());
    // Index 9 is the last of the ten frames, the one the stored reference conversion belongs to.
    const auto bytes = Frame(9);
    EXPECT_EQ(renderer->Receive(bytes.data(), int32_t(bytes.size()), 0, 0), 0);
    EXPECT_EQ(recorder->events, 1);
    const auto image = renderer->TakePicture();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetWidth(), 96);
    ASSERT_EQ(image->GetHeight(), 64);
    EXPECT_TRUE(image->IsTopDown());
    const Match match = CompareWithLastFrame(image.get());
    EXPECT_LE(match.worst, 3);
    EXPECT_TRUE(match.opaque);

    // Taking the picture leaves the announcement in place: pending items and pictures are taken
    // independently.
    const auto pending = notifier->TakePending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].get(), item.get());
}

TEST_F(PreviewTest, TakePictureAlternatesImagesAndGivesNullWithoutNewPicture)
{
    const auto item = Item();
    renderer = MakeRenderer(item.get());
    EXPECT_FALSE(renderer->TakePicture());
    const auto first = Frame(0);
    renderer->Receive(first.data(), int32_t(first.size()), 0, 0);
    const auto handedOut = renderer->TakePicture();
    ASSERT_TRUE(handedOut);
    EXPECT_FALSE(renderer->TakePicture());
    // Copies all 6144 pixels from row 0 onward in one run, which relies on the rows lying top-down
    // and without gaps.
    const std::vector<uint32_t> before(handedOut->GetScanline(0), handedOut->GetScanline(0) + 96 * 64);

    const auto second = Frame(5);
    renderer->Receive(second.data(), int32_t(second.size()), 0, 0);
    // The picture handed out is left alone while the next one is written.
    EXPECT_EQ(std::vector<uint32_t>(handedOut->GetScanline(0), handedOut->GetScanline(0) + 96 * 64), before);
    const auto next = renderer->TakePicture();
    ASSERT_TRUE(next);
    EXPECT_NE(next.get(), handedOut.get());
    EXPECT_NE(std::vector<uint32_t>(next->GetScanline(0), next->GetScanline(0) + 96 * 64), before);
}

TEST_F(PreviewTest, HeldBackSamplesAreNeitherConvertedNorAnnounced)
{
    const auto bytes = Frame(0);
    struct Case {
        const char* what;
        int32_t size;
        uint32_t flags;
        int32_t gate;
    };
    // Each case breaks one condition and keeps the others good, so a failure points at a single
    // check.
    const Case cases[] = {
        {"skip flag", int32_t(bytes.size()), SampleFlags::Skip, 0},
        {"gate closed", int32_t(bytes.size()), 0, 1},
        {"shorter than its type", int32_t(bytes.size()) - 1, 0, 0},
        {"empty", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = Item();
        QuellarPtr<PreviewGate> gate(new PreviewGate);
        gate->answer = c.gate;
        renderer = MakeRenderer(item.get(), gate.get());
        renderer->Receive(bytes.data(), c.size, 0, c.flags);
        EXPECT_FALSE(renderer->TakePicture());
        EXPECT_TRUE(notifier->TakePending().empty());
        // The recorder and the notifier live through all the cases, so an event from one case
        // would also fail the later ones.
        EXPECT_EQ(recorder->events, 0);
        // The gate is consulted even for a sample that is held back for another reason, such as
        // the skip flag.
        EXPECT_TRUE(gate->asked);
    }
}

TEST_F(PreviewTest, RendererWithoutVideoTypeShowsNothing)
{
    const auto item = Item();
    // Built by hand because MakeRenderer would set a valid type.
    renderer = QuellarPtr<MobilePreviewRenderer>(new MobilePreviewRenderer(&*notifier, item.get(), nullptr));
    EXPECT_LT(renderer->SetInputType(nullptr), 0);
    EXPECT_LT(renderer->SetInputType(AudioType(44100, 16, 2).get()), 0);
    const auto bytes = Frame(0);
    renderer->Receive(bytes.data(), int32_t(bytes.size()), 0, 0);
    EXPECT_FALSE(renderer->TakePicture());
    EXPECT_EQ(recorder->events, 0);
}

TEST_F(PreviewTest, ItemsWithinOneIntervalShareOneEvent)
{
    // The interval has 10,000 units to each step of the test clock: 500 steps here, so
    // Advance(501) below just passes it.
    notifier->SetInterval(500 * 10'000);
    const auto a = Item();
    const auto b = Item();
    notifier->Notify(a.get());
    notifier->Notify(b.get());
    // A repeated item is kept once and holds its first place, so a, b, a leaves a, b.
    notifier->Notify(a.get());
    EXPECT_EQ(recorder->events, 1);
    const auto pending = notifier->TakePending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].get(), a.get());
    EXPECT_EQ(pending[1].get(), b.get());

    // Taken, but the interval has not passed yet: noted without a new event.
    notifier->Notify(a.get());
    EXPECT_EQ(recorder->events, 1);
    clock.Advance(501);
    notifier->Notify(b.get());
    EXPECT_EQ(recorder->events, 2);
    // Both are pending: a from the quiet notice before the interval ended, b from the one that
    // raised the event.
    EXPECT_EQ(notifier->TakePending().size(), 2u);
}

// The playback threads deliver while the user-interface thread presents: every picture handed
// out is whole, and whatever was announced last is still there to take.
TEST_F(PreviewTest, PicturesFlowWhileTheyArePresented)
{
    const auto a = Item();
    const auto b = Item();
    auto first = MakeRenderer(a.get());
    auto second = MakeRenderer(b.get());
    const auto bytes = Frame(3);
    // Both threads read the same bytes and hold them by reference, so the joins must come before
    // bytes goes out of scope.
    auto deliver = [&bytes](MobilePreviewRenderer* renderer) {
        for (int i = 0; i < 50; ++i)
            renderer->Receive(bytes.data(), int32_t(bytes.size()), i, 0);
    };
    std::thread one(deliver, first.get());
    std::thread two(deliver, second.get());
    int taken = 0;
    auto present = [&] {
        for (const auto& item : notifier->TakePending()) {
            auto* renderer = item.get() == a.get() ? first.get() : second.get();
            // No picture is a normal outcome here. If a second picture arrives after its item's
            // first announcement was taken but before this call, the second one is handed out now,
            // and its own announcement later finds nothing new.
            if (const auto picture = renderer->TakePicture()) {
                EXPECT_EQ(picture->GetScanline(0)[0] >> 24, 255u);
                ++taken;
            }
        }
    };
    for (int i = 0; i < 200; ++i)
        present();
    one.join();
    two.join();
    // With both threads joined nothing more can arrive, so this last pass must pick up whatever is
    // left. That makes the final checks for no picture exact, and gives at least one picture per
    // renderer whatever the timing was.
    present();
    EXPECT_GE(taken, 2);
    EXPECT_FALSE(first->TakePicture());
    EXPECT_FALSE(second->TakePicture());
}

} // namespace
