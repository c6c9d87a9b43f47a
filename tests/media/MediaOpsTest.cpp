/*
 * Checks the helpers that build, read, compare, copy and serialise media types, and the picture
 * and audio descriptions derived from them. Most tests lay out a format block byte by byte, wrap
 * it in a record and turn that into a type object; they then read results through ops and formats
 * or straight from the block at fixed offsets. A record only points at its block, so the vector
 * behind it has to live as long as the record is used. The last test feeds damaged blocks to the
 * readers and expects a refusal from each call.
 */
#include "tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

class MediaOpsTest : public MediaFixture {
protected:
    // A YV12 (or other planar) VIDEOINFOHEADER type of 176 x 144.
    QuellarPtr<MediaTypeInterface> PlanarType(const char (&fourcc)[5], Rect source = {}, int64_t avgTime = 0)
    {
        // Kept in a member because the record points into it; the next PlanarType call overwrites
        // it. An empty source rectangle stands for the whole picture.
        block_ = VideoInfoBlock(BitmapHeader(176, 144, 12, FourCC(fourcc)), source, {}, avgTime);
        return FromRecord(RecordOver(MediaGuids::MajorVideo, FourCCGuid(FourCC(fourcc)), MediaGuids::FormatVideoInfo,
            block_));
    }

    QuellarPtr<MediaTypeInterface> PcmType(uint16_t channels = 2, uint32_t rate = 44100, uint16_t bits = 16)
    {
        // Bytes per sample frame: 2 channels x 16 bits / 8 = 4, which at 44100 Hz gives 176400
        // bytes a second.
        const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
        wave_ = WaveFormat(kWaveTagPcm, channels, rate, bits, align, align * rate);
        QuellarPtr<MediaTypeInterface> type;
        types->NewAudioType(type, align, wave_.data(), nullptr);
        return type;
    }

    std::vector<uint8_t> block_;
    std::vector<uint8_t> wave_;
};

TEST_F(MediaOpsTest, StridesAndPixelWidthsFollowTheCompression)
{
    struct Case {
        int32_t width;
        int32_t bits;
        uint32_t compression;
        int32_t stride;
    };
    // Rows are padded to 4 bytes: 175 pixels of 16 bits are 350 bytes and become 352, and 24 bits
    // give 525 and become 528. YV12 counts only the luma plane at one byte a pixel, so 175 becomes
    // 176. 700 is already a multiple of 4.
    for (const Case& c : {Case {175, 16, 0, 352}, Case {175, 24, FourCC("BGR3"), 528}, Case {175, 12, FourCC("YV12"), 176},
             Case {175, 32, FourCC("A888"), 700}, Case {175, 16, FourCC("YUY2"), 352}, Case {175, 32, 3, 700}})
        EXPECT_EQ(ops->StrideFromWidth(c.width, c.bits, c.compression), c.stride) << c.compression;
    EXPECT_EQ(ops->PixelWidthFromStride(352, 16, 0), 176);
    // For BGR3 the stride comes back unchanged, while R888 with the same 24 bits is divided by 3.
    // The compression decides, not the bit count alone.
    EXPECT_EQ(ops->PixelWidthFromStride(528, 24, FourCC("BGR3")), 528);
    EXPECT_EQ(ops->PixelWidthFromStride(528, 24, FourCC("R888")), 176);
    // A width from the network whose stride does not fit 32 bits fails instead of wrapping.
    EXPECT_EQ(ops->StrideFromWidth(0x7FFFFFF0, 32, 0), -1);
}

