/*
 * Tests the preview manager and its items against a scripted source instead of a network one. A
 * shared script decides which opens fail and records the attempts and the sources alive; its mutex
 * and condition variable let a test wait for work done on other threads. Pictures are fed by hand
 * into the receiver connected to the fake stream, at times set by a clock the tests advance.
 * Announcements land in a queue, and handing them back to the manager sets the pictures on the
 * host. The script must be in place before a source is made and outlive the last one.
 */
#include "kernel/module/ClassRegistry.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/events/MediaEventInterfaces.h"
#include "mediaproc/preview/MobilePreviewManager.h"
#include "platform/linux/PlatformClasses.h"
#include "services/url/UrlText.h"
#include "tests/media/FakeGraph.h"
#include "tests/mediaproc/PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

UStringPtr U(std::u16string_view text)
{
    return MakeUString(text);
}

class FakeSource;

// What the fake sources answer and what happened to them.
struct SourceScript {
    std::mutex mutex;
    std::condition_variable changed;
    // Opens of each URL fail this many times before one succeeds; URLs with "never" always fail.
    int failures = 0;
    struct Open {
        std::u16string url;
        Ticks time;
    };
    // Attempts in the order they were made, failed ones included, so the gap between two entries
    // is the retry delay.
    std::vector<Open> opens;
    // Plain pointers that hold no reference: a source adds itself on construction and removes
    // itself on destruction, both under the mutex. An empty list therefore proves that the chains
    // were taken down.
    std::vector<FakeSource*> live;
    QuellarPtr<MediaTypeInterface> type;

    // The predicate runs with the mutex held, so it may read the script's fields directly but must
    // not call OpenCount, which would lock the same non-recursive mutex again. The limit is 20
    // seconds of real time, not of the test clock; on timeout the predicate's last answer is
    // returned.
    template<class Predicate>
    bool WaitFor(Predicate done)
    {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), done);
    }
    size_t OpenCount()
    {
        std::lock_guard guard(mutex);
        return opens.size();
    }
};

// The registry makes sources without arguments, so they reach the script through this pointer.
// Their constructor and destructor use it unchecked: it has to be set for as long as a source can
// exist.
SourceScript* gScript = nullptr;

