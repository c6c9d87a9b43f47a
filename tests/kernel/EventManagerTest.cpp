/*
 * Checks how the event manager queues, delays, filters and delivers events, along with the queue
 * and the request token checker. The fixture creates the services first, then a manager and a sink
 * that records what it is handed. A test installs the sink with SetHandler, where mode 1 leaves
 * delivery to DispatchPending calls and mode 0 gives the manager a thread of its own. Events go in
 * through Post or PostDelayed, due times move only as the test advances the fixture's clock, and
 * DispatchPending returns 0 if it delivered something and 1 if not. A second fixture stops a pass
 * halfway on another thread, to see what other calls do meanwhile.
 */
#include "kernel/event/EventChecker.h"
#include "kernel/event/EventManager.h"
#include "kernel/event/EventQueue.h"
#include "kernel/services/Create.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "tests/support/FakeObject.h"
#include "tests/support/Eventually.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::FakeObject;
using quellar::testing::Eventually;
using quellar::testing::ServicesFixture;
using quellar::testing::VirtualSlot;

namespace {

// An event that carries an optional request token, read through its slot 3.
class FakeEvent final
    : public ObjectBase
    , public EventParameterAccess {
public:
    // ObjectBase is the first base, so its reference block already exists when it is handed to
    // EventParameterAccess.
    explicit FakeEvent(InterfaceView* token = nullptr)
        : EventParameterAccess(ownRefBlock())
        , token_(token)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 256 || id == kAnyInterfaceId ? static_cast<EventParameterAccess*>(this) : nullptr;
    }
    int32_t GetType() override { return 256; }
    QuellarPtr<>& GetParam(QuellarPtr<>& out) override
    {
        out = token_;
        return out;
    }

private:
    QuellarPtr<> token_;
};

QuellarPtr<> NewEvent(InterfaceView* token = nullptr)
{
    // The cast picks the EventParameterAccess base. That is the same pointer QueryInterface
    // returns, and the one tests compare with what the sink recorded.
    return QuellarPtr<>(static_cast<EventParameterAccess*>(new FakeEvent(token)));
}

// Records the events it is handed, and the threads it ran on.
class RecordingSink final
    : public ObjectBase
    , public EventSinkInterface {
public:
    RecordingSink()
        : EventSinkInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }
    // Takes the lock because in mode 0 this runs on the manager's thread while the test reads the
    // records from its own.
    ResultCode HandleEvent(InterfaceView* event) override
    {
        std::lock_guard guard(mutex_);
        // Keeps the bare pointer without a reference, so the sink does not prolong an event's
        // life. Tests that check reference counts or destruction during a pass depend on this. An
        // entry may outlive its event, so use it for comparison only.
        events_.push_back(event);
        threads_.push_back(std::this_thread::get_id());
        return answer;
    }

    // Returns a copy, so the caller can compare it without the lock while further events arrive.
    std::vector<InterfaceView*> events()
    {
        std::lock_guard guard(mutex_);
        return events_;
    }
    size_t count() { return events().size(); }
    // Call it only after at least one event has arrived, as back() on an empty vector is
    // undefined.
    std::thread::id lastThread()
    {
        std::lock_guard guard(mutex_);
        return threads_.back();
    }

    ResultCode answer = 0;

private:
    std::mutex mutex_;
    std::vector<InterfaceView*> events_;
    std::vector<std::thread::id> threads_;
};

// A handler installed under 1 that removes itself each time it handles an event.
struct LeavingSink final : ObjectBase, EventSinkInterface {
    explicit LeavingSink(EventManager* manager)
        : EventSinkInterface(ownRefBlock())
        , manager_(manager)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
    ResultCode HandleEvent(InterfaceView*) override
    {
        ++calls;
        // Runs inside the manager's own dispatch pass, so SetHandler has to be callable from a
        // handler. The mode stays 1, and only the handler goes.
        manager_->SetHandler(nullptr, 1, nullptr);
        return 0;
    }
    EventManager* manager_;
    // A plain int is enough, because the tests pump this sink from their own thread.
    int calls = 0;
};

} // namespace

