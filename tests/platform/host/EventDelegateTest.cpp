/*
 * Tests the delegate that carries events from whichever thread posts them to the thread that owns
 * a window. HandleEvent records an event as pending and posts a message holding its address; Pump
 * drains the queue and offers each message to HookMessage, which hands a matching event to the
 * sink. Attach has to name both a sink and a window before a post is accepted. Destruction
 * counters on the events show when the delegate holds a reference and when it has let go.
 */
#include "kernel/services/Create.h"
#include "platform/linux/host/EventDelegateWin32.h"
#include "tests/platform/DisplayFixture.h"
#include "tests/support/FakeObject.h"
#include "tests/support/VirtualSlot.h"

#include <atomic>
#include <thread>
#include <vector>

namespace quellar {
namespace {

using host::kWmCommand;
using host::Message;
using host::WindowHandle;

// A sink that keeps the events it gets, with the thread they came on, and may post again.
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
    ResultCode HandleEvent(InterfaceView* event) override
    {
        // Raw pointers, kept for comparison only: a reference held here would upset the tests that
        // count destroyed events.
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
        if (postAgain) {
            // Cleared before the post, or each delivery would post again and Pump would never run
            // dry.
            postAgain = false;
            EXPECT_EQ(delegate->HandleEvent(again), 0);
        }
        return kHandled;
    }

    std::vector<InterfaceView*> events;
    std::vector<std::thread::id> threads;
    EventDelegateInterface* delegate = nullptr;
    InterfaceView* again = nullptr;
    bool postAgain = false;
};

// The host window's part: takes each message off the queue and offers it to the delegate.
class NullProcedure final : public host::WindowProcedure {
public:
    // Pump offers messages straight to the delegate, so this answer has no part in its count.
    intptr_t OnMessage(const Message&) override { return 0; }
};

class EventDelegateTest : public testing::DisplayFixture {
protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        delegate = Create<EventDelegateInterface>();
        ASSERT_TRUE(delegate);
        window = context().windows().Create(procedure, queue);
        ASSERT_NE(window, 0u);
    }
    void TearDown() override
    {
        // Goes before the base fixture is torn down, releasing the sink and events it may still
        // hold.
        delegate = nullptr;
        DisplayFixture::TearDown();
    }

    // The returned pointer is the event's only owner, so setting it to null destroys the event
    // unless the delegate holds a reference too.
    QuellarPtr<> MakeEvent(std::atomic<int>* destroyed = nullptr)
    {
        return QuellarPtr<>((new testing::FakeObject("Event", 9999, {}, destroyed))->mainView());
    }
    // Offers every waiting message to the delegate; how many it took.
    int Pump()
    {
        int taken = 0;
        Message message;
        // The queue is asked again after each delivery, so a message the sink posts meanwhile is
        // taken in the same call. A refusal, -1, adds nothing.
        while (queue.Peek(message))
            taken += delegate->HookMessage(message.window, message.message, message.wParam, message.lParam) == 0;
        return taken;
    }

    host::MessageQueue queue;
    NullProcedure procedure;
    WindowHandle window = 0;
    QuellarPtr<EventDelegateInterface> delegate;
    // Declared before sinkReference, whose initializer takes its address.
    RecordingSink& sink = *new RecordingSink;
    // The delegate references the sink while it delivers, so the sink lives on the heap.
    QuellarPtr<EventSinkInterface> sinkReference {&sink};
};

TEST_F(EventDelegateTest, SlotsAndIds)
{
    // Pins the order of the virtual functions: one inserted ahead of these would shift their
    // slots.
    EXPECT_EQ(testing::VirtualSlot(&EventDelegateInterface::HandleEvent), 2);
    EXPECT_EQ(testing::VirtualSlot(&EventDelegateInterface::Attach), 3);
    EXPECT_EQ(testing::VirtualSlot(&EventDelegateInterface::HookMessage), 4);
    EXPECT_EQ(delegate->QueryInterface(EventSinkInterface::kId), delegate.get());
    EXPECT_EQ(delegate->QueryInterface(1), delegate.get());
}

TEST_F(EventDelegateTest, APostWhileDetachedIsRefusedAndKeepsNothing)
{
    std::atomic<int> destroyed = 0;
    QuellarPtr<> event = MakeEvent(&destroyed);
    EXPECT_EQ(delegate->HandleEvent(event.get()), -1);
    // A sink without a window, and below a window without a sink: half an attachment is refused
    // like none.
    delegate->Attach(&sink, 0);
    EXPECT_EQ(delegate->HandleEvent(event.get()), -1);
    delegate->Attach(nullptr, window);
    EXPECT_EQ(delegate->HandleEvent(event.get()), -1);
    // Still 0, so the refusals released no reference they did not own; the 1 below shows they kept
    // none either.
    EXPECT_EQ(destroyed, 0);
    event = nullptr;
    EXPECT_EQ(destroyed, 1);
    Message message;
    EXPECT_FALSE(queue.Peek(message));
}

