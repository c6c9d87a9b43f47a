/*
 * Drives a decoder built on the video decoder base and checks what comes out at the next stage.
 * Tests send two-byte coded pictures through Receive; the decoder fills a frame with the marker
 * byte, and the recording receiver notes marker, time and flags for comparison. The output is
 * connected before the input type is set, because setting the type opens the codec and passes the
 * output type on. Further tests cover the padded frame layout, type changes, refusals,
 * disconnecting and dropping. The last one sends real frames through and compares hashes made by
 * ffmpeg.
 */
#include "tests/media/FakeStages.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/SampleMedia.h"
#include "tests/media/TestVideoDecoder.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr uint32_t kRef = SampleFlags::ReferencePicture;
constexpr uint32_t kBoundary = SampleFlags::Boundary;
constexpr uint32_t kEnd = SampleFlags::EndOfStream;
constexpr uint32_t kNoTime = SampleFlags::NoTime;

struct Coded {
    char kind;
    uint8_t marker;
    Ticks start;
    uint32_t flags = 0;
};

// One delivery as the receiver should see it. Marker 0 also demands null data and size 0, so coded
// pictures in these tests use markers from 1 up.
struct Expected {
    uint8_t marker; // 0: the empty sample
    Ticks start;
    uint32_t flags;
};

class VideoDecoderTest : public MediaFixture {
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        decoder = new TestDecoder;
        // The view holds the reference, while the raw pointer serves to set results and read
        // counters. Use `decoder` only as long as the view is set.
        view = QuellarPtr<VideoDecoderInterface>(static_cast<VideoDecoderInterface*>(decoder));
        receiver = new RecordingReceiver;
        receiverView = QuellarPtr<MediaReceiverExInterface>(receiver);
    }
    void TearDown() override
    {
        // The decoder's view goes first, so a receiver that is still connected outlives it.
        view = nullptr;
        receiverView = nullptr;
        MediaFixture::TearDown();
    }

    // Connects and configures the decoder for 176 x 144 "TEST" pictures.
    void Configure(uint8_t reorder = 1)
    {
        // Must come before SetInputType: that call opens the codec, and OpenCodec hands
        // openReorder to SetReorder.
        decoder->openReorder = reorder;
        auto output = QueryAs<MediaOutputConnectInterface>(view);
        ASSERT_EQ(output->ConnectOutput(receiver), 0);
        ASSERT_EQ(view->SetInputType(VideoType(176, 144, FourCC("test")).get()), 0);
    }

    ResultCode Send(const Coded& picture)
    {
        // ClassifyPicture reads the first byte and DecodePicture fills the frame with the second,
        // which is how a delivery is traced back to its picture.
        const uint8_t bytes[2] = {static_cast<uint8_t>(picture.kind), picture.marker};
        return view->Receive(bytes, 2, picture.start, picture.flags);
    }

    // The end of a stream is a sample without data. With NoTime in the flags, `start` gives the
    // last picture no new time.
    ResultCode EndStream(Ticks start, uint32_t flags = kEnd) { return view->Receive(nullptr, 0, start, flags); }

    void ExpectDelivered(const std::vector<Expected>& expected)
    {
        // Stops here on a wrong count, so that the loop can't index past the deliveries. An ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_EQ(receiver->received.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Delivery& got = receiver->received[i];
            EXPECT_EQ(got.marker, expected[i].marker) << "delivery " << i;
            EXPECT_EQ(got.start, expected[i].start) << "delivery " << i;
            EXPECT_EQ(got.flags, expected[i].flags) << "delivery " << i;
            if (expected[i].marker == 0) {
                EXPECT_TRUE(got.data == nullptr && got.size == 0) << "delivery " << i;
            }
        }
    }

    TestDecoder* decoder = nullptr;
    QuellarPtr<VideoDecoderInterface> view;
    RecordingReceiver* receiver = nullptr;
    QuellarPtr<MediaReceiverExInterface> receiverView;
};