class Events : public ServicesFixture {
protected:
    void SetUp() override
    {
        // The services come up before Create is used, and TearDown takes them down last.
        ServicesFixture::SetUp();
        manager = Create<EventManager>();
        sink = QuellarPtr<RecordingSink>(new RecordingSink);
    }
    void TearDown() override
    {
        // The manager goes while the sink it was given is still alive, and both go before the
        // services.
        manager = nullptr;
        sink = nullptr;
        ServicesFixture::TearDown();
    }

    // The owner pumps: no thread of the manager's own.
    void Pump(EventChecker* filter = nullptr) { manager->SetHandler(sink.get(), 1, filter); }

    QuellarPtr<EventManager> manager;
    QuellarPtr<RecordingSink> sink;
};

// Pins the position of each listed method in its virtual table. A virtual method added or moved
// ahead of one of them shifts its number and fails here, even though callers built from the same
// headers would still compile.
TEST_F(Events, SlotOrderIsTheContract)
{
    EXPECT_EQ(VirtualSlot(&EventSinkInterface::HandleEvent), 2u);
    EXPECT_EQ(VirtualSlot(&EventManager::SetHandler), 3u);
    EXPECT_EQ(VirtualSlot(&EventManager::Clear), 4u);
    EXPECT_EQ(VirtualSlot(&EventManager::WaitUntilEmpty), 5u);
    EXPECT_EQ(VirtualSlot(&EventManager::PostDelayed), 6u);
    EXPECT_EQ(VirtualSlot(&EventManager::DispatchPending), 7u);
    EXPECT_EQ(VirtualSlot(&EventManager::Wake), 8u);
    EXPECT_EQ(VirtualSlot(&EventManager::NewRequestToken), 9u);
    EXPECT_EQ(VirtualSlot(&EventQueue::PushAt), 7u);
    EXPECT_EQ(VirtualSlot(&EventChecker::Check), 5u);
    EXPECT_EQ(VirtualSlot(&EventParameterAccess::GetParam), 3u);

    ASSERT_TRUE(manager);
    for (InterfaceId id : {EventManager::kId, EventQueue::kId, EventChecker::kId}) {
        auto object = Create<InterfaceView>(id);
        ASSERT_TRUE(object) << id;
        // Each object answers a query for the sink interface with the very pointer it was created
        // as, so manager, queue and checker can all be used directly as sinks.
        EXPECT_EQ(object->QueryInterface(EventSinkInterface::kId), object.get()) << id;
    }
}

TEST_F(Events, QueueKeepsEventsWithTheirDueTimes)
{
    auto queue = Create<EventQueue>();
    auto a = NewEvent();
    auto b = NewEvent();
    // Starts out holding an event, so the false from the first Pop cannot come from a pointer that
    // was empty all along.
    QuellarPtr<> out = NewEvent();
    int64_t due = 0;
    EXPECT_FALSE(queue->Pop(out, &due));
    // The due time is written even when the queue is empty: it was 0 and becomes -1, the same
    // value an event pushed without a time reports.
    EXPECT_EQ(due, -1);

    EXPECT_EQ(queue->Push(a.get()), 0);
    EXPECT_EQ(queue->PushAt(b.get(), 1234), 0);
    EXPECT_EQ(queue->Count(), 2);
    // Peek leaves the event in place, so the Pop two lines down yields the same one. That Pop also
    // shows that the due time may be left out with a null pointer.
    EXPECT_EQ(queue->Peek(out, &due).get(), a.get());
    EXPECT_EQ(due, -1);
    EXPECT_EQ(queue->Pop(out, nullptr).get(), a.get());
    EXPECT_EQ(queue->Pop(out, &due).get(), b.get());
    EXPECT_EQ(due, 1234);
    EXPECT_EQ(queue->Count(), 0);

    queue->Push(a.get());
    EXPECT_EQ(queue->Clear(), 0);
    EXPECT_EQ(queue->Count(), 0);
    out = nullptr;
    EXPECT_EQ(a->refBlock()->count.load(), 1) << "the queue let go of it";
}

