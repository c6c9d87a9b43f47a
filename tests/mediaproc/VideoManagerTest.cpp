/*
 * Drives the video manager with hand-set clocks and a recording downstream, then reads the outcome
 * from the recorded pictures and the status line. Most tests connect the manager without its
 * worker thread, set a state, hand over samples and call the worker pass themselves, which makes
 * repeats and waits repeatable. Samples arrive either in frames lent from the manager's pool or in
 * outside memory that has to be copied. Two clocks are involved: the media clock that the tests
 * write to, and the fixture's manual clock, which the stall checks and arrival times use. The last
 * test closes the loop through a real H.264 decoder that takes the manager's advice on dropping.
 */
#include "codecs/h264/QuellarH264Decoder.h"
#include "mediaproc/video/MediaVideoManager.h"
#include "tests/mediaproc/FakeCanvas.h"
#include "tests/media/FakeHandlers.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The media clock, set by the test: media time, system time and the master renderer.
class FakeClock final
    : public ObjectBase
    , public MediaClockInterface {
public:
    FakeClock()
        : MediaClockInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == MediaClockInterface::kId ? static_cast<MediaClockInterface*>(this) : nullptr;
    }
    ResultCode SetState(int32_t) override { return 0; }
    // The clock reports Playing whatever state it is given, so only the manager's own state varies
    // in these tests.
    int32_t GetState() override { return ClockState::Playing; }
    ResultCode ResetTime() override { return 0; }
    int32_t SetTimeIfUnset(Ticks) override { return 1; }
    Ticks GetSystemTime() override { return systemTime; }
    Ticks GetTime() override { return mediaTime; }
    ResultCode SetTime(Ticks time) override
    {
        // The time is noted but mediaTime stays as it was: a manager that sets the clock cannot
        // disturb the times a test has chosen.
        timesSet.push_back(time);
        return 0;
    }
    ResultCode SetClockSource(InterfaceView* source) override
    {
        // Kept as a plain pointer without a reference, so whoever sets the master has to keep it
        // alive.
        master = source;
        return 0;
    }
    InterfaceView* GetClockSource() override { return master; }
    ResultCode SetAuxValue(uint32_t) override { return 0; }
    uint32_t GetAuxValue() override { return 0; }
    Ticks GetTransitionElapsed() override { return 0; }
    ResultCode StartTransition() override { return 0; }
    Ticks GetTransitionTime() override { return 0; }

    // Neither time runs by itself; both stand still until a test writes a new value.
    Ticks mediaTime = 0;
    Ticks systemTime = 0;
    InterfaceView* master = nullptr;
    std::vector<Ticks> timesSet;
};

// A downstream that records every picture with the address it came from, and optionally asks
// for repaints (FilterReadyInterface answering "changed").
class RecordingDownstream final
    : public ObjectBase
    , public MediaReceiverInterface
    , public FilterReadyInterface {
public:
    // The bytes are copied on arrival because a pool frame may be filled again later. The address
    // is kept for comparison and should not be read through.
    struct Picture {
        const uint8_t* address;
        std::vector<uint8_t> bytes;
        Ticks time;
        uint32_t flags;
        // The kernel clock when it arrived.
        Ticks shownAt;
    };

    RecordingDownstream()
        : MediaReceiverInterface(ownRefBlock())
        , FilterReadyInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == kAnyInterfaceId || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId)
            return static_cast<MediaReceiverInterface*>(this);
        // The interface is offered according to the flag at the moment of asking. Tests raise the
        // flag after connecting, so a manager that remembered an earlier refusal would never
        // repeat a picture here.
        if (id == FilterReadyInterface::kId && wantsRepaints)
            return static_cast<FilterReadyInterface*>(this);
        return nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface*) override
    {
        ++typesSet;
        return 0;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        // A null pointer or an empty size is recorded with no bytes, so tests that read bytes[0]
        // rely on a real picture having come.
        pictures.push_back({data, data && size > 0 ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(),
            start, flags, ProcessServices()->GetTime()});
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    int32_t IsReady() override { return 0; }

    bool wantsRepaints = false;
    int typesSet = 0;
    std::vector<Picture> pictures;
};

class ReadinessRecorder final
    : public ObjectBase
    , public DataLackStateInterface {
public:
    ReadinessRecorder()
        : DataLackStateInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == DataLackStateInterface::kId ? static_cast<DataLackStateInterface*>(this)
                                                                          : nullptr;
    }
    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    ResultCode AddLack1(int32_t) override { return 0; }
    ResultCode AddLack2(int32_t) override { return 0; }
    ResultCode AddLack3(int32_t value) override
    {
        // The values are added up, so a renderer that joins with +1 and leaves with -1 brings the
        // count back to 0.
        videoCount += value;
        return 0;
    }
    ResultCode SetEnded(int32_t value) override
    {
        ended = value;
        return 0;
    }
    int32_t videoCount = 0;
    int32_t ended = 0;
};

// An upstream stream offering one output type; records what it was connected to.
class FakeStream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface {
public:
    explicit FakeStream(MediaFormatInterface* type)
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , type_(type)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == kAnyInterfaceId || id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        return nullptr;
    }
    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override
    {
        // A plain pointer, compared for identity and never called through; holding a reference
        // here could tie the stream and the manager together.
        connected = downstream;
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = type_;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        // No list is offered: the one type can be had through GetOutputType alone.
        out = nullptr;
        return out;
    }

    MediaReceiverInterface* connected = nullptr;

private:
    QuellarPtr<MediaFormatInterface> type_;
};

// The frame time of the tests in ticks of 100 ns: 400,000 are 40 ms, or 25 pictures a second.
constexpr Ticks T = 400'000;

// Widens byte by byte, which is right for ASCII text and for nothing beyond it.
std::u16string U(const char* text)
{
    return std::u16string(text, text + std::strlen(text));
}