// A source manager that plays one planar stream for any URL once the script lets it open.
class FakeSource final
    : public ObjectBase
    , public MediaSourceManagerInterface
    , public MediaStateInterface
    , public CancelInterface
    , public ClassInfoView<"FakeSource", MediaSourceManagerInterface::kId> {
public:
    FakeSource()
        : MediaSourceManagerInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , CancelInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        std::lock_guard guard(gScript->mutex);
        gScript->live.push_back(this);
    }
    ~FakeSource() override
    {
        // The guard ends with this body, before the members are destroyed, so references to the
        // next node and the event target are dropped without the script's lock.
        std::lock_guard guard(gScript->mutex);
        std::erase(gScript->live, this);
        gScript->changed.notify_all();
    }
    void Destroy() override { DestroyObject(this); }
    // Each base has its own place in the object, so the cast must name the interface asked for.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case kAnyInterfaceId:
        case MediaSourceManagerInterface::kId:
            return static_cast<MediaSourceManagerInterface*>(this);
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case CancelInterface::kId:
            return static_cast<CancelInterface*>(this);
        default:
            return AnswerClassInfo(id);
        }
    }

    ResultCode Connect(InterfaceView* next) override
    {
        // Stored without the script's lock, and Open reads it the same way, so the chain has to be
        // connected before the source is opened.
        next_ = QueryAs<MediaTransNodeInterface>(next);
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        std::lock_guard guard(gScript->mutex);
        // Until an open succeeds there is no stream and the caller gets an empty array, not null.
        if (streamRef)
            out->Add(streamRef.get());
        return out;
    }
    ResultCode SetEventTarget(InterfaceView* target) override
    {
        std::lock_guard guard(gScript->mutex);
        target_ = QueryAs<EventSinkInterface>(target);
        return 0;
    }
    ResultCode Open(const QuellarUString* url) override
    {
        bool fail = false;
        {
            std::lock_guard guard(gScript->mutex);
            url_ = TextOf(url);
            // Earlier attempts are counted before this one is recorded. With failures = 1, the
            // first open of a URL sees 0 < 1 and fails; the second sees 1 < 1, which is false, and
            // succeeds. The count is kept per exact URL text, so another URL starts again from
            // zero.
            const auto earlier = std::count_if(gScript->opens.begin(), gScript->opens.end(),
                [this](const SourceScript::Open& open) { return open.url == url_; });
            fail = earlier < gScript->failures || url_.find(u"never") != std::u16string::npos;
            gScript->opens.push_back({url_, ProcessServices()->GetTime()});
            gScript->changed.notify_all();
        }
        if (fail)
            return -1;
        FakeUpstream* made = new FakeUpstream(QuellarPtr<MediaFormatInterface>(gScript->type));
        // Holds the new stream from the start; the plain pointer kept beside it is only for
        // reaching the fake's own members.
        const QuellarPtr<MediaOutputConnectInterface> ref(made);
        {
            std::lock_guard guard(gScript->mutex);
            stream = made;
            streamRef = ref;
        }
        // Called with the lock released, so a call from the chain back into this source can take
        // the mutex. The node's answer becomes the result of the open.
        return next_ ? next_->AddStream(made) : 0;
    }
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    ResultCode SetState(int32_t state) override
    {
        std::lock_guard guard(gScript->mutex);
        state_ = state;
        // Wakes Playing, which waits for state 2 as well as for the stream.
        gScript->changed.notify_all();
        return 0;
    }
    int32_t GetState() override
    {
        std::lock_guard guard(gScript->mutex);
        return state_;
    }
    ResultCode Cancel() override { return 0; }

    // Reports an event as a source does.
    void Post(InterfaceView* event)
    {
        // The target is copied under the lock and called after it is released: the handler may
        // then call back into the source, and the local reference keeps the target alive through
        // the call.
        QuellarPtr<EventSinkInterface> target;
        {
            std::lock_guard guard(gScript->mutex);
            target = target_;
        }
        if (target)
            target->HandleEvent(event);
    }

    // Under the script's lock.
    std::u16string url_;
    FakeUpstream* stream = nullptr;
    QuellarPtr<MediaOutputConnectInterface> streamRef;
    int32_t state_ = 0;

private:
    QuellarPtr<MediaTransNodeInterface> next_;
    QuellarPtr<EventSinkInterface> target_;
};

class PreviewManagerTest : public PreviewFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PreviewFixture::BeforeInitialize(registry);
        // The URL classes lean on the platform's string services.
        RegisterPlatformClasses(registry);
        // Registered under the source manager's own id, so a chain that asks the registry for one
        // gets the fake.
        registry.Register(MediaSourceManagerInterface::kId, 0, &MakeObject<FakeSource>, "SimpleStreamingManager");
    }

    void SetUp() override
    {
        // Has to come before anything that could create a source.
        gScript = &script;
        PreviewFixture::SetUp();
        script.type = type;
        manager = Create<MobilePreviewManagerInterface>();
        ASSERT_TRUE(manager);
        queue = QuellarPtr<PreviewEventQueue>(new PreviewEventQueue);
        host = QuellarPtr<PreviewPropertyHost>(new PreviewPropertyHost);
        manager->SetEventTarget(queue.get());
        events = Create<MediaEventFactoryInterface>();
    }

    void TearDown() override
    {
        // The manager goes first, while the queue it was pointed at still exists. The script
        // pointer is cleared last, because sources destroyed during the teardown still lock the
        // script and leave its list.
        manager = nullptr;
        queue = nullptr;
        host = nullptr;
        events = nullptr;
        script.type = nullptr;
        PreviewFixture::TearDown();
        gScript = nullptr;
    }

    // The property is named after the URL, so a test can tell from the host's record which item a
    // picture came from. The gate, if there is one, is set before Start so that it is in force
    // from the first picture.
    QuellarPtr<MobilePreviewItemInterface> StartItem(std::u16string_view url, uint8_t bframesOff = 0,
        PreviewGateInterface* gate = nullptr)
    {
        QuellarPtr<MobilePreviewItemInterface> item;
        manager->CreateItem(item);
        EXPECT_TRUE(item);
        if (gate)
            item->SetGate(gate);
        EXPECT_EQ(item->Start(U(url).get(), bframesOff, U(std::u16string(u"preview.") + std::u16string(url)).get(), host.get()), 0);
        return item;
    }

    // The playing source of that URL: opened and the chain started, the source last.
    FakeSource* Playing(std::u16string_view url)
    {
        FakeSource* found = nullptr;
        script.WaitFor([&] {
            for (FakeSource* source : script.live) {
                if (source->url_.rfind(url, 0) == 0 && source->stream && source->state_ == 2)
                    found = source;
            }
            return found != nullptr;
        });
        EXPECT_TRUE(found && found->stream->connected);
        return found && found->stream->connected ? found : nullptr;
    }

    // Passes a picture downstream as the source's reading thread does.
    static void Feed(FakeSource* source, const std::vector<uint8_t>& bytes, Ticks time, uint32_t flags = 0)
    {
        source->stream->connected->Receive(bytes.data(), int32_t(bytes.size()), time, flags);
    }

    // What the user-interface thread does with the queued events.
    void HandleQueued()
    {
        for (const auto& event : queue->Take())
            EXPECT_EQ(manager->HandleEvent(event.get()), EventSinkInterface::kHandled);
    }

    SourceScript script;
    QuellarPtr<MobilePreviewManagerInterface> manager;
    QuellarPtr<PreviewEventQueue> queue;
    QuellarPtr<PreviewPropertyHost> host;
    QuellarPtr<MediaEventFactoryInterface> events;
};

