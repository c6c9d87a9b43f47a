/*
 * Tests the renderer that passes H.264 to a device's filter graph: which types it takes, where it
 * puts the picture, when it builds the graph anew and how mouse input gets back to the
 * application. For most tests the fixture installs FakeRenderer, which the graph picks for AVC1
 * and which writes what it is told into the fixture's RendererLog. The tests set the window
 * parameters first and the input type second, then compare the log. The last test takes the fake
 * away and sends a real stream through muxer, splitter and window renderer, comparing the display
 * with ffmpeg's own scaling.
 */
#include "kernel/module/ClassTable.h"
#include "media/quality/MediaHWDecodingInfo.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/stage/XStreamInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "net/NetClasses.h"
#include "platform/linux/dshow/DShowRendererV.h"
#include "services/small/SmallServiceInterfaces.h"
#include "tests/platform/OverlayFixture.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/support/ExternalTool.h"
#include "tvclient/TvclientClasses.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <chrono>
#include <memory>
#include <thread>

using namespace quellar;
using namespace quellar::testing;
using host::Message;

namespace {

using Call = std::array<int32_t, 4>;

// What the graph's video renderer was told.
struct RendererLog {
    // Counts constructed filters, so it tells a rebuilt graph from a reused one, and it also rises
    // for a build that fails later.
    int32_t made = 0;
    int32_t samples = 0;
    // A Call here is left, top, width and height, unlike a Rect, which holds right and bottom
    // edges.
    std::vector<Call> windowPositions;
    std::vector<Call> sources;
    std::vector<Call> destinations;
    // The owner, the drain and the style keep the last value set, while the lists keep the whole
    // history.
    uintptr_t owner = 0;
    uintptr_t drain = 0;
    int32_t style = 0;
    std::vector<bool> visible;
};

class FakeRendererInput final : public BaseInputPin {
public:
    FakeRendererInput(BaseFilter* filter, std::recursive_mutex& lock, RendererLog& log)
        : BaseInputPin(filter, lock, u"In", PinDirection::Input)
        , log_(log)
    {
    }
    HRESULT CheckMediaType(const MediaTypeRecord* type) override
    {
        // The null test comes first, as the type is read right after it. Only the subtype counts,
        // so a picture of another size is accepted too.
        return type && type->subtype == MediaGuids::SubtypeAVC1 ? Hr::Ok : Hr::Fail;
    }
    // Offers no type of its own: position 0 is already the end of the list, and a negative one is
    // an error. A connection therefore has to use a type from the other side.
    HRESULT GetMediaType(int32_t position, MediaTypeRecord*) override { return position < 0 ? Hr::Fail : Hr::NoMoreItems; }
    HRESULT Receive(IMediaSample* sample) override
    {
        // The base decides first, and only a sample it answers with Ok is counted.
        const HRESULT result = BaseInputPin::Receive(sample);
        log_.samples += result == Hr::Ok ? 1 : 0;
        return result;
    }

private:
    RendererLog& log_;
};

// A device renderer that takes AVC1 itself and records how it is placed.
class FakeRenderer final
    : public BaseFilter
    , public IVideoWindow
    , public IBasicVideo {
public:
    // Fixed, because the filter is both installed and removed under this id.
    static constexpr Guid kClassId = Guid::Make(0x7e573101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

    // Bases are constructed before members, so BaseFilter gets a reference to a lock that does not
    // exist yet and may only store it during construction.
    explicit FakeRenderer(RendererLog& log)
        : BaseFilter(u"Fake Renderer", lock_, kClassId)
        , input_(this, lock_, log)
        , log_(log)
    {
        ++log_.made;
    }
    // The video interfaces bring in their own reference methods; sending them all to BaseFilter
    // keeps one count for the whole object.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }
    int32_t GetPinCount() override { return 1; }
    BasePin* GetPin(int32_t n) override { return n == 0 ? &input_ : nullptr; }

    HRESULT put_Owner(uintptr_t window) override { return Note(log_.owner = window); }
    HRESULT put_MessageDrain(uintptr_t window) override { return Note(log_.drain = window); }
    HRESULT put_WindowStyle(int32_t style) override { return Note(log_.style = style); }
    HRESULT put_BorderColor(uint32_t) override { return Hr::Ok; }
    HRESULT SetWindowForeground(int32_t) override { return Hr::Ok; }
    HRESULT SetWindowPosition(int32_t l, int32_t t, int32_t w, int32_t h) override
    {
        log_.windowPositions.push_back({l, t, w, h});
        return Hr::Ok;
    }
    HRESULT put_Visible(bool visible) override
    {
        log_.visible.push_back(visible);
        return Hr::Ok;
    }
    HRESULT SetSourcePosition(int32_t l, int32_t t, int32_t w, int32_t h) override
    {
        log_.sources.push_back({l, t, w, h});
        return Hr::Ok;
    }
    HRESULT SetDestinationPosition(int32_t l, int32_t t, int32_t w, int32_t h) override
    {
        log_.destinations.push_back({l, t, w, h});
        return Hr::Ok;
    }

private:
    // Private, so that code outside cannot delete the filter or put it on the stack; its life ends
    // through Release.
    ~FakeRenderer() override = default;
    // The result travels as void*, which loses the type, so each interface must be cast to its own
    // base first or the caller would use the wrong address.
    void* Find(const Guid& iid) override
    {
        if (iid == Iid::VideoWindow)
            return static_cast<IVideoWindow*>(this);
        if (iid == Iid::BasicVideo)
            return static_cast<IBasicVideo*>(this);
        return BaseFilter::Find(iid);
    }
    // Does nothing with the value: the assignment in the argument has already stored it, and this
    // only turns it into an Ok.
    template<class T>
    HRESULT Note(const T&) { return Hr::Ok; }

    // Declared before the pin, which holds a reference to it, so it is constructed earlier and
    // destroyed later.
    std::recursive_mutex lock_;
    FakeRendererInput input_;
    RendererLog& log_;
};

// The application window: the renderer passes input on to it.
class OwnerWindow final : public host::WindowProcedure {
public:
    // The tests take messages straight out of ownerQueue, so the procedure has nothing to do;
    // Create merely needs one.
    intptr_t OnMessage(const Message&) override { return 0; }
};

// Installs the fake filter and an application window around each test. `emulated` goes to
// OverlayFixture and decides whether there is an overlay, without which the renderer refuses
// everything.
class DShowRendererTest : public OverlayFixture {
protected:
    explicit DShowRendererTest(bool emulated = true)
        : OverlayFixture(emulated)
    {
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        OverlayFixture::BeforeInitialize(registry);
        RegisterTvclientClasses(registry);
    }

    void SetUp() override
    {
        OverlayFixture::SetUp();
        owner = context().windows().Create(ownerProcedure, ownerQueue);
        ASSERT_NE(owner, 0u);
        // The handle is widened to pointer size before it becomes a pointer.
        SetStartupWindow(reinterpret_cast<void*>(uintptr_t(owner)));
        types = Create<DSTypeConstructorInterface>();
        FilterRegistration entry;
        entry.classId = FakeRenderer::kClassId;
        entry.friendlyName = u"Fake Renderer";
        entry.merit = 0x900000;
        entry.inputTypes.push_back({MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1});
        // The factory captures the fixture, so its filters write into this test's log. They must
        // be gone before the fixture is, which is why TearDown lets go of the renderer first.
        entry.factory = [this]() -> IBaseFilter* { return new FakeRenderer(log); };
        context().filterInstallation().Add(std::move(entry));
    }

    // Runs even when SetUp stopped early, hence the test of `owner`. The renderer goes while its
    // owner window and the platform still exist; the platform itself is taken down last.
    void TearDown() override
    {
        renderer = nullptr;
        types = nullptr;
        if (owner)
            context().windows().Destroy(owner);
        SetStartupWindow(nullptr);
        OverlayFixture::TearDown();
    }

    // The bit count has to fit the subtype: 24 is the default, and the YV12 case passes 12.
    QuellarPtr<MediaTypeInterface> TypeOf(const Guid& subtype, uint16_t bits = 24, int32_t width = 320, int32_t height = 240)
    {
        TestType type = VideoInfoType(subtype, width, height, 400'000, bits);
        QuellarPtr<MediaTypeInterface> out;
        types->CopyMediaType(out, type.get());
        return out;
    }
    QuellarPtr<MediaTypeInterface> Avc1() { return TypeOf(MediaGuids::SubtypeAVC1); }

    // Replaces the renderer of an earlier call, and the pointer returned is good only while
    // `renderer` holds the object. The cast is unchecked and relies on implementation 0 of class
    // 324 being DShowRendererV.
    DShowRendererV* Renderer()
    {
        renderer = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(324, 0));
        return static_cast<DShowRendererV*>(renderer.get());
    }

    // `area` is the visible part of the window and `destination` the place of the whole picture,
    // which may reach beyond it.
    static VideoWindowParams Params(Rect area, Rect destination)
    {
        VideoWindowParams params;
        params.sourceRect = area;
        params.destinationRect = destination;
        return params;
    }

    // Asks without setting a type. Tests of a refusal often try SetInputType as well, so that the
    // question and the real attempt agree.
    int32_t Check(MediaTypeInterface* type)
    {
        return QueryAs<HWCapabilityInterface>(renderer)->CheckInputType(type);
    }

    // The messages that reached the application window within a few seconds, `count` at most.
    std::vector<Message> OwnerMessages(size_t count)
    {
        // The messages are posted from another thread, so this polls until enough have come or the
        // time is up. A result shorter than `count` means the wait ran out.
        std::vector<Message> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Message message;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            if (ownerQueue.Peek(message))
                got.push_back(message);
            else
                std::this_thread::yield();
        }
        return got;
    }

    RendererLog log;
    OwnerWindow ownerProcedure;
    host::MessageQueue ownerQueue;
    host::WindowHandle owner = 0;
    QuellarPtr<DSTypeConstructorInterface> types;
    QuellarPtr<MediaReceiverInterface> renderer;
};

// The choice is made in the constructor, before SetUp brings the platform up.
class DShowRendererWithoutOverlayTest : public DShowRendererTest {
protected:
    DShowRendererWithoutOverlayTest()
        : DShowRendererTest(false)
    {
    }
};

} // namespace