TEST_F(MediaOpsTest, FillPictureLaysOutPlanesForTheUnroundedSize)
{
    VideoPictureRecord picture;
    // The reported size drops to even numbers and keeps the sign of the height, but the planes are
    // measured from 177 x 145. Luma is 180 x 145 = 26100 and each chroma plane 92 x 72 = 6624.
    // Together they make 39348, which is padded to 39360.
    ASSERT_EQ(ops->FillPicture(&picture, 177, -145, 0, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(picture.kind, 1);
    EXPECT_EQ(picture.width, 176);
    EXPECT_EQ(picture.height, -144);
    EXPECT_EQ(picture.yPitch, 180);
    EXPECT_EQ(picture.chromaPitch, 92);
    EXPECT_EQ(picture.ySize, 26100);
    EXPECT_EQ(picture.chromaSize, 6624);
    EXPECT_EQ(picture.frameSize, 39360);
    // A layout that would not fit the record's words is refused.
    EXPECT_EQ(ops->FillPicture(&picture, 0x40000000, 0x40000000, 0, 0, 0, 0, 0, nullptr, 0), -1);
}

TEST_F(MediaOpsTest, PlanarTypesGiveVideoDescriptions)
{
    QuellarPtr<VideoFormatInterface> video;
    formats->GetVideoFormat(video, PlanarType("YV12").get());
    ASSERT_TRUE(video);
    const VideoPictureRecord& p = *video->GetRecord();
    EXPECT_EQ(p.width, 176);
    EXPECT_EQ(p.height, 144);
    EXPECT_EQ(p.yPitch, 176);
    EXPECT_EQ(p.chromaPitch, 88);
    EXPECT_EQ(p.ySize, 25344);
    EXPECT_EQ(p.chromaSize, 6336);
    // V comes first in YV12, right behind the 176 x 144 luma bytes; U follows one chroma plane of
    // 88 x 72 = 6336 later, at 31680.
    EXPECT_EQ(p.vOffset, 25344);
    EXPECT_EQ(p.uOffset, 31680);
    EXPECT_EQ(p.frameSize, 38016);

    // A source rectangle narrows the visible picture only. The buffer is still 176 x 144, so the
    // pitch and the plane offsets must not follow the crop.
    formats->GetVideoFormat(video, PlanarType("YV12", {0, 0, 170, 140}).get());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetRecord()->width, 170);
    EXPECT_EQ(video->GetRecord()->height, 140);
    EXPECT_EQ(video->GetRecord()->yPitch, 176);
    EXPECT_EQ(video->GetRecord()->uOffset, 31680);

    for (const char* code : {"I420", "IYUV"}) {
        // PlanarType takes an array of exactly five characters, so the pointer's text is copied
        // into one with its closing zero.
        char fourcc[5] = {code[0], code[1], code[2], code[3], 0};
        formats->GetVideoFormat(video, PlanarType(fourcc).get());
        ASSERT_TRUE(video) << code;
        EXPECT_LT(video->GetRecord()->uOffset, video->GetRecord()->vOffset) << code;
    }

    // A description converts back into a type that describes the same picture.
    formats->GetVideoFormat(video, PlanarType("YV12").get());
    QuellarPtr<MediaTypeInterface> back;
    video->ToMediaType(back);
    QuellarPtr<VideoFormatInterface> again;
    formats->GetVideoFormat(again, back.get());
    ASSERT_TRUE(again);
    // The objects differ, so equality has to come from their contents after the trip through a
    // media type.
    EXPECT_EQ(ops->CompareFormats(video.get(), again.get()), 0);

    // GetFormat of a description is the description itself.
    QuellarPtr<MediaFormatInterface> same;
    formats->GetFormat(same, video.get());
    EXPECT_EQ(static_cast<InterfaceView*>(same.get()), static_cast<InterfaceView*>(video.get()));
}

TEST_F(MediaOpsTest, OtherTypesGiveNoDescription)
{
    std::vector<uint8_t> rgb = VideoInfoBlock(BitmapHeader(176, 144, 24, 0));
    QuellarPtr<VideoFormatInterface> video;
    formats->GetVideoFormat(video,
        FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeRGB24, MediaGuids::FormatVideoInfo, rgb)).get());
    // RGB24 is a valid video type but not a planar one, so the result stays empty; callers must
    // test the pointer.
    EXPECT_FALSE(video);

    std::vector<uint8_t> wave = ExtensibleWave(6, 48000, 16, 63, FourCCGuid(3));
    QuellarPtr<AudioFormatInterface> audio;
    // The record says SubtypePCM while the wave format inside names another subformat, and no
    // description is given: the record's subtype alone is not enough.
    formats->GetAudioFormat(audio,
        FromRecord(RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, wave))
            .get());
    EXPECT_FALSE(audio);

    QuellarPtr<MediaFormatInterface> format;
    formats->GetFormat(format, PcmType().get());
    ASSERT_TRUE(format);
    EXPECT_TRUE(format->QueryInterface(AudioFormatInterface::kId));
}

TEST_F(MediaOpsTest, DescribeWritesTheDiagnosticLine)
{
    QuellarPtr<QuellarUString> text;
    // Frame times are in units of 100 ns, so 400000 gives 10,000,000 / 400,000 = 25.0 frames a
    // second.
    ops->Describe(text, PlanarType("YV12", {0, 0, 176, 144}, 400000).get());
    EXPECT_EQ(TextOf(text), u"BIH <YV12> 176x144 pitch: 176 <0, 0, 176, 144> (25.0 FPS)");

    ops->Describe(text, PcmType().get());
    // Only the start and the closing bracket are compared; the text between them is left open.
    EXPECT_EQ(TextOf(text).rfind(u"WAVE <0x1> 2x44100x16 (", 0), 0u) << std::string(TextOf(text).begin(),
                                                                             TextOf(text).end());
    EXPECT_EQ(TextOf(text).back(), u')');

    QuellarPtr<MediaTypeInterface> side;
    types->NewSideStreamType(side);
    ops->Describe(text, side.get());
    EXPECT_EQ(TextOf(text), u"Unknown type");
}