TEST_F(PreviewManagerTest, FailedOpenIsRetriedEveryTwoSecondsAndALostStreamReopened)
{
    script.failures = 1;
    const auto item = StartItem(u"http://127.0.0.1:9/live?ch=7", 1);
    EXPECT_EQ(item->IsOpen(), 1);
    ASSERT_TRUE(script.WaitFor([&] { return script.opens.size() == 1; }));
    const std::u16string opened = script.opens[0].url;
    EXPECT_NE(opened.find(u"bframes=off"), std::u16string::npos);
    EXPECT_NE(opened.find(u"preview=on"), std::u16string::npos);

    // The retry waits for the clock: only moved once the first attempt was seen.
    clock.Advance(1000);
    // The two steps add up to the delay of 2000 ms; a retry after the first step alone would show
    // as a shorter gap in the check below.
    clock.Advance(1000);
    ASSERT_TRUE(script.WaitFor([&] { return script.opens.size() == 2; }));
    EXPECT_EQ(script.opens[1].url, opened);
    EXPECT_EQ(script.opens[1].time - script.opens[0].time, 2000 * kTicksPerMs);
    FakeSource* source = Playing(u"http://127.0.0.1:9/live");
    ASSERT_TRUE(source);

    QuellarPtr<MediaEventInterface> lost;
    events->CannotOpen(lost, -1);
    // Read before the event is posted, so the new delay is measured from the loss and not from the
    // earlier open.
    const Ticks lostAt = ProcessServices()->GetTime();
    source->Post(lost.get());
    clock.Advance(2000);
    // This URL already has two attempts, so 2 < 1 is false and the third open succeeds.
    ASSERT_TRUE(script.WaitFor([&] { return script.opens.size() == 3; }));
    EXPECT_EQ(script.opens[2].url, opened);
    EXPECT_EQ(script.opens[2].time - lostAt, 2000 * kTicksPerMs);

    // Without the flag only the preview is asked for.
    item->Start(U(u"http://127.0.0.1:9/live?ch=8").get(), 0, U(u"p").get(), host.get());
    // The new URL has no earlier attempts, so 0 < 1 makes this open fail. It is recorded all the
    // same, and only its text matters here.
    ASSERT_TRUE(script.WaitFor([&] { return script.opens.size() == 4; }));
    EXPECT_EQ(script.opens[3].url.find(u"bframes"), std::u16string::npos);
    EXPECT_NE(script.opens[3].url.find(u"preview=on"), std::u16string::npos);
}

