/*
 * Checks an allocator that sits between a producer and a downstream receiver, handing out sample
 * buffers from its own pool or passing on loans from a receiver that lends. The tests connect a
 * FakeReceiver, ask for buffers with Request4, send samples with Receive, then compare what the
 * receiver recorded with the number of buffers left in the pool. The last test covers a separate
 * state object that two creations share.
 */
#include "mediaproc/output/DestMediaAllocator.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

class DestMediaAllocatorTest : public MediaprocFixture {
protected:
    QuellarPtr<MediaReceiverExInterface> MakeAllocator()
    {
        return Create<MediaReceiverExInterface>(MediaInterfaceIds::DestMediaAllocator);
    }
    static DestMediaAllocator* Of(const QuellarPtr<MediaReceiverExInterface>& allocator)
    {
        // The downcast holds only for a pointer that came from MakeAllocator, since nothing checks
        // the type at run time.
        return static_cast<DestMediaAllocator*>(allocator.get());
    }
    static void Connect(MediaReceiverExInterface* allocator, FakeReceiver* downstream)
    {
        // The result of ConnectOutput is dropped here, so a test that needs the downstream's
        // answer calls ConnectOutput itself.
        QueryAs<MediaOutputConnectInterface>(allocator)->ConnectOutput(downstream);
    }
};

TEST_F(DestMediaAllocatorTest, WithoutDownstreamNothingIsLentOrPassed)
{
    auto allocator = MakeAllocator();
    ASSERT_TRUE(allocator);
    QuellarPtr<> buffer;
    uint32_t flags = 0;
    EXPECT_EQ(allocator->Request4(buffer, 64, nullptr, &flags), Result::Failed);
    EXPECT_FALSE(buffer);
    const uint8_t data[4] = {};
    EXPECT_EQ(allocator->Receive(data, 4, 0, 0), Result::NotConfigured);
    // Starting at -1 shows that the failing call still writes zero to its first output.
    int32_t a = -1, b = -1;
    EXPECT_EQ(allocator->Request2(&a, &b), Result::Failed);
    EXPECT_EQ(a, 0);
}

TEST_F(DestMediaAllocatorTest, OwnBuffersLoseTheLentFlagsAndAtMostTwoFreeOnesStay)
{
    auto allocator = MakeAllocator();
    QuellarPtr<FakeReceiver> downstream(new FakeReceiver(false));
    Connect(allocator.get(), downstream.get());
    std::vector<QuellarPtr<>> held;
    // Holding every buffer keeps the pool from handing one out twice, so it has to grow to four.
    for (int32_t i = 0; i < 4; ++i) {
        QuellarPtr<> buffer;
        uint32_t flags = 0xFFF;
        ASSERT_EQ(allocator->Request4(buffer, 100, nullptr, &flags), 0);
        // The three bits of 0x700 are taken out and the rest stay: 0xFFF becomes 0x8FF.
        EXPECT_EQ(flags, 0x8FFu);
        ASSERT_TRUE(DataOf(buffer));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(DataOf(buffer)) % 32, 0u);
        held.push_back(std::move(buffer));
    }
    EXPECT_EQ(Of(allocator)->PoolCount(), 4);
    // The pool still counts the buffer after the test lets go of it, so the bytes behind this
    // plain pointer outlast held.clear().
    uint8_t* sent = DataOf(held[0]);
    sent[0] = 42;
    held.clear();
    ASSERT_EQ(allocator->Receive(sent, 100, 7, SampleFlags::ReferencePicture | 0x4), 0);
    ASSERT_EQ(downstream->received.size(), 1u);
    EXPECT_EQ(downstream->received[0].bytes[0], 42);
    EXPECT_EQ(downstream->received[0].start, 7);
    // The picture lies in an own buffer, so it is nobody's reference picture downstream.
    EXPECT_EQ(downstream->received[0].flags, 0x4u);
    EXPECT_EQ(Of(allocator)->PoolCount(), 2);
}

TEST_F(DestMediaAllocatorTest, ALendingDownstreamIsAskedFirstAndTheOwnPoolGoes)
{
    auto allocator = MakeAllocator();
    QuellarPtr<FakeReceiver> lender(new FakeReceiver(true));
    Connect(allocator.get(), lender.get());
    // A downstream that lends but refuses this request makes the allocator fall back to its own
    // pool, with the lent bits cleared from the flags.
    lender->refuseLoans = true;
    QuellarPtr<> own;
    uint32_t flags = 0x700;
    ASSERT_EQ(allocator->Request4(own, 64, nullptr, &flags), 0);
    EXPECT_EQ(flags, 0u);
    own = nullptr;
    EXPECT_EQ(Of(allocator)->PoolCount(), 1);

    // Once a loan succeeds the caller gets the lender's very object, not a copy, and the free own
    // buffer left from the refusal is dropped.
    lender->refuseLoans = false;
    QuellarPtr<> borrowed;
    ASSERT_EQ(allocator->Request4(borrowed, 64, nullptr, &flags), 0);
    ASSERT_EQ(lender->lent.size(), 1u);
    EXPECT_EQ(borrowed.get(), lender->lent.back().get());
    EXPECT_EQ(flags, SampleFlags::LentBuffer);
    EXPECT_EQ(Of(allocator)->PoolCount(), 0);
    int32_t a = 0, b = 0;
    EXPECT_EQ(allocator->Request2(&a, &b), 0);
    EXPECT_EQ(b, 6);

    // A new downstream is told the end of the old one.
    QuellarPtr<FakeReceiver> next(new FakeReceiver(false));
    Connect(allocator.get(), next.get());
    EXPECT_EQ(lender->disconnects, 1);
}

TEST_F(DestMediaAllocatorTest, AKnownTypeReachesANewDownstream)
{
    auto allocator = MakeAllocator();
    auto type = BitmapType(32, 8, 8);
    // With no downstream yet, the type is accepted and kept. Connecting later hands on the same
    // object, and the receiver's refusal of -8 becomes the result of ConnectOutput.
    EXPECT_EQ(allocator->SetInputType(type.get()), 0);
    QuellarPtr<FakeReceiver> downstream(new FakeReceiver(false));
    downstream->typeResult = -8;
    EXPECT_EQ(Of(allocator)->ConnectOutput(downstream.get()), -8);
    EXPECT_EQ(downstream->inputType.get(), static_cast<MediaFormatInterface*>(type.get()));
}

TEST_F(DestMediaAllocatorTest, DirectScreenAccessStateIsShared)
{
    auto first = Create<DirectScreenAccessInterface>();
    auto second = Create<DirectScreenAccessInterface>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->SetValue(DirectScreenAccessInterface::kSuspended), 0);
    EXPECT_EQ(second->GetValue(), DirectScreenAccessInterface::kSuspended);
    // Activity follows the count and not the value: suspended with no count is inactive, and
    // adding one makes it active while the value stays as it was.
    EXPECT_EQ(second->IsActive(), 0);
    first->AddCount(1);
    EXPECT_EQ(second->IsActive(), 1);
}