TEST_F(MediaOpsTest, BitmapHeadersSelectSubtypes)
{
    struct Case {
        uint16_t bits;
        uint32_t compression;
        Guid subtype;
        uint16_t storedBits;
    };
    // An uncompressed depth of 13 selects RGB565 and is stored as 16. At 16 bits the compression
    // decides: 3 gives RGB565 and 0 gives RGB555. A lower-case FourCC finds the upper-case
    // subtype, and a depth without a match still gives a type, with a null subtype.
    for (const Case& c : {Case {13, 0, MediaGuids::SubtypeRGB565, 16}, Case {16, 3, MediaGuids::SubtypeRGB565, 16},
             Case {16, 0, MediaGuids::SubtypeRGB555, 16}, Case {12, 0, MediaGuids::Null, 12},
             Case {24, 0, MediaGuids::SubtypeRGB24, 24}, Case {12, FourCC("yv12"), MediaGuids::SubtypeYV12, 12},
             Case {12, Compression::PrivatePlanar, MediaGuids::PrivatePlanarSubtype, 12}}) {
        const std::vector<uint8_t> header = BitmapHeader(64, 48, c.bits, c.compression);
        QuellarPtr<MediaTypeInterface> type;
        types->NewVideoTypeFromHeader(type, 0, header.data(), 0, 0);
        ASSERT_TRUE(type) << c.bits << "/" << c.compression;
        const MediaTypeRecord& r = *type->GetRecord();
        EXPECT_TRUE(r.subtype == c.subtype) << c.bits << "/" << c.compression;
        // The bitmap header starts 48 bytes into a VIDEOINFOHEADER, and its bit count lies 14
        // bytes further on.
        EXPECT_EQ(LE::U16(r.pbFormat + 48 + 14), c.storedBits) << c.bits << "/" << c.compression;
    }
}

TEST_F(MediaOpsTest, TheAspectChoosesTheHeaderKind)
{
    struct Case {
        int32_t aspectX;
        int32_t aspectY;
        Guid formatType;
        uint32_t blockSize;
    };
    const std::vector<uint8_t> header = BitmapHeader(640, 480, 12, FourCC("YV12"));
    // 640 x 480 is already 4:3, so only 16:9 has to be written down and needs the larger header.
    // The sizes are 72 + 40 = 112 and 48 + 40 = 88 bytes; an aspect of 0:0 means none was given.
    for (const Case& c : {Case {16, 9, MediaGuids::FormatVideoInfo2, 112}, Case {4, 3, MediaGuids::FormatVideoInfo, 88},
             Case {0, 0, MediaGuids::FormatVideoInfo, 88}}) {
        QuellarPtr<MediaTypeInterface> type;
        types->NewVideoTypeFromHeader(type, 0, header.data(), c.aspectX, c.aspectY);
        ASSERT_TRUE(type);
        const MediaTypeRecord& r = *type->GetRecord();
        EXPECT_TRUE(r.formattype == c.formatType) << c.aspectX;
        EXPECT_EQ(r.cbFormat, c.blockSize) << c.aspectX;
        if (c.blockSize == 112) {
            EXPECT_EQ(LE::I32(r.pbFormat + 56), 16);
            EXPECT_EQ(LE::I32(r.pbFormat + 60), 9);
        }
    }

    const std::vector<uint8_t> topDown = BitmapHeader(640, -480, 12, FourCC("YV12"));
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, topDown.data(), 0, 0);
    ASSERT_TRUE(type);
    const uint8_t* block = type->GetRecord()->pbFormat;
    // The source and target rectangles are the first two groups of 16 bytes. Both keep the
    // negative height of a top-down picture.
    for (int rect = 0; rect < 2; ++rect) {
        EXPECT_EQ(LE::I32(block + 16 * rect + 0), 0);
        EXPECT_EQ(LE::I32(block + 16 * rect + 4), 0);
        EXPECT_EQ(LE::I32(block + 16 * rect + 8), 640);
        EXPECT_EQ(LE::I32(block + 16 * rect + 12), -480);
    }
}

TEST_F(MediaOpsTest, AudioTypesTakeTheirSubtypeFromTheTag)
{
    std::vector<uint8_t> vorbis = WaveFormat(0x474F, 2, 44100, 16, 4, 16000, std::vector<uint8_t>(30, 7));
    QuellarPtr<MediaTypeInterface> type;
    types->NewAudioType(type, 0, vorbis.data(), nullptr);
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->GetRecord()->subtype == MediaGuids::VorbisAudioSubtype);
    // 18 bytes of wave format plus the 30 extra bytes; the extra data has to be carried along.
    EXPECT_EQ(type->GetRecord()->cbFormat, 48u);

    const Guid other = FourCCGuid(0x55);
    std::vector<uint8_t> extensible = ExtensibleWave(6, 48000, 16, 63, other);
    types->NewAudioType(type, 0, extensible.data(), nullptr);
    ASSERT_TRUE(type);
    // For an extensible format the subtype is the GUID inside the block, not one made from the
    // tag.
    EXPECT_TRUE(type->GetRecord()->subtype == other);
}

