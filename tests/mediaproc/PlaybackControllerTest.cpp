/*
 * Checks the playback controller against a scripted source. The class registry creates FakeSource
 * in place of the source manager; it takes its answers from the test's SourceScript through
 * gScript and notes the opens, state changes and seeks it receives. Tests fill the script, open a
 * URL, then wait on the listener for event ids before they look at states, logs and noted calls.
 * Events can also be posted from the source into the controller, and advancing the fixture's clock
 * makes the next buffering decision due.
 */
#include "media/events/PlaybackStateObject.h"
#include "media/playlist/TryPlaylist.h"
#include "media/source/SourceInterfaces.h"
#include "media/stage/StreamingSourceInterfaces.h"
#include "mediaproc/playback/QuellarMobilePlay.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/mediaproc/PlaybackControllerSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace quellar::testing {
namespace {

// What the fake source does and what reached it; one per test.
struct SourceScript {
    // A negative value here or in startResult makes the open fail; the listener gets the same
    // number as the value of event 441.
    ResultCode openResult = 0;
    ResultCode startResult = 0;
    // Open waits for Cancel and then fails with -1.
    bool blockUntilCancelled = false;
    // The source answers 625 and keeps buffer levels (HasBufferLevels) with these fill values.
    bool preloading = false;
    // Nonzero together with a short buffer makes playback begin in state 4 (buffering); zero lets
    // it begin in state 2 even when have is below need.
    int32_t bufferLevels = 0;
    int32_t need = 0;
    int32_t have = 0;
    // What the source's GetState answers. Setting it to 0 during buffering ends the buffering
    // although the buffer is still short.
    int32_t state = 2;
    Ticks duration = -1;
    // The source's 209 answer; -1: it does not answer 209.
    int32_t canSeek = -1;

    // Guards the members below, and also need, have and state when Change alters them during
    // playback.
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    // Nothing resets this, so after one Cancel a later blocking Open in the same test would return
    // -1 at once.
    bool cancelled = false;
    std::vector<std::string> calls;
    // The object the controller hands to SetBufferingListener; tests raise data lacks and the
    // source's end through it.
    QuellarPtr<DataLackStateInterface> bufferingListener;

    // Calls are kept in order as text, with the argument after a colon: "open", "state:12",
    // "seek:0".
    void Note(const std::string& call)
    {
        std::lock_guard guard(mutex);
        calls.push_back(call);
    }
    int Count(const std::string& call)
    {
        std::lock_guard guard(mutex);
        return int(std::count(calls.begin(), calls.end(), call));
    }
    // Has no time limit. It returns at once when the open has already begun, because the flag
    // stays set.
    void WaitUntilOpening()
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return opening; });
    }
    // Runs the change with the mutex held, so the change must not call Note, Count or Change: the
    // mutex is not recursive.
    template<class F>
    void Change(F change)
    {
        std::lock_guard guard(mutex);
        change(*this);
    }
};

// The registry creates the source without arguments, so this pointer is its way to the script. It
// must be set for as long as a source exists.
SourceScript* gScript = nullptr;

