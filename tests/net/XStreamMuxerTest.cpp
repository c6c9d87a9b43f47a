/*
 * Tests the muxer by reading back the records it wrote to a memory file. Open brings a muxer with
 * one video and one audio stream into the data phase, Sample writes a dummy payload, and Items and
 * ItemsOf parse the output so far into records. The tests cover the order of phases, record forms,
 * compact times, the index, statistics and outputs with limited room. Tests that need another
 * setup create the muxer and its output themselves. Expected values are read at fixed byte
 * offsets, where byte 32 is the first after the record header.
 */
#include "tests/net/XStreamTestSupport.h"

#include <algorithm>
#include <limits>

namespace quellar::testing {
namespace {

constexpr Ticks kSecond = 10'000'000;
constexpr uint32_t kVideo = 1;
constexpr uint32_t kAudio = 2;

class XStreamMuxerTest : public XStreamFixture {
protected:
    void TearDown() override
    {
        // Both references are released before the base fixture's teardown, which runs earlier than
        // the destruction of these members.
        muxer_ = nullptr;
        output_ = nullptr;
        XStreamFixture::TearDown();
    }

    // A muxer over a memory file with a video and an audio stream, in the data phase.
    void Open(uint32_t flags, bool index = false)
    {
        // Fresh objects replace the old ones, so a test can call Open in a loop and each round
        // sees its own output alone.
        muxer_ = Create<XMuxerInterface>();
        output_ = Create<DataBufferInterface>();
        ASSERT_TRUE(muxer_ && output_);
        muxer_->SetFlags(flags);
        ASSERT_EQ(muxer_->SetOutput(output_.get()), 0);
        ASSERT_EQ(muxer_->Start(), 0);
        ASSERT_EQ(muxer_->AddStream(kVideo, VideoType().get(), nullptr, 0, 0), 0);
        ASSERT_EQ(muxer_->AddStream(kAudio, PcmType().get(), nullptr, 0, 0), 0);
        if (index) {
            // The index table is requested after the streams are added and before the data phase
            // begins.
            ASSERT_EQ(muxer_->WriteIndexTable(0), 0);
        }
        ASSERT_EQ(muxer_->BeginData(), 0);
    }

    ResultCode Sample(uint32_t stream, Ticks time, uint32_t flags, int32_t size = 3)
    {
        const std::vector<uint8_t> data(size_t(size), 0x5A);
        // The result is returned unchecked, because tests also expect refusals: 1 outside the data
        // phase, -1 for an unknown stream, -20 for too little room.
        return muxer_->WriteSample(stream, data.data(), size, time, flags);
    }

    // Parses the whole output anew on each call, so it also works while the muxer is still
    // writing.
    std::vector<XStreamItem> Items() { return WalkXStream(Contents(output_.get())); }

    std::vector<XStreamItem> ItemsOf(const Guid& type)
    {
        std::vector<XStreamItem> all = Items();
        std::vector<XStreamItem> chosen;
        std::copy_if(all.begin(), all.end(), std::back_inserter(chosen), [&](const XStreamItem& item) { return item.type == type; });
        return chosen;
    }

    QuellarPtr<XMuxerInterface> muxer_;
    QuellarPtr<DataBufferInterface> output_;
};

TEST_F(XStreamMuxerTest, WritesSamplesOnlyInTheDataPhase)
{
    muxer_ = Create<XMuxerInterface>();
    output_ = Create<DataBufferInterface>();
    muxer_->SetOutput(output_.get());
    muxer_->Start();
    muxer_->AddStream(kVideo, VideoType().get(), nullptr, 0, 0);
    const int32_t before = output_->GetDataSize();
    EXPECT_EQ(Sample(kVideo, 0, 0), 1);
    EXPECT_EQ(output_->GetDataSize(), before);
    muxer_->BeginData();
    EXPECT_EQ(Sample(7, 0, 0), -1);
    EXPECT_EQ(Sample(kVideo, 0, 0), 0);
    EXPECT_EQ(muxer_->GetSampleCount(), 1);
    EXPECT_EQ(muxer_->Finish(), 0);
    const int32_t finished = output_->GetDataSize();
    EXPECT_EQ(Sample(kVideo, kSecond, 0), 1);
    EXPECT_EQ(output_->GetDataSize(), finished);

    // Five records for one successful sample: the three refused writes left nothing in the file.
    const std::vector<XStreamItem> items = Items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].type == XStreamGuid::Header);
    EXPECT_TRUE(items[1].type == XStreamGuid::Info);
    EXPECT_TRUE(items[2].type == XStreamGuid::DataStart);
    EXPECT_TRUE(items[3].type == XStreamGuid::SampleMs);
    EXPECT_TRUE(items[4].type == XStreamGuid::End);
    QuellarPtr<QuellarUString> name;
    muxer_->GetFormatName(name);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::u16string(name->text(), size_t(name->length())), u"xfl");
}