TEST(DShowRendererClassesTest, TheRendererComesBeforeTheScreenRenderer)
{
    const ClassTableEntry* renderers = FindClassTableEntry(324);
    ASSERT_NE(renderers, nullptr);
    // Renderer() creates index 0 and casts it blindly, so another order in the table would break
    // the fixture too.
    EXPECT_STREQ(ClassTableName(*renderers, 0), "DShowRendererV");
    EXPECT_STREQ(ClassTableName(*renderers, 1), "QuellarVideoRAWRenderer");
}

TEST_F(DShowRendererTest, OnlyH264IsTakenAndOnlyWithTheOverlay)
{
    Renderer();
    EXPECT_EQ(Check(Avc1().get()), 0);
    EXPECT_EQ(Check(TypeOf(FourCCGuid(FourCC("MP4V"))).get()), -1);
    EXPECT_EQ(Check(TypeOf(MediaGuids::SubtypeYV12, 12).get()), -1);
    // A null type is refused like an unsuitable one.
    EXPECT_EQ(Check(nullptr), -1);
    // The hardware-decoding question reaches the renderer by its class name.
    const auto info = Create<HWDecodingInfoInterface>();
    ASSERT_TRUE(info);
    QuellarPtr<HWCapabilityInterface> found;
    info->FindCapability(found, Avc1().get());
    ASSERT_TRUE(found);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(found)->GetClassName(), "DShowRendererV");
}

