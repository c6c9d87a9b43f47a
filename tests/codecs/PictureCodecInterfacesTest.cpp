#include "tests/codecs/PictureTestSupport.h"

#include "tests/support/VirtualSlot.h"

#include <cstring>

namespace quellar::testing {
namespace {

// Each number is the position a method must hold in its virtual table, so adding or removing a
// virtual method ahead of a listed one shifts it and fails the test.
TEST(PictureCodecInterfacesTest, OperationsSitInTheirSlots)
{
    ExpectSlots({
        Slot("PictureDecoder::Open", &PictureDecoder::Open, 2),
        Slot("PictureEncoder::Encode", &PictureEncoder::Encode, 2),
        Slot("JPEGPictureEncoderInterface::SetQuality", &JPEGPictureEncoderInterface::SetQuality, 3),
        Slot("PictureJob::GetWidth", &PictureJob::GetWidth, 2),
        Slot("PictureJob::GetHeight", &PictureJob::GetHeight, 3),
        Slot("PictureJob::Decode", &PictureJob::Decode, 4),
        Slot("PictureJob::GetData", &PictureJob::GetData, 5),
        Slot("ImageSurfaceInterface::GetWidth", &ImageSurfaceInterface::GetWidth, 2),
        Slot("ImageSurfaceInterface::GetHeight", &ImageSurfaceInterface::GetHeight, 3),
        Slot("ImageSurfaceInterface::GetScanline", &ImageSurfaceInterface::GetScanline, 4),
        Slot("ImageSurfaceInterface::GetBits", &ImageSurfaceInterface::GetBits, 5),
        Slot("ImageSurfaceInterface::GetStride", &ImageSurfaceInterface::GetStride, 6),
        Slot("ImageSurfaceInterface::IsTopDown", &ImageSurfaceInterface::IsTopDown, 7),
        Slot("ImageSurfaceInterface::Create", &ImageSurfaceInterface::Create, 8),
    });
}

using PictureCodecRegistrationTest = PictureCodecTest;

// The ids a view answers with itself, out of those the codecs know.
std::vector<InterfaceId> IdsAnsweredBy(InterfaceView* view)
{
    // Comparing with the view itself leaves out ids that another view of the same object answers.
    // Results keep the order of the list below, so expected lists must be ascending.
    std::vector<InterfaceId> answered;
    for (InterfaceId id : {1, 19, 21, 243, 248, 251, 252, 567, 571, 961}) {
        if (view->QueryInterface(id) == view)
            answered.push_back(id);
    }
    return answered;
}

// The id and index select the codec. The main ids belong to the view that answers this id, the
// info ids to its class-information view, and shared says whether two creations must return one
// object.
struct CodecCase {
    InterfaceId id;
    int32_t index;
    const char* className;
    std::vector<InterfaceId> mainIds;
    std::vector<InterfaceId> infoIds;
    bool shared;
};

TEST_F(PictureCodecRegistrationTest, EachCodecHasItsClassViewsAndSharing)
{
    const CodecCase cases[] = {
        {567, 0, "JPEGPictureDecoder", {1, 567}, {19, 21}, true},
        {567, 1, "BMPPictureDecoder", {1, 567}, {19, 21}, true},
        {567, 2, "PNGPictureDecoder", {1, 567}, {19, 21}, true},
        {571, 0, "JPEGPictureEncoder", {1, 251, 571}, {19}, false},
        {571, 1, "BMPPictureEncoder", {1, 252, 571}, {19, 21}, true},
        {571, 2, "PNGPictureEncoder", {1, 571}, {19}, false},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.className);
        QuellarPtr<> first;
        QuellarPtr<> second;
        services().CreateInstance(first, c.id, c.index);
        services().CreateInstance(second, c.id, c.index);
        ASSERT_TRUE(first);
        // Both pointers are still held here, so equality means one shared object and not a freed
        // address used again.
        EXPECT_EQ(first == second, c.shared);
        InterfaceView* main = first->QueryInterface(c.id);
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(IdsAnsweredBy(main), c.mainIds);
        auto* info = static_cast<ClassInfoInterface*>(main->QueryInterface(ClassInfoInterface::kId));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(IdsAnsweredBy(info), c.infoIds);
        EXPECT_STREQ(info->GetClassName(), c.className);
        EXPECT_EQ(info->GetPrimaryInterfaceId(), c.id);
    }
}

TEST_F(PictureCodecRegistrationTest, EncodersAreFoundByClassName)
{
    // A lookup that ignored the name would return the same class twice and fail for one of the
    // two.
    for (const char* name : {"PNGPictureEncoder", "JPEGPictureEncoder"}) {
        QuellarPtr<> made;
        services().CreateInstanceByName(made, PictureEncoder::kId, name);
        ASSERT_TRUE(made) << name;
        auto info = QueryAs<ClassInfoInterface>(made);
        ASSERT_TRUE(info);
        EXPECT_STREQ(info->GetClassName(), name);
    }
}

TEST_F(PictureCodecRegistrationTest, JobAnswersItsIdsOnOneView)
{
    const std::vector<uint32_t> pixels = {0xFF102030, 0xFF405060};
    QuellarPtr<ImageSurfaceInterface> image = MakeImage(2, 1, pixels);
    for (int32_t format : {kJpegIndex, kBmpIndex, kPngIndex}) {
        SCOPED_TRACE(format);
        QuellarPtr<PictureJob> job = Encode(format, image.get());
        ASSERT_TRUE(job);
        EXPECT_EQ(IdsAnsweredBy(job.get()), (std::vector<InterfaceId> {1, 248, 961}));
    }
}

// A job made by an encoder decodes like the decoder's job of the same bytes.
TEST_F(PictureCodecRegistrationTest, EncodedJobDecodesLikeOpenedJob)
{
    std::vector<uint32_t> pixels;
    // From i = 26 on the product needs more than 24 bits (26 * 0x0A0B0C is 17112888, above
    // 16777215). The OR with 0xFF000000 absorbs that carry, so every pixel stays opaque.
    for (uint32_t i = 0; i < 6 * 5; ++i)
        pixels.push_back(0xFF000000u | (i * 0x0A0B0C));
    QuellarPtr<ImageSurfaceInterface> image = MakeImage(6, 5, pixels);
    for (int32_t format : {kJpegIndex, kBmpIndex, kPngIndex}) {
        SCOPED_TRACE(format);
        QuellarPtr<PictureJob> encoded = Encode(format, image.get());
        ASSERT_TRUE(encoded);
        EXPECT_EQ(encoded->GetWidth(), 6);
        EXPECT_EQ(encoded->GetHeight(), 5);
        QuellarPtr<ImageSurfaceInterface> fromEncoder = Decode(encoded);
        QuellarPtr<ImageSurfaceInterface> fromDecoder = OpenAndDecode(format, JobBytes(encoded));
        ASSERT_TRUE(fromEncoder);
        ASSERT_TRUE(fromDecoder);
        // The two decodes are compared with each other and not with the source pixels, because
        // JPEG is lossy.
        EXPECT_EQ(Pixels(*fromEncoder), Pixels(*fromDecoder));
    }
}

TEST_F(PictureCodecRegistrationTest, EveryDecoderRefusesTheOthersFormats)
{
    const std::pair<int32_t, const char*> files[] = {
        {kJpegIndex, "cjpeg-colour.jpg"}, {kBmpIndex, "bgr24.bmp"}, {kPngIndex, "rgb24.png"}};
    for (const auto& [owner, name] : files) {
        const Bytes bytes = ReadPictureFixture(name);
        // For example, bgr24.bmp must open with index 1 and give a null job with 0 and 2.
        for (int32_t decoder : {kJpegIndex, kBmpIndex, kPngIndex})
            EXPECT_EQ(static_cast<bool>(Open(decoder, bytes)), decoder == owner) << name << " with " << decoder;
    }
}

TEST_F(PictureCodecRegistrationTest, EmptyAndNullInputGiveNoJob)
{
    for (int32_t index : {kJpegIndex, kBmpIndex, kPngIndex}) {
        // An empty vector still reaches the decoder as a real stream whose first read reports the
        // end of data; the null stream below is a separate case.
        EXPECT_FALSE(Open(index, {})) << index;
        QuellarPtr<PictureDecoder> decoder = Create<PictureDecoder>(PictureDecoder::kId, index);
        QuellarPtr<PictureJob> job;
        EXPECT_FALSE(decoder->Open(job, nullptr));
        QuellarPtr<PictureEncoder> encoder = Create<PictureEncoder>(PictureEncoder::kId, index);
        EXPECT_FALSE(encoder->Encode(job, nullptr));
    }
}

} // namespace
} // namespace quellar::testing
