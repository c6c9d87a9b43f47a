/*
 * Exercises the video conversion chain: a manager that picks a converter for an input and output
 * type, an adapter that runs samples through a converter and delivers them to the next stage, and
 * a raw converter that wraps such an adapter. Some tests run the real converters; others use
 * TestConverter, either placed first in the family so that the manager creates it, or handed to
 * the adapter directly. TestConverter logs its calls in static members, because a test has no
 * pointer to an instance the manager made. Those members are reset before each test, and any
 * switch on them has to be set before the chain is built. Status texts show how the stages are
 * nested and which converter was chosen.
 */
#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "kernel/string/StringObject.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "media/types/PictureGeometry.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A converter for the chain tests, put in the family's first slot: accepts every type, counts
// what it is asked, writes 0x11 (or 0x22 with a kept frame) into a 16-byte output.
class TestConverter final
    : public ObjectBase
    , public VideoConverterInterface
    , public MediaNodeInterface
    , public ConverterRectInterface
    , public ConverterIdentityInterface
    , public KeptFrameConverterInterface
    , public StatusTextInterface
    , public ClassInfoView<"TestConverter", VideoConverterInterface::kId> {
public:
    static constexpr int32_t kOutputSize = 16;

    // ObjectBase stands first in the base list and is therefore constructed before the interface
    // bases, which take the object's reference block as an argument. Keep it first.
    TestConverter()
        : VideoConverterInterface(ownRefBlock())
        , MediaNodeInterface(ownRefBlock())
        , ConverterRectInterface(ownRefBlock())
        , ConverterIdentityInterface(ownRefBlock())
        , KeptFrameConverterInterface(ownRefBlock())
        , StatusTextInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each case casts to the exact base asked for, because the interface bases lie at
        // different addresses within the object. A request for any interface gets the same view as
        // a request for the converter.
        switch (id) {
        case VideoConverterInterface::kId:
        case kAnyInterfaceId:
            return static_cast<VideoConverterInterface*>(this);
        case MediaNodeInterface::kId:
            return static_cast<MediaNodeInterface*>(this);
        case ConverterRectInterface::kId:
            return static_cast<ConverterRectInterface*>(this);
        case ConverterIdentityInterface::kId:
            return static_cast<ConverterIdentityInterface*>(this);
        case KeptFrameConverterInterface::kId:
            // Lets one class play both kinds of converter: with the switch off, the query answers
            // null as if kept frames were not supported.
            return keptFrames ? static_cast<KeptFrameConverterInterface*>(this) : nullptr;
        case StatusTextInterface::kId:
            return static_cast<StatusTextInterface*>(this);
        default:
            return AnswerClassInfo(id);
        }
    }

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return Result::Ok; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode Convert(const uint8_t*, uint8_t* destination) override
    {
        std::memset(destination, 0x11, kOutputSize);
        // The address is logged so that a test can tell whether the output went into a buffer lent
        // by the receiver or into memory of the adapter.
        convertedInto.push_back(destination);
        return Result::Ok;
    }
    // Both conversions fill exactly this many bytes whatever the media type, so a buffer of the
    // reported size is enough.
    int32_t GetOutputSampleSize() override { return kOutputSize; }
    ResultCode SetInputType(MediaFormatInterface*) override
    {
        ++inputs;
        return Result::Ok;
    }
    ResultCode SetSourceRect(const Rect*) override
    {
        ++sourceRects;
        return Result::Ok;
    }
    ResultCode SetTargetRect(const Rect*) override
    {
        ++targetRects;
        return Result::Ok;
    }
    int32_t IsIdentity() override { return identity; }
    ResultCode ConvertWithKeptFrame(const uint8_t*, uint8_t* destination, const uint8_t* keptFrame) override
    {
        std::memset(destination, 0x22, kOutputSize);
        // Logged apart from convertedInto, which therefore counts plain conversions alone.
        keptFramesUsed.push_back(keptFrame);
        return Result::Ok;
    }
    ResultCode IsKeptFrameReady() override { return 0; }
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override
    {
        // 11 is the length of the text without its terminator.
        return MakeStringCopy<QuellarUString>(out, u"test status", 11);
    }

    // Static members outlive the converters, so without this the counts and switches of one test
    // would leak into the next.
    static void Reset()
    {
        inputs = sourceRects = targetRects = identity = 0;
        keptFrames = false;
        convertedInto.clear();
        keptFramesUsed.clear();
    }
    static inline int32_t inputs = 0;
    static inline int32_t sourceRects = 0;
    static inline int32_t targetRects = 0;
    static inline int32_t identity = 0;
    static inline bool keptFrames = false;
    static inline std::vector<uint8_t*> convertedInto;
    static inline std::vector<const uint8_t*> keptFramesUsed;
};

} // namespace

class ConverterChainTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        TestConverter::Reset();
    }
    void UseTestConverter()
    {
        // Registers the factory at index 0 of the converter family, ahead of the real members. The
        // tests call this before they create a manager, and the override lasts until TearDown.
        override_.emplace(VideoConverterInterface::kId, 0, &MakeObject<TestConverter>);
    }
    void TearDown() override
    {
        // Ends the override before the base fixture is torn down, so no later test finds the test
        // converter in the family.
        override_.reset();
        MediaprocFixture::TearDown();
    }

    // Optional because the override takes effect for as long as the object exists, and tests on
    // the real converters must run without it.
    std::optional<ScopedClassOverride> override_;
};

TEST_F(ConverterChainTest, ManagerChoosesTheFirstMemberThatTakesBothTypes)
{
    auto manager = Create<SVCManagerInterface>();
    ASSERT_TRUE(manager);
    EXPECT_EQ(StatusOf(manager.get()), u"SVC_Manager []");
    // The arguments are bits per pixel, width and height; a negative height means that the top row
    // comes first. The same call succeeds below, once an input type is known.
    EXPECT_EQ(manager->SetOutputType(BitmapType(32, 32, -16).get()), Result::Failed);
    PlanarPicture picture = MakePlanarPicture(Picture(32, 16));
    ASSERT_EQ(QueryAs<MediaNodeInterface>(manager.get())->SetInputType(PlanarType(picture.record).get()), 0);
    QuellarPtr<QuellarSmartArray> offered;
    manager->GetOutputTypes(offered);
    // Sub-ids 4 and 5 propose three types each, 3, 11 one and three.
    EXPECT_GE(offered->Count(), 7);
    ASSERT_EQ(manager->SetOutputType(BitmapType(32, 32, -16).get()), 0);
    QuellarPtr<VideoConverterInterface> chosen;
    manager->GetConverter(chosen);
    // The manager hands out the chosen converter as a plain interface, so its class is identified
    // by name through the class info.
    auto info = QueryAs<ClassInfoInterface>(chosen.get());
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarVideoFConverterYUV_RGB32");
    EXPECT_EQ(StatusOf(manager.get()), u"SVC_Manager [QuellarVideoFConverterYUV_RGB32]");
    // 32 x 16 pixels of 4 bytes make 2,048 bytes. The size is asked for after both types are set,
    // and the output buffer is allocated from it.
    EXPECT_EQ(manager->GetOutputSampleSize(), 32 * 16 * 4);
    std::vector<uint8_t> out(size_t(manager->GetOutputSampleSize()));
    EXPECT_EQ(manager->Convert(picture.bytes.data(), out.data()), 0);
    // No member converts regions.
    EXPECT_EQ(QueryAs<RegionConverterInterface>(manager.get())->IsRegionSupported(), Result::NotThisDriver);
}