TEST_F(DShowRendererTest, TheDeviceItsClassAndTheSwitchOffFileRefuseH264)
{
    // `make` brings about one reason to refuse and `undo` takes it away, so each case is tested
    // alone.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const std::vector<Case> cases {
        {"device class 1", [this] { WriteSwitchOffFile("DeviceClass", "1"); }, [this] { RemoveSwitchOffFile("DeviceClass"); }},
        {"device class 15", [this] { WriteSwitchOffFile("DeviceClass", "15"); },
            [this] { RemoveSwitchOffFile("DeviceClass"); }},
        {"switched off", [this] { WriteSwitchOffFile("DShowRendererV", "0"); },
            [this] { RemoveSwitchOffFile("DShowRendererV"); }},
        {"refused device",
            [this] {
                std::vector<uint8_t> name;
                // Stored as UTF-16 with the low byte first and a closing zero unit: the letter A,
                // 0x0041, becomes the bytes 41 00.
                for (char16_t unit : std::u16string(DShowRendererV::kRefusedDevice) + u'\0') {
                    name.push_back(uint8_t(unit));
                    name.push_back(uint8_t(unit >> 8));
                }
                WriteValue(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\", u"DeviceName.string", name);
            },
            [this] { std::filesystem::remove_all(folder_ + "QuellarTV/registry"); }},
    };
    for (const Case& c : cases) {
        c.make();
        // Made only after the condition is in place, as a renderer keeps the facts it has once
        // read.
        Renderer();
        EXPECT_EQ(Check(Avc1().get()), -1) << c.what;
        EXPECT_EQ(renderer->SetInputType(Avc1().get()), -1) << c.what;
        // The renderer has to go before Restart, so that it does not outlive the platform it was
        // made on.
        renderer = nullptr;
        c.undo();
        Restart();
    }
    // With every case undone H.264 is taken again, which shows that the refusals came from the
    // cases and not from something left behind.
    Renderer();
    EXPECT_EQ(Check(Avc1().get()), 0);
}

