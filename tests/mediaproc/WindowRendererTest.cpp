/*
 * Tests how the window renderer manager builds its chain of converters and a renderer, and how
 * pictures and window changes travel through it. The tests follow one order: make the manager,
 * place the window, set the input type, then deliver samples. Chains are checked through the
 * status text, results through the fake screen or the counters of a spy renderer. Fixtures that
 * need special renderers or converters add a module of their own before start-up. The manager is
 * released before the base fixture is torn down.
 */
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "tests/mediaproc/FakeScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Two converter family members for the two-stage chain: one halves a 96 x 64 YV12 picture, the
// other turns a 48 x 32 one into a type only it makes ("TEST"), which the picky renderer alone
// takes. Neither converts anything: the chain is only built.
struct TwoStageTypes {
    QuellarPtr<MediaFormatInterface> half;
    QuellarPtr<MediaFormatInterface> special;
    // The converters are made without arguments, so they find their types through this pointer. It
    // must be set before one of them is asked for its output, because Output() dereferences it
    // unchecked.
    static inline TwoStageTypes* current = nullptr;
};

// Stage 0 accepts a YV12 picture 96 wide and offers the 48 x 32 type; stage 1 accepts a width of
// 48 and offers the special type. The output of the first is thus the input of the second, and
// neither can do the job alone.
template<int Stage>
class StageConverter final
    : public ObjectBase
    , public VideoConverterInterface
    , public MediaNodeInterface
    , public ClassInfoView<"StageConverter", VideoConverterInterface::kId> {
public:
    // Every interface base receives the same reference block, so pointers to the different views
    // count references on one object.
    StageConverter()
        : VideoConverterInterface(ownRefBlock())
        , MediaNodeInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The casts select the right base subobject, since each interface lies at its own place in
        // the object. A request for any interface gets the converter view.
        if (id == VideoConverterInterface::kId || id == kAnyInterfaceId)
            return static_cast<VideoConverterInterface*>(this);
        if (id == MediaNodeInterface::kId)
            return static_cast<MediaNodeInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        // Zeroed first, so a type that fills in nothing has no YV12 code and is refused.
        VideoFormatRecord description {};
        Create<MediaOpsInterface>()->VideoFormatRecordOf(type, &description);
        const bool planar = description.compression == FourCC("YV12");
        // The conditional applies to the whole conjunction: 0 if the picture is planar and of the
        // stage's width, otherwise -1. The height is not examined.
        return planar && description.width == (Stage == 0 ? 96 : 48) ? 0 : -1;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = Output();
        return out;
    }
    // Compares identity, not content: an equal type built separately is refused.
    ResultCode SetOutputType(MediaFormatInterface* type) override { return type == Output().get() ? 0 : -1; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        out->Add(Output().get());
        return out;
    }
    ResultCode Convert(const uint8_t*, uint8_t*) override { return 0; }
    int32_t GetOutputSampleSize() override { return 16; }

private:
    static QuellarPtr<MediaFormatInterface> Output()
    {
        return Stage == 0 ? TwoStageTypes::current->half : TwoStageTypes::current->special;
    }
};

// Keeps the low byte of each character, which is enough for the ASCII status and rate texts. A
// null text gives an empty string.
std::string Narrow(const QuellarPtr<QuellarUString>& text)
{
    std::string out;
    for (int32_t i = 0; text && i < text->length(); ++i)
        out += static_cast<char>(text->text()[i]);
    return out;
}

class WindowRendererTest : public ScreenFixture {
protected:
    // Without this the manager would live until the fixture's destructor, after
    // ScreenFixture::TearDown() has already run.
    void TearDown() override
    {
        manager = nullptr;
        ScreenFixture::TearDown();
    }

    // A failed ASSERT leaves this helper, not the test that called it.
    void MakeManager()
    {
        manager = QueryAs<WindowVideoOutputInterface>(Create<InterfaceView>(RendererIds::WindowRenderer, 0));
        ASSERT_TRUE(manager);
    }

    // Passes the whole screen at its present size along with the destination, so a test that
    // resizes the screen must do so first.
    ResultCode Place(Rect destination)
    {
        const VideoWindowParams params = Params(destination, {0, 0, screen.width, screen.height});
        return QueryAs<VideoWindowInterface>(manager)->SetWindowParams(&params);
    }