class FakeSource final
    : public ObjectBase
    , public PreloadingSourceInterface
    , public MediaStateInterface
    , public MediaPositionInterface
    , public CancelInterface
    , public SeekCapabilityInterface
    , public ClassInfoView<"FakeSource", MediaSourceManagerInterface::kId> {
public:
    // Each base gets the same reference block, so a reference taken through one view keeps the
    // whole object alive.
    FakeSource()
        : PreloadingSourceInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , MediaPositionInterface(ownRefBlock())
        , CancelInterface(ownRefBlock())
        , SeekCapabilityInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        // Answered through the PreloadingSourceInterface base, and PostFromSource casts back along
        // the same path. Change both together, or that cast yields a wrong pointer.
        case MediaSourceManagerInterface::kId:
            return static_cast<PreloadingSourceInterface*>(this);
        case PreloadingSourceInterface::kId:
            // The script is read at each query, so preloading has to be set before the open.
            return gScript->preloading ? static_cast<PreloadingSourceInterface*>(this) : nullptr;
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case MediaPositionInterface::kId:
            return static_cast<MediaPositionInterface*>(this);
        case CancelInterface::kId:
            return static_cast<CancelInterface*>(this);
        case SeekCapabilityInterface::kId:
            // A canSeek of 0 still gives the view, which then answers no; only a negative value
            // hides it.
            return gScript->canSeek >= 0 ? static_cast<SeekCapabilityInterface*>(this) : nullptr;
        default:
            return AnswerClassInfo(id);
        }
    }

    ResultCode Connect(InterfaceView*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode SetEventTarget(InterfaceView* target) override
    {
        std::lock_guard guard(mutex_);
        target_ = QueryAs<EventSinkInterface>(target);
        return 0;
    }
    ResultCode Open(const QuellarUString*) override
    {
        // Noted before the lock below, since Note takes the same mutex.
        gScript->Note("open");
        if (!gScript->blockUntilCancelled)
            return gScript->openResult;
        std::unique_lock guard(gScript->mutex);
        gScript->opening = true;
        gScript->changed.notify_all();
        // The wait gives up the mutex, which lets Cancel take it and set the flag.
        gScript->changed.wait(guard, [] { return gScript->cancelled; });
        return -1;
    }
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override { return out = nullptr; }
    // A streaming source's handler and its buffer.
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override
    {
        // A string serves as the handler: it only has to be an object that is not null.
        out = gScript->preloading ? QuellarPtr<>(Utf16(u"handler")) : nullptr;
        return out;
    }
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        if (!gScript->preloading)
            return out;
        out = Create<QuellarSmartArray>();
        QuellarPtr<> handler;
        out->Add(GetSource(handler).get());
        if (const auto buffer = Create<StreamingBufferInterface>()) {
            // The status text shows this capacity as "size: 4 KB" (4096 / 1024).
            buffer->SetCapacity(4096);
            out->Add(buffer.get());
        }
        return out;
    }

    ResultCode Start() override { return 0; }
    int32_t HasBufferLevels() override { return gScript->bufferLevels; }
    int32_t IsBufferFilled(int32_t* level, int32_t* used, int32_t) override
    {
        std::lock_guard guard(gScript->mutex);
        *level = gScript->need;
        *used = gScript->have;
        // With need 100, have 10 answers 0 and have 100 answers 1. The defaults of 0 and 0 count
        // as filled.
        return gScript->have >= gScript->need ? 1 : 0;
    }
    int32_t GetBitrate() override { return 0; }
    ResultCode SetBufferingListener(InterfaceView* listener) override
    {
        std::lock_guard guard(gScript->mutex);
        gScript->bufferingListener = QueryAs<DataLackStateInterface>(listener);
        return 0;
    }

    ResultCode SetState(int32_t state) override
    {
        gScript->Note("state:" + std::to_string(state));
        // Only state 5, the start, can be made to fail. Other states succeed and are just noted;
        // pausing shows up as 12 and playing again as 13.
        return state == 5 ? gScript->startResult : 0;
    }
    int32_t GetState() override
    {
        std::lock_guard guard(gScript->mutex);
        return gScript->state;
    }

    Ticks GetDuration() override { return gScript->duration; }
    ResultCode SetPosition(Ticks time, int32_t) override
    {
        gScript->Note("seek:" + std::to_string(time));
        return 0;
    }
    Ticks GetPosition() override { return 0; }
    int32_t CanSeek() override { return gScript->canSeek; }

    ResultCode Cancel() override
    {
        std::lock_guard guard(gScript->mutex);
        gScript->cancelled = true;
        gScript->changed.notify_all();
        return 0;
    }

    // Posts an event as a source does, from its own thread.
    void Post(InterfaceView* event)
    {
        QuellarPtr<EventSinkInterface> target;
        {
            // The target is copied under the lock and called without it, so a handler that comes
            // back to SetEventTarget does not deadlock.
            std::lock_guard guard(mutex_);
            target = target_;
        }
        if (target)
            target->HandleEvent(event);
    }

