/*
 * Drives the raw video renderer against a fake 96 x 64 screen of 16 bits and checks where it
 * draws, which types it takes and how samples reach display memory. A test first places the
 * window, which fixes the locked rectangle, then has an input type accepted, and only then borrows
 * a buffer or delivers a sample. That order matters because a new placement drops the accepted
 * type. ScreenRendererTest covers placement and type negotiation; ScreenDrawingTest builds on it
 * for lending, copying, skipping, failures and the frame rate report. The fake screen records
 * locks, fills, presents and releases, and the tests read the outcome from there.
 */
#include "kernel/services/Create.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "mediaproc/output/QuellarVideoRAWRenderer.h"
#include "tests/mediaproc/FakeScreen.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

class ScreenRendererTest : public ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // window and preferring are further views of this renderer, so calls through the three
        // pointers act on one object.
        renderer = QueryAs<MediaReceiverExInterface>(Create<InterfaceView>(RendererIds::VideoRenderer, 1));
        ASSERT_TRUE(renderer);
        window = QueryAs<VideoWindowInterface>(renderer);
        preferring = QueryAs<PreferredMediaTypeInterface>(renderer);
        ASSERT_TRUE(window && preferring);
    }

    void TearDown() override
    {
        // Released before the base fixture is taken down, since these references keep the renderer
        // alive.
        window = nullptr;
        preferring = nullptr;
        renderer = nullptr;
        ScreenFixture::TearDown();
    }

    ResultCode Place(Rect destination, Rect source, int32_t rotation = 0, uint32_t colour = 0xFF000000)
    {
        const VideoWindowParams params = Params(destination, source, rotation, colour);
        return window->SetWindowParams(&params);
    }

    // A top-down RGB picture; 16 bits are 5-6-5.
    QuellarPtr<MediaTypeInterface> Rgb(int32_t bits, int32_t width, int32_t height, int32_t orientation = 0)
    {
        return BitmapType(bits == 16 ? 13 : bits, width, height, orientation);
    }

    // A missing answer counts as a failure and gives an empty record, so Describe is not called
    // without a type and the caller's comparisons still run.
    VideoFormatRecord Preferred(MediaFormatInterface* offered)
    {
        QuellarPtr<MediaFormatInterface> type;
        preferring->GetPreferredType(type, offered);
        EXPECT_TRUE(type);
        return type ? Describe(type.get()) : VideoFormatRecord {};
    }

    int32_t ImageSizeLimit()
    {
        // Starting at -1 keeps a value that was left unwritten apart from the 0 reported when no
        // type is accepted.
        int32_t low = -1, high = -1;
        renderer->Request2(&low, &high);
        return high;
    }

    QuellarPtr<MediaReceiverExInterface> renderer;
    QuellarPtr<VideoWindowInterface> window;
    QuellarPtr<PreferredMediaTypeInterface> preferring;
};