    // In this text the stages of the chain start on lines indented by four spaces, which is why
    // the tests search for a newline and that indent: it tells a stage from a name nested inside
    // another.
    std::string Status()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(manager)->GetStatusText(text);
        return Narrow(text);
    }

    // testsrc2 at 96 x 64, as the decoders lay it out.
    PlanarPicture Testsrc()
    {
        PlanarPicture picture = MakePlanarPicture(Picture(96, 64));
        picture.Fill(ReadFixture("convert/testsrc2.yuv"));
        return picture;
    }

    QuellarPtr<WindowVideoOutputInterface> manager;
};

// Puts the spy among the video renderers, so tests can count the calls that reach the end of the
// chain without drawing anything.
class SpyRendererTest : public WindowRendererTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        WindowRendererTest::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(RendererIds::VideoRenderer, &MakeObject<SpyRenderer>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(WindowRendererTest, DecodedPictureReachesTheScreenThroughOneConverter)
{
    // Each screen depth should bring its own converter into the chain, with its own limit on the
    // colour difference.
    struct Case {
        int32_t bits;
        const char* converter;
        int32_t tolerance;
    } cases[] = {{16, "QuellarVideoFResizerYUV_RGB16", 1}, {32, "QuellarVideoFConverterYUV_RGB32", 3}};
    const std::vector<uint8_t> reference = ReadFixture("convert/testsrc2.straight.bgra");
    ASSERT_EQ(reference.size(), size_t(96 * 64 * 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        screen.Resize(96, 64, c.bits);
        MakeManager();
        PlanarPicture picture = Testsrc();
        const auto type = PlanarType(picture.record);
        ASSERT_EQ(Place({0, 0, 96, 64}), 0);
        ASSERT_GE(manager->SetInputType(type.get()), 0);

        const std::string status = Status();
        const size_t adapter = status.find("\n    SVC_Adapter[SVC_Adapter [SVC_Manager [");
        const size_t renderer = status.find("\n    QuellarVideoRAWRenderer");
        ASSERT_NE(adapter, std::string::npos) << status;
        ASSERT_NE(renderer, std::string::npos) << status;
        EXPECT_LT(adapter, renderer) << status;
        // Searching on from one character past the first match proves that the chain holds a
        // single adapter.
        EXPECT_EQ(status.find("\n    SVC_Adapter", adapter + 1), std::string::npos) << status;
        EXPECT_NE(status.find(c.converter), std::string::npos) << status;

        ASSERT_EQ(manager->Receive(picture.bytes.data(), int32_t(picture.bytes.size()), 0, 0), 0);
        EXPECT_EQ(screen.presents, 1);
        Difference difference;
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 96; ++x) {
                // Four bytes a pixel without padding: x = 2, y = 1 starts at byte (96 + 2) * 4 =
                // 392.
                const uint8_t* want = &reference[size_t(y * 96 + x) * 4];
                if (c.bits == 16) {
                    AddRgb565(difference, Word16(screen.At(x, y)), want);
                } else {
                    const uint8_t* got = screen.At(x, y);
                    // The fourth byte of the pixel is left out of the comparison.
                    for (int32_t channel = 0; channel < 3; ++channel)
                        difference.Add(got[channel], want[channel]);
                }
            }
        }
        EXPECT_LE(difference.largest, c.tolerance);
        // Frees the old chain before the next round resizes the screen it draws to.
        manager = nullptr;
    }
}

// One thread delivers 200 pictures while the other alternates the window between 96 x 64 and 48 x
// 32. A window change may fall between any two pictures, yet none may be refused, lost or drawn
// outside its bounds.
TEST_F(WindowRendererTest, WindowChangesMeetPicturesOnTheirWayToTheScreen)
{
    MakeManager();
    PlanarPicture picture = Testsrc();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_GE(manager->SetInputType(PlanarType(picture.record).get()), 0);
    constexpr int kRounds = 200;
    // Failures are counted in the video thread and judged after the join, when nothing else
    // touches the counter or the screen.
    std::atomic<int> refused {0};
    std::thread video([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (manager->Receive(picture.bytes.data(), int32_t(picture.bytes.size()), 0, 0) < 0)
                refused.fetch_add(1);
        }
    });
    for (int i = 0; i < kRounds; ++i)
        ASSERT_EQ(Place(i % 2 ? Rect {0, 0, 48, 32} : Rect {0, 0, 96, 64}), 0);
    video.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(screen.presents, kRounds);
    EXPECT_EQ(screen.BytesWrittenOutside(), 0);
}