// A renderer search offers the renderer every type of every converter, so the device's facts are
// read once a renderer rather than for each type; the next renderer reads them again.
TEST_F(DShowRendererTest, TheDevicePathIsAskedOnceARenderer)
{
    Renderer();
    // Asked before the file is written, so the device's facts have been read by then and the next
    // check tests the kept answer.
    EXPECT_EQ(Check(Avc1().get()), 0);
    WriteSwitchOffFile("DShowRendererV", "0");
    EXPECT_EQ(Check(Avc1().get()), 0);
    Renderer();
    EXPECT_EQ(Check(Avc1().get()), -1);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), -1);
    RemoveSwitchOffFile("DShowRendererV");
}

TEST_F(DShowRendererWithoutOverlayTest, WithoutTheOverlayNothingIsTaken)
{
    Renderer();
    EXPECT_EQ(Check(Avc1().get()), -1);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), -1);
    // With no type accepted there is no graph to take data, so even an empty sample is refused.
    EXPECT_EQ(renderer->Receive(nullptr, 0, 0, 0), -1);
}

// The visible part of the destination and the same part of the picture: the middle half here.
TEST_F(DShowRendererTest, OnlyTheVisiblePartOfTheDestinationIsShown)
{
    DShowRendererV* made = Renderer();
    // The destination is 640 wide, twice the picture, and reaches 160 beyond the visible area on
    // either side.
    const VideoWindowParams params = Params({0, 0, 320, 240}, {-160, 0, 480, 240});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(renderer)->SetWindowParams(&params), 0);
    ASSERT_EQ(renderer->SetInputType(Avc1().get()), 0);
    ASSERT_EQ(log.made, 1);
    EXPECT_EQ(log.windowPositions, (std::vector<Call> {{0, 0, 320, 240}}));
    // Counted from the corner of the renderer's window, not of the application window.
    EXPECT_EQ(log.destinations, (std::vector<Call> {{0, 0, 320, 240}}));
    // The visible area starts 160 into a destination 640 wide, which is 160 * 320 / 640 = 80 in
    // the picture. Its width of 320 covers 160 picture columns, and the height is not cut.
    EXPECT_EQ(log.sources, (std::vector<Call> {{80, 0, 160, 240}}));
    EXPECT_EQ(log.owner, uintptr_t(owner));
    // Input goes to the renderer's own window, not to the owner, so that it can be shifted and
    // throttled on its way.
    EXPECT_EQ(log.drain, uintptr_t(made->ownWindow()));
    EXPECT_EQ(log.style, IVideoWindow::kChildStyle);
    EXPECT_EQ(context().windows().Title(made->ownWindow()), u"DShowRendererWindow");

    GeometryRecord geometry {};
    ASSERT_EQ(QueryAs<GeometryInterface>(renderer)->GetGeometry(&geometry), 0);
    // The geometry reports the placement as it was asked for, before the cut: the full destination
    // and the full picture.
    EXPECT_EQ(geometry.destination.left, -160);
    EXPECT_EQ(geometry.source.right, 320);

    QuellarPtr<QuellarUString> status;
    QueryAs<StatusTextInterface>(renderer)->GetStatusText(status);
    const std::u16string text(TextOf(status.get()));
    // Position 0: the text has to begin with the filter's name.
    EXPECT_EQ(text.find(u"Fake Renderer"), 0u) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(u"\n    Source: "), std::u16string::npos);
    EXPECT_NE(text.find(u"\n    Destination: "), std::u16string::npos);

    // The fake decodes nothing, so the bytes can be anything.
    const std::vector<uint8_t> sample(100, 1);
    EXPECT_EQ(renderer->Receive(sample.data(), int32_t(sample.size()), 400'000, 0), 0);
    EXPECT_EQ(log.samples, 1);
}

TEST_F(DShowRendererTest, AnEqualTypeOnlyMovesThePictureAndDisconnectBuildsAnew)
{
    Renderer();
    VideoWindowParams params = Params({0, 0, 320, 240}, {0, 0, 320, 240});
    const auto window = QueryAs<VideoWindowInterface>(renderer);
    ASSERT_EQ(window->SetWindowParams(&params), 0);
    ASSERT_EQ(renderer->SetInputType(Avc1().get()), 0);
    ASSERT_EQ(window->SetWindowParams(&params), 0);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), 0);
    EXPECT_EQ(log.made, 1);
    // Repeating the same parameters and type did not place the window a second time.
    EXPECT_EQ(log.windowPositions.size(), 1u);

    params.sourceRect = {10, 20, 170, 140};
    params.destinationRect = {10, 20, 170, 140};
    ASSERT_EQ(window->SetWindowParams(&params), 0);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), 0);
    EXPECT_EQ(log.made, 1);
    // The edges 10, 20, 170, 140 become a position of 10, 20 and a size of 160 by 120.
    EXPECT_EQ(log.windowPositions.back(), (Call {10, 20, 160, 120}));
    // The window itself has moved, so the picture starts at its corner again; the whole picture is
    // shown, as nothing is cut.
    EXPECT_EQ(log.destinations.back(), (Call {0, 0, 160, 120}));
    EXPECT_EQ(log.sources.back(), (Call {0, 0, 320, 240}));

    EXPECT_EQ(renderer->Disconnect(), 0);
    // The log covers the whole test, so this one entry also shows that the renderer had not called
    // put_Visible before the disconnect.
    EXPECT_EQ(log.visible, (std::vector<bool> {false}));
    QuellarPtr<QuellarUString> status;
    QueryAs<StatusTextInterface>(renderer)->GetStatusText(status);
    EXPECT_TRUE(!status || status->length() == 0);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), 0);
    // The type is equal to the last one, but the disconnect removed the graph, so a second filter
    // is made.
    EXPECT_EQ(log.made, 2);
}