TEST_F(VideoDecoderTest, SlotsKeepTheirNumbers)
{
    // Pins the position of virtual functions within their interfaces. Adding, removing or
    // reordering a virtual function ahead of one of these shifts its number and fails here.
    ExpectSlots({
        Slot("Decode", &MediaDecoderInterface::Decode, 6),
        Slot("OnSetInputType", &MediaDecoderInterface::OnSetInputType, 9),
        Slot("ApplyOutputType", &MediaDecoderInterface::ApplyOutputType, 13),
        Slot("GetDownstream", &MediaDecoderInterface::GetDownstream, 17),
        Slot("OpenCodec", &VideoDecoderInterface::OpenCodec, 18),
        Slot("DecodePicture", &VideoDecoderInterface::DecodePicture, 21),
        Slot("ProcessPicture", &VideoDecoderInterface::ProcessPicture, 25),
        Slot("GetFrameSize", &VideoDecoderInterface::GetFrameSize, 26),
        Slot("SetDropAdvisor", &DropAdvisorTargetInterface::SetDropAdvisor, 2),
    });
    for (InterfaceId id : {1, 329, 330, 300, 302, 504, 269, 579, 270, 314, 19, 528, 525, 527})
        EXPECT_NE(view->QueryInterface(id), nullptr) << id;
    // An id the decoder must not answer, though the filter in VideoFilterTest.cpp does.
    EXPECT_EQ(view->QueryInterface(464), nullptr);
    auto info = QueryAs<ClassInfoInterface>(view);
    EXPECT_STREQ(info->GetClassName(), "TestDecoder");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 330);
    EXPECT_EQ(QueryAs<TypeChangeInterface>(view)->AcceptsTypeChange(), 1);
}

// One stream and the complete list of deliveries it must give. endFlags stands last so that most
// cases can leave it at its default.
struct ReorderCase {
    const char* name;
    uint8_t reorder;
    std::vector<Coded> pictures;
    Ticks endAt; // -1: no end of stream
    std::vector<Expected> expected;
    uint32_t endFlags = kEnd;
};