TEST_F(XStreamMuxerTest, FullSampleRecordFormsFollowTheFlags)
{
    struct Case {
        uint32_t flags;
        Guid type;
    };
    for (const Case& c : {Case {0, XStreamGuid::SampleMs}, Case {XStreamFlags::Extended2, XStreamGuid::Sample}}) {
        Open(c.flags);
        // 912,345,678 ticks are 91,234.5678 ms. The millisecond form cuts this to 91234, while the
        // other form keeps the full tick value.
        const Ticks time = 90 * kSecond + 12'345'678;
        ASSERT_EQ(Sample(kAudio, time, 0x44, 5), 0);
        const std::vector<XStreamItem> samples = ItemsOf(c.type);
        ASSERT_EQ(samples.size(), 1u) << c.flags;
        const uint8_t* record = samples[0].bytes.data();
        // 56 bytes come before the data, and 5 bytes of data follow. Byte 36 stores that 56 as the
        // start of the data.
        EXPECT_EQ(samples[0].bytes.size(), 61u);
        EXPECT_EQ(LoadLE32(record + 32), kAudio);
        EXPECT_EQ(LoadLE32(record + 36), 56u);
        EXPECT_EQ(LoadLE32(record + 40), 5u);
        // The forms swap the last two fields: Extended2 has the flags at 44 and a 64-bit tick time
        // at 48; without it a 32-bit millisecond time is at 44 and the flags at 48. Both keep 0x44
        // whole, unlike a compact header.
        if (c.flags) {
            EXPECT_EQ(LoadLE32(record + 44), 0x44u);
            EXPECT_EQ(int64_t(LoadLE64(record + 48)), time);
        } else {
            EXPECT_EQ(int32_t(LoadLE32(record + 44)), 91234);
            EXPECT_EQ(LoadLE32(record + 48), 0x44u);
        }
    }
}

TEST_F(XStreamMuxerTest, CompactTimesAreDeltasUnlessForcedAbsolute)
{
    Open(XStreamFlags::Compressed);
    ASSERT_EQ(Sample(kAudio, 5 * kSecond, 0), 0);
    ASSERT_EQ(Sample(kVideo, 6 * kSecond, SampleFlags::SyncPoint), 0);
    ASSERT_EQ(Sample(kAudio, 6 * kSecond + 5'000'000, 0), 0);
    ASSERT_EQ(Sample(kVideo, 7 * kSecond, 0), 0);
    const std::vector<XStreamItem> samples = ItemsOf(XStreamGuid::Sample);
    ASSERT_EQ(samples.size(), 4u);
    for (const XStreamItem& item : samples)
        EXPECT_TRUE(item.compact);
    struct Expected {
        bool absolute;
        int64_t ms;
    };
    // The first delta counts from zero. The sync point is sent as absolute 6000, and both later
    // samples count from it and not from the sample directly before: 6500 - 6000 = 500 and 7000 -
    // 6000 = 1000.
    const Expected expected[] = {{false, 5000}, {true, 6000}, {false, 500}, {false, 1000}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(samples[i].header.absolute, expected[i].absolute) << i;
        EXPECT_EQ(samples[i].header.ms, expected[i].ms) << i;
        EXPECT_EQ(samples[i].header.length, 3u) << i;
    }
}

