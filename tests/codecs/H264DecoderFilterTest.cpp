// The H.264 decoder stage driven through its public entry points, against ffmpeg's framecrc of
// the committed streams.

#include "codecs/h264/QuellarH264Decoder.h"
#include "tests/codecs/h264/H264FrameCrc.h"
#include "kernel/container/Comparators.h"
#include "kernel/text/StringFunctions.h"
#include "tests/codecs/DecoderFilterSupport.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <deque>
#include <string_view>
#include <regex>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Comments further down name these flags by value: flag 4 is kSync and flag 16 is kEnd.
constexpr uint32_t kSync = SampleFlags::SyncPoint;
constexpr uint32_t kEnd = SampleFlags::EndOfStream;

struct Unit {
    Bytes bytes; // without its start code
    // The low five bits of the first byte are the NAL unit type: 0x67 & 0x1F is 7, an SPS. An
    // empty unit gives -1, which matches no type tested here.
    int32_t type() const { return bytes.empty() ? -1 : bytes[0] & 0x1F; }
};

// The NAL units of an Annex B stream.
std::vector<Unit> SplitUnits(const Bytes& stream)
{
    std::vector<size_t> starts; // first byte after each start code
    // Written as i + 2 < size so that a stream shorter than three bytes does not wrap the unsigned
    // subtraction.
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            // With the loop's own step this moves past the whole start code. In 00 00 00 01 67 the
            // match is at i = 1 and the unit starts at 4.
            i += 2;
        }
    }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code's three bytes begin. Zeros before that belong to a
        // four-byte start code or to padding, since a NAL unit does not end in a zero byte; the
        // last unit runs to the end of the stream untrimmed.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0)
            --end;
        units.push_back({ Bytes(stream.begin() + long(starts[k]), stream.begin() + long(end)) });
    }
    return units;
}

// Access units: a new one starts at a parameter set, SEI or delimiter, or at a slice whose
// first_mb_in_slice is 0, once the current one holds a slice.
std::vector<std::vector<Unit>> AccessUnits(const Bytes& stream)
{
    std::vector<std::vector<Unit>> access;
    bool hasSlice = false;
    for (Unit& unit : SplitUnits(stream)) {
        const int32_t type = unit.type();
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is the first Exp-Golomb value after the NAL header and 0 is coded as a
        // single 1 bit, so the top bit of byte 1 tells whether it is 0.
        const bool starts = (slice && unit.bytes.size() > 1 && (unit.bytes[1] & 0x80)) || type == 6 || type == 7
            || type == 8 || type == 9;
        // Parameter sets and SEI stay with the slice they precede because hasSlice is still false
        // there: types 7, 8, 6, 5, 1 give {7, 8, 6, 5} and {1} when the last slice starts at
        // macroblock 0.
        if (access.empty() || (hasSlice && starts)) {
            access.emplace_back();
            hasSlice = false;
        }
        // Updated only after the split test, so a slice cannot close the access unit it opens.
        hasSlice = hasSlice || slice;
        access.back().push_back(std::move(unit));
    }
    return access;
}

// The "H264" framing: four-byte start codes, with parameter sets kept in the sample.
Bytes WithStartCodes(const std::vector<Unit>& units)
{
    Bytes out;
    for (const Unit& unit : units) {
        out.insert(out.end(), { 0, 0, 0, 1 });
        out.insert(out.end(), unit.bytes.begin(), unit.bytes.end());
    }
    return out;
}

// The IDR slices of an access unit alone.
std::vector<Unit> IdrSlices(const std::vector<Unit>& units)
{
    std::vector<Unit> slices;
    for (const Unit& unit : units) {
        if (unit.type() == 5)
            slices.push_back(unit);
    }
    return slices;
}

// Without the parameter sets, which the format block carries.
Bytes WithLengths(const std::vector<Unit>& units)
{
    Bytes out;
    for (const Unit& unit : units) {
        if (unit.type() == 7 || unit.type() == 8)
            continue;
        const auto n = static_cast<uint32_t>(unit.bytes.size());
        // The length is four bytes, high byte first, and does not count itself: 300 bytes give 00
        // 00 01 2C. The first NAL byte of a sample is therefore at index 4.
        out.insert(out.end(), { uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n) });
        out.insert(out.end(), unit.bytes.begin(), unit.bytes.end());
    }
    return out;
}

// [16-bit length][SPS][16-bit length][PPS] of the stream's first parameter sets.
Bytes SequenceHeader(const Bytes& stream)
{
    Bytes sps;
    Bytes pps;
    for (const Unit& unit : SplitUnits(stream)) {
        // Later sets are skipped by the empty() test. A stream without one of the sets would yield
        // a length of 0 for it.
        if (unit.type() == 7 && sps.empty())
            sps = unit.bytes;
        if (unit.type() == 8 && pps.empty())
            pps = unit.bytes;
    }
    Bytes out;
    for (const Bytes* set : { &sps, &pps }) {
        // High byte first, so an SPS of 25 bytes starts with 00 19.
        out.push_back(uint8_t(set->size() >> 8));
        out.push_back(uint8_t(set->size()));
        out.insert(out.end(), set->begin(), set->end());
    }
    return out;
}