TEST_F(MediaOpsTest, RatesAndBufferSizes)
{
    // The rate is in 1/256 frames a second and is worked out from whole milliseconds: 400000 is 40
    // ms, and 256000 / 40 = 6400. 333667 is cut to 33 ms and gives 7757, a little over 30 frames.
    // 9999 is cut to 0 ms and has to give 0 instead of dividing by it.
    for (auto [avgTime, rate] : {std::pair<int64_t, int32_t> {400000, 6400}, {9999, 0}, {333667, 7757}}) {
        int32_t out = -1;
        EXPECT_EQ(ops->GetFrameRate(&out, PlanarType("YV12", {}, avgTime).get()), rate) << avgTime;
        EXPECT_EQ(out, rate);
    }
    // Two seconds of sound: 2 x 176400 bytes.
    EXPECT_EQ(ops->GetSampleBufferSize(PcmType().get()), 352800u);
    // The row rule counts at least 8 bits a pixel, so a 12-bit planar picture asks for 1.5 times
    // its luma plane.
    EXPECT_EQ(ops->GetSampleBufferSize(PlanarType("YV12").get()), 264u * 144u);
    EXPECT_EQ(ops->GetBitRate(PcmType().get()), 44100u * 4 * 8);

    // The mask sets one bit per channel, so 6 channels give 63. It has only 32 bits, so 40
    // channels must stop at all ones rather than shift past the word.
    for (auto [channels, mask] : {std::pair<uint32_t, uint32_t> {2, 3}, {6, 63}, {40, 0xFFFFFFFFu}}) {
        AudioFormatRecord record {44100, 16, channels, 0, 0};
        QuellarPtr<AudioFormatInterface> audio;
        formats->NewAudioFormat(audio, &record);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->GetRecord()->channelMask, mask) << channels;
        EXPECT_EQ(audio->GetRecord()->blockAlign, channels * 2) << channels;
    }
}

TEST_F(MediaOpsTest, WithRatesWritesBitAndFrameRates)
{
    const int32_t fps25 = 25 * 256;
    QuellarPtr<MediaTypeInterface> changed;
    // The frame rate goes in at the scale GetFrameRate uses, 25 x 256, and lands in the block as a
    // frame time of 400000 at offset 40.
    ops->WithRates(changed, PlanarType("YV12").get(), 64000, &fps25);
    ASSERT_TRUE(changed);
    EXPECT_EQ(ops->GetBitRate(changed.get()), 64000u);
    EXPECT_EQ(LE::I64(changed->GetRecord()->pbFormat + 40), 400000);

    ops->WithRates(changed, PcmType().get(), 128000, nullptr);
    ASSERT_TRUE(changed);
    EXPECT_EQ(ops->GetBitRate(changed.get()), 128000u);

    QuellarPtr<MediaTypeInterface> text;
    types->NewTextType(text, &MediaGuids::SubtypeNone, 0);
    // A text type has no field for a rate. The result is emptied, so the audio type held from the
    // previous call does not remain.
    ops->WithRates(changed, text.get(), 1, nullptr);
    EXPECT_FALSE(changed);
}

TEST_F(MediaOpsTest, SerialisedTypesComeBackEqual)
{
    const QuellarPtr<MediaTypeInterface> types_[] = {PlanarType("YV12", {0, 0, 176, 144}, 400000), PcmType()};
    for (const QuellarPtr<MediaTypeInterface>& type : types_) {
        QuellarPtr<DataBufferInterface> bytes;
        ops->SerializeMediaType(bytes, type.get());
        ASSERT_TRUE(bytes);
        // The serialised form is a fixed part of 64 bytes followed by the format block.
        EXPECT_EQ(static_cast<uint32_t>(bytes->GetDataSize()), 64 + type->GetRecord()->cbFormat);
        QuellarPtr<MediaTypeInterface> back;
        ops->DeserializeMediaType(back, bytes.get());
        ASSERT_TRUE(back);
        EXPECT_EQ(ops->CompareMediaTypes(type->GetRecord(), back->GetRecord()), 0);
        // The new type must own its block; sharing the pointer would leave it dangling once the
        // first type is gone.
        EXPECT_NE(back->GetRecord()->pbFormat, type->GetRecord()->pbFormat);
    }

    QuellarPtr<MediaTypeInterface> back;
    // One byte short of the fixed part.
    ops->DeserializeMediaType(back, BufferOf(std::vector<uint8_t>(63, 0)).get());
    EXPECT_FALSE(back);

    // A block size near 2^32 must not wrap past the size test.
    std::vector<uint8_t> huge(80, 0);
    // Offset 60 holds the block size. Added to 64 in 32 bits, this value would wrap to 48 and seem
    // to fit into the 80 bytes.
    LE::Put32(&huge[60], 0xFFFFFFF0u);
    ops->DeserializeMediaType(back, BufferOf(huge).get());
    EXPECT_FALSE(back);
    // 80 - 64 leaves 16 bytes, so 17 is refused and 16 just fits.
    LE::Put32(&huge[60], 17);
    ops->DeserializeMediaType(back, BufferOf(huge).get());
    EXPECT_FALSE(back);
    LE::Put32(&huge[60], 16);
    ops->DeserializeMediaType(back, BufferOf(huge).get());
    EXPECT_TRUE(back);
}

