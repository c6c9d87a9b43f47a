/*
 * Drives one data buffer through its many interfaces: reading, peeking, writing, seeking,
 * presenting another buffer and filling itself from a stream. The views obtained from it act on
 * the same object, so a write through one moves the position seen by the others. Failing calls are
 * checked for their code and often also for what they leave behind. The ReadAll tests use a
 * scripted source to bring about short reads, waits, failures and cancellation.
 */
#include "services/stream/QuellarDataBuffer.h"
#include "services/stream/StreamAdapterInterfaces.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <chrono>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

class DataBufferTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        // The base comes first because Create needs the services it starts. TearDown goes the
        // other way and lets go of the buffer while they still run.
        ServicesLibraryFixture::SetUp();
        buffer = Create<DataBufferInterface>();
        ASSERT_TRUE(buffer);
    }
    void TearDown() override
    {
        buffer = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    template<class T>
    QuellarPtr<T> View()
    {
        return QueryAs<T>(buffer);
    }

    QuellarPtr<DataBufferInterface> buffer;
};

TEST_F(DataBufferTest, ReadsPeeksAndRefusesWhatLiesOutsideTheData)
{
    auto writer = View<RandomWriteStreamInterface>();
    auto seeker = View<SeekableStreamInterface>();
    auto info = View<StreamInfoInterface>();
    ASSERT_TRUE(writer && seeker && info);
    ASSERT_EQ(writer->Write("abcdef", 6), 0);
    EXPECT_EQ(buffer->GetPosition(), 6);
    ASSERT_EQ(seeker->Seek(0), 0);

    // Starts at -1 so that a count of 0 after a failure is known to have been written by the call.
    int32_t count = -1;
    uint8_t* pointer = nullptr;
    ASSERT_EQ(info->Peek(2, &count, &pointer, 0), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pointer), 2), "ab");
    EXPECT_EQ(info->Peek(2, &count, &pointer, 0), -1) << "a second peek before ReleasePeek";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(info->ReleasePeek(), 0);

    char read[8] = {};
    ASSERT_EQ(buffer->Read(read, 6, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(read, 6), "abcdef") << "the peek consumed nothing";

    count = -1;
    // Reading on at the end gives -4, while ReadAt outside the data gives -1. Two bytes at offset
    // 5 are refused whole, since only one is there, and not cut short.
    EXPECT_EQ(buffer->Read(read, 1, &count), -4);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer->ReadAt(read, 1, 6), -1);
    EXPECT_EQ(buffer->ReadAt(read, 2, 5), -1);
    EXPECT_EQ(buffer->ReadAt(read, 1, -1), -1);
    EXPECT_EQ(buffer->ReadAt(read, 1, 5), 0);
    EXPECT_EQ(read[0], 'f');
    EXPECT_EQ(buffer->Read(read, -1, &count), -1);
    EXPECT_EQ(writer->SetLength(0x7FFFFFFF), -1);
    EXPECT_EQ(writer->SetLength(-1), -1);
    // The position is 6, so going back 7 would lie before the start. The refused call leaves the
    // position alone.
    EXPECT_EQ(buffer->SeekBack(buffer->GetPosition() + 1), -1);
    EXPECT_EQ(buffer->GetPosition(), 6);
    // The end itself, 6, is a valid place to seek to; one past it is not.
    EXPECT_EQ(seeker->Seek(7), -1);
    EXPECT_EQ(seeker->Seek(6), 0);
    EXPECT_EQ(buffer->GetDataSize(), 6);
}

