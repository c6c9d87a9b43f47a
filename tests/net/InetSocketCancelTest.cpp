/*
 * Checks that a cancel from one thread ends a name lookup or a poll blocked on another, and that
 * lookups go through an installed resolver hook. Both cancel tests start the blocking call with
 * std::async, wait for an atomic flag that shows it is under way, cancel, and require
 * NetResult::Reset in under five seconds. The blocking resolver shares two static flags with the
 * test, which clears them before installing the hook. Teardown releases the resolver before the
 * fixture is taken down and removes the hook last.
 */
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "platform/linux/testing/NetHooks.h"
#include "tests/net/NetFixture.h"

#include <atomic>
#include <climits>
#include <future>
#include <unistd.h>

namespace quellar::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A resolver that blocks until the test lets it go.
struct BlockedResolver {
    static inline std::atomic<bool> entered {false};
    static inline std::atomic<bool> released {false};

    static uint32_t Resolve(const char*)
    {
        entered = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return inet_addr("127.0.0.1");
    }
};

class InetSocketCancelTest : public NetFixture {
protected:
    void TearDown() override
    {
        // Lets a lookup that still loops in Resolve return, even when a failed assertion ended the
        // test before its own release.
        BlockedResolver::released = true;
        NetFixture::TearDown();
        SetResolver(nullptr);
    }

    // The link text, such as socket:[1234], carries the socket's inode number, so it tells a
    // socket from a later one that reuses the same descriptor number. A closed descriptor makes
    // readlink fail and gives an empty string.
    static std::string DescriptorTarget(int fd)
    {
        char target[PATH_MAX] = {};
        const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
    }
};

TEST_F(InetSocketCancelTest, CancelDuringResolutionEndsConnectHostWithoutBanningTheHost)
{
    BlockedResolver::entered = false;
    BlockedResolver::released = false;
    SetResolver(&BlockedResolver::Resolve);
    const auto socket = NewSocket();
    auto connecting = std::async(std::launch::async,
        [&] { return socket->ConnectHost(u"blocked.invalid", 80, SocketInterface::kTcp, 0); });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!BlockedResolver::entered && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(BlockedResolver::entered);

    const auto start = Clock::now();
    ASSERT_EQ(QueryAs<CancelInterface>(socket)->Cancel(), Result::Ok);
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(connecting.get(), NetResult::Reset);
    EXPECT_LT(MsSince(start), 5000);
    // An ended wait must not count as a dead host: the answer is 1 here, while the unknown host in
    // the next test gets 0.
    EXPECT_EQ(Create<DeadHostsCacheInterface>()->IsAllowed(u"blocked.invalid", 80, 0), 1);

    // The job outlives the wait until its thread is done, then dies in a collecting pass.
    BlockedResolver::released = true;
    // Shares the 20-second deadline set at the start, so a job that is never collected fails the
    // check below instead of hanging the test.
    while (LiveResolveJobs() > 0 && Clock::now() < deadline) {
        // Steps past the collection period, so that the pass collects.
        clock.Advance(5'000);
        services().RunHousekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(LiveResolveJobs(), 0);
}

TEST_F(InetSocketCancelTest, ResolutionThroughTheHookConnects)
{
    SetResolver([](const char* host) -> uint32_t {
        return std::string(host) == "peer.test" ? inet_addr("127.0.0.1") : 0;
    });
    int32_t port = 0;
    const auto listener = Listener(5, &port);
    ASSERT_TRUE(listener);
    const auto socket = NewSocket();
    EXPECT_EQ(socket->ConnectHost(u"peer.test", port, SocketInterface::kTcp, 0), Result::Ok);
    EXPECT_EQ(socket->ResolveHost("unknown.test"), 0u);
    QuellarPtr<QuellarString> text;
    socket->ResolveToText(text, "peer.test");
    ASSERT_TRUE(text);
    EXPECT_STREQ(text->text(), "127.0.0.1");

    // An unknown host is reported to the cache and banned for the default time.
    const auto other = NewSocket();
    EXPECT_EQ(other->ConnectHost(u"unknown.test", port, SocketInterface::kTcp, 0), NetResult::Reset);
    EXPECT_EQ(Create<DeadHostsCacheInterface>()->IsAllowed(u"unknown.test", port, 0), 0);
    // The first attempt got Reset from the failed lookup; this one gets Failed, the different code
    // that shows the ban took hold.
    EXPECT_EQ(other->ConnectHost(u"unknown.test", port, SocketInterface::kTcp, 0), Result::Failed);
}

TEST_F(InetSocketCancelTest, CancelEndsABlockingPollAndThenClosesTheDescriptor)
{
    int32_t port = 0;
    const auto listener = Listener(5, &port);
    ASSERT_TRUE(listener);
    const auto socket = NewSocket();
    ASSERT_EQ(socket->Connect(Loopback(), port, SocketInterface::kTcp, 0), Result::Ok);
    ASSERT_EQ(socket->SetBlocking(1), Result::Ok);
    const int fd = SocketDescriptor(socket.get());
    const std::string target = DescriptorTarget(fd);
    ASSERT_EQ(target.rfind("socket:", 0), 0u);

    std::atomic<bool> polling {false};
    auto poll = std::async(std::launch::async, [&] {
        polling = true;
        int32_t available = 0;
        return socket->Poll(&available, 0);
    });
    while (!polling)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Lets the poll reach its wait; a cancel that comes first gives the same answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    ASSERT_EQ(QueryAs<CancelInterface>(socket)->Cancel(), Result::Ok);
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(poll.get(), NetResult::Reset);
    EXPECT_LT(MsSince(start), 5000);
    // Compares link texts rather than testing for an empty one, since the number may by now belong
    // to a newly opened file.
    EXPECT_NE(DescriptorTarget(fd), target);
    EXPECT_EQ(SocketDescriptor(socket.get()), -1);

    int32_t available = 0;
    // The cancel lasts: later calls on the same object get Reset too, rather than the code of a
    // socket that was never opened.
    EXPECT_EQ(socket->Poll(&available, 1), NetResult::Reset);
    char buffer[4];
    int32_t count = 0;
    EXPECT_EQ(socket->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), NetResult::Reset);
}

} // namespace
} // namespace quellar::testing
