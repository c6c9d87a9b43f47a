/*
 * Tests the buffer node, which gives each accepted stream a stage between its producer and the
 * downstream receiver. A queued stage takes samples on the producer's thread and hands them on
 * from a worker, while a direct stage passes them straight through. The gated receiver can hold
 * the worker inside a delivery, which lets tests fill the queue, pause or disconnect at a known
 * point. Counters and a recording playback node show when a stage reports a lack of data or holds
 * the audio.
 */
#include "media/buffer/QuellarMediaTransBuffer.h"
#include "platform/linux/PlatformClasses.h"
#include "services/filesettings/UserStreamInfo.h"
#include "tests/media/BufferStageFakes.h"
#include "tests/media/FakeGraph.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/SampleMedia.h"
#include "tests/support/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace quellar::testing {
namespace {

class BufferNodeTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        // The player tuning record the queue limits come from.
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        MediaFixture::SetUp();
        node = Create<BufferNodeInterface>();
        ASSERT_TRUE(node);
        next = new FakeNextNode;
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        downstream = new GatedReceiver;
        downstreamView = QuellarPtr<MediaReceiverInterface>(downstream);
        next->target = downstreamView;
        counter = new LackCounter;
        counterView = QuellarPtr<DataLackStateInterface>(counter);
        playback = new HoldRecordingNode;
        playbackView = QuellarPtr<PlaybackNodeInterface>(playback);
        // The connection, the counter and the playback node are in place before a test adds a
        // stream, since the stages made then report to them.
        QueryAs<MediaTransConnectInterface>(node)->Connect(next);
        node->SetDataLackCounter(counter);
        node->SetPlaybackNode(playback);
    }

    void TearDown() override
    {
        for (AdvisedStream* stream : streams) {
            // The pointer is empty if the stream was refused or the test has disconnected it
            // already; tests that disconnect by themselves clear it for this reason.
            if (stream->connected)
                stream->connected->Disconnect();
            stream->connected = nullptr;
        }
        held.clear();
        node = nullptr;
        // Must run while nextView still keeps the node alive.
        next->ForgetStreams();
        nextView = nullptr;
        // Opens the gate in case a test ended early and left it held.
        downstream->Release();
        downstreamView = nullptr;
        counterView = nullptr;
        playbackView = nullptr;
        MediaFixture::TearDown();
    }

    // Advice 0 gives a direct stage, and the default of -1 a queued one. A refused stream stays in
    // both lists, so Input(i) and Stage(i) belong together only as long as no earlier stream was
    // refused or removed.
    ResultCode Add(QuellarPtr<MediaFormatInterface> type, int32_t advice = -1,
        QuellarPtr<UserStreamInfoInterface> info = {})
    {
        streams.push_back(new AdvisedStream(std::move(type), advice, std::move(info)));
        // This reference owns the stream; the plain pointer in `streams` remains valid until
        // `held` is cleared.
        held.emplace_back(static_cast<MediaOutputConnectInterface*>(streams.back()));
        return node->AddStream(streams.back());
    }

    QuellarPtr<MediaFormatInterface> Audio()
    {
        // The numbers fit together: two channels of 16 bits make 4 bytes, and 22,050 of these a
        // second make 88,200.
        const std::vector<uint8_t> wave = WaveFormat(kWaveTagPcm, 2, 22050, 16, 4, 88200);
        QuellarPtr<MediaTypeInterface> type;
        types->NewAudioType(type, 0, wave.data(), nullptr);
        return QuellarPtr<MediaFormatInterface>(std::move(type));
    }

    // The reference returned keeps the stage alive, so a test that watches a stage end has to drop
    // its copy first.
    QuellarPtr<BufferStageInterface> Stage(int32_t index)
    {
        QuellarPtr<QuellarSmartArray> stages;
        node->GetStreams(stages);
        QuellarPtr<> stage;
        if (stages)
            stages->GetAt(stage, index);
        return QueryAs<BufferStageInterface>(stage);
    }

    MediaReceiverInterface* Input(size_t stream = 0) { return streams.at(stream)->connected.get(); }

    static ResultCode Push(MediaReceiverInterface* input, uint8_t marker, Ticks start, uint32_t flags = 0,
        int32_t size = 1)
    {
        // All bytes carry the marker, so the first one is enough for Trace to tell which sample
        // arrived.
        std::vector<uint8_t> data(size, marker);
        return input->Receive(data.data(), size, start, flags);
    }

    static std::u16string Status(InterfaceView* object)
    {
        QuellarPtr<QuellarUString> text;
        if (const auto status = QueryAs<StatusTextInterface>(object))
            status->GetStatusText(text);
        return TextOf(text);
    }

    // Markers of the delivered samples, and "T" for each type.
    static std::string Trace(const std::vector<StageEvent>& events)
    {
        std::string trace;
        for (const StageEvent& event : events)
            trace += event.type ? 'T' : event.data.empty() ? 'E' : static_cast<char>(event.data[0]);
        return trace;
    }

    QuellarPtr<BufferNodeInterface> node;
    FakeNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    GatedReceiver* downstream = nullptr;
    QuellarPtr<MediaReceiverInterface> downstreamView;
    LackCounter* counter = nullptr;
    QuellarPtr<DataLackStateInterface> counterView;
    HoldRecordingNode* playback = nullptr;
    QuellarPtr<PlaybackNodeInterface> playbackView;
    std::vector<AdvisedStream*> streams;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> held;
};

