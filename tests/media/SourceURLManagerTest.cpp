/*
 * Drives the source URL manager node against scripted sources registered as implementations 0 and
 * 1, so that a test decides how each URL opens. OpenURLs makes a source per attempt, prepares it
 * with listener, event sink and next node, and opens it; the sources write what happens to them
 * into one shared script, which the tests then count. Two recorders stand at the other ends, one
 * for reported failures and one for forwarded events. The script has to be in place before a
 * source is made and has to outlive the last one, and its mutex lets a test thread meet an open
 * that is blocked in another thread.
 */
#include "kernel/text/StringFunctions.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/source/MediaTransSourceURLManager.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

// A null string becomes "(null)", so a missing text shows up as a failed comparison instead of a
// null access.
std::u16string Text(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), size_t(text->length())) : u"(null)";
}

UStringPtr U(std::u16string_view text)
{
    UStringPtr out;
    UString::FromText(out, text.data(), int32_t(text.size()));
    return out;
}

// What the fake sources do and what happened to them; one per test.
struct SourceScript {
    // The answer of implementation `index` to Open(url).
    std::function<ResultCode(int32_t index, const std::u16string& url)> open;
    Ticks duration = -1;
    Ticks position = -1;
    // Open of implementation 0 waits for Cancel and then fails with -1.
    bool blockUntilCancelled = false;

    // Guards the two flags, the call list and the destroyed count, which sources change from
    // whichever thread runs them. The open function, the times and blockUntilCancelled are read
    // without it, so set them before an opener thread starts.
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    // Goes to true once and is not reset, so a second blocking Open under the same script would
    // return at once.
    bool cancelled = false;
    std::vector<std::string> calls;
    int destroyed = 0;

    void Note(std::string call)
    {
        std::lock_guard guard(mutex);
        calls.push_back(std::move(call));
    }
    // Compares whole entries, not prefixes: "0:target" does not count "0:target:null", and
    // "0:state:0" does not count "0:state:13".
    int Count(const std::string& call)
    {
        std::lock_guard guard(mutex);
        return int(std::count(calls.begin(), calls.end(), call));
    }
};

// Sources are made through a factory that passes no arguments, so they find their script here. The
// fixture sets it before the node exists and clears it after the node is gone.
SourceScript* gScript = nullptr;