TEST_F(ConverterChainTest, RectanglesRebuildOnlyWhenTheyChangeAndMatter)
{
    UseTestConverter();
    auto manager = Create<SVCManagerInterface>();
    // node and rects are two more interfaces of the same manager, so what is set through one
    // affects the other.
    auto node = QueryAs<MediaNodeInterface>(manager.get());
    auto rects = QueryAs<ConverterRectInterface>(manager.get());
    ASSERT_EQ(node->SetInputType(PlanarType(Picture(32, 16)).get()), 0);
    EXPECT_EQ(TestConverter::inputs, 1);
    EXPECT_EQ(StatusOf(manager.get()), u"SVC_Manager [test status]");
    // The same type again changes nothing.
    ASSERT_EQ(node->SetInputType(PlanarType(Picture(32, 16)).get()), 0);
    EXPECT_EQ(TestConverter::inputs, 1);

    // The whole picture without a target: no converter is told any rectangle.
    const Rect whole {0, 0, 32, 16};
    EXPECT_EQ(rects->SetSourceRect(&whole), 0);
    // Neither counter can go below zero, so a sum of 0 means that both are 0.
    EXPECT_EQ(TestConverter::sourceRects + TestConverter::targetRects, 0);

    const Rect part {0, 0, 16, 8};
    EXPECT_EQ(rects->SetSourceRect(&part), 0);
    // The repeated rectangle is recognised as unchanged, which is why the count below is 1 and not
    // 2.
    EXPECT_EQ(rects->SetSourceRect(&part), 0);
    EXPECT_EQ(TestConverter::sourceRects, 1);
}

TEST_F(ConverterChainTest, AdapterPassesSamplesOnBehindAnIdentityConverter)
{
    UseTestConverter();
    // Set before the chain is built, since the adapter may ask about identity as soon as types or
    // stages are connected.
    TestConverter::identity = 1;
    auto adapter = Create<SVCAdapterInterface>();
    ASSERT_TRUE(adapter);
    EXPECT_EQ(StatusOf(adapter.get()), u"SVC_Adapter []");
    auto manager = Create<SVCManagerInterface>();
    // The manager is itself a converter, so the adapter takes it like any single one and leaves
    // the choice of member to it.
    ASSERT_EQ(adapter->SetConverter(manager.get()), 0);
    ASSERT_EQ(adapter->SetInputType(PlanarType(Picture(16, 8)).get()), 0);
    QuellarPtr<FakeReceiver> next(new FakeReceiver());
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(adapter.get())->ConnectOutput(next.get()), 0);
    // The word "(hollow)" marks an adapter whose converter reports identity; the brackets then
    // show the manager and, inside it, the test converter.
    EXPECT_EQ(StatusOf(adapter.get()), u"SVC_Adapter [(hollow) SVC_Manager [test status]]");

    // A 16x8 picture in this format takes 192 bytes. Three bytes still get through because nothing
    // converts them; an adapter that does convert refuses short samples.
    const uint8_t sample[3] = {1, 2, 3};
    EXPECT_EQ(adapter->Receive(sample, 3, 40, 0x100), 0);
    // The end of the stream comes as a null sample with a flag, and has to reach the next stage
    // just like data.
    EXPECT_EQ(adapter->Receive(nullptr, 0, 80, SampleFlags::EndOfStream), 0);
    ASSERT_EQ(next->received.size(), 2u);
    EXPECT_EQ(next->received[0].bytes, (std::vector<uint8_t> {1, 2, 3}));
    EXPECT_EQ(next->received[0].flags, 0x100u);
    EXPECT_TRUE(next->received[1].null);
    EXPECT_EQ(next->received[1].flags, SampleFlags::EndOfStream);
    EXPECT_TRUE(TestConverter::convertedInto.empty());
}