// Block selects the format structure. The MPEG kinds differ in the base header and in how many
// bytes stand between it and the sequence header.
enum class Block { VideoInfo, Mpeg1, Mpeg2 };

// An MPEG-1 (VIDEOINFOHEADER) or MPEG-2 (VIDEOINFOHEADER2) video format block with its sequence
// header; `declared` overrides cbSequenceHeader.
Bytes MpegVideoBlock(Block kind, int32_t width, int32_t height, const Bytes& header, int64_t declared = -1)
{
    const bool second = kind == Block::Mpeg2;
    Bytes block = VideoInfoBlock(BitmapHeader(width, height, 24, FourCC("AVC1")), {}, {}, 0, 0, second, 4, 3);
    const uint32_t length = declared >= 0 ? uint32_t(declared) : uint32_t(header.size());
    // MPEG-1 has a start time code and cbSequenceHeader, 8 bytes; MPEG-2 adds profile, level and
    // flags, 20 bytes. The length sits at offset 4 in both.
    Bytes fields(second ? 20 : 8, 0);
    LE::Put32(&fields[4], length);
    block.insert(block.end(), fields.begin(), fields.end());
    block.insert(block.end(), header.begin(), header.end());
    return block;
}

// Runs a decoder between a test and a recording receiver. Each delivered picture is turned into an
// Adler sum in delivery order, ready to compare with a framecrc list. Many tests call TearDown and
// SetUp themselves to start a loop pass with a new decoder; calls must stay paired, as the
// framework adds the first SetUp and the last TearDown.
class H264DecoderFilterTest : public DecoderFilterFixture {
protected:
    void SetUp() override
    {
        DecoderFilterFixture::SetUp();
        sums.clear();
        decoder = new QuellarH264Decoder;
        view = QuellarPtr<SizedDecoderInterface>(static_cast<SizedDecoderInterface*>(decoder));
        receiver->onReceive = [this](const uint8_t* data, int32_t) {
            // The empty end-of-stream sample has no data and adds no sum, so sums holds one entry
            // per picture. The layout is read from the decoder at delivery, which keeps the sum
            // right when the size changes in mid-stream.
            if (data)
                sums.push_back(Adler(VisiblePlanes(data, decoder->picture())));
        };
    }
    void TearDown() override
    {
        // The decoder is let go before the base fixture takes down what it is connected to.
        view = nullptr;
        DecoderFilterFixture::TearDown();
    }

    // ASSERT_EQ leaves only this helper on failure; the calling test carries on.
    void Connect() { ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0); }

    // Connects and sets a type for the stream: "H264" with a VIDEOINFOHEADER, or "AVC1" with an
    // MPEG-2 video block carrying the sequence header.
    ResultCode Open(const Bytes& stream, bool startCodes, int32_t width = 176, int32_t height = 144)
    {
        // The receiver is connected first because setting the input type also hands a type
        // downstream.
        Connect();
        if (startCodes)
            return view->SetInputType(VideoInfoType("H264", width, height).get());
        Bytes block = MpegVideoBlock(Block::Mpeg2, width, height, SequenceHeader(stream));
        return view->SetInputType(TypeWithBlock("AVC1", MediaGuids::FormatMPEG2Video, block).get());
    }

    // One access unit per sample, times 10 apart; returns the most pictures one sample gave.
    size_t Feed(const std::vector<std::vector<Unit>>& access, bool startCodes, size_t from = 0,
        size_t to = SIZE_MAX)
    {
        // Times come from the index in the whole list and not from the start of the range, so
        // Feed(access, false, 5, 10) sends 50 to 90.
        size_t most = 0;
        for (size_t i = from; i < std::min(to, access.size()); ++i) {
            const size_t before = receiver->received.size();
            const Bytes sample = startCodes ? WithStartCodes(access[i]) : WithLengths(access[i]);
            // Looks at the access unit before WithLengths drops its parameter sets, so both
            // framings mark the same samples as sync points.
            const uint32_t flags = access[i][0].type() == 7 || access[i][0].type() == 5 ? kSync : 0;
            EXPECT_GE(view->Receive(sample.data(), int32_t(sample.size()), Ticks(i) * 10, flags), 0) << "sample " << i;
            most = std::max(most, receiver->received.size() - before);
        }
        return most;
    }

    // End of stream is a sample without data that carries kEnd; it makes the decoder give up the
    // pictures it still holds.
    ResultCode End(Ticks at) { return view->Receive(nullptr, 0, at, kEnd); }

    // A plain pointer for reaching picture(), which the interfaces do not offer; view is what
    // keeps the decoder alive.
    QuellarH264Decoder* decoder = nullptr;
    QuellarPtr<SizedDecoderInterface> view;
    std::vector<uint32_t> sums;
};

const char* const kFixtures = "tests/codecs/fixtures/h264/";

Bytes Stream(const std::string& name)
{
    return ReadBytes(kFixtures + name + ".h264");
}

// kind picks a variant of the expected sums, such as ".nofilter" for the same stream decoded
// without deblocking.
std::vector<uint32_t> FrameCrc(const std::string& name, const char* kind = "")
{
    return ReadFrameCrc(CheckoutPath(kFixtures + name + kind + ".framecrc"));
}