TEST_F(XStreamMuxerTest, PendingTimeGoesBeforeTheNextSampleOrIsWithdrawn)
{
    Open(0);
    EXPECT_EQ(muxer_->SetTime(5 * kSecond), 0);
    // SetTime only notes the time; the record appears together with the next sample.
    EXPECT_TRUE(ItemsOf(XStreamGuid::Time).empty());
    ASSERT_EQ(Sample(kVideo, 0, 0), 0);
    std::vector<XStreamItem> items = Items();
    ASSERT_GE(items.size(), 2u);
    // The sample is the last item, so the time record must stand right before it. Its second
    // value, at byte 40, stays NoMediaTime.
    EXPECT_TRUE(items[items.size() - 2].type == XStreamGuid::Time);
    EXPECT_EQ(int64_t(LoadLE64(items[items.size() - 2].bytes.data() + 32)), 5 * kSecond);
    EXPECT_EQ(int64_t(LoadLE64(items[items.size() - 2].bytes.data() + 40)), NoMediaTime);

    muxer_->SetTime(6 * kSecond);
    // NoMediaTime withdraws the pending time, so the count of time records stays at 1.
    muxer_->SetTime(NoMediaTime);
    ASSERT_EQ(Sample(kVideo, kSecond, 0), 0);
    EXPECT_EQ(ItemsOf(XStreamGuid::Time).size(), 1u);

    // The largest value is a signal to end the stream: the end record is written at once and later
    // samples are refused with 1.
    EXPECT_EQ(muxer_->SetTime(std::numeric_limits<int64_t>::max()), 0);
    EXPECT_TRUE(Items().back().type == XStreamGuid::End);
    EXPECT_EQ(Sample(kVideo, 2 * kSecond, 0), 1);
}

TEST_F(XStreamMuxerTest, IndexEntriesAreMoreThanASecondApart)
{
    struct Case {
        Ticks spacing;
        uint32_t entries;
    };
    // With samples half a second apart the second gets no entry; at one and a half seconds it
    // does.
    for (const Case& c : {Case {kSecond / 2, 1}, Case {kSecond * 3 / 2, 2}}) {
        Open(XStreamFlags::Compressed, true);
        ASSERT_EQ(Sample(kVideo, 0, SampleFlags::SyncPoint), 0);
        ASSERT_EQ(Sample(kVideo, c.spacing, SampleFlags::SyncPoint), 0);
        ASSERT_EQ(muxer_->Finish(), 0);
        const std::vector<XStreamItem> chunks = ItemsOf(XStreamGuid::IndexChunk);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(LoadLE32(chunks[0].bytes.data() + 32), c.entries);
        const std::vector<XStreamItem> samples = ItemsOf(XStreamGuid::Sample);
        // A chunk holds its entry count at byte 32 and entries of 16 bytes from byte 40, each a
        // file position followed by a time in milliseconds. The second entry therefore starts at
        // 56, with its time at 64.
        EXPECT_EQ(int64_t(LoadLE64(chunks[0].bytes.data() + 40)), samples[0].position);
        if (c.entries == 2) {
            EXPECT_EQ(int64_t(LoadLE64(chunks[0].bytes.data() + 56)), samples[1].position);
            EXPECT_EQ(LoadLE32(chunks[0].bytes.data() + 64), 1500u);
        }
        const std::vector<XStreamItem> index = ItemsOf(XStreamGuid::Index);
        ASSERT_EQ(index.size(), 1u);
        // The time of the last sample in ticks, even when that sample has no entry of its own.
        EXPECT_EQ(int64_t(LoadLE64(index[0].bytes.data() + 32)), c.spacing);
        EXPECT_EQ(LoadLE32(index[0].bytes.data() + 40), 1u);
        // The table's first entry gives the file position of the chunk record, with its size at
        // byte 60.
        EXPECT_EQ(int64_t(LoadLE64(index[0].bytes.data() + 48)), chunks[0].position);
        EXPECT_EQ(LoadLE32(index[0].bytes.data() + 60), uint32_t(XStreamLayout::ChunkRecordSize));
        // With an index the file carries no statistics.
        EXPECT_TRUE(ItemsOf(XStreamGuid::Statistics).empty());
    }
}

