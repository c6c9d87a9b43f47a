// The MPEG-4 family decoder stage driven through its public entry points, against ffmpeg's
// pictures of the committed streams.

#include "Mpeg4PictureHarness.h"

#include "codecs/mpeg4/Mpeg4DEC.h"
#include "tests/codecs/DecoderFilterSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// For 8-bit samples 50 dB means a mean squared error of about 0.65. The mean can hide a few bad
// samples in a large picture, so the peak limit below is checked as well.
constexpr double kMinimumPsnr = 50.0;
constexpr int32_t kMaximumDifference = 6;

// Connects a decoder to the recording receiver of the base fixture and keeps a copy of the visible
// part of each delivered picture for comparison.
class Mpeg4DecoderFilterTest : public DecoderFilterFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because the receiver used below belongs to the base fixture. Some
        // tests call TearDown and SetUp again for each case, so the pictures are cleared here too.
        DecoderFilterFixture::SetUp();
        pictures.clear();
        decoder = new Mpeg4DEC;
        view = QuellarPtr<VideoDecoderInterface>(static_cast<VideoDecoderInterface*>(decoder));
        // The planes are copied out during delivery, with the layout of the output type that is
        // newest at that moment. Pictures from before and after a size change are therefore both
        // cut correctly. A delivery without data adds no picture.
        receiver->onReceive = [this](const uint8_t* data, int32_t) {
            if (data)
                pictures.push_back(VisiblePlanes(data, OutputRecord()));
        };
    }
    void TearDown() override
    {
        // Lets go of the decoder while the receiver it is connected to still exists.
        view = nullptr;
        DecoderFilterFixture::TearDown();
    }

    // The output is connected before the input type is set, so the receiver is there to record the
    // output type that opening announces. The caller checks the returned code.
    ResultCode Open(const char* name, int32_t width, int32_t height)
    {
        EXPECT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
        return view->SetInputType(VideoInfoType(name, width, height).get());
    }

    // The picture record of the newest output type.
    VideoPictureRecord OutputRecord()
    {
        QuellarPtr<VideoFormatInterface> description;
        // Without a type there is nothing to describe, and the caller gets a zeroed record
        // instead.
        if (!receiver->types.empty())
            formats->GetVideoFormat(description, receiver->types.back().get());
        return description ? *description->GetRecord() : VideoPictureRecord {};
    }

    // Sample i is stamped i * 10, which lets a test trace a delivery back to its sample. Any
    // non-negative result passes for a sample, but the closing end-of-stream call must return
    // exactly 0.
    void FeedAll(const std::vector<Bytes>& samples)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_GE(view->Receive(samples[i].data(), int32_t(samples[i].size()), Ticks(i) * 10, 0), 0) << i;
        EXPECT_EQ(view->Receive(nullptr, 0, Ticks(samples.size()) * 10, SampleFlags::EndOfStream), 0);
    }

    // Every delivered picture against ffmpeg's, in display order unless `order` lists the display
    // positions; with `repeatLast` (low delay to the end) the last picture comes again at the end.
    void ExpectReferencePictures(const std::string& name, int32_t width, int32_t height,
        std::vector<size_t> order = {}, bool repeatLast = false)
    {
        const Bytes reference = test::LoadReferencePictures(name);
        // One luma plane and two quarter-size chroma planes: 176 * 144 * 3 / 2 = 38016 bytes per
        // picture.
        const size_t size = size_t(width) * size_t(height) * 3 / 2;
        if (order.empty()) {
            for (size_t k = 0; k * size < reference.size(); ++k)
                order.push_back(k);
        }
        std::vector<const uint8_t*> expected;
        // The entries point into reference, which therefore has to stay unchanged until the
        // comparison below is over.
        for (const size_t k : order) {
            ASSERT_LT(k * size, reference.size());
            expected.push_back(reference.data() + k * size);
        }
        if (repeatLast && !expected.empty())
            expected.push_back(expected.back());
        // Checked before the loop, which indexes both lists with the same k. A failure here leaves
        // this helper, not the calling test.
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t k = 0; k < pictures.size(); ++k) {
            ASSERT_EQ(pictures[k].size(), size) << k;
            const auto difference = test::Compare(pictures[k].data(), expected[k], size);
            EXPECT_GE(difference.psnr, kMinimumPsnr) << "picture " << k;
            EXPECT_LE(difference.peak, kMaximumDifference) << "picture " << k;
        }
    }

    Mpeg4DEC* decoder = nullptr;
    QuellarPtr<VideoDecoderInterface> view;
    std::vector<Bytes> pictures;
};

