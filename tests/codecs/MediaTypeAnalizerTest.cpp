/*
 * Feeds short pieces of real and handmade stream data to the media type analysers and checks the
 * format blocks they build, field by field and in places byte by byte. A case goes from a fixture
 * file or literal bytes into an input record, then to a single analyser or to the manager in front
 * of them, and comes back as a media type, or as null for a refusal. The parsers for MPEG-4 layer
 * headers and AAC configurations are also called directly. The last tests pin filler data, stream
 * descriptions, empty input, interface ids and virtual slots.
 */
#include "codecs/analysers/MediaTypeAnalizerManager.h"
#include "codecs/analysers/MediaTypeAnalizers.h"
#include "tests/codecs/CodecMediaFixture.h"
#include "tests/codecs/PictureTestSupport.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The values are the indices handed to CreateInstance, so their order must match the registered
// one; the class names in ManagerIdentityAndSlots check that.
enum Analyser : int32_t { kPcm, kMp3, kLatm, kMpeg4, kH264 };

Bytes Fixture(const char* relative, size_t count = SIZE_MAX)
{
    Bytes bytes = ReadFileBytes(CheckoutPath(relative).string());
    // Cuts but never pads: without this test, resize would extend a shorter file with zero bytes
    // that look like stream data.
    if (bytes.size() > count)
        bytes.resize(count);
    return bytes;
}

class MediaTypeAnalizerTest : public CodecMediaTest {
protected:
    static AnalyserInput Input(const Guid& major, const Guid& subtype, const Bytes& data)
    {
        // Takes the address of the caller's bytes, so data must live until the analysis is done.
        // Empty data becomes a null pointer with size 0, and analyseEmpty starts out as zero.
        return {major, subtype, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), 0, 0};
    }

    // The answer of one analyser, or of the manager with index -1.
    QuellarPtr<MediaTypeInterface> Analyse(int32_t index, const AnalyserInput& input)
    {
        QuellarPtr<MediaTypeAnalizer> analyser = Analyser(index);
        QuellarPtr<MediaTypeInterface> type;
        // The call's own result is not looked at; a type left null is what the tests read as a
        // refusal.
        if (analyser)
            analyser->Analyse(type, input);
        return type;
    }

    QuellarPtr<MediaTypeAnalizer> Analyser(int32_t index)
    {
        QuellarPtr<MediaTypeAnalizer> analyser;
        if (index < 0)
            analyser = QueryAs<MediaTypeAnalizer>(Create<InterfaceView>(MediaTypeAnalizerManager::kManagerId));
        else
            CreateInstance(analyser, MediaTypeAnalizer::kId, index);
        // A missing analyser is reported here with its index, but null is still returned, which is
        // why Analyse tests the pointer before using it.
        EXPECT_TRUE(analyser) << index;
        return analyser;
    }

    // Points into the type's own record, so the caller must hold the type for as long as it reads
    // the block.
    static const uint8_t* Block(const QuellarPtr<MediaTypeInterface>& type) { return type->GetRecord()->pbFormat; }
};

constexpr uint32_t kBitmapAt = 72; // the bitmap header inside an MPEG2VIDEOINFO block
// Loaded during static initialisation, before the tests run. The slices below rely on this layout:
// start code at 0, a 22-byte sequence parameter set at 4, start code at 26, a 5-byte picture
// parameter set at 30, other data from 35.
const Bytes kH264Start = Fixture("tests/codecs/fixtures/h264/baseline.h264", 64);

