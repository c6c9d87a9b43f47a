/*
 * Checks how a ThumbEncoder turns a picture into a thumbnail job, both by the drawing calls it
 * makes and by the bytes that come out. The fixture registers the codec and client classes but
 * offers FakeCanvas as the canvas, so an Encode that draws leaves its steps in the global
 * CanvasCalls() log, where the tests read names, sizes and rectangles. A fresh encoder makes 256 x
 * 192 thumbnails without turning them and yields a JPEG; SetSize and SetEncoder change that for
 * later Encode calls. An Encode that cannot succeed leaves its out parameter null.
 */
#include "codecs/CodecsClasses.h"
#include "kernel/module/ClassRegistry.h"
#include "tests/codecs/PictureTestClasses.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/TestModule.h"
#include "tests/support/VirtualSlot.h"
#include "tests/tvclient/FakeCanvas.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

using namespace quellar;
using namespace quellar::testing;

namespace quellar {

// Kept in the namespace of Rect, not in the unnamed one below, because gtest's templates find
// comparison and print operators by argument-dependent lookup.
bool operator==(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets a failed EXPECT_EQ on two rectangles print their edges instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

} // namespace quellar

namespace {

// Passed as the second argument of Create, after the interface id, to pick one class among those
// registered under that id.
constexpr int32_t kPngEncoder = 2;
constexpr int32_t kPngDecoder = 2;

class ThumbEncoderTest : public ServicesFixture {
protected:
    ThumbEncoderTest()
    {
        // The log is global and outlasts a test, so entries left by an earlier one would otherwise
        // be found by LastCall.
        CanvasCalls().clear();
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(CanvasInterface::kId, &MakeObject<FakeCanvas>);
        // gtest runs the constructor before SetUp, so the module is already listed when
        // ServicesFixture::SetUp runs.
        extraModules_.push_back(module);
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterPictureTestClasses(registry);
        RegisterCodecsClasses(registry);
        RegisterTvclientClasses(registry);
    }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        encoder = Create<ThumbEncoderInterface>();
        ASSERT_TRUE(encoder);
    }
    void TearDown() override
    {
        // Released before the base teardown, so that the encoder does not outlive the services it
        // was created from.
        encoder = nullptr;
        ServicesFixture::TearDown();
    }

    static QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height)
    {
        auto picture = Create<ImageSurfaceInterface>();
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(picture->Create(width, height, 0, nullptr, 0), 0);
        return picture;
    }

    // Copies the job's data, so the result stays usable after the job is replaced. A job without
    // data gives an empty vector, which callers catch with a size check before indexing.
    static std::vector<uint8_t> BytesOf(PictureJob& job)
    {
        QuellarPtr<DataBufferInterface> data;
        job.GetData(data);
        if (!data)
            return {};
        return std::vector<uint8_t>(data->GetData(), data->GetData() + data->GetDataSize());
    }

    // Searches backwards, so the newest call of that name wins; null means it was not made. The
    // pointer refers into the log itself, so use it before the log is cleared or another call is
    // recorded.
    static const CanvasCall* LastCall(const std::string& name)
    {
        for (auto call = CanvasCalls().rbegin(); call != CanvasCalls().rend(); ++call) {
            if (call->name == name)
                return &*call;
        }
        return nullptr;
    }

    QuellarPtr<ThumbEncoderInterface> encoder;
};

// Pins the binary layout: inserting or reordering virtual methods in ThumbEncoderInterface moves
// these slots, and the class name and primary interface id are fixed as well.
TEST_F(ThumbEncoderTest, SlotsAndClassInformation)
{
    EXPECT_EQ(VirtualSlot(&ThumbEncoderInterface::Encode), 2);
    EXPECT_EQ(VirtualSlot(&ThumbEncoderInterface::SetEncoder), 3);
    EXPECT_EQ(VirtualSlot(&ThumbEncoderInterface::SetSize), 4);
    const auto info = QueryAs<ClassInfoInterface>(encoder);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarThumbEncoder");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 570);
}