// When the window thread cannot make its window the build fails instead of waiting for ever.
TEST_F(DShowRendererTest, ABuildWithoutAWindowFails)
{
    Renderer();
    const VideoWindowParams params = Params({0, 0, 320, 240}, {0, 0, 320, 240});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(renderer)->SetWindowParams(&params), 0);
    std::vector<host::WindowHandle> taken;
    // Takes windows until Create answers 0, which leaves none for the renderer's thread.
    while (const host::WindowHandle window = context().windows().Create(ownerProcedure, ownerQueue))
        taken.push_back(window);
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), -1);
    // The filter had already been made when the window failed, so the failed build counts as well.
    EXPECT_EQ(log.made, 1);
    for (const host::WindowHandle window : taken)
        context().windows().Destroy(window);
    // With the windows given back the same renderer can build, so the failure left nothing that
    // blocks it.
    EXPECT_EQ(renderer->SetInputType(Avc1().get()), 0);
    EXPECT_EQ(log.made, 2);
}

TEST(MouseThrottleTest, MovesArePassedOnAtMostEveryQuarterSecond)
{
    MouseThrottle throttle;
    throttle.SetOffset(10, 20);
    const auto move = [](int32_t x) { return Message {1, host::kWmMouseMove, 0, host::PointParam(x, 5)}; };
    std::vector<Message> passed;
    // OnMessage answers with a message to pass on or with nothing; only the former is collected.
    const auto feed = [&](const Message& message, Ticks now) {
        if (const auto out = throttle.OnMessage(message, now))
            passed.push_back(*out);
    };
    // Ten moves at times 0 to 900'000, all within the interval that the first one opens, so only
    // the first passes. The offset turns its point (0, 5) into (10, 25).
    for (int32_t i = 0; i < 10; ++i)
        feed(move(i), Ticks(i) * 100'000);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].lParam, host::PointParam(10, 25));
    // The release passes on the last move; the ones between are gone.
    feed(Message {1, host::kWmCommand, 1, 0}, 1'200'000);
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[1].lParam, host::PointParam(19, 25));
    // The release above emptied the throttle, so a second one has nothing to pass on.
    feed(Message {1, host::kWmCommand, 1, 0}, 1'300'000);
    EXPECT_EQ(passed.size(), 2u);

    // A button goes at once and lets the next move through at once.
    feed(move(30), 1'400'000);
    EXPECT_EQ(passed.size(), 2u);
    // Shifted by the same offset: (3, 4) becomes (13, 24).
    feed(Message {1, host::kWmLButtonDown, host::kMkLButton, host::PointParam(3, 4)}, 1'500'000);
    ASSERT_EQ(passed.size(), 3u);
    EXPECT_EQ(passed[2].lParam, host::PointParam(13, 24));
    // Only 100'000 after the button, yet it passes, and x = 40 becomes 50.
    feed(move(40), 1'600'000);
    ASSERT_EQ(passed.size(), 4u);
    EXPECT_EQ(passed[3].lParam, host::PointParam(50, 25));
    // The button dropped the move held back before it.
    feed(Message {1, host::kWmCommand, 1, 0}, 1'700'000);
    EXPECT_EQ(passed.size(), 4u);
    // System keys pass unchanged; other messages are not the throttle's.
    feed(Message {1, 0x104, 0x41, 7}, 1'800'000);
    // The lParam of a key is not a point, so adding the offset would spoil it.
    ASSERT_EQ(passed.size(), 5u);
    EXPECT_EQ(passed[4].lParam, 7);
    feed(Message {1, host::kWmPaint, 0, 0}, 1'900'000);
    EXPECT_EQ(passed.size(), 5u);
}