TEST_F(ScreenRendererTest, RelativeRotationIsTheTurnBetweenParamsAndDisplay)
{
    // relative is rotation less display in quarter turns, with 3 written as -1. So 3 on 0 gives
    // -1, and 0 on -1 gives 1.
    struct Case {
        int32_t rotation, display, relative;
    } cases[] = {{3, 0, -1}, {0, 1, -1}, {0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {0, -1, 1}};
    for (const Case& c : cases) {
        screen.orientation = c.display;
        ASSERT_EQ(Place({0, 0, 32, 32}, {0, 0, 64, 64}, c.rotation), 0);
        EXPECT_EQ(Preferred(Rgb(32, 32, -32).get()).orientation, c.relative) << c.rotation << " on " << c.display;
    }
}

TEST_F(ScreenRendererTest, VisibleRectangleCornerAndSizeAreMultiplesOfFour)
{
    // The corner goes to (value + 1) cut to a multiple of 4; the extent from there to the old
    // right and bottom edges is cut to a multiple of 4.
    struct Case {
        // For left 1 the corner is 2 cut to 0; the right edge 51 and bottom edge 31 then give 48
        // and 28. For left 3 the corner is 4; 53 - 4 = 49 gives 48 and 33 - 4 = 29 gives 28. Left
        // 2 gains the most: its corner drops to 0 while the edges 52 and 32 are already multiples
        // of 4.
        int32_t left, alignedLeft, width, height;
    } cases[] = {{1, 0, 48, 28}, {2, 0, 52, 32}, {3, 4, 48, 28}, {4, 4, 48, 28}, {5, 4, 48, 28}};
    for (const Case& c : cases) {
        ASSERT_EQ(Place({c.left, c.left, c.left + 50, c.left + 30}, {0, 0, 96, 64}), 0);
        EXPECT_EQ(screen.locked.left, c.alignedLeft) << c.left;
        EXPECT_EQ(screen.locked.top, c.alignedLeft) << c.left;
        EXPECT_EQ(screen.locked.right - screen.locked.left, c.width) << c.left;
        EXPECT_EQ(screen.locked.bottom - screen.locked.top, c.height) << c.left;
    }
}

TEST_F(ScreenRendererTest, DestinationPartlyOutsideTheWindowIsCutAndFramed)
{
    // The window shows {0, 0, 64, 48}; the picture would cover {32, 16, 96, 64}.
    ASSERT_EQ(Place({32, 16, 96, 64}, {0, 0, 64, 48}, 0, 0xFF00FF00), 0);
    EXPECT_EQ(screen.locked.left, 32);
    EXPECT_EQ(screen.locked.top, 16);
    EXPECT_EQ(screen.locked.right, 64);
    EXPECT_EQ(screen.locked.bottom, 48);
    // The picture reaches the right and bottom edges of the window, so only two strips remain: one
    // above it over the full width, and one to its left that starts below the first. They do not
    // overlap.
    ASSERT_EQ(screen.fills.size(), 2u);
    const Rect above {0, 0, 64, 16}, left {0, 16, 32, 48};
    for (const auto& fill : screen.fills)
        EXPECT_EQ(fill.colour, 0xFF00FF00u);
    // Comparing by index fixes the order of the fills as well as their coordinates.
    EXPECT_EQ(std::memcmp(&screen.fills[0].rect, &above, sizeof(Rect)), 0);
    EXPECT_EQ(std::memcmp(&screen.fills[1].rect, &left, sizeof(Rect)), 0);
    // The visible quarter of the picture is its top-left half in each direction.
    const VideoFormatRecord preferred = Preferred(Rgb(16, 64, -48).get());
    EXPECT_EQ(preferred.width, 32);
    EXPECT_EQ(preferred.height, -32);
    // The source rectangle is measured in the preferred 32 x 32 picture. Of the destination's 64
    // columns 32 are visible, and 32 * 32 / 64 = 16; of its 48 rows 32 are visible, and 32 * 32 /
    // 48 = 21.3, cut to 21.
    const Rect source = preferred.sourceRect;
    EXPECT_EQ(source.left, 0);
    EXPECT_EQ(source.top, 0);
    EXPECT_EQ(source.right, 16);
    EXPECT_EQ(source.bottom, 21);
}

TEST_F(ScreenRendererTest, TurnedDisplayGetsRectanglesInItsNativeOrientation)
{
    // Seen from the user the 96 x 64 panel is 64 wide and 96 high; the picture at the user's
    // top-left lies at the panel's bottom-left.
    screen.orientation = 1;
    // The client area is given as the user sees it, so its sides are swapped against the panel.
    screen.client = {0, 0, 64, 96};
    ASSERT_EQ(Place({0, 0, 32, 48}, {0, 0, 64, 96}, 1), 0);
    // The user's top and bottom, 0 and 48, become the panel's left and right. The user's right and
    // left, 32 and 0, are counted back from the panel height: 64 - 32 = 32 is the top and 64 - 0 =
    // 64 the bottom.
    EXPECT_EQ(screen.locked.left, 0);
    EXPECT_EQ(screen.locked.top, 32);
    EXPECT_EQ(screen.locked.right, 48);
    EXPECT_EQ(screen.locked.bottom, 64);
}

TEST_F(ScreenRendererTest, WithoutDirectAccessEveryTypeIsRefused)
{
    // No window has been placed yet, so there is no screen rectangle to compare a type with.
    EXPECT_EQ(renderer->SetInputType(Rgb(16, 96, -64).get()), -11);
    screen.lockFails = true;
    // A placement whose lock fails reports the failure and leaves the renderer refusing types as
    // before.
    EXPECT_EQ(Place({0, 0, 96, 64}, {0, 0, 96, 64}), -1);
    EXPECT_EQ(renderer->SetInputType(Rgb(16, 96, -64).get()), -11);
}

TEST_F(ScreenRendererTest, StrictCheckTakesOnlyTheExactScreenPicture)
{
    ASSERT_EQ(Place({0, 0, 96, 64}, {0, 0, 96, 64}), 0);
    // Each case after the first departs from the exact picture in one property, so a refusal can
    // be traced to that property.
    struct Case {
        const char* name;
        int32_t bits, width, height;
        ResultCode result;
    } cases[] = {
        {"exact", 16, 96, -64, 0},
        {"bottom-up", 16, 96, 64, -8},
        {"other bit count", 32, 96, -64, -8},
        {"narrower", 16, 92, -64, -8},
        {"lower", 16, 96, -60, -8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderer->SetInputType(Rgb(c.bits, c.width, c.height).get()), c.result) << c.name;
    EXPECT_EQ(renderer->SetInputType(PlanarType(Picture(96, 64)).get()), -8);
}

TEST_F(ScreenRendererTest, NullTypeAndNewWindowDropTheAcceptedType)
{
    ASSERT_EQ(Place({0, 0, 96, 64}, {0, 0, 96, 64}), 0);
    ASSERT_EQ(renderer->SetInputType(Rgb(16, 96, -64).get()), 0);
    // 96 x 64 pixels of 2 bytes make 12,288. The limit doubles as the sign that a type is held, as
    // it falls to 0 without one.
    EXPECT_EQ(ImageSizeLimit(), 96 * 64 * 2);
    EXPECT_EQ(renderer->SetInputType(nullptr), 0);
    EXPECT_EQ(ImageSizeLimit(), 0);
    ASSERT_EQ(renderer->SetInputType(Rgb(16, 96, -64).get()), 0);
    // The rectangle is the same as before, yet the type is dropped: a placement is not compared
    // with the previous one.
    ASSERT_EQ(Place({0, 0, 96, 64}, {0, 0, 96, 64}), 0);
    EXPECT_EQ(ImageSizeLimit(), 0);
}

TEST_F(ScreenRendererTest, PreferredTypeIsTheVisibleRectangleInScreenRows)
{
    // The corner 8, 4 and the size 48 x 32 already meet the multiple-of-four rule, so alignment
    // changes nothing here.
    ASSERT_EQ(Place({8, 4, 56, 36}, {0, 0, 96, 64}, 3), 0);
    uint8_t header[Bih::kSize];
    ops->BuildBitmapHeader(header, Compression::Rgb, 24, 176, -144, 0);
    QuellarPtr<MediaTypeInterface> offered;
    types->NewVideoTypeFromHeader(offered, LE::U32(header + Bih::SizeImage), header, 4, 3);
    const VideoFormatRecord before = Describe(offered.get());
    const VideoFormatRecord preferred = Preferred(offered.get());
    EXPECT_EQ(preferred.width, 48);
    EXPECT_EQ(preferred.height, -32);
    // Rows keep the pitch of the screen, 96 * 2 = 192 bytes, though the picture is 48 wide. The
    // image size follows from that pitch: 32 * 192 = 6,144.
    EXPECT_EQ(preferred.stride, 96 * 2);
    EXPECT_EQ(preferred.bitCount, 16);
    EXPECT_EQ(preferred.imageSize, 32 * 96 * 2);
    EXPECT_EQ(preferred.orientation, -1);
    EXPECT_EQ(preferred.compression, 0u);
    EXPECT_EQ(preferred.aspectX, before.aspectX);
    EXPECT_EQ(preferred.aspectY, before.aspectY);
    EXPECT_EQ(preferred.avgTimePerFrame, before.avgTimePerFrame);
    QuellarPtr<MediaFormatInterface> refused;
    // A planar offer gets no answer at all, which leaves the pointer empty.
    preferring->GetPreferredType(refused, PlanarType(Picture(96, 64)).get());
    EXPECT_FALSE(refused);
}

class ScreenDrawingTest : public ScreenRendererTest {
protected:
    // A picture of the whole 96 x 64 screen (equal pitches) or of its left half.
    void Accept(int32_t width)
    {
        // Placing comes first, since it would drop a type accepted earlier.
        ASSERT_EQ(Place({0, 0, width, 64}, {0, 0, 96, 64}), 0);
        ASSERT_EQ(renderer->SetInputType(Rgb(16, width, -64).get()), 0);
    }

    // The borrowed buffer is handed on when the caller passes a sample pointer; otherwise this
    // reference to it ends on return.
    ResultCode Lend(int32_t size, uint32_t* flags, QuellarPtr<>* sample = nullptr)
    {
        QuellarPtr<> buffer;
        const ResultCode result = renderer->Request4(buffer, size, nullptr, flags);
        if (sample)
            *sample = buffer;
        return result;
    }

    // The values repeat after 256 bytes, which is not a multiple of a 96-byte row. Row 0 starts
    // with 1 and row 1 with 673 mod 256 = 161, so a row copied from the wrong place shows.
    static std::vector<uint8_t> Pattern(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }
};

TEST_F(ScreenDrawingTest, LendsTheDisplayMemoryWhenPitchesAgree)
{
    Accept(96);
    uint32_t flags = 0;
    QuellarPtr<> sample;
    ASSERT_EQ(Lend(96 * 64 * 2, &flags, &sample), 0);
    EXPECT_EQ(flags, 0x200u);
    auto* lent = static_cast<MediaSampleInterface*>(sample.get());
    EXPECT_EQ(lent->GetData(), screen.memory.data());
    EXPECT_EQ(lent->GetLength(), 96 * 64 * 2);
    const int32_t presents = screen.presents;
    // Writes straight into display memory, because the lent sample points there.
    std::memset(lent->GetData(), 0x5A, size_t(lent->GetLength()));
    const std::vector<uint8_t> written = screen.memory;
    // The sample delivered is the display memory itself, so there is nothing to copy and the call
    // only presents.
    ASSERT_EQ(renderer->Receive(lent->GetData(), lent->GetLength(), 0, 0), 0);
    EXPECT_EQ(screen.memory, written);
    EXPECT_EQ(screen.presents, presents + 1);
    ASSERT_EQ(Lend(96 * 64 * 2, &flags), 0);
    // The second loan, after a picture was delivered, carries other flags than the first.
    EXPECT_EQ(flags, 0xE00u);
    // One byte more than the locked picture holds is refused.
    EXPECT_EQ(Lend(96 * 64 * 2 + 1, &flags), -11);
}

TEST_F(ScreenDrawingTest, LendsNothingWithOtherPitchesOrLockOrSuspension)
{
    Accept(48);
    // A row of this picture takes 96 bytes and a screen row 192, so display memory cannot stand in
    // for the sample buffer. The type itself was accepted.
    EXPECT_EQ(Lend(48 * 64 * 2, nullptr), -1);
    Accept(96);
    const auto access = Create<DirectScreenAccessInterface>();
    access->SetValue(DirectScreenAccessInterface::kSuspended);
    EXPECT_EQ(Lend(96 * 64 * 2, nullptr), -11);
    const std::vector<uint8_t> picture = Pattern(96 * 64 * 2);
    const std::vector<uint8_t> before = screen.memory;
    // While suspended, a delivered picture is dropped but reported as a success, so the sender
    // carries on.
    EXPECT_EQ(renderer->Receive(picture.data(), int32_t(picture.size()), 0, 0), 0);
    EXPECT_EQ(screen.memory, before);
    EXPECT_EQ(screen.presents, 0);
    // The renderer heeds this object though the test obtained it separately, so the state is
    // shared and is put back here.
    access->SetValue(0);
}

TEST_F(ScreenDrawingTest, CopiesRowByRowWhenPitchesDiffer)
{
    Accept(48);
    const std::vector<uint8_t> picture = Pattern(48 * 64 * 2);
    ASSERT_EQ(renderer->Receive(picture.data(), int32_t(picture.size()), 0, 0), 0);
    // Rows lie 96 bytes apart in the sample and are looked up by the screen's own pitch on the
    // other side.
    for (int32_t y = 0; y < 64; ++y)
        ASSERT_EQ(std::memcmp(screen.At(0, y), picture.data() + y * 96, 96), 0) << y;
    EXPECT_EQ(screen.BytesWrittenOutside(), 0);
    EXPECT_EQ(screen.presents, 1);
    EXPECT_EQ(screen.releases, 1);
}

TEST_F(ScreenDrawingTest, SkipFlagOnlyUnlocks)
{
    Accept(96);
    // Borrowing first leaves the screen locked, which gives the skipped sample something to
    // unlock.
    ASSERT_EQ(Lend(96 * 64 * 2, nullptr), 0);
    const std::vector<uint8_t> picture = Pattern(96 * 64 * 2);
    const std::vector<uint8_t> before = screen.memory;
    EXPECT_EQ(renderer->Receive(picture.data(), int32_t(picture.size()), 0, SampleFlags::Skip), 0);
    EXPECT_EQ(screen.memory, before);
    EXPECT_EQ(screen.releases, 1);
    EXPECT_EQ(screen.presents, 0);
}

TEST_F(ScreenDrawingTest, SamplesThatDoNotFitTheScreenAreHandled)
{
    // A sample larger than the visible rows (the upper half of the screen) writes those rows only.
    ASSERT_EQ(Place({0, 0, 96, 32}, {0, 0, 96, 64}), 0);
    ASSERT_EQ(renderer->SetInputType(Rgb(16, 96, -32).get()), 0);
    const std::vector<uint8_t> large = Pattern(96 * 64 * 2);
    ASSERT_EQ(renderer->Receive(large.data(), int32_t(large.size()), 0, 0), 0);
    EXPECT_EQ(std::memcmp(screen.memory.data(), large.data(), 96 * 32 * 2), 0);
    EXPECT_EQ(screen.BytesWrittenOutside(), 0);

    // A sample shorter than the rows read is refused untouched.
    Accept(48);
    // 47 * 64 * 2 = 6,016 bytes, where the accepted 48 x 64 picture needs 6,144. The length is
    // checked before the first row is written, so no partial picture appears.
    const std::vector<uint8_t> shortSample = Pattern(47 * 64 * 2);
    const std::vector<uint8_t> before = screen.memory;
    EXPECT_EQ(renderer->Receive(shortSample.data(), int32_t(shortSample.size()), 0, 0), -13);
    EXPECT_EQ(screen.memory, before);
}

TEST_F(ScreenDrawingTest, FailedLockRefusesThePicture)
{
    Accept(96);
    // Set after Accept, because placement and acceptance need a working lock.
    screen.addressFails = true;
    const std::vector<uint8_t> picture = Pattern(96 * 64 * 2);
    EXPECT_EQ(renderer->Receive(picture.data(), int32_t(picture.size()), 0, 0), -1);
    EXPECT_EQ(Lend(96 * 64 * 2, nullptr), -11);
    EXPECT_EQ(screen.presents, 0);
}

TEST_F(ScreenDrawingTest, FrameRateIsReportedOnceASecondPasses)
{
    Logger()->disabled = false;
    Accept(96);
    std::vector<std::pair<int32_t, std::u16string>> lines;
    for (int32_t frame = 1; frame <= 58; ++frame) {
        clock.Advance(40);
        // Cleared before each frame, so a captured line belongs to the frame it is stored with.
        Logger()->ClearCaptured();
        // An empty sample is accepted and still counts as a frame.
        ASSERT_EQ(renderer->Receive(nullptr, 0, 0, 0), 0);
        for (const std::u16string& line : Logger()->loggedLines())
            lines.emplace_back(frame, line);
    }
    // 29 frames in 1,160 ms, twice: the count starts again after each report.
    const std::vector<std::pair<int32_t, std::u16string>> expected {{29, u"2500"}, {58, u"2500"}};
    // 2500 is the rate in hundredths: 29 frames * 100,000 / 1,160 ms = 2,500, or 25.00 frames a
    // second, as 40 ms a frame demands.
    EXPECT_EQ(lines, expected);
}

} // namespace