TEST_F(Events, PostsArriveInOrderAndImmediateOnesFirst)
{
    Pump();
    EXPECT_EQ(manager->DispatchPending(0), 1) << "nothing queued";

    auto delayed = NewEvent();
    // Posted first and overdue by 100 ms at the pass, yet it comes out after the three immediate
    // events that were posted later.
    manager->PostDelayed(delayed.get(), 100);
    clock.Advance(200);
    QuellarPtr<> posted[3] = {NewEvent(), NewEvent(), NewEvent()};
    for (auto& event : posted)
        manager->Post(event.get());
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->events(),
        (std::vector<InterfaceView*>{posted[0].get(), posted[1].get(), posted[2].get(), delayed.get()}));
}

TEST_F(Events, DelayedEventsWaitForTheirDueTime)
{
    struct Case {
        int32_t delayMs;
        int64_t advanceMs;
        bool delivered;
    };
    // The cases sit on the boundary: 3000 ms is not yet due after 2999 and is due after exactly
    // 3000. A negative delay behaves like zero and is due at once.
    for (Case c : {Case{3000, 2999, false}, Case{3000, 3000, true}, Case{0, 0, true}, Case{-100, 0, true}}) {
        auto pumped = Create<EventManager>();
        auto handler = QuellarPtr<RecordingSink>(new RecordingSink);
        pumped->SetHandler(handler.get(), 1, nullptr);
        auto event = NewEvent();
        pumped->PostDelayed(event.get(), c.delayMs);
        clock.Advance(c.advanceMs);
        EXPECT_EQ(pumped->DispatchPending(0), c.delivered ? 0 : 1) << c.delayMs << " after " << c.advanceMs;
        EXPECT_EQ(handler->count(), c.delivered ? 1u : 0u) << c.delayMs << " after " << c.advanceMs;
        // Makes up the one missing millisecond, 2999 + 1 = 3000, to show that the event was held
        // back and not lost.
        if (!c.delivered) {
            clock.Advance(1);
            EXPECT_EQ(pumped->DispatchPending(0), 0);
        }
        // Locals are destroyed in reverse order, which would release the handler before the
        // manager. Clearing the manager here keeps the order TearDown uses.
        pumped = nullptr;
    }
}

