/*
 * Runs the smart resizer's three stages as a chain between a test picture and a fake receiver,
 * with a fake window taking the parameters the last stage passes on. Mode and window parameters
 * are set on the owner, the input type enters at stage 0 and settles the type of each link, and
 * frames then follow the same path. Stage 0 reduces, stage 1 enlarges and stage 2 rotates; a stage
 * with nothing to do passes the frame on. The tests read the outcome from the status texts, the
 * type and frames at the receiver, and the parameters at the window. A second fixture swaps in a
 * scaler that fails, to check dropped frames and the fallback to an unscaled picture.
 */
#include "kernel/string/QuellarString.h"
#include "mediaproc/scale/MediaSmartResizer.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The window the last stage hands its parameters to.
class FakeWindow final
    : public ObjectBase
    , public VideoWindowInterface {
public:
    FakeWindow()
        : VideoWindowInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Answers to its own id and to the general one; other ids get null.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == VideoWindowInterface::kId || id == kAnyInterfaceId ? static_cast<VideoWindowInterface*>(this)
                                                                        : nullptr;
    }
    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    // Called by the last stage on the frame thread and by a resend on another.
    ResultCode SetWindowParams(const VideoWindowParams* params) override
    {
        // Guards the append alone. Tests read received without the lock, so they may do so only
        // when no other thread can still call in.
        std::lock_guard guard(mutex_);
        // Stores a copy, so the caller's parameters need not outlive the call. The pointer must
        // not be null.
        received.push_back(*params);
        return Result::Ok;
    }

    std::vector<VideoWindowParams> received;

private:
    std::mutex mutex_;
};

// Window parameters showing the picture in `area`, of which `visible` is on the screen.
VideoWindowParams Window(Rect area, Rect visible, int32_t rotation = 0, int32_t osd = 0)
{
    VideoWindowParams params;
    params.destinationRect = area;
    params.sourceRect = visible;
    params.rotation = rotation;
    params.osdMode = osd;
    return params;
}

class SmartResizerTest : public MediaprocFixture {
protected:
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        owner = Create<SmartResizerInterface>();
        ASSERT_TRUE(owner);
        QuellarPtr<> view;
        for (int i = 0; i < 3; ++i) {
            // The getters have separate names, so the index picks one; view is overwritten on each
            // round.
            i == 0 ? owner->GetStage0(view) : i == 1 ? owner->GetStage1(view) : owner->GetStage2(view);
            stages[i] = QueryAs<TransformFilterInterface>(view);
            ASSERT_TRUE(stages[i]);
        }
        downstream = QuellarPtr<FakeReceiver>(new FakeReceiver(false));
        window = QuellarPtr<FakeWindow>(new FakeWindow);
        for (int i = 0; i < 3; ++i) {
            // Links stage 0 to 1, 1 to 2 and 2 to the fake receiver. Both arms are cast to the
            // common base because the pointers have different types.
            MediaReceiverInterface* next = i < 2 ? static_cast<MediaReceiverInterface*>(stages[i + 1].get())
                                                 : static_cast<MediaReceiverInterface*>(downstream.get());
            ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(stages[i])->ConnectOutput(next), 0);
        }
        owner->SetWindowTarget(window.get());
    }
    void TearDown() override
    {
        // The stages, the owner and the fakes are let go before the base fixture is taken down, so
        // no reference is left over from this test.
        for (auto& stage : stages)
            stage = nullptr;
        owner = nullptr;
        downstream = nullptr;
        window = nullptr;
        MediaprocFixture::TearDown();
    }

    VideoPictureRecord Shown(int32_t width, int32_t height, int32_t aspectX = 0, int32_t aspectY = 0)
    {
        VideoPictureRecord picture {};
        ops->FillPictureSimple(&picture, width, height, aspectX, aspectY, 0, 0);
        return picture;
    }

    // Types the chain for `record` and sends one frame of it.
    PlanarPicture Play(const VideoPictureRecord& record, uint32_t flags = 0)
    {
        // The picture is returned with its buffer still in place, which lets a test compare the
        // address it sent with the address that arrived.
        PlanarPicture picture = MakePlanarPicture(record);
        picture.Randomise(7);
        // The type must be settled before the frame goes in; setting it on stage 0 also carries it
        // down to the receiver.
        EXPECT_EQ(stages[0]->SetInputType(PlanarType(record).get()), 0);
        Send(picture, flags);
        return picture;
    }

    void Send(const PlanarPicture& picture, uint32_t flags = 0)
    {
        EXPECT_EQ(stages[0]->Receive(picture.bytes.data(), picture.record.frameSize, 100, flags), 0);
    }

    // Reads the type the chain settled on from the receiver. Without a format there the record is
    // empty, and the size checks fail instead of the test crashing.
    VideoPictureRecord Delivered()
    {
        QuellarPtr<VideoFormatInterface> format;
        formats->GetVideoFormat(format, downstream->inputType.get());
        return format ? *format->GetRecord() : VideoPictureRecord {};
    }

    std::u16string Status(int stage)
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(stages[stage])->GetStatusText(text);
        return text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
    }

    // The stage that changed the picture (-1: none), from the status texts.
    int Scaling()
    {
        // With stage 1 alone the result is 1. A second stage with a status text turns the result
        // into 9, which matches no expected value, and a third keeps it there.
        int found = -1;
        for (int i = 0; i < 3; ++i)
            if (!Status(i).empty())
                found = found == -1 ? i : 9;
        return found;
    }

    QuellarPtr<SmartResizerInterface> owner;
    QuellarPtr<TransformFilterInterface> stages[3];
    QuellarPtr<FakeReceiver> downstream;
    QuellarPtr<FakeWindow> window;
};

