/*
 * Tests how the media operations join a producing stage to a receiving one: which type is agreed
 * on, whether an allocator is put in between, and whether render flags allow the link. Fake stages
 * record the types and connections they are given, and their public fields switch optional views
 * and refusals on and off. A separate fixture replaces the task memory with a counting one to
 * follow who owns a media type's format block. Objects made by the class registry are out of the
 * tests' reach, so those fakes report through static members, which must be reset before use.
 */
#include "services/small/SmallServiceInterfaces.h"
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A receiving stage; it may prefer (338) another type for whatever is offered.
class FakeReceiver final
    : public ObjectBase
    , public MediaReceiverInterface
    , public PreferredMediaTypeInterface
    , public RenderFlagsInterface {
public:
    FakeReceiver()
        : MediaReceiverInterface(ownRefBlock())
        , PreferredMediaTypeInterface(ownRefBlock())
        , RenderFlagsInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Two of the views depend on the fields: the preference is offered only while preferred is
    // set, and render flags only while flags is not negative. A test can thus play a receiver that
    // lacks either one.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaReceiverInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == PreferredMediaTypeInterface::kId && preferred)
            return static_cast<PreferredMediaTypeInterface*>(this);
        if (id == RenderFlagsInterface::kId && flags >= 0)
            return static_cast<RenderFlagsInterface*>(this);
        return nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        // Entered before the verdict, so a refused type is in the list too. The pointers carry no
        // reference and serve for identity checks.
        inputTypes.push_back(type);
        return type == refused ? -30 : 0;
    }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return 0; }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface*) override
    {
        out = preferred;
        return out;
    }
    ResultCode GetRenderFlags(uint32_t* out) override
    {
        *out = static_cast<uint32_t>(flags);
        return 0;
    }

    QuellarPtr<MediaFormatInterface> preferred;
    // While this is null, a real type is accepted whatever it is.
    MediaFormatInterface* refused = nullptr;
    int32_t flags = -1;
    std::vector<MediaFormatInterface*> inputTypes;
};

// A producing stage with its output-type view and an optional render-flags verdict (649).
class FakeSource final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public RenderFlagsCheckInterface {
public:
    FakeSource()
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , RenderFlagsCheckInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaOutputConnectInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        // The value 1 doubles as "has no such view", so by default the operations find no flag
        // check on this source.
        if (id == RenderFlagsCheckInterface::kId && verdict != 1)
            return static_cast<RenderFlagsCheckInterface*>(this);
        return nullptr;
    }

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override
    {
        connected = downstream;
        // The downstream may be an allocator made during the connection that nobody else holds;
        // this reference keeps it alive for the test's later queries.
        connectedHeld.Assign(downstream);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = current;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface* type) override
    {
        outputTypes.push_back(type);
        return setResult;
    }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = offered;
        return out;
    }
    ResultCode CheckRenderFlags(uint32_t flags) override
    {
        checkedFlags = flags;
        return verdict;
    }

    // A -2 from SetOutputType does not end a connection attempt, unlike -30, so by default the
    // receiver's answer decides.
    ResultCode setResult = -2;
    ResultCode verdict = 1;
    uint32_t checkedFlags = 0;
    QuellarPtr<MediaFormatInterface> current;
    QuellarPtr<QuellarSmartArray> offered;
    MediaReceiverInterface* connected = nullptr;
    QuellarPtr<MediaReceiverInterface> connectedHeld;
    std::vector<MediaFormatInterface*> outputTypes;
};

