/*
 * Drives the colour filter from both ends: settings go in through its control interface, one
 * planar frame goes in through Receive, and a fake receiver connected as the next stage records
 * what comes out. The usual order in a test is to set the values, call Send, which types the
 * filter and pushes the frame, and then read the last recorded frame back with ReceivedPlanes.
 * Results are compared with per-sample formulas written in the test or with fixture files. The
 * arithmetic that turns settings into integer constants is also tested by itself, without a frame.
 */
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

class BCSHFilterTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        filter = new QuellarBCSHFilter;
        // The tests call the filter through both pointers, but teardown clears just this one and
        // nothing deletes the raw one, so filter must not be used once view is gone.
        view = QuellarPtr<BCSHControlInterface>(filter);
        downstream = QuellarPtr<FakeReceiver>(new FakeReceiver(false));
        ASSERT_EQ(filter->ConnectOutput(downstream.get()), 0);
    }
    void TearDown() override
    {
        view = nullptr;
        downstream = nullptr;
        MediaprocFixture::TearDown();
    }

    // Types the filter for a picture of that size and sends it `planes` (ffmpeg's yuv420p layout).
    PlanarPicture Send(int32_t width, int32_t height, const std::vector<uint8_t>& planes)
    {
        // The picture brings its own pitches and plane offsets, and Fill places the tightly packed
        // planes into that layout.
        PlanarPicture picture = MakePlanarPicture(Picture(width, height));
        picture.Fill(planes);
        EXPECT_EQ(filter->SetInputType(PlanarType(picture.record).get()), 0);
        // Start 40 and flag 0x4 are fixed here so that tests can look for the same two values on
        // the received frame.
        EXPECT_EQ(filter->Receive(picture.bytes.data(), picture.record.frameSize, 40, 0x4), 0);
        return picture;
    }

    // The last received frame's planes in ffmpeg's yuv420p layout.
    std::vector<uint8_t> ReceivedPlanes(const VideoPictureRecord& record)
    {
        // The received bytes are read with the sender's record, so the pitches and offsets of the
        // input are applied to the output. That holds while the filter keeps the layout of its
        // input.
        PlanarPicture received;
        received.record = record;
        received.bytes = downstream->received.back().bytes;
        std::vector<uint8_t> planes;
        // The height may be negative, as a sign for row order, so the row count is its absolute
        // value.
        const int32_t w = record.width, h = std::abs(record.height);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                planes.push_back(received.Y(x, y));
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                planes.push_back(received.U(x, y));
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                planes.push_back(received.V(x, y));
        return planes;
    }

    QuellarBCSHFilter* filter = nullptr;
    QuellarPtr<BCSHControlInterface> view;
    QuellarPtr<FakeReceiver> downstream;
};

TEST_F(BCSHFilterTest, SlotsKeepTheirNumbers)
{
    // These numbers pin the order of the virtual methods. Inserting or moving a method ahead of
    // SetAll would shift a slot and break callers that were built against the old order.
    EXPECT_EQ(VirtualSlot(&BCSHControlInterface::GetBrightness), 2u);
    EXPECT_EQ(VirtualSlot(&BCSHControlInterface::SetBrightness), 6u);
    EXPECT_EQ(VirtualSlot(&BCSHControlInterface::SetHue), 9u);
    EXPECT_EQ(VirtualSlot(&BCSHControlInterface::SetAll), 10u);
    auto made = Create<BCSHControlInterface>();
    ASSERT_TRUE(made);
    EXPECT_TRUE(QueryAs<TransformFilterInterface>(made));
}

TEST_F(BCSHFilterTest, ValuesAreClampedAndOnlyChangesDirty)
{
    EXPECT_EQ(view->GetBrightness(), 50);
    EXPECT_EQ(view->SetBrightness(150), 0);
    EXPECT_EQ(view->GetBrightness(), 100);
    EXPECT_EQ(view->SetHue(-5), 0);
    EXPECT_EQ(view->GetHue(), 0);
    // Fetching the constants brings them up to date, which is why IsReady answers 1 straight
    // after.
    filter->Constants();
    EXPECT_EQ(filter->IsReady(), 1);
    // The stored value again changes nothing.
    view->SetBrightness(100);
    // Equals the stored state only because 150 was clamped to 100 and -5 to 0 above.
    view->SetAll(100, 50, 50, 0);
    EXPECT_EQ(filter->IsReady(), 1);
    view->SetContrast(51);
    EXPECT_EQ(filter->IsReady(), 0);
}