TEST_F(WindowRendererTest, NeitherRendererTakesTheDecodedPictureItself)
{
    ASSERT_EQ(Create<InterfaceView>(RendererIds::VideoRenderer, 0)->QueryInterface(ClassInfoInterface::kId) != nullptr, true);
    // Without an overlay the platform's own renderer keeps the parameters but takes no type.
    const auto platformRenderer = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(RendererIds::VideoRenderer, 0));
    // Index 0 under the same id is the platform's renderer, index 1 the one that draws to the
    // screen.
    const auto screenRenderer = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(RendererIds::VideoRenderer, 1));
    ASSERT_TRUE(platformRenderer && screenRenderer);
    const VideoWindowParams params = Params({0, 0, 96, 64}, {0, 0, 96, 64});
    EXPECT_EQ(QueryAs<VideoWindowInterface>(platformRenderer)->SetWindowParams(&params), 0);
    ASSERT_EQ(QueryAs<VideoWindowInterface>(screenRenderer)->SetWindowParams(&params), 0);
    const auto type = PlanarType(Picture(96, 64));
    EXPECT_LT(platformRenderer->SetInputType(type.get()), 0);
    // The exact code matters here, unlike above, where any negative value will do.
    EXPECT_EQ(screenRenderer->SetInputType(type.get()), -8);
}

TEST_F(WindowRendererTest, NoRendererMeansNoChainAndNoPicture)
{
    // Set before the manager exists, so the screen already cannot be locked when the chain is
    // tried.
    screen.lockFails = true;
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    const auto type = PlanarType(Picture(96, 64));
    EXPECT_LT(manager->SetInputType(type.get()), 0);
    PlanarPicture picture = Testsrc();
    // With no chain built, a sample has to fail as well and must not reach the screen.
    EXPECT_LT(manager->Receive(picture.bytes.data(), int32_t(picture.bytes.size()), 0, 0), 0);
    EXPECT_EQ(screen.presents, 0);
}

// A video renderer that cannot be made, ahead of the built-in ones.
class UnmadeRendererTest : public WindowRendererTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        WindowRendererTest::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        // The return type is spelled out because a lambda returning just nullptr would have the
        // type nullptr_t, not the pointer a factory returns.
        module->Add(RendererIds::VideoRenderer, []() -> ClassInfoInterface* { return nullptr; });
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(UnmadeRendererTest, ARendererThatCannotBeMadeIsPassedOver)
{
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_GE(manager->SetInputType(PlanarType(Picture(96, 64)).get()), 0);
    // The built-in renderer shows up in the chain, so the search went on after the null result.
    EXPECT_NE(Status().find("QuellarVideoRAWRenderer"), std::string::npos) << Status();
    PlanarPicture picture = Testsrc();
    ASSERT_EQ(manager->Receive(picture.bytes.data(), int32_t(picture.bytes.size()), 0, 0), 0);
    EXPECT_EQ(screen.presents, 1);
}

class TwoStageTest : public WindowRendererTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        WindowRendererTest::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(RendererIds::VideoRenderer, &MakeObject<SpyRenderer>);
        module->Add(VideoConverterInterface::kId, &MakeObject<StageConverter<0>>);
        module->Add(VideoConverterInterface::kId, &MakeObject<StageConverter<1>>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    // The types can be made once the base fixture is up, and must be in place before a test sets
    // an input type. The spy is limited to the special type, so it refuses the decoded picture and
    // the halved one.
    void SetUp() override
    {
        WindowRendererTest::SetUp();
        stageTypes.half = PlanarType(Picture(48, 32));
        stageTypes.special = TypeOf(MediaGuids::MajorVideo, FourCCGuid(FourCC("TEST")));
        TwoStageTypes::current = &stageTypes;
        SpyRenderer::counts.only = stageTypes.special.get();
    }

    // The manager goes first because its converters read the shared pointer; the types are then
    // dropped while the base fixture is still up.
    void TearDown() override
    {
        manager = nullptr;
        TwoStageTypes::current = nullptr;
        stageTypes = {};
        WindowRendererTest::TearDown();
    }

    TwoStageTypes stageTypes;
};

// The expected path is 96 x 64 YV12, through stage 0 to 48 x 32 YV12, through stage 1 to the
// special type, then the spy. No sample is sent, as the converters leave their output untouched.
TEST_F(TwoStageTest, TwoConvertersInARowWhenNoSingleOneFits)
{
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_GE(manager->SetInputType(PlanarType(Picture(96, 64)).get()), 0);
    const std::string status = Status();
    const size_t first = status.find("\n    SVC_Adapter[SVC_Adapter [StageConverter]]");
    // The second converter is listed inside a converter manager and the first directly in its
    // adapter, so the two search strings cannot match the same line.
    const size_t second = status.find("\n    SVC_Adapter[SVC_Adapter [SVC_Manager [StageConverter]]]");
    const size_t renderer = status.find("\n    SpyRenderer");
    ASSERT_NE(first, std::string::npos) << status;
    ASSERT_NE(second, std::string::npos) << status;
    ASSERT_NE(renderer, std::string::npos) << status;
    EXPECT_LT(first, second);
    EXPECT_LT(second, renderer);
}

