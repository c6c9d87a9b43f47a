/*
 * Covers several small services in turn: the version record, the notificator, the object storage,
 * the delegate with its own thread and the task memory. Each test creates its service through the
 * registry, or directly where it needs the concrete class, and checks results together with side
 * effects such as reference counts, log lines and thread names. A capturing logger replaces the
 * real one, so that a test can count the lines a service writes. Helper objects record what the
 * services do to them and are read once the calls have returned.
 */
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/small/QuellarObjectStorage.h"
#include "services/small/SmallServiceInterfaces.h"
#include "services/version/VersionInterface.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ExternalTool.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A null pointer gives a marker text, so a failed comparison tells it apart from an empty string.
std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), text->length()) : u"<null>";
}

// Makes a new string object on each call, so a lookup that succeeds with a second Key has compared
// the text and not the pointer.
UStringPtr Key(const char16_t* text)
{
    UStringPtr out;
    UString::FromLiteral(out, text);
    return out;
}

class SmallServicesTest : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        // Comes after the base registration, so that the capturing logger takes the place of the
        // one registered there.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }
    // The temporary reference ends with this line, so the raw pointer is good only as long as the
    // services keep the logger alive. Clearing and counting lines in separate calls also needs
    // both to reach the same object.
    CapturingLogger* logger() { return static_cast<CapturingLogger*>(Create<LoggerInterface>().get()); }
};

TEST_F(SmallServicesTest, VersionRecordParsesItsTexts)
{
    const auto version = Create<VersionInterface>();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->GetBuild(), 380);
    // Asked a second time to show that the answer does not depend on being the first call.
    EXPECT_EQ(version->GetBuild(), 380);
    EXPECT_EQ(version->GetMajor(), 3);
    EXPECT_EQ(version->GetMinor(), 1);
    EXPECT_EQ(version->GetPart3(), 0);
    // The text has three parts, but the zero third part is left out of it, so 380 is the fifth
    // value and also the build number.
    EXPECT_EQ(version->GetPart5(), 380);
    UStringPtr text;
    EXPECT_EQ(TextOf(version->GetVersionText(text).get()), u"3.1.380");
    EXPECT_EQ(TextOf(version->GetBuildDateText(text).get()), u"10.07.2012 02:04:46");
    EXPECT_EQ(TextOf(version->GetProductText(text).get()), u"QuellarTVPPC");
    EXPECT_EQ(TextOf(version->GetEditionText(text).get()), u"prototype");

    QUELLAR_REQUIRE_TOOL("date", "coreutils");
    // The system's date tool works as an independent reference: it turns the seconds into the same
    // text the record gives, plus its own line end. GetBuildTime is the same moment in
    // milliseconds, 1341885886 * 1000.
    const std::string stamp = RunTool("date -u -d @1341885886 '+%d.%m.%Y %H:%M:%S'");
    EXPECT_EQ(stamp, "10.07.2012 02:04:46\n");
    EXPECT_EQ(version->GetBuildTime(), 1341885886000);
}