TEST_F(DataBufferTest, PeekRefusesOverflowingSizesAndBadMasksAndAligns)
{
    auto info = View<StreamInfoInterface>();
    ASSERT_EQ(buffer->CopyIn("0123456789", 10), 0);
    // Taken after CopyIn, whose own allocations must not count.
    const int64_t before = services().memory().allocationCalls();
    struct Case {
        int32_t size;
        int32_t alignMask;
    };
    // 0x7FFFFFF0 and its mask are each possible, but their sum exceeds 31 bits. A mask must be a
    // power of two less one, so 6 is refused, and so are negative sizes and masks.
    for (const Case& c : { Case { 0x7FFFFFF0, 0x3FFFFFFF }, Case { 0x7FFFFFFF, 0 }, Case { -1, 0 },
             Case { 4, 6 }, Case { 4, -1 } }) {
        int32_t count = -1;
        // Any value other than null will do, to show that the refusal clears it. It is never
        // followed.
        uint8_t* pointer = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(info->Peek(c.size, &count, &pointer, c.alignMask), -13) << c.size << " " << c.alignMask;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(pointer, nullptr);
    }
    EXPECT_EQ(services().memory().allocationCalls(), before) << "a refused peek allocates nothing";

    int32_t count = 0;
    uint8_t* pointer = nullptr;
    // A mask of 63 asks for an address that is a multiple of 64.
    ASSERT_EQ(info->Peek(4, &count, &pointer, 63), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) & 63, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pointer), 4), "0123");
    info->ReleasePeek();

    // At the end the peek fails with Read's -4 and holds nothing, so the next one works.
    View<SeekableStreamInterface>()->Seek(10);
    EXPECT_EQ(info->Peek(4, &count, &pointer, 0), -4);
    EXPECT_EQ(pointer, nullptr);
    // Two bytes are left at position 8, so a peek for four succeeds and reports 2.
    View<SeekableStreamInterface>()->Seek(8);
    EXPECT_EQ(info->Peek(4, &count, &pointer, 0), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(DataBufferTest, WritesOverwriteInsideAndGrowPastTheEnd)
{
    auto writer = View<RandomWriteStreamInterface>();
    ASSERT_EQ(writer->Write("abcdef", 6), 0);
    View<SeekableStreamInterface>()->Seek(2);
    // Replaces two bytes inside the data, so the length stays 6 and the position becomes 4.
    ASSERT_EQ(writer->Write("XY", 2), 0);
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("abXYef"));
    // Three bytes from offset 5 replace the f and add two more, giving length 8. WriteAt also
    // moves the position, to the end of what it wrote.
    ASSERT_EQ(writer->WriteAt("123", 3, 5), 0);
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("abXYe123"));
    EXPECT_EQ(buffer->GetPosition(), 8);
    EXPECT_EQ(writer->Write(nullptr, 3), -1);
    EXPECT_EQ(writer->Write("a", 0), -1);
    EXPECT_EQ(writer->WriteAt("a", 1, -1), -1);
    // Cutting the data to 3 bytes pulls the position back from 8 to 3, which is where the small
    // writes below go on.
    ASSERT_EQ(writer->SetLength(3), 0);
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("abX"));
    EXPECT_EQ(buffer->GetPosition(), 3);

    // Many small writes keep every byte through the reallocations.
    Bytes expected = BytesOf("abX");
    for (int i = 0; i < 5000; ++i) {
        // The low byte of i * 7, so that neighbouring bytes differ and a lost or moved one shows.
        const uint8_t byte = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(writer->Write(&byte, 1), 0);
        expected.push_back(byte);
    }
    EXPECT_EQ(ContentsOf(*buffer), expected);
    buffer->SetGrowthFlags(3);
    EXPECT_EQ(ContentsOf(*buffer), expected) << "contents are kept whatever the flags";
    ASSERT_EQ(buffer->SetSize(6000), 0);
    // Only the first 5003 bytes are compared; nothing is claimed about those that SetSize added.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer->GetData()));
}

TEST_F(DataBufferTest, SizesThatCannotBeStoredLeaveTheBufferAsItWas)
{
    ASSERT_EQ(buffer->CopyIn("keep", 4), 0);
    EXPECT_EQ(buffer->SetSize(0x7FFFFFFF), -1);
    EXPECT_EQ(buffer->SetSize(-1), -1);
    // The offset alone fits in 31 bits, but the end of the write, offset plus one byte, does not.
    EXPECT_EQ(View<RandomWriteStreamInterface>()->WriteAt("x", 1, 0x7FFFFFFF), -1);

    // A source announcing 2 GB (a network length) is refused before anything is read.
    SourceHandle source(BytesOf("abc"));
    source->seekable = true;
    // The source holds three bytes, yet its announced size alone decides.
    source->announcedSize = 0x7FFFFFFF;
    EXPECT_EQ(buffer->ReadAll(source.view()), -1);
    EXPECT_EQ(source->reads.load(), 0);
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("keep"));
}

TEST_F(DataBufferTest, CountsSinceTheSavedPositionAndMinusOneBehindIt)
{
    ASSERT_EQ(buffer->CopyIn("0123456789abcdef", 16), 0);
    int32_t count = 0;
    ASSERT_EQ(buffer->Read(nullptr, 4, &count), 0);
    EXPECT_EQ(count, 4) << "a null buffer skips";
    // Saves position 4. Reading 10 more gives a distance of 10, and going back 11 from 14 lands on
    // 3, before the saved place, which is reported as -1 and not as a negative distance.
    buffer->SavePosition();
    buffer->Read(nullptr, 10, &count);
    EXPECT_EQ(buffer->BytesSinceSaved(), 10);
    ASSERT_EQ(buffer->SeekBack(11), 0);
    EXPECT_EQ(buffer->BytesSinceSaved(), -1);

    auto info = View<StreamInfoInterface>();
    EXPECT_EQ(info->GetKind(), 2);
    EXPECT_EQ(info->GetAvailable(), 13);
    // IsEnd asks about a distance from the position: 13 bytes remain, so 12 stops short of the end
    // and 13 reaches it.
    EXPECT_EQ(info->IsEnd(12), 0);
    EXPECT_EQ(info->IsEnd(13), 1);
    // Skipping too far is no error: the count tells that just 13 bytes were passed.
    EXPECT_EQ(info->Skip(100, &count), 0);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(info->GetPosition64(), 16);
}