TEST_F(SmartResizerTest, SizingByModeWindowAndPicture)
{
    // The sizes show the modes apart. In 800 x 480, mode 3 doubles 320 x 240 to 640 x 480, while
    // mode 2 takes 176 x 144 to 400 x 240, half the window each way, and leaves 320 x 240 alone.
    // Where nothing scales, the size stays and the visible part travels in the record: the crop
    // case keeps 176 x 144 with a rectangle 88 wide.
    struct Case {
        const char* name;
        SmartResizeMode mode;
        VideoPictureRecord picture;
        VideoWindowParams params;
        int scaling; // the stage that scales, -1: none
        int32_t width, height;
        Rect rect; // of the delivered record
    } cases[] = {
        {"mode 4 whole 176x144 in 240x196", 4, Shown(176, 144), Window({0, 0, 240, 196}, {0, 0, 240, 196}), 1, 320,
            260, {0, 0, 0, 0}},
        {"mode 3 320x240 in 800x480", 3, Shown(320, 240), Window({0, 0, 800, 480}, {0, 0, 800, 480}), 1, 640, 480,
            {0, 0, 0, 0}},
        {"mode 2 176x144 in 800x480", 2, Shown(176, 144, 5, 3), Window({0, 0, 800, 480}, {0, 0, 800, 480}), 1, 400,
            240, {0, 0, 0, 0}},
        {"mode 2 320x240 in 800x480", 2, Shown(320, 240, 5, 3), Window({0, 0, 800, 480}, {0, 0, 800, 480}), -1, 320,
            240, {0, 0, 320, 240}},
        {"mode 2 720x576 in 320x240", 2, Shown(720, 576, 4, 3), Window({0, 0, 320, 240}, {0, 0, 320, 240}), 0, 320,
            240, {0, 0, 0, 0}},
        {"mode 0 with a crop", 0, Shown(176, 144), Window({0, 0, 176, 144}, {0, 0, 88, 144}), -1, 176, 144,
            {0, 0, 88, 144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chain is kept from case to case, so mode and window are both set again before Play
        // settles the types.
        ASSERT_EQ(owner->SetMode(c.mode), 0);
        ASSERT_EQ(owner->SetWindowParams(&c.params), 0);
        const PlanarPicture sent = Play(c.picture);
        EXPECT_EQ(Scaling(), c.scaling);
        const VideoPictureRecord delivered = Delivered();
        EXPECT_EQ(delivered.width, c.width);
        EXPECT_EQ(std::abs(delivered.height), c.height);
        // Compared only for unscaled pictures; the zeros given with the scaled cases are not
        // checked.
        if (c.scaling < 0) {
            EXPECT_EQ(delivered.rect.left, c.rect.left);
            EXPECT_EQ(delivered.rect.top, c.rect.top);
            EXPECT_EQ(delivered.rect.right, c.rect.right);
            EXPECT_EQ(delivered.rect.bottom, c.rect.bottom);
        }
        // Stops here if nothing arrived, as back() on an empty vector is undefined.
        ASSERT_FALSE(downstream->received.empty());
        EXPECT_EQ(downstream->received.back().size, delivered.frameSize);
        if (c.scaling < 0) {
            // An unscaled frame reaches the receiver at the address it was sent from, so no stage
            // copied it.
            EXPECT_EQ(downstream->received.back().data, sent.bytes.data());
        }
    }
}

TEST_F(SmartResizerTest, ShownWholeAtItsOwnSizeNothingScalesInAnyMode)
{
    for (SmartResizeMode mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        owner->SetMode(mode);
        const VideoWindowParams params = Window({0, 0, 320, 240}, {0, 0, 320, 240});
        owner->SetWindowParams(&params);
        // Sets the input type again in each round, so the sizing is worked out under the mode just
        // chosen.
        Play(Shown(320, 240));
        EXPECT_EQ(Scaling(), -1);
        EXPECT_EQ(Delivered().width, 320);
    }
}

TEST_F(SmartResizerTest, QualityFlagsChooseTheScaler)
{
    owner->SetMode(4);
    const VideoWindowParams params = Window({0, 0, 240, 196}, {0, 0, 240, 196});
    owner->SetWindowParams(&params);
    const VideoPictureRecord in = Shown(176, 144);
    PlanarPicture picture = MakePlanarPicture(in);
    picture.Randomise(3);
    ASSERT_EQ(stages[0]->SetInputType(PlanarType(in).get()), 0);
    // The output type is taken from the chain, so the scalers run by hand below produce pictures
    // of the same size and layout.
    const VideoPictureRecord out = Delivered();
    ASSERT_EQ(out.width, 320);
    // The enlarging stage maps the whole picture onto its output.
    GeometryRecord geometry {};
    // Stage 1 is the one that enlarges; its geometry gives the source in input pixels and the
    // destination in output pixels.
    ASSERT_EQ(QueryAs<GeometryInterface>(stages[1])->GetGeometry(&geometry), 0);
    EXPECT_EQ(geometry.source.right, 176);
    EXPECT_EQ(geometry.source.bottom, 144);
    EXPECT_EQ(geometry.destination.right, 320);
    EXPECT_EQ(geometry.destination.bottom, 260);

    // What the two scalers make of the picture.
    std::vector<uint8_t> expected[2];
    // Index 0 holds the plain result and index 1 the high quality one, which is how qualityInTurn
    // refers to them.
    for (int quality = 0; quality < 2; ++quality) {
        auto scaler = Create<YV12ResizerInterface>();
        scaler->SetHighQuality(quality);
        ASSERT_EQ(SetInput(scaler.get(), PlanarType(in).get()), 0);
        ASSERT_EQ(scaler->SetOutputType(PlanarType(out).get()), 0);
        expected[quality].resize(size_t(out.frameSize));
        ASSERT_EQ(scaler->Convert(picture.bytes.data(), expected[quality].data()), 0);
    }
    // If both scalers gave the same bytes, the comparisons below could not tell which one ran.
    ASSERT_NE(expected[0], expected[1]);

    // The choice is made for each frame from flag 0x20. The sequence covers switching on, staying
    // on and switching off again, without a new input type in between.
    const uint32_t flagsInTurn[] = {0, 0x20, 0x20, 0};
    const int qualityInTurn[] = {0, 1, 1, 0};
    for (size_t i = 0; i < std::size(flagsInTurn); ++i) {
        Send(picture, flagsInTurn[i]);
        EXPECT_EQ(downstream->received.back().bytes, expected[qualityInTurn[i]]) << i;
    }
    // Modes 3 and 5 ask for quality, and no mode takes that back.
    owner->SetMode(5);
    owner->SetMode(4);
    // Sent without the flag and in mode 4, which gave the plain result at the start. The quality
    // result now shows that the request made by mode 5 has stuck.
    Send(picture);
    EXPECT_EQ(downstream->received.back().bytes, expected[1]);
}

TEST_F(SmartResizerTest, AQuarterTurnFromTheOSDIsMadeByTheRotationStage)
{
    owner->SetMode(0);
    // Rotation 1 with OSD mode 0 is a difference of one quarter turn. The rotation stage makes it,
    // so the sides are swapped and the window is told 0; passing on 1 would turn the picture
    // twice.
    const VideoWindowParams params = Window({0, 0, 176, 144}, {0, 0, 176, 144}, 1, 0);
    owner->SetWindowParams(&params);
    Play(Shown(176, 144));
    EXPECT_EQ(Status(2), u"Rotating");
    EXPECT_EQ(Status(0), u"");
    const VideoPictureRecord delivered = Delivered();
    EXPECT_EQ(delivered.width, 144);
    EXPECT_EQ(std::abs(delivered.height), 176);
    EXPECT_EQ(delivered.orientation, 1);
    ASSERT_FALSE(window->received.empty());
    EXPECT_EQ(window->received.back().rotation, 0);

    // Rotation 2 over OSD mode 1 is again one quarter turn apart. The window is left with 1, the
    // OSD's own turn, just as it was left with 0 above.
    const VideoWindowParams turnedOSD = Window({0, 0, 176, 144}, {0, 0, 176, 144}, 2, 1);
    owner->SetWindowParams(&turnedOSD);
    Play(Shown(176, 144));
    EXPECT_EQ(window->received.back().rotation, 1);
}

TEST_F(SmartResizerTest, OwnerViewsAndResend)
{
    EXPECT_TRUE(QueryAs<VideoWindowInterface>(owner));
    auto large = QueryAs<LargeFrameQueryInterface>(owner);
    ASSERT_TRUE(large);
    // 480 x 240 is the smallest of the two sizes to count as large; one column less falls below
    // the limit.
    EXPECT_EQ(large->IsLargeFrame(480, 240), 1);
    EXPECT_EQ(large->IsLargeFrame(479, 240), 0);
    EXPECT_TRUE(QueryAs<QualityResourceInterface>(owner));
    // The window view of stage 0 has an id of its own, apart from the usual interface id.
    EXPECT_TRUE(QueryAs<InterfaceView>(stages[0], MediaSmartResizerFilter::kWindowViewId));
    EXPECT_TRUE(QueryAs<QualityResourceInterface>(stages[1]));

    // Nothing received yet, then no target: nothing to resend.
    EXPECT_EQ(owner->ResendWindowParams(), Result::Failed);
    const VideoWindowParams params = Window({0, 0, 240, 196}, {0, 0, 240, 196});
    owner->SetWindowTarget(nullptr);
    // The parameters are kept even though there is no target to take them.
    owner->SetWindowParams(&params);
    EXPECT_EQ(owner->ResendWindowParams(), Result::Failed);
    // Setting the target sends nothing by itself. The single entry counted below comes from the
    // resend, which uses the parameters stored while there was no target.
    owner->SetWindowTarget(window.get());
    EXPECT_EQ(owner->ResendWindowParams(), 0);
    ASSERT_EQ(window->received.size(), 1u);
    EXPECT_EQ(window->received[0].destinationRect.right, 240);
}

// Window parameters, mode and quality change on another thread while frames pass.
TEST_F(SmartResizerTest, ParametersChangeWhileFramesPass)
{
    const VideoPictureRecord in = Shown(176, 144);
    PlanarPicture picture = MakePlanarPicture(in);
    // The chain has its type before the other thread starts, so the first frame already finds it
    // settled.
    ASSERT_EQ(stages[0]->SetInputType(PlanarType(in).get()), 0);
    std::atomic<bool> done {false};
    std::thread controller([&] {
        const VideoWindowParams windows[] = {Window({0, 0, 240, 196}, {0, 0, 240, 196}),
            Window({0, 0, 176, 144}, {0, 0, 176, 144}, 1, 0), Window({0, 0, 800, 480}, {0, 0, 800, 480})};
        // Since i % 6 also fixes i % 3 and i & 1, the loop runs through six combinations ten
        // times: the first window meets modes 0 and 3, the second 1 and 4, the third 2 and 5, and
        // quality is on with the odd modes.
        for (int i = 0; i < 60; ++i) {
            owner->SetWindowParams(&windows[i % 3]);
            owner->SetMode(i % 6);
            QueryAs<QualityResourceInterface>(owner)->SetQualityFlag(i & 1);
            owner->ResendWindowParams();
        }
        done = true;
    });
    int frames = 0;
    // Runs until the controller has finished and at least 60 frames have passed, whichever comes
    // later. Frames therefore flow during all the changes, even if one thread is much faster.
    while (!done || frames < 60) {
        // frames & 0x20 changes every 32 frames: 0 to 31 go without the flag and 32 to 63 with it.
        // The content is not compared, as it depends on timing; a result below 0 would be a
        // failure.
        EXPECT_GE(stages[0]->Receive(picture.bytes.data(), in.frameSize, 0, frames & 0x20), 0);
        ++frames;
    }
    // Joined before the count is read and before the locals the thread refers to go out of scope.
    controller.join();
    // One delivery for each frame sent: a change in the middle of the stream neither drops nor
    // repeats a frame.
    EXPECT_EQ(downstream->received.size(), size_t(frames));
}

// A resizer whose set-up or conversion fails on request.
class FailingScaler final
    : public ObjectBase
    , public YV12ResizerInterface
    , public MediaNodeInterface
    , public ConverterRectInterface
    , public ClassInfoView<"FailingScaler", YV12ResizerInterface::kId> {
public:
    // The interface views share one reference block, so a reference through any of them keeps the
    // whole object.
    FailingScaler()
        : YV12ResizerInterface(ownRefBlock())
        , MediaNodeInterface(ownRefBlock())
        , ConverterRectInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    static ClassInfoInterface* Make() { return new FailingScaler; }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The resizer, converter and general ids lead to the same view; ids not handled here are
        // left to the class information.
        if (id == YV12ResizerInterface::kId || id == VideoConverterInterface::kId || id == kAnyInterfaceId)
            return static_cast<YV12ResizerInterface*>(this);
        if (id == MediaNodeInterface::kId)
            return static_cast<MediaNodeInterface*>(this);
        if (id == ConverterRectInterface::kId)
            return static_cast<ConverterRectInterface*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface* type) override
    {
        // Only a real type is refused. Clearing the output with null still works while
        // refuseOutput is set.
        return type && refuseOutput ? Result::Failed : Result::Ok;
    }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }
    // Fails whatever refuseOutput says, so types can be accepted and the failure then comes with
    // the first frame.
    ResultCode Convert(const uint8_t*, uint8_t*) override { return Result::Failed; }
    int32_t GetOutputSampleSize() override { return 0; }
    ResultCode SetHighQuality(int32_t) override { return Result::Ok; }
    ResultCode SetDefaultOutputSize(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetInputType(MediaFormatInterface*) override { return Result::Ok; }
    ResultCode SetSourceRect(const Rect*) override { return Result::Ok; }
    ResultCode SetTargetRect(const Rect*) override { return Result::Ok; }

    // Static because the instances are made through Make on behalf of the resizer, where a test
    // has no pointer to them.
    static inline bool refuseOutput = false;
};

class FailingScalerTest : public SmartResizerTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SmartResizerTest::BeforeInitialize(registry);
        // The flag is shared by all instances and would otherwise carry over from a test that set
        // it.
        FailingScaler::refuseOutput = false;
        QuellarPtr<TestModule> module(new TestModule);
        // Registers the failing class under the resizer's id, so that the stages receive it when
        // they ask for a scaler.
        module->Add(YV12ResizerInterface::kId, FailingScaler::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(FailingScalerTest, AFailedConversionDropsTheFrame)
{
    owner->SetMode(4);
    const VideoWindowParams params = Window({0, 0, 240, 196}, {0, 0, 240, 196});
    owner->SetWindowParams(&params);
    const VideoPictureRecord in = Shown(176, 144);
    PlanarPicture picture = MakePlanarPicture(in);
    ASSERT_EQ(stages[0]->SetInputType(PlanarType(in).get()), 0);
    // Stage 1 has taken on the enlargement, so the frame below does reach the failing conversion.
    EXPECT_EQ(Status(1), u"Resizing");
    // The failure of stage 1 comes back through stage 0 to the sender, and the frame is not passed
    // on unscaled instead.
    EXPECT_EQ(stages[0]->Receive(picture.bytes.data(), in.frameSize, 0, 0), Result::Failed);
    EXPECT_TRUE(downstream->received.empty());
}

TEST_F(FailingScalerTest, ARefusedTypeLeavesTheCropToTheRenderer)
{
    // Set after the fixture has cleared it and before the input type arrives, since the refusal
    // must happen while types are being settled.
    FailingScaler::refuseOutput = true;
    owner->SetMode(4);
    const VideoWindowParams params = Window({0, 0, 240, 196}, {0, 0, 240, 196});
    owner->SetWindowParams(&params);
    const PlanarPicture sent = Play(Shown(176, 144));
    EXPECT_EQ(Scaling(), -1);
    // With the enlarged type refused, the chain falls back to the original size. The frame still
    // arrives, at the address it was sent from, which contrasts with the dropped frame of a failed
    // conversion.
    EXPECT_EQ(Delivered().width, 176);
    ASSERT_EQ(downstream->received.size(), 1u);
    EXPECT_EQ(downstream->received[0].data, sent.bytes.data());
}

} // namespace