TEST_F(BufferNodeTest, DirectStreamPassesThroughAndLacksDataForItsLife)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1")), 0), 0);
    auto stage = Stage(0);
    ASSERT_TRUE(stage);
    // A direct stage has no queue whose level it could report.
    EXPECT_EQ(stage->GetLevel(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Status(stage.get()).rfind(u"Direct mode, ", 0), 0u);
    EXPECT_EQ(counter->lack2.load(), 1);

    // Delivered on the producer's own thread: it has arrived when Receive returns.
    EXPECT_EQ(Push(Input(), 'a', 0), 0);
    EXPECT_EQ(Trace(downstream->Events()), "a");
    EXPECT_EQ(counter->lack2.load(), 1);

    Input()->Disconnect();
    streams[0]->connected = nullptr;
    EXPECT_EQ(node->RemoveStream(QueryAs<MediaOutputConnectInterface>(stage).get()), 0);
    // Removing the stream does not end the lack of data: the report belongs to the stage object,
    // which the test and the next node still hold. It is withdrawn when the last of these
    // references goes.
    EXPECT_EQ(counter->lack2.load(), 1);
    next->streams.clear();
    stage = nullptr;
    EXPECT_EQ(counter->lack2.load(), 0);
}

TEST_F(BufferNodeTest, EndOfStreamFollowsEveryQueuedSample)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    downstream->Hold();
    ASSERT_EQ(Push(Input(), 'a', 0), 0);
    // The worker is now inside the delivery of 'a', so 'b' and 'c' are sure to stay in the queue.
    downstream->WaitEntered(1);
    ASSERT_EQ(Push(Input(), 'b', 1), 0);
    ASSERT_EQ(Push(Input(), 'c', 2), 0);
    // Sent from a thread of its own, so the gate can be opened even if the call waits for the
    // queue to drain.
    std::thread producer([&] { Input()->Receive(nullptr, 0, 0, SampleFlags::EndOfStream); });
    downstream->Release();
    producer.join();
    // The end of the stream counts as the fourth sample.
    downstream->WaitSamples(4);
    const auto events = downstream->Events();
    EXPECT_EQ(Trace(events), "abcE");
    EXPECT_EQ(events.back().flags, SampleFlags::EndOfStream);
}