// Length decides before content, so "zz" comes before "aaa". Bytes are compared only between equal
// lengths.
TEST_F(DataBufferTest, ComparesShorterFirstThenByBytes)
{
    auto comparator = View<ComparatorInterface>();
    auto zz = MakeBuffer(BytesOf("zz"));
    auto aaa = MakeBuffer(BytesOf("aaa"));
    auto aab = MakeBuffer(BytesOf("aab"));
    auto aaa2 = MakeBuffer(BytesOf("aaa"));
    EXPECT_EQ(comparator->Compare(zz.get(), aaa.get()), -1);
    EXPECT_EQ(comparator->Compare(aaa.get(), zz.get()), 1);
    EXPECT_EQ(comparator->Compare(aaa.get(), aab.get()), -1);
    EXPECT_EQ(comparator->Compare(aab.get(), aaa.get()), 1);
    EXPECT_EQ(comparator->Compare(aaa.get(), aaa2.get()), 0);
}

TEST_F(DataBufferTest, PresentsAnotherBufferAndCopiesItBeforeAWrite)
{
    auto presented = MakeBuffer(BytesOf("shared"));
    ASSERT_EQ(buffer->SetSourceObject(presented.get()), 0);
    // Equal data pointers show that the bytes are shared at this point and not copied.
    EXPECT_EQ(buffer->GetData(), presented->GetData());
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("shared"));
    // A buffer can't present itself.
    EXPECT_EQ(buffer->SetSourceObject(buffer.get()), -13);

    View<SeekableStreamInterface>()->Seek(6);
    // The write must first give the buffer its own copy, since writing through the shared bytes
    // would change the other one.
    ASSERT_EQ(View<RandomWriteStreamInterface>()->Write("!", 1), 0);
    EXPECT_EQ(ContentsOf(*buffer), BytesOf("shared!"));
    EXPECT_EQ(ContentsOf(*presented), BytesOf("shared")) << "the presented buffer never changes";

    // A presented buffer that shrinks afterwards is never read past its end.
    auto other = MakeBuffer(BytesOf("0123456789"));
    ASSERT_EQ(buffer->SetSourceObject(other.get()), 0);
    // The size is checked when reading and not remembered from SetSourceObject, so four bytes are
    // refused and the two that remain can be read.
    other->SetSize(2);
    char bytes[10];
    EXPECT_EQ(buffer->ReadAt(bytes, 4, 0), -1);
    EXPECT_EQ(buffer->ReadAt(bytes, 2, 0), 0);
}

// Before an origin is set the answer is an empty string object, not null. Any object can then be
// set, here a data buffer, and the same one comes back.
TEST_F(DataBufferTest, AnswersAnEmptyOriginUntilOneIsSet)
{
    QuellarPtr<> origin;
    View<StreamOriginInterface>()->GetOrigin(origin);
    auto text = QueryAs<QuellarUString>(origin);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->length(), 0);
    auto url = MakeBuffer(BytesOf("x"));
    EXPECT_EQ(View<StreamOriginSetterInterface>()->SetOrigin(url.get()), 0);
    View<StreamOriginInterface>()->GetOrigin(origin);
    EXPECT_EQ(origin.get(), static_cast<InterfaceView*>(url.get()));
}

// ReadAll

TEST_F(DataBufferTest, ReadAllTakesTheRestOfASeekableStreamAndReplacesTheContents)
{
    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = static_cast<uint8_t>(i);
    auto file = Create<MemoryBufferInterface>();
    ASSERT_TRUE(file);
    file->SetBlock(hundred.data(), 100);
    // Reading starts at the source's own position, so 60 bytes arrive, 40 to 99.
    QueryAs<SeekableStreamInterface>(file)->Seek(40);
    ASSERT_EQ(buffer->CopyIn("old contents", 12), 0);
    ASSERT_EQ(buffer->ReadAll(file.get()), 0);
    EXPECT_EQ(ContentsOf(*buffer), Bytes(hundred.begin() + 40, hundred.end()));

    // A source that can tell its size and one that can't must give the same result. The old
    // contents are longer than the new, so a leftover "z" would show.
    for (bool seekable : { false, true }) {
        SourceHandle source(BytesOf("ab"));
        source->seekable = seekable;
        ASSERT_EQ(buffer->CopyIn("xyz", 3), 0);
        EXPECT_EQ(buffer->ReadAll(source.view()), 0);
        EXPECT_EQ(ContentsOf(*buffer), BytesOf("ab")) << "seekable " << seekable;
    }
    EXPECT_EQ(buffer->ReadAll(nullptr), -1);
}