private:
    std::mutex mutex_;
    QuellarPtr<EventSinkInterface> target_;
};

class PlaybackControllerTest : public PlaybackControllerFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PlaybackControllerFixture::BeforeInitialize(registry);
        // Makes the controller's request for a source manager produce a FakeSource.
        registry.Register(MediaSourceManagerInterface::kId, 0, &MakeObject<FakeSource>, "SimpleStreamingManager");
    }

    void SetUp() override
    {
        // Set before the base creates the player and cleared only after the base has torn it down,
        // because nearly every method of the source reads the script.
        gScript = &script;
        PlaybackControllerFixture::SetUp();
    }

    void TearDown() override
    {
        PlaybackControllerFixture::TearDown();
        gScript = nullptr;
    }

    // Opens one URL with the token and waits for the open to end.
    void Open(InterfaceView* openToken)
    {
        // A result of 0 means that the request was accepted; success or failure of the open
        // arrives later as an event. A failed assertion in this helper ends the helper, not the
        // test that called it.
        ASSERT_EQ(player->OpenURLs(URLs({u"xttp://host/a"}).get(), nullptr, openToken, nullptr), 0);
        ASSERT_TRUE(WaitUntilOpened());
    }

    // Opens a source whose buffer holds 10 of the 100 bytes it needs: playback starts buffering.
    void OpenBuffering()
    {
        // The script is filled before the open because the source is asked for its views and
        // levels while it opens.
        script.preloading = true;
        script.bufferLevels = 1;
        script.need = 100;
        script.have = 10;
        Open(token.get());
        // Event 435 arrives even though playback starts in the buffering state, so the state is
        // checked separately.
        ASSERT_TRUE(listener->WaitFor(435));
        ASSERT_EQ(player->GetState(), 4);
    }

    // Expects plain playing (state 2), so the script must leave bufferLevels at 0 or preloading
    // off.
    void OpenAndPlay()
    {
        Open(token.get());
        ASSERT_TRUE(listener->WaitFor(435));
        ASSERT_EQ(player->GetState(), 2);
    }

    // The source of the open, which posts `event` as sources do.
    void PostFromSource(InterfaceView* event)
    {
        QuellarPtr<QuellarSmartArray> sources;
        player->GetSources(sources);
        QuellarPtr<> source;
        if (sources && sources->Count() > 0)
            sources->GetAt(source, 0);
        const auto view = QueryAs<MediaSourceManagerInterface>(source);
        ASSERT_TRUE(view);
        // Goes back from the view to the object in the reverse of the steps in QueryInterface.
        // This is valid only because the registered source class is FakeSource. The event is
        // posted on the test's thread.
        static_cast<FakeSource*>(static_cast<PreloadingSourceInterface*>(view.get()))->Post(event);
    }

    template<class View>
    QuellarPtr<View> As()
    {
        return QueryAs<View>(player);
    }

    SourceScript script;
    // Tests compare this object by address to see that the listener gets the token of the request.
    UStringPtr token = Utf16(u"request");
};

TEST_F(PlaybackControllerTest, AnswersItsViewsAndBuildsTheGraph)
{
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(player)->GetClassName(), "QuellarMobilePlay");
    for (InterfaceId id : {1, 297, 678, 476, 208, 209, 372, 591, 294, 1083, 230, 620, 67, 655, 621, 257})
        EXPECT_TRUE(player->QueryInterface(id)) << id;
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_EQ(As<MediaPositionInterface>()->GetDuration(), -1);
}

TEST_F(PlaybackControllerTest, ThumbnailAndBookmarkNeedSomethingPlaying)
{
    EXPECT_EQ(As<PlaybackExtensionInterface>()->Extension(), -2);
    QuellarPtr<> out;
    EXPECT_EQ(player->GrabThumbnail(out, 64, 48, 0), -1);
    EXPECT_EQ(player->SaveBookmark(out, nullptr, 1), -1);
    EXPECT_FALSE(out);

    // The source has no video: no picture to take, but the bookmark is made.
    script.duration = 200'000'000;
    OpenAndPlay();
    EXPECT_EQ(player->GrabThumbnail(out, 64, 48, 0), -1);
    EXPECT_FALSE(out);
    EXPECT_EQ(player->SaveBookmark(out, nullptr, 1), 0);
    EXPECT_TRUE(QueryAs<FileBookmarkInterface>(out));
}