TEST_F(Mpeg4DecoderFilterTest, OpensTheFourccsItDecodes)
{
    struct Case {
        const char* fourcc;
        ResultCode open;
        int32_t reorder;
    };
    // Codes are matched case-sensitively, so xvid is refused while XVID opens. A reorder of 1
    // marks codes whose pictures are held back for display order, 0 those that run with low delay,
    // and -1 unknown codes.
    const Case cases[] = {
        { "DX50", 0, 1 }, { "3IVX", 0, 1 }, { "XVID", 0, 1 }, { "DIVX", 0, 1 },
        { "H263", 0, 0 }, { "FLV1", 0, 0 }, { "MP4V", 0, 0 }, { "DIV3", 0, 0 }, { "MP43", 0, 1 },
        { "xvid", -1, -1 }, { "WMV3", -1, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        EXPECT_EQ(view->OpenCodec(176, 144, FourCCOf(c.fourcc)), c.open);
        EXPECT_EQ(Mpeg4DEC::ReorderFor(FourCCOf(c.fourcc)), c.reorder);
    }
    EXPECT_EQ(view->GetBorder(), 16);
    EXPECT_EQ(view->ResizeCodec(352, 288), -1);
}

// The 16-sample border on each side turns 176x144 into 208x176, or 54912 bytes with chroma. The
// chroma row adds (11 + 2) * 8 = 104 and the slack 16, 55032 in all.
TEST_F(Mpeg4DecoderFilterTest, FramesCarrySlackAndPlanesInTheCoresOrder)
{
    ASSERT_EQ(Open("XVID", 176, 144), 0);
    // The base's padded frame plus one chroma row and 16 bytes.
    EXPECT_EQ(view->GetFrameSize(), 208 * 176 * 3 / 2 + (11 + 2) * 8 + 16);
    const VideoPictureRecord record = OutputRecord();
    // U before V is the plane order that the IYUV code below stands for.
    EXPECT_LT(record.uOffset, record.vOffset);
    VideoFormatRecord format {};
    ASSERT_GE(ops->VideoFormatRecordOf(receiver->types.back().get(), &format), 0);
    EXPECT_EQ(format.compression, FourCC("IYUV"));
}

// The name selects both the packets and the reference pictures; the code decides how the decoder
// treats them.
struct StreamCase {
    const char* name;
    const char* fourcc;
    int32_t width;
    int32_t height;
};

TEST_F(Mpeg4DecoderFilterTest, DeliversFfmpegPicturesInDisplayOrder)
{
    const StreamCase cases[] = {
        { "m4v_base", "MP4V", 176, 144 }, { "xvid_base", "XVID", 176, 144 }, { "dx50_bf2", "DX50", 128, 96 },
        { "xvid_bf2", "XVID", 128, 96 }, { "libxvid", "XVID", 128, 96 }, { "h263_base", "H263", 176, 144 },
        { "flv_base", "FLV1", 176, 144 }, { "m4v_bf2", "XVID", 128, 96 }, { "div3_base", "DIV3", 176, 144 },
        { "div3_bars", "MP43", 176, 144 },
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + c.fourcc);
        // Gives each stream a new decoder and an empty receiver, so no reference picture or output
        // type carries over from the case before.
        TearDown();
        SetUp();
        ASSERT_EQ(Open(c.fourcc, c.width, c.height), 0);
        FeedAll(test::LoadMpeg4Fixture(c.name).packets);
        // Whether the last picture comes twice depends on the code the stream is opened with. That
        // is why m4v_bf2, opened as XVID here, leaves in plain display order, unlike in the low
        // delay test below.
        ExpectReferencePictures(c.name, c.width, c.height, {}, Mpeg4DEC::ReorderFor(FourCCOf(c.fourcc)) == 0);
    }
}

// libxvid with B pictures sends a not-coded placeholder of a few bytes in the slot each held-back B
// picture leaves; libavcodec gives no picture for it, and neither may the filter.
TEST_F(Mpeg4DecoderFilterTest, PlaceholdersOfHeldBackPicturesGiveNoPicture)
{
    const auto fixture = test::LoadMpeg4Fixture("xvid_bf2");
    // A not-coded P VOP as libxvid writes it.
    const Bytes placeholder = { 0x00, 0x00, 0x01, 0xB6, 0x51, 0xCF };
    std::vector<Bytes> samples;
    size_t inserted = 0;
    for (size_t i = 0; i < fixture.packets.size(); ++i) {
        samples.push_back(fixture.packets[i]);
        // Type 2 is a B picture and type 1 a P picture in these fixtures.
        if (fixture.types[i] == 2) {
            samples.push_back(placeholder);
            ++inserted;
        }
    }
    // Without an insertion the test would pass without having tried a placeholder.
    ASSERT_GT(inserted, 0u);
    ASSERT_EQ(Open("XVID", 128, 96), 0);
    FeedAll(samples);
    // The references are those of the untouched stream, so one extra picture for a placeholder
    // would already break the count.
    ExpectReferencePictures("xvid_bf2", 128, 96);
}