// A source manager of implementation Index that plays as the script says.
template<int32_t Index>
class FakeSource final
    : public ObjectBase
    , public MediaSourceManagerInterface
    , public MediaStateInterface
    , public MediaPositionInterface
    , public CancelInterface
    , public ListenerTargetInterface
    , public StreamOriginInterface
    , public ClassInfoView<"FakeSource", MediaSourceManagerInterface::kId> {
public:
    FakeSource()
        : MediaSourceManagerInterface(ownRefBlock())
        , MediaStateInterface(ownRefBlock())
        , MediaPositionInterface(ownRefBlock())
        , CancelInterface(ownRefBlock())
        , ListenerTargetInterface(ownRefBlock())
        , StreamOriginInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    // Needs gScript to be set still, which is why the fixture drops the node before it clears the
    // pointer.
    ~FakeSource() override
    {
        std::lock_guard guard(gScript->mutex);
        ++gScript->destroyed;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        switch (id) {
        case MediaSourceManagerInterface::kId:
            return static_cast<MediaSourceManagerInterface*>(this);
        case MediaStateInterface::kId:
            return static_cast<MediaStateInterface*>(this);
        case MediaPositionInterface::kId:
            return static_cast<MediaPositionInterface*>(this);
        case CancelInterface::kId:
            return static_cast<CancelInterface*>(this);
        case ListenerTargetInterface::kId:
            return static_cast<ListenerTargetInterface*>(this);
        case StreamOriginInterface::kId:
            return static_cast<StreamOriginInterface*>(this);
        default:
            return AnswerClassInfo(id);
        }
    }

    ResultCode Connect(InterfaceView* next) override
    {
        Note(next ? "connect" : "connect:null");
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetEventTarget(InterfaceView* target) override
    {
        Note(target ? "target" : "target:null");
        // The sink is held as a counted reference until another target is set, so a source left
        // connected keeps the sink alive.
        target_ = QueryAs<EventSinkInterface>(target);
        return 0;
    }
    // Posts an event as a source does, from its own thread.
    void Post(InterfaceView* event)
    {
        if (target_)
            target_->HandleEvent(event);
    }
    ResultCode Open(const QuellarUString* url) override
    {
        // Kept whatever the outcome, since GetOrigin builds its answer from this copy.
        url_ = Text(url);
        // Each UTF-16 unit is narrowed to one char, so the entry is readable for ASCII URLs like
        // the ones used here. Note takes the script's mutex itself and must therefore come before
        // the lock below; the mutex is not recursive.
        Note("open:" + std::string(url_.begin(), url_.end()));
        if (Index == 0 && gScript->blockUntilCancelled) {
            std::unique_lock guard(gScript->mutex);
            gScript->opening = true;
            gScript->changed.notify_all();
            // The wait gives up the mutex while it sleeps, so Cancel can take it to set the flag.
            // With the predicate, a Cancel that came before the wait is not missed.
            gScript->changed.wait(guard, [] { return gScript->cancelled; });
            return -1;
        }
        return gScript->open(Index, url_);
    }
    QuellarPtr<>& GetSplitterManager(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<>& GetSource(QuellarPtr<>& out) override { return out = nullptr; }
    QuellarPtr<QuellarSmartArray>& GetSources(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }

    ResultCode SetState(int32_t state) override
    {
        Note("state:" + std::to_string(state));
        // State 5 is the one this source refuses, which lets a test see a source's failure code
        // come back through the node.
        return state == 5 ? -31 : 0;
    }
    int32_t GetState() override { return 2; }

    Ticks GetDuration() override { return gScript->duration; }
    ResultCode SetPosition(Ticks, int32_t) override { return 0; }
    Ticks GetPosition() override { return gScript->position; }

    ResultCode Cancel() override
    {
        std::lock_guard guard(gScript->mutex);
        // The flag is changed under the same mutex the waiting Open uses for its check; otherwise
        // the notification could fall between check and sleep and be lost.
        gScript->cancelled = true;
        gScript->changed.notify_all();
        return 0;
    }

    ResultCode SetListener(SourceFailureListenerInterface* listener) override
    {
        Note(listener ? "listener" : "listener:null");
        return 0;
    }

    QuellarPtr<>& GetOrigin(QuellarPtr<>& out) override
    {
        out = U(url_);
        return out;
    }

private:
    // Puts the implementation index in front, so "0:open:a" and "1:open:a" tell which of the two
    // was tried.
    void Note(const std::string& call) { gScript->Note(std::to_string(Index) + ":" + call); }

    std::u16string url_;
    QuellarPtr<EventSinkInterface> target_;
};

class FailureRecorder final
    : public ObjectBase
    , public SourceFailureListenerInterface {
public:
    FailureRecorder()
        : SourceFailureListenerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == 1 ? this : nullptr; }
    ResultCode OnSourceFailed(const QuellarUString* url, InterfaceView* detail) override
    {
        std::lock_guard guard(mutex_);
        urls.push_back(Text(url));
        // The pointer is stored without a reference, so it serves for comparison with null and
        // must not be followed later.
        details.push_back(detail);
        return 0;
    }
    std::vector<std::u16string> urls;
    std::vector<InterfaceView*> details;

private:
    std::mutex mutex_;
};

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
        return id == EventSinkInterface::kId ? this : nullptr;
    }
    // Notes the type and the first-class identity of the event's parameter. An event without the
    // media view is entered as type -1 with a null token, so both lists stay the same length. The
    // token reference ends with this call; tests compare the stored address with an object they
    // hold themselves.
    ResultCode HandleEvent(InterfaceView* event) override
    {
        const auto media = QueryAs<MediaEventInterface>(event);
        QuellarPtr<> token;
        if (media)
            media->GetParam(token);
        types.push_back(media ? media->GetType() : -1);
        tokens.push_back(token.get());
        return 0;
    }
    std::vector<int32_t> types;
    std::vector<InterfaceView*> tokens;
};

class SourceURLManagerTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base registers its classes first; the two fakes are then added under the index order
        // in which the node tries them, 0 before 1.
        MediaFixture::BeforeInitialize(registry);
        registry.Register(MediaSourceManagerInterface::kId, 0, &MakeObject<FakeSource<0>>, "SimpleStreamingManager");
        registry.Register(MediaSourceManagerInterface::kId, 1, &MakeObject<FakeSource<1>>, "MediaSplitterManager");
    }

    void SetUp() override
    {
        // Has to come before the node is created, as any source made from then on writes to the
        // script.
        gScript = &script;
        MediaFixture::SetUp();
        manager = Create<SourceURLManagerInterface>();
        ASSERT_TRUE(manager);
        manager->SetFailureListener(failures.get());
    }

    void TearDown() override
    {
        // Releasing the node stops and destroys its sources, and both steps write to the script.
        // The services must be up and gScript set while that happens, so the order of these three
        // lines matters.
        manager = nullptr;
        MediaFixture::TearDown();
        gScript = nullptr;
    }

    // Each string is a temporary that ends with its Add statement, so the list's own hold on it is
    // what keeps the URL until OpenURLs reads it.
    QuellarPtr<QuellarSmartArray> List(std::initializer_list<std::u16string_view> urls)
    {
        auto list = Create<QuellarSmartArray>();
        for (std::u16string_view url : urls)
            list->Add(U(url).get());
        return list;
    }

    int32_t SourceCount()
    {
        QuellarPtr<QuellarSmartArray> sources;
        manager->GetSources(sources);
        // Answers -1 when the node hands out no array at all, which keeps that case apart from an
        // empty array with count 0.
        return sources ? sources->Count() : -1;
    }

    template<class View>
    QuellarPtr<View> As()
    {
        return QueryAs<View>(manager);
    }

    SourceScript script;
    QuellarPtr<FailureRecorder> failures{new FailureRecorder};
    QuellarPtr<SourceURLManagerInterface> manager;
};

TEST_F(SourceURLManagerTest, AnswersItsViewsAndClass)
{
    EXPECT_TRUE(As<MediaSourceManagerInterface>());
    EXPECT_TRUE(As<MediaStateInterface>());
    EXPECT_TRUE(As<BookmarkSourceInterface>());
    EXPECT_TRUE(As<EventSinkInterface>());
    EXPECT_EQ(As<ClassConstantInterface>()->GetClassConstant(), 5000);
    EXPECT_STREQ(As<ClassInfoInterface>()->GetClassName(), "MediaTransSourceURLManager");
}

TEST_F(SourceURLManagerTest, NonFinalFailureTriesTheNextImplementationAndFinalOneStops)
{
    struct Case {
        ResultCode first;
        ResultCode second;
        ResultCode result;
        int secondTried;
        size_t reported;
    };
    // In these rows -1, -5 and -72 from implementation 0 lead on to implementation 1, while -64,
    // -60 and -71 end the attempt at once. Take {-5, 3}: index 0 fails with -5, index 1 opens with
    // 3, and the node answers plain 0, keeps one source and reports nothing. In {-72, -1} both
    // fail, so the second code is the result and the URL is reported once, not once per
    // implementation.
    const Case cases[] = {
        {-1, 0, 0, 1, 0},
        {-5, 3, 0, 1, 0},
        {-64, 0, -64, 0, 1},
        {-60, 0, -60, 0, 1},
        {-71, 0, -71, 0, 1},
        {-72, -1, -1, 1, 1},
        {-1, -61, -61, 1, 1},
    };
    int32_t opens = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        script.open = [&](int32_t index, const std::u16string&) { return index == 0 ? c.first : c.second; };
        failures->urls.clear();
        // The script's call list runs on through all rows, so the number of tries is taken as a
        // difference.
        const int before = script.Count("1:open:a");
        EXPECT_EQ(manager->OpenURLs(List({u"a"}).get(), nullptr), c.result);
        EXPECT_EQ(script.Count("1:open:a") - before, c.secondTried);
        // Asserted rather than expected, because the lines below index the first entry.
        ASSERT_EQ(failures->urls.size(), c.reported);
        if (c.reported) {
            EXPECT_EQ(failures->urls[0], u"a");
            EXPECT_EQ(failures->details[0], nullptr);
        }
        // Each open replaces the set before it: the row {-5, 3} leaves one source, and the
        // following {-64, 0} row brings the count back to 0.
        EXPECT_EQ(SourceCount(), c.result >= 0 ? 1 : 0);
        ++opens;
    }
    // Each source was prepared with the listener, the event sink and the next node.
    EXPECT_EQ(script.Count("0:listener"), opens);
    EXPECT_EQ(script.Count("0:target"), opens);
}

