/*
 * Implements the helpers behind the picture tests: file access, PNM parsing, running external
 * tools, a temporary folder, and the steps between bytes, jobs, images and pixels. A failed step
 * returns a null pointer or empty bytes, and the job helpers accept a null job, so a chain of
 * calls can be checked once at its end. Checks here are non-fatal because the fatal GoogleTest
 * assertions only work in functions returning void.
 */
#include "tests/codecs/PictureTestSupport.h"

#include "tests/support/CheckoutPath.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quellar::testing {

std::string PictureFixturePath(const std::string& name)
{
    return CheckoutPath("tests/codecs/fixtures/pictures/" + name).string();
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // After this failure the function still returns, with an empty vector for a file that could
    // not be opened.
    EXPECT_TRUE(file.good()) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes ReadPictureFixture(const std::string& name)
{
    return ReadFileBytes(PictureFixturePath(name));
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(file.good()) << "cannot write " << path;
}

Pnm ParsePnm(const Bytes& file)
{
    Pnm pnm;
    // Only the first 64 bytes are parsed as text, so the whole header must fit in them.
    std::string text(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    std::istringstream header(text);
    std::string magic;
    int maxValue = 0;
    header >> magic >> pnm.width >> pnm.height >> maxValue;
    EXPECT_TRUE((magic == "P5" || magic == "P6") && maxValue == 255) << "not a binary 8-bit PNM";
    pnm.channels = magic == "P6" ? 3 : 1;
    // The read position stands just after the last digit of the maximum value. For "P6 64 48 255"
    // with single separators that is 12, so samples start at 13 and take 64 * 48 * 3 = 9216 bytes.
    const size_t start = static_cast<size_t>(header.tellg()) + 1; // one white-space byte
    const size_t bytes = size_t(pnm.width) * size_t(pnm.height) * size_t(pnm.channels);
    EXPECT_EQ(file.size(), start + bytes);
    // Extra bytes fail the check above but the samples are still taken; a short file leaves them
    // empty.
    if (file.size() >= start + bytes)
        pnm.samples.assign(file.begin() + static_cast<ptrdiff_t>(start), file.begin() + static_cast<ptrdiff_t>(start + bytes));
    return pnm;
}

int RunTool(const std::string& tool, const std::string& package, const std::string& arguments)
{
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        ADD_FAILURE() << tool << " is missing: install the Debian package " << package
                      << " (tools/ensure-deps.sh does)";
        return -1;
    }
    // The arguments reach the shell as written, so callers must quote them. On Linux the result is
    // a wait status: 0 is success, and exit code 1 arrives as 256.
    return std::system((tool + " " + arguments).c_str());
}

TemporaryFolder::TemporaryFolder()
{
    // This is null outside a running test, so the folder must be created inside one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (std::filesystem::temp_directory_path()
        / ("quellar-pictures-" + std::string(test->name()) + "-"
            + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                .string();
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder()
{
    // With an error code, a failed removal does not throw out of the destructor, which would end
    // the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

QuellarPtr<PictureJob> PictureCodecTest::Open(int32_t decoder, const Bytes& bytes)
{
    QuellarPtr<PictureDecoder> codec = Create<PictureDecoder>(PictureDecoder::kId, decoder);
    EXPECT_TRUE(codec) << "no decoder " << decoder;
    // The codec's return value is dropped, so a refusal shows as a job left null. The stream holds
    // its own copy of the bytes, and the caller's vector need not outlive the job.
    QuellarPtr<PictureJob> job;
    if (codec)
        codec->Open(job, MakeByteStream(bytes.data(), bytes.size()).get());
    return job;
}

QuellarPtr<ImageSurfaceInterface> PictureCodecTest::Decode(const QuellarPtr<PictureJob>& job)
{
    QuellarPtr<ImageSurfaceInterface> image;
    if (job)
        job->Decode(image);
    return image;
}

QuellarPtr<ImageSurfaceInterface> PictureCodecTest::OpenAndDecode(int32_t decoder, const Bytes& bytes)
{
    return Decode(Open(decoder, bytes));
}

QuellarPtr<PictureJob> PictureCodecTest::Encode(int32_t encoder, InterfaceView* image)
{
    QuellarPtr<PictureEncoder> codec = Create<PictureEncoder>(PictureEncoder::kId, encoder);
    EXPECT_TRUE(codec) << "no encoder " << encoder;
    QuellarPtr<PictureJob> job;
    if (codec)
        codec->Encode(job, image);
    return job;
}

Bytes PictureCodecTest::JobBytes(const QuellarPtr<PictureJob>& job)
{
    QuellarPtr<DataBufferInterface> data;
    if (job)
        job->GetData(data);
    if (!data || !data->GetData())
        return {};
    return Bytes(data->GetData(), data->GetData() + data->GetDataSize());
}

std::vector<uint32_t> PictureCodecTest::Pixels(ImageSurfaceInterface& image)
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < image.GetHeight(); ++y) {
        // Taking just the width from each row leaves out any stride padding.
        const uint32_t* row = image.GetScanline(y);
        pixels.insert(pixels.end(), row, row + image.GetWidth());
    }
    return pixels;
}

QuellarPtr<ImageSurfaceInterface> PictureCodecTest::MakeImage(int32_t width, int32_t height,
    const std::vector<uint32_t>& pixels, bool topDown)
{
    QuellarPtr<ImageSurfaceInterface> image = Create<ImageSurfaceInterface>();
    image->Create(width, height, topDown ? 1 : -1, nullptr, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            image->GetScanline(y)[x] = pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    return image;
}

} // namespace quellar::testing