TEST_F(Events, PassesFollowTheSoonestDueTimeAsEventsComeAndGo)
{
    Pump();
    QuellarPtr<> events[] = {NewEvent(), NewEvent(), NewEvent(), NewEvent()};
    manager->PostDelayed(events[0].get(), 60'000);
    // This empty pass gives the manager the chance to note 60,000 as the soonest due time. The
    // event posted next is due at 1,000 and has to replace that.
    EXPECT_EQ(manager->DispatchPending(0), 1);
    // A later post due sooner is not missed by passes that found nothing due before it.
    manager->PostDelayed(events[1].get(), 1'000);
    clock.Advance(999);
    EXPECT_EQ(manager->DispatchPending(0), 1);
    clock.Advance(1);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // Due events leave in posting order whatever their due times.
    manager->PostDelayed(events[2].get(), 200);
    manager->PostDelayed(events[3].get(), 100);
    // The time is now 1,000 + 199 = 1,199. The event due at 1,100 leaves, while the one posted
    // before it, due at 1,200, stays for the next pass.
    clock.Advance(199);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    clock.Advance(1);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->events(), (std::vector<InterfaceView*>{events[1].get(), events[3].get(), events[2].get()}));
    // The one left is found again once its own time comes, and not before.
    clock.Advance(58'799);
    EXPECT_EQ(manager->DispatchPending(0), 1);
    clock.Advance(1);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->count(), 4u);

    // The same with both due before the first pass.
    auto again = Create<EventManager>();
    // Sets mode 1 with no handler before anything is posted, so nothing can be delivered until
    // both events are due.
    again->SetHandler(nullptr, 1, nullptr);
    auto a = NewEvent();
    auto b = NewEvent();
    again->PostDelayed(a.get(), 200);
    again->PostDelayed(b.get(), 100);
    clock.Advance(200);
    auto handler = QuellarPtr<RecordingSink>(new RecordingSink);
    again->SetHandler(handler.get(), 1, nullptr);
    EXPECT_EQ(again->DispatchPending(0), 0);
    // At 200 ms both are due, and a comes first because it was posted first, although b was due
    // 100 ms earlier.
    EXPECT_EQ(handler->events(), (std::vector<InterfaceView*>{a.get(), b.get()}));
}

TEST_F(Events, ManyDelayedEventsLeaveAsTheirTimesComeInPostingOrder)
{
    Pump();
    // Due times from 0 to 990 ms, many shared, posted out of order, more of them posted as the
    // passes go on; each pass delivers exactly those whose time has come, in posting order.
    struct Posted {
        QuellarPtr<> event;
        int64_t dueMs;
        bool delivered = false;
    };
    std::vector<Posted> posted;
    auto post = [&](int64_t nowMs, int32_t i) {
        // 37 shares no factor with 100, so 100 consecutive values of i give each delay from 0 to
        // 990 once. For example, i = 3 gives 111 % 100 * 10 = 110 ms. The 300 posts before the
        // first pass therefore put three events on each due time.
        const int32_t delayMs = (i * 37) % 100 * 10;
        posted.push_back({NewEvent(), nowMs + delayMs});
        manager->PostDelayed(posted.back().event.get(), delayMs);
    };
    for (int32_t i = 0; i < 300; ++i)
        post(0, i);
    std::vector<InterfaceView*> expected;
    // The clock moves by the same 70 ms as nowMs, so the two stay in step. The last pass is at
    // 1,960. The latest posts are made at 980 with delays up to 970, due by 1,950, so nothing is
    // left over at the end.
    for (int64_t nowMs = 0; nowMs <= 2'000; nowMs += 70, clock.Advance(70)) {
        size_t due = 0;
        // Walks the events in posting order, which makes the expected order independent of due
        // times within one pass.
        for (Posted& p : posted) {
            if (!p.delivered && p.dueMs <= nowMs) {
                expected.push_back(p.event.get());
                p.delivered = true;
                ++due;
            }
        }
        EXPECT_EQ(manager->DispatchPending(0), due ? 0 : 1) << nowMs;
        ASSERT_EQ(sink->events(), expected) << nowMs;
        // Posts after the pass, so an event with a delay of 0 is expected in the next pass and not
        // in this one.
        if (nowMs < 1'000) {
            for (int32_t i = 0; i < 20; ++i)
                post(nowMs, i + static_cast<int32_t>(nowMs));
        }
    }
    EXPECT_EQ(expected.size(), posted.size());
}

TEST_F(Events, AHandlerLeavingAmongDueDelayedEventsLeavesTheRestInOrder)
{
    auto leaving = QuellarPtr<LeavingSink>(new LeavingSink(manager.get()));
    manager->SetHandler(leaving.get(), 1, nullptr);
    QuellarPtr<> events[] = {NewEvent(), NewEvent(), NewEvent(), NewEvent()};
    manager->PostDelayed(events[0].get(), 30);
    manager->PostDelayed(events[1].get(), 20);
    manager->PostDelayed(events[2].get(), 10);
    manager->PostDelayed(events[3].get(), 40);
    clock.Advance(30);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // Three events were due at 30 ms, but the pass stops after the first because its handler is
    // gone. The other two have to go back ahead of the event due at 40.
    EXPECT_EQ(leaving->calls, 1);
    Pump();
    // Posted again behind the ones left over, so it must come after events 1 and 2 although it was
    // the first event of the earlier pass.
    manager->PostDelayed(events[0].get(), 0);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    clock.Advance(10);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->events(), (std::vector<InterfaceView*>{events[1].get(), events[2].get(), events[0].get(), events[3].get()}));
}