TEST_F(BufferNodeTest, TypeChangeTravelsWithItsFirstSample)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    const auto first = VideoType(64, 48, FourCC("AVC1"));
    const auto second = VideoType(32, 24, FourCC("AVC1"));
    // On an empty queue the type goes down at once.
    ASSERT_EQ(Input()->SetInputType(first.get()), 0);
    EXPECT_EQ(Trace(downstream->Events()), "T");

    downstream->Hold();
    ASSERT_EQ(Push(Input(), 'a', 0), 0);
    downstream->WaitEntered(1);
    ASSERT_EQ(Push(Input(), 'b', 1), 0);
    ASSERT_EQ(Input()->SetInputType(second.get()), 0);
    ASSERT_EQ(Push(Input(), 'c', 2), 0);
    // The second type has been accepted but stays in the queue behind 'a' and 'b'. Passed down at
    // once, it would make the downstream read 'b' with the wrong format.
    EXPECT_EQ(Trace(downstream->Events()), "T");
    downstream->Release();
    downstream->WaitSamples(3);
    auto events = downstream->Events();
    EXPECT_EQ(Trace(events), "TabTc");
    // Events 0 to 4 are the first type, 'a', 'b', the second type and 'c', so index 3 is the type
    // that travelled with 'c'.
    EXPECT_EQ(events[3].type.get(), second.get());

    // The same type again on the drained queue is not passed down.
    ASSERT_TRUE(QueryAs<BufferStageInterface>(Stage(0)));
    int32_t count = -1;
    Stage(0)->GetLevel(&count, nullptr, nullptr);
    // The queue has to be empty for this check, as otherwise the type could merely be waiting
    // behind a sample.
    ASSERT_EQ(count, 0);
    // A new object with equal contents: types are compared by what they say, not by their address.
    ASSERT_EQ(Input()->SetInputType(VideoType(32, 24, FourCC("AVC1")).get()), 0);
    EXPECT_EQ(Trace(downstream->Events()), "TabTc");
}

TEST_F(BufferNodeTest, PauseWaitsForAPassAndDiscardsWhatIsQueued)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    const auto stage = Stage(0);
    const auto state = QueryAs<MediaStateInterface>(stage);
    // In state 6 the stage accepts samples but does not deliver them, which keeps 'a' and 'b' in
    // the queue until the pause.
    ASSERT_EQ(state->SetState(6), 0);
    ASSERT_EQ(Push(Input(), 'a', 0), 0);
    ASSERT_EQ(Push(Input(), 'b', 1), 0);
    // The pass the pause waits for has seen state 1 and emptied the queue.
    ASSERT_EQ(state->SetState(1), 0);
    EXPECT_EQ(stage->IsEmpty(), 1);
    ASSERT_EQ(state->SetState(2), 0);
    ASSERT_EQ(Push(Input(), 'c', 2), 0);
    downstream->WaitSamples(1);
    // 'a' and 'b' were thrown away by the pause, not kept for the resumption.
    EXPECT_EQ(Trace(downstream->Events()), "c");
}

// The pause arrives while the worker is handing a sample on under the delivering state.
TEST_F(BufferNodeTest, PauseOutwaitsADeliveryUnderWayAndDiscardsTheRest)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    const auto stage = Stage(0);
    const auto state = QueryAs<MediaStateInterface>(stage);
    downstream->Hold();
    ASSERT_EQ(Push(Input(), 'a', 0), 0);
    downstream->WaitEntered(1);
    ASSERT_EQ(Push(Input(), 'b', 1), 0);
    // SetState(1) does not return before the worker has made a pass, and the worker is held in
    // 'a'. On the test's own thread the gate could never be opened.
    std::thread pauser([&] { state->SetState(1); });
    // Released only once the pause is stored, so the pass after the held one cannot deliver 'b'.
    while (state->GetState() != 1)
        std::this_thread::yield();
    downstream->Release();
    pauser.join();
    // The sample under way is completed; 'b', still queued, is discarded.
    EXPECT_EQ(Trace(downstream->Events()), "a");
    EXPECT_EQ(stage->IsEmpty(), 1);
}