TEST_F(H264DecoderFilterTest, FrameLayoutFollowsTheType)
{
    H264FrameLayout layout;
    ASSERT_TRUE(layout.Compute(176, 144));
    // A border of 32 luma samples surrounds the picture: 176 + 64 = 240. The first visible sample
    // is 32 rows down and 32 across, 32 * 240 + 32 = 7712.
    EXPECT_EQ(layout.lumaStride, 240);
    EXPECT_EQ(layout.chromaStride, 120);
    EXPECT_EQ(layout.lumaOffset, 7712);
    // Plane offsets count from the first visible luma sample. The luma plane with borders is 208 *
    // 240 = 49920 bytes, so U is at 49920 - 7712 + 16 * 120 + 16 = 44144, and V is 104 * 120 =
    // 12480 further on.
    EXPECT_EQ(layout.uOffset, 44144);
    EXPECT_EQ(layout.vOffset, 56624);
    // The whole buffer is 49920 * 3 / 2 = 74880 bytes. The frame size counts from the first
    // visible sample, so it is 74880 - 7712 = 67168.
    EXPECT_EQ(layout.frameSize, 67168);
    EXPECT_TRUE(layout.Holds(176, 144));
    EXPECT_TRUE(layout.Holds(176, 144 + 15 - 15)); // a type up to 15 rows short still holds
    EXPECT_FALSE(layout.Holds(192, 144));
    EXPECT_FALSE(layout.Holds(176, 160));
    EXPECT_FALSE(layout.Holds(176, 128)); // a frame 16 rows taller than the coded picture
    EXPECT_FALSE(layout.Compute(0, 144));

    // There is no layout before an input type is set, so the size is 0.
    EXPECT_EQ(view->GetOutputSampleSize(), 0);
    const Bytes stream = Stream("baseline");
    ASSERT_EQ(Open(stream, true), 0);
    EXPECT_EQ(view->GetOutputSampleSize(), 67168);
    const VideoPictureRecord& p = decoder->picture();
    EXPECT_EQ(p.yPitch, 240);
    EXPECT_EQ(p.uOffset, 44144);
    EXPECT_EQ(p.vOffset, 56624);
    // Visible rows times the full stride, so the side borders count here and the top and bottom
    // ones do not.
    EXPECT_EQ(p.ySize, 144 * 240);
    EXPECT_EQ(p.chromaSize, 72 * 120);
    Feed(AccessUnits(stream), true, 0, 3);
    End(0);
    ASSERT_FALSE(receiver->lent.empty());
    for (const auto& buffer : receiver->lent)
        EXPECT_EQ(buffer->GetLength(), 74880);
    ASSERT_FALSE(receiver->received.empty());
    // The receiver gets the offset of the visible picture within the lent buffer. Offset and size
    // together cover the buffer: 7712 + 67168 = 74880.
    EXPECT_EQ(receiver->received[0].offset, 7712);
    EXPECT_EQ(receiver->received[0].size, 67168);
}

TEST_F(H264DecoderFilterTest, DeliversFfmpegPicturesThroughTheStage)
{
    const char* const names[] = { "baseline", "baseline-ref_1", "baseline-qp_40", "baseline-deblock_-6_-6",
        "baseline-partitions_all", "baseline-constrained-intra_1", "baseline-keyint_1", "baseline-16x16",
        "baseline-busy", "main-weightb_0", "main-weightb_1", "main-temporal", "baseline-large-units" };
    // Both framings must give the same pictures. The AVC1 pass also shows that the format block's
    // parameter sets are enough, as WithLengths removes the in-band ones.
    for (const char* name : names) {
        for (const bool startCodes : { true, false }) {
            SCOPED_TRACE(std::string(name) + (startCodes ? " as H264" : " as AVC1"));
            TearDown();
            SetUp();
            const Bytes stream = Stream(name);
            const std::vector<uint32_t> expected = FrameCrc(name);
            const auto access = AccessUnits(stream);
            ASSERT_FALSE(expected.empty());
            const std::string_view named(name);
            const int32_t width = named == "baseline-16x16" ? 16 : named == "baseline-large-units" ? 640 : 176;
            const int32_t height = named == "baseline-16x16" ? 16 : named == "baseline-large-units" ? 480 : 144;
            ASSERT_EQ(Open(stream, startCodes, width, height), 0);
            // Every picture deblocked, as ffmpeg does by default.
            QueryAs<QualityResourceInterface>(view)->SetQualityFlag(1);
            // A sample may release a held picture along with its own, but no more than two in
            // total.
            EXPECT_LE(Feed(access, startCodes), 2u);
            EXPECT_EQ(End(Ticks(access.size()) * 10), 0);
            EXPECT_EQ(sums, expected);
            // One more than the pictures, for the empty end-of-stream sample that follows them.
            ASSERT_EQ(receiver->received.size(), expected.size() + 1);
            for (size_t i = 1; i < expected.size(); ++i)
                EXPECT_GE(receiver->received[i].start, receiver->received[i - 1].start) << i;
            EXPECT_EQ(receiver->received.back().data, nullptr);
            // The end sample keeps the time and flags it was sent with and takes none of the
            // queued ones.
            EXPECT_EQ(receiver->received.back().start, Ticks(access.size()) * 10);
            EXPECT_EQ(receiver->received.back().flags, kEnd);
        }
    }
}