TEST_F(PlaybackControllerTest, VolumeOutsideTheRangeIsRefused)
{
    const auto volume = As<VolumeInterface>();
    ASSERT_EQ(volume->SetVolume(40), 0);
    EXPECT_EQ(volume->SetVolume(101), -1);
    // Values just past either end are refused, and the 40 set before stays in force.
    EXPECT_EQ(volume->SetVolume(-1), -1);
    EXPECT_EQ(volume->GetVolume(), 40);
    EXPECT_EQ(volume->SetVolume(100), 0);
    EXPECT_EQ(volume->GetVolume(), 100);
}

TEST_F(PlaybackControllerTest, PlayingWhileStoppedTouchesNoNode)
{
    EXPECT_EQ(player->SetState(2), -1);
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_EQ(player->SetState(9), -1);
    EXPECT_EQ(player->GetState(), 0);
}

TEST_F(PlaybackControllerTest, PauseIsSentOnceAndPlayRunsTheSourcesAgain)
{
    OpenAndPlay();
    EXPECT_EQ(player->SetState(1), 0);
    // A second pause is refused and does not reach the source, so "state:12" is still counted
    // once.
    EXPECT_EQ(player->SetState(1), -1);
    EXPECT_EQ(script.Count("state:12"), 1);
    EXPECT_EQ(player->GetState(), 1);
    EXPECT_EQ(player->SetState(2), 0);
    EXPECT_EQ(script.Count("state:13"), 1);
    EXPECT_EQ(player->GetState(), 2);
    // Playing again while playing is sent again.
    EXPECT_EQ(player->SetState(2), 0);
    EXPECT_EQ(script.Count("state:13"), 2);
    EXPECT_EQ(player->SetState(3), 0);
    EXPECT_EQ(player->GetState(), 3);
    // State 3 also sends 12 to the source: one from the pause, one from here.
    EXPECT_EQ(script.Count("state:12"), 2);
}

TEST_F(PlaybackControllerTest, TheRenderersLineNamesThePlayState)
{
    OpenAndPlay();
    // Cuts out the text from the label to the end of its line. Without the label it gives an empty
    // string, which fails the comparisons.
    const auto renderersLine = [this] {
        UStringPtr status;
        const std::u16string text = TextOf(player->GetStatusText(status).get());
        const size_t at = text.find(u"Renderers: ");
        return at == std::u16string::npos ? std::u16string() : text.substr(at, text.find(u"\r\n", at) - at);
    };
    EXPECT_EQ(renderersLine(), u"Renderers: Playing");
    ASSERT_EQ(player->SetState(1), 0);
    EXPECT_EQ(renderersLine(), u"Renderers: Paused");
    ASSERT_EQ(player->SetState(2), 0);
    EXPECT_EQ(renderersLine(), u"Renderers: Playing");
}

TEST_F(PlaybackControllerTest, NegativeSeekAsksTheSourcesForTheStart)
{
    OpenAndPlay();
    EXPECT_EQ(As<MediaPositionInterface>()->SetPosition(-5, 0), 0);
    // The -5 reaches the source as 0.
    EXPECT_EQ(script.Count("seek:0"), 1);
    EXPECT_EQ(player->GetState(), 2);
}

// A live stream cannot seek: the seek is refused before anything is flushed, so the decoder keeps
// its references and no picture is lost.
TEST_F(PlaybackControllerTest, SeekOnASourceThatCannotSeekIsRefusedAndChangesNothing)
{
    script.canSeek = 0;
    OpenAndPlay();
    // The number of noted calls serves as the mark: a pause, a flush through SetState or a seek
    // would each add one.
    const auto before = script.calls.size();
    EXPECT_EQ(As<MediaPositionInterface>()->SetPosition(10, 0), -1);
    EXPECT_EQ(script.calls.size(), before) << "no source was paused, flushed or asked to seek";
    EXPECT_EQ(player->GetState(), 2);

    // The answer changes while the same source stays open, so this passes only if the controller
    // asks again for each seek.
    script.canSeek = 1;
    EXPECT_EQ(As<MediaPositionInterface>()->SetPosition(10, 0), 0);
    EXPECT_EQ(script.Count("seek:10"), 1);
}