TEST_F(XStreamMuxerTest, FullChunksOpenNewOnesAndTheTableKeeps150)
{
    Open(XStreamFlags::Compressed, true);
    // One sample more than 150 chunks of 450 entries can hold: 67,501. They lie two seconds apart,
    // so each one earns an entry.
    const int32_t entries = XStreamLayout::ChunkMaxEntries * XStreamLayout::IndexMaxEntries + 1;
    for (int32_t i = 0; i < entries; ++i)
        ASSERT_EQ(Sample(kVideo, Ticks(i) * 2 * kSecond, SampleFlags::SyncPoint, 1), 0);
    ASSERT_EQ(muxer_->Finish(), 0);
    const std::vector<XStreamItem> items = Items();
    std::vector<size_t> chunkAt;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].type == XStreamGuid::IndexChunk)
            chunkAt.push_back(i);
    ASSERT_EQ(chunkAt.size(), 151u);
    // The 451st sample follows the second chunk record at once.
    EXPECT_EQ(chunkAt[1], chunkAt[0] + 451);
    EXPECT_EQ(LoadLE32(items[chunkAt[0]].bytes.data() + 32), 450u);
    EXPECT_EQ(LoadLE32(items[chunkAt[1]].bytes.data() + 36), 1u);
    // The last chunk holds the one sample left over.
    EXPECT_EQ(LoadLE32(items[chunkAt[150]].bytes.data() + 32), 1u);
    const std::vector<XStreamItem> index = ItemsOf(XStreamGuid::Index);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(LoadLE32(index[0].bytes.data() + 40), 150u);
    // Entry 150 points to the 150th chunk. The 151st is in the file but has no place in the table.
    EXPECT_EQ(int64_t(LoadLE64(index[0].bytes.data() + 48 + 149 * 16)), items[chunkAt[149]].position);
}

TEST_F(XStreamMuxerTest, StatisticsEveryTenSecondsOfTheMainStream)
{
    Open(0);
    // 26 samples of 10 bytes, one per second; a third statistics record would come due after the
    // last of them. Bytes 32 and 40 hold the totals of bytes and samples.
    for (int32_t s = 0; s <= 25; ++s)
        ASSERT_EQ(Sample(kVideo, Ticks(s) * kSecond, 0, 10), 0);
    const std::vector<XStreamItem> statistics = ItemsOf(XStreamGuid::Statistics);
    ASSERT_EQ(statistics.size(), 2u);
    // The second record counts the 22 samples written before it (0 to 21 s).
    EXPECT_EQ(int64_t(LoadLE64(statistics[1].bytes.data() + 32)), 220);
    EXPECT_EQ(int64_t(LoadLE64(statistics[1].bytes.data() + 40)), 22);
    EXPECT_EQ(int64_t(LoadLE64(statistics[1].bytes.data() + 48)), 0);
}

TEST_F(XStreamMuxerTest, ManualQualityWritesTheSuppliedCountersOnce)
{
    Open(XStreamFlags::ManualQuality);
    ASSERT_EQ(Sample(kVideo, 0, 0), 0);
    EXPECT_TRUE(ItemsOf(XStreamGuid::Statistics).empty());
    // Six 32-bit words are read back below as three 64-bit values, low word first: 5 and 1 give 5
    // + 2^32. Two more video samples follow, yet the counters appear in one record.
    const uint32_t counters[6] = {5, 1, 7, 0, 9, 0};
    ASSERT_EQ(QueryAs<XMuxerStatisticsInterface>(muxer_)->SetStatistics(counters), 0);
    ASSERT_EQ(Sample(kAudio, kSecond, 0), 0);
    ASSERT_EQ(Sample(kVideo, kSecond, 0), 0);
    ASSERT_EQ(Sample(kVideo, 2 * kSecond, 0), 0);
    const std::vector<XStreamItem> statistics = ItemsOf(XStreamGuid::Statistics);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(LoadLE64(statistics[0].bytes.data() + 32), 5u + (uint64_t(1) << 32));
    EXPECT_EQ(LoadLE64(statistics[0].bytes.data() + 40), 7u);
    EXPECT_EQ(LoadLE64(statistics[0].bytes.data() + 48), 9u);
}

