/*
 * Checks the cache that bans failing hosts, limits connections per host and drains refused
 * sockets. Tests call the cache through its interface, move the fixture's clock and, where cleanup
 * matters, call Sweep() to run its idle handler. Results are read back from return codes, from the
 * attributes of the statistics element, and from two fakes: a sink that records ban events and a
 * socket that counts the bytes read from it. The sink is created through a registered module, so
 * its events are static and are cleared before each test.
 */
#include "net/cache/QuellarDeadHostsCache.h"
#include "tests/net/NetFixture.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StubSocket.h"
#include "tests/support/TestModule.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quellar::testing {
namespace {

// The "ban" events the cache hands over, as text.
class FakeBanSink final
    : public ObjectBase
    , public BanEventSinkInterface
    , public ClassInfoView<"FakeBanSink", BanEventSinkInterface::kId> {
public:
    FakeBanSink()
        : BanEventSinkInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == BanEventSinkInterface::kId || id == kAnyInterfaceId)
            return static_cast<BanEventSinkInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode Reserved2() override { return NotImplementedStub(); }
    ResultCode Reserved3() override { return NotImplementedStub(); }
    ResultCode Reserved4() override { return NotImplementedStub(); }
    ResultCode Reserved5() override { return NotImplementedStub(); }
    ResultCode Reserved6() override { return NotImplementedStub(); }
    ResultCode PostEvent(XMLTagInterface* event) override
    {
        const FakeXmlTag* tag = FakeXmlTag::Of(event);
        // The strings are stored in the event itself, so the record stays readable after the tag
        // is gone.
        events.push_back({tag->name(), tag->Attribute("eventlevel"), tag->Attribute("action"), tag->Attribute("id")});
        return Result::Ok;
    }

    struct Event {
        std::string name, level, action, id;
    };
    // Shared by every sink object, because the tests have no pointer to the one that receives the
    // event.
    static inline std::vector<Event> events;
};

// A refused socket whose peer never stops sending, or that is no longer connected.
class EndlessSocket final
    : public ObjectBase
    , public StubSocket {
public:
    EndlessSocket()
        : StubSocket(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : nullptr;
    }
    ResultCode SetTimeout(int32_t) override { return NotImplementedStub(); }
    // Reports a full buffer each time without writing to it. There is never a short read or an
    // error, so a reader stops only through a limit of its own.
    ResultCode Receive(void*, int32_t size, int32_t* count, uint32_t*, int32_t*) override
    {
        *count = size;
        bytesRead += size;
        return Result::Ok;
    }
    ResultCode Send(const void*, int32_t, int32_t*) override { return NotImplementedStub(); }
    ResultCode Poll(int32_t*, int32_t) override { return NotImplementedStub(); }
    ResultCode WaitData(int32_t*, int32_t) override { return NotImplementedStub(); }
    ResultCode WaitWritable(int32_t*) override { return NotImplementedStub(); }
    ResultCode Close() override { return NotImplementedStub(); }
    ResultCode Connect(uint32_t, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    int32_t Option(int32_t, int32_t) override { return -1; }
    int32_t IsConnected() override { return connected ? 1 : 0; }
    ResultCode SetBlocking(int32_t blocking) override
    {
        blockingSet = blocking;
        return Result::Ok;
    }

    // The kernel's housekeeping may sweep on its own thread.
    std::atomic<int64_t> bytesRead {0};
    std::atomic<bool> connected {true};
    // -1 means that SetBlocking() has not been called, which keeps that case apart from a request
    // for 0.
    std::atomic<int32_t> blockingSet {-1};
};

class DeadHostsCacheTest : public NetFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        NetFixture::BeforeInitialize(registry);
        FakeBanSink::events.clear();
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(BanEventSinkInterface::kId, &MakeObject<FakeBanSink>);
        // The list takes its own reference, so the module outlives the local pointer. The sink has
        // to be added to the module by then for the cache to find it.
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        NetFixture::SetUp();
        cache_ = Create<DeadHostsCacheInterface>();
        ASSERT_TRUE(cache_);
    }

    void TearDown() override
    {
        cache_ = nullptr;
        NetFixture::TearDown();
    }

    // Gives access to BanCount() on the concrete class. The cast holds only while the registry
    // creates a QuellarDeadHostsCache for this interface.
    QuellarDeadHostsCache* cacheObject() { return static_cast<QuellarDeadHostsCache*>(cache_.get()); }
    // Runs one sweep on the test's thread at the current clock time. The cast relies on the cache
    // answering id 11 with its IdleHandlerInterface.
    void Sweep() { static_cast<IdleHandlerInterface*>(cache_->QueryInterface(11))->OnIdle(); }

    // Fills a fresh element on each call, so earlier figures cannot leak in. As the tests below
    // show, mode 0 gives the root attributes alone, mode 1 adds the banned hosts and mode 2 adds
    // all hosts.
    QuellarPtr<XMLTagInterface> Statistics(int32_t mode)
    {
        auto element = Create<XMLTagInterface>();
        QuellarPtr<QuellarUString> name;
        element->SetName(UString::FromLiteral(name, u"deadhosts").get());
        EXPECT_EQ(cache_->WriteStatistics(element.get(), mode), Result::Ok);
        return element;
    }
    // The temporary element lives until the end of the full expression, so the attribute is copied
    // into the returned string before the element goes.
    std::string Root(int32_t mode, const char* attribute) { return FakeXmlTag::Of(Statistics(mode).get())->Attribute(attribute); }

    QuellarPtr<DeadHostsCacheInterface> cache_;
};