// A stream that cannot reorder (POC type 2, as x264 writes without B-frames) shows a picture as
// soon as it is decoded: the picture of each sample leaves with that sample, whatever the number
// of reference frames, not when a later sample's start code or sliding window lets it go.
TEST_F(H264DecoderFilterTest, APictureLeavesWithItsSampleWhenTheStreamCannotReorder)
{
    for (const char* name : { "baseline", "baseline-ref_1", "baseline-busy" }) {
        for (const bool startCodes : { true, false }) {
            SCOPED_TRACE(std::string(name) + (startCodes ? " as H264" : " as AVC1"));
            TearDown();
            SetUp();
            const Bytes stream = Stream(name);
            const auto access = AccessUnits(stream);
            ASSERT_EQ(Open(stream, startCodes), 0);
            QueryAs<QualityResourceInterface>(view)->SetQualityFlag(1);
            for (size_t i = 0; i < access.size(); ++i) {
                // Feeds a single sample so that a picture held back by even one sample shows up at
                // once in the count.
                Feed(access, startCodes, i, i + 1);
                ASSERT_EQ(receiver->received.size(), i + 1) << "sample " << i;
                EXPECT_EQ(receiver->received.back().start, Ticks(i) * 10) << "sample " << i;
            }
            EXPECT_EQ(sums, FrameCrc(name));
            ASSERT_EQ(End(999), 0);
            // End adds nothing but the empty sample, which shows that no picture was still being
            // held.
            EXPECT_EQ(receiver->received.size(), access.size() + 1);
        }
    }
}

// A sample's time is queued while fewer than two wait; each picture takes the oldest queued time,
// or the one before when none waits; a picture skipped for the pacing object uses up the oldest
// time when its sample's time was queued.
TEST_F(H264DecoderFilterTest, PicturesTakeTheQueuedTimesInArrivalOrder)
{
    struct Case {
        const char* name;
        bool paced;
    };
    const Case cases[] = { { "baseline", false }, { "main-weightb_1", false }, { "main-weightb_1", true } };
    for (const Case& c : cases) {
        const char* name = c.name;
        const bool paced = c.paced;
        SCOPED_TRACE(std::string(name) + (paced ? " paced" : ""));
        TearDown();
        SetUp();
        const Bytes stream = Stream(name);
        const auto access = AccessUnits(stream);
        ASSERT_EQ(Open(stream, false), 0);
        QuellarPtr<ScriptedAdvisor> advisor(new ScriptedAdvisor);
        advisor->drop = paced ? 1 : 0;
        QueryAs<DropAdvisorTargetInterface>(view)->SetDropAdvisor(advisor.get());
        // The test keeps its own model of the decoder's time queue and compares it with each
        // delivered picture. last begins with NoTime, for a picture that would arrive before a
        // time was queued.
        std::deque<std::pair<Ticks, uint32_t>> queued;
        std::pair<Ticks, uint32_t> last { 0, SampleFlags::NoTime };
        auto check = [&](size_t from) {
            // Stops at the end-of-stream sample, which has no data and uses its own time.
            for (size_t k = from; k < receiver->received.size() && receiver->received[k].data; ++k) {
                if (!queued.empty()) {
                    last = queued.front();
                    queued.pop_front();
                }
                EXPECT_EQ(receiver->received[k].start, last.first) << "picture " << k;
                EXPECT_EQ(receiver->received[k].flags, last.second) << "picture " << k;
            }
        };
        for (size_t i = 0; i < access.size(); ++i) {
            const size_t before = receiver->received.size();
            const uint32_t flags = i % 3 == 0 ? kSync : 0u;
            // Decided before Receive, since the sample's time joins the queue before its decoding
            // can release pictures. With 0 and 10 waiting, the time 20 of the next sample is not
            // queued.
            const bool queuedHere = queued.size() < 2;
            if (queuedHere)
                queued.emplace_back(Ticks(i) * 10, flags);
            const int dropped = advisor->dropped;
            const Bytes sample = WithLengths(access[i]);
            ASSERT_EQ(view->Receive(sample.data(), int32_t(sample.size()), Ticks(i) * 10, flags), 0);
            // Dropped pictures use up their times before the delivered ones are checked; the other
            // order would give a delivered picture the time of a skipped one.
            for (int k = dropped; k < advisor->dropped && queuedHere && !queued.empty(); ++k)
                queued.pop_front();
            check(before);
        }
        const size_t before = receiver->received.size();
        ASSERT_EQ(End(999), 0);
        check(before);
        // Delivered and dropped pictures together must make up the whole stream; the 1 taken off
        // is the end sample.
        EXPECT_EQ(receiver->received.size() - 1 + size_t(advisor->dropped), FrameCrc(name).size());
        EXPECT_EQ(advisor->dropped > 0, paced);
        advisor = nullptr;
    }
}