TEST_F(DataBufferTest, ReadAllKeepsOnlyTheBytesReallyReadWhenASizedSourceFails)
{
    SourceHandle source(Bytes(100, 'q'));
    source->seekable = true;
    // The source delivers 16, 16 and 8 bytes and then fails. The error is returned, but the buffer
    // keeps those 40 bytes, not the 100 that were announced.
    source->failAt = 40;
    source->piece = 16;
    EXPECT_EQ(buffer->ReadAll(source.view()), -1);
    EXPECT_EQ(buffer->GetDataSize(), 40);
    EXPECT_EQ(ContentsOf(*buffer), Bytes(40, 'q'));

    // A sized source that ends early at a live end (0 with nothing) stops there too.
    SourceHandle live(Bytes(30, 'l'));
    live->seekable = true;
    live->announcedSize = 100;
    live->endResult = 0;
    EXPECT_EQ(buffer->ReadAll(live.view()), 0);
    EXPECT_EQ(ContentsOf(*buffer), Bytes(30, 'l'));

    // A source that announces nothing still answers for itself: empty, or failed.
    for (const ResultCode end : { Result::EndOfData, Result::Failed }) {
        SourceHandle empty(Bytes {});
        empty->seekable = true;
        empty->endResult = end;
        // A normal end of data counts as success with nothing read, while a failure is passed on
        // unchanged.
        EXPECT_EQ(buffer->ReadAll(empty.view()), end == Result::EndOfData ? 0 : end);
        EXPECT_EQ(buffer->GetDataSize(), 0);
    }
}

TEST_F(DataBufferTest, ReadAllWaitsAfterEmptyReadsThatContinueAndEndsAtALiveEnd)
{
    struct Case {
        const char* name;
        std::vector<ResultCode> emptyAnswers;
        ResultCode endResult;
        size_t expectedBytes;
        // A lower bound only, as a waiting thread may wake late. Two empty answers take at least
        // 20 ms, while 0 without bytes ends the reading at the first call.
        std::chrono::milliseconds atLeast;
    };
    const Bytes data = BytesOf(std::string(9000, 'd'));
    const Case cases[] = {
        { "not ready twice", { -16, -16 }, -4, data.size(), std::chrono::milliseconds(20) },
        { "14 with no bytes twice", { 14, 14 }, -4, data.size(), std::chrono::milliseconds(20) },
        { "0 with no bytes", { 0 }, -4, 0, std::chrono::milliseconds(0) },
    };
    for (const Case& c : cases) {
        SourceHandle source(data);
        source->emptyAnswers.assign(c.emptyAnswers.begin(), c.emptyAnswers.end());
        source->endResult = c.endResult;
        // Measures real time, because the waits under test happen on the running thread.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(buffer->ReadAll(source.view()), 0) << c.name;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(static_cast<size_t>(buffer->GetDataSize()), c.expectedBytes) << c.name;
        EXPECT_GE(elapsed, c.atLeast) << c.name;
        if (c.expectedBytes == 0) {
            EXPECT_EQ(source->reads.load(), 1) << c.name << ": ends at once";
        }
    }
}

TEST_F(DataBufferTest, ReadAllStopsWithMinusSixAfterACancelFromAnotherThread)
{
    for (bool seekable : { false, true }) {
        // Cancellation is permanent, so each case takes a new buffer.
        buffer = Create<DataBufferInterface>();
        SourceHandle source(Bytes(10, 'c'));
        source->seekable = seekable;
        source->announcedSize = 1000;
        source->emptyAnswers = { Result::NotReady };
        // The source never gets past its empty answer, so without the cancellation ReadAll would
        // not return.
        source->repeatEmptyAnswer = true;
        auto cancel = View<CancelInterface>();
        std::thread canceller([&] {
            // Waits for the second read, which proves that ReadAll is already in its loop and that
            // the cancellation hits it at work.
            while (source->reads.load() < 2)
                std::this_thread::yield();
            cancel->Cancel();
        });
        EXPECT_EQ(buffer->ReadAll(source.view()), -6) << "seekable " << seekable;
        // The thread refers to source and cancel, so it must end before the loop body lets them
        // go.
        canceller.join();
        const int32_t reads = source->reads.load();
        EXPECT_EQ(buffer->ReadAll(source.view()), -6);
        EXPECT_EQ(source->reads.load(), reads + 1) << "a cancelled buffer stops after its first read";
    }
}

} // namespace