TEST_F(Events, DelayedEventsPostedOrPumpedFromTheHandlerAreNotLost)
{
    // The handler posts a delayed event for each of the first two it gets, and pumps its own
    // manager from inside the pass on the second.
    struct Nesting final : ObjectBase, EventSinkInterface {
        explicit Nesting(EventManager* manager)
            : EventSinkInterface(ownRefBlock())
            , manager_(manager)
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
        ResultCode HandleEvent(InterfaceView* event) override
        {
            seen.push_back(event);
            if (seen.size() == 1) {
                manager_->PostDelayed(followUps[0].get(), 1'000);
            } else if (seen.size() == 2) {
                manager_->PostDelayed(followUps[1].get(), 2'000);
                // A pass within a pass. The third event is already due and may be delivered by
                // either of them, but exactly once, which the count of three seen events checks.
                manager_->DispatchPending(0);
            }
            return 0;
        }
        EventManager* manager_;
        std::vector<InterfaceView*> seen;
        QuellarPtr<> followUps[2] = {NewEvent(), NewEvent()};
    };
    auto nesting = QuellarPtr<Nesting>(new Nesting(manager.get()));
    manager->SetHandler(nesting.get(), 1, nullptr);
    QuellarPtr<> first[] = {NewEvent(), NewEvent(), NewEvent()};
    manager->PostDelayed(first[0].get(), 0);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    manager->PostDelayed(first[1].get(), 0);
    manager->PostDelayed(first[2].get(), 0);
    clock.Advance(999);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(nesting->seen.size(), 3u);
    clock.Advance(1);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // The second follow-up was posted 999 ms in, due 2,999 ms in.
    clock.Advance(1'998);
    // The time is 1,000 + 1,998 = 2,998, one millisecond before the second follow-up is due at 999
    // + 2,000.
    EXPECT_EQ(manager->DispatchPending(0), 1);
    clock.Advance(1);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(manager->DispatchPending(0), 1);
    EXPECT_EQ(nesting->seen, (std::vector<InterfaceView*>{first[0].get(), first[1].get(), first[2].get(),
                                                         nesting->followUps[0].get(), nesting->followUps[1].get()}));
    manager->SetHandler(nullptr, 1, nullptr);
}

TEST_F(Events, OutdatedRequestTokensAreDropped)
{
    auto checker = Create<EventChecker>();
    // With a filter installed, an event reaches the sink only if the checker accepts its token.
    Pump(checker.get());
    QuellarPtr<QuellarInt> older;
    QuellarPtr<QuellarInt> newest;
    manager->NewRequestToken(older);
    // Asking for a second token is what outdates the first. Events carrying the older one are
    // dropped from now on, including those posted later.
    manager->NewRequestToken(newest);
    ASSERT_TRUE(older && newest);

    auto stale = NewEvent(older.get());
    auto current = NewEvent(newest.get());
    auto untagged = NewEvent();
    manager->Post(stale.get());
    manager->Post(current.get());
    manager->Post(untagged.get());
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // The untagged event is dropped too: under a filter, an event without a token counts as
    // outdated.
    EXPECT_EQ(sink->events(), (std::vector<InterfaceView*>{current.get()}));

    manager->Post(stale.get());
    EXPECT_EQ(manager->DispatchPending(0), 1) << "dropped events do not count as delivered";
}

TEST_F(Events, CheckerFiltersOnToItsTarget)
{
    auto checker = Create<EventChecker>();
    QuellarPtr<QuellarInt> token;
    checker->NewToken(token);
    // A token that is an object but not a QuellarInt, to show that the checker tests its kind
    // before comparing numbers.
    auto otherKind = QuellarPtr<>((new FakeObject("Other", 1, {}))->mainView());
    QuellarPtr<QuellarInt> older;
    older = Create<QuellarInt>();
    // One below the latest number is already stale, so the checker accepts only the current token
    // and not a range of recent ones.
    older->Set(token->Get() - 1);

    struct Case {
        InterfaceView* event;
        int32_t check;
    };
    auto current = NewEvent(token.get());
    auto stale = NewEvent(older.get());
    auto foreign = NewEvent(otherKind.get());
    auto bare = NewEvent();
    // Only the current token passes. A stale, foreign or absent token and a null event all yield
    // 0. Without a target, HandleEvent returns 1 even for the event that passes.
    for (Case c : {Case{current.get(), 1}, Case{stale.get(), 0}, Case{foreign.get(), 0}, Case{bare.get(), 0},
             Case{nullptr, 0}}) {
        EXPECT_EQ(checker->Check(c.event), c.check);
        EXPECT_EQ(checker->HandleEvent(c.event), 1) << "no target";
    }

    // An answer of 0 from the sink can be told apart from the 1 the checker returns for an event
    // it holds back.
    sink->answer = 0;
    checker->SetTarget(sink.get());
    EXPECT_EQ(checker->HandleEvent(current.get()), 0);
    EXPECT_EQ(checker->HandleEvent(stale.get()), 1);
    EXPECT_EQ(sink->events(), (std::vector<InterfaceView*>{current.get()}));
}

TEST_F(Events, OwnThreadDeliversUntilAnotherModeStopsIt)
{
    auto threads = services().ThreadManager();
    auto* registry = static_cast<QuellarThreadManagerObject*>(threads.get());
    // Mode 0 starts the manager's own thread, so the test has to wait for delivery where other
    // tests pump.
    manager->SetHandler(sink.get(), 0, nullptr);
    auto first = NewEvent();
    manager->Post(first.get());
    ASSERT_TRUE(Eventually([&] { return sink->count() == 1; }));
    EXPECT_NE(sink->lastThread(), std::this_thread::get_id());
    EXPECT_EQ(registry->CountNamed("EventManager"), 1);

    // The call returns after the thread has ended.
    manager->SetHandler(sink.get(), 1, nullptr);
    EXPECT_EQ(registry->CountNamed("EventManager"), 0);
    auto second = NewEvent();
    manager->Post(second.get());
    // Gives a thread that was wrongly left running time to deliver the event, which would make the
    // count 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink->count(), 1u) << "posts wait for the owner's pump";
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->lastThread(), std::this_thread::get_id());
}

TEST_F(Events, WaitUntilEmptyReturnsOnceTheDelayedEventLeft)
{
    manager->SetHandler(sink.get(), 0, nullptr);
    auto event = NewEvent();
    manager->PostDelayed(event.get(), 1000);
    // Atomic because the waiter thread writes it while the test reads it.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        manager->WaitUntilEmpty();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned);
    clock.Advance(1000);
    // The clock is moved by hand, so the manager is woken to look at the new time and find the
    // event due.
    manager->Wake();
    waiter.join();
    // Delivery has to precede the return of WaitUntilEmpty, so the count is already 1 once the
    // waiter has been joined.
    EXPECT_EQ(sink->count(), 1u);
}

TEST_F(Events, ClearDropsEverythingQueued)
{
    Pump();
    auto a = NewEvent();
    auto b = NewEvent();
    manager->Post(a.get());
    manager->PostDelayed(b.get(), 10);
    EXPECT_EQ(manager->Clear(), 0);
    // Goes past the 10 ms of the delayed event, so an empty pass means it was dropped and not
    // merely waiting.
    clock.Advance(20);
    EXPECT_EQ(manager->DispatchPending(0), 1);
    // A count of 1 is the test's own reference, so the manager kept none from either queue.
    EXPECT_EQ(a->refBlock()->count.load(), 1);
    EXPECT_EQ(b->refBlock()->count.load(), 1);
}

TEST_F(Events, WithoutAHandlerEventsStayQueued)
{
    auto event = NewEvent();
    manager->SetHandler(nullptr, 1, nullptr);
    manager->Post(event.get());
    EXPECT_EQ(manager->DispatchPending(0), 1);
    Pump();
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->count(), 1u);
}

namespace {

// An event whose destructor posts a new event to a manager: the manager must let go of it
// outside every lock.
class PostingOnDestruction final
    : public ObjectBase
    , public EventParameterAccess {
public:
    PostingOnDestruction(EventManager* manager, QuellarPtr<> next)
        : EventParameterAccess(ownRefBlock())
        , manager_(manager)
        , next_(std::move(next))
    {
    }
    // Runs wherever the last reference is dropped. If the manager held a lock there, this Post
    // into the same manager could block on it. The manager is a plain pointer and must outlive the
    // event.
    ~PostingOnDestruction() override { manager_->Post(next_.get()); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 256 || id == kAnyInterfaceId ? static_cast<EventParameterAccess*>(this) : nullptr;
    }
    int32_t GetType() override { return 256; }
    // Carries no token, which is fine here because these events are only used without a filter.
    QuellarPtr<>& GetParam(QuellarPtr<>& out) override { return out = nullptr; }

private:
    EventManager* manager_;
    QuellarPtr<> next_;
};

} // namespace

TEST_F(Events, AnEventWhoseDestructorPostsToTheSameManager)
{
    Pump();
    auto next = NewEvent();
    InterfaceView* first = static_cast<EventParameterAccess*>(new PostingOnDestruction(manager.get(), next));
    manager->Post(first); // the manager holds the only reference
    // The temporary pointer lives until the end of this statement. After that only the manager's
    // reference remains, so the event dies when the pass lets go of it.
    manager->PostDelayed(QuellarPtr<>(static_cast<EventParameterAccess*>(
                             new PostingOnDestruction(manager.get(), next))).get(),
        0);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // Both were delivered and let go during the pass. What the immediate one posted follows in
    // the same pass, what the delayed one posted in the next.
    EXPECT_EQ(sink->count(), 3u);
    // The order is the first event, the one its destructor posted, then the delayed one. The event
    // posted by the delayed one's destructor is the fourth, left for the next pass.
    EXPECT_EQ(sink->events()[1], next.get());
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->count(), 4u);
    EXPECT_EQ(manager->DispatchPending(0), 1);

    // A cleared event posts as it dies as well.
    manager->SetHandler(nullptr, 1, nullptr);
    manager->Post(QuellarPtr<>(static_cast<EventParameterAccess*>(
                      new PostingOnDestruction(manager.get(), next))).get());
    EXPECT_EQ(manager->Clear(), 0);
    Pump();
    // Clear destroys the queued event, whose destructor posts another one. That one has to survive
    // the clear that caused it, and is the fifth delivery.
    EXPECT_EQ(manager->DispatchPending(0), 0) << "posted after the clear";
    EXPECT_EQ(sink->count(), 5u);
}