TEST_F(PreviewManagerTest, TwoItemsShareOneEventAndEachPictureIsPresentedOnce)
{
    const auto first = StartItem(u"http://127.0.0.1:9/a");
    const auto second = StartItem(u"http://127.0.0.1:9/b");
    FakeSource* a = Playing(u"http://127.0.0.1:9/a");
    FakeSource* b = Playing(u"http://127.0.0.1:9/b");
    ASSERT_TRUE(a && b);
    manager->SetInterval(500);

    // The chain paces pictures by the kernel clock: each is fed when it is due.
    Feed(a, Frame(9), 0, 0);
    Feed(b, Frame(9), 0, 0);
    clock.Advance(40);
    Feed(a, Frame(9), 40 * kTicksPerMs, 0);
    // Three pictures have arrived from two items, but the first announcement covers them all until
    // the interval has passed.
    EXPECT_EQ(queue->Count(), 1u);
    HandleQueued();
    // One picture per item, although the first item was fed twice: its second picture does not
    // lead to a second set.
    ASSERT_EQ(host->set.size(), 2u);
    EXPECT_EQ(host->set[0].name, u"preview.http://127.0.0.1:9/a");
    EXPECT_EQ(host->set[1].name, u"preview.http://127.0.0.1:9/b");

    // The picture handed to the skin is ffmpeg's, opaque.
    ASSERT_TRUE(host->set[1].picture);
    const Match match = CompareWithLastFrame(host->set[1].picture.get());
    EXPECT_LE(match.worst, 3);
    EXPECT_TRUE(match.opaque);

    // Nothing new: the event changes nothing.
    QuellarPtr<MediaEventInterface> event;
    events->Event440(event);
    EXPECT_EQ(manager->HandleEvent(event.get()), EventSinkInterface::kHandled);
    EXPECT_EQ(host->set.size(), 2u);
    QuellarPtr<MediaEventInterface> other;
    events->ClosedAtEnd(other);
    EXPECT_EQ(manager->HandleEvent(other.get()), EventSinkInterface::kNotHandled);
    EXPECT_EQ(manager->HandleEvent(nullptr), EventSinkInterface::kNotHandled);

    // The next event waits for the interval.
    clock.Advance(40);
    Feed(b, Frame(8), 80 * kTicksPerMs, 0);
    EXPECT_EQ(queue->Count(), 0u);
    // The interval runs from the first announcement at 0 ms. The picture at 80 ms falls inside the
    // 500 ms and stays quiet; the one at 520 ms is past it and is announced.
    clock.Advance(440);
    Feed(a, Frame(8), 520 * kTicksPerMs, 0);
    EXPECT_EQ(queue->Count(), 1u);
    HandleQueued();
    // Two more than before: the second item's picture from 80 ms was kept and goes out with the
    // first item's new one.
    EXPECT_EQ(host->set.size(), 4u);
}

TEST_F(PreviewManagerTest, HeldBackFramesAreNeitherPresentedNorAnnounced)
{
    QuellarPtr<PreviewGate> gate(new PreviewGate(1));
    const auto gated = StartItem(u"http://127.0.0.1:9/gated", 0, gate.get());
    const auto plain = StartItem(u"http://127.0.0.1:9/plain");
    FakeSource* closed = Playing(u"http://127.0.0.1:9/gated");
    FakeSource* open = Playing(u"http://127.0.0.1:9/plain");
    ASSERT_TRUE(closed && open);
    Feed(closed, Frame(0), 0, 0);
    // The other item has no gate; here the Skip flag on the sample is what holds the picture back.
    Feed(open, Frame(0), 0, SampleFlags::Skip);
    EXPECT_EQ(queue->Count(), 0u);
    QuellarPtr<MediaEventInterface> event;
    // Sending the event by hand shows that no picture is waiting in either item, which an empty
    // queue alone would not prove.
    events->Event440(event);
    manager->HandleEvent(event.get());
    EXPECT_TRUE(host->set.empty());
}