TEST_F(DeadHostsCacheTest, DefaultBanOfAUdpPeerRunsTenSecondsThenItsEntryGoes)
{
    // A duration of 0 picks the default of 10,000 ms. The ban covers just this host, port and
    // protocol: the same port under protocol 0 and port 0 under protocol 1 both stay allowed.
    EXPECT_EQ(cache_->ReportFailure(u"host", 81, 1, 0), Result::Ok);
    EXPECT_EQ(cache_->IsAllowed(u"host", 81, 1), 0);
    EXPECT_EQ(cache_->IsAllowed(u"host", 81, 0), 1);
    EXPECT_EQ(cache_->IsAllowed(u"host", 0, 1), 1);
    clock.Advance(9'999);
    EXPECT_EQ(cache_->IsAllowed(u"host", 81, 1), 0);
    EXPECT_EQ(cacheObject()->BanCount(), 1);
    clock.Advance(2);
    EXPECT_EQ(cache_->IsAllowed(u"host", 81, 1), 1);
    // The entry has gone after the lookup at 10,001 ms, with no call to Sweep() in this test.
    EXPECT_EQ(cacheObject()->BanCount(), 0);
}

TEST_F(DeadHostsCacheTest, LaterFailureExtendsABanAndEarlierOneDoesNot)
{
    cache_->ReportFailure(u"h", 0, 0, 5'000);
    // This ban would end at 1,000 ms, before the 5,000 ms already set, so the later end is kept
    // and the host is still refused at 4,000 ms.
    cache_->ReportFailure(u"h", 0, 0, 1'000);
    clock.Advance(4'000);
    EXPECT_EQ(cache_->IsAllowed(u"h", 0, 0), 0);
    // Reported at 4,000 ms, this moves the end to 12,000 ms. The checks fall at 11,999 ms, still
    // refused, and at 12,001 ms, allowed again.
    cache_->ReportFailure(u"h", 0, 0, 8'000);
    clock.Advance(7'999);
    EXPECT_EQ(cache_->IsAllowed(u"h", 0, 0), 0);
    EXPECT_EQ(cache_->IsAllowed(u"h", 443, 0), 0) << "a ban of the host covers its ports";
    clock.Advance(2);
    EXPECT_EQ(cache_->IsAllowed(u"h", 0, 0), 1);

    cache_->ReportFailure(u"f", 0, 0, 60'000);
    cache_->Forgive(u"f", 0, 0);
    EXPECT_EQ(cache_->IsAllowed(u"f", 0, 0), 1);
    cache_->SetDefaultBan(0);
    // The explicit 60 s does not override the switch. A new host name is used so that nothing from
    // the earlier bans can affect the answer.
    cache_->ReportFailure(u"g", 0, 0, 60'000);
    EXPECT_EQ(cache_->IsAllowed(u"g", 0, 0), 1) << "a default ban of 0 switches bans off";
}

TEST_F(DeadHostsCacheTest, BanOfUdpRefusesEveryUdpPeer)
{
    cache_->ReportFailure(u"", 0, 1, 3'600'000);
    for (const char16_t* host : {u"a", u"b.example", u"10.0.0.1"}) {
        EXPECT_EQ(cache_->IsAllowed(host, 81, 1), 0);
        EXPECT_EQ(cache_->IsAllowed(host, 0, 1), 0);
        EXPECT_EQ(cache_->IsAllowed(host, 81, 0), 1);
    }
}

TEST_F(DeadHostsCacheTest, ConnectionLimitsSpareLoopbackButNotItsOwnBan)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(cache_->RegisterConnection(u"10.0.0.1"), Result::Ok) << "no limit is on at the start";
    EXPECT_EQ(cache_->RegisterConnection(nullptr), Result::Failed);
    EXPECT_EQ(cache_->ReleaseConnection(u"10.9.9.9"), Result::Failed);

    cache_->SetLimits(2, -1, 0, 0);
    EXPECT_EQ(cache_->RegisterConnection(u"10.0.0.2"), Result::Ok);
    EXPECT_EQ(cache_->RegisterConnection(u"10.0.0.2"), Result::Ok);
    // The refused call takes no place. Had it been counted, three would be open, the release below
    // would leave two, and the next registration would be refused again.
    EXPECT_EQ(cache_->RegisterConnection(u"10.0.0.2"), NetResult::PeerRefused);
    EXPECT_EQ(cache_->ReleaseConnection(u"10.0.0.2"), 1);
    EXPECT_EQ(cache_->RegisterConnection(u"10.0.0.2"), Result::Ok);

    // Either limit would stop a second registration from an ordinary host, yet all five from
    // loopback pass.
    cache_->SetLimits(1, 1, 0, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cache_->RegisterConnection(u"127.0.0.1"), Result::Ok);
    // Loopback is exempt from the limits only. An explicit ban still applies, and with port 0 it
    // covers port 8080 as well.
    cache_->ReportFailure(u"127.0.0.1", 0, 0, 1'000);
    EXPECT_EQ(cache_->IsAllowed(u"127.0.0.1", 8080, 0), 0);
}

TEST_F(DeadHostsCacheTest, IdleHostRecordGoesWithTheFirstSweepAfterSixtySeconds)
{
    cache_->RegisterConnection(u"10.0.0.3");
    cache_->ReleaseConnection(u"10.0.0.3");
    cache_->RegisterConnection(u"10.0.0.4");
    // Neither record goes at exactly 60,000 ms. One millisecond later the released host is
    // dropped, while the other stays because its connection is still open.
    clock.Advance(60'000);
    Sweep();
    EXPECT_EQ(Root(0, "networks"), "2");
    clock.Advance(1);
    Sweep();
    EXPECT_EQ(Root(0, "networks"), "1") << "a host with an open connection stays";
    EXPECT_EQ(Root(0, "connections"), "1");
}

TEST_F(DeadHostsCacheTest, RefusalOverThePerMinuteLimitBansAndReportsOnce)
{
    // The length is in units of 100 ns: 300,000,000 / 10,000,000 = 30 s. SetLimits takes it as a
    // low and a high 32-bit half, and the high half is 0 here.
    const uint64_t banTicks = 300'000'000; // 30 s
    cache_->SetLimits(0, 5, static_cast<uint32_t>(banTicks), static_cast<int32_t>(banTicks >> 32));
    ResultCode result = Result::Ok;
    int registered = 0;
    // One registration per 100 ms is a rate of 600 a minute, far over the limit of 5. The bound of
    // 200 ends the loop if no refusal ever comes.
    while (result == Result::Ok && registered < 200) {
        clock.Advance(100);
        result = cache_->RegisterConnection(u"10.1.1.1");
        ++registered;
    }
    EXPECT_EQ(result, NetResult::PeerRefused);
    ASSERT_EQ(FakeBanSink::events.size(), 1u);
    const FakeBanSink::Event& event = FakeBanSink::events.front();
    EXPECT_EQ(event.name, "ban");
    EXPECT_EQ(event.level, "2");
    EXPECT_EQ(event.action, "banned");
    EXPECT_EQ(event.id, "10.1.1.1");

    // Only 1 s of the 30 s ban is left at this point. The refusal below renews it, which is why
    // the statistics show 00:00:30 and not 00:00:01.
    clock.Advance(29'000);
    EXPECT_EQ(cache_->RegisterConnection(u"10.1.1.1"), NetResult::PeerRefused);
    EXPECT_EQ(FakeBanSink::events.size(), 1u) << "a banned host is reported once";
    const auto banned = Statistics(1);
    EXPECT_EQ(FakeXmlTag::Of(banned.get())->Attribute("banned"), "1");
    ASSERT_EQ(FakeXmlTag::Of(banned.get())->children().size(), 1u);
    // Every refusal starts the ban afresh.
    EXPECT_EQ(FakeXmlTag::Of(banned.get())->children()[0]->Attribute("banned-left"), "00:00:30");
}

TEST_F(DeadHostsCacheTest, StatisticsListHostsByOpenConnectionsAndPassXmllint)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    cache_->RegisterConnection(u"10.0.0.5");
    cache_->RegisterConnection(u"10.0.0.5");
    cache_->RegisterConnection(u"127.0.0.1");

    // The element has to stay in scope, since root, first and second are plain pointers into it.
    const auto element = Statistics(2);
    const FakeXmlTag* root = FakeXmlTag::Of(element.get());
    ASSERT_EQ(root->children().size(), 2u);
    // The order is by rising number of open connections, not by registration: loopback has one and
    // comes first although it was registered last.
    const FakeXmlTag* first = root->children()[0];
    const FakeXmlTag* second = root->children()[1];
    EXPECT_EQ(first->name(), "network");
    EXPECT_EQ(first->Attribute("id"), "127.0.0.1");
    EXPECT_EQ(first->Attribute("count"), "1");
    EXPECT_EQ(first->Attribute("white"), "true");
    EXPECT_EQ(second->Attribute("id"), "10.0.0.5");
    EXPECT_EQ(second->Attribute("count"), "2");
    EXPECT_EQ(second->Attribute("white"), "(absent)");
    // Only the presence of the rate is checked here, not its value.
    EXPECT_NE(second->Attribute("cpm"), "(absent)");
    EXPECT_EQ(second->Attribute("banned-left"), "(absent)");
    for (const char* name : {"networks", "connections", "garbage", "banned", "cpm"})
        EXPECT_NE(root->Attribute(name), "(absent)") << name;
    EXPECT_EQ(root->Attribute("networks"), "2");
    EXPECT_EQ(root->Attribute("connections"), "3");
    EXPECT_EQ(root->Attribute("garbage"), "0");
    EXPECT_EQ(root->Attribute("banned"), "0");
    EXPECT_TRUE(FakeXmlTag::Of(Statistics(1).get())->children().empty());
    EXPECT_TRUE(FakeXmlTag::Of(Statistics(0).get())->children().empty());
    EXPECT_EQ(cache_->WriteStatistics(nullptr, 2), Result::Failed);

    std::string path = (std::filesystem::temp_directory_path() / "quellar-deadhosts-XXXXXX").string();
    // mkstemp creates the file and writes the chosen name over the six X characters in place, so
    // path must be a writable string. The descriptor is closed because the file is reopened by
    // name.
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint reads it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << root->ToText();
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    std::filesystem::remove(path);
}

TEST_F(DeadHostsCacheTest, SweepReadsAGarbageSocketAtMostSixtyFourKilobytesAtATime)
{
    // The test keeps its own reference to the socket, so the counters can still be read after the
    // cache has dropped it.
    auto endless = QuellarPtr<SocketInterface>(new EndlessSocket);
    auto* socket = static_cast<EndlessSocket*>(endless.get());
    EXPECT_EQ(cache_->AddGarbage(u"10.0.0.6", nullptr), Result::Failed);
    ASSERT_EQ(cache_->AddGarbage(u"10.0.0.6", endless.get()), Result::Ok);
    // Non-blocking mode is set as soon as the socket is handed over, before any sweep reads from
    // it, so a silent peer cannot hold a sweep up.
    EXPECT_EQ(socket->blockingSet.load(), 0);
    Sweep();
    EXPECT_EQ(socket->bytesRead.load(), QuellarDeadHostsCache::kDrainPerSweep);
    Sweep();
    // The limit applies to each sweep separately, so two sweeps read exactly twice the amount, and
    // the socket stays listed in between.
    EXPECT_EQ(socket->bytesRead.load(), 2 * QuellarDeadHostsCache::kDrainPerSweep);
    EXPECT_EQ(Root(0, "garbage"), "1");

    // Age alone removes the socket here: it is still connected and still has data to give.
    clock.Advance(600'001);
    Sweep();
    EXPECT_EQ(Root(0, "garbage"), "0") << "kept no longer than 600 s";

    auto closed = QuellarPtr<SocketInterface>(new EndlessSocket);
    // Set before the socket is handed over, so the sweep finds it disconnected and drops it
    // without reading a byte.
    static_cast<EndlessSocket*>(closed.get())->connected = false;
    cache_->AddGarbage(u"10.0.0.7", closed.get());
    Sweep();
    EXPECT_EQ(Root(0, "garbage"), "0");
    EXPECT_EQ(static_cast<EndlessSocket*>(closed.get())->bytesRead.load(), 0);
}

} // namespace
} // namespace quellar::testing