// A producer blocked on a full queue while the downstream holds the worker up.
TEST_F(BufferNodeTest, BlockedProducerIsReleased)
{
    enum class Release { State, Flush, Disconnect };
    for (const Release how : {Release::State, Release::Flush, Release::Disconnect}) {
        SCOPED_TRACE(static_cast<int>(how));
        ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
        // Streams of earlier rounds stay in the list, so each round works on the newest one.
        const size_t index = streams.size() - 1;
        const auto stage = Stage(static_cast<int32_t>(index));
        ASSERT_TRUE(stage);
        downstream->Hold();
        // 200 KB samples: the third exceeds the 512 KB limit, so the fifth waits for room.
        constexpr int32_t kBig = 200 * 1024;
        ASSERT_EQ(Push(Input(index), 'a', 0, 0, kBig), 0);
        downstream->WaitEntered(static_cast<int>(index) + 1);
        // The producer is expected to block, so it needs its own thread while the test carries out
        // the release.
        std::thread producer([&] {
            for (int i = 1; i <= 4; ++i)
                Push(Input(index), static_cast<uint8_t>('a' + i), i, 0, kBig);
        });
        switch (how) {
        case Release::State:
            QueryAs<MediaStateInterface>(stage)->SetState(6);
            break;
        case Release::Flush:
            stage->Flush();
            break;
        case Release::Disconnect:
            stage->Disconnect();
            break;
        }
        downstream->Release();
        // The join is the real check: a producer that stayed blocked would hang the test here.
        producer.join();
        // Pausing discards whatever this round left in the queue before its input is disconnected.
        QueryAs<MediaStateInterface>(stage)->SetState(1);
        Input(index)->Disconnect();
        streams[index]->connected = nullptr;
    }
}