// The renderer's window passes the device renderer's input on, and the notification releases a
// held-back move.
TEST_F(DShowRendererTest, TheHiddenWindowPassesInputOnToTheApplicationWindow)
{
    DShowRendererV* made = Renderer();
    // The area starts at y = 100, which becomes the offset for the points below.
    const VideoWindowParams params = Params({0, 100, 480, 460}, {0, 100, 480, 460});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(renderer)->SetWindowParams(&params), 0);
    ASSERT_EQ(renderer->SetInputType(Avc1().get()), 0);
    const host::WindowHandle hidden = made->ownWindow();
    ASSERT_NE(hidden, 0u);
    auto& windows = context().windows();
    // Posted to the renderer's window, where the device renderer's input would arrive. The first
    // move passes and the others are held back, each replacing the one before.
    for (int32_t x = 0; x < 10; ++x)
        windows.Post(hidden, host::kWmMouseMove, 0, host::PointParam(x, 1));
    std::vector<Message> got = OwnerMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, owner);
    // The point (0, 1) in the hidden window is (0, 101) in the application window.
    EXPECT_EQ(got[0].lParam, host::PointParam(0, 101));
    const auto notificator = Create<NotificatorInterface>();
    ASSERT_TRUE(notificator);
    // Stands in for the wait: the notification reaches the renderer and lets the last move, x = 9,
    // go.
    notificator->Notify(DShowRendererV::kReleaseNotification, 0);
    got = OwnerMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, host::PointParam(9, 101));

    renderer->Disconnect();
    // The handle was saved in `hidden`, as the renderer no longer knows it after the disconnect.
    EXPECT_EQ(made->ownWindow(), 0u);
    EXPECT_FALSE(windows.IsWindow(hidden));
}

namespace {

// Passes a stream on and counts its samples.
class CountingRelay final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    explicit CountingRelay(MediaReceiverInterface* target)
        : MediaReceiverInterface(ownRefBlock())
        , target_(target)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers as a receiver and nothing more, so the target's other interfaces cannot be
        // reached through the relay.
        return id == MediaReceiverInterface::kId || id == kAnyInterfaceId ? static_cast<MediaReceiverInterface*>(this)
                                                                          : nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface* type) override { return target_->SetInputType(type); }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        // Counted before the target sees it, so a sample the target refuses counts too.
        ++samples;
        return target_->Receive(data, size, start, flags);
    }
    ResultCode Flush() override { return target_->Flush(); }
    ResultCode Disconnect() override { return target_->Disconnect(); }

    size_t samples = 0;