TEST_F(SourceURLManagerTest, MissingImplementationCountsAsANonFinalFailure)
{
    // With a null factory no object can be made for index 0, and the node goes on to index 1 as it
    // does after a code such as -1.
    ScopedClassOverride missing(MediaSourceManagerInterface::kId, 0, nullptr);
    script.open = [](int32_t, const std::u16string&) { return 0; };
    EXPECT_EQ(manager->OpenURLs(List({u"file.xs"}).get(), nullptr), 0);
    EXPECT_EQ(script.Count("1:open:file.xs"), 1);
    EXPECT_EQ(SourceCount(), 1);
}

TEST_F(SourceURLManagerTest, PartialSuccessKeepsTheOpenedSource)
{
    // Both implementations give the same answer for a URL, so "bad" fails at index 0 and again at
    // index 1 before it is reported.
    script.open = [](int32_t, const std::u16string& url) { return url == u"good" ? 0 : -1; };
    EXPECT_EQ(manager->OpenURLs(List({u"good", u"bad"}).get(), nullptr), MediaTransSourceURLManager::kPartlyOpened);
    ASSERT_EQ(SourceCount(), 1);
    QuellarPtr<> origin;
    As<StreamOriginInterface>()->GetOrigin(origin);
    EXPECT_EQ(Text(QueryAs<QuellarUString>(origin).get()), u"good");
    // Neither the kept source nor the failed attempt is sent state 0, so a partial result does not
    // stop what did open.
    EXPECT_EQ(script.Count("0:state:0"), 0);
    EXPECT_EQ(failures->urls, std::vector<std::u16string>{u"bad"});

    // None opened: the last failure's code; a null list: 0 and nothing kept.
    script.open = [](int32_t, const std::u16string& url) { return url == u"gone" ? -64 : -1; };
    // The order of the list decides the code: "x" gives -1 and "gone" gives -64, so {x, gone} ends
    // in -64 and {gone, x} in -1. The source kept from the earlier open is dropped as well.
    EXPECT_EQ(manager->OpenURLs(List({u"x", u"gone"}).get(), nullptr), -64);
    EXPECT_EQ(manager->OpenURLs(List({u"gone", u"x"}).get(), nullptr), -1);
    EXPECT_EQ(manager->OpenURLs(nullptr, nullptr), 0);
    EXPECT_EQ(SourceCount(), 0);
}

TEST_F(SourceURLManagerTest, CancelStopsTheRunningAttemptWithoutReport)
{
    script.blockUntilCancelled = true;
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ResultCode result = 0;
    std::thread opener([&] { result = manager->OpenURLs(List({u"slow"}).get(), nullptr); });
    {
        std::unique_lock guard(script.mutex);
        // Waits until the source is inside Open, so that the Cancel below meets a running attempt
        // and not one that has yet to start.
        script.changed.wait(guard, [&] { return script.opening; });
    }
    // The open runs without the node's lock: queries and Cancel get through.
    EXPECT_EQ(SourceCount(), 1);
    EXPECT_EQ(As<CancelInterface>()->Cancel(), 0);
    // The result is a plain variable written by the other thread; it may be read only after the
    // join.
    opener.join();
    EXPECT_LT(result, 0);
    // The cancelled Open returns -1, which would normally lead on to implementation 1. After a
    // cancel it must not.
    EXPECT_EQ(script.Count("1:open:slow"), 0);
    EXPECT_TRUE(failures->urls.empty());
    EXPECT_EQ(SourceCount(), 0);
}