TEST_F(BCSHFilterTest, ConstantsFollowTheSettings)
{
    // Values are brightness, contrast, saturation and hue, and 50 is neutral for each. Contrast 0
    // clears the chroma factors as well as the luma gain, so it activates both parts, while
    // saturation 0 leaves luma alone. Hue 75 is a quarter turn, which moves the weight from cosine
    // to sine, and hue 100 is a half turn, which negates the cosine. The negative factors come out
    // as -63, not -64.
    struct Case {
        BCSHValues values;
        BCSHConstants expected;
    } cases[] = {
        {{50, 50, 50, 50}, {false, false, 0, 128, 64, 0}},
        {{100, 50, 50, 50}, {true, false, 128, 128, 64, 0}},
        {{50, 0, 50, 50}, {true, true, 0, 0, 0, 0}},
        {{50, 50, 0, 50}, {false, true, 0, 128, 0, 0}},
        {{50, 50, 50, 75}, {false, true, 0, 128, 0, -63}},
        {{50, 50, 50, 100}, {false, true, 0, 128, -63, 0}},
    };
    for (const Case& c : cases) {
        const BCSHConstants got = BCSHConstants::From(c.values);
        SCOPED_TRACE(c.values.hue);
        EXPECT_EQ(got.lumaActive, c.expected.lumaActive);
        EXPECT_EQ(got.chromaActive, c.expected.chromaActive);
        EXPECT_EQ(got.lumaOffset, c.expected.lumaOffset);
        EXPECT_EQ(got.lumaGain, c.expected.lumaGain);
        EXPECT_EQ(got.chromaCos, c.expected.chromaCos);
        EXPECT_EQ(got.chromaSin, c.expected.chromaSin);
    }
}

TEST_F(BCSHFilterTest, NeutralFramesPassWithoutABuffer)
{
    const std::vector<uint8_t> planes = ReadFixture("filters/testsrc2.176x144.yuv");
    const PlanarPicture sent = Send(176, 144, planes);
    ASSERT_EQ(downstream->received.size(), 1u);
    // Equal addresses, not just equal bytes, show that the sender's own buffer was passed on
    // without a copy.
    EXPECT_EQ(downstream->received[0].data, sent.bytes.data());
    EXPECT_EQ(downstream->received[0].start, 40);
    // Once the constants are known the base forwards frames itself.
    EXPECT_EQ(filter->IsIdentity(), 1);
    // Sends the same buffer again without setting the type again, so the picture returned by Send
    // has to stay alive up to here.
    EXPECT_EQ(filter->Receive(sent.bytes.data(), sent.record.frameSize, 80, 0), 0);
    EXPECT_EQ(downstream->received.size(), 2u);
}

TEST_F(BCSHFilterTest, ExtremeSettingsOnEverySample)
{
    const std::vector<uint8_t> planes = ReadFixture("filters/testsrc2.176x144.yuv");
    ASSERT_EQ(planes.size(), 176u * 144 * 3 / 2);
    const size_t lumaSize = 176 * 144;
    struct Case {
        BCSHValues values;
        // Expected luma for one input sample. Brightness 100 adds 128 and saturates: 100 becomes
        // 228, and 200 would be 328 and becomes 255.
        int32_t (*luma)(int32_t y);
        bool grey; // U = V = 128, else unchanged
    } cases[] = {
        {{100, 50, 50, 50}, [](int32_t y) { return std::min(255, y + 128); }, false},
        {{50, 0, 50, 50}, [](int32_t) { return 0; }, true},
        {{50, 50, 0, 50}, [](int32_t y) { return y; }, true},
    };
    for (const Case& c : cases) {
        // One filter serves all the cases, so each sets all four values; otherwise a setting from
        // the previous case would carry over.
        view->SetAll(c.values.brightness, c.values.contrast, c.values.saturation, c.values.hue);
        const PlanarPicture sent = Send(176, 144, planes);
        // Whole planes without padding: 25,344 and 6,336 bytes, every one processed.
        EXPECT_EQ(sent.record.yPitch * 144, 25344);
        // Both sizes divide by 32, into 792 and 198 blocks, so this picture leaves no tail. The
        // 100x60 source in the next test covers that case.
        EXPECT_EQ(sent.record.chromaPitch * 72, 6336);
        const std::vector<uint8_t> got = ReceivedPlanes(sent.record);
        ASSERT_EQ(got.size(), planes.size());
        for (size_t i = 0; i < lumaSize; ++i)
            ASSERT_EQ(got[i], c.luma(planes[i])) << i;
        for (size_t i = lumaSize; i < planes.size(); ++i)
            ASSERT_EQ(got[i], c.grey ? 128 : planes[i]) << i;
        EXPECT_EQ(downstream->received.back().start, 40);
        EXPECT_EQ(downstream->received.back().flags & 0x4u, 0x4u);
    }
}

