/*
 * Checks when the shared connection keeper dials, keeps and drops a data connection. The keeper
 * fixture registers a scripted connector under the usual interface id, so the keeper creates that
 * class itself and the tests follow it through static counters. The timing tests acquire holds,
 * connect through them, move the fixture's clock and then call Idle(), which makes the keeper
 * judge expiry at that moment. The last test uses the plain fixture and drives the registered
 * connector directly, without a script.
 */
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/InetConnectorInterface.h"
#include "net/keeper/MainInetConnector.h"
#include "tests/net/NetFixture.h"

#include <atomic>
#include <deque>

namespace quellar::testing {
namespace {

// A data connection that answers from a script: each Connect takes the next result (0 when the
// script is empty).
class ScriptedConnector final
    : public LockableObjectBase
    , public InetConnectorInterface
    , public ClassInfoView<"InetConnector", InetConnectorInterface::kId> {
public:
    ScriptedConnector()
        : InetConnectorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        ++made;
    }
    ~ScriptedConnector() override { ++destroyed; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == InetConnectorInterface::kId || id == kAnyInterfaceId)
            return static_cast<InetConnectorInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Connect(int32_t, const char16_t*) override
    {
        ++connects;
        ResultCode result = Result::Ok;
        // Each scripted result serves one call: with {-1, 0} the first Connect fails, the second
        // succeeds, and later ones succeed too because the queue is empty.
        if (!script.empty()) {
            result = script.front();
            script.pop_front();
        }
        // Zero and above count as success. A failed Connect also clears what an earlier success
        // left, so Check() follows the latest call.
        up_ = result >= 0;
        return result;
    }
    ResultCode Check() override { return up_ ? Result::Ok : Result::Failed; }
    ResultCode Release() override
    {
        ++releases;
        up_ = false;
        return Result::Ok;
    }

    // Static state outlives a test, so it is cleared before the next keeper is created; otherwise
    // old counts and unused results would carry over.
    static void Reset()
    {
        script.clear();
        made = 0;
        destroyed = 0;
        connects = 0;
        releases = 0;
    }
    static inline std::deque<ResultCode> script;
    // The kernel's housekeeping may run the keeper's idle release on its own thread.
    static inline std::atomic<int> made {0};
    static inline std::atomic<int> destroyed {0};
    static inline std::atomic<int> connects {0};
    static inline std::atomic<int> releases {0};

private:
    // Kept per object, unlike the counters, so a newly made connector starts down whatever an
    // earlier one reached.
    bool up_ = false;
};

class ConnectionKeeperTest : public NetFixture {
protected:
    static constexpr const char16_t* kProbe = u"http://127.0.0.1/probe";

    void BeforeInitialize(ClassRegistry& registry) override
    {
        NetFixture::BeforeInitialize(registry);
        ScriptedConnector::Reset();
        registry.Replace(InetConnectorInterface::kId, 0, &MakeObject<ScriptedConnector>);
    }

    void SetUp() override
    {
        NetFixture::SetUp();
        keeper_ = Create<ConnectionKeeperInterface>();
        ASSERT_TRUE(keeper_);
    }

    void TearDown() override
    {
        // The test's reference goes before the fixture is torn down, the reverse of the order in
        // SetUp().
        keeper_ = nullptr;
        NetFixture::TearDown();
    }

    QuellarPtr<ConnectionHoldInterface> Hold()
    {
        QuellarPtr<ConnectionHoldInterface> hold;
        return keeper_->Acquire(hold);
    }
    // Calls the idle handler directly so that a test picks the moment of expiry. The keeper has to
    // answer id 11 with its IdleHandlerInterface, because the cast checks nothing.
    void Idle() { static_cast<IdleHandlerInterface*>(keeper_->QueryInterface(11))->OnIdle(); }