TEST_F(Mpeg4DecoderFilterTest, LowDelayStreamsDropTheirFirstBPicture)
{
    const auto fixture = test::LoadMpeg4Fixture("m4v_bf2");
    const auto map = test::LoadMacroblockMap("m4v_bf2");
    // A position in display order, as the map is; the packets below are in decoding order.
    size_t firstB = 0;
    while (firstB < map.size() && map[firstB].type != 'B')
        ++firstB;
    ASSERT_LT(firstB, map.size());
    ASSERT_EQ(Open("MP4V", 128, 96), 0);
    // Until the first B picture every reference picture leaves with its own sample.
    size_t sample = 0;
    // Stops at the first B packet, which the stream has according to the assertion on firstB.
    for (; fixture.types[sample] != 2; ++sample) {
        const auto& packet = fixture.packets[sample];
        EXPECT_EQ(view->Receive(packet.data(), int32_t(packet.size()), Ticks(sample) * 10, 0), 0);
        // One delivery per sample so far: nothing is held back until a B picture shows that the
        // stream is reordered.
        ASSERT_EQ(receiver->received.size(), sample + 1);
        EXPECT_EQ(receiver->received.back().start, Ticks(sample) * 10);
    }
    for (; sample < fixture.packets.size(); ++sample) {
        const auto& packet = fixture.packets[sample];
        EXPECT_EQ(view->Receive(packet.data(), int32_t(packet.size()), Ticks(sample) * 10, 0), 0);
    }
    EXPECT_EQ(view->Receive(nullptr, 0, 9999, SampleFlags::EndOfStream), 0);
    // I B B P B B P ...: the first P leaves before the B picture that follows the dropped one, and
    // from then on pictures leave in display order.
    ASSERT_EQ(firstB, 1u);
    ASSERT_EQ(map[3].type, 'P');
    // Display positions I0 B1 B2 P3 are decoded as I0 P3 B1 B2. I0 and P3 have already left when
    // B1 arrives, B1 is dropped and B2 follows, giving 0, 3, 2 and then 4 onwards.
    std::vector<size_t> order { 0, 3, 2 };
    const size_t count = test::LoadReferencePictures("m4v_bf2").size() / (128 * 96 * 3 / 2);
    for (size_t k = 4; k < count; ++k)
        order.push_back(k);
    ExpectReferencePictures("m4v_bf2", 128, 96, order);
}

// Pictures hopelessly late behind the clock: after a few pictures past an intra picture, the
// pictures up to the next one are left undecoded (a predicted picture needs all before it).
TEST_F(Mpeg4DecoderFilterTest, HopelesslyLatePicturesAreLeftOutUpToTheNextIntraPicture)
{
    // Delivered and dropped add up to the 12 packets of each stream: 5 + 7 at lateness 192, 12 + 0
    // at 95. m4v_g1 loses nothing even at 192.
    struct Case {
        const char* name;
        int32_t lateness;
        size_t delivered;
        int dropped;
    } const cases[] = {
        { "m4v_base", 192, 5, 7 },
        { "m4v_base", 95, 12, 0 },
        { "m4v_g1", 192, 12, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.lateness));
        TearDown();
        SetUp();
        ASSERT_EQ(Open("MP4V", 176, 144), 0);
        // Held here as well, because its drop counter is read after the last sample.
        QuellarPtr<ScriptedAdvisor> advisor(new ScriptedAdvisor);
        advisor->lateness = c.lateness;
        ASSERT_EQ(QueryAs<DropAdvisorTargetInterface>(view)->SetDropAdvisor(advisor.get()), 0);
        const auto packets = test::LoadMpeg4Fixture(c.name).packets;
        ASSERT_EQ(packets.size(), 12u);
        // No end of stream is sent: a low delay stream would repeat its last picture then, and the
        // count would no longer be one per decoded sample.
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_GE(view->Receive(packets[i].data(), int32_t(packets[i].size()), Ticks(i) * 10, 0), 0) << i;
        EXPECT_EQ(pictures.size(), c.delivered);
        EXPECT_EQ(advisor->dropped, c.dropped);
    }
}