TEST_F(BufferNodeTest, BadSamplesAreRefusedByTheQueue)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    // State 6 keeps the worker from taking samples, so a count of 0 below means that they were
    // refused and not already delivered.
    QueryAs<MediaStateInterface>(Stage(0))->SetState(6);
    const uint8_t byte = 1;
    EXPECT_EQ(Input()->Receive(&byte, -1, 0, 0), -13);
    // Null data is an error only together with a size; with size 0 it is the usual form of the end
    // of the stream.
    EXPECT_EQ(Input()->Receive(nullptr, 4, 0, 0), -13);
    int32_t count = -1;
    EXPECT_EQ(Stage(0)->GetLevel(&count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(BufferNodeTest, AudioStageHoldsAudioWhileDry)
{
    ASSERT_EQ(Add(Audio()), 0);
    // The stage starts out dry, so it holds the audio before any sample has come.
    EXPECT_EQ(playback->WaitHolds(1), (std::vector<uint8_t> {1}));
    EXPECT_EQ(counter->lack2.load(), 1);
    ASSERT_EQ(Push(Input(), 'a', 0), 0);
    downstream->WaitSamples(1);
    const auto holds = playback->WaitHolds(2);
    // The sample ends the hold, and once it has been delivered the queue is dry again and a new
    // hold begins.
    EXPECT_EQ(holds[1], 0);
    // Dry again, then disconnected while dry.
    const auto again = playback->WaitHolds(3);
    EXPECT_EQ(again[2], 1);
    Input()->Disconnect();
    streams[0]->connected = nullptr;
    // Disconnecting withdraws the open hold. Without that the playback node would keep waiting for
    // a stream that is gone.
    EXPECT_EQ(playback->WaitHolds(4)[3], 0);
}

TEST_F(BufferNodeTest, QueueLimitsComeFromThePlayerTuning)
{
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    const auto lender = QueryAs<MediaReceiverExInterface>(Input());
    ASSERT_TRUE(lender);
    int32_t freeSlots = 0;
    ASSERT_EQ(lender->Request2(&freeSlots, nullptr), 0);
    // Nothing has been queued yet, so the free slots equal the whole limit from the tuning record.
    EXPECT_EQ(freeSlots, 4000);
}

TEST_F(BufferNodeTest, AudioOfAnotherStreamIsRefusedWhileAChoiceIsHeld)
{
    auto info = [](const char16_t* name, int32_t number) {
        QuellarPtr<UserStreamInfoInterface> made(new UserStreamInfo);
        UStringPtr text;
        UString::FromLiteral(text, name);
        made->Set(nullptr, text.get(), number);
        return made;
    };
    const auto chosen = info(u"movie.x", 2);
    // Set before streams are added, because AddStream is where the choice is applied.
    node->SetUserStreamInfo(chosen.get());
    struct Case {
        bool audio;
        QuellarPtr<UserStreamInfoInterface> info;
        ResultCode result;
    };
    // Audio must match the choice in both name and number: the right name with number 1 and the
    // right number with another name are both refused, as is audio without any info. Video is not
    // subject to the choice.
    const Case cases[] = {
        {true, {}, -30},
        {true, info(u"movie.x", 1), -30},
        {true, info(u"other.x", 2), -30},
        {true, info(u"movie.x", 2), 0},
        {false, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Add(c.audio ? Audio() : VideoType(64, 48, FourCC("AVC1")), -1, c.info), c.result);
}

TEST_F(BufferNodeTest, StatusTextListsTheStages)
{
    EXPECT_EQ(Status(node.get()), u"");
    ASSERT_EQ(Add(VideoType(64, 48, FourCC("AVC1"))), 0);
    ASSERT_EQ(Add(Audio()), 0);
    const std::u16string text = Status(node.get());
    EXPECT_EQ(text.rfind(u"Buffers:\r\n  0.[samples: 0, memory: 0 K, time: 0 ms, ", 0), 0u) << Utf8(text);
    const size_t second = text.find(u"\r\n  1.[samples: ");
    ASSERT_NE(second, std::u16string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), u"]\r\n");
    // One line break after the heading and one after each of the two stages.
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 3);
}

TEST_F(BufferNodeTest, FfmpegFramesReachASlowDownstreamInOrder)
{
    SampleMedia media;
    media.Make("quellar-buffer-");
    ASSERT_TRUE(media.made()) << "tests/media/make-sample-media.sh failed: the Debian package ffmpeg is needed";
    // A full plane of 176 x 144 bytes plus two colour planes of a quarter each make 38,016 bytes.
    constexpr int32_t kFrameSize = 176 * 144 * 3 / 2;
    std::ifstream in(media.folder() / "frames.yuv", std::ios::binary);
    const std::vector<uint8_t> frames(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(frames.size(), 50u * kFrameSize);

    ASSERT_EQ(Add(VideoType(176, 144, FourCC("I420"))), 0);
    // The downstream holds each frame up until the producer has queued the next few.
    downstream->Hold();
    // The fifty frames come to about 1.9 MB, more than the queue holds, so the producer will block
    // at times and cannot share the test's thread.
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i)
            Input()->Receive(frames.data() + static_cast<size_t>(i) * kFrameSize, kFrameSize, i * 400'000LL,
                SampleFlags::SyncPoint);
    });
    downstream->WaitEntered(1);
    downstream->Release();
    producer.join();
    downstream->WaitSamples(50);
    std::ofstream out(media.folder() / "delivered.yuv", std::ios::binary);
    Ticks expected = 0;
    for (const StageEvent& event : downstream->Events()) {
        // No type was set after the stream was added, so samples alone are expected.
        ASSERT_FALSE(event.type);
        // Start times rise by 400,000 ticks, or 40 ms at 25 frames a second, so a lost, doubled or
        // swapped frame breaks the sequence.
        EXPECT_EQ(event.start, expected);
        expected += 400'000;
        out.write(reinterpret_cast<const char*>(event.data.data()), static_cast<std::streamsize>(event.data.size()));
    }
    // Closed before ffmpeg reads the file, since buffered bytes might otherwise be missing at its
    // end.
    out.close();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -r 25 -i '"
        + (media.folder() / "delivered.yuv").string() + "' -f framemd5 '" + (media.folder() / "delivered.md5").string()
        + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // One checksum per frame is compared, which covers the contents that the start times say
    // nothing about.
    EXPECT_EQ(SampleMedia::Md5s(media.folder() / "delivered.md5"), SampleMedia::Md5s(media.folder() / "frames.md5"));
    media.Remove();
}

} // namespace
} // namespace quellar::testing