// A caller cancels from another thread while its opener may not have reached OpenURLs yet (a live
// preview stopped as its opener starts): the cancel must not be lost to the open that follows.
TEST_F(SourceURLManagerTest, CancelHoldsForTheOpensThatFollowUntilTheNodeIsStopped)
{
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(As<CancelInterface>()->Cancel(), 0);
    // The node remembers the cancel although it had no source to pass it to: neither URL is
    // opened, and the failure is not reported to the listener.
    EXPECT_LT(manager->OpenURLs(List({u"a", u"b"}).get(), nullptr), 0);
    EXPECT_EQ(script.Count("0:open:a") + script.Count("0:open:b"), 0);
    EXPECT_TRUE(failures->urls.empty());
    EXPECT_EQ(SourceCount(), 0);

    // Setting state 0 ends the cancelled condition, and the same node can open again.
    ASSERT_EQ(As<MediaStateInterface>()->SetState(0), 0);
    EXPECT_EQ(manager->OpenURLs(List({u"a"}).get(), nullptr), 0);
    EXPECT_EQ(SourceCount(), 1);
    ASSERT_EQ(As<MediaStateInterface>()->SetState(0), 0);

    // A cancel during the first URL of a set keeps the rest of the set from being opened.
    script.blockUntilCancelled = true;
    ResultCode result = 0;
    std::thread opener([&] { result = manager->OpenURLs(List({u"slow", u"next"}).get(), nullptr); });
    {
        std::unique_lock guard(script.mutex);
        script.changed.wait(guard, [&] { return script.opening; });
    }
    EXPECT_EQ(As<CancelInterface>()->Cancel(), 0);
    opener.join();
    EXPECT_LT(result, 0);
    // The cancel covers the whole OpenURLs call: "next" is not tried with either implementation.
    EXPECT_EQ(script.Count("0:open:next") + script.Count("1:open:next"), 0);
    EXPECT_TRUE(failures->urls.empty());
    EXPECT_EQ(SourceCount(), 0);
}