TEST_F(PlaybackControllerTest, SeekWithoutSourcesIsRefused)
{
    EXPECT_EQ(As<MediaPositionInterface>()->SetPosition(10, 0), -1);
    EXPECT_EQ(player->RunSeekAction(nullptr), -1);
}

TEST_F(PlaybackControllerTest, WindowParametersAreReappliedOnlyOnceKnown)
{
    EXPECT_EQ(player->ReapplyWindowParams(), 1);
}

TEST_F(PlaybackControllerTest, SuccessfulOpenSendsRenderingAndOpenedWithTheToken)
{
    OpenAndPlay();
    const std::vector<int32_t> types = listener->Types();
    // A lower bound, because other events may follow the first two; only their order is fixed, 545
    // before 435.
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], 545);
    EXPECT_EQ(types[1], 435);
    EXPECT_EQ(listener->Last(545).token, token.get());
    EXPECT_EQ(listener->Last(435).token, token.get());
    EXPECT_EQ(LogCount(u"Playback: Playing.."), 1u);
}

TEST_F(PlaybackControllerTest, FailuresReachTheListenerWithTheExactCode)
{
    struct Case {
        ResultCode open;
        ResultCode start;
        ResultCode expected;
        const char16_t* log;
    };
    // The first case fails in Open with -64. The second opens, then fails with -31 when the source
    // is set to state 5. Both must end in state 0 with their own code in event 441.
    for (const Case& c : {Case {-64, 0, -64, u"Playback: Event: Can't Open File xres=-64"},
             Case {0, -31, -31, u"Playback: Event: Can't Open File"}}) {
        script.Change([&](SourceScript& s) {
            s.openResult = c.open;
            s.startResult = c.start;
        });
        // The events of the first case are still recorded in the second, so the wait asks for one
        // more 441 than before.
        const size_t before = listener->Count(441);
        Open(token.get());
        ASSERT_TRUE(listener->WaitFor(441, before + 1));
        EXPECT_EQ(listener->Last(441).value, c.expected);
        EXPECT_EQ(listener->Last(441).token, token.get());
        EXPECT_GE(LogCount(c.log), 1u);
        EXPECT_EQ(player->GetState(), 0);
        EXPECT_EQ(listener->Count(435), 0u);
    }
}

TEST_F(PlaybackControllerTest, StartCloseCancelsASlowConnectWithoutAFailureEvent)
{
    script.blockUntilCancelled = true;
    ASSERT_EQ(player->OpenURLs(URLs({u"xttp://host/slow"}).get(), nullptr, token.get(), nullptr), 0);
    EXPECT_EQ(player->GetState(), 8);
    // Makes sure that the source is blocked inside Open, so the close meets a connect under way
    // and not one that has yet to begin.
    script.WaitUntilOpening();
    EXPECT_EQ(player->GetState(), 8);
    // The user interface does not wait for the connect.
    EXPECT_EQ(player->SetState(0), -1);
    EXPECT_EQ(player->GetState(), 0);
    ASSERT_TRUE(WaitUntilOpened());
    // Comes before the checks of log and events, since the state can read 0 while the source's
    // Open is still returning from the cancel.
    EXPECT_EQ(player->CloseNow(), 0);
    EXPECT_EQ(LogCount(u"Playback: Opening is Canceled"), 1u);
    EXPECT_EQ(listener->Count(441), 0u);
    EXPECT_EQ(listener->Count(435), 0u);
}