TEST_F(Mpeg4DecoderFilterTest, PackedSamplesYieldEveryPictureWithTheSampleTime)
{
    const auto fixture = test::LoadMpeg4Fixture("xvid_bf2");
    // Each P picture packed with the B picture behind it, as DivX files store them.
    std::vector<Bytes> samples;
    std::vector<bool> packed;
    for (size_t i = 0; i < fixture.packets.size(); ++i) {
        Bytes sample = fixture.packets[i];
        // I P B B P B B becomes I, P+B, B, P+B, B: only the B picture directly behind a P joins
        // it, and the extra step of i keeps it from being added again.
        const bool pack = fixture.types[i] == 1 && i + 1 < fixture.packets.size() && fixture.types[i + 1] == 2;
        if (pack) {
            sample.insert(sample.end(), fixture.packets[i + 1].begin(), fixture.packets[i + 1].end());
            ++i;
        }
        samples.push_back(std::move(sample));
        packed.push_back(pack);
    }
    ASSERT_NE(std::count(packed.begin(), packed.end(), true), 0);
    ASSERT_EQ(Open("XVID", 128, 96), 0);
    FeedAll(samples);
    ExpectReferencePictures("xvid_bf2", 128, 96);
    // The B picture of a packed sample leaves at once, with that sample's time.
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!packed[i])
            continue;
        const Ticks time = Ticks(i) * 10;
        // A delivery with the sample's time alone could be the P picture, so the missing reference
        // flag is what identifies the B picture.
        EXPECT_TRUE(std::any_of(receiver->received.begin(), receiver->received.end(),
            [&](const Delivery& d) { return d.start == time && !(d.flags & SampleFlags::ReferencePicture); }))
            << "sample " << i;
    }
}

TEST_F(Mpeg4DecoderFilterTest, AFirstFrameOfAnotherSizeLaysTheOutputOutAgain)
{
    // The announced size is deliberately not that of the stream, whose own header says 176x144.
    ASSERT_EQ(Open("MP4V", 160, 112), 0);
    ASSERT_EQ(receiver->types.size(), 1u);
    const auto fixture = test::LoadMpeg4Fixture("m4v_base");
    const auto& first = fixture.packets[0];
    // This one sample has to bring the second output type and still be decoded, as its picture is
    // part of the comparison at the end.
    EXPECT_EQ(view->Receive(first.data(), int32_t(first.size()), 0, 0), 0);
    ASSERT_EQ(receiver->types.size(), 2u);
    VideoFormatRecord format {};
    ASSERT_GE(ops->VideoFormatRecordOf(receiver->types.back().get(), &format), 0);
    EXPECT_EQ(format.width, 176);
    EXPECT_EQ(format.height, 144);
    EXPECT_EQ(format.compression, FourCC("IYUV"));
    // Buffers of the old, smaller size must not stay in use, since the decoder would write larger
    // frames into them.
    for (const auto& buffer : receiver->lent)
        EXPECT_EQ(buffer->GetLength(), view->GetFrameSize());
    FeedAll({ fixture.packets.begin() + 1, fixture.packets.end() });
    ExpectReferencePictures("m4v_base", 176, 144, {}, true);
}

TEST_F(Mpeg4DecoderFilterTest, TinyFramesAndNonPicturesDeliverNothing)
{
    ASSERT_EQ(Open("XVID", 176, 144), 0);
    const auto fixture = test::LoadMpeg4Fixture("xvid_base");
    for (int32_t size = 1; size <= 8; ++size)
        EXPECT_EQ(view->Receive(fixture.packets[0].data(), size, 0, 0), 0);
    // Not even a buffer was requested, so the samples were turned away before any output work
    // began.
    EXPECT_EQ(receiver->requests, 0);

    // Bytes that are no picture are passed over.
    Bytes broken(fixture.packets[0].size(), 0xFF);
    EXPECT_EQ(view->Receive(broken.data(), int32_t(broken.size()), 0, 0), 0);
    EXPECT_EQ(receiver->requests, 0);
    EXPECT_TRUE(receiver->received.empty());
}

TEST_F(Mpeg4DecoderFilterTest, ATypeChangeReopensTheCore)
{
    ASSERT_EQ(Open("XVID", 176, 144), 0);
    const auto fixture = test::LoadMpeg4Fixture("xvid_base");
    FeedAll({ fixture.packets.begin(), fixture.packets.begin() + 3 });
    const auto small = test::LoadMpeg4Fixture("xvid_bf2");
    // Arrives on a decoder that has already decoded and ended a stream, with the output left
    // connected.
    ASSERT_EQ(view->SetInputType(VideoInfoType("XVID", 128, 96).get()), 0);
    // Cleared after the type change, so that pictures of the first stream are not counted with
    // those of the second.
    pictures.clear();
    FeedAll(small.packets);
    ExpectReferencePictures("xvid_bf2", 128, 96);
}

TEST_F(Mpeg4DecoderFilterTest, RegisteredUnderItsIndex)
{
    // Creates the decoder by interface id and index instead of with new, as the fixture does, and
    // confirms that index 1 leads to this class.
    auto made = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 1);
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "Mpeg4DEC");
    EXPECT_EQ(QueryAs<TypeChangeInterface>(made)->AcceptsTypeChange(), 1);
}

} // namespace