uint32_t Adler32(const std::vector<uint8_t>& bytes)
{
    // framecrc starts the sums at 0, not at zlib's 1.
    uint32_t a = 0, b = 0;
    // The second sum takes the first after its update, so the order of the two lines matters.
    // Bytes 1 and 2 give a = 1, b = 1, then a = 3, b = 4, and the result is 0x00040003; zlib's
    // start would give 0x00060004.
    for (uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Holds one manager with its surroundings. SetUp creates the manager and the 96 x 64 picture type
// but connects nothing, so tests can also look at an unconnected manager; those that need a stream
// call Connect and then SetState.
class VideoManagerTest : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        // Added to the base fixture's classes before initialization, so that an image surface can
        // be created; the snapshot is later asked for this interface.
        registry.Register<TestImage>(ImageSurfaceInterface::kId, 0);
    }

    void SetUp() override
    {
        MediaprocFixture::SetUp();
        manager = Create<VideoHandlerInterface>();
        ASSERT_TRUE(manager);
        // The concrete class is needed to call OnThread directly. This pointer holds no reference
        // and is valid as long as manager is.
        object = static_cast<MediaVideoManager*>(manager.get());
        picture = Picture(96, 64);
        type = PlanarType(picture);
    }

    void TearDown() override
    {
        // Our references go before the base fixture is torn down. The manager comes first, while
        // the clock and the downstream it was given still exist; object and downstream must not be
        // used afterwards.
        manager = nullptr;
        type = nullptr;
        mediaClock = nullptr;
        downstreamView = nullptr;
        MediaprocFixture::TearDown();
    }

    // Threadless, with the fake clock, a recording downstream and the planar input type.
    void Connect(uint8_t threadless = 1)
    {
        // Leaves the state alone: each test chooses when to call SetState, and some deliver
        // samples before it.
        manager->SetThreadless(threadless);
        manager->SetClock(mediaClock.get());
        manager->SetInputType(type.get());
        QueryAs<MediaOutputConnectInterface>(manager)->ConnectOutput(downstreamView.get());
    }

    void SetState(int32_t state) { QueryAs<MediaStateInterface>(manager)->SetState(state); }
    std::u16string Status() { return StatusOf(manager.get()); }
    // Narrows the status for gtest's failure messages, which is lossless as long as the line is
    // plain ASCII.
    std::string Status8()
    {
        const std::u16string text = Status();
        return std::string(text.begin(), text.end());
    }
    bool StatusHas(const char* part) { return Status().find(U(part)) != std::u16string::npos; }

    // Fills the whole frame, any padding included, with one value, so the first byte of a recorded
    // picture tells which sample it came from.
    std::vector<uint8_t> Filled(uint8_t value) { return std::vector<uint8_t>(size_t(picture.frameSize), value); }
    void ReceiveCopy(uint8_t value, Ticks time, uint32_t flags = 0)
    {
        // The buffer dies when this returns, and it lies outside the pool, so a picture shown
        // later can only come from the manager's copy.
        const auto bytes = Filled(value);
        manager->Receive(bytes.data(), int32_t(bytes.size()), time, flags);
    }
    QuellarPtr<MediaSampleInterface> Lend()
    {
        QuellarPtr<> buffer;
        // Starts at a value other than 0, so the check below proves that Request4 wrote the flags
        // and did not just leave them.
        uint32_t flags = 7;
        EXPECT_EQ(QueryAs<MediaReceiverExInterface>(manager)->Request4(buffer, picture.frameSize, nullptr, &flags), 0);
        EXPECT_EQ(flags, 0u);
        return QueryAs<MediaSampleInterface>(buffer);
    }
    // Makes one worker pass on the calling thread, which lets a threadless manager repeat pictures
    // at moments the test picks.
    int32_t Pass() { return object->OnThread(nullptr, ThreadClient::kPhaseRunning); }

    QuellarPtr<VideoHandlerInterface> manager;
    MediaVideoManager* object = nullptr;
    VideoPictureRecord picture {};
    QuellarPtr<MediaTypeInterface> type;
    QuellarPtr<FakeClock> mediaClock {new FakeClock};
    // Declared before downstreamView because members are initialized in this order and the view is
    // built from this pointer. The view owns the object; this pointer only reaches its records.
    RecordingDownstream* downstream = new RecordingDownstream;
    QuellarPtr<MediaReceiverInterface> downstreamView {static_cast<MediaReceiverInterface*>(downstream)};
};

} // namespace