// A listener that counts its calls and can unsubscribe itself on its first one.
class Listener final
    : public ObjectBase
    , public NotificationListener {
public:
    Listener()
        : NotificationListener(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == NotificationListener::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode OnNotification(int32_t code, uint32_t param) override
    {
        // Recorded before unsubscribing, so the call in which the listener leaves is counted too.
        calls.push_back({ code, param });
        if (leaveOn)
            leaveOn->Unsubscribe(code, this);
        return 0;
    }
    std::vector<std::pair<int32_t, uint32_t>> calls;
    // A plain pointer without a reference; the test keeps the notificator alive while the listener
    // may use it.
    NotificatorInterface* leaveOn = nullptr;
};

TEST_F(SmallServicesTest, NotificatorCallsEverySubscriptionOfTheCode)
{
    const auto notificator = Create<NotificatorInterface>();
    ASSERT_TRUE(notificator);
    EXPECT_EQ(Create<NotificatorInterface>().get(), notificator.get());
    const QuellarPtr<Listener> twice(new Listener);
    const QuellarPtr<Listener> other(new Listener);
    notificator->Subscribe(256, twice.get());
    // A repeated subscription is kept as a second entry, so one Notify calls this listener twice.
    notificator->Subscribe(256, twice.get());
    notificator->Subscribe(257, other.get());
    notificator->Notify(256, 7);
    EXPECT_EQ(twice->calls.size(), 2u);
    EXPECT_EQ(twice->calls[0], std::make_pair(256, 7u));
    EXPECT_TRUE(other->calls.empty());

    // One call removes both entries of the listener, so the next Notify adds nothing to the two
    // calls.
    notificator->Unsubscribe(256, twice.get());
    notificator->Notify(256, 0);
    EXPECT_EQ(twice->calls.size(), 2u);
    // Only the test's own pointer is left, so the references of both entries were released.
    EXPECT_EQ(twice->referenceCount(), 1);
    // Nothing is subscribed under this code, and the call has no effect on the entries of other
    // codes.
    notificator->Unsubscribe(999, twice.get());
    notificator->Subscribe(256, twice.get());
    notificator->Notify(256, 1);
    EXPECT_EQ(twice->calls.size(), 3u);
    notificator->Unsubscribe(256, twice.get());
    notificator->Unsubscribe(257, other.get());
}

TEST_F(SmallServicesTest, AListenerLeavingDuringAPassDoesNotCutThePassShort)
{
    const auto notificator = Create<NotificatorInterface>();
    const QuellarPtr<Listener> leaving(new Listener);
    const QuellarPtr<Listener> after(new Listener);
    // Makes this listener unsubscribe from inside Notify, which changes the list while it is being
    // walked.
    leaving->leaveOn = notificator.get();
    notificator->Subscribe(256, leaving.get());
    notificator->Subscribe(256, after.get());
    notificator->Notify(256, 0);
    EXPECT_EQ(leaving->calls.size(), 1u);
    // The listener behind the leaving one is neither skipped nor called twice in that pass.
    EXPECT_EQ(after->calls.size(), 1u);
    notificator->Notify(256, 0);
    // The second pass shows that the removal lasted: only the other listener gets a call.
    EXPECT_EQ(leaving->calls.size(), 1u);
    EXPECT_EQ(after->calls.size(), 2u);
    notificator->Unsubscribe(256, after.get());
}

TEST_F(SmallServicesTest, StorageKeysCountInBase62)
{
    // The raw pointer is kept for SetCounter on the concrete class; the smart pointer below owns
    // the object.
    auto* made = new QuellarObjectStorage;
    const QuellarPtr<ObjectStorageInterface> storage(made);
    std::vector<std::u16string> keys;
    for (int i = 0; i < 63; ++i) {
        UStringPtr key;
        keys.push_back(TextOf(storage->NewKey(key).get()));
    }
    // The key at index i stands for the number i + 1. The digits run from 0 to 9, then from a, and
    // end with Z for 61, so 62 is written "10" and 63 "11".
    EXPECT_EQ(keys[0], u"1");
    EXPECT_EQ(keys[9], u"a");
    EXPECT_EQ(keys[60], u"Z");
    EXPECT_EQ(keys[61], u"10");
    EXPECT_EQ(keys[62], u"11");

    // All eight digits are at their highest value, so the next key wraps round to "1", the first
    // key of a new storage.
    made->SetCounter({ 61, 61, 61, 61, 61, 61, 61, 61 });
    UStringPtr key;
    EXPECT_EQ(TextOf(storage->NewKey(key).get()), u"1");
    // The most significant digit comes first: 61 * 62 + 61 = 3843, and the next number, 3844 = 62
    // * 62, is "100". Leading zeros are not written.
    made->SetCounter({ 0, 0, 0, 0, 0, 0, 61, 61 });
    EXPECT_EQ(TextOf(storage->NewKey(key).get()), u"100");
}

TEST_F(SmallServicesTest, StorageFindsObjectsByKeyText)
{
    const auto storage = Create<ObjectStorageInterface>();
    ASSERT_TRUE(storage);
    const auto first = Key(u"value one");
    const auto second = Key(u"value two");
    EXPECT_EQ(storage->Put(first.get(), Key(u"k").get()), 0);
    QuellarPtr<> found;
    EXPECT_EQ(storage->Get(found, Key(u"k").get()).get(), static_cast<InterfaceView*>(first.get()));
    // Putting a second object under the same key succeeds and replaces the first.
    EXPECT_EQ(storage->Put(second.get(), Key(u"k").get()), 0);
    EXPECT_EQ(storage->Get(found, Key(u"k").get()).get(), static_cast<InterfaceView*>(second.get()));
    EXPECT_EQ(storage->Put(first.get(), nullptr), Result::InvalidArgument);
    EXPECT_EQ(storage->Remove(Key(u"k").get()), 0);
    // Removing an absent key has its own result code, so a caller can tell it from a removal that
    // happened.
    EXPECT_EQ(storage->Remove(Key(u"k").get()), Result::NothingToRemove);
    EXPECT_FALSE(storage->Get(found, Key(u"k").get()));
}

// Reports the thread it ran on; can call back into its own delegate.
class EchoTarget final : public DelegateTarget {
public:
    QuellarPtr<>& Call(QuellarPtr<>& out, InterfaceView* argument) override
    {
        // On Linux this file holds the name of the thread that reads it, which here is the thread
        // the delegate runs its target on.
        std::ifstream comm("/proc/thread-self/comm");
        std::getline(comm, threadName);
        const int now = ++active;
        maxActive = std::max(maxActive.load(), now);
        // The pause keeps a call active long enough for a second one to overlap it, if the
        // delegate let two in at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (reenter) {
            QuellarPtr<> inner;
            // The inner reference ends with this block, so the stored pointer may only be
            // compared, not used.
            reentered = reenter->Invoke(inner, argument).get();
        }
        out = QuellarPtr<>(argument);
        --active;
        return out;
    }
    std::string threadName;
    std::atomic<int> active { 0 };
    std::atomic<int> maxActive { 0 };
    SimpleDelegateInterface* reenter = nullptr;
    // Starts as a non-null marker, so that a null afterwards means a refused call and not one that
    // was never made.
    InterfaceView* reentered = reinterpret_cast<InterfaceView*>(1);
};

