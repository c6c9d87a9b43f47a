/*
 * Feeds hand-built media types to the decoder type corrector and compares the corrected types with
 * expected bytes. The builders fill a format block with recognisable numbers, Corrections() wraps
 * it in an object, asks for its corrections and returns them as a list, and the tests then read
 * the raw result. Where a setup record is written, it is seven 32-bit words between the header and
 * the codec's own bytes, so expected offsets are sums of those sizes. The corrector is one shared
 * instance, so a window name set through one pointer applies to later users of it too.
 */
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/object/ClassInfo.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "tests/platform/dshow/GraphTestSupport.h"

using namespace quellar;
using namespace quellar::testing;
using namespace quellar::DecoderCorrection;

namespace {

using Bytes = std::vector<uint8_t>;

// The last path part before ".dword" has to equal the name passed to SetWindowName in the last
// test; with a different name ReadValue() would look at the wrong value.
constexpr char16_t kWindowValue[] = u"registry://HKEY_LOCAL_MACHINE/SOFTWARE/HTC/ConcurrenceMgr/Wnd/Quellar TV.dword";

// An MPEG2VIDEOINFO of a 176x144 picture whose sequence header holds the given bytes.
TestType Mpeg2VideoType(const Guid& subtype, const Bytes& sequenceHeader)
{
    TestType type;
    type.record.majortype = MediaGuids::MajorVideo;
    type.record.subtype = subtype;
    type.record.formattype = MediaGuids::FormatMPEG2Video;
    // The fixed part is 132 bytes long, and the sequence header is appended directly behind it, at
    // offset 132.
    type.block.assign(132, 0);
    LE::Put64(&type.block[Vih::AvgTimePerFrame], 400'000);
    LE::Put32(&type.block[Vih::BitRate], 123'456);
    // This pointer goes into the vector's storage, so the header fields are written before the
    // insert below, which may reallocate and leave it dangling.
    uint8_t* header = &type.block[Vih::kHeaderAt2];
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, 176);
    LE::Put32(header + Bih::Height, 144);
    LE::Put16(header + Bih::BitCount, 24);
    LE::Put32(header + Bih::Compression, FourCC("AVC1"));
    LE::Put32(header + Bih::SizeImage, 176 * 144 * 3);
    // The length of the sequence header is stored at offset 116, apart from the bytes themselves,
    // which lets a test make the two disagree.
    LE::Put32(&type.block[116], static_cast<uint32_t>(sequenceHeader.size()));
    type.block.insert(type.block.end(), sequenceHeader.begin(), sequenceHeader.end());
    return type;
}

// A sequence header of a parameter set of `first` bytes and one of `second`, each behind its
// big-endian length.
Bytes ParameterSets(uint16_t first, uint16_t second)
{
    // ParameterSets(25, 4) gives 2 + 25 + 2 + 4 = 33 bytes: 00 19, then 60 to 78, then 00 04, then
    // A0 to A3. The different start values make swapped or shifted sets show up in a comparison.
    Bytes bytes = {uint8_t(first >> 8), uint8_t(first)};
    for (uint16_t n = 0; n < first; ++n)
        bytes.push_back(uint8_t(0x60 + n));
    bytes.push_back(uint8_t(second >> 8));
    bytes.push_back(uint8_t(second));
    for (uint16_t n = 0; n < second; ++n)
        bytes.push_back(uint8_t(0xA0 + n));
    return bytes;
}

uint32_t Word(const uint8_t* record, int n)
{
    return LE::U32(record + 4 * n);
}

class DShowDecoderTypeCorrectorTest : public GraphDataFixture {
protected:
    void SetUp() override
    {
        GraphDataFixture::SetUp();
        corrector = Create<DShowDecoderTypeCorrectorInterface>();
        types = Create<DSTypeConstructorInterface>();
        ASSERT_TRUE(corrector && types);
    }

    void TearDown() override
    {
        corrector = nullptr;
        types = nullptr;
        GraphDataFixture::TearDown();
    }

    // The corrections of `type` as media type objects.
    std::vector<QuellarPtr<MediaTypeInterface>> Corrections(TestType type, ResultCode expected = 0)
    {
        // A result code other than `expected` is recorded as a failure, but the list is still
        // returned, so callers that expect an error can also check that it is empty.
        QuellarPtr<MediaTypeInterface> object;
        types->CopyMediaType(object, type.get());
        QuellarPtr<QuellarSmartArray> out;
        EXPECT_EQ(corrector->GetCorrections(out, object.get()), expected);
        std::vector<QuellarPtr<MediaTypeInterface>> found;
        // The check of `out` covers a call that returns no array; such a call and one that returns
        // an empty array both end as an empty list.
        for (int32_t n = 0; out && n < out->Count(); ++n) {
            QuellarPtr<> element;
            found.push_back(QueryAs<MediaTypeInterface>(out->GetAt(element, n)));
        }
        return found;
    }

    // Gives no value while the registry value does not exist, which is how the last test tells
    // that nothing has been written yet.
    std::optional<Bytes> ReadValue()
    {
        QuellarPtr<ReadStreamInterface> stream;
        Create<FileSystemInterface>()->Open(stream, U(kWindowValue).get(), 0);
        return ReadAll(stream);
    }

    QuellarPtr<DShowDecoderTypeCorrectorInterface> corrector;
    QuellarPtr<DSTypeConstructorInterface> types;
};

TEST_F(DShowDecoderTypeCorrectorTest, AvcFromAnMpeg2VideoBlockCarriesItsParameterSetsBehindTheSetupRecord)
{
    const Bytes sets = ParameterSets(25, 4);
    const auto found = Corrections(Mpeg2VideoType(MediaGuids::SubtypeAVC1, sets));
    ASSERT_EQ(found.size(), 1u);
    const MediaTypeRecord& record = *found[0]->GetRecord();
    EXPECT_EQ(record.subtype, AvcSubtype);
    EXPECT_EQ(record.formattype, MediaGuids::FormatVideoInfo);
    EXPECT_EQ(record.bFixedSizeSamples, 1);
    EXPECT_EQ(record.bTemporalCompression, 0);
    const uint8_t* block = record.pbFormat;
    EXPECT_EQ(LE::I64(block + Vih::AvgTimePerFrame), 400'000);
    EXPECT_EQ(LE::U32(block + Vih::BitRate), 123'456u);
    const uint8_t* header = block + Vih::kHeaderAt;
    EXPECT_EQ(LE::U32(header + Bih::Width), 176u);
    // The input had a bit count of 24, the compression AVC1 and a nonzero image size, so these
    // three checks prove that the fields are rewritten, while the width of 176 is carried over.
    EXPECT_EQ(LE::U16(header + Bih::BitCount), 16);
    EXPECT_EQ(LE::U32(header + Bih::Compression), 0u);
    EXPECT_EQ(LE::U32(header + Bih::SizeImage), 0u);
    const uint8_t* setup = header + Bih::kSize;
    // Word 0 is the offset of the parameter sets from the start of the block, 48 + 40 + 28 = 116.
    // Word 1 is their total of 33 bytes, and words 2 and 3 split it into 2 + 25 = 27 and 2 + 4 =
    // 6, length fields included.
    const uint32_t expected[7] = {48 + 40 + 28, 33, 27, 6, 2, 2, 3};
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ(Word(setup, n), expected[n]) << "w" << n;
    // The block ends right after the sets, at 116 + 33 = 149 bytes. A wrong size stops the test
    // here, before the next line builds a range from it.
    ASSERT_EQ(record.cbFormat, Word(setup, 0) + 33);
    EXPECT_EQ(Bytes(block + Word(setup, 0), block + record.cbFormat), sets);
}

TEST_F(DShowDecoderTypeCorrectorTest, AvcFromAVideoInfoBlockGetsTwoEmptyParameterSets)
{
    const auto found = Corrections(VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 400'000, 24));
    ASSERT_EQ(found.size(), 1u);
    const MediaTypeRecord& record = *found[0]->GetRecord();
    const uint8_t* setup = record.pbFormat + Vih::kHeaderAt + Bih::kSize;
    // Without a sequence header each set is just a two-byte length of zero, so the sizes are 2 and
    // 2 and the total is 4.
    EXPECT_EQ(Word(setup, 1), 4u);
    EXPECT_EQ(Word(setup, 2), 2u);
    EXPECT_EQ(Word(setup, 3), 2u);
    ASSERT_EQ(record.cbFormat, Vih::kHeaderAt + Bih::kSize + kSetupRecordSize + 4);
    EXPECT_EQ(Bytes(setup + kSetupRecordSize, setup + kSetupRecordSize + 4), Bytes(4, 0));
    // The head is only copied from an MPEG-2 video block.
    EXPECT_EQ(LE::I64(record.pbFormat + Vih::AvgTimePerFrame), 0);
}

TEST_F(DShowDecoderTypeCorrectorTest, Mpeg4GetsTheStreamHeaderSizedForThePicture)
{
    const TestType input = VideoInfoType(FourCCGuid(FourCC("XVID")), 640, 480, 0, 12);
    const auto found = Corrections(input);
    ASSERT_EQ(found.size(), 1u);
    const MediaTypeRecord& record = *found[0]->GetRecord();
    EXPECT_EQ(record.subtype, Mpeg4Subtype);
    ASSERT_EQ(record.cbFormat, input.block.size() + kMpeg4HeaderSize);
    // The whole input block stays in front unchanged, and the stream header is appended to it.
    EXPECT_EQ(Bytes(record.pbFormat, record.pbFormat + input.block.size()), input.block);
    const uint8_t* layer = record.pbFormat + input.block.size();
    // The picture size is packed as 13 bits of width, a 1 bit, 13 bits of height and another 1
    // bit. 640 is 0001010000000 and 480 is 0000111100000, which together with the four bits 0100
    // at the end gives 14 04 3C 14.
    EXPECT_EQ(Bytes(layer + 25, layer + 29), (Bytes {0x14, 0x04, 0x3C, 0x14}));
    EXPECT_EQ(Corrections(VideoInfoType(FourCCGuid(FourCC("MP4V")), 640, 480, 0, 12)).size(), 1u);
}

TEST_F(DShowDecoderTypeCorrectorTest, AacGetsTheSetupRecordBeforeItsExtraBytes)
{
    TestType input = WaveType(FourCCGuid(FourCC("MP4A")), 2, 44'100, 16, 4, 16'000);
    // The count has to match the two bytes pushed below; a count larger than the bytes present is
    // one of the broken inputs tested further down.
    LE::Put16(&input.block[Wfx::CbSize], 2);
    input.block.push_back(0x12);
    input.block.push_back(0x10);
    const auto found = Corrections(input);
    ASSERT_EQ(found.size(), 1u);
    const MediaTypeRecord& record = *found[0]->GetRecord();
    EXPECT_EQ(record.subtype, AacSubtype);
    ASSERT_EQ(record.cbFormat, Wfx::kSize + kSetupRecordSize + 2);
    // The setup record counts as extra data of the wave header, so the size grows from 2 to 28 + 2
    // = 30.
    EXPECT_EQ(LE::U16(record.pbFormat + Wfx::CbSize), 30);
    EXPECT_EQ(LE::U32(record.pbFormat + Wfx::SamplesPerSec), 44'100u);
    const uint8_t* setup = record.pbFormat + Wfx::kSize;
    const uint32_t expected[7] = {0, 2, 0xFFFFFFFF, 0, 0, 0, 0};
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ(Word(setup, n), expected[n]) << "w" << n;
    EXPECT_EQ(Bytes(setup + kSetupRecordSize, setup + kSetupRecordSize + 2), (Bytes {0x12, 0x10}));
}

TEST_F(DShowDecoderTypeCorrectorTest, OtherFormatsChangeOnlyTheirSubtype)
{
    TestType other = WaveType(FourCCGuid(FourCC("MP4A")), 2, 44'100, 16, 4, 16'000);
    // With this format type even MP4A keeps its block, so the subtype alone does not decide
    // whether a setup record is inserted.
    other.record.formattype = MediaGuids::FormatNone;
    TestType aac0 = WaveType(FourCCGuid(FourCC("AAC0")), 2, 44'100, 16, 4, 16'000);
    for (TestType* input : {&other, &aac0}) {
        const auto found = Corrections(*input);
        ASSERT_EQ(found.size(), 1u);
        const MediaTypeRecord& record = *found[0]->GetRecord();
        EXPECT_EQ(record.subtype, AacSubtype);
        EXPECT_EQ(record.formattype, input->record.formattype);
        EXPECT_EQ(Bytes(record.pbFormat, record.pbFormat + record.cbFormat), input->block);
    }
}

TEST_F(DShowDecoderTypeCorrectorTest, TypesWithoutARowAreNotCorrected)
{
    EXPECT_TRUE(Corrections(VideoInfoType(FourCCGuid(FourCC("H264")), 176, 144, 0, 24)).empty());
    EXPECT_TRUE(Corrections(WaveType(MediaGuids::SubtypePCM, 2, 44'100, 16, 4, 176'400)).empty());
    // Calls the corrector directly, because Corrections() cannot tell a missing array from an
    // empty one. A null type succeeds and yields an array with no elements.
    QuellarPtr<QuellarSmartArray> out;
    EXPECT_EQ(corrector->GetCorrections(out, nullptr), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Count(), 0);
}

TEST_F(DShowDecoderTypeCorrectorTest, BrokenBlocksGiveAnErrorAndNoType)
{
    Bytes overlong = ParameterSets(25, 4);
    // Raises the low byte of the first length from 25 to 40, so that set would end at byte 42 of a
    // 33-byte header.
    overlong[1] = 40;
    TestType cut = Mpeg2VideoType(MediaGuids::SubtypeAVC1, ParameterSets(25, 4));
    // Claims 200 bytes of sequence header where 33 follow.
    LE::Put32(&cut.block[116], 200);
    TestType wave = WaveType(FourCCGuid(FourCC("MP4A")), 2, 44'100, 16, 4, 16'000);
    // Claims five extra bytes although the block ends with the wave header.
    LE::Put16(&wave.block[Wfx::CbSize], 5);
    TestType headerless = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 0, 24);
    // 60 bytes cut the picture header short, which starts at 48 and needs 40 more.
    headerless.block.resize(60);
    for (TestType type : {Mpeg2VideoType(MediaGuids::SubtypeAVC1, overlong), cut, wave, headerless})
        EXPECT_TRUE(Corrections(type, -1).empty());
}

TEST_F(DShowDecoderTypeCorrectorTest, ACorrectionRegistersTheWindowNameWhenOneIsSet)
{
    // The folder exists before the first correction, so the missing value below is due to the
    // missing name and not to a missing folder.
    ASSERT_EQ(Create<FileSystemInterface>()->CreateFolderPath(
                  U(u"registry://HKEY_LOCAL_MACHINE/SOFTWARE/HTC/ConcurrenceMgr/Wnd/").get()),
        0);
    Corrections(VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 0, 24));
    EXPECT_FALSE(ReadValue());
    QuellarPtr<QuellarUString> name;
    UString::FromLiteral(name, u"Quellar TV");
    EXPECT_EQ(corrector->SetWindowName(name.get()), 0);
    // The shared instance keeps the name for every user.
    const auto again = Create<DShowDecoderTypeCorrectorInterface>();
    EXPECT_EQ(again.get(), corrector.get());
    // A type without a correction leaves the value unwritten even though the name is now set.
    Corrections(VideoInfoType(FourCCGuid(FourCC("H264")), 176, 144, 0, 24));
    EXPECT_FALSE(ReadValue());
    Corrections(VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 0, 24));
    // The dword 3 reads back as four bytes, lowest first.
    EXPECT_EQ(ReadValue(), (Bytes {3, 0, 0, 0}));
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(corrector)->GetClassName(), "DShowDecoderTypeCorrector");
}

} // namespace