TEST(VideoPacing, ConstantsFromThePeriod)
{
    // Periods of zero or less fall back to 400,000. Up to the cap of 5,000,000 the greatest
    // lateness is nine periods: 9 * 400,000 = 3,600,000, while nine times 1,000,000 is cut. At
    // 1,666,667 three periods are 5,000,001, just over the cap, and the slope becomes 0.
    struct Case {
        Ticks period;
        Ticks expectedPeriod;
        Ticks maxLateness;
        int32_t slope;
    } const cases[] = {
        {400'000, 400'000, 3'600'000, 20},
        {1'000'000, 1'000'000, 5'000'000, 25},
        {0, 400'000, 3'600'000, 20},
        {-1, 400'000, 3'600'000, 20},
        // The cap lies at or below 3T: no middle band, no division by zero or a negative span.
        {1'666'667, 1'666'667, 5'000'000, 0},
        {100'000'000, 100'000'000, 5'000'000, 0},
    };
    for (const Case& c : cases) {
        const auto constants = VideoTimingConstants::From(c.period);
        EXPECT_EQ(constants.period, c.expectedPeriod) << c.period;
        EXPECT_EQ(constants.maxLateness, c.maxLateness) << c.period;
        EXPECT_EQ(constants.slope, c.slope) << c.period;
    }
}

TEST(VideoPacing, LatenessWeightsAndWaits)
{
    const auto constants = VideoTimingConstants::From(T);
    // Between 3T and the greatest lateness the expected weights equal (lateness - 3T) * slope /
    // 2^18, cut to whole numbers: 1,200,000 * 20 gives 91 and 2,400,000 * 20 gives 183. One tick
    // beyond the band the weight jumps to the full 192.
    EXPECT_EQ(LatenessWeight(2'400'000, constants), 91);
    EXPECT_EQ(LatenessWeight(3 * T, constants), 0);
    EXPECT_EQ(LatenessWeight(3 * T - 1, constants), 0);
    EXPECT_EQ(LatenessWeight(3'600'000, constants), 183);
    EXPECT_EQ(LatenessWeight(3'600'001, constants), 192);
    // A picture that is early weighs 0, so the rate decays by a quarter: (3 * 100 + 0) / 4 = 75.
    EXPECT_EQ(NextDropRate(100, -5'000'000, constants), 75);

    // The values on both sides of 10 ms pin the rounding: 100,000 ticks wait 9 ms, one tick more
    // waits 10, and the shortest lead still waits 1 ms.
    EXPECT_EQ(PresentWaitMs(100'000), 9);
    EXPECT_EQ(PresentWaitMs(100'001), 10);
    EXPECT_EQ(PresentWaitMs(1), 1);
    EXPECT_EQ(PresentWaitMs(0), 10) << "held without a lead";

    // The first 62.5 ms of a lead are taken off: 10,000,000 - 625,000 = 9,375,000. A lead of more
    // than one second counts as none, so a stream with a jump in its times is not waited for.
    EXPECT_EQ(LooseLead(625'000), 0);
    EXPECT_EQ(LooseLead(625'001), 1);
    EXPECT_EQ(LooseLead(-3'000'000), 0);
    EXPECT_EQ(LooseLead(10'000'000), 9'375'000);
    EXPECT_EQ(LooseLead(10'000'001), 0);
}

TEST(VideoPacing, ArgbToYuv)
{
    // The result holds alpha, V, U and Y from the top byte down, with alpha passed through
    // unchanged. Black gives Y 0 and white Y 255, both with the neutral chroma 0x80.
    EXPECT_EQ(ArgbToYuv(0xFF000000u), 0xFF808000u);
    EXPECT_EQ(ArgbToYuv(0x00FFFFFFu), 0x008080FFu);
    // Pure red drives V past 255: it is clamped, not wrapped.
    EXPECT_EQ(ArgbToYuv(0xFFFF0000u), 0xFFFF5B4Cu);
    EXPECT_EQ(ArgbToYuv(0x800000FFu), 0x8066EE1Cu);
}

TEST_F(VideoManagerTest, NewManagerStatusAndClassInfo)
{
    EXPECT_EQ(Status(), U("Pool: 0 Queue: 0 Still: 0 OpMode:  C TS-Mode: 1 Underflow! Troubles factor: 0%, skipped: "));
    EXPECT_EQ(manager->CanProvideClock(), 1);
    EXPECT_EQ(manager->IsBehindClock(), 1);
    EXPECT_EQ(manager->HasStarted(), 0);
    EXPECT_EQ(QueryAs<MediaPositionInterface>(manager)->GetPosition(), 0);
    // An unconnected manager answers with the largest 32-bit value in both places, so the
    // variables start at 0 to show that they were written.
    int32_t a = 0, b = 0;
    EXPECT_EQ(QueryAs<MediaReceiverExInterface>(manager)->Request2(&a, &b), 0);
    EXPECT_EQ(a, 0x7FFFFFFF);
    EXPECT_EQ(b, 0x7FFFFFFF);
}

TEST_F(VideoManagerTest, TimingModesAndSecondaryStreamsCannotProvideTheClock)
{
    for (int32_t mode : {3, 4}) {
        manager->SetMode(mode);
        EXPECT_EQ(manager->CanProvideClock(), 0) << mode;
    }
    manager->SetMode(1);
    manager->SetSecondary(1);
    EXPECT_EQ(manager->CanProvideClock(), 0);
}

TEST_F(VideoManagerTest, TroublesSkippedFramesAndTheAlarm)
{
    // Every drop adds 10 %, so ten drops stand at exactly 100 % and the eleventh raises the alarm.
    // Taking the alarm clears it and sets the factor to -600 %, which is why the second question
    // answers 0.
    auto advisor = QueryAs<FrameDropAdvisorInterface>(manager);
    advisor->OnDropped();
    EXPECT_TRUE(StatusHas("Troubles factor: 10%, skipped: ")) << "2,560 without the -256";
    for (int i = 0; i < 9; ++i)
        advisor->OnDropped();
    EXPECT_EQ(advisor->TakeDropAlarm(), 0) << "exactly 100 % is not above it";
    advisor->OnDropped();
    EXPECT_EQ(advisor->TakeDropAlarm(), 1);
    EXPECT_TRUE(StatusHas("Troubles factor: -600%, skipped: "));
    EXPECT_EQ(advisor->TakeDropAlarm(), 0);

    // Shown frames lower the troubles, never below -600 %; the line ends with the skipped share
    // (11 of 16) and count.
    Connect();
    // Mode 3 shows pictures without regard to the clock, so all five count as shown: 11 / (11 + 5)
    // is 68.75 %, printed as 68. The factor is already at its floor and stays there.
    manager->SetMode(3);
    SetState(2);
    for (int i = 0; i < 5; ++i)
        ReceiveCopy(uint8_t(i), i * T);
    EXPECT_TRUE(StatusHas("Troubles factor: -600%, skipped: 68% (11 dropped)")) << Status8();
}

TEST_F(VideoManagerTest, SustainedLatenessDropsAtTheFullRate)
{
    Connect();
    SetState(2);
    // Puts the clock so far ahead that every sample below exceeds the greatest lateness and gets
    // the full weight.
    mediaClock->mediaTime = 1'000'000'000'000;
    Ticks time = 0;
    // From a rate of 0 the average climbs 48, 84, 111, 131 and so on, and reaches 189 at the
    // sixteenth late sample; forty leave room to settle.
    for (int i = 0; i < 40; ++i)
        ReceiveCopy(1, time += T);
    DropAdvice advice;
    QueryAs<FrameDropAdvisorInterface>(manager)->ShouldDrop(&advice);
    // (3r + 192) / 4, truncating, settles at 189: the nearest the average gets to the full rate.
    EXPECT_EQ(advice.lateness, 189);
    const size_t before = downstream->pictures.size();
    // The rate counts in 256ths, so over 256 samples a rate of 189 means about 189 drops and 67
    // pictures shown.
    for (int i = 0; i < 256; ++i)
        ReceiveCopy(1, time += T);
    const auto shown = int32_t(downstream->pictures.size() - before);
    EXPECT_NEAR(256 - shown, 189, 1) << "about three of every four frames dropped";

    // Timing mode 3 neither waits nor drops, however late.
    manager->SetMode(3);
    const size_t count = downstream->pictures.size();
    for (int i = 0; i < 8; ++i)
        ReceiveCopy(2, 0);
    EXPECT_EQ(downstream->pictures.size(), count + 8);
}

TEST_F(VideoManagerTest, LooseModePresentsAtOnceForTheMasterRenderer)
{
    Connect();
    manager->SetMode(4);
    SetState(2);
    // Makes the node this manager feeds the clock's source. The sample below is 5 s ahead of a
    // clock at 0 and would otherwise have to wait or be judged by its lead.
    mediaClock->master = downstreamView.get();
    ReceiveCopy(1, 50'000'000) ; // far ahead, but the clock follows this stream
    ASSERT_EQ(downstream->pictures.size(), 1u);
    EXPECT_TRUE(StatusHas(" Turbo"));
    mediaClock->master = nullptr;
    // With the media time at 0 a sample's time is its lead. Both leads fall where LooseLead gives
    // 0, one at the lower limit and one beyond the upper, so neither is waited for.
    ReceiveCopy(2, 625'000);      // at most 62.5 ms early
    ReceiveCopy(3, 20'000'000);   // more than 1 s early
    EXPECT_EQ(downstream->pictures.size(), 3u);
    EXPECT_FALSE(StatusHas(" Turbo"));
}

TEST_F(VideoManagerTest, DirectPlacementIsQueuedWithoutACopy)
{
    Connect();
    manager->SetMode(3);
    SetState(2);
    // Lending, filling and delivering the same address is the path a decoder takes. The manager
    // has to recognize the address as its own pool frame and queue that frame as it is.
    auto first = Lend();
    std::memset(first->GetData(), 0x11, size_t(picture.frameSize));
    const uint8_t* firstAddress = first->GetData();
    manager->Receive(firstAddress, picture.frameSize, 0, 0);
    EXPECT_TRUE(StatusHas("Queue: 1 Still: 1"));
    // Gives up the test's reference, so that from here on the frame is kept alive by the manager
    // alone.
    first = nullptr;
    auto second = Lend();
    std::memset(second->GetData(), 0x22, size_t(picture.frameSize));
    manager->Receive(second->GetData(), picture.frameSize, T, 0);
    ASSERT_EQ(downstream->pictures.size(), 1u);
    EXPECT_EQ(downstream->pictures[0].address, firstAddress) << "shown from the pool frame itself";
    EXPECT_EQ(downstream->pictures[0].bytes[0], 0x11);
    EXPECT_EQ(downstream->pictures[0].flags, 0u);
    // With the pool peak at 2 and no copies, the still frame is released.
    EXPECT_TRUE(StatusHas("Pool: 2 Queue: 1 Still: 0 OpMode:  A")) << Status8();
}

// Reference pictures the decoder still holds wait in the queue until three more arrive; at the
// end of the stream none come, and every one of them is shown all the same.
TEST_F(VideoManagerTest, TheEndOfTheStreamShowsEveryQueuedPicture)
{
    Connect();
    manager->SetMode(3);
    SetState(2);
    // These references stand for a decoder that still predicts from the pictures. They last to the
    // end of the test, so the pictures shown at the end of the stream are still held at that
    // moment.
    std::vector<QuellarPtr<MediaSampleInterface>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(Lend());
        std::memset(held.back()->GetData(), 0x11 * (i + 1), size_t(picture.frameSize));
        manager->Receive(held.back()->GetData(), picture.frameSize, i * T, SampleFlags::ReferencePicture);
    }
    EXPECT_TRUE(downstream->pictures.empty());
    manager->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
    ASSERT_EQ(downstream->pictures.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(downstream->pictures[size_t(i)].bytes[0], 0x11 * (i + 1)) << i;
}

TEST_F(VideoManagerTest, ASampleRunningPastItsPoolFrameIsCopied)
{
    Connect();
    manager->SetMode(3);
    SetState(2);
    auto lent = Lend();
    // The start lies inside the lent frame, but a full picture from there ends 16 bytes past the
    // size asked for. Direct placement needs the whole sample to fit, not just its first byte.
    const uint8_t* inside = lent->GetData() + 16;
    manager->Receive(inside, picture.frameSize, 0, 0);
    EXPECT_TRUE(StatusHas("Queue: 0 Still: 1 OpMode:  C")) << "not placed in the frame it overruns";
    EXPECT_EQ(downstream->pictures.size(), 1u);
}

TEST_F(VideoManagerTest, StillFrameIsReplacedOnlyWhenRepeatableOrFarAway)
{
    Connect();
    downstream->wantsRepaints = true;
    ReceiveCopy(1, 0);
    ReceiveCopy(2, 10'000'000);
    SetState(1);
    // Clears the record, asks for a refresh and makes one pass, so what comes back is the current
    // still frame. Its first byte is the fill value of the sample; -1 means nothing was shown.
    auto shownNow = [&] {
        downstream->pictures.clear();
        manager->RequestRefresh(nullptr);
        Pass();
        return downstream->pictures.empty() ? -1 : int(downstream->pictures.back().bytes[0]);
    };
    EXPECT_EQ(shownNow(), 1) << "a sample within 5 s keeps the still frame";
    EXPECT_EQ(downstream->pictures.back().flags, VideoFrameFlags::HeldElsewhere | VideoFrameFlags::PausedRepeat);
    SetState(0);
    // The still frame is from time 0. The sample at 10,000,000 was 1 s away and left it in place;
    // this one is 6 s away and replaces it.
    ReceiveCopy(3, 60'000'000);
    SetState(1);
    EXPECT_EQ(shownNow(), 3) << "more than 5 s away";
    SetState(0);
    // Only one tick after the still frame, so distance cannot be the reason for the change; the
    // Repeatable flag is.
    ReceiveCopy(4, 60'000'001, VideoFrameFlags::Repeatable);
    SetState(1);
    EXPECT_EQ(shownNow(), 4) << "a repeatable picture always replaces it";
}

TEST_F(VideoManagerTest, SamplesWithoutPicturesOnlyFeedTheMeter)
{
    Connect();
    SetState(2);
    const auto bytes = Filled(5);
    // Two ways to carry no picture: real bytes marked Skip, and no bytes at all. Neither may take
    // a pool frame, enter the queue or become the still frame.
    manager->Receive(bytes.data(), int32_t(bytes.size()), 0, SampleFlags::Skip);
    manager->Receive(nullptr, 0, 0, 0);
    EXPECT_TRUE(downstream->pictures.empty());
    EXPECT_TRUE(StatusHas("Pool: 0 Queue: 0 Still: 0"));
}

TEST_F(VideoManagerTest, AudioWaitAsksTheMasterAtMostTenTimes)
{
    Connect();
    SetState(2);
    FakeAudioHandler::Make();
    // The raw pointer reads the counters, while the smart pointer on the next line keeps the
    // handler alive.
    auto* fake = FakeAudioHandler::made.back();
    auto audio = QuellarPtr<AudioHandlerInterface>(static_cast<AudioHandlerInterface*>(fake));
    manager->SetClockProvider(audio.get());
    // With sound that never flows, the wait has to end by its own limit, which is the ten
    // questions counted below.
    FakeAudioHandler::options.audioFlowing = 0;
    manager->Receive(nullptr, 0, 0, 0);
    EXPECT_EQ(fake->record.flowQuestions, 10);
    FakeAudioHandler::options.audioFlowing = 1;
    manager->Receive(nullptr, 0, 0, SampleFlags::Skip);
    EXPECT_EQ(fake->record.flowQuestions, 11) << "flowing: asked once";
    manager->SetMode(3);
    manager->Receive(nullptr, 0, 0, 0);
    EXPECT_EQ(fake->record.flowQuestions, 11) << "not in timing mode 3";
    // Detaches the handler before the local reference to it goes. The options are static and
    // shared with other tests, so they are put back to their defaults as well.
    manager->SetClockProvider(nullptr);
    FakeAudioHandler::options = {};
}

TEST_F(VideoManagerTest, PoolKeepsTwoFreeFrames)
{
    Connect();
    {
        // Holding all five at once forces five separate frames. They come back to the pool when
        // this block ends, and the next sample finds the surplus and trims it to two.
        std::vector<QuellarPtr<MediaSampleInterface>> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(Lend());
        EXPECT_TRUE(StatusHas("Pool: 5"));
    }
    ReceiveCopy(1, 0);
    // The blank after the 2 keeps a count such as 20 from matching.
    EXPECT_TRUE(StatusHas("Pool: 2 ")) << Status8();
}

TEST_F(VideoManagerTest, ShowColourMakesAPlanarColourFrame)
{
    Connect();
    downstream->wantsRepaints = true;
    // Black with alpha 0. The colour shows up as Y 0 and U and V 128 in the planes, and the zero
    // alpha as the Transparent flag, since the planes have no room for it.
    const uint32_t clear = 0x00000000u;
    EXPECT_EQ(manager->ShowColour(&clear), 1);
    SetState(1);
    Pass();
    ASSERT_EQ(downstream->pictures.size(), 1u);
    const auto& shown = downstream->pictures[0];
    EXPECT_EQ(shown.bytes[0], 0);
    EXPECT_EQ(shown.bytes[size_t(picture.uOffset)], 128);
    EXPECT_EQ(shown.bytes[size_t(picture.vOffset)], 128);
    EXPECT_EQ(shown.flags, VideoFrameFlags::HeldElsewhere | VideoFrameFlags::PausedRepeat | VideoFrameFlags::Transparent);
}

TEST_F(VideoManagerTest, BlackFrameWhileNothingWasDelivered)
{
    // Threaded: a threadless manager counts as having delivered already. The test makes the
    // passes itself; the worker may make some too, all under the manager's lock.
    Connect(0);
    SetState(2);
    Pass();
    EXPECT_TRUE(StatusHas("Still: 1"));
    // Moves just past one frame time before asking for the refresh, so that the repeat is due.
    mediaClock->systemTime += T + 1;
    manager->RequestRefresh(nullptr);
    Pass();
    ASSERT_FALSE(downstream->pictures.empty());
    const auto& shown = downstream->pictures[0];
    EXPECT_EQ(shown.bytes[0], 0);
    EXPECT_EQ(shown.bytes[size_t(picture.uOffset)], 128);
    EXPECT_EQ(shown.bytes[size_t(picture.vOffset)], 128);
    // The black frame made for want of a picture is opaque, unlike a colour frame with alpha 0.
    EXPECT_EQ(shown.flags & VideoFrameFlags::Transparent, 0u);
}

TEST_F(VideoManagerTest, PausedPictureIsRepeatedAtMostEveryFrameTime)
{
    Connect();
    downstream->wantsRepaints = true;
    ReceiveCopy(7, 0);
    SetState(1);
    Pass();
    ASSERT_EQ(downstream->pictures.size(), 1u);
    EXPECT_EQ(downstream->pictures[0].flags, VideoFrameFlags::HeldElsewhere | VideoFrameFlags::PausedRepeat);
    // One tick short of a frame time nothing is repeated; the single tick added next makes it
    // exactly T, and the repeat is due.
    mediaClock->systemTime += T - 1;
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 1u);
    mediaClock->systemTime += 1;
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 2u);
    manager->SetHold(1);
    // Ten frame times are long enough for a repeat, so it is the hold that prevents it.
    mediaClock->systemTime += 10 * T;
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 2u) << "held";
    // The state changes while the hold is still on. Lifting the hold first would leave an overdue
    // repeat in the paused state.
    SetState(3);
    manager->SetHold(0);
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 2u) << "not repeated in state 3";
}

TEST_F(VideoManagerTest, RunningRepeatsSlowDownWhileTimedPicturesAreRecent)
{
    Connect();
    downstream->wantsRepaints = true;
    manager->SetMode(3);
    SetState(2);
    ReceiveCopy(7, 0, VideoFrameFlags::Repeatable);
    ASSERT_EQ(downstream->pictures.size(), 1u);
    // The timed picture came at system time 0. At 4T + 1 the slow rhythm allows the first repeat,
    // and at 8T + 2 another 4T + 1 have passed.
    mediaClock->systemTime = 4 * T + 1;
    EXPECT_EQ(Pass(), ThreadClient::kAgain);
    ASSERT_EQ(downstream->pictures.size(), 2u) << "every 4T while the last timed picture is recent";
    EXPECT_EQ(downstream->pictures[1].flags, VideoFrameFlags::HeldElsewhere);
    mediaClock->systemTime = 8 * T + 2;
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 3u);
    // The step is now only T + 1, too short for the slow rhythm. A repeat here shows that the
    // faster one applies, the timed picture being 9T + 3 old.
    mediaClock->systemTime += T + 1;
    Pass();
    EXPECT_EQ(downstream->pictures.size(), 4u) << "every T once it is older than 8T";
}

TEST_F(VideoManagerTest, LooseModeWhilePausedKeepsOnlyTheHead)
{
    Connect();
    auto readiness = QuellarPtr<ReadinessRecorder>(new ReadinessRecorder);
    manager->SetClockUser(readiness.get());
    // Joining a clock user counts one video stream; leaving at the end of the test takes it off
    // again.
    EXPECT_EQ(readiness->videoCount, 1);
    manager->SetMode(4);
    SetState(2);
    mediaClock->master = downstreamView.get();
    std::vector<QuellarPtr<MediaSampleInterface>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(Lend());
        std::memset(held.back()->GetData(), i + 1, size_t(picture.frameSize));
        // The decoder keeps the pictures as references.
        manager->Receive(held.back()->GetData(), picture.frameSize, i * T, VideoFrameFlags::HeldElsewhere);
    }
    EXPECT_TRUE(StatusHas("Queue: 3")) << "held heads wait for a fourth frame";
    // Pausing cuts the queue from three pictures to the first, which is shown but stays queued.
    SetState(1);
    Pass();
    EXPECT_TRUE(StatusHas("Queue: 1"));
    ASSERT_EQ(downstream->pictures.size(), 1u);
    EXPECT_EQ(downstream->pictures[0].bytes[0], 1);

    // Running again, the end of the stream releases the queued head although the test still holds
    // its frame; without that the last picture would wait for followers that never come.
    SetState(2);
    manager->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
    EXPECT_EQ(readiness->ended, 1);
    EXPECT_EQ(downstream->pictures.size(), 2u) << "the head is presented at the end";
    EXPECT_TRUE(StatusHas("Queue: 0"));
    manager->SetClockUser(nullptr);
    EXPECT_EQ(readiness->videoCount, 0);
}

TEST_F(VideoManagerTest, CheckStallAgainstBothWindows)
{
    // The answer -1 means there is nothing to judge yet: before connecting, and right after a
    // flush. Later 1 means a picture came within the window and 0 that none did.
    EXPECT_EQ(manager->CheckStall(0), -1);
    Connect();
    manager->Flush();
    EXPECT_EQ(manager->CheckStall(0), -1);
    clock.Advance(2001);
    EXPECT_EQ(manager->CheckStall(0), 0);
    ReceiveCopy(1, 0);
    EXPECT_EQ(manager->CheckStall(0), 1);
    // At 2,001 ms the short window has run out and the long one has not. Another 8,000 ms make
    // 10,001, past the long window too.
    clock.Advance(2001);
    EXPECT_EQ(manager->CheckStall(0), 0);
    EXPECT_EQ(manager->CheckStall(1), 1);
    clock.Advance(8000);
    EXPECT_EQ(manager->CheckStall(1), 0);
    // The windows are compared at the time of the question, so widening the first to 20,000 ms
    // turns the same 10,001 ms back into a 1.
    manager->SetStallWindows(20'000, 30'000);
    EXPECT_EQ(manager->CheckStall(0), 1);
}

TEST_F(VideoManagerTest, HoldedStateWaitsForOneWorkerPass)
{
    Connect(0);
    SetState(3);
    EXPECT_EQ(QueryAs<MediaStateInterface>(manager)->GetState(), 3);
    // Without a worker there is no pass to wait for, so a wait here would hang the test.
    manager->SetThreadless(1);
    SetState(3) ; // no worker: returns without waiting
    SetState(0);
}

// Ten testsrc2 pictures enter in timing mode 3, the first decoded into a pool frame, the rest
// copied, then the end of the stream; ffmpeg's framecrc checks every one shown.
TEST_F(VideoManagerTest, PicturesMatchFfmpegChecksums)
{
    const auto frames = ReadFixture("video/testsrc2-10.yuv");
    const size_t frameBytes = 96 * 64 * 3 / 2;
    ASSERT_EQ(frames.size(), 10 * frameBytes);
    std::vector<uint32_t> expected;
    std::ifstream crc(std::string(QUELLAR_MEDIAPROC_FIXTURES) + "/video/testsrc2-10.framecrc");
    for (std::string line; std::getline(crc, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The checksum is the last field starting with 0x, so the fields before it do not matter.
        // std::stoul accepts the prefix in base 16.
        expected.push_back(uint32_t(std::stoul(line.substr(line.rfind("0x")), nullptr, 16)));
    }
    ASSERT_EQ(expected.size(), 10u);

    Connect();
    manager->SetMode(3);
    SetState(2);
    for (int i = 0; i < 10; ++i) {
        PlanarPicture planar = MakePlanarPicture(picture);
        planar.Fill(std::vector<uint8_t>(frames.begin() + i * frameBytes, frames.begin() + (i + 1) * frameBytes));
        // All ten pictures lie within 0.36 s, and a plain sample that close leaves an existing
        // still frame in place. The last is marked Repeatable so that it can replace it, as the
        // snapshot below is compared with the last picture.
        const uint32_t flags = i == 9 ? VideoFrameFlags::Repeatable : 0;
        if (i == 0) {
            auto lent = Lend();
            std::memcpy(lent->GetData(), planar.bytes.data(), planar.bytes.size());
            manager->Receive(lent->GetData(), picture.frameSize, 0, flags);
        } else {
            manager->Receive(planar.bytes.data(), picture.frameSize, i * T, flags);
        }
    }
    manager->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
    ASSERT_EQ(downstream->pictures.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // The checksums cover packed planes, so the visible samples are gathered without padding:
        // all of Y, then U, then V. Summing the recorded bytes directly would take in the padding
        // and any other plane order.
        PlanarPicture shown = MakePlanarPicture(picture);
        shown.bytes = downstream->pictures[size_t(i)].bytes;
        std::vector<uint8_t> planes;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                planes.push_back(shown.Y(x, y));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                planes.push_back(shown.U(x, y));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                planes.push_back(shown.V(x, y));
        EXPECT_EQ(Adler32(planes), expected[size_t(i)]) << "picture " << i;
    }

    QuellarPtr<> snapshot;
    ASSERT_EQ(QueryAs<VideoSnapshotInterface>(manager)->GetSnapshot(snapshot), 0);
    auto image = QueryAs<ImageSurfaceInterface>(snapshot);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetWidth(), 96);
    ASSERT_EQ(image->GetHeight(), 64);
    const auto reference = ReadFixture("video/testsrc2-10.last.bgra");
    ASSERT_EQ(reference.size(), size_t(96 * 64 * 4));
    int worst = 0;
    for (int y = 0; y < 64; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(image->GetScanline(y));
        // The bound is 96 * 4 = 384 bytes, one row of 32-bit pixels. Every fourth byte is left
        // out, as it holds no colour.
        for (int x = 0; x < 96 * 3 + 96; ++x) {
            if (x % 4 == 3)
                continue;
            worst = std::max(worst, std::abs(int(row[x]) - int(reference[size_t(y * 96 * 4 + x)])));
        }
    }
    EXPECT_LE(worst, 3);

    // The size comes as two little-endian 32-bit numbers, width first and then height.
    uint8_t size[8];
    QueryAs<VideoSnapshotInterface>(manager)->GetPictureSize(size);
    EXPECT_EQ(LE::U32(size), 96u);
    EXPECT_EQ(LE::U32(size + 4), 64u);
}

TEST_F(VideoManagerTest, OpenConnectsASecondaryStreamToItsPeer)
{
    auto stream = QuellarPtr<MediaOutputConnectInterface>(static_cast<MediaOutputConnectInterface*>(new FakeStream(type.get())));
    auto* fake = static_cast<FakeStream*>(stream.get());
    // The refusal has to come before the stream is touched: its connected pointer stays null.
    EXPECT_EQ(manager->Open(stream.get()), -1) << "a primary stream needs a next node";
    EXPECT_EQ(fake->connected, nullptr);

    // A peer makes the manager secondary: Open succeeds, passes the type on to the peer, and the
    // manager no longer offers itself as a clock.
    manager->SetPeerRenderer(downstreamView.get());
    EXPECT_EQ(manager->Open(stream.get()), 0);
    EXPECT_EQ(fake->connected, QueryAs<MediaReceiverInterface>(manager).get());
    EXPECT_EQ(downstream->typesSet, 1);
    EXPECT_EQ(manager->CanProvideClock(), 0);
    QuellarPtr<> clockSource;
    manager->GetClockSource(clockSource);
    EXPECT_TRUE(clockSource);
    QuellarPtr<QuellarSmartArray> types;
    QueryAs<MediaOutputTypeInterface>(manager)->GetOutputTypes(types);
    ASSERT_TRUE(types);
    EXPECT_EQ(static_cast<SmartCountInterface*>(types.get())->Count(), 1);
    EXPECT_EQ(QueryAs<MediaOutputTypeInterface>(manager)->SetOutputType(type.get()), 0);
    // Only the type the stream really carries is accepted; a 32 x 32 picture is refused.
    EXPECT_EQ(QueryAs<MediaOutputTypeInterface>(manager)->SetOutputType(PlanarType(Picture(32, 32)).get()), -1);

    EXPECT_EQ(manager->Disconnect(), 0);
    manager->GetClockSource(clockSource);
    EXPECT_FALSE(clockSource);
    manager->SetPeerRenderer(nullptr);
}

TEST_F(VideoManagerTest, SnapshotNeedsATypeAndAPicture)
{
    QuellarPtr<> snapshot;
    auto view = QueryAs<VideoSnapshotInterface>(manager);
    // Tried twice, for two separate reasons: first no type is set, then there is a type but no
    // picture. Both have to fail with a negative result and leave the pointer empty.
    EXPECT_LT(view->GetSnapshot(snapshot), 0);
    Connect();
    EXPECT_LT(view->GetSnapshot(snapshot), 0);
    EXPECT_FALSE(snapshot);
}

namespace {

constexpr Ticks kDecodingCost = 600'000;

// Stands between a decoder and the video manager and makes decoding slow: every picture the
// decoder delivers has cost 60 ms of the manual clock by the time it arrives, while the stream
// holds a picture every 40 ms. The media clock runs with the manual clock, as the sound leads.
class SlowDecoding final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    SlowDecoding(os::testing::ManualClock& clock, FakeClock& mediaClock, MediaReceiverInterface* manager)
        : MediaReceiverInterface(ownRefBlock())
        , clock_(clock)
        , mediaClock_(mediaClock)
        , manager_(manager)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId
            ? static_cast<MediaReceiverInterface*>(this)
            : nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface* type) override { return manager_->SetInputType(type); }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        // Only real pictures cost time; an end of stream passes at once. The clocks move before
        // the sample is handed on, so the manager sees it as late as the decoding made it.
        if (data && size > 0) {
            clock_.Advance(kDecodingCost / kTicksPerMs);
            SyncMediaClock();
        }
        return manager_->Receive(data, size, start, flags);
    }
    ResultCode Flush() override { return manager_->Flush(); }
    ResultCode Disconnect() override { return manager_->Disconnect(); }

    Ticks start() const { return start_; }
    // Real time since the start, which the sound has played.
    Ticks Elapsed() { return services()->GetTime() - start_; }
    void SyncMediaClock()
    {
        // Both times come from the manual clock: the media time counts from the start, the system
        // time does not. This has to be called after each advance, or the manager would judge
        // lateness by an old time.
        mediaClock_.mediaTime = Elapsed();
        mediaClock_.systemTime = services()->GetTime();
    }

private:
    // The two clocks are borrowed and must outlive this object, while the manager is held by
    // reference.
    os::testing::ManualClock& clock_;
    FakeClock& mediaClock_;
    QuellarPtr<MediaReceiverInterface> manager_;
    const Ticks start_ = services()->GetTime();
};

// The access units of an Annex B stream written with access unit delimiters.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream)
{
    // Looks for the four-byte start code followed by a NAL unit of type 9, the access unit
    // delimiter; the mask 0x1F keeps the type bits.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1
            && (stream[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs to the next delimiter and the last one to the end. Delimiters at 0 and 900
        // in a stream of 1,500 bytes give units of 900 and 600 bytes; bytes before the first
        // delimiter belong to no unit.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
    }
    return units;
}

bool HoldsIdrSlice(const std::vector<uint8_t>& unit)
{
    // Searches for the three-byte start code, which is also the tail of the four-byte one, so both
    // forms are found. Type 5 is a slice of an IDR picture.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return true;
    }
    return false;
}

} // namespace

// A decoder too slow for its stream leaves pictures out up to the next key picture, so that the
// stream keeps real time (a live source is never held back by it) and the pictures shown stay
// near the sound; the pictures left out show in the status.
TEST_F(VideoManagerTest, ASlowDecoderDropsLatePicturesAndKeepsRealTime)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    TempFolder folder;
    const std::string path = (folder.path() / "ten-seconds.h264").string();
    // The options carry the test: 10 s at 25 a second make the 250 units checked below, aud=1
    // writes the delimiters that AccessUnits splits at, and -g 25 gives a key picture at least
    // every second to resume from. The baseline profile has no B pictures, so a unit's index also
    // gives its display time.
    RunTool("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 10 -c:v libx264 "
            "-profile:v baseline -pix_fmt yuv420p -preset veryfast -g 25 -x264-params aud=1 -f h264 '"
        + path + "'");
    std::ifstream in(path, std::ios::binary);
    const auto units = AccessUnits(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(units.size(), 250u);

    // Does not use Connect, whose 96 x 64 type would be wrong here: the decoder announces its own
    // output type through the chain.
    manager->SetThreadless(1);
    manager->SetClock(mediaClock.get());
    QueryAs<MediaOutputConnectInterface>(manager)->ConnectOutput(downstreamView.get());
    SetState(2);
    // Created just before the stream starts, as it takes its start time here. Pictures go from the
    // decoder through this node to the manager and on to the recorder.
    QuellarPtr<SlowDecoding> slow(new SlowDecoding(clock, *mediaClock, QueryAs<MediaReceiverInterface>(manager).get()));
    auto* decoder = new QuellarH264Decoder;
    const QuellarPtr<SizedDecoderInterface> decoderView(static_cast<SizedDecoderInterface*>(decoder));
    ASSERT_EQ(QueryAs<MediaOutputConnectInterface>(decoderView)->ConnectOutput(slow.get()), 0);
    ASSERT_EQ(decoder->SetInputType(VideoType(176, 144, FourCC("H264")).get()), 0);
    // Closes the loop: the manager measures how late pictures arrive, and the decoder asks it
    // whether to leave some out.
    ASSERT_EQ(decoder->SetDropAdvisor(QueryAs<FrameDropAdvisorInterface>(manager).get()), 0);

    // A live source: each access unit arrives at its time, or as soon as the decoder takes it.
    Ticks behind = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Ticks time = Ticks(i) * T;
        // Waits if the unit is not due yet; if decoding has overrun, the unit is taken at once.
        // After one picture of 60 ms the second unit, due at 40 ms, is already 20 ms behind.
        if (slow->Elapsed() < time)
            clock.Advance((time - slow->Elapsed()) / kTicksPerMs);
        behind = std::max(behind, slow->Elapsed() - time);
        // The wait above moves the manual clock alone, so the media clock is brought up to it
        // before the decoder asks for advice.
        slow->SyncMediaClock();
        const uint32_t flags = HoldsIdrSlice(units[i]) ? SampleFlags::SyncPoint : 0;
        ASSERT_GE(decoder->Receive(units[i].data(), int32_t(units[i].size()), time, flags), 0) << i;
    }
    decoder->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);

    // Without dropping, 10 s of this stream took 15 s, and the pictures ran 5 s behind the sound.
    EXPECT_LE(behind, 4'000'000) << "a stream's sample queue holds half a second: the sound never ran dry";
    // The last unit is due at 249 * 40 ms = 9.96 s, and the whole run may end at most 200 ms after
    // that.
    EXPECT_LE(slow->Elapsed() - Ticks(units.size() - 1) * T, 2'000'000);
    ASSERT_FALSE(downstream->pictures.empty());
    // Arrival and start are on the same clock, so the difference less the picture's own time is
    // how far it trails the sound: at most half a second for every picture shown.
    for (const RecordingDownstream::Picture& shown : downstream->pictures)
        EXPECT_LE(shown.shownAt - slow->start() - shown.time, 5'000'000) << shown.time;
    EXPECT_TRUE(StatusHas(" dropped)")) << Status8();
}