TEST_F(MediaOpsTest, ComparisonRulesOfVorbisAndAvc)
{
    std::vector<uint8_t> a = WaveFormat(0x474F, 2, 44100, 16, 4, 16000, std::vector<uint8_t>(30, 1));
    std::vector<uint8_t> b = WaveFormat(0x474F, 2, 44100, 16, 4, 16000, std::vector<uint8_t>(30, 2));
    MediaTypeRecord ra = RecordOver(MediaGuids::MajorAudio, MediaGuids::VorbisAudioSubtype, MediaGuids::FormatWaveFormatEx, a);
    MediaTypeRecord rb = RecordOver(MediaGuids::MajorAudio, MediaGuids::VorbisAudioSubtype, MediaGuids::FormatWaveFormatEx, b);
    // The two blocks differ in their 30 extra bytes only, which do not count for Vorbis.
    EXPECT_EQ(ops->CompareMediaTypes(&ra, &rb), 0);
    rb.subtype = MediaGuids::SubtypePCM;
    EXPECT_NE(ops->CompareMediaTypes(&ra, &rb), 0);
    rb.subtype = MediaGuids::VorbisAudioSubtype;
    // Changes the sample rate in the fixed part. The record points into b, so the comparison sees
    // the change at once.
    b[4] ^= 1;
    EXPECT_NE(ops->CompareMediaTypes(&ra, &rb), 0);

    const std::vector<uint8_t> header = BitmapHeader(320, 180, 24, FourCC("AVC1"));
    std::vector<uint8_t> wide = VideoInfoBlock(header, {}, {}, 0, 0, true, 32, 18);
    std::vector<uint8_t> same = VideoInfoBlock(header, {}, {}, 0, 0, true, 16, 9);
    MediaTypeRecord va = RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, MediaGuids::FormatVideoInfo2, wide);
    MediaTypeRecord vb = RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, MediaGuids::FormatVideoInfo2, same);
    // 32:18 and 16:9 are the same ratio, so the aspect is compared as a proportion and not field
    // by field. Writing 10 at offset 60, the vertical part, makes it 16:10.
    EXPECT_EQ(ops->CompareMediaTypes(&va, &vb), 0);
    LE::Put32(&same[60], 10);
    EXPECT_NE(ops->CompareMediaTypes(&va, &vb), 0);

    // Other types compare the whole block; a shorter second block differs one way only.
    std::vector<uint8_t> longer = a;
    longer.push_back(0);
    MediaTypeRecord pa = RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, a);
    MediaTypeRecord pb = RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, longer);
    // The length of the first argument decides how much is compared. All bytes of a are present in
    // longer, while the reverse call asks for a byte that a does not have, so the order of the
    // arguments matters.
    EXPECT_EQ(ops->CompareMediaTypes(&pa, &pb), 0);
    EXPECT_NE(ops->CompareMediaTypes(&pb, &pa), 0);
    EXPECT_EQ(ops->CompareMediaTypes(&pa, nullptr), -1);
}

TEST_F(MediaOpsTest, ToMediaTypeOfATypeIsTheTypeItself)
{
    QuellarPtr<MediaTypeInterface> type = PcmType();
    const int32_t before = type->refBlock()->count.load();
    QuellarPtr<MediaTypeInterface> same;
    types->ToMediaType(same, type.get());
    EXPECT_EQ(same.get(), type.get());
    // No copy is made; the caller gets its own reference to the same object.
    EXPECT_EQ(type->refBlock()->count.load(), before + 1);

    QuellarPtr<MediaTypeInterface> none;
    types->CopyMediaType(none, nullptr);
    EXPECT_FALSE(none);
}