TEST_F(SpyRendererTest, RendererTakingTheDecodedTypeHeadsAnEmptyChain)
{
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_EQ(manager->SetInputType(PlanarType(Picture(96, 64)).get()), 0);
    const std::string status = Status();
    EXPECT_EQ(status.find("SVC_Adapter"), std::string::npos) << status;
    EXPECT_NE(status.find("\n    SpyRenderer"), std::string::npos) << status;
    // A null sample is enough, since there is no converter to read it and the spy just counts the
    // call.
    ASSERT_EQ(manager->Receive(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(SpyRenderer::counts.received, 1);
}

// A window change is kept until the next sample and costs one new input type and one set of window
// parameters, on the same renderer object. The count of input types goes 1 after connecting, 1
// after the refused change, 2 after the real one, and stays 2 for the sample after that.
TEST_F(SpyRendererTest, WindowChangesAreAppliedOnceByTheNextSample)
{
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_EQ(manager->SetInputType(PlanarType(Picture(96, 64)).get()), 0);
    ASSERT_EQ(SpyRenderer::counts.inputTypes, 1);
    int32_t word = 0;
    EXPECT_EQ(*manager->GetRotation(&word), 0x10000);

    // An empty destination is refused and leaves nothing pending.
    EXPECT_EQ(Place({10, 10, 10, 40}), -1);
    ASSERT_EQ(manager->Receive(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(SpyRenderer::counts.inputTypes, 1);

    ASSERT_EQ(Place({0, 0, 48, 32}), 0);
    EXPECT_EQ(SpyRenderer::counts.inputTypes, 1);
    // Connecting has already passed on parameters, so the test compares against the count at this
    // point.
    const int windowParams = SpyRenderer::counts.windowParams;
    ASSERT_EQ(manager->Receive(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(SpyRenderer::counts.inputTypes, 2);
    EXPECT_EQ(SpyRenderer::counts.windowParams, windowParams + 1);
    // Still one renderer: the change was applied to the existing one, not to a replacement.
    EXPECT_EQ(SpyRenderer::counts.made, 1);
    Rect shown {};
    manager->GetVideoRect(&shown);
    EXPECT_EQ(shown.right - shown.left, 48);
    ASSERT_EQ(manager->Receive(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(SpyRenderer::counts.inputTypes, 2);
    EXPECT_EQ(SpyRenderer::counts.received, 3);

    EXPECT_EQ(manager->Disconnect(), 0);
    // The value read after connecting is gone once the chain is taken down.
    EXPECT_EQ(*manager->GetRotation(&word), WindowVideoOutputInterface::kNoScale);
}

// Each frame advances the fake clock by 40, and 1000 / 40 = 25 frames a second. The rate is given
// in 1/256 of a frame, so 25 is 6400, and the tolerance of 256 accepts 24 to 26.
TEST_F(SpyRendererTest, RateTextComesFromTheManagersMeter)
{
    MakeManager();
    ASSERT_EQ(Place({0, 0, 96, 64}), 0);
    ASSERT_EQ(manager->SetInputType(PlanarType(Picture(96, 64)).get()), 0);
    for (int32_t frame = 0; frame < 30; ++frame) {
        clock.Advance(40);
        ASSERT_EQ(manager->Receive(nullptr, 1000, 0, 0), 0);
    }
    QuellarPtr<QuellarUString> text;
    const int32_t rate256 = QueryAs<RateTextInterface>(manager)->GetRateText(&text);
    // About 25 frames a second, as the meter measures its window.
    EXPECT_NEAR(rate256, 25 * 256, 256);
    // Matches the first digit alone, so a reading slightly under 25 passes too.
    EXPECT_NE(Narrow(text).find("fps: 2"), std::string::npos) << Narrow(text);
    // The text is optional: a null pointer still yields the number, unchanged because the clock
    // has not moved.
    EXPECT_EQ(QueryAs<RateTextInterface>(manager)->GetRateText(nullptr), rate256);
}

} // namespace