TEST_F(EventDelegateTest, EventsFromAWorkerArriveOnTheWindowsThreadInOrderOnce)
{
    delegate->Attach(&sink, window);
    QuellarPtr<> first = MakeEvent();
    QuellarPtr<> second = MakeEvent();
    std::thread worker([&] {
        EXPECT_EQ(delegate->HandleEvent(first.get()), 0);
        EXPECT_EQ(delegate->HandleEvent(second.get()), 0);
    });
    // Joined before pumping, so both messages are already waiting and the sink is touched by this
    // thread alone.
    worker.join();
    EXPECT_EQ(Pump(), 2);
    EXPECT_EQ(sink.events, (std::vector<InterfaceView*> {first.get(), second.get()}));
    EXPECT_EQ(sink.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST_F(EventDelegateTest, OnlyItsOwnMessageForAPendingEventIsTaken)
{
    delegate->Attach(&sink, window);
    std::atomic<int> destroyed = 0;
    QuellarPtr<> event = MakeEvent(&destroyed);
    ASSERT_EQ(delegate->HandleEvent(event.get()), 0);
    const intptr_t address = reinterpret_cast<intptr_t>(event.get());
    // Another window, another word, another message, another address: not the delegate's.
    EXPECT_EQ(delegate->HookMessage(window + 1, kWmCommand, kEventDelegateCookie, address), -1);
    EXPECT_EQ(delegate->HookMessage(window, kWmCommand, 0x4C38, address), -1);
    EXPECT_EQ(delegate->HookMessage(window, host::kWmUser, kEventDelegateCookie, address), -1);
    // No event is pending at this address, so it may only be compared, not followed.
    EXPECT_EQ(delegate->HookMessage(window, kWmCommand, kEventDelegateCookie, address + 8), -1);
    EXPECT_TRUE(sink.events.empty());
    // The real message still finds it, once; the event is let go after delivery.
    EXPECT_EQ(Pump(), 1);
    // Delivery took the event off the pending ones, so the same message repeated is refused.
    EXPECT_EQ(delegate->HookMessage(window, kWmCommand, kEventDelegateCookie, address), -1);
    EXPECT_EQ(sink.events.size(), 1u);
    event = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(EventDelegateTest, AStaleMessageOfAFreedEventIsNotTouched)
{
    delegate->Attach(&sink, window);
    intptr_t address = 0;
    {
        QuellarPtr<> event = MakeEvent();
        // Kept as a number, since the event dies at the end of this block without having been
        // posted.
        address = reinterpret_cast<intptr_t>(event.get());
    }
    EXPECT_EQ(delegate->HookMessage(window, kWmCommand, kEventDelegateCookie, address), -1);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(EventDelegateTest, ASinkMayPostWhileItIsDelivered)
{
    delegate->Attach(&sink, window);
    QuellarPtr<> first = MakeEvent();
    QuellarPtr<> second = MakeEvent();
    sink.delegate = delegate.get();
    sink.again = second.get();
    sink.postAgain = true;
    ASSERT_EQ(delegate->HandleEvent(first.get()), 0);
    // One call takes both: delivering the first posts the second, which the loop then finds.
    EXPECT_EQ(Pump(), 2);
    EXPECT_EQ(sink.events, (std::vector<InterfaceView*> {first.get(), second.get()}));
}

TEST_F(EventDelegateTest, APostToAWindowThatIsGoneIsRefusedAndKeepsNothing)
{
    delegate->Attach(&sink, window);
    // The delegate stays attached to the old handle, so the failure shows only when it posts.
    context().windows().Destroy(window);
    std::atomic<int> destroyed = 0;
    QuellarPtr<> event = MakeEvent(&destroyed);
    EXPECT_EQ(delegate->HandleEvent(event.get()), -1);
    event = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(EventDelegateTest, EventsStillPendingGoWithTheDelegate)
{
    delegate->Attach(&sink, window);
    std::atomic<int> destroyed = 0;
    QuellarPtr<> event = MakeEvent(&destroyed);
    ASSERT_EQ(delegate->HandleEvent(event.get()), 0);
    event = nullptr;
    // The delegate's reference alone keeps the event alive now.
    EXPECT_EQ(destroyed, 0);
    // The message is still queued, but it holds only an address; the reference goes with the
    // delegate.
    delegate = nullptr;
    EXPECT_EQ(destroyed, 1);
}

} // namespace
} // namespace quellar