TEST_F(MediaOpsTest, OrientationMarkerRoundTrips)
{
    // Positive values are read back as 1, except that 5 is taken as no orientation and reads 0.
    for (auto [written, read] : {std::pair<int32_t, int32_t> {-1, -1}, {1, 1}, {2, 1}, {5, 0}}) {
        std::vector<uint8_t> header = BitmapHeader(8, 8, 24, 0);
        ASSERT_EQ(ops->SetOrientation(header.data(), written), 0);
        EXPECT_EQ(ops->GetOrientation(header.data()), read) << written;
        ops->SetOrientation(header.data(), 0);
        // The marker lives in the two pixels-per-metre fields at offsets 24 and 28, and writing 0
        // clears it from both.
        EXPECT_EQ(LE::I32(&header[24]), 0);
        EXPECT_EQ(LE::I32(&header[28]), 0);
    }
    std::vector<uint8_t> plain = BitmapHeader(8, 8, 24, 0);
    LE::Put32(&plain[24], 2835);
    LE::Put32(&plain[28], 2835);
    // 2835 is a real resolution and not a marker, so clearing the orientation must leave it alone.
    ops->SetOrientation(plain.data(), 0);
    EXPECT_EQ(LE::I32(&plain[24]), 2835);
}

TEST_F(MediaOpsTest, FitVideoRectCentresThePicture)
{
    Rect rect {0, 0, 400, 400};
    int32_t scale = 0;
    // At full width the height is 400 x 144 / 176 = 327.3, which becomes 328. The remaining 72
    // rows are split evenly, so the picture starts at 36. The scale is 16.16 fixed point, with
    // 0x10000 for 1.0.
    ASSERT_EQ(ops->FitVideoRect(PlanarType("YV12").get(), &rect, 0, nullptr, nullptr, 0, 0, &scale), 0);
    EXPECT_EQ(scale, 0x10000);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 328);
    EXPECT_EQ(rect.top, 36);

    // A zero-width picture with a stretch no longer divides by zero.
    std::vector<uint8_t> empty = VideoInfoBlock(BitmapHeader(0, 144, 12, FourCC("YV12")));
    auto zero = FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo, empty));
    const int32_t stretch = 0x18000;
    rect = {0, 0, 400, 300};
    EXPECT_EQ(ops->FitVideoRect(zero.get(), &rect, 0, &stretch, nullptr, 0, 0, &scale), 0);

    // Ordinary aspects whose scale product passes 32 bits.
    const int32_t wide = 0x20000;
    rect = {0, 0, 1920, 1080};
    EXPECT_EQ(ops->FitVideoRect(PlanarType("YV12").get(), &rect, 0, &wide, nullptr, 0, 0, &scale), 0);
    EXPECT_GT(scale, 0x10000);

    EXPECT_EQ(ops->FitVideoRect(nullptr, &rect, 0, nullptr, nullptr, 0, 0, &scale), -13);
    // The scale is put back to 1.0 even on failure; the call before had left a larger value in it.
    EXPECT_EQ(scale, 0x10000);
}

TEST_F(MediaOpsTest, SmallHelpers)
{
    EXPECT_EQ(ops->CountBits(0xF0F0), 8);
    EXPECT_EQ(ops->UpperFourCC(FourCC("yv1a")), FourCC("YV1A"));
    Guid guid;
    ops->FourCCToGuid(&guid, FourCC("AVC1"));
    EXPECT_TRUE(guid == MediaGuids::SubtypeAVC1);
    EXPECT_EQ(ops->GuidToFourCC(MediaGuids::SubtypeAVC1), FourCC("AVC1"));
    // The RGB24 subtype is not built from a FourCC, so there is no code to return and 0 says so.
    EXPECT_EQ(ops->GuidToFourCC(MediaGuids::SubtypeRGB24), 0u);
    Rect rect {1, 2, 103, 50};
    // Each expected edge is the multiple of 4 at or below the given one: 103 goes to 100 and 50 to
    // 48.
    ops->AlignRect(&rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 100);
    EXPECT_EQ(rect.bottom, 48);
    EXPECT_EQ(ops->ClassifyType(PcmType().get()), 2);
    EXPECT_EQ(ops->ClassifyType(PlanarType("YV12").get()), 1);
    QuellarPtr<QuellarGUID> subtype;
    ops->GetSubtypeObject(subtype, PlanarType("YV12").get());
    ASSERT_TRUE(subtype);
    uint8_t bytes[16];
    subtype->Get(bytes);
    EXPECT_EQ(std::memcmp(bytes, MediaGuids::SubtypeYV12.bytes, 16), 0);

    // A raw record with no owner object; it must be given back through DeleteMediaType, as at the
    // end of this test.
    MediaTypeRecord* record = ops->CreateMediaTypeRecord();
    ASSERT_TRUE(record);
    std::vector<uint8_t> wave = WaveFormat(1, 1, 8000, 8, 1, 8000);
    MediaTypeRecord source = RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, wave);
    ASSERT_EQ(ops->CopyMediaType(record, &source), 0);
    EXPECT_EQ(ops->CompareMediaTypes(record, &source), 0);
    // Source and target may not be the same record. The refusal leaves the record whole, so it can
    // still be deleted.
    EXPECT_EQ(ops->CopyMediaType(record, record), -1);
    EXPECT_EQ(ops->DeleteMediaType(record), 0);
}