// The picture is scaled until it covers 256 x 192 and the excess is split between both sides,
// rounding down. For 16:9 the height 192 gives a width of 192 * 16 / 9 = 341; the excess of 85
// puts the left edge at -42 and the right at -42 + 341 = 299. For 720 x 576 without an aspect, the
// width 256 gives a height of 204, so the top is -6 and the bottom 198.
TEST_F(ThumbEncoderTest, ThePictureCoversTheThumbnailWithTheOverflowCutEvenly)
{
    struct Case {
        int32_t width;
        int32_t height;
        int32_t aspectWidth;
        int32_t aspectHeight;
        Rect expected;
    } cases[] = {
        { 640, 480, 0, 0, { 0, 0, 256, 192 } },
        { 720, 576, 16, 9, { -42, 0, 299, 192 } },
        { 720, 576, 0, 0, { 0, -6, 256, 198 } },
        { 720, 576, 4, 0, { 0, -6, 256, 198 } },  // one zero takes the picture's shape
        { 480, 640, 0, 0, { 0, -74, 256, 267 } },
        { 100, 100, 1, 1, { 0, -32, 256, 224 } },
    };
    for (const Case& c : cases) {
        CanvasCalls().clear();
        QuellarPtr<PictureJob> job;
        encoder->Encode(job, Picture(c.width, c.height).get(), c.aspectWidth, c.aspectHeight);
        ASSERT_TRUE(job) << c.width << "x" << c.height;
        const CanvasCall* stretch = LastCall("StretchImage");
        ASSERT_TRUE(stretch);
        EXPECT_EQ(stretch->rect, c.expected) << c.width << "x" << c.height << " aspect " << c.aspectWidth << ":"
                                             << c.aspectHeight;
        // The job reports the thumbnail's size, not that of the larger stretched rectangle.
        EXPECT_EQ(job->GetWidth(), 256);
        EXPECT_EQ(job->GetHeight(), 192);
        EXPECT_EQ(LastCall("DrawImageRotated"), nullptr);
    }
}

// Flags 1, 2 and 3 lead to 3, 2 and 1 quarter turns. An odd number swaps the picture's sides and
// also the aspect: 16:9 becomes 9:16, so the width 256 needs a height of 256 * 16 / 9 = 455, and
// the excess of 263 puts the top at -131 and the bottom at 324.
TEST_F(ThumbEncoderTest, QuarterTurnsSwapTheShapeAndTurnThePictureFirst)
{
    struct Case {
        uint32_t flags;
        Orientation turns;
        int32_t turnedWidth;
        int32_t turnedHeight;
        Rect expected;
    } cases[] = {
        { 1, 3, 576, 720, { 0, -131, 256, 324 } },
        { 2, 2, 720, 576, { -42, 0, 299, 192 } },
        { 3, 1, 576, 720, { 0, -131, 256, 324 } },
    };
    for (const Case& c : cases) {
        CanvasCalls().clear();
        ASSERT_EQ(encoder->SetSize(256, 192, c.flags), 0);
        QuellarPtr<PictureJob> job;
        encoder->Encode(job, Picture(720, 576).get(), 16, 9);
        ASSERT_TRUE(job) << c.flags;
        // Guards the indexing below. The order matters: the picture is first turned on a canvas
        // attached to a surface of the turned size, and only then stretched onto the thumbnail's
        // canvas.
        ASSERT_GE(CanvasCalls().size(), 4u);
        EXPECT_EQ(CanvasCalls()[0].name, "AttachSurface");
        EXPECT_EQ(CanvasCalls()[0].width, c.turnedWidth);
        EXPECT_EQ(CanvasCalls()[0].height, c.turnedHeight);
        EXPECT_EQ(CanvasCalls()[1].name, "DrawImageRotated");
        EXPECT_EQ(CanvasCalls()[1].turns, c.turns);
        EXPECT_EQ(CanvasCalls()[2].name, "Create");
        EXPECT_EQ(CanvasCalls()[3].name, "StretchImage");
        EXPECT_EQ(CanvasCalls()[3].rect, c.expected) << c.flags;
    }
}

// The refused calls carry flag 1, which would give 3 turns. Finding 320 x 240 and 2 turns
// afterwards shows that a bad size leaves the flags alone as well as the dimensions.
TEST_F(ThumbEncoderTest, AnInvalidSizeChangesNothing)
{
    EXPECT_EQ(encoder->SetSize(320, 240, 2), 0);
    EXPECT_EQ(encoder->SetSize(256, 0, 1), -1);
    EXPECT_EQ(encoder->SetSize(0, 192, 1), -1);
    EXPECT_EQ(encoder->SetSize(-5, -5, 1), -1);
    QuellarPtr<PictureJob> job;
    encoder->Encode(job, Picture(640, 480).get(), 0, 0);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetWidth(), 320);
    EXPECT_EQ(job->GetHeight(), 240);
    ASSERT_TRUE(LastCall("DrawImageRotated"));
    EXPECT_EQ(LastCall("DrawImageRotated")->turns, 2u);

    // Only the two low bits choose the turn: 5 & 3 is 1, hence 3 turns, as for flag 1.
    EXPECT_EQ(encoder->SetSize(320, 240, 5), 0);
    CanvasCalls().clear();
    encoder->Encode(job, Picture(640, 480).get(), 0, 0);
    ASSERT_TRUE(LastCall("DrawImageRotated"));
    EXPECT_EQ(LastCall("DrawImageRotated")->turns, 3u);
}