// Stands in for the destination allocator (321): records what it was attached to.
class FakeAllocator final
    : public ObjectBase
    , public MediaReceiverExInterface
    , public MediaOutputConnectInterface
    , public ClassInfoView<"DestMediaAllocator", 321> {
public:
    FakeAllocator()
        : MediaReceiverExInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 321 || id == MediaReceiverInterface::kId || id == MediaReceiverExInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaReceiverExInterface*>(this);
        if (id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override { return 0; }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode Request4(QuellarPtr<>&, int32_t, Ticks*, uint32_t*) override { return NotImplementedStub(); }
    ResultCode Request2(int32_t*, int32_t*) override { return NotImplementedStub(); }
    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override
    {
        attached = downstream;
        return 0;
    }

    // Static because the instance is made by the registry. It keeps its value from one test to the
    // next, so set it to null before connecting.
    static inline MediaReceiverInterface* attached = nullptr;
};

class StageConnectionTest : public MediaFixture {
protected:
    QuellarPtr<MediaTypeInterface> Pcm(uint32_t rate)
    {
        // Two channels of 16 bits make a block of 4 bytes, so the byte rate is rate * 4: for 44100
        // it is 176400. The buffer ends with this function, and the type must not depend on it
        // afterwards.
        std::vector<uint8_t> wave = WaveFormat(kWaveTagPcm, 2, rate, 16, 4, rate * 4);
        QuellarPtr<MediaTypeInterface> type;
        types->NewAudioType(type, 4, wave.data(), nullptr);
        return type;
    }

    // The fakes hold media types: they go before the services object does.
    void TearDown() override
    {
        receiverHeld = nullptr;
        sourceHeld = nullptr;
        MediaFixture::TearDown();
    }

    // The plain pointer gives access to the fake's fields while the smart pointer below owns it.
    // The plain one has to be declared first, as it initialises the owner, and it is no longer
    // valid after TearDown.
    FakeReceiver* receiver = new FakeReceiver;
    QuellarPtr<MediaReceiverInterface> receiverHeld {receiver};
    FakeSource* source = new FakeSource;
    QuellarPtr<MediaOutputConnectInterface> sourceHeld {source};
};

TEST_F(StageConnectionTest, APreferredTypeRefusedByTheSourceEndsTheAttempt)
{
    QuellarPtr<MediaTypeInterface> offered = Pcm(44100);
    receiver->preferred = Pcm(32000);
    source->setResult = -30;
    MediaReceiverInterface* into = receiver;
    MediaOutputConnectInterface* from = source;
    // The preferred type takes the place of the offered one and goes to the source first. With -30
    // the attempt ends there: the offered type is not tried as a fallback, and the receiver is not
    // asked.
    EXPECT_EQ(ops->ConnectWithType(offered.get(), into, from), -30);
    ASSERT_EQ(source->outputTypes.size(), 1u);
    EXPECT_EQ(source->outputTypes[0], receiver->preferred.get());
    EXPECT_TRUE(receiver->inputTypes.empty());

    source->setResult = -2;
    source->outputTypes.clear();
    // With -2 from the source the attempt goes on, and the receiver gets its own preferred type,
    // not the offered one.
    EXPECT_EQ(ops->ConnectWithType(offered.get(), into, from), 0);
    ASSERT_EQ(receiver->inputTypes.size(), 1u);
    EXPECT_EQ(receiver->inputTypes[0], receiver->preferred.get());
}

TEST_F(StageConnectionTest, WithoutPreferenceTheOfferedTypeIsSetOnBothSides)
{
    QuellarPtr<MediaTypeInterface> offered = Pcm(44100);
    EXPECT_EQ(ops->ConnectWithType(offered.get(), receiver, source), 0);
    ASSERT_EQ(receiver->inputTypes.size(), 1u);
    EXPECT_EQ(receiver->inputTypes[0], offered.get());
    ASSERT_EQ(source->outputTypes.size(), 1u);
    EXPECT_EQ(source->outputTypes[0], offered.get());
    // A null type is refused with -1.
    EXPECT_EQ(ops->ConnectWithType(nullptr, receiver, source), -1);
}

TEST_F(StageConnectionTest, OfferedTypesAreTriedInOrder)
{
    QuellarPtr<MediaTypeInterface> first = Pcm(48000);
    QuellarPtr<MediaTypeInterface> second = Pcm(44100);
    source->offered = Create<QuellarSmartArray>();
    ASSERT_TRUE(source->offered);
    source->offered->Add(first.get());
    source->offered->Add(second.get());
    // The receiver turns down the 48000 type with -30, so the operation has to move on to the
    // 44100 one and report that as chosen.
    receiver->refused = first.get();
    QuellarPtr<MediaFormatInterface> chosen;
    EXPECT_EQ(ops->ConnectWithOfferedTypes(source, receiver, &chosen), 0);
    // Both sides are brought to the common base, since the two pointers have different static
    // types.
    EXPECT_EQ(static_cast<InterfaceView*>(chosen.get()), static_cast<InterfaceView*>(second.get()));

    source->offered = Create<QuellarSmartArray>();
    EXPECT_EQ(ops->ConnectWithOfferedTypes(source, receiver, &chosen), -1);
    // chosen still held the 44100 type from the call before; a failed attempt must clear it.
    EXPECT_FALSE(chosen);
}

TEST_F(StageConnectionTest, ConnectStagesThroughANewOutputPath)
{
    // Makes the registry produce the fake for class 321 while this test runs.
    ScopedClassOverride allocator(321, 0, &MakeObject<FakeAllocator>);
    FakeAllocator::attached = nullptr;
    source->current = Pcm(44100);
    // The chain becomes source, allocator, receiver: the new allocator is attached to the
    // receiver, and the source is connected to the allocator in place of the receiver.
    EXPECT_EQ(ops->ConnectStages(source, receiver, 1, 0, nullptr, 0), 0);
    EXPECT_EQ(FakeAllocator::attached, static_cast<MediaReceiverInterface*>(receiver));
    ASSERT_TRUE(source->connected);
    // FakeReceiver does not answer 321, so a non-null view shows that the source got the
    // allocator.
    EXPECT_TRUE(source->connected->QueryInterface(321));

    // A downstream that is an allocator is its own path.
    FakeAllocator* existing = new FakeAllocator;
    QuellarPtr<MediaReceiverExInterface> existingHeld(existing);
    QuellarPtr<MediaReceiverInterface> path;
    ops->GetOutputPath(path, static_cast<MediaReceiverExInterface*>(existing));
    // Compared as addresses of the same base, so equality means the very same object came back and
    // no second allocator was made.
    EXPECT_EQ(static_cast<InterfaceView*>(path.get()), static_cast<InterfaceView*>(static_cast<MediaReceiverExInterface*>(existing)));
}

TEST_F(StageConnectionTest, RenderFlagsVerdicts)
{
    struct Case {
        int32_t targetFlags;
        ResultCode verdict;
        ResultCode expected;
    };
    // Flags of -1 hide the receiver's view and verdict 1 hides the source's, and either gives 1
    // because there is nothing to compare. With both present, 0 and -1 come back as they are,
    // while -2 turns into 1.
    for (const Case& c : {Case {-1, 0, 1}, Case {5, 1, 1}, Case {5, 0, 0}, Case {5, -1, -1}, Case {5, -2, 1}}) {
        receiver->flags = c.targetFlags;
        source->verdict = c.verdict;
        EXPECT_EQ(ops->CheckRenderFlags(static_cast<MediaOutputConnectInterface*>(source),
                      static_cast<MediaReceiverInterface*>(receiver)),
            c.expected)
            << c.targetFlags << "/" << c.verdict;
    }
    receiver->flags = 5;
    source->verdict = -1;
    source->current = Pcm(44100);
    EXPECT_EQ(ops->ConnectStages(source, receiver, 0, 0, nullptr, 1), -1);
    // The check comes before the connection: on verdict -1 the source has not been connected at
    // all.
    EXPECT_EQ(source->connected, nullptr);
    source->verdict = 0;
    EXPECT_EQ(ops->ConnectStages(source, receiver, 0, 0, nullptr, 1), 0);
    // Here no allocator is put in between; the source gets the receiver itself.
    EXPECT_EQ(source->connected, static_cast<MediaReceiverInterface*>(receiver));
    // The value passed to the source's check is the one the receiver gave out.
    EXPECT_EQ(source->checkedFlags, 5u);
}

// Counts the task-memory blocks of the media services.
class CountingTaskMemory final
    : public ObjectBase
    , public TaskMemoryInterface
    , public ClassInfoView<"QuellarCOMEmul", 34, 1> {
public:
    CountingTaskMemory()
        : TaskMemoryInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TaskMemoryInterface::kId || id == kAnyInterfaceId)
            return static_cast<TaskMemoryInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode CheckGuid(Guid) override { return 0; }
    void* Alloc(size_t size) override
    {
        ++allocated;
        return std::malloc(size);
    }
    int32_t Free(void* block) override
    {
        // Counts calls, not blocks, so releasing the same block twice would show as a count above
        // that of the allocations.
        ++freed;
        std::free(block);
        return 0;
    }

    static inline int allocated = 0;
    static inline int freed = 0;
};

class MediaTypeOwnershipTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        // Replace needs the entry the base has just registered, so it follows the base call. The
        // counters are static and are set to zero here, before the services start, to leave out
        // what earlier tests counted.
        registry.Replace(TaskMemoryInterface::kId, 0, &MakeObject<CountingTaskMemory>);
        CountingTaskMemory::allocated = 0;
        CountingTaskMemory::freed = 0;
    }
};

TEST_F(MediaTypeOwnershipTest, AnObjectFreesItsOwnBlockCopyOnce)
{
    std::vector<uint8_t> wave = WaveFormat(kWaveTagPcm, 2, 44100, 16, 4, 176400);
    // A second copy to compare with at the end, as the type is built over wave itself.
    const std::vector<uint8_t> original = wave;
    MediaTypeRecord source = RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, wave);
    {
        QuellarPtr<MediaTypeInterface> type = FromRecord(source);
        ASSERT_TRUE(type);
        // The type must hold a block of its own; one allocation and no release so far show that it
        // was copied once.
        EXPECT_NE(type->GetRecord()->pbFormat, wave.data());
        EXPECT_EQ(CountingTaskMemory::allocated, 1);
        EXPECT_EQ(CountingTaskMemory::freed, 0);
    }
    // Leaving the scope drops the last reference, and the one allocated block is released once.
    // The caller's buffer has not been changed.
    EXPECT_EQ(CountingTaskMemory::freed, 1);
    EXPECT_EQ(wave, original);
}

} // namespace