// geq's results of the same per-sample function (tools/make-mediaproc-fixtures.sh), byte for byte,
// on planes whose sizes leave tails after whole 32-byte blocks.
TEST_F(BCSHFilterTest, MatchesFfmpegBitExactly)
{
    const std::vector<uint8_t> text = ReadFixture("filters/bcsh.constants");
    std::istringstream lines(std::string(text.begin(), text.end()));
    int32_t b, c, s, h, offset, gain, cos, sin;
    int count = 0;
    // Each line holds four settings and the four constants expected for them. The loop also ends
    // at text that is not a number, so the count checked after it is what reveals a short or
    // damaged file.
    while (lines >> b >> c >> s >> h >> offset >> gain >> cos >> sin) {
        ++count;
        SCOPED_TRACE(::testing::Message() << b << ' ' << c << ' ' << s << ' ' << h);
        const BCSHConstants constants = BCSHConstants::From({b, c, s, h});
        // Constants of an inactive part are not compared directly; that part is checked through
        // the output planes below.
        if (constants.lumaActive) {
            EXPECT_EQ(constants.lumaOffset, offset);
            EXPECT_EQ(constants.lumaGain, gain);
        }
        if (constants.chromaActive) {
            EXPECT_EQ(constants.chromaCos, cos);
            EXPECT_EQ(constants.chromaSin, sin);
        }
        struct Source {
            const char* name;
            int32_t width, height;
        } sources[] = {{"testsrc2.176x144", 176, 144}, {"testsrc2.100x60", 100, 60}, {"random.64x48", 64, 48}};
        view->SetAll(b, c, s, h);
        for (const Source& source : sources) {
            const std::string base = std::string("filters/") + source.name;
            const std::vector<uint8_t> planes = ReadFixture(base + ".yuv");
            // Settings 50 50 50 75 with the first source would name
            // filters/testsrc2.176x144.bcsh.50.50.50.75.yuv.
            const std::vector<uint8_t> expected = ReadFixture(base + ".bcsh." + std::to_string(b) + "."
                + std::to_string(c) + "." + std::to_string(s) + "." + std::to_string(h) + ".yuv");
            ASSERT_EQ(planes.size(), size_t(source.width * source.height * 3 / 2));
            const PlanarPicture sent = Send(source.width, source.height, planes);
            // A neutral setting would hand on the sender's buffer, so each line of the constants
            // file has to change something.
            EXPECT_NE(downstream->received.back().data, sent.bytes.data());
            EXPECT_EQ(ReceivedPlanes(sent.record), expected) << source.name;
            if (source.width == 100) { // both planes end in a tail after the whole 32-byte blocks
                // With unpadded pitches of 100 and 50 the planes take 6,000 and 1,500 bytes, which
                // leave 16 and 28 bytes after the whole blocks.
                EXPECT_NE(sent.record.yPitch * source.height % 32, 0);
                EXPECT_NE(sent.record.chromaPitch * source.height / 2 % 32, 0);
            }
        }
    }
    EXPECT_EQ(count, 6);
}

TEST_F(BCSHFilterTest, BrokenFramesAreRefused)
{
    // A neutral filter forwards frames as they are; this value makes it work on the samples.
    view->SetBrightness(80);
    PlanarPicture picture = MakePlanarPicture(Picture(176, 144));
    ASSERT_EQ(filter->SetInputType(PlanarType(picture.record).get()), 0);
    EXPECT_EQ(filter->Receive(nullptr, picture.record.frameSize, 0, 0), Result::Failed);
    // A frame shorter than its record's planes is not read past its end.
    EXPECT_EQ(filter->Receive(picture.bytes.data(), picture.record.frameSize / 2, 0, 0), Result::Failed);
    EXPECT_TRUE(downstream->received.empty());
}

} // namespace