TEST_F(MediaTypeAnalizerTest, H264TypesFromTheFirstParameterSets)
{
    constexpr uint32_t kSpsLength = 22;
    constexpr uint32_t kPpsLength = 5;
    struct Case {
        uint32_t fourcc;
        uint32_t builtFourcc; // 0: no type
        // Bytes expected beyond the fixed 136: 22 + 5 for the two parameter sets plus a 2-byte
        // length before each, 31 in all.
        uint32_t sequenceHeader;
        Bytes data = kH264Start;
    };
    const Bytes spsOnly(kH264Start.begin(), kH264Start.begin() + 26);
    // Jumps from byte 26 to byte 35, which leaves out the picture parameter set and its start
    // code. One set is not enough for a type, even with more data behind it.
    Bytes spsAndSei = spsOnly;
    spsAndSei.insert(spsAndSei.end(), kH264Start.begin() + 35, kH264Start.end());
    const Case cases[] = {
        {FourCC("H264"), FourCC("H264"), 0},
        {FourCC("X264"), FourCC("X264"), kSpsLength + kPpsLength + 4},
        {FourCC("AVC1"), FourCC("AVC1"), kSpsLength + kPpsLength + 4},
        // Built with the upper-cased code: the decoder accepts exactly "AVC1" and "H264".
        {FourCC("avc1"), FourCC("AVC1"), kSpsLength + kPpsLength + 4},
        {FourCC("h264"), FourCC("H264"), 0},
        {FourCC("MP4V"), 0, 0},
        {FourCC("H264"), 0, 0, spsOnly},
        {FourCC("H264"), 0, 0, spsAndSei},
        {FourCC("H264"), 0, 0, Bytes(kH264Start.begin(), kH264Start.begin() + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.fourcc), 4) + " " + std::to_string(c.data.size()));
        const auto input = Input(MediaGuids::MajorVideo, FourCCGuid(c.fourcc), c.data);
        auto type = Analyse(kH264, input);
        auto managed = Analyse(-1, input);
        ASSERT_EQ(type != nullptr, c.builtFourcc != 0);
        ASSERT_EQ(managed != nullptr, c.builtFourcc != 0);
        // Null gets this far only for an expected refusal, since the assertions above have ended
        // the test on a mismatch.
        if (!type)
            continue;
        const MediaTypeRecord* record = type->GetRecord();
        EXPECT_TRUE(record->subtype == FourCCGuid(c.builtFourcc));
        EXPECT_TRUE(record->formattype == MediaGuids::FormatMPEG2Video);
        EXPECT_EQ(record->cbFormat, 136 + c.sequenceHeader);
        EXPECT_EQ(LE::U32(record->pbFormat + kBitmapAt + Bih::Width), 176u);
        EXPECT_EQ(LE::U32(record->pbFormat + kBitmapAt + Bih::Height), 144u);
        EXPECT_EQ(LE::U32(record->pbFormat + kBitmapAt + Bih::Compression), c.builtFourcc);
        EXPECT_EQ(managed->GetRecord()->cbFormat, record->cbFormat);
        if (c.sequenceHeader) {
            // The 40-byte bitmap header at 72 ends at 112 and five 32-bit fields follow it, so the
            // sequence header starts at 132.
            const uint8_t* header = record->pbFormat + 132;
            // Each set is stored without its start code, behind a 16-bit big-endian length: 0, 22
            // and the bytes from 4, then 0, 5 and the bytes from 30.
            const Bytes expected = [&] {
                Bytes b {0, kSpsLength};
                b.insert(b.end(), kH264Start.begin() + 4, kH264Start.begin() + 4 + kSpsLength);
                b.insert(b.end(), {0, kPpsLength});
                b.insert(b.end(), kH264Start.begin() + 30, kH264Start.begin() + 30 + kPpsLength);
                return b;
            }();
            EXPECT_EQ(Bytes(header, header + expected.size()), expected);
        }
    }
}

