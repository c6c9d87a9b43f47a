#pragma once

// What the picture-codec tests share: the fixture files, a services fixture with the codecs and
// the stand-in classes registered, and helpers that open, decode and encode.

#include "codecs/CodecsClasses.h"
#include "kernel/services/Create.h"
#include "services/PictureCodecInterfaces.h"
#include "tests/codecs/PictureTestClasses.h"
#include "tests/support/ServicesFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quellar::testing {

using Bytes = std::vector<uint8_t>;

// The decoder and encoder indexes of each format.
constexpr int32_t kJpegIndex = 0;
constexpr int32_t kBmpIndex = 1;
constexpr int32_t kPngIndex = 2;

std::string PictureFixturePath(const std::string& name);
// The bytes of a fixture; a missing file fails the test.
Bytes ReadPictureFixture(const std::string& name);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// A PNM file (P5 grey or P6 colour, maxval 255) as written by djpeg and ffmpeg.
struct Pnm {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    Bytes samples;
};
Pnm ParsePnm(const Bytes& file);

// Runs a shell command of a test tool; fails the test, naming the Debian package, when the tool
// is missing.
int RunTool(const std::string& tool, const std::string& package, const std::string& arguments);
// A folder of its own for one test's files, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class PictureCodecTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterPictureTestClasses(registry);
        RegisterCodecsClasses(registry);
    }

    static QuellarPtr<PictureJob> Open(int32_t decoder, const Bytes& bytes);
    static QuellarPtr<ImageSurfaceInterface> Decode(const QuellarPtr<PictureJob>& job);
    // Open and Decode; null when either fails.
    static QuellarPtr<ImageSurfaceInterface> OpenAndDecode(int32_t decoder, const Bytes& bytes);
    static QuellarPtr<PictureJob> Encode(int32_t encoder, InterfaceView* image);
    static Bytes JobBytes(const QuellarPtr<PictureJob>& job);
    // The pixels row by row from the top, read through GetScanline.
    static std::vector<uint32_t> Pixels(ImageSurfaceInterface& image);
    // A new image of the given pixels (rows from the top), stored top-down or bottom-up.
    static QuellarPtr<ImageSurfaceInterface> MakeImage(int32_t width, int32_t height,
        const std::vector<uint32_t>& pixels, bool topDown = true);
};

} // namespace quellar::testing