// With reorder 1 the first reference leaves at once and later ones wait for the next reference or
// the end. In the first case picture 1 leaves at 0, picture 2 waits for picture 3 and takes its
// time 20, and the end at 30 releases picture 3 with time 30 before the empty sample follows.
TEST_F(VideoDecoderTest, DeliversPicturesInDisplayOrder)
{
    // In the low delay case with B pictures, the first B picture is lost but switches holding back
    // on: P picture 4 is then held and, without an end, is missing from the list, while B picture
    // 5 passes. The last two cases differ in their stamps: B at 10 precedes the held P at 30,
    // which keeps 30, whereas B at 20 follows the held P at 10, which leaves with 40.
    const std::vector<ReorderCase> cases = {
        // The last picture leaves as a picture: a handler takes a sample marked as the end for the
        // end alone.
        {"intra pictures held back one picture", 1, {{'I', 1, 0}, {'I', 2, 10}, {'I', 3, 20}}, 30,
            {{1, 0, kRef | kBoundary}, {2, 20, kRef}, {3, 30, kRef | kBoundary}, {0, 30, kEnd}}},
        {"an end without a time leaves the last picture its own", 1, {{'I', 1, 0}, {'I', 2, 10}}, 0,
            {{1, 0, kRef | kBoundary}, {2, 10, kRef | kBoundary}, {0, 0, kEnd | kNoTime}}, kEnd | kNoTime},
        {"low delay delivers at once and the last again at the end", 0, {{'I', 1, 0}, {'I', 2, 10}, {'I', 3, 20}}, 30,
            {{1, 0, kRef | kBoundary}, {2, 10, kRef}, {3, 20, kRef}, {3, 30, kEnd | kBoundary}, {0, 30, kEnd}}},
        {"low delay drops the first B picture only", 0,
            {{'I', 1, 0}, {'I', 2, 10}, {'B', 3, 5}, {'P', 4, 20}, {'B', 5, 15}}, -1,
            {{1, 0, kRef | kBoundary}, {2, 10, kRef}, {5, 15, 0}}},
        {"P before any I and B with one reference give nothing", 1, {{'P', 1, 0}, {'B', 2, 5}, {'I', 3, 10}, {'B', 4, 15}},
            -1, {{3, 10, kRef | kBoundary}}},
        {"a discontinuity forgets the held reference", 1,
            {{'I', 1, 0}, {'I', 2, 10}, {'I', 3, 20, SampleFlags::Discontinuity}, {'I', 4, 30}}, -1,
            {{1, 0, kRef | kBoundary}, {3, 20, SampleFlags::Discontinuity | kRef | kBoundary}}},
        // B pictures stamped between their references: the held ones keep their own stamps.
        {"display-order times stay with their pictures", 1,
            {{'I', 1, 0}, {'P', 2, 30, SampleFlags::SyncPoint}, {'B', 3, 10}, {'B', 4, 20}, {'P', 5, 60}}, -1,
            {{1, 0, kRef | kBoundary}, {3, 10, 0}, {4, 20, 0}, {2, 30, SampleFlags::SyncPoint | kRef}}},
        // Stamps in coded order: a held picture leaves with the releasing sample's time and flags.
        {"coded-order times go to the released picture", 1,
            {{'I', 1, 0}, {'P', 2, 10}, {'B', 3, 20}, {'B', 4, 30}, {'P', 5, 40, SampleFlags::SyncPoint}}, -1,
            {{1, 0, kRef | kBoundary}, {3, 20, 0}, {4, 30, 0}, {2, 40, SampleFlags::SyncPoint | kRef}}},
    };
    for (const ReorderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Held references and the reorder state outlast a stream, so each case needs a new decoder
        // and receiver. The framework has already run SetUp once, hence TearDown first; its own
        // TearDown closes the last round.
        TearDown();
        SetUp();
        Configure(c.reorder);
        for (const Coded& picture : c.pictures)
            EXPECT_EQ(Send(picture), 0);
        // Without an end the reference still held stays inside the decoder and must not appear in
        // the expected list.
        if (c.endAt >= 0) {
            EXPECT_EQ(EndStream(c.endAt, c.endFlags), 0);
        }
        ExpectDelivered(c.expected);
    }
}

TEST_F(VideoDecoderTest, PaddedFrameGeometry)
{
    VideoPictureRecord record {};
    // The layout depends on the size and the decoder's border of 16 alone, so it can be asked for
    // before a type is set.
    ASSERT_EQ(view->SetupPaddedFrame(&record, 176, 144), 0);
    // 176 + 2 * 16 = 208 bytes per luma row; chroma rows have half of that.
    EXPECT_EQ(record.yPitch, 208);
    EXPECT_EQ(record.chromaPitch, 104);
    // 208 * (144 + 32) = 36608 luma bytes, and half as much again for both chroma planes.
    EXPECT_EQ(record.frameSize, 54912);
    // Offsets count from the first visible luma sample at (208 + 1) * 16 = 3344. The V plane
    // begins at 36608 and its visible part 8 * 104 + 8 = 840 bytes later, so 37448 - 3344 = 34104.
    // U follows one plane of 104 * 88 = 9152 bytes further on.
    EXPECT_EQ(record.vOffset, 34104);
    EXPECT_EQ(record.uOffset, 43256);
    // From the first visible sample to the last: 143 full rows of 208 plus 176 bytes. For chroma
    // it is 71 * 104 + 88 = 7472.
    EXPECT_EQ(record.ySize, 29920);
    EXPECT_EQ(record.chromaSize, 7472);
    EXPECT_EQ(record.width, 176);
    EXPECT_EQ(record.height, 144);

    Configure();
    EXPECT_EQ(view->GetFrameSize(), 54912);
    ASSERT_EQ(Send({'I', 1, 0}), 0);
    ASSERT_EQ(receiver->received.size(), 1u);
    // The delivery points at the first visible sample, 3344 bytes into the frame, and its size is
    // what remains: 54912 - 3344 = 51568.
    EXPECT_EQ(receiver->received[0].offset, 3344);
    EXPECT_EQ(receiver->received[0].size, 51568);
}