TEST_F(PlaybackControllerTest, OpeningNothingClosesWhatPlays)
{
    OpenAndPlay();
    // A null list is accepted like any request. It closes the current source without opening
    // another, so "open" stays at one.
    ASSERT_EQ(player->OpenURLs(nullptr, nullptr, token.get(), nullptr), 0);
    ASSERT_TRUE(WaitUntilOpened());
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_EQ(script.Count("open"), 1);
    // The close's event carries no token: the request was closed before it was sent.
    ASSERT_TRUE(listener->WaitFor(432));
    EXPECT_EQ(listener->Last(432).token, nullptr);
    QuellarPtr<QuellarSmartArray> sources;
    player->GetSources(sources);
    // The list itself exists and is empty.
    EXPECT_EQ(sources->Count(), 0);
}

TEST_F(PlaybackControllerTest, CheckIntervalFollowsTheDuration)
{
    struct Case {
        Ticks duration;
        int32_t ms;
    };
    // The interval grows with the duration between two bounds. 100'000'000 gives 399, so a tenth
    // of it would give about 39, but the result is 100; 600'000'000 stops at 1000. Zero and
    // negative durations get the longest interval.
    for (const Case& c : {Case {200'000'000, 799}, Case {100'000'000, 399}, Case {10'000'000, 100},
             Case {250'000'000, 1000}, Case {600'000'000, 1000}, Case {-1, 1000}, Case {0, 1000}})
        EXPECT_EQ(QuellarMobilePlay::CheckIntervalMs(c.duration), c.ms) << c.duration;
}

TEST_F(PlaybackControllerTest, PreloadingAtOpenEndsWhenTheBufferHoldsWhatItNeeds)
{
    OpenBuffering();
    int32_t need = 0;
    int32_t have = 0;
    EXPECT_EQ(player->IsBufferReady(&need, &have), 0);
    EXPECT_EQ(need, 100);
    EXPECT_EQ(have, 10);
    // The pointers go in the opposite order to IsBufferReady: have first, then need.
    EXPECT_EQ(player->GetBufferFill(&have, &need), 0);
    // Decisions pass while need > have, and none ends the buffering.
    const size_t ticks = listener->Count(439);
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(439, ticks + 1));
    EXPECT_EQ(listener->Count(428), 0u);
    EXPECT_EQ(player->GetState(), 4);

    // Now have equals need, which counts as filled: 428 comes with value 1 and the state goes from
    // 4 to 2.
    script.Change([](SourceScript& s) { s.have = 100; });
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(428));
    EXPECT_EQ(listener->Last(428).value, 1);
    EXPECT_EQ(listener->Last(428).token, token.get());
    EXPECT_EQ(player->GetState(), 2);
    EXPECT_EQ(player->GetBufferFill(&have, &need), 1);
}

// A buffer that fills between two decisions starts playback in the next pass, without waiting
// for the next decision (a second later on a live stream): the clock does not move here.
TEST_F(PlaybackControllerTest, PreloadingEndsInThePassThatFindsTheBufferFilled)
{
    OpenBuffering();
    // One 439 shows that the controller has already made a pass with the short buffer before it is
    // filled.
    ASSERT_TRUE(listener->WaitFor(439));
    EXPECT_EQ(player->GetState(), 4);
    script.Change([](SourceScript& s) { s.have = 100; });
    ASSERT_TRUE(listener->WaitFor(428));
    EXPECT_EQ(player->GetState(), 2);
}

TEST_F(PlaybackControllerTest, DataLackTriggerTurnsPlayingIntoBufferingUntilTheBufferFills)
{
    script.preloading = true;
    script.need = 100;
    script.have = 10;
    // bufferLevels is still 0, so playback starts in state 2 although 10 is below 100; only the
    // lacks raised below turn it into buffering.
    OpenAndPlay();
    QuellarPtr<DataLackStateInterface> stages;
    // Copied under the script's mutex, because the controller stores it from the thread that
    // opens.
    script.Change([&](SourceScript& s) { stages = s.bufferingListener; });
    ASSERT_TRUE(stages);
    stages->AddLack1(1);
    stages->AddLack2(1);
    stages->AddLack3(1);
    ASSERT_TRUE(listener->WaitFor(427));
    EXPECT_EQ(listener->Last(427).token, token.get());
    EXPECT_EQ(player->GetState(), 4);
    EXPECT_GE(LogCount(u"Buffering Started (Playing->Buffering): Need: 100, Now 10"), 1u);

    // The source's end lets the buffering end although need > have.
    stages->SetEnded(1);
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(428));
    // Value 0 marks an end without a filled buffer, where a filled one gives 1.
    EXPECT_EQ(listener->Last(428).value, 0);
    EXPECT_EQ(player->GetState(), 2);
}