TEST_F(SmallServicesTest, DelegateRunsCallsOneAtATimeOnItsThread)
{
    const auto delegate = Create<SimpleDelegateInterface>();
    ASSERT_TRUE(delegate);
    QuellarPtr<> out;
    // Without a target the call returns null rather than waiting for one.
    EXPECT_FALSE(delegate->Invoke(out, Key(u"x").get()));

    EchoTarget target;
    delegate->SetTarget(&target);
    EXPECT_FALSE(delegate->Invoke(out, nullptr));
    const auto a = Key(u"a");
    const auto b = Key(u"b");
    QuellarPtr<> outA;
    QuellarPtr<> outB;
    // Two threads call at nearly the same time, and each must get back its own argument even
    // though the calls share one worker.
    std::thread other([&] { delegate->Invoke(outB, b.get()); });
    delegate->Invoke(outA, a.get());
    other.join();
    EXPECT_EQ(outA.get(), static_cast<InterfaceView*>(a.get()));
    EXPECT_EQ(outB.get(), static_cast<InterfaceView*>(b.get()));
    EXPECT_EQ(target.maxActive.load(), 1);
    // The name has 14 characters and fits the 15 that Linux keeps for a thread.
    EXPECT_EQ(target.threadName, "SimpleDelegate");
}

TEST_F(SmallServicesTest, DelegateRefusesACallFromItsOwnTarget)
{
    const auto delegate = Create<SimpleDelegateInterface>();
    EchoTarget target;
    target.reenter = delegate.get();
    delegate->SetTarget(&target);
    // Drops the lines written so far, so that the count at the end covers this call alone.
    logger()->ClearCaptured();
    QuellarPtr<> out;
    const auto a = Key(u"a");
    EXPECT_EQ(delegate->Invoke(out, a.get()).get(), static_cast<InterfaceView*>(a.get()));
    // The target already occupies the delegate's only thread, so a nested call that waited would
    // wait for itself. It gets null and one log line, while the outer call still returns its
    // argument.
    EXPECT_EQ(target.reentered, nullptr);
    EXPECT_EQ(logger()->loggedLines().size(), 1u);
}

TEST_F(SmallServicesTest, COMEmulationAllocatesThroughTheServices)
{
    const auto com = Create<TaskMemoryInterface>();
    ASSERT_TRUE(com);
    EXPECT_EQ(com->CheckGuid(Guid {}), 0);
    const int32_t callsBefore = services().memory().allocationCalls();
    void* block = com->Alloc(200);
    ASSERT_NE(block, nullptr);
    // Exactly one more allocation is counted, so the block came from the services' memory and not
    // from a heap of its own.
    EXPECT_EQ(services().memory().allocationCalls(), callsBefore + 1);
    EXPECT_EQ(com->Free(block), 0);
}

} // namespace