TEST_F(VideoDecoderTest, TypeChangesKeepResizeOrReopenTheCodec)
{
    Configure();
    ASSERT_EQ(decoder->opens, 1);
    ASSERT_EQ(receiver->types.size(), 1u);
    ASSERT_EQ(Send({'I', 1, 0}), 0);
    ASSERT_EQ(Send({'I', 2, 10}), 0);

    // Same FOURCC and size: open as it was, the output type passed on, the references gone.
    EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("TEST")).get()), 0);
    // \"test\" and \"TEST\" count as the same FOURCC: the comparison ignores case.
    EXPECT_EQ(decoder->opens, 1);
    EXPECT_EQ(decoder->resizes, 0);
    EXPECT_EQ(receiver->types.size(), 2u);
    // Picture 2 was being held. Had it survived the type change, P picture 3 would push it out;
    // instead the P picture finds no reference and is swallowed with result 0.
    const size_t delivered = receiver->received.size();
    EXPECT_EQ(Send({'P', 3, 20}), 0);
    EXPECT_EQ(receiver->received.size(), delivered);

    // Another size: resized, or reopened when resizing fails.
    EXPECT_EQ(view->SetInputType(VideoType(352, 288, FourCC("test")).get()), 0);
    EXPECT_EQ(decoder->resizes, 1);
    EXPECT_EQ(decoder->opens, 1);
    EXPECT_EQ(view->GetFrameSize(), (352 + 32) * (288 + 32) * 3 / 2);
    // A failed ResizeCodec isn't reported to the caller: the decoder falls back to closing and
    // opening, and SetInputType still returns 0.
    decoder->resizeResult = -1;
    EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("test")).get()), 0);
    EXPECT_EQ(decoder->resizes, 2);
    EXPECT_EQ(decoder->opens, 2);
    // Two closes against two opens while the codec is open, so CloseCodec also gets called with
    // nothing open and has to bear that.
    EXPECT_EQ(decoder->closes, 2);

    // Another FOURCC: closed and opened again.
    EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("XVID")).get()), 0);
    // The size is unchanged here, so the FOURCC alone forces the reopening, and no resize is tried
    // first.
    EXPECT_EQ(decoder->resizes, 2);
    EXPECT_EQ(decoder->opens, 3);
    EXPECT_EQ(decoder->closes, 3);
}

TEST_F(VideoDecoderTest, RefusedTypesLeaveTheDecoderUnconfigured)
{
    auto output = QueryAs<MediaOutputConnectInterface>(view);
    ASSERT_EQ(output->ConnectOutput(receiver), 0);
    // A missing type and a type of another kind give different errors, and neither may leave the
    // decoder ready to receive.
    EXPECT_EQ(view->SetInputType(nullptr), Result::InvalidArgument);
    EXPECT_EQ(view->SetInputType(TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM).get()), Result::Failed);
    const uint8_t picture[2] = {'I', 1};
    EXPECT_EQ(view->Receive(picture, 2, 0, 0), Result::NotConfigured);

    // OpenCodec's own error code must reach the caller of SetInputType unchanged, with the decoder
    // left unconfigured.
    decoder->openResult = -7;
    EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("test")).get()), -7);
    EXPECT_EQ(view->Receive(picture, 2, 0, 0), Result::NotConfigured);
    EXPECT_TRUE(receiver->received.empty());
}