TEST_F(H264DecoderFilterTest, AfterADiscontinuityWaitsForAKeyFrame)
{
    const Bytes stream = Stream("baseline");
    const auto access = AccessUnits(stream);
    ASSERT_EQ(Open(stream, false), 0);
    Feed(access, false, 0, 4);
    const size_t before = receiver->received.size();
    const int requests = receiver->requests;
    for (size_t i = 4; i < 7; ++i) {
        const Bytes sample = WithLengths(access[i]);
        // Only sample 4 carries the discontinuity. Samples 5 and 6 have no flags and must still be
        // held off, so the wait lasts beyond the sample that began it.
        const uint32_t flags = i == 4 ? SampleFlags::Discontinuity : 0u;
        EXPECT_EQ(view->Receive(sample.data(), int32_t(sample.size()), Ticks(i) * 10, flags), 0);
    }
    EXPECT_EQ(receiver->received.size(), before);
    EXPECT_EQ(receiver->requests, requests) << "nothing reached the core";
    // A sample beginning with an IDR slice ends the wait.
    const Bytes idr = WithLengths(IdrSlices(access[0]));
    // Index 4 is the first NAL byte, after the four length bytes. The sample has to open with the
    // IDR slice itself, which is why IdrSlices dropped the units in front of it.
    ASSERT_EQ(idr[4] & 0x1F, 5);
    EXPECT_EQ(view->Receive(idr.data(), int32_t(idr.size()), 100, 0), 0);
    EXPECT_GT(receiver->requests, requests);
    // So does flag 4 on any sample.
    const Bytes p = WithLengths(access[1]);
    // Starts a second wait. The count taken next is the baseline, so the increase after the kSync
    // sample can only come from that sample.
    EXPECT_EQ(view->Receive(p.data(), int32_t(p.size()), 110, SampleFlags::Discontinuity), 0);
    const int afterDrop = receiver->requests;
    EXPECT_EQ(view->Receive(p.data(), int32_t(p.size()), 120, kSync), 0);
    EXPECT_GT(receiver->requests, afterDrop);
}

TEST_F(H264DecoderFilterTest, EndOfStreamDeliversPendingPicturesThenTheEmptySample)
{
    const Bytes stream = Stream("main-weightb_0");
    const auto access = AccessUnits(stream);
    ASSERT_EQ(Open(stream, true), 0);
    Feed(access, true, 0, 6);
    const size_t before = receiver->received.size();
    ASSERT_EQ(view->Receive(nullptr, 0, 777, kEnd | SampleFlags::NoTime), 0);
    // At least one picture must come out ahead of the empty sample. The stream reorders, so after
    // six samples some decoded pictures are still waiting for their turn.
    ASSERT_GT(receiver->received.size(), before + 1);
    for (size_t i = before; i + 1 < receiver->received.size(); ++i)
        EXPECT_NE(receiver->received[i].data, nullptr);
    EXPECT_EQ(receiver->received.back().data, nullptr);
    EXPECT_EQ(receiver->received.back().start, 777);
    // NoTime passes through together with kEnd, so the flags are handed on as they came.
    EXPECT_EQ(receiver->received.back().flags, kEnd | SampleFlags::NoTime);
    // An empty sample without flag 16 only passes on.
    EXPECT_EQ(view->Receive(nullptr, 0, 800, 0), 0);
    EXPECT_EQ(receiver->received.back().start, 800);
}

TEST_F(H264DecoderFilterTest, TinySamplesAreIgnored)
{
    const Bytes stream = Stream("baseline");
    ASSERT_EQ(Open(stream, true), 0);
    const Bytes idr = WithStartCodes(AccessUnits(stream)[0]);
    // Samples of up to 8 bytes report success but ask for no output buffer, even with a valid
    // start code and the sync flag.
    for (int32_t size = 1; size <= 8; ++size)
        EXPECT_EQ(view->Receive(idr.data(), size, 0, kSync), 0) << size;
    EXPECT_EQ(receiver->requests, 0);
    EXPECT_TRUE(receiver->received.empty());
}

TEST_F(H264DecoderFilterTest, AfterFlushNothingLeavesUntilAnIdrSlice)
{
    const Bytes stream = Stream("baseline");
    const auto access = AccessUnits(stream);
    ASSERT_EQ(Open(stream, false), 0);
    Feed(access, false, 0, 5);
    EXPECT_EQ(view->Flush(), 0);
    EXPECT_EQ(receiver->flushes, 1);
    const size_t before = receiver->received.size();
    // Unlike after a discontinuity, these samples still queue their times although no picture
    // leaves: 50 and 60 fill the two places.
    Feed(access, false, 5, 10);
    EXPECT_EQ(receiver->received.size(), before);
    const Bytes idr = WithLengths(access[0]);
    EXPECT_EQ(view->Receive(idr.data(), int32_t(idr.size()), 500, kSync), 0);
    EXPECT_EQ(End(600), 0);
    // Two arrivals: the IDR picture and the empty end sample. The latter is removed next so that
    // back() is the picture.
    EXPECT_EQ(receiver->received.size(), before + 2);
    receiver->received.pop_back();
    // The IDR access unit is the stream's first, so its picture must match the first expected sum
    // again.
    EXPECT_EQ(sums.back(), FrameCrc("baseline")[0]);
    // The samples after the flush queued their times; those before it are forgotten.
    EXPECT_EQ(receiver->received.back().start, 50);
}

