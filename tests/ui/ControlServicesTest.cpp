/*
 * Exercises a hub that passes numbered notifications to subscribed listeners, tells a notifier
 * when an id gains its first or loses its last listener, and forwards events to one handler. The
 * listeners and the notifier record their calls, so the tests compare exact sequences. Several
 * tests start a second thread from inside a callback and wait for it; that finishes only if the
 * hub calls out without holding its lock, so a broken hub shows up as a test that hangs.
 */
#include "kernel/event/EventSink.h"
#include "kernel/services/Create.h"
#include "tests/support/RecordingListeners.h"
#include "tests/support/ServicesFixture.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/ControlServicesInterface.h"

#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Calls = std::vector<std::pair<std::string, int32_t>>;

class ControlServicesTest : public ServicesFixture {
protected:
    // The UI classes must be registered before the services start, since SetUp creates the hub by
    // its interface through them.
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        hub = Create<ControlServicesInterface>();
        ASSERT_TRUE(hub);
        notifier = QuellarPtr<RecordingNotifier>(new RecordingNotifier);
        hub->SetNotifier(notifier.get());
        a = QuellarPtr<RecordingNotifyListener>(new RecordingNotifyListener);
        b = QuellarPtr<RecordingNotifyListener>(new RecordingNotifyListener);
    }

    void TearDown() override
    {
        // The hub goes first, while the listeners and the notifier it may still refer to are
        // alive.
        hub = nullptr;
        a = b = nullptr;
        notifier = nullptr;
        ServicesFixture::TearDown();
    }

    QuellarPtr<ControlServicesInterface> hub;
    QuellarPtr<RecordingNotifier> notifier;
    QuellarPtr<RecordingNotifyListener> a;
    QuellarPtr<RecordingNotifyListener> b;
};

// An event sink that records the events it takes and whether the hub was free meanwhile.
class RecordingSink final
    : public ObjectBase
    , public EventSinkInterface {
public:
    explicit RecordingSink(ControlServicesInterface* hub)
        : EventSinkInterface(ownRefBlock())
        , hub_(hub)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // It answers its own interface and the general one with the same pointer, and null for
        // other ids.
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        events.push_back(event);
        // Another thread can take the hub's lock only when the handler runs outside it.
        std::thread other([this] { hub_->Notify(9); });
        other.join();
        // An unusual result, so that the test can tell the handler's own answer from one made up
        // by the hub.
        return 7;
    }
    std::vector<InterfaceView*> events;

private:
    ControlServicesInterface* hub_;
};

TEST_F(ControlServicesTest, TheNotifierHearsOfTheFirstAndTheLastListener)
{
    hub->Subscribe(a.get(), 0);
    hub->Subscribe(b.get(), 0);
    EXPECT_EQ(notifier->calls, (Calls{{"first", 0}}));
    hub->Unsubscribe(a.get(), 0);
    // Repeating the call changes nothing: the other listener is still subscribed, so "none" must
    // wait until that one leaves too. Unsubscribing from id 3, which has no listeners, is silent
    // as well.
    hub->Unsubscribe(a.get(), 0);
    EXPECT_EQ(notifier->calls, (Calls{{"first", 0}}));
    hub->Unsubscribe(b.get(), 0);
    EXPECT_EQ(notifier->calls, (Calls{{"first", 0}, {"none", 0}}));
    hub->Unsubscribe(b.get(), 3);
    EXPECT_EQ(notifier->calls.size(), 2u);
}

TEST_F(ControlServicesTest, ASecondSubscriptionMovesTheListenerToTheEnd)
{
    std::vector<char> order;
    a->onNotify = [&](int32_t) { order.push_back('a'); };
    b->onNotify = [&](int32_t) { order.push_back('b'); };
    hub->Subscribe(a.get(), 1);
    hub->Subscribe(b.get(), 1);
    // Subscribing again moves the entry instead of adding one, so the order becomes b, a and each
    // is called once. The id was not empty, so the notifier does not hear "first" again.
    hub->Subscribe(a.get(), 1);
    hub->Notify(1);
    EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
    EXPECT_EQ(notifier->calls, (Calls{{"first", 1}}));
    hub->Notify(5);
    EXPECT_EQ(a->codes, (std::vector<int32_t>{1}));
}