// The COM companion of a record is referenced by every copy and released by every free.
class CountingCompanion final : public MediaTypeCompanion {
public:
    int32_t QueryInterface(const Guid*, void**) override { return -1; }
    uint32_t AddRef() override { return static_cast<uint32_t>(++count); }
    // Only counts down and deletes nothing, because the object lives on the test's stack.
    uint32_t Release() override { return static_cast<uint32_t>(--count); }
    // Starts at 1 for the reference the test itself holds.
    int count = 1;
};

TEST_F(MediaOpsTest, CopiesReferenceTheCompanionAndFreesReleaseIt)
{
    CountingCompanion companion;
    std::vector<uint8_t> wave = WaveFormat(kWaveTagPcm, 2, 44100, 16, 4, 176400);
    MediaTypeRecord source = RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, wave);
    source.pUnk = &companion;
    {
        QuellarPtr<MediaTypeInterface> type = FromRecord(source);
        ASSERT_TRUE(type);
        // One reference for the test and one for the copy inside the type. The copy's reference
        // must be gone when the block ends, which the count of 1 after it confirms.
        EXPECT_EQ(companion.count, 2);
        EXPECT_EQ(ops->CompareMediaTypes(type->GetRecord(), &source), 0);
        MediaTypeRecord other = source;
        other.pUnk = nullptr;
        // The format blocks are identical here, so the companion pointer by itself makes two
        // records differ.
        EXPECT_EQ(ops->CompareMediaTypes(&other, &source), 1);
    }
    EXPECT_EQ(companion.count, 1);
}

TEST_F(MediaOpsTest, AWiderBufferThanThePictureKeepsThePictureAsTarget)
{
    VideoFormatRecord format;
    ASSERT_EQ(ops->BuildVideoFormat(&format, FourCC("YV12"), 12, 176, 144, 192, 0, 0, 0, 0), 0);
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoType(type, 0, nullptr, &format);
    ASSERT_TRUE(type);
    const uint8_t* block = type->GetRecord()->pbFormat;
    // The header's width field carries the buffer's row of 192, while the target rectangle keeps
    // the visible 176 x 144. Reading back needs both: the width comes from the rectangle and the
    // stride from the header.
    EXPECT_EQ(LE::I32(block + 48 + 4), 192);
    EXPECT_EQ(LE::I32(block + 16 + 8), 176);
    EXPECT_EQ(LE::I32(block + 16 + 12), 144);
    VideoFormatRecord back;
    ASSERT_EQ(ops->VideoFormatRecordOf(type.get(), &back), 0);
    EXPECT_EQ(back.width, 176);
    EXPECT_EQ(back.stride, 192);
}