TEST_F(H264DecoderFilterTest, PacingSkipsNonReferencePictures)
{
    const Bytes stream = Stream("main-weightb_0");
    const auto access = AccessUnits(stream);
    const size_t total = FrameCrc("main-weightb_0").size();
    ASSERT_EQ(Open(stream, true), 0);
    QuellarPtr<ScriptedAdvisor> advisor(new ScriptedAdvisor);
    // The advisor is set to drop throughout, yet reference pictures must still be delivered
    // because later pictures are predicted from them.
    advisor->drop = 1;
    ASSERT_EQ(QueryAs<DropAdvisorTargetInterface>(view)->SetDropAdvisor(advisor.get()), 0);
    Feed(access, true);
    ASSERT_EQ(End(10000), 0);
    // The advisor is asked once per access unit, including those whose picture is kept in the end.
    EXPECT_EQ(advisor->asked, int(access.size()));
    EXPECT_GT(advisor->dropped, 0);
    EXPECT_EQ(receiver->received.size() - 1 + size_t(advisor->dropped), total);
    // The skipped pictures' times are used up: every delivered time is a distinct sample's.
    for (size_t i = 1; i + 1 < receiver->received.size(); ++i)
        EXPECT_GE(receiver->received[i].start, receiver->received[i - 1].start);
}

TEST_F(H264DecoderFilterTest, SettingsAndQualityChooseTheDeblocking)
{
    auto bank = Create<BankInterface>();
    ASSERT_TRUE(bank);
    // Gives the bank a comparator that ignores case for its keys, set before the first entry goes
    // in.
    bank->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringNoCaseComparator::kPrimaryId).get());
    auto settings = QueryAs<DecoderSettingsInterface>(view);
    auto put = [&](const char16_t* key, const char16_t* value) {
        UStringPtr k;
        UStringPtr v;
        UString::FromLiteral(k, key);
        UString::FromLiteral(v, value);
        bank->Set(k.get(), v.get());
    };
    struct Case {
        const char16_t* key;
        const char16_t* value;
        bool other;
        int32_t result;
    };
    // The rows run in order on one decoder. The result is 0 when the bank ends up empty and 1 when
    // an entry the decoder does not know remains. Mode 2 has to come after mode 3, as the decoding
    // below relies on it still being in force.
    const Case cases[] = {
        { u"DeblockingMode", u"3", false, 0 }, // ignored, still removed
        { u"DeblockingMode", u"2", true, 1 },
        { u"ForceNoDirect", u"0", false, 0 },
    };
    for (const Case& c : cases) {
        bank->Clear();
        put(c.key, c.value);
        if (c.other)
            put(u"Other", u"1");
        EXPECT_EQ(settings->ReadSettings(bank.get()), c.result);
        EXPECT_EQ(bank->Count(), c.other ? 1 : 0);
    }

    // Mode 2 (no deblocking) was taken; mode 3 was not.
    const Bytes stream = Stream("main-weightb_0");
    ASSERT_EQ(Open(stream, true), 0);
    Feed(AccessUnits(stream), true);
    End(0);
    EXPECT_EQ(sums, FrameCrc("main-weightb_0", ".nofilter"));

    // Quality level 0 deblocks reference pictures only.
    bank = nullptr;
    settings = nullptr;
    TearDown();
    SetUp();
    ASSERT_EQ(Open(stream, true), 0);
    QueryAs<QualityResourceInterface>(view)->SetQualityFlag(0);
    Feed(AccessUnits(stream), true);
    End(0);
    EXPECT_EQ(sums, FrameCrc("main-weightb_0", ".noref"));
}

TEST_F(H264DecoderFilterTest, StatisticsCountSamplesByKind)
{
    const Bytes stream = Stream("baseline");
    const auto access = AccessUnits(stream);
    ASSERT_EQ(Open(stream, true), 0);
    QuellarPtr<QuellarUString> text;
    QueryAs<StatusTextInterface>(view)->GetStatusText(text);
    EXPECT_EQ(TextOf(text), u"i: , p: , b: ");
    for (size_t i = 0; i < access.size(); ++i) {
        // Time must pass between samples, as the rates in the text are measured against this
        // clock.
        clock.Advance(100);
        const Bytes sample = WithStartCodes(access[i]);
        // The first three samples carry the sync flag and the rest none. Both i and p must then
        // show rates, while b stays blank.
        view->Receive(sample.data(), int32_t(sample.size()), Ticks(i), i < 3 ? kSync : 0u);
    }
    QueryAs<StatusTextInterface>(view)->GetStatusText(text);
    const std::u16string got = TextOf(text);
    // The text is plain ASCII, so cutting each character to 8 bits for std::regex loses nothing.
    const std::string narrow(got.begin(), got.end());
    EXPECT_TRUE(std::regex_match(narrow, std::regex("i: fps: [0-9.]+ kbps: [0-9]+, p: fps: [0-9.]+ kbps: [0-9]+, b: ")))
        << narrow;
}