private:
    QuellarPtr<MediaReceiverInterface> target_;
};

// ffmpeg's H.264 through the window renderer, which takes this renderer, into the display.
class DShowRendererFfmpegTest : public DShowRendererTest {
protected:
    // The media are made once for the suite and shared by its tests, which only read them.
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<TempFolder>();
        RunTool("sh '" QUELLAR_SOURCE_DIR "/tests/platform/make-renderer-media.sh' '" + folder_->path().string() + "'");
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DShowRendererTest::BeforeInitialize(registry);
        RegisterNetClasses(registry);
    }

    void SetUp() override
    {
        DShowRendererTest::SetUp();
        // Has to follow the base's SetUp, which installs the fake; otherwise the graph could pick
        // it and nothing would reach the display.
        context().filterInstallation().Remove(FakeRenderer::kClassId);
    }

    // A file that cannot be opened gives an empty vector, which the size checks in the test then
    // catch.
    static std::vector<uint8_t> Read(const std::string& name)
    {
        std::ifstream in(folder_->path() / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<ProbedPacket> Packets() { return ReadPackets(folder_->path() / "packets.csv"); }

    // The part `rect` of the composed display.
    std::vector<uint16_t> Shown(const Rect& rect)
    {
        std::vector<VirtualDisplay::Pixel> screen;
        display().Snapshot(screen);
        std::vector<uint16_t> part;
        // The snapshot is stored row by row, so the pixel (x, y) is at y * width + x. The right
        // and bottom edges are left out, and the rectangle must lie inside the display.
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                part.push_back(screen[size_t(y) * size_t(display().width()) + size_t(x)]);
        return part;
    }

    // Compares RGB565 pixels with RGB565 bytes, low byte first; both must hold `count` pixels. The
    // result is in decibels, higher meaning more alike.
    static double Psnr(const std::vector<uint16_t>& a, const uint8_t* b, size_t count)
    {
        const auto channels = [](uint16_t p) {
            const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, bl = p & 0x1F;
            // The top bits are repeated at the bottom, so full scale stays full scale: 31 gives
            // 248 | 7 = 255 and 63 gives 252 | 3 = 255. That fits the peak of 255 used below.
            return std::array<int32_t, 3> {int32_t(r << 3 | r >> 2), int32_t(g << 2 | g >> 4), int32_t(bl << 3 | bl >> 2)};
        };
        double squares = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto x = channels(a[i]);
            const auto y = channels(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
            for (int c = 0; c < 3; ++c)
                squares += double(x[c] - y[c]) * double(x[c] - y[c]);
        }
        const double mse = squares / double(3 * count);
        // Equal pictures would divide by zero, so 99 takes the place of infinity.
        return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }

    // Hides the fixture's member of the same name: in this class folder_ is the suite's media
    // folder, not the test's data folder.
    static inline std::unique_ptr<TempFolder> folder_;
};

} // namespace

