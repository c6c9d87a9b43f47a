#include "tests/codecs/PictureTestSupport.h"

#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace quellar::testing {
namespace {

Bytes Concat(const Bytes& first, const Bytes& second)
{
    Bytes joined(first.size() + second.size());
    std::copy(first.begin(), first.end(), joined.begin());
    std::copy(second.begin(), second.end(), joined.begin() + static_cast<ptrdiff_t>(first.size()));
    return joined;
}

class JpegPictureCodecTest : public PictureCodecTest {
protected:
    // Compares a decoded picture with djpeg's PNM of the same file: blue, green and red equal
    // byte for byte (grey: all three equal to the sample), alpha 0xFF.
    static void ExpectEqualsPnm(ImageSurfaceInterface& image, const Pnm& pnm)
    {
        ASSERT_EQ(image.GetWidth(), pnm.width);
        ASSERT_EQ(image.GetHeight(), pnm.height);
        const std::vector<uint32_t> pixels = Pixels(image);
        int mismatches = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* sample = pnm.samples.data() + i * size_t(pnm.channels);
            const uint32_t red = sample[0];
            const uint32_t green = pnm.channels == 3 ? sample[1] : red;
            const uint32_t blue = pnm.channels == 3 ? sample[2] : red;
            const uint32_t expected = 0xFF000000u | red << 16 | green << 8 | blue;
            if (pixels[i] != expected && ++mismatches < 5)
                ADD_FAILURE() << "pixel " << i << ": " << std::hex << pixels[i] << " expected " << expected;
        }
        EXPECT_EQ(mismatches, 0);
    }

    // The first value of the first quantisation table the stream defines.
    static int FirstLuminanceQuantiser(const Bytes& jpeg)
    {
        for (size_t i = 2; i + 5 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB)
                return jpeg[i + 5];
        }
        return -1;
    }

    static QuellarPtr<JPEGPictureEncoderInterface> MakeEncoder()
    {
        QuellarPtr<PictureEncoder> encoder = Create<PictureEncoder>(PictureEncoder::kId, kJpegIndex);
        return QueryAs<JPEGPictureEncoderInterface>(encoder);
    }

    static QuellarPtr<ImageSurfaceInterface> Gradient(int32_t width, int32_t height)
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x)
                pixels.push_back(0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2));
        }
        return MakeImage(width, height, pixels);
    }
};

TEST_F(JpegPictureCodecTest, DecodesLikeDjpeg)
{
    for (const char* name : {"mjpeg", "cjpeg-colour", "cjpeg-grey"}) {
        SCOPED_TRACE(name);
        QuellarPtr<PictureJob> job = Open(kJpegIndex, ReadPictureFixture(std::string(name) + ".jpg"));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->GetWidth(), 64);
        EXPECT_EQ(job->GetHeight(), 48);
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        ASSERT_TRUE(image);
        ExpectEqualsPnm(*image, ParsePnm(ReadPictureFixture(std::string(name) + ".pnm")));
    }
}

TEST_F(JpegPictureCodecTest, LargePictureDecodesLikeDjpegAtTestTime)
{
    TemporaryFolder folder;
    const std::string reference = folder.File("large.pnm");
    ASSERT_EQ(RunTool("djpeg", "libjpeg-turbo-progs",
                  "-pnm -outfile " + reference + " " + PictureFixturePath("cjpeg-640x480.jpg")),
        0);
    QuellarPtr<ImageSurfaceInterface> image = OpenAndDecode(kJpegIndex, ReadPictureFixture("cjpeg-640x480.jpg"));
    ASSERT_TRUE(image);
    ExpectEqualsPnm(*image, ParsePnm(ReadFileBytes(reference)));
}

TEST_F(JpegPictureCodecTest, RefusesWhatIsNotJfif)
{
    const Bytes jfif = ReadPictureFixture("cjpeg-colour.jpg");
    ASSERT_EQ(jfif[3], 0xE0);
    const size_t app0End = 4 + (size_t(jfif[4]) << 8 | jfif[5]);
    // The same stream with an EXIF APP1 segment instead of the JFIF APP0 one.
    const Bytes exif = Concat({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0},
        Bytes(jfif.begin() + static_cast<ptrdiff_t>(app0End), jfif.end()));
    EXPECT_FALSE(Open(kJpegIndex, exif));
    EXPECT_FALSE(Open(kJpegIndex, Bytes(jfif.begin(), jfif.begin() + 9)));
    // "JFIF" in its place with nothing a library can read after it: the error exit is caught.
    const Bytes broken = Concat(Bytes(jfif.begin(), jfif.begin() + 20), {0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9});
    EXPECT_FALSE(Open(kJpegIndex, broken));
}

