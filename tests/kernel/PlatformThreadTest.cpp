#include "kernel/object/QuellarPtr.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quellar;
using namespace std::chrono_literals;

namespace {

// A callback that runs until released.
class GatedCallback final : public ThreadCallback {
public:
    int32_t Run(void* argument, PlatformThreadInterface* thread) override
    {
        seenArgument = argument;
        seenThread = thread;
        started = true;
        gate.Wait(-1);
        std::this_thread::sleep_for(20ms);
        returned = true;
        return 7;
    }

    os::OsEvent gate;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    void* seenArgument = nullptr;
    PlatformThreadInterface* seenThread = nullptr;
};

void WaitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(PlatformThread, StatesAndWait)
{
    QuellarPtr<PlatformThreadInterface> thread(new PlatformThread);
    EXPECT_EQ(thread->QueryInterface(16), thread.get());
    EXPECT_EQ(thread->QueryInterface(19), nullptr);
    EXPECT_EQ(thread->State(), -1);
    EXPECT_EQ(thread->SetPriority(3), -1); // nothing to apply it to yet
    EXPECT_EQ(thread->GetPriority(), -1);

    GatedCallback callback;
    int argument = 0;
    ASSERT_EQ(thread->Start(&callback, &argument, 2, "worker"), 0);
    EXPECT_EQ(thread->Start(&callback, &argument, 2, "again"), -1);
    WaitUntil(callback.started);
    EXPECT_EQ(callback.seenArgument, &argument);
    EXPECT_EQ(callback.seenThread, thread.get());
    EXPECT_EQ(thread->State(), 1);
    EXPECT_EQ(thread->GetPriority(), 2);
    EXPECT_EQ(thread->SetPriority(2), -1);
    EXPECT_EQ(thread->SetPriority(7), -1);
    EXPECT_EQ(thread->SetPriority(4), 0);
    EXPECT_EQ(thread->Wait(0), -23);

    callback.gate.Set();
    while (thread->State() == 1)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(thread->State(), 0);
    EXPECT_EQ(thread->Wait(0), 0);
    EXPECT_EQ(thread->State(), -1);
    EXPECT_EQ(thread->Wait(0), 0);
}

TEST(PlatformThread, DestructionWaitsForTheCallback)
{
    GatedCallback callback;
    auto* thread = new PlatformThread;
    QuellarPtr<PlatformThreadInterface> holder(thread);
    ASSERT_EQ(holder->Start(&callback, nullptr, 3, nullptr), 0);
    WaitUntil(callback.started);
    callback.gate.Set();
    holder = nullptr;
    EXPECT_TRUE(callback.returned.load());
}

TEST(PlatformThread, TerminateLetsTheThreadGoAndReportsFailure)
{
    static GatedCallback callback; // outlives the detached thread
    QuellarPtr<PlatformThreadInterface> thread(new PlatformThread);
    ASSERT_EQ(thread->Start(&callback, nullptr, 3, "detached"), 0);
    WaitUntil(callback.started);
    EXPECT_EQ(thread->Terminate(), -1);
    EXPECT_EQ(thread->State(), -1);
    callback.gate.Set();
    thread = nullptr;
    WaitUntil(callback.returned);
}

TEST(PlatformSignal, AutoResetEvent)
{
    QuellarPtr<PlatformSignalInterface> signal(new PlatformSignal);
    EXPECT_EQ(signal->QueryInterface(29), signal.get());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signal->Wait(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    signal->Set();
    EXPECT_EQ(signal->Wait(-1), 3);
    EXPECT_EQ(signal->Wait(10), 0);

    start = std::chrono::steady_clock::now();
    signal->Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}