TEST_F(SourceURLManagerTest, BookmarkKeepsClearOfBothEnds)
{
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(manager->OpenURLs(List({u"a"}).get(), nullptr), 0);
    constexpr Ticks kSecond = 10'000'000;
    struct Case {
        Ticks position;
        Ticks duration;
        int32_t force;
        bool made;
    };
    // Without force the position must lie more than 10 seconds from both ends. For a 60 second
    // duration, 10 and 50 are still refused and 30 is accepted. Force 1 lifts that margin, so 5
    // and 55 pass, but a duration of 0 or -1 gives no bookmark even then.
    const Case cases[] = {
        {5 * kSecond, 60 * kSecond, 0, false},
        {55 * kSecond, 60 * kSecond, 0, false},
        {10 * kSecond, 60 * kSecond, 0, false},
        {50 * kSecond, 60 * kSecond, 0, false},
        {30 * kSecond, 60 * kSecond, 0, true},
        {5 * kSecond, 60 * kSecond, 1, true},
        {55 * kSecond, 60 * kSecond, 1, true},
        {5 * kSecond, 0, 1, false},
        {5 * kSecond, -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The source reads these on each query, so one open serves all rows.
        script.position = c.position;
        script.duration = c.duration;
        QuellarPtr<FileBookmarkInterface> bookmark;
        As<BookmarkSourceInterface>()->GetBookmark(bookmark, c.force);
        ASSERT_EQ(bool(bookmark), c.made);
        if (bookmark) {
            EXPECT_EQ(bookmark->GetStart(), c.position);
            EXPECT_EQ(bookmark->GetTotal(), c.duration);
        }
    }
    // No source answers 609, so nothing applies a bookmark.
    EXPECT_EQ(As<BookmarkSourceInterface>()->ApplyBookmark(nullptr), -1);
}

TEST_F(SourceURLManagerTest, StateNeedsSourcesAndStopReleasesThem)
{
    // With no source there is nothing to take the state: the node answers -1 and reports state 0.
    EXPECT_EQ(As<MediaStateInterface>()->SetState(13), -1);
    EXPECT_EQ(As<MediaStateInterface>()->GetState(), 0);
    // A string will do as the next node, since the fake source only looks at whether the pointer
    // is null.
    const UStringPtr next = U(u"next node");
    EXPECT_EQ(manager->Connect(next.get()), 0);
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(manager->OpenURLs(List({u"a", u"b"}).get(), nullptr), 0);
    EXPECT_EQ(script.Count("0:connect"), 2);
    EXPECT_EQ(As<MediaStateInterface>()->SetState(13), 0);
    EXPECT_EQ(script.Count("0:state:13"), 2);
    // One source's refusal becomes the node's answer, where state 13, accepted by both, gave 0.
    EXPECT_EQ(As<MediaStateInterface>()->SetState(5), -31);
    EXPECT_EQ(As<MediaStateInterface>()->GetState(), 2);

    // State 0 does more than pass the state on: each source is told to stop, loses its event
    // target and next node, and is released. The counts of 2 below match the two URLs.
    EXPECT_EQ(As<MediaStateInterface>()->SetState(0), 0);
    EXPECT_EQ(SourceCount(), 0);
    EXPECT_EQ(script.destroyed, 2);
    EXPECT_EQ(script.Count("0:state:0"), 2);
    EXPECT_EQ(script.Count("0:target:null"), 2);
    EXPECT_EQ(script.Count("0:connect:null"), 2);
}

TEST_F(SourceURLManagerTest, DroppingTheNodeStopsAndReleasesItsSources)
{
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(manager->OpenURLs(List({u"a", u"b"}).get(), nullptr), 0);
    // The sources hold the node's event sink: it must not keep the node alive.
    manager = nullptr;
    // Checked directly after the release, so the sources must be gone by the time the last
    // reference to the node is dropped. They also get state 0 on the way.
    EXPECT_EQ(script.destroyed, 2);
    EXPECT_EQ(script.Count("0:state:0"), 2);
}

TEST_F(SourceURLManagerTest, SourceEventsCarryTheCurrentRequest)
{
    QuellarPtr<EventRecorder> target(new EventRecorder);
    manager->SetEventTarget(target.get());
    QuellarPtr<> request(U(u"request"));
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(manager->OpenURLs(List({u"a"}).get(), request.get()), 0);

    const auto factory = Create<MediaEventFactoryInterface>();
    QuellarPtr<MediaEventInterface> event;
    factory->ClosedAtEnd(event);
    QuellarPtr<QuellarSmartArray> sources;
    manager->GetSources(sources);
    QuellarPtr<> source;
    sources->GetAt(source, 0);
    // The downcast holds because the script lets implementation 0 succeed, so the source at index
    // 0 is a FakeSource<0>. Post then takes the route of a real source: through the sink it was
    // given and from a thread other than the test's.
    std::thread poster([&] { static_cast<FakeSource<0>*>(QueryAs<MediaSourceManagerInterface>(source).get())->Post(event.get()); });
    poster.join();
    // The second route hands the event to the node directly. Both must reach the target with the
    // request given to OpenURLs as their parameter, though the event was made without one.
    EXPECT_EQ(As<EventSinkInterface>()->HandleEvent(event.get()), 0);
    ASSERT_EQ(target->types, (std::vector<int32_t>{442, 442}));
    EXPECT_EQ(target->tokens[0], request.get());
    EXPECT_EQ(target->tokens[1], request.get());

    manager->SetEventTarget(nullptr);
    // Without a target the event is accepted with 0 and goes nowhere; the recorder stays at two
    // entries.
    EXPECT_EQ(As<EventSinkInterface>()->HandleEvent(event.get()), 0);
    EXPECT_EQ(target->types.size(), 2u);
}

TEST_F(SourceURLManagerTest, StatusTextListsEachSourceWithItsURL)
{
    QuellarPtr<QuellarUString> text;
    manager->GetStatusText(text, nullptr, nullptr);
    EXPECT_EQ(Text(text.get()), u"Sources:\r\n");
    script.open = [](int32_t, const std::u16string&) { return 0; };
    ASSERT_EQ(manager->OpenURLs(List({u"first", u"second"}).get(), nullptr), 0);
    manager->GetStatusText(text, nullptr, nullptr);
    const std::u16string status = Text(text.get());
    // A search from the end limited to position 0 matches only at the very start, so this also
    // proves that nothing comes before the header.
    EXPECT_EQ(status.rfind(u"Sources:\r\n  0.", 0), 0u) << std::string(status.begin(), status.end());
    EXPECT_NE(status.find(u"    pURL: first\r\n"), std::u16string::npos);
    EXPECT_NE(status.find(u"  1."), std::u16string::npos);
    EXPECT_NE(status.find(u"    pURL: second\r\n"), std::u16string::npos);
}

} // namespace
} // namespace quellar::testing