TEST_F(MediaTypeAnalizerTest, Mpeg4PictureSizeFromTheLayerHeader)
{
    const Bytes stream = Fixture("tests/codecs/fixtures/mpeg4/m4v_base.bin", 64);
    // The stream opens with the visual object sequence and visual object start codes, then the
    // video object start code with the layer header behind it.
    const Bytes fromObject(stream.begin() + 11, stream.end());
    // Also skips the four bytes of the video object start code, so the analyser has to recognise a
    // layer header with none of the outer codes before it.
    const Bytes fromLayer(stream.begin() + 15, stream.end());
    const Bytes shortHeader {0x00, 0x00, 0x80, 0x02, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        uint32_t fourcc;
        const Bytes& data;
        bool recognised;
    };
    // All-upper and all-lower spellings pass, the mixed Mp4v does not. The H264 case fails on its
    // code although the data is good, the last case on its data although the code is good.
    const Case cases[] = {
        {FourCC("MP4V"), stream, true},
        {FourCC("mp4v"), stream, true},
        {FourCC("XVID"), fromObject, true},
        {FourCC("DX50"), fromLayer, true},
        {FourCC("Mp4v"), stream, false},
        {FourCC("H264"), stream, false},
        {FourCC("MP4V"), shortHeader, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.fourcc), 4) + " " + std::to_string(c.data.size()));
        auto type = Analyse(kMpeg4, Input(MediaGuids::MajorVideo, FourCCGuid(c.fourcc), c.data));
        ASSERT_EQ(type != nullptr, c.recognised);
        if (!type)
            continue;
        const MediaTypeRecord* record = type->GetRecord();
        ASSERT_TRUE(record->formattype == MediaGuids::FormatVideoInfo);
        // In a VIDEOINFOHEADER 48 bytes precede the bitmap header: two 16-byte rectangles, two
        // 32-bit rates and a 64-bit frame time.
        const uint8_t* header = record->pbFormat + 48;
        EXPECT_EQ(LE::U32(header + Bih::Width), 176u);
        EXPECT_EQ(LE::U32(header + Bih::Height), 144u);
        EXPECT_EQ(LE::U16(header + Bih::Planes), 1);
        EXPECT_EQ(LE::U16(header + Bih::BitCount), 0);
        // The code is kept as given, so mp4v stays lower-case here, whereas the H.264 analyser
        // stores the upper-cased one.
        EXPECT_EQ(LE::U32(header + Bih::Compression), c.fourcc);
    }
    int32_t width = 0;
    int32_t height = 0;
    EXPECT_FALSE(Mpeg4ParseVolHeader(shortHeader.data(), static_cast<uint32_t>(shortHeader.size()), width, height));
}

TEST_F(MediaTypeAnalizerTest, TruncatedLayerHeaderReadsNothingBeyondItsData)
{
    const Bytes stream = Fixture("tests/codecs/fixtures/mpeg4/m4v_base.bin", 64);
    // The layer header starts at 15, as in fromLayer above, and 64 - 15 leaves the 49 bytes given
    // to the first call.
    const uint8_t* layer = stream.data() + 15;
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(Mpeg4ParseVolHeader(layer, 49, width, height));
    // The header of this stream ends in its 14th byte; any shorter copy fails a marker check.
    for (uint32_t size = 0; size < 14; ++size) {
        // A copy of exactly this size ends where the data ends, so a memory checker can catch an
        // overread that the full buffer would hide.
        const Bytes copy(layer, layer + size);
        EXPECT_FALSE(Mpeg4ParseVolHeader(copy.data(), size, width, height)) << size;
    }
    const Bytes whole(layer, layer + 14);
    // Fixes the boundary together with the loop: 13 bytes fail, 14 succeed.
    EXPECT_TRUE(Mpeg4ParseVolHeader(whole.data(), 14, width, height));
}

TEST_F(MediaTypeAnalizerTest, Mpeg2LayerThreeRateAndChannels)
{
    const Bytes frame = Fixture("tests/codecs/fixtures/audio/mpeg2-24000.mp3", 4);
    // 85 is the wave format tag of MP3. The four bytes are one frame header, which is all there is
    // to derive rate and channels from.
    auto type = Analyse(-1, Input(MediaGuids::MajorAudio, FourCCGuid(85), frame));
    ASSERT_TRUE(type);
    const uint8_t* wave = Block(type);
    EXPECT_EQ(type->GetRecord()->cbFormat, 18u);
    EXPECT_EQ(LE::U16(wave + Wfx::FormatTag), 85);
    EXPECT_EQ(LE::U16(wave + Wfx::Channels), 2);
    EXPECT_EQ(LE::U32(wave + Wfx::SamplesPerSec), 24000u);
    EXPECT_EQ(LE::U32(wave + Wfx::AvgBytesPerSec), 0u);

    // Refused headers: reserved version, layer, bit rate index and sampling index.
    for (const Bytes& refused : {Bytes {0xFF, 0xEB, 0x84, 0x64}, Bytes {0xFF, 0xF1, 0x84, 0x64},
             Bytes {0xFF, 0xF3, 0xF4, 0x64}, Bytes {0xFF, 0xF3, 0x8C, 0x64}, Bytes {0xFF, 0xF3, 0x84}}) {
        // In the fourth header 0x8C is 1000 1100, whose sampling bits 11 are the reserved index;
        // 0x84 has 01 there. The fifth lacks its last byte.
        EXPECT_FALSE(Analyse(kMp3, Input(MediaGuids::MajorAudio, FourCCGuid(85), refused))) << refused.size();
    }
}