TEST_F(ControlServicesTest, CheckSubscriptionAnswersZeroWhileSubscribed)
{
    EXPECT_EQ(hub->CheckSubscription(a.get(), 4), 1);
    hub->Subscribe(a.get(), 4);
    EXPECT_EQ(hub->CheckSubscription(a.get(), 4), 0);
    EXPECT_EQ(hub->CheckSubscription(b.get(), 4), 1);
    hub->Unsubscribe(a.get(), 4);
    EXPECT_EQ(hub->CheckSubscription(a.get(), 4), 1);
}

TEST_F(ControlServicesTest, ListenersMaySubscribeFromInsideNotify)
{
    // The callback changes subscriptions while the hub is notifying, even removing the listener
    // being called. The notifier's record shows both changes taking effect during the call:
    // "first" for id 2, then "none" for id 0.
    a->onNotify = [&](int32_t) {
        hub->Subscribe(b.get(), 2);
        hub->Unsubscribe(a.get(), 0);
    };
    hub->Subscribe(a.get(), 0);
    hub->Notify(0);
    EXPECT_EQ(hub->CheckSubscription(b.get(), 2), 0);
    EXPECT_EQ(notifier->calls, (Calls{{"first", 0}, {"first", 2}, {"none", 0}}));
}

TEST_F(ControlServicesTest, ListenersAndTheNotifierAreCalledOutsideTheLock)
{
    // Another thread takes the hub's lock meanwhile, as a listener's own lock would let it: held
    // across the call, the lock would make the two wait for each other.
    int32_t calls = 0;
    const auto elsewhere = [&] {
        ++calls;
        std::thread other([this] { hub->CheckSubscription(b.get(), 5); });
        other.join();
    };
    notifier->onCall = elsewhere;
    a->onNotify = [&](int32_t) { elsewhere(); };
    hub->Subscribe(a.get(), 0);
    hub->Notify(0);
    hub->Unsubscribe(a.get(), 0);
    hub->Subscribe(a.get(), 1);
    hub->UnsubscribeAll();
    // The five calls are the notifier's "first" for id 0, the listener's notification, "none" for
    // id 0, "first" for id 1, and "none" for id 1 from UnsubscribeAll.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(notifier->calls, (Calls{{"first", 0}, {"none", 0}, {"first", 1}, {"none", 1}}));
}

TEST_F(ControlServicesTest, UnsubscribeAllTellsTheNotifierOfEveryNonEmptyId)
{
    hub->Subscribe(a.get(), 0);
    hub->Subscribe(b.get(), 1);
    hub->Subscribe(a.get(), 2);
    // Id 2 is emptied beforehand, so UnsubscribeAll must report ids 0 and 1 but not tell the
    // notifier about id 2 a second time.
    hub->Unsubscribe(a.get(), 2);
    notifier->calls.clear();
    hub->UnsubscribeAll();
    EXPECT_EQ(notifier->calls, (Calls{{"none", 0}, {"none", 1}}));
    hub->Notify(0);
    EXPECT_TRUE(a->codes.empty());
}

TEST_F(ControlServicesTest, EventsGoToTheHandlerOutsideTheLock)
{
    const QuellarPtr<RecordingNotifyListener> event(new RecordingNotifyListener);
    // Without a handler the event is refused with -1.
    EXPECT_EQ(hub->HandleEvent(event.get()), -1);
    const QuellarPtr<RecordingSink> sink(new RecordingSink(hub.get()));
    hub->SetHandler(sink.get());
    // The sink's extra thread notifies id 9, so this subscription proves that the notification got
    // through while the handler was running.
    hub->Subscribe(a.get(), 9);
    EXPECT_EQ(hub->HandleEvent(event.get()), 7);
    EXPECT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(a->codes, (std::vector<int32_t>{9}));
    // The handler is cleared while the sink is alive, because the test's handle to it ends before
    // TearDown drops the hub.
    hub->SetHandler(nullptr);
}

TEST_F(ControlServicesTest, SubscriptionsCanBeCopiedFromAnotherHub)
{
    hub->Subscribe(a.get(), 0);
    hub->Subscribe(b.get(), 3);
    const auto copy = Create<ControlServicesInterface>();
    // This listener is already subscribed in the target, so copying must merge the lists: one
    // Notify(3) reaches it once, not twice. The null source that follows leaves the copied
    // subscriptions in place.
    copy->Subscribe(b.get(), 3);
    copy->CopySubscriptionsFrom(hub.get());
    copy->CopySubscriptionsFrom(nullptr);
    EXPECT_EQ(copy->CheckSubscription(a.get(), 0), 0);
    copy->Notify(3);
    EXPECT_EQ(b->codes, (std::vector<int32_t>{3}));
}

} // namespace