// An output that tells how much it can take now.
class SmallOutput final
    : public ObjectBase
    , public WriteStreamInterface
    , public BufferLevelInterface {
public:
    // Both interface bases share this object's reference block, so a reference through either one
    // keeps the whole object alive.
    SmallOutput()
        : WriteStreamInterface(ownRefBlock())
        , BufferLevelInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Each interface is a separate base with its own address, hence the casts. Other requests get
    // null, so the muxer finds no way to set a position.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == WriteStreamInterface::kId)
            return static_cast<WriteStreamInterface*>(this);
        return id == BufferLevelInterface::kId ? static_cast<BufferLevelInterface*>(this) : nullptr;
    }
    // Counts bytes and keeps none. It does not enforce or reduce room, so respecting the limit is
    // up to the muxer.
    ResultCode Write(const void*, int32_t size) override
    {
        written += size;
        return 0;
    }
    int32_t GetWritableBytes() override { return room; }

    int64_t written = 0;
    int32_t room = 1 << 20;
};

TEST_F(XStreamMuxerTest, TooLittleRoomWritesNothing)
{
    muxer_ = Create<XMuxerInterface>();
    auto output = QuellarPtr<WriteStreamInterface>(new SmallOutput);
    // A non-owning view of the same object for setting room and reading written; output holds the
    // reference.
    auto* small = static_cast<SmallOutput*>(output.get());
    muxer_->SetOutput(output.get());
    muxer_->Start();
    muxer_->AddStream(kAudio, PcmType().get(), nullptr, 0, 0);
    // Without a position there is no index.
    EXPECT_EQ(muxer_->WriteIndexTable(0), 1);
    muxer_->BeginData();
    const int64_t before = small->written;
    // A sample of 100 bytes needs 176 bytes beyond its data. One byte less gives -20 with nothing
    // written, not even a header.
    small->room = 100 + 175;
    EXPECT_EQ(Sample(kAudio, 0, 0, 100), -20);
    EXPECT_EQ(small->written, before);
    small->room = 100 + 176;
    EXPECT_EQ(Sample(kAudio, 0, 0, 100), 0);
    // Room is still 276, but the pending time record must now fit as well, so the same sample is
    // refused.
    muxer_->SetTime(kSecond);
    EXPECT_EQ(Sample(kAudio, 0, 0, 100), -20);
    muxer_ = nullptr;
}

TEST_F(XStreamMuxerTest, StreamRecordCarriesTypeFormatAndExtraData)
{
    muxer_ = Create<XMuxerInterface>();
    output_ = Create<DataBufferInterface>();
    muxer_->SetFlags(XStreamFlags::Type2);
    muxer_->SetOutput(output_.get());
    muxer_->Start();
    const uint8_t extra[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    auto type = PcmType();
    ASSERT_EQ(muxer_->AddStream(4, type.get(), extra, 20, 128000), 0);
    const std::vector<XStreamItem> records = ItemsOf(XStreamGuid::InfoType2);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<uint8_t>& record = records[0].bytes;
    const uint32_t formatSize = type->GetRecord()->cbFormat;
    // The record is laid out as 120 fixed bytes, the format block and then the extra data. Byte 36
    // gives the start of the extra data, 40 its size, and 116 the start of the format block.
    ASSERT_EQ(record.size(), 120u + formatSize + 20);
    EXPECT_EQ(LoadLE32(record.data() + 32), 4u);
    EXPECT_EQ(LoadLE32(record.data() + 36), 120 + formatSize);
    EXPECT_EQ(LoadLE32(record.data() + 40), 20u);
    EXPECT_EQ(LoadLE32(record.data() + 44), 128000u);
    EXPECT_EQ(LoadLE32(record.data() + 116), 120u);
    MediaTypeRecord decoded {};
    ASSERT_TRUE(DecodeMediaType(record.data(), int32_t(record.size()), decoded));
    EXPECT_TRUE(decoded.majortype == MediaGuids::MajorAudio);
    EXPECT_TRUE(std::equal(record.end() - 20, record.end(), extra));
    // A stream without a media type is refused.
    EXPECT_EQ(muxer_->AddStream(5, nullptr, nullptr, 0, 0), -1);
}

} // namespace
} // namespace quellar::testing