// Disconnect lets the next stage go whether or not a type was ever taken, so that a graph whose
// open failed is not kept alive by its decoder.
TEST_F(VideoDecoderTest, DisconnectReleasesTheOutputWithOrWithoutAType)
{
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed);
        TearDown();
        SetUp();
        auto output = QueryAs<MediaOutputConnectInterface>(view);
        ASSERT_EQ(output->ConnectOutput(receiver), 0);
        if (typed) {
            // In the second round a type is offered but the codec refuses to open, which leaves
            // the decoder connected and without a usable type.
            decoder->openResult = -7;
            EXPECT_EQ(view->SetInputType(VideoType(176, 144, FourCC("test")).get()), -7);
        }
        EXPECT_EQ(view->Disconnect(), 0);
        QuellarPtr<> downstream;
        view->GetDownstream(downstream);
        EXPECT_FALSE(downstream);
        // The next stage is told once in both rounds, besides being let go.
        EXPECT_EQ(receiver->disconnects, 1);
    }
}

TEST_F(VideoDecoderTest, OutputTypeMayDifferOnlyOutsideTheLayout)
{
    // Before an input type is set there is no layout to compare an output type with.
    EXPECT_EQ(view->ApplyOutputType(VideoType(176, 144, FourCC("test")).get()), Result::NotConfigured);
    Configure();
    auto outputType = QueryAs<MediaOutputTypeInterface>(view);
    QuellarPtr<MediaFormatInterface> current;
    outputType->GetOutputType(current);
    QuellarPtr<VideoFormatInterface> description;
    formats->GetVideoFormat(description, current.get());
    ASSERT_TRUE(description);
    // A copy, because `description` is fetched anew below.
    const VideoPictureRecord original = *description->GetRecord();

    VideoPictureRecord offered = original;
    // A visible part of 160 x 128 inside the picture. Pitches and offsets stay as they were, so
    // the frames written still match the type.
    offered.rect = {8, 8, 168, 136};
    QuellarPtr<VideoFormatInterface> withRect;
    formats->NewVideoFormat(withRect, &offered);
    EXPECT_EQ(outputType->SetOutputType(withRect.get()), 0);
    outputType->GetOutputType(current);
    formats->GetVideoFormat(description, current.get());
    const Rect kept = description->GetRecord()->rect;
    EXPECT_TRUE(kept.left == 8 && kept.top == 8 && kept.right == 168 && kept.bottom == 136);

    // A pitch 16 bytes wider would make the reader look for rows where the decoder doesn't put
    // them, so the type is refused.
    offered.yPitch += 16;
    QuellarPtr<VideoFormatInterface> otherPitch;
    formats->NewVideoFormat(otherPitch, &offered);
    EXPECT_EQ(outputType->SetOutputType(otherPitch.get()), Result::NotOfThisKind);
    EXPECT_EQ(outputType->SetOutputType(nullptr), Result::InvalidArgument);

    QuellarPtr<QuellarSmartArray> list;
    outputType->GetOutputTypes(list);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1);
}

TEST_F(VideoDecoderTest, AdvisorDropsBidirectionalPictures)
{
    for (int32_t drop : {0, 1}) {
        SCOPED_TRACE(drop);
        TearDown();
        SetUp();
        Configure();
        auto* advisor = new ScriptedAdvisor;
        QuellarPtr<FrameDropAdvisorInterface> advisorView(advisor);
        advisor->drop = drop;
        // With 0 the advisor is created but not attached, which makes that round the baseline
        // without dropping.
        if (drop) {
            QueryAs<DropAdvisorTargetInterface>(view)->SetDropAdvisor(advisor);
        }
        for (const Coded& picture : std::vector<Coded> {{'I', 1, 0}, {'P', 2, 30}, {'B', 3, 10}, {'B', 4, 20}})
            ASSERT_EQ(Send(picture), 0);
        EXPECT_EQ(decoder->decodes, drop ? 2 : 4);
        EXPECT_EQ(advisor->dropped, drop ? 2 : 0);
        EXPECT_EQ(receiver->received.size(), drop ? 1u : 3u);
    }
}