TEST_F(MediaTypeAnalizerTest, AacConfigurationBecomesAWaveFormat)
{
    // The bits 00010 0100 0010 000 give object type 2, frequency index 4 (44100 Hz) and two
    // channels.
    auto type = Analyse(-1, Input(MediaGuids::MajorAudio, FourCCGuid(FourCC("mp4a")), Bytes {0x12, 0x10}));
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->GetRecord()->subtype == FourCCGuid(FourCC("MP4A")));
    ASSERT_EQ(type->GetRecord()->cbFormat, 20u);
    const uint8_t* wave = Block(type);
    EXPECT_EQ(LE::U16(wave + Wfx::FormatTag), 0xAAC0);
    EXPECT_EQ(LE::U16(wave + Wfx::Channels), 2);
    EXPECT_EQ(LE::U32(wave + Wfx::SamplesPerSec), 44100u);
    // Describes 16-bit stereo samples, not the compressed data: 2 channels * 2 bytes = 4 per
    // block, and 44100 * 4 = 176400.
    EXPECT_EQ(LE::U32(wave + Wfx::AvgBytesPerSec), 176400u);
    EXPECT_EQ(LE::U16(wave + Wfx::BlockAlign), 4);
    EXPECT_EQ(LE::U16(wave + Wfx::BitsPerSample), 16);
    EXPECT_EQ(LE::U16(wave + Wfx::CbSize), 2);
    EXPECT_EQ(Bytes(wave + 18, wave + 20), (Bytes {0x12, 0x10}));

    struct Case {
        Bytes config;
        uint32_t rate;
    };
    // Index 15 is followed by a 24-bit frequency: after the first 9 bits the remaining ones read
    // 0x00BB80, which is 48000. That takes 33 bits, hence five bytes. Six bytes are refused
    // although the first two would do.
    const Case cases[] = {
        {{0x12}, 0},
        {{0x12, 0x10, 0, 0, 0, 0}, 0},
        {{0x11, 0x90}, 48000},
        {{0x16, 0x10}, 7350},
        {{0x16, 0x90}, 0},                          // index 13
        {{0x17, 0x80, 0x5D, 0xC0, 0x00}, 48000},    // index 15: explicit frequency
        {{0x17, 0x80, 0x5D, 0xC0}, 0},              // index 15 needs five bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AacConfigSampleRate(c.config.data(), static_cast<uint32_t>(c.config.size())), c.rate)
            << c.config.size() << " " << int(c.config[0]);
        auto built = Analyse(kLatm, Input(MediaGuids::MajorAudio, FourCCGuid(FourCC("MP4A")), c.config));
        // A configuration without a readable rate still yields a type; its sample rate is 0.
        ASSERT_TRUE(built);
        EXPECT_EQ(LE::U32(Block(built) + Wfx::SamplesPerSec), c.rate);
    }
}