// Every reader refuses a block too small for what it reads, or whose inner size field runs past
// it; none reads out of range (checked under ASan: the blocks are exact heap copies).
TEST_F(MediaOpsTest, HostileBlocksGiveNothingFromEveryReader)
{
    std::vector<uint8_t> shortVideo = VideoInfoBlock(BitmapHeader(176, 144, 12, FourCC("YV12")));
    // Ends inside the bitmap header, which starts at 48 and needs 40 bytes.
    shortVideo.resize(60);
    std::vector<uint8_t> longHeader = VideoInfoBlock(BitmapHeader(176, 144, 12, FourCC("YV12")));
    // 48 + 41 is 89, one byte more than the 88 the block has.
    LE::Put32(&longHeader[48], 41);
    std::vector<uint8_t> hugeHeader = VideoInfoBlock(BitmapHeader(176, 144, 12, FourCC("YV12")));
    LE::Put32(&hugeHeader[48], 0xFFFFFFF0u);
    // Declares 2 extra bytes although the block ends after the 18 fixed ones.
    std::vector<uint8_t> longWave = WaveFormat(kWaveTagPcm, 2, 44100, 16, 4, 176400, {}, 2);
    // The 2 declared bytes are present, but an extensible format needs 22 of them for its mask and
    // GUID.
    std::vector<uint8_t> shortExtensible = WaveFormat(kWaveTagExtensible, 2, 44100, 16, 4, 176400, {1, 2}, 2);

    struct Case {
        const char* name;
        MediaTypeRecord record;
    };
    const Case cases[] = {
        {"short VIDEOINFOHEADER", RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo, shortVideo)},
        {"biSize past the block", RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo, longHeader)},
        {"huge biSize", RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo2, hugeHeader)},
        {"cbSize past the block", RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, longWave)},
        {"extensible under 40 bytes", RecordOver(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatWaveFormatEx, shortExtensible)},
    };
    for (const Case& c : cases) {
        // Building the type succeeds, because a block is not judged when it is copied. That is why
        // each reader has to check sizes for itself.
        QuellarPtr<MediaTypeInterface> type = FromRecord(c.record);
        ASSERT_TRUE(type) << c.name;
        const MediaTypeRecord* record = type->GetRecord();
        const uint8_t* pointer = nullptr;
        Size aspect {};
        uint32_t bitRate = 0;
        VideoFormatRecord format;
        EXPECT_EQ(ops->GetBitmapHeader(&pointer, record, &aspect, &bitRate), -8) << c.name;
        // A failed read must leave null here, so that a caller who ignores the result has no
        // pointer into the block.
        EXPECT_EQ(pointer, nullptr) << c.name;
        EXPECT_EQ(ops->GetVideoFormatRecord(&pointer, record, &format), -8) << c.name;
        EXPECT_EQ(ops->GetWaveFormat(&pointer, record), -8) << c.name;
        EXPECT_LT(ops->VideoFormatRecordOf(type.get(), &format), 0) << c.name;
        QuellarPtr<VideoFormatInterface> videoFormat;
        formats->GetVideoFormat(videoFormat, type.get());
        EXPECT_FALSE(videoFormat) << c.name;
        QuellarPtr<AudioFormatInterface> audioFormat;
        formats->GetAudioFormat(audioFormat, type.get());
        EXPECT_FALSE(audioFormat) << c.name;
        EXPECT_EQ(ops->GetSampleBufferSize(type.get()), 0u) << c.name;
        EXPECT_EQ(ops->GetBitRate(type.get()), 0u) << c.name;
        // The output pointer is optional; the rate is also the return value.
        EXPECT_EQ(ops->GetFrameRate(nullptr, type.get()), 0) << c.name;
        QuellarPtr<QuellarUString> text;
        ops->Describe(text, type.get());
        EXPECT_EQ(TextOf(text), u"Unknown type") << c.name;
        QuellarPtr<MediaTypeInterface> changed;
        ops->WithRates(changed, type.get(), 1, nullptr);
        EXPECT_FALSE(changed) << c.name;
        Rect rect {0, 0, 100, 100};
        EXPECT_LT(ops->FitVideoRect(type.get(), &rect, 0, nullptr, nullptr, 0, 0, nullptr), 0) << c.name;
    }

    // Picture sizes whose products pass 32 (or 64) bits are unknown, never wrapped.
    std::vector<uint8_t> huge = VideoInfoBlock(BitmapHeader(0x7FFFFFFF, -0x7FFFFFFF, 0xFFFF, 0));
    auto hugeType = FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeRGB24, MediaGuids::FormatVideoInfo, huge));
    EXPECT_EQ(ops->GetSampleBufferSize(hugeType.get()), 0u);
    QuellarPtr<VideoFormatInterface> hugeVideo;
    // About 2^62 luma bytes: a 64-bit product can hold them, but the picture record's 32-bit sizes
    // cannot.
    std::vector<uint8_t> hugePlanar = VideoInfoBlock(BitmapHeader(0x7FFFFFFF, 0x7FFFFFFF, 12, FourCC("YV12")));
    formats->GetVideoFormat(hugeVideo,
        FromRecord(RecordOver(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatVideoInfo, hugePlanar)).get());
    EXPECT_FALSE(hugeVideo);

    // The builders copy no more than a header or wave format declares, and refuse what cannot be
    // described inside it.
    QuellarPtr<MediaTypeInterface> type;
    std::vector<uint8_t> tinyHeader = BitmapHeader(8, 8, 24, 0);
    // A header that declares 12 bytes does not reach its bit count or compression, so no type can
    // be made from it.
    LE::Put32(&tinyHeader[0], 12);
    types->NewVideoTypeFromHeader(type, 0, tinyHeader.data(), 0, 0);
    EXPECT_FALSE(type);
    // The tag promises a subformat GUID, but there are no extra bytes to hold one, so the subtype
    // cannot be read.
    std::vector<uint8_t> plainExtensible = WaveFormat(kWaveTagExtensible, 2, 44100, 16, 4, 176400);
    types->NewAudioType(type, 0, plainExtensible.data(), nullptr);
    EXPECT_FALSE(type);
}

} // namespace