TEST_F(Events, AHandlerMayReleaseTheLastReferenceToItsManager)
{
    struct Releasing final : ObjectBase, EventSinkInterface {
        Releasing()
            : EventSinkInterface(ownRefBlock())
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
        ResultCode HandleEvent(InterfaceView*) override
        {
            // Drops the manager's last reference while the manager is still calling this handler,
            // so the manager has to keep itself alive until the pass is over.
            owned = nullptr;
            return 0;
        }
        QuellarPtr<EventManager> owned;
    };
    auto threads = services().ThreadManager();
    auto* registry = static_cast<QuellarThreadManagerObject*>(threads.get());
    auto handler = QuellarPtr<Releasing>(new Releasing);
    std::atomic<int> leftQueued{0};
    auto pending = QuellarPtr<>((new FakeObject("Pending", 1, {}, &leftQueued))->mainView());
    handler->owned = std::move(manager);
    handler->owned->SetHandler(handler.get(), 0, nullptr);
    // The clock does not move before the wait below, so this event never falls due. Its
    // destruction can only come from the manager being destroyed with it still queued.
    handler->owned->PostDelayed(pending.get(), 60'000);
    pending = nullptr;
    // Last use of owned by the test: from here on the manager's thread may clear it at any moment.
    handler->owned->Post(NewEvent().get());
    // The manager dies on its own thread once the pass is over, with what it still held; its
    // thread is handed to the collector.
    ASSERT_TRUE(Eventually([&] { return leftQueued.load() == 1; }));
    // The manager is gone but its thread is still registered. It disappears only after the clock
    // has moved on and housekeeping has run.
    EXPECT_EQ(registry->CountNamed("EventManager"), 1);
    clock.Advance(4'001);
    services().RunHousekeeping();
    EXPECT_TRUE(Eventually([&] { return registry->CountNamed("EventManager") == 0; }));
}

namespace {

// A handler that holds the manager's dispatch pass while it is handed the event it waits for,
// then passes every event on. While it holds the pass, the delayed events that are not due yet
// are outside both queues.
class GatedSink final
    : public ObjectBase
    , public EventSinkInterface {
public:
    explicit GatedSink(EventSinkInterface* next)
        : EventSinkInterface(ownRefBlock())
        , next_(next)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        if (event == awaited.load()) {
            // Set before waiting, so the test knows the pass is inside the handler. Events other
            // than the awaited one go straight through.
            held = true;
            Eventually([this] { return !gateClosed.load(); });
        }
        return next_->HandleEvent(event);
    }

    // The three flags are atomic because the test thread and the thread running the pass both use
    // them.
    std::atomic<InterfaceView*> awaited{nullptr};
    std::atomic<bool> held{false};
    std::atomic<bool> gateClosed{true};

private:
    EventSinkInterface* next_;
};

} // namespace

class EventsInAPass : public Events {
protected:
    void SetUp() override
    {
        Events::SetUp();
        gate = QuellarPtr<GatedSink>(new GatedSink(sink.get()));
        manager->SetHandler(gate.get(), 1, nullptr);
        // The event due in a minute has been through a pass before, as a long wait would have.
        late = NewEvent();
        manager->PostDelayed(late.get(), 60'000);
        // Nothing is delivered, but the event has now been looked at by a pass and put back, which
        // is the state the tests need.
        EXPECT_EQ(manager->DispatchPending(0), 1);
        due = NewEvent();
        manager->PostDelayed(due.get(), 0);
        // Set before the thread starts, otherwise the pass could get past the event without
        // stopping.
        gate->awaited = due.get();
        pass = std::thread([this] { manager->DispatchPending(0); });
        // Test bodies start only once the pass is known to be held, so their calls do meet a
        // running pass.
        ASSERT_TRUE(Eventually([this] { return gate->held.load(); }));
    }
    void TearDown() override
    {
        // The pass has to finish before the manager is released, and destroying a thread that is
        // still joinable ends the program.
        OpenGate();
        manager = nullptr;
        // The gate refers to the sink by a plain pointer, so it goes before the base class
        // releases the sink.
        gate = nullptr;
        Events::TearDown();
    }
    void OpenGate()
    {
        gate->gateClosed = false;
        // Tests open the gate themselves and TearDown does so again; the check makes the second
        // call harmless.
        if (pass.joinable())
            pass.join();
    }

    QuellarPtr<GatedSink> gate;
    QuellarPtr<> due;
    QuellarPtr<> late;
    std::thread pass;
};

TEST_F(EventsInAPass, ClearCatchesTheEventAPassHolds)
{
    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        manager->Clear();
        cleared = true;
    });
    // Room for a clear that does not wait for the pass to finish early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    OpenGate();
    clearing.join();
    // Makes the late event due. Had the pass put it back after the clear, it would be delivered
    // now.
    clock.Advance(60'000);
    EXPECT_EQ(manager->DispatchPending(0), 1) << "posted before the clear";
    EXPECT_EQ(sink->events(), std::vector<InterfaceView*>{due.get()}) << "only by the pass the clear waited for";
    EXPECT_EQ(late->refBlock()->count.load(), 1);
}

TEST_F(EventsInAPass, WaitUntilEmptyDoesNotReturnWhileAPassHoldsTheEvent)
{
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        manager->WaitUntilEmpty();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    OpenGate();
    // The pass has ended and put the late event back, so the waiter must still be waiting. Only
    // the Clear that follows empties the manager and lets it return.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load()) << "the event is still due in a minute";
    manager->Clear();
    waiting.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(Events, AHandlerClearedInMidPassLeavesTheRestQueued)
{
    auto leaving = QuellarPtr<LeavingSink>(new LeavingSink(manager.get()));
    manager->SetHandler(leaving.get(), 1, nullptr);
    QuellarPtr<> events[] = {NewEvent(), NewEvent(), NewEvent()};
    manager->Post(events[0].get());
    manager->Post(events[1].get());
    manager->PostDelayed(events[2].get(), 0);
    EXPECT_EQ(manager->DispatchPending(0), 0);
    // The immediate event 1 and the due delayed event 2 both stay behind, so the pass checks for a
    // handler between events as well as between the two queues.
    EXPECT_EQ(leaving->calls, 1);
    Pump();
    EXPECT_EQ(manager->DispatchPending(0), 0);
    EXPECT_EQ(sink->events(), (std::vector<InterfaceView*>{events[1].get(), events[2].get()}));
}