    QuellarPtr<ConnectionKeeperInterface> keeper_;
};

TEST_F(ConnectionKeeperTest, IsOneSharedInstance)
{
    EXPECT_EQ(Create<ConnectionKeeperInterface>().get(), keeper_.get());
}

TEST_F(ConnectionKeeperTest, SecondHoldFindsTheConnectionUpAndMakesNoAttempt)
{
    const auto first = Hold();
    const auto second = Hold();
    EXPECT_EQ(first->Status(), Result::Failed);
    EXPECT_EQ(first->Connect(30'000, kProbe), Result::Ok);
    EXPECT_EQ(second->Connect(30'000, kProbe), Result::Ok);
    EXPECT_EQ(ScriptedConnector::connects.load(), 1);
    EXPECT_EQ(second->Status(), Result::Ok);
}

TEST_F(ConnectionKeeperTest, ConnectionStaysThirtySecondsAfterTheLastRelease)
{
    const auto first = Hold();
    const auto second = Hold();
    ASSERT_EQ(first->Connect(30'000, kProbe), Result::Ok);
    ASSERT_EQ(second->Connect(30'000, kProbe), Result::Ok);
    first->Release();
    // 100 s is far past the 30 s limit, yet the second hold has not been released, so the
    // connection must survive this pass.
    clock.Advance(100'000);
    Idle();
    EXPECT_EQ(ScriptedConnector::releases.load(), 0) << "a listed hold keeps the connection";

    second->Release();
    // Pins the boundary: at exactly 30,000 ms the connector stays, and the extra millisecond below
    // makes it 30,001 and lets it go.
    clock.Advance(30'000);
    Idle();
    EXPECT_EQ(ScriptedConnector::releases.load(), 0);
    clock.Advance(1);
    Idle();
    EXPECT_EQ(ScriptedConnector::releases.load(), 1);
    EXPECT_EQ(ScriptedConnector::destroyed.load(), ScriptedConnector::made.load());
}

TEST_F(ConnectionKeeperTest, DestroyedHoldNoLongerKeepsTheConnection)
{
    auto hold = Hold();
    ASSERT_EQ(hold->Connect(30'000, kProbe), Result::Ok);
    // Drops the test's reference without calling Release(), so it is the hold's destruction that
    // has to take it off the keeper's list.
    hold = nullptr;
    clock.Advance(30'001);
    Idle();
    EXPECT_EQ(ScriptedConnector::releases.load(), 1);
}

TEST_F(ConnectionKeeperTest, FailureBlocksNewAttemptsUntilTheIdleReleaseAfterFiveSeconds)
{
    // One Connect on the hold uses up both results, since the keeper tries twice before it reports
    // failure. The script is then empty, so a third attempt would succeed; that is how the test
    // tells a blocked call from a new attempt.
    ScriptedConnector::script = {-1, -1};
    const auto hold = Hold();
    EXPECT_EQ(hold->Connect(30'000, kProbe), Result::Failed);
    EXPECT_EQ(ScriptedConnector::connects.load(), 2);

    clock.Advance(4'000);
    Idle();
    EXPECT_EQ(hold->Connect(30'000, kProbe), Result::Failed);
    EXPECT_EQ(ScriptedConnector::connects.load(), 2) << "no attempt while the failed connector is kept";

    // Counts more than five seconds from the refused call above as well as from the original
    // failure, 9,001 ms ago.
    clock.Advance(5'001);
    Idle();
    EXPECT_EQ(ScriptedConnector::releases.load(), 2) << "the failed hold was not listed, so the connector went";
    EXPECT_EQ(hold->Connect(30'000, kProbe), Result::Ok);
    EXPECT_EQ(ScriptedConnector::connects.load(), 3);
}

TEST_F(ConnectionKeeperTest, SecondAttemptMayBringTheConnectionUp)
{
    ScriptedConnector::script = {-1, 0};
    const auto hold = Hold();
    EXPECT_EQ(hold->Connect(30'000, kProbe), Result::Ok);
    EXPECT_EQ(ScriptedConnector::connects.load(), 2);
    EXPECT_EQ(hold->Status(), Result::Ok);
}

// The desktop's own data connection: reachable once asked for, nothing contacted.
using InetConnectorTest = NetFixture;

TEST_F(InetConnectorTest, ReportsTheConnectionUpBetweenConnectAndRelease)
{
    const auto connector = Create<InetConnectorInterface>();
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->Check(), Result::Failed);
    EXPECT_EQ(connector->Connect(1'000, u"http://192.0.2.1/probe"), Result::Ok);
    EXPECT_EQ(connector->Check(), Result::Ok);
    EXPECT_EQ(connector->Release(), Result::Ok);
    EXPECT_EQ(connector->Check(), Result::Failed);
}

} // namespace
} // namespace quellar::testing