TEST_F(DShowRendererFfmpegTest, H264ReachesTheDisplayAsFfmpegScalesIt)
{
    const std::vector<uint8_t> stream = Read("stream.h264");
    const std::vector<ProbedPacket> packets = Packets();
    ASSERT_EQ(packets.size(), 125u);
    const auto manager = QueryAs<WindowVideoOutputInterface>(Create<InterfaceView>(RendererIds::WindowRenderer, 0));
    ASSERT_TRUE(manager);
    // The destination is 480 by 360, the same 4 to 3 as the picture, inside an area of 480 by 640.
    const VideoWindowParams params = Params({0, 0, 480, 640}, {0, 80, 480, 440});
    ASSERT_EQ(QueryAs<VideoWindowInterface>(manager)->SetWindowParams(&params), 0);

    // ffmpeg's packets as an X-stream, split again into the window renderer.
    const auto file = Create<DataBufferInterface>();
    const auto muxer = Create<XMuxerInterface>();
    ASSERT_TRUE(file && muxer);
    muxer->SetOutput(file.get());
    ASSERT_EQ(muxer->Start(), 0);
    ASSERT_EQ(muxer->AddStream(1, Avc1().get(), nullptr, 0, 0), 0);
    ASSERT_EQ(muxer->BeginData(), 0);
    size_t at = 0;
    for (const ProbedPacket& packet : packets) {
        // The packets lie one after another in the stream, so `at` is the sum of the sizes so far.
        // The check keeps a packet list that does not fit the stream from reading past its end.
        ASSERT_LE(at + size_t(packet.size), stream.size());
        // Only the first packet is marked as a point where decoding can start.
        ASSERT_EQ(muxer->WriteSample(1, stream.data() + at, packet.size, packet.time, at == 0 ? SampleFlags::SyncPoint : 0), 0);
        at += size_t(packet.size);
    }
    ASSERT_EQ(muxer->Finish(), 0);
    muxer->SetOutput(nullptr);
    // Writing left the position at the end, and the splitter has to read from the start.
    QueryAs<SeekableStreamInterface>(file)->Seek(0);
    const auto splitter = Create<XSplitterInterface>();
    ASSERT_EQ(splitter->Open(file.get()), 0);
    QuellarPtr<QuellarSmartArray> streams;
    splitter->GetStreams(streams);
    ASSERT_TRUE(streams && streams->Count() == 1);
    QuellarPtr<> splitStream;
    streams->GetAt(splitStream, 0);
    const QuellarPtr<CountingRelay> relay(new CountingRelay(manager.get()));
    QuellarPtr<MediaFormatInterface> splitType;
    QueryAs<XSplitterStreamInterface>(splitStream)->GetOutputType(splitType);
    // The type goes through the relay to the window renderer before the splitter's stream is
    // connected to it.
    ASSERT_EQ(relay->SetInputType(splitType.get()), 0);
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(splitStream)->ConnectOutput(relay.get()), 0);

    // The display after `count` pictures.
    const auto after = [&](size_t count) {
        // Stops early when the splitter has no more to give; the count checked next then shows how
        // far it got.
        while (relay->samples < count && splitter->ReadNext(nullptr) >= 0) {
        }
        EXPECT_EQ(relay->samples, count);
        Rect shown {};
        manager->GetVideoRect(&shown);
        return std::make_pair(shown, Shown(shown));
    };
    constexpr size_t kCompared = 20;
    // The splitter only moves forward, so the smaller count has to come first.
    const std::vector<uint16_t> earlier = after(kCompared - 10).second;
    const auto [shown, last] = after(kCompared);
    ASSERT_TRUE(HasArea(shown));
    ASSERT_EQ(earlier.size(), last.size());
    // The two pictures must differ, or the comparison at the end could not tell a display that
    // stands still.
    EXPECT_NE(earlier, last);
    // The graph's renderer placed its window over the area: the screen renderer never does.
    const Rect area = display().GetVideoArea();
    // The window covers the whole area of 480 by 640, though the picture inside it is smaller.
    EXPECT_EQ(area.right - area.left, 480);
    EXPECT_EQ(area.bottom - area.top, 640);
    const int32_t width = shown.right - shown.left;
    const int32_t height = shown.bottom - shown.top;

    // ffmpeg scales to the size that was really shown, so the two can be compared pixel by pixel.
    const std::string reference = (folder_->path() / "scaled.rgb565").string();
    RunTool("ffmpeg -nostdin -loglevel error -y -i '" + (folder_->path() / "stream.h264").string() + "' -vf scale="
        + std::to_string(width) + ":" + std::to_string(height) + " -pix_fmt rgb565le -frames:v " + std::to_string(kCompared)
        + " -f rawvideo '" + reference + "'");
    const std::vector<uint8_t> frames = Read("scaled.rgb565");
    const size_t frameBytes = size_t(width) * size_t(height) * 2;
    ASSERT_EQ(frames.size(), frameBytes * kCompared);
    // Picture 20 is at index 19, after 19 whole frames.
    const uint8_t* lastFrame = frames.data() + frameBytes * (kCompared - 1);
    // 30 dB is a mean squared error of about 65, or some 8 steps of 255 a channel, which leaves
    // room for another scaler's rounding.
    EXPECT_GE(Psnr(last, lastFrame, size_t(width) * size_t(height)), 30.0);
    // The picture ten earlier must miss the same limit, which shows that the limit can tell one
    // picture from another.
    EXPECT_LT(Psnr(earlier, lastFrame, size_t(width) * size_t(height)), 30.0);
}