// A file cut in its middle gives the whole picture, decoded as far as the data went; reading
// nothing past the data is the address sanitizer's part.
TEST_F(JpegPictureCodecTest, TruncatedFileDecodesAsFarAsTheData)
{
    const Bytes whole = ReadPictureFixture("cjpeg-640x480.jpg");
    QuellarPtr<ImageSurfaceInterface> full = OpenAndDecode(kJpegIndex, whole);
    ASSERT_TRUE(full);
    const std::vector<uint32_t> fullPixels = Pixels(*full);

    QuellarPtr<ImageSurfaceInterface> half = OpenAndDecode(kJpegIndex, Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    ASSERT_TRUE(half);
    ASSERT_EQ(half->GetWidth(), 640);
    ASSERT_EQ(half->GetHeight(), 480);
    const std::vector<uint32_t> halfPixels = Pixels(*half);
    // The first 16 rows (one row of 4:2:0 blocks) came from data that was present.
    EXPECT_TRUE(std::equal(fullPixels.begin(), fullPixels.begin() + 640 * 16, halfPixels.begin()));
    EXPECT_NE(fullPixels, halfPixels);

    for (size_t cut : {size_t(11), size_t(200), size_t(700), whole.size() - 2}) {
        SCOPED_TRACE(cut);
        QuellarPtr<PictureJob> job = Open(kJpegIndex, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
        if (!job)
            continue;
        QuellarPtr<ImageSurfaceInterface> image = Decode(job);
        if (image) {
            EXPECT_EQ(image->GetWidth(), 640);
            EXPECT_EQ(image->GetHeight(), 480);
        }
    }
}

// A JFIF file of four components: the library has no conversion from CMYK to BGRA and raises its
// error when decoding starts. The exception unwinds through the library to the job, which gives
// no image rather than one of pixels nothing was decoded into.
Bytes FourComponentJfif()
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = TRUE;
    cinfo.write_Adobe_marker = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16 * 4, 0x40);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

TEST_F(JpegPictureCodecTest, LibraryErrorBeforeAnyRowGivesNoImage)
{
    QuellarPtr<PictureJob> job = Open(kJpegIndex, FourComponentJfif());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetWidth(), 16);
    EXPECT_EQ(job->GetHeight(), 8);
    EXPECT_FALSE(Decode(job));
}

TEST_F(JpegPictureCodecTest, QualityReachesTheQuantisers)
{
    QuellarPtr<JPEGPictureEncoderInterface> encoder = MakeEncoder();
    ASSERT_TRUE(encoder);
    QuellarPtr<ImageSurfaceInterface> image = Gradient(16, 16);
    QuellarPtr<PictureJob> job;
    ASSERT_TRUE(encoder->Encode(job, image.get()));
    EXPECT_EQ(FirstLuminanceQuantiser(JobBytes(job)), 6);

    const int32_t quality = 95;
    EXPECT_EQ(encoder->SetQuality(&quality), -1);
    EXPECT_EQ(encoder->SetQuality(nullptr), -1);
    ASSERT_TRUE(encoder->Encode(job, image.get()));
    EXPECT_EQ(FirstLuminanceQuantiser(JobBytes(job)), 2);
}

// The 640x480 picture's stream exceeds the first 16 KB guess, so it is compressed a second time
// into a block of the reported size; the job holds that whole stream, which is cjpeg's.
TEST_F(JpegPictureCodecTest, LargePictureIsCjpegsStream)
{
    QuellarPtr<ImageSurfaceInterface> picture = OpenAndDecode(kPngIndex, ReadPictureFixture("640x480-rgb24.png"));
    ASSERT_TRUE(picture);
    QuellarPtr<PictureJob> job = Encode(kJpegIndex, picture.get());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetWidth(), 640);
    EXPECT_EQ(job->GetHeight(), 480);
    const Bytes stream = JobBytes(job);
    ASSERT_GT(stream.size(), 16384u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream[stream.size() - 1], 0xD9);

    TemporaryFolder folder;
    Bytes ppm;
    const std::string header = "P6\n640 480\n255\n";
    ppm.assign(header.begin(), header.end());
    for (uint32_t pixel : Pixels(*picture)) {
        ppm.push_back(static_cast<uint8_t>(pixel >> 16));
        ppm.push_back(static_cast<uint8_t>(pixel >> 8));
        ppm.push_back(static_cast<uint8_t>(pixel));
    }
    WriteFileBytes(folder.File("picture.ppm"), ppm);
    WriteFileBytes(folder.File("ours.jpg"), stream);
    ASSERT_EQ(RunTool("cjpeg", "libjpeg-turbo-progs",
                  "-quality 80 -outfile " + folder.File("cjpeg.jpg") + " " + folder.File("picture.ppm")),
        0);
    EXPECT_EQ(stream, ReadFileBytes(folder.File("cjpeg.jpg")));
    ASSERT_EQ(RunTool("djpeg", "libjpeg-turbo-progs",
                  "-pnm -outfile " + folder.File("ours.pnm") + " " + folder.File("ours.jpg")),
        0);
    const Pnm decoded = ParsePnm(ReadFileBytes(folder.File("ours.pnm")));
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 480);
}

TEST_F(JpegPictureCodecTest, NullOrEmptyImageGivesNoJob)
{
    QuellarPtr<JPEGPictureEncoderInterface> encoder = MakeEncoder();
    QuellarPtr<PictureJob> job;
    EXPECT_FALSE(encoder->Encode(job, nullptr));
    QuellarPtr<ImageSurfaceInterface> empty = Create<ImageSurfaceInterface>();
    for (auto [width, height] : {std::pair {0, 0}, std::pair {8, 0}, std::pair {0, 8}}) {
        ASSERT_EQ(empty->Create(width, height, 1, nullptr, 0), 0);
        EXPECT_FALSE(encoder->Encode(job, empty.get())) << width << "x" << height;
    }
}

TEST_F(JpegPictureCodecTest, BottomUpImagesEncodeLikeTopDownOnes)
{
    std::vector<uint32_t> pixels;
    for (uint32_t i = 0; i < 24 * 16; ++i)
        pixels.push_back(0xFF000000u | i * 0x030507);
    const Bytes topDown = JobBytes(Encode(kJpegIndex, MakeImage(24, 16, pixels, true).get()));
    const Bytes bottomUp = JobBytes(Encode(kJpegIndex, MakeImage(24, 16, pixels, false).get()));
    ASSERT_FALSE(topDown.empty());
    EXPECT_EQ(topDown, bottomUp);
}

} // namespace
} // namespace quellar::testing