TEST_F(PreviewManagerTest, HaltedItemKeepsItsChainButIsNotReopened)
{
    const auto item = StartItem(u"http://127.0.0.1:9/halted");
    FakeSource* source = Playing(u"http://127.0.0.1:9/halted");
    ASSERT_TRUE(source);
    EXPECT_EQ(item->Halt(), 0);
    EXPECT_EQ(item->IsOpen(), 1);
    QuellarPtr<MediaEventInterface> lost;
    events->ClosedAtEnd(lost);
    source->Post(lost.get());
    // The same 2000 ms after which an item that is not halted opens a lost stream again.
    clock.Advance(2000);
    // Stopping waits for the opener, which found nothing to open.
    EXPECT_EQ(item->Stop(), 0);
    EXPECT_EQ(item->IsOpen(), 0);
    EXPECT_EQ(script.OpenCount(), 1u);
}

TEST_F(PreviewManagerTest, RemovingAnItemStillOpeningEndsItsThread)
{
    const auto item = StartItem(u"http://127.0.0.1:9/never");
    ASSERT_TRUE(script.WaitFor([&] { return script.opens.size() == 1; }));
    // This URL fails each time, so the item is between attempts and the clock stands still. The
    // removal itself has to end that wait, or it would not return.
    EXPECT_EQ(manager->RemoveItem(item.get()), 0);
    EXPECT_EQ(manager->RemoveItem(nullptr), 0);
    EXPECT_EQ(item->IsOpen(), 0);
    // The opener has ended: however far the clock goes, nothing is opened again.
    clock.Advance(60'000);
    EXPECT_EQ(script.OpenCount(), 1u);
    std::lock_guard guard(script.mutex);
    EXPECT_TRUE(script.live.empty());
}

// The source reports to the item without holding it: an item started again after its removal
// stops when its last reference goes.
TEST_F(PreviewManagerTest, ReleasedItemStopsItsChain)
{
    auto item = StartItem(u"http://127.0.0.1:9/first");
    ASSERT_TRUE(Playing(u"http://127.0.0.1:9/first"));
    // Removal stops the item but the test's reference keeps it usable; started again, it no longer
    // has the manager to stop it.
    manager->RemoveItem(item.get());
    item->Start(U(u"http://127.0.0.1:9/again").get(), 0, U(u"p").get(), host.get());
    ASSERT_TRUE(Playing(u"http://127.0.0.1:9/again"));
    // The list is checked straight afterwards without waiting, so the chain has to be gone by the
    // time this release returns.
    item = nullptr;
    std::lock_guard guard(script.mutex);
    EXPECT_TRUE(script.live.empty());
}

// The playback side keeps delivering while the manager goes away; every item is stopped and no
// picture is announced afterwards.
TEST_F(PreviewManagerTest, DestroyingTheManagerStopsEveryItem)
{
    // One item is caught between failed opens and the other while playing, so the manager has to
    // stop both kinds.
    const auto opening = StartItem(u"http://127.0.0.1:9/never");
    const auto playing = StartItem(u"http://127.0.0.1:9/playing");
    FakeSource* source = Playing(u"http://127.0.0.1:9/playing");
    ASSERT_TRUE(source);
    // The source's reading thread keeps its receiver while the graph is taken down.
    const QuellarPtr<MediaReceiverInterface> receiver = source->stream->connected;
    std::atomic<bool> stop = false;
    std::thread feeder([&] {
        const auto bytes = Frame(2);
        // All due at once: the clock stands still.
        while (!stop)
            receiver->Receive(bytes.data(), int32_t(bytes.size()), 0, 0);
    });
    // The manager is released only once pictures are known to be flowing, so its destruction
    // really overlaps with delivery.
    ASSERT_TRUE(Eventually([&] { return queue->Count() > 0; }));
    manager = nullptr;
    // Counted while the feeder is still running; the comparison after the join shows that pictures
    // delivered since then added no event.
    const size_t announced = queue->Count();
    EXPECT_EQ(opening->IsOpen(), 0);
    EXPECT_EQ(playing->IsOpen(), 0);
    stop = true;
    feeder.join();
    EXPECT_EQ(queue->Count(), announced);
    std::lock_guard guard(script.mutex);
    EXPECT_TRUE(script.live.empty());
}

} // namespace