// ffmpeg's test pattern through a copying decoder: the planes the receiver reads through the
// output record's pitches and offsets hash as ffmpeg hashed the frames it made.
class FfmpegVideoDecoderTest : public VideoDecoderTest {
protected:
    // Making the media runs once for the suite, and its tests share the folder.
    static void SetUpTestSuite() { media_.Make("quellar-decoder-"); }
    static void TearDownTestSuite() { media_.Remove(); }

    static inline SampleMedia media_;
};

TEST_F(FfmpegVideoDecoderTest, PaddedFramesHoldFfmpegsPictures)
{
    ASSERT_TRUE(media_.made()) << "tests/media/make-sample-media.sh failed: the Debian package ffmpeg is needed";
    constexpr int kFrames = 25;
    constexpr int32_t kWidth = 176;
    constexpr int32_t kHeight = 144;
    constexpr int32_t kFrameSize = kWidth * kHeight * 3 / 2;
    std::ifstream in(media_.folder() / "frames.yuv", std::ios::binary);
    const std::vector<uint8_t> frames((std::istreambuf_iterator<char>(in)), {});
    // 25 frames of 176 * 144 * 3 / 2 = 38016 bytes; the loop below reads that far without checking
    // again.
    ASSERT_GE(frames.size(), size_t(kFrames) * kFrameSize);

    decoder->copying = true;
    // Without holding back, 25 samples give 25 deliveries. No end is sent, because in this mode it
    // would deliver the last picture again.
    decoder->openReorder = 0;
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
    ASSERT_EQ(view->SetInputType(VideoType(kWidth, kHeight, FourCC("I420")).get()), 0);
    QuellarPtr<MediaFormatInterface> outputType;
    QueryAs<MediaOutputTypeInterface>(view)->GetOutputType(outputType);
    QuellarPtr<VideoFormatInterface> description;
    formats->GetVideoFormat(description, outputType.get());
    ASSERT_TRUE(description);
    // The receiver's side relies on this published record alone, so a record that disagrees with
    // the real layout shows up as wrong hashes.
    const VideoPictureRecord p = *description->GetRecord();

    std::ofstream out(media_.folder() / "decoded.yuv", std::ios::binary);
    // Strips the padding and writes Y, U and V in the order yuv420p expects, although V lies
    // before U in the frame. `data` is the first visible luma sample, from which the offsets
    // count.
    receiver->onReceive = [&](const uint8_t* data, int32_t size) {
        if (!data || size <= 0)
            return;
        for (int32_t row = 0; row < p.height; ++row)
            out.write(reinterpret_cast<const char*>(data + row * p.yPitch), p.width);
        for (int32_t offset : {p.uOffset, p.vOffset}) {
            for (int32_t row = 0; row < p.height / 2; ++row)
                out.write(reinterpret_cast<const char*>(data + offset + row * p.chromaPitch), p.width / 2);
        }
    };
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(view->Receive(frames.data() + size_t(i) * kFrameSize, kFrameSize, i * 400'000LL, 0), 0);
    // The callback refers to the local `out` and `p`, so it's removed before they go. Closing the
    // file flushes it for ffmpeg to read.
    receiver->onReceive = nullptr;
    out.close();
    ASSERT_EQ(receiver->received.size(), size_t(kFrames));

    const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -r 25 -i '"
        + (media_.folder() / "decoded.yuv").string() + "' -f framemd5 '" + (media_.folder() / "decoded.md5").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto expected = SampleMedia::Md5s(media_.folder() / "frames.md5", kFrames);
    // Guards the comparison below, which would also succeed with two empty lists.
    ASSERT_EQ(expected.size(), size_t(kFrames));
    EXPECT_EQ(SampleMedia::Md5s(media_.folder() / "decoded.md5", kFrames), expected);
}

} // namespace