TEST_F(ConverterChainTest, AdapterConvertsTheFirstSampleAfterAFlushIntoTheKeptFrame)
{
    // Has to be on before SetConverter, because the converter's answer to the query for kept
    // frames depends on it.
    TestConverter::keptFrames = true;
    auto* converter = new TestConverter;
    QuellarPtr<VideoConverterInterface> held(static_cast<VideoConverterInterface*>(converter));
    auto adapter = Create<SVCAdapterInterface>();
    // The converter is attached without a manager, so the addresses it logs are exactly those the
    // adapter passed.
    ASSERT_EQ(adapter->SetConverter(held.get()), 0);
    ASSERT_EQ(adapter->SetInputType(PlanarType(Picture(16, 8)).get()), 0);
    // Constructed with true, the receiver lends output buffers and lists them in lent, which
    // allows the address comparison below.
    QuellarPtr<FakeReceiver> next(new FakeReceiver(true));
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(adapter.get())->ConnectOutput(next.get()), 0);
    EXPECT_EQ(adapter->Flush(), 0);
    EXPECT_EQ(next->flushes, 1);

    std::vector<uint8_t> sample(16 * 8 * 3 / 2, 0);
    const uint32_t kept = 0x400 | 0x800;
    ASSERT_EQ(adapter->Receive(sample.data(), int32_t(sample.size()), 0, kept), 0);
    ASSERT_EQ(TestConverter::convertedInto.size(), 1u);
    uint8_t* keptFrame = TestConverter::convertedInto[0];
    // The first conversion after the flush writes to memory other than the lent buffer. The
    // receiver still gets its 0x11 bytes, as checked at the end.
    EXPECT_NE(keptFrame, DataOf(next->lent[0]));
    ASSERT_EQ(adapter->Receive(sample.data(), int32_t(sample.size()), 0, kept), 0);
    ASSERT_EQ(TestConverter::keptFramesUsed.size(), 1u);
    // The second sample is converted against the very frame written by the first, so the adapter
    // must keep that memory alive and in place between samples.
    EXPECT_EQ(TestConverter::keptFramesUsed[0], keptFrame);

    ASSERT_EQ(next->received.size(), 2u);
    EXPECT_EQ(next->received[0].bytes, std::vector<uint8_t>(16, 0x11));
    EXPECT_EQ(next->received[0].flags & 0x1000, 0u);
    EXPECT_EQ(next->received[1].bytes, std::vector<uint8_t>(16, 0x22));
    // Bit 0x1000 is clear on the first output and set on the second, so it tells a conversion that
    // used the kept frame from one that filled it.
    EXPECT_NE(next->received[1].flags & 0x1000, 0u);
}

TEST_F(ConverterChainTest, AdapterRefusesASampleShorterThanItsPicture)
{
    auto adapter = Create<SVCAdapterInterface>();
    // The manager is a temporary whose pointer ends with this statement, so the adapter has to
    // hold a reference of its own.
    ASSERT_EQ(adapter->SetConverter(Create<SVCManagerInterface>().get()), 0);
    PlanarPicture picture = MakePlanarPicture(Picture(16, 8));
    ASSERT_EQ(adapter->SetInputType(PlanarType(picture.record).get()), 0);
    QuellarPtr<FakeReceiver> next(new FakeReceiver(true));
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(adapter.get())->ConnectOutput(next.get()), 0);
    ASSERT_EQ(QueryAs<MediaOutputTypeInterface>(adapter.get())->SetOutputType(BitmapType(32, 16, -8).get()), 0);

    // The end of the last row of the last chroma plane (U, in YV12) is the least a sample holds.
    const int32_t needed = std::max(picture.record.uOffset, picture.record.vOffset) + 3 * picture.record.chromaPitch + 8;
    EXPECT_EQ(adapter->Receive(picture.bytes.data(), needed - 1, 0, 0), Result::InvalidArgument);
    // The size is checked before an output buffer is requested, so a refused sample leaves nothing
    // borrowed.
    EXPECT_TRUE(next->lent.empty());
    EXPECT_TRUE(next->received.empty());
    EXPECT_EQ(adapter->Receive(picture.bytes.data(), needed, 0, 0), 0);
    ASSERT_EQ(next->received.size(), 1u);
    EXPECT_EQ(next->received[0].size, 16 * 8 * 4);
}