TEST_F(H264DecoderFilterTest, SequenceHeaderBounds)
{
    const Bytes header = SequenceHeader(Stream("baseline"));
    // The layout is length, SPS, length, PPS. The second length stands at 2 + l1, and the whole
    // header is 4 + l1 + l2 bytes.
    const uint32_t l1 = (header[0] << 8) | header[1];
    const uint32_t l2 = (header[2 + l1] << 8) | header[3 + l1];
    auto withLengths = [&](uint32_t first, uint32_t second, size_t total) {
        Bytes h = header;
        // Grows before writing and cuts afterwards, so both length fields can be written even when
        // total is shorter than the header.
        h.resize(std::max(total, h.size()));
        h[0] = uint8_t(first >> 8);
        h[1] = uint8_t(first);
        h[2 + l1] = uint8_t(second >> 8);
        h[3 + l1] = uint8_t(second);
        h.resize(total);
        return h;
    };
    struct Case {
        const char* name;
        Bytes header;
        ResultCode result;
    };
    const size_t whole = header.size();
    const Case cases[] = {
        { "whole", header, 0 },
        { "SPS length 0", withLengths(0, l2, whole), -1 },
        { "SPS past the end", withLengths(uint32_t(whole) - 4, l2, whole), -1 },
        { "PPS length 0", withLengths(l1, 0, whole), -1 },
        { "PPS one byte past the end", withLengths(l1, l2 + 1, whole), -1 },
        { "shorter than 6 bytes", Bytes(header.begin(), header.begin() + 5), -1 },
    };
    for (const Case& c : cases) {
        // The sequence header lies at a different offset in the two blocks, so the bounds are
        // checked for both.
        for (const Block kind : { Block::Mpeg1, Block::Mpeg2 }) {
            SCOPED_TRACE(c.name);
            TearDown();
            SetUp();
            Connect();
            Bytes block = MpegVideoBlock(kind, 176, 144, c.header);
            const Guid format = kind == Block::Mpeg2 ? MediaGuids::FormatMPEG2Video : MediaGuids::FormatMPEGVideo;
            EXPECT_EQ(view->SetInputType(TypeWithBlock("AVC1", format, block).get()), c.result);
        }
    }
}

TEST_F(H264DecoderFilterTest, RefusesTypesItCannotDecode)
{
    const Bytes header = SequenceHeader(Stream("baseline"));
    Bytes good = MpegVideoBlock(Block::Mpeg2, 176, 144, header);
    // Declares one byte more than the block holds; believing it would mean reading past the end.
    Bytes overlong = MpegVideoBlock(Block::Mpeg2, 176, 144, header, int64_t(header.size()) + 1);
    // A VIDEOINFOHEADER2 takes 112 bytes and the fields after it 20 more, so 120 bytes end inside
    // the fields, right after cbSequenceHeader.
    Bytes cut(good.begin(), good.begin() + 120);
    Bytes info = VideoInfoBlock(BitmapHeader(176, 144, 24, FourCC("AVC1")));
    Bytes empty;
    struct Case {
        const char* name;
        QuellarPtr<MediaFormatInterface> type;
    };
    Connect();
    const Case cases[] = {
        { "audio major type", TypeWithBlock("AVC1", MediaGuids::FormatVideoInfo, info, MediaGuids::MajorAudio) },
        { "other subtype", TypeWithBlock("XVID", MediaGuids::FormatVideoInfo, info) },
        { "other format type", TypeWithBlock("AVC1", MediaGuids::FormatVideoInfo2, info) },
        { "no format block", TypeWithBlock("AVC1", MediaGuids::FormatVideoInfo, empty) },
        { "sequence header longer than the block", TypeWithBlock("AVC1", MediaGuids::FormatMPEG2Video, overlong) },
        { "block cut before its fields", TypeWithBlock("AVC1", MediaGuids::FormatMPEG2Video, cut) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->SetInputType(c.type.get()), -1);
    }
    // A refused type must not be announced to the receiver. The good type then succeeds on the
    // same decoder, so earlier refusals leave no lasting state.
    EXPECT_TRUE(receiver->types.empty());
    EXPECT_EQ(view->SetInputType(TypeWithBlock("AVC1", MediaGuids::FormatMPEG2Video, good).get()), 0);
    EXPECT_EQ(receiver->types.size(), 1u);
}

// The pictures take the stream's size whatever the type declares: a smaller one, and a taller
// one (found by fuzzing: a format block's height alone once sized every picture, 2,097,184 rows
// for a 32 x 32 stream).
TEST_F(H264DecoderFilterTest, ATypeOfAnotherSizeIsLaidOutForTheStream)
{
    const Bytes stream = Stream("baseline");
    const auto access = AccessUnits(stream);
    // The stream is 176 x 144: the first size is too small in both directions, the second far too
    // tall.
    const Size declared[] = {{160, 112}, {176, 4000}};
    for (const Size size : declared) {
        // In-band parameter sets and a sequence header both re-lay out before a buffer is lent.
        for (const bool startCodes : { true, false }) {
            SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height
                                              << (startCodes ? " in-band SPS" : " sequence header"));
            TearDown();
            SetUp();
            ASSERT_EQ(Open(stream, startCodes, size.width, size.height), 0);
            Feed(access, startCodes);
            End(0);
            EXPECT_EQ(sums, FrameCrc("baseline"));
            EXPECT_EQ(decoder->picture().width, 176);
            EXPECT_EQ(decoder->picture().height, 144);
            EXPECT_EQ(decoder->picture().yPitch, 240);
            ASSERT_FALSE(receiver->lent.empty());
            // Holds for the first buffer lent as well, so the new layout must be in place before a
            // buffer is asked for.
            for (const auto& buffer : receiver->lent)
                EXPECT_EQ(buffer->GetLength(), 74880);
            ASSERT_FALSE(receiver->types.empty());
            VideoFormatRecord format {};
            // The last type sent downstream has to carry the stream's size too, or the receiver
            // would misread the pictures.
            ASSERT_GE(ops->VideoFormatRecordOf(receiver->types.back().get(), &format), 0);
            EXPECT_EQ(format.width, 176);
            EXPECT_EQ(format.height, 144);
        }
    }
}