TEST_F(PlaybackControllerTest, StoppedSourceEndsTheBuffering)
{
    script.preloading = true;
    script.bufferLevels = 1;
    script.need = 100;
    Open(token.get());
    ASSERT_TRUE(listener->WaitFor(435));
    ASSERT_EQ(player->GetState(), 4);
    // have is still 0 of 100, so the stopped source is what ends the buffering.
    script.Change([](SourceScript& s) { s.state = 0; });
    const size_t ticks = listener->Count(439);
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(439, ticks + 1));
    EXPECT_EQ(player->GetState(), 2);
}

TEST_F(PlaybackControllerTest, WithoutAPreloadingSourceTriggersAreIgnored)
{
    OpenAndPlay();
    // With preloading off the source does not give the buffering view. One more pass has to go by
    // before the absence of 427 means anything.
    const size_t ticks = listener->Count(439);
    clock.Advance(2000);
    ASSERT_TRUE(listener->WaitFor(439, ticks + 1));
    EXPECT_EQ(listener->Count(427), 0u);
    EXPECT_EQ(player->GetState(), 2);
}

TEST_F(PlaybackControllerTest, StateNamesAndStatisticsLine)
{
    const std::pair<int32_t, std::u16string> names[] = {
        {0, u""}, {1, u"Paused"}, {2, u"Playing"}, {3, u"Holded"}, {4, u"Buffering"}, {5, u""}, {8, u""}};
    for (const auto& [state, name] : names) {
        UStringPtr text;
        EXPECT_EQ(TextOf(player->GetStateName(text, state).get()), name) << state;
    }
    std::u16string parts;
    // 1'000'000 / 1024 is 976.56, shown rounded as 977. The next line's 6400 is shown as 25.0,
    // which is 6400 / 256.
    QuellarMobilePlay::AppendRatePart(parts, 1'000'000);
    QuellarMobilePlay::AppendFrameRatePart(parts, 6400);
    // A record of zeros adds no text, so the expected string has a single data part. With 3 in
    // entry 6 and 1 in entry 9 the part reads 33%, one third.
    int64_t record[12] = {};
    QuellarMobilePlay::AppendDataPart(parts, record);
    record[6] = 3;
    record[9] = 1;
    QuellarMobilePlay::AppendDataPart(parts, record);
    EXPECT_EQ(parts, u"977 kbps 25.0 fps 33% data ");
    UStringPtr line;
    // With nothing open both statistics lines are empty, while the status text below still has all
    // its headings.
    EXPECT_EQ(TextOf(player->GetStatisticsLine(line, 2).get()), u"");
    EXPECT_EQ(TextOf(player->GetStatisticsLine(line, 0).get()), u"");
    UStringPtr status;
    const std::u16string text = TextOf(player->GetStatusText(status).get());
    EXPECT_NE(text.find(u"Sources:\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"Playback Manager:\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"Renderers: \r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"OSD: \r\n"), std::u16string::npos);
}

TEST_F(PlaybackControllerTest, StatusTextDescribesAStreamingSource)
{
    script.preloading = true;
    OpenAndPlay();
    UStringPtr status;
    const std::u16string text = TextOf(player->GetStatusText(status).get());
    // "0." is the index of the first source. On failure the text is narrowed unit by unit for
    // printing, which suits ASCII.
    EXPECT_NE(text.find(u"Sources:\r\n  0."), std::u16string::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(u"\r\n      Streaming: "), std::u16string::npos);
    EXPECT_NE(text.find(u"\r\n      Buffer: size: 4 KB, used: 0 KB, locked: 0 B, "), std::u16string::npos);
    // The source returns no splitter manager, so its line is left out.
    EXPECT_EQ(text.find(u"Splitter: "), std::u16string::npos);
}

TEST_F(PlaybackControllerTest, GraphEventsReachTheListenerWithTheToken)
{
    OpenAndPlay();
    const auto factory = Create<MediaEventFactoryInterface>();
    MediaEventFactoryInterface::EventPtr event;
    PostFromSource(factory->StreamHandlerEnded(event).get());
    PostFromSource(factory->Event444(event, nullptr).get());
    PostFromSource(factory->Event448(event, 1).get());
    PostFromSource(factory->ClosedAtEnd(event).get());
    PostFromSource(factory->CannotOpen(event, -7).get());
    // The playback node's own events stay in the graph.
    PostFromSource(factory->TransitionEnded(event, 2).get());
    // Posted last: events are handled in order, so once 432 has arrived the earlier ones have been
    // handled and the counts below are final.
    PostFromSource(factory->Closed(event).get());
    ASSERT_TRUE(listener->WaitFor(432));
    for (int32_t type : {426, 444, 448, 442, 441, 432}) {
        EXPECT_EQ(listener->Count(type), 1u) << type;
        // The events are created without the request's token, so the controller must have added it
        // on the way to the listener.
        EXPECT_EQ(listener->Last(type).token, token.get()) << type;
    }
    EXPECT_EQ(listener->Last(441).value, -7);
    EXPECT_EQ(listener->Count(437), 0u);
    EXPECT_EQ(LogCount(u"CQuellarMobilePlay::ConnectionClosed"), 3u);
}

TEST_F(PlaybackControllerTest, FoundPlaylistIsSplicedInAndOtherObjectsAreIgnored)
{
    OpenAndPlay();
    const auto factory = Create<MediaEventFactoryInterface>();
    MediaEventFactoryInterface::EventPtr event;
    // Anything but a playlist is left alone: the next item does not exist.
    PostFromSource(factory->PlaylistFound(event, Utf16(u"not a playlist").get()).get());
    const auto found = Create<TryPlaylistInterface>();
    // The nested entry becomes the item after the one that is playing, which is what OpenNext
    // picks below.
    found->SetURLs(URLs({u"xttp://host/nested"}).get());
    PostFromSource(factory->PlaylistFound(event, found.get()).get());
    // The events are handled in order on the controller's event thread: wait for the marker.
    PostFromSource(factory->StreamHandlerEnded(event).get());
    ASSERT_TRUE(listener->WaitFor(426));
    EXPECT_EQ(player->OpenNext(token.get(), 0), 0);
    // The first 435 came from OpenAndPlay, so the second one belongs to the nested entry.
    ASSERT_TRUE(listener->WaitFor(435, 2));
    EXPECT_EQ(script.Count("open"), 2);
    // Past the nested entry there is nothing left.
    EXPECT_EQ(player->OpenNext(token.get(), 0), -1);
}

TEST_F(PlaybackControllerTest, NonPlaylistPayloadLeavesThePlaylistAsItWas)
{
    OpenAndPlay();
    const auto factory = Create<MediaEventFactoryInterface>();
    MediaEventFactoryInterface::EventPtr event;
    PostFromSource(factory->PlaylistFound(event, Utf16(u"not a playlist").get()).get());
    // Serves as a marker: when 426 arrives, the event with the string has been handled, and
    // OpenNext sees the playlist as it was left.
    PostFromSource(factory->StreamHandlerEnded(event).get());
    ASSERT_TRUE(listener->WaitFor(426));
    // The playlist still holds one URL, so there is no next item with either argument, and the
    // refused calls leave playback running.
    EXPECT_EQ(player->OpenNext(token.get(), 0), -1);
    EXPECT_EQ(player->OpenNext(token.get(), 1), -1);
    EXPECT_EQ(player->GetState(), 2);
}

} // namespace
} // namespace quellar::testing