TEST_F(MediaTypeAnalizerTest, FillerDataAndDescriptions)
{
    auto pcm = MakeType(MediaGuids::MajorAudio, MediaGuids::SubtypePCM, MediaGuids::FormatNone, {});
    auto mp4v = MakeType(MediaGuids::MajorVideo, FourCCGuid(FourCC("MP4V")), MediaGuids::FormatNone, {});
    auto avc1 = MakeType(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1, MediaGuids::FormatNone, {});
    auto manager = Analyser(-1);

    QuellarPtr<DataBufferInterface> filler;
    ASSERT_TRUE(Analyser(kPcm)->CreateFillerData(filler, pcm.get()));
    ASSERT_EQ(filler->GetDataSize(), 320);
    EXPECT_EQ(Bytes(filler->GetData(), filler->GetData() + 320), Bytes(320, 0));
    // Success with an empty buffer differs from the refusal below: MPEG-4 video has filler of
    // length 0, H.264 has none.
    ASSERT_TRUE(manager->CreateFillerData(filler, mp4v.get()));
    EXPECT_EQ(filler->GetDataSize(), 0);
    EXPECT_FALSE(manager->CreateFillerData(filler, avc1.get()));

    struct Case {
        int32_t index;
        MediaTypeInterface* type;
        ResultCode result;
        const char16_t* name;
        int32_t typeNumber;
    };
    // The result is 0 for a type the analyser describes, -1 for a foreign or null type, and -2
    // from the three audio analysers.
    const Case cases[] = {
        {kH264, avc1.get(), 0, u"H264", 35},
        {kMpeg4, mp4v.get(), 0, u"H263", 34},
        {-1, mp4v.get(), 0, u"H263", 34},
        {-1, avc1.get(), 0, u"H264", 35},
        {kMpeg4, avc1.get(), -1, nullptr, 0},
        {kPcm, pcm.get(), -2, nullptr, 0},
        {kMp3, pcm.get(), -2, nullptr, 0},
        {kLatm, pcm.get(), -2, nullptr, 0},
        {-1, nullptr, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        QuellarPtr<QuellarUString> name;
        int32_t typeNumber = 0;
        int32_t clockRate = 0;
        int32_t a = 0;
        int32_t b = 0;
        ASSERT_EQ(Analyser(c.index)->Describe(c.type, &name, &typeNumber, &clockRate, &a, &b), c.result) << c.index;
        if (c.result != 0)
            continue;
        ASSERT_TRUE(name);
        EXPECT_EQ(std::u16string(name->text()), c.name);
        EXPECT_EQ(typeNumber, c.typeNumber);
        EXPECT_EQ(clockRate, 90000);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 1);
    }
    // Each output pointer may be null, and the call still succeeds.
    EXPECT_EQ(Analyser(kH264)->Describe(avc1.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(MediaTypeAnalizerTest, ManagerLooksAtEmptyDataOnlyWhenAsked)
{
    AnalyserInput input = Input(MediaGuids::MajorAudio, FourCCGuid(FourCC("MP4A")), {});
    EXPECT_FALSE(Analyse(-1, input));
    input.analyseEmpty = 1;
    auto type = Analyse(-1, input);
    ASSERT_TRUE(type);
    // With no configuration to read, the type is built with rate 0, as for the one-byte
    // configuration above.
    EXPECT_EQ(LE::U32(Block(type) + Wfx::SamplesPerSec), 0u);
}

TEST_F(MediaTypeAnalizerTest, ManagerIdentityAndSlots)
{
    auto first = Create<InterfaceView>(MediaTypeAnalizerManager::kManagerId);
    auto second = Create<InterfaceView>(MediaTypeAnalizerManager::kManagerId);
    ASSERT_TRUE(first && second);
    // Each creation gives a separate manager, not a shared one.
    EXPECT_NE(first.get(), second.get());
    for (InterfaceId id : {273, 272, 1, 19})
        EXPECT_TRUE(first->QueryInterface(id)) << id;
    EXPECT_FALSE(first->QueryInterface(21));
    auto info = QueryAs<ClassInfoInterface>(first);
    EXPECT_STREQ(info->GetClassName(), "MediaTypeAnalizerManager");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 273);

    // Listed in the order of the Analyser enum, since the loop index selects both the analyser and
    // the name.
    const char* names[] = {"MediaTypeAnalizerPCM", "MediaTypeAnalizerMP3", "MediaTypeAnalizerLATM",
        "MediaTypeAnalizerMPEG4", "MediaTypeAnalizerH264"};
    for (int32_t index = 0; index < 5; ++index) {
        auto analyser = Analyser(index);
        EXPECT_STREQ(QueryAs<ClassInfoInterface>(analyser)->GetClassName(), names[index]);
        EXPECT_EQ(analyser->IsPresent(), index == kMpeg4 ? -2 : 1);
    }
    // Pins the four methods to virtual slots 2 to 5, so inserting or reordering virtual functions
    // before them fails here.
    ExpectSlots({Slot("Analyse", &MediaTypeAnalizer::Analyse, 2),
        Slot("CreateFillerData", &MediaTypeAnalizer::CreateFillerData, 3),
        Slot("Describe", &MediaTypeAnalizer::Describe, 4), Slot("IsPresent", &MediaTypeAnalizer::IsPresent, 5)});
}

} // namespace