TEST_F(H264DecoderFilterTest, ARefusedLayoutStopsTheStream)
{
    const Bytes stream = Stream("baseline");
    const auto access = AccessUnits(stream);
    // The declared size differs from the stream's so that the first SPS forces a new layout. The
    // receiver starts refusing types only after Open, which needs its own type accepted.
    ASSERT_EQ(Open(stream, true, 160, 112), 0);
    receiver->typeResult = -8;
    const Bytes first = WithStartCodes(access[0]);
    EXPECT_EQ(view->Receive(first.data(), int32_t(first.size()), 0, kSync), -1);
    const Bytes second = WithStartCodes(access[1]);
    // The second sample fails as well, so the refusal sticks. The receiver's -8 is reported as -1
    // both times, and no buffer is requested.
    EXPECT_EQ(view->Receive(second.data(), int32_t(second.size()), 10, 0), -1);
    EXPECT_EQ(receiver->requests, 0);
}

TEST_F(H264DecoderFilterTest, StreamsJoinedAtAnotherSizeChangeTheOutput)
{
    const Bytes stream = Stream("joined-176x144-320x240");
    ASSERT_EQ(Open(stream, true), 0);
    QueryAs<QualityResourceInterface>(view)->SetQualityFlag(1);
    Feed(AccessUnits(stream), true);
    End(0);
    // Pictures of the first size that are still held when the new SPS arrives must leave in their
    // old layout, or their sums would not match.
    EXPECT_EQ(sums, FrameCrc("joined-176x144-320x240"));
    EXPECT_EQ(decoder->picture().width, 320);
    // One type from Open and one at the change of size; the pictures in between announce none.
    EXPECT_EQ(receiver->types.size(), 2u);
}

TEST_F(H264DecoderFilterTest, RefusedStreamsDeliverNothing)
{
    for (const char* name : { "refused-cabac", "refused-interlaced" }) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        const Bytes stream = Stream(name);
        // Setting the type succeeds because the "H264" format block carries no parameter sets;
        // what makes the stream undecodable is only seen in the samples.
        ASSERT_EQ(Open(stream, true), 0);
        for (const auto& unit : AccessUnits(stream)) {
            const Bytes sample = WithStartCodes(unit);
            // The samples are taken without an error although no picture comes of them. The one
            // arrival counted at the end is the empty end-of-stream sample.
            EXPECT_EQ(view->Receive(sample.data(), int32_t(sample.size()), 0, kSync), 0);
        }
        EXPECT_EQ(End(0), 0);
        EXPECT_EQ(receiver->received.size(), 1u);
    }
}

TEST_F(H264DecoderFilterTest, ClassTableViewsAndStubs)
{
    auto made = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 0);
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "QuellarH264Decoder");
    EXPECT_EQ(QueryAs<ClassInfoInterface>(made)->GetPrimaryInterfaceId(), 330);

    // Pins the position of virtual methods in their tables. Adding or moving a method ahead of one
    // of these would shift its slot and fail here.
    ExpectSlots({
        Slot("Decode", &MediaDecoderInterface::Decode, 6),
        Slot("MakeStatusText", &MediaDecoderInterface::MakeStatusText, 15),
        Slot("GetOutputSampleSize", &SizedDecoderInterface::GetOutputSampleSize, 18),
        Slot("ReadSettings", &DecoderSettingsInterface::ReadSettings, 2),
        Slot("SetQualityFlag", &QualityResourceInterface::SetQualityFlag, 2),
    });
    // Each of these interface ids must be answered by the decoder; dropping a base interface or
    // its table entry shows up as a null result.
    for (InterfaceId id : { 1, 329, 330, 300, 302, 504, 269, 270, 579, 314, 19, 528, 1058, 622, 527, 525 })
        EXPECT_NE(view->QueryInterface(id), nullptr) << id;
    auto aux = QueryAs<DecoderAuxInterface>(view);
    EXPECT_EQ(aux->GetAuxValue1(), 0);
    EXPECT_EQ(aux->GetAuxValue2(), 0);
    QuellarPtr<> object;
    EXPECT_EQ(aux->GetAuxObject(object).get(), nullptr);
    EXPECT_EQ(QueryAs<TypeChangeInterface>(view)->AcceptsTypeChange(), 0);
    // The calls this decoder does not support answer -2, which differs from the -1 used for
    // refused types.
    EXPECT_EQ(view->Reserved16(), -2);
    QuellarPtr<> buffer;
    EXPECT_EQ(view->OnRequest4(buffer, 16, nullptr, nullptr), -2);
    EXPECT_EQ(view->OnRequest2(nullptr, nullptr), -2);
    EXPECT_EQ(view->ApplyOutputType(nullptr), -2);
    QuellarPtr<MediaFormatInterface> output;
    EXPECT_EQ(view->MakeOutputType(output).get(), nullptr) << "no type before the core exists";
}

} // namespace