// A missing picture, an empty one and a negative aspect each give no job.
TEST_F(ThumbEncoderTest, NothingToEncodeGivesNull)
{
    QuellarPtr<PictureJob> job;
    encoder->Encode(job, nullptr, 0, 0);
    EXPECT_FALSE(job);
    encoder->Encode(job, Picture(0, 0).get(), 0, 0);
    EXPECT_FALSE(job);
    encoder->Encode(job, Picture(64, 48).get(), -16, 9);
    EXPECT_FALSE(job);

    const auto png = Create<PictureEncoder>(PictureEncoder::kId, kPngEncoder);
    ASSERT_TRUE(png);
    encoder->SetEncoder(png.get());
    encoder->Encode(job, Picture(64, 48).get(), 0, 0);
    ASSERT_TRUE(job);
    const std::vector<uint8_t> bytes = BytesOf(*job);
    ASSERT_GE(bytes.size(), 4u);
    // A PNG signature has the letter P as its second byte, which tells this output from the
    // default JPEG.
    EXPECT_EQ(bytes[1], 'P');

    EXPECT_EQ(encoder->SetEncoder(nullptr), 0);
    // The job still holds the PNG result here, so a null afterwards proves that Encode clears the
    // out parameter when there is no encoder.
    encoder->Encode(job, Picture(64, 48).get(), 0, 0);
    EXPECT_FALSE(job);
}

// The aspect pair comes from the stream; a fit beyond 32 bits is refused, not wrapped.
TEST_F(ThumbEncoderTest, AFitBeyondThirtyTwoBitsGivesNull)
{
    // Each pair overflows one side of the fit: 192 * INT32_MAX / 1 in width, 256 * INT32_MAX / 1
    // in height, and 192 * (INT32_MAX / 2) / 3, about 68.7 billion, in width again.
    const std::pair<int32_t, int32_t> pairs[] = { { INT32_MAX, 1 }, { 1, INT32_MAX }, { INT32_MAX / 2, 3 } };
    for (const auto& [aspectWidth, aspectHeight] : pairs) {
        CanvasCalls().clear();
        QuellarPtr<PictureJob> job;
        encoder->Encode(job, Picture(64, 48).get(), aspectWidth, aspectHeight);
        EXPECT_FALSE(job) << aspectWidth << ":" << aspectHeight;
        EXPECT_EQ(LastCall("StretchImage"), nullptr);
    }
    QuellarPtr<PictureJob> job;
    // Large numbers alone are no reason to refuse: 100000:56250 is 16:9, so the fit is the same
    // 341 pixels wide.
    encoder->Encode(job, Picture(64, 48).get(), 100000, 56250);
    ASSERT_TRUE(job);
    EXPECT_EQ(LastCall("StretchImage")->rect, (Rect { -42, 0, 299, 192 }));
}

TEST_F(ThumbEncoderTest, AFrameMadeByFfmpegBecomesAJpegThatOtherToolsRead)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    TempFolder folder;
    const std::string png = (folder.path() / "f.png").string();
    RunTool("ffmpeg -v error -f lavfi -i testsrc=size=720x576 -frames:v 1 " + png);
    std::ifstream file(png, std::ios::binary);
    const std::vector<uint8_t> pngBytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    ASSERT_FALSE(pngBytes.empty());

    const auto decoder = Create<PictureDecoder>(PictureDecoder::kId, kPngDecoder);
    ASSERT_TRUE(decoder);
    QuellarPtr<PictureJob> source;
    decoder->Open(source, MakeByteStream(pngBytes.data(), pngBytes.size()).get());
    ASSERT_TRUE(source);
    QuellarPtr<ImageSurfaceInterface> frame;
    source->Decode(frame);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetWidth(), 720);

    QuellarPtr<PictureJob> thumbnail;
    encoder->Encode(thumbnail, frame.get(), 0, 0);
    ASSERT_TRUE(thumbnail);
    const std::vector<uint8_t> jpeg = BytesOf(*thumbnail);
    ASSERT_GE(jpeg.size(), 2u);
    // FF D8 is the start-of-image marker that opens a JPEG.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const std::string jpg = (folder.path() / "f.jpg").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // djpeg reads it.
    std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    RunTool("djpeg -outfile /dev/null " + jpg);
    EXPECT_NE(RunTool("identify " + jpg).find("JPEG 256x192"), std::string::npos);
}

} // namespace