TEST_F(ConverterChainTest, AdapterRefusesPicturesWhoseRowsASampleCannotHold)
{
    // Found by fuzzing: no pixels in a row (or rows that overlap) made a small sample "hold" a
    // picture of any height, and the converter walked half a billion rows over 46 bytes.
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        // With a pitch of 0, counting up to the end of the last row gives (rows - 1) * 0 + 16 = 16
        // bytes for a luma plane of a million rows. A size check has to reject such pitches and
        // not just compare sizes.
        int32_t yPitch;
        int32_t chromaPitch;
    };
    const Case cases[] = {
        {"no pixels in a row", 0, 1'023'155'200, 0, 0},
        {"overlapping luma rows", 16, 1'000'000, 0, 8},
        {"overlapping chroma rows", 16, 1'000'000, 16, 0},
    };
    const std::vector<uint8_t> sample(46, 0x80);
    for (const Case& c : cases) {
        VideoPictureRecord record = Picture(16, 8);
        record.width = c.width;
        record.height = c.height;
        record.yPitch = c.yPitch;
        record.chromaPitch = c.chromaPitch;
        // Clears the offsets left over from the 16x8 picture, so that the size depends on the
        // dimensions and pitches of the case alone.
        record.uOffset = record.vOffset = 0;
        EXPECT_EQ(PictureBytesNeeded(record), -1) << c.name;

        auto adapter = Create<SVCAdapterInterface>();
        ASSERT_EQ(adapter->SetConverter(Create<SVCManagerInterface>().get()), 0);
        // Refusing the type at this point is an accepted outcome too. The rest of the loop body
        // deals with an adapter that takes the type and must then refuse the sample.
        if (adapter->SetInputType(PlanarType(record).get()) < 0)
            continue;
        QuellarPtr<FakeReceiver> next(new FakeReceiver(true));
        ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(adapter.get())->ConnectOutput(next.get()), 0);
        const auto outputs = QueryAs<MediaOutputTypeInterface>(adapter.get());
        QuellarPtr<QuellarSmartArray> proposals;
        outputs->GetOutputTypes(proposals);
        // Tries each output type the adapter proposes, since each may select a different
        // converter. The list may be null, and proposals that are not accepted are skipped.
        for (int32_t i = 0; proposals && i < proposals->Count(); ++i) {
            QuellarPtr<> proposal;
            proposals->GetAt(proposal, i);
            if (outputs->SetOutputType(QueryAs<MediaFormatInterface>(proposal.get()).get()) >= 0) {
                EXPECT_EQ(adapter->Receive(sample.data(), int32_t(sample.size()), 0, 0), Result::InvalidArgument) << c.name;
            }
        }
        EXPECT_TRUE(next->received.empty()) << c.name;
    }
}

TEST_F(ConverterChainTest, RawVideoConverterForwardsToItsAdapter)
{
    auto raw = Create<RawConverterInterface>();
    ASSERT_TRUE(raw);
    // A fresh raw converter already contains an adapter with a manager in it, so this test needs
    // no SetConverter.
    EXPECT_EQ(StatusOf(raw.get()), u"SVC_Adapter[SVC_Adapter [SVC_Manager []]]");
    PlanarPicture picture = MakePlanarPicture(Picture(16, 8));
    ASSERT_EQ(raw->SetInputType(PlanarType(picture.record).get()), 0);
    QuellarPtr<FakeReceiver> next(new FakeReceiver());
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(raw.get())->ConnectOutput(next.get()), 0);
    ASSERT_EQ(QueryAs<MediaOutputTypeInterface>(raw.get())->SetOutputType(BitmapType(32, 16, -8).get()), 0);
    // The class name now appears in the innermost brackets, which shows that both types travelled
    // through the adapter to the manager.
    EXPECT_EQ(StatusOf(raw.get()), u"SVC_Adapter[SVC_Adapter [SVC_Manager [QuellarVideoFConverterYUV_RGB32]]]");
    ASSERT_EQ(raw->Receive(picture.bytes.data(), picture.record.frameSize, 0, 0), 0);
    ASSERT_EQ(next->received.size(), 1u);
    EXPECT_EQ(next->received[0].size, 16 * 8 * 4);
}
