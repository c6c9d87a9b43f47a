/*
 * Feeds raw video and sound into a decoder node that is recording, then checks the file it writes.
 * Stub streams offer the media types, and the node hands each one a receiver through which the
 * test pushes samples. A stub next node gives whatever the node passes on a place to go. The
 * finished recording is read back through a splitter, so its bytes and times can be compared with
 * what was sent. The fixture makes the media once per suite, and connects the next node before a
 * test adds streams.
 */
#include "media/decode/DecoderInterfaces.h"
#include "net/xstream/QuellarXSplitter.h"
#include "tests/net/XStreamTestSupport.h"
#include "tests/support/Utf8Text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace quellar::testing {
namespace {

// Times are counted in ticks of 100 ns, so 1 ms is 10,000 ticks and a 40 ms frame step is 400,000.
constexpr Ticks kMs = 10'000;
// I420 holds a full-size luma plane and two quarter-size chroma planes, which makes 1.5 bytes a
// pixel: 25,344 pixels give 38,016 bytes.
constexpr size_t kFrameBytes = 176 * 144 * 3 / 2;
// 10 ms of 16-bit stereo sound at 44,100 Hz: 441 sample frames of 4 bytes each. The 10 ms step
// between sound times in play() depends on this size.
constexpr size_t kPcmChunk = 1764;

// A next node that takes every stream to a receiver of its own.
class TakingNextNode final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    TakingNextNode()
        : MediaTransNodeInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaTransNodeInterface::kId ? static_cast<MediaTransNodeInterface*>(this) : nullptr;
    }
    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        // The vector takes its reference first, so the receiver is already owned when the stream
        // gets the plain pointer.
        receivers.push_back(QuellarPtr<RecordingReceiver>(new RecordingReceiver));
        return stream->ConnectOutput(receivers.back().get());
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return 0; }
    ResultCode Flush() override { return 0; }

    std::vector<QuellarPtr<RecordingReceiver>> receivers;
};

// A producer stream with one type.
class TypedStream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface {
public:
    explicit TypedStream(QuellarPtr<MediaTypeInterface> offered)
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , type(std::move(offered))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Id 1 gets the connect view. The explicit casts matter because the two interfaces are
        // separate bases, whose pointers are not interchangeable.
        if (id == 1 || id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        return nullptr;
    }
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        // Keeps the receiver the node supplies. The tests push their samples through this pointer,
        // so it has to be set by AddStream before Receive is called.
        connected.Assign(receiver);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = QuellarPtr<MediaFormatInterface>(type);
        return out;
    }
    // Accepts a choice without storing it; the offered type stays in force whatever is passed.
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        // Builds a fresh array on each call, holding the same single type that GetOutputType
        // gives.
        out = Create<QuellarSmartArray>();
        out->Add(type.get());
        return out;
    }

    QuellarPtr<MediaTypeInterface> type;
    QuellarPtr<MediaReceiverInterface> connected;
};

// ffmpeg's raw I420 frames and s16le sound, played through a decoder node that records them.
class DecoderRecordingTest : public XStreamFixture {
protected:
    static void SetUpTestSuite()
    {
        // The random suffix keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() / ("quellar-record-" + std::to_string(std::random_device {}()));
        std::filesystem::create_directories(folder_);
        const std::string command = std::string("sh '") + QUELLAR_NET_TEST_DIR + "/make-xstream-media.sh' '"
            + folder_.string() + "'";
        // Only noted here; SetUp asserts it, so each test reports the failure with its reason.
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    void SetUp() override
    {
        ASSERT_TRUE(made_) << "tests/net/make-xstream-media.sh failed: the Debian package ffmpeg is needed";
        XStreamFixture::SetUp();
        node = Create<InterfaceView>(336);
        ASSERT_TRUE(node);
        next = new TakingNextNode;
        // This reference keeps the next node alive; the plain pointer beside it is valid only as
        // long as nextView is set.
        nextView = QuellarPtr<MediaTransNodeInterface>(next);
        QueryAs<MediaTransConnectInterface>(node)->Connect(next);
    }

    // Undoes the links in order: the node's receivers are disconnected and let go while the
    // streams and the node still exist, and only then are the streams, the node and the next node
    // released.
    void TearDown() override
    {
        for (TypedStream* stream : streams) {
            if (stream->connected)
                stream->connected->Disconnect();
            stream->connected = nullptr;
        }
        held.clear();
        node = nullptr;
        nextView = nullptr;
        XStreamFixture::TearDown();
    }

    static std::vector<uint8_t> Read(const char* name)
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        // A file that cannot be opened gives an empty vector, which the frame size check in the
        // test then catches.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // ffmpeg's sha256 of raw data in `file`, read with the input options given.
    static std::string FfmpegSha256(const std::string& inputOptions, const std::filesystem::path& file)
    {
        // The hash goes to a file named after its input, such as video.yuv.sha256, so the hashes
        // of different inputs do not overwrite each other.
        const std::filesystem::path out = folder_ / (file.filename().string() + ".sha256");
        const std::string command = "ffmpeg -nostdin -loglevel error -y " + inputOptions + " -i '" + file.string()
            + "' -f hash -hash sha256 '" + out.string() + "'";
        if (std::system(command.c_str()) != 0)
            return "ffmpeg failed";
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static std::filesystem::path Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = folder_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffmpeg opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }

    std::u16string Status()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(node)->GetStatusText(text);
        // A null text becomes a visible marker, so it differs from an empty status when a
        // comparison fails.
        return text ? std::u16string(text->text(), text->length()) : u"(null)";
    }

    static inline std::filesystem::path folder_;
    static inline bool made_ = false;
    QuellarPtr<InterfaceView> node;
    TakingNextNode* next = nullptr;
    QuellarPtr<MediaTransNodeInterface> nextView;
    // Plain pointers in the order of AddStream, used as indices by the tests. The references in
    // held are what keep them valid.
    std::vector<TypedStream*> streams;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> held;
};

// Checks that two sources, both starting at time 0, come out as one timeline without losing or
// changing a byte.
TEST_F(DecoderRecordingTest, RecordingReadsBackAsOneTimeline)
{
    const std::vector<uint8_t> frames = Read("i420.yuv");
    const std::vector<uint8_t> pcm = Read("pcm.raw");
    ASSERT_EQ(frames.size(), 5 * kFrameBytes);
    // Rounds up, so a shorter last chunk still counts: 1,765 bytes would make 2 chunks.
    const size_t chunks = (pcm.size() + kPcmChunk - 1) / kPcmChunk;

    // The order fixes the indices used below: 0 is video and 1 is sound, both when feeding and
    // when reading back.
    for (auto type : {VideoType(), PcmType()}) {
        streams.push_back(new TypedStream(type));
        held.emplace_back(static_cast<MediaOutputConnectInterface*>(streams.back()));
        ASSERT_EQ(QueryAs<MediaTransNodeInterface>(node)->AddStream(streams.back()), 0);
    }
    auto file = Create<DataBufferInterface>();
    QueryAs<MediaStateInterface>(node)->SetState(2);
    const auto capture = QueryAs<CaptureInterface>(node);
    ASSERT_EQ(capture->SetCapture(file.get(), nullptr, 1), 0);
    // rfind from position 0 can match only at the start, so this tests a prefix; the rest of the
    // status is left open.
    EXPECT_EQ(Status().rfind(u"Decoders (capturing):\r\n  0.Hollow", 0), 0u) << Utf8(Status());

    // Two sources, each starting at its own time 0, with a flush between them.
    auto play = [&](size_t firstFrame, size_t lastFrame, size_t firstChunk, size_t lastChunk) {
        // Times count from the first frame of this call, so frame 3 goes in at 0 again and frame 4
        // at 40 ms.
        for (size_t i = firstFrame; i < lastFrame; ++i)
            streams[0]->connected->Receive(frames.data() + i * kFrameBytes, int32_t(kFrameBytes),
                Ticks(i - firstFrame) * 40 * kMs, SampleFlags::SyncPoint);
        for (size_t i = firstChunk; i < lastChunk; ++i) {
            // The last chunk may be shorter, and reading a full one there would run past the end
            // of pcm.
            const size_t size = std::min(kPcmChunk, pcm.size() - i * kPcmChunk);
            streams[1]->connected->Receive(pcm.data() + i * kPcmChunk, int32_t(size), Ticks(i - firstChunk) * 10 * kMs, 0);
        }
    };
    // Sends video at 0, 40 and 80 ms, then sound at 0 to 90 ms. The 90 ms checked below holds only
    // if half of the chunks is 10.
    play(0, 3, 0, chunks / 2);
    ASSERT_EQ(QueryAs<MediaTransNodeInterface>(node)->Flush(), 0);
    play(3, 5, chunks / 2, chunks);
    // The capture is ended before the buffer is read, since the checks below expect the closing
    // items in it.
    ASSERT_EQ(capture->ClearCapture(), 0);
    EXPECT_EQ(Status().rfind(u"Decoders:\r\n", 0), 0u);

    const std::vector<uint8_t> written = Contents(file.get());
    const std::vector<XStreamItem> items = WalkXStream(written);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().type, XStreamGuid::End);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const XStreamItem& item) { return item.type == XStreamGuid::Index; }));

    auto source = Create<DataBufferInterface>();
    source->CopyIn(written.data(), int32_t(written.size()));
    // Puts the read position at the start before the splitter opens the buffer.
    QueryAs<SeekableStreamInterface>(source)->Seek(0);
    auto splitter = Create<XSplitterInterface>();
    ASSERT_EQ(splitter->Open(source.get()), 0);
    QuellarPtr<QuellarSmartArray> split;
    splitter->GetStreams(split);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->Count(), 2);
    std::vector<QuellarPtr<RecordingReceiver>> readers;
    for (int32_t i = 0; i < 2; ++i) {
        QuellarPtr<> stream;
        split->GetAt(stream, i);
        readers.push_back(QuellarPtr<RecordingReceiver>(new RecordingReceiver));
        // Both readers are connected before the first ReadNext, so they are in place for the first
        // sample.
        QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(readers.back().get());
    }
    ResultCode result = 0;
    // Stops on an error as well as at the end record; the assertion after the loop tells the two
    // apart.
    while ((result = splitter->ReadNext(nullptr)) >= 0 && result != QuellarXSplitter::kEndRecord) {
    }
    ASSERT_EQ(result, QuellarXSplitter::kEndRecord);

    std::vector<uint8_t> joined[2];
    for (int s = 0; s < 2; ++s) {
        const auto samples = readers[s]->Samples();
        // Starts below 0 so that a first sample at time 0 passes. Equal times are allowed, because
        // the sound has 90 ms on both sides of the flush.
        Ticks previous = -1;
        for (const auto& sample : samples) {
            joined[s].insert(joined[s].end(), sample.data.begin(), sample.data.end());
            EXPECT_GE(sample.time, previous) << "stream " << s;
            previous = sample.time;
        }
    }
    // The first source's last time was its last sound chunk, at 90 ms; the second source's time 0
    // continues from there.
    const auto video = readers[0]->Samples();
    const auto sound = readers[1]->Samples();
    ASSERT_EQ(video.size(), 5u);
    ASSERT_EQ(sound.size(), chunks);
    EXPECT_EQ(video[2].time, 80 * kMs);
    EXPECT_EQ(sound[chunks / 2 - 1].time, 90 * kMs);
    EXPECT_EQ(video[3].time, 90 * kMs);
    // The second source's 40 ms is added to the 90 ms where it starts.
    EXPECT_EQ(video[4].time, 130 * kMs);
    EXPECT_EQ(sound[chunks / 2].time, 90 * kMs);

    // Both files are read with the same input options, so equal hashes mean ffmpeg decodes the
    // recorded frames as it does the originals.
    EXPECT_EQ(FfmpegSha256("-f rawvideo -pix_fmt yuv420p -s 176x144", Write("video.yuv", joined[0])),
        FfmpegSha256("-f rawvideo -pix_fmt yuv420p -s 176x144", folder_ / "i420.yuv"));
    EXPECT_EQ(FfmpegSha256("-f s16le -ar 44100 -ac 2", Write("sound.raw", joined[1])),
        FfmpegSha256("-f s16le -ar 44100 -ac 2", folder_ / "pcm.raw"));
    EXPECT_EQ(joined[0], frames);
    EXPECT_EQ(joined[1], pcm);
}

// Covers the other order of calls: the capture is set before the graph runs, and the state change
// ends it without ClearCapture.
TEST_F(DecoderRecordingTest, StoppingTheGraphEndsTheRecording)
{
    streams.push_back(new TypedStream(PcmType()));
    held.emplace_back(static_cast<MediaOutputConnectInterface*>(streams.back()));
    ASSERT_EQ(QueryAs<MediaTransNodeInterface>(node)->AddStream(streams.back()), 0);
    auto file = Create<DataBufferInterface>();
    // Set while stopped, the recording starts with the graph.
    ASSERT_EQ(QueryAs<CaptureInterface>(node)->SetCapture(file.get(), nullptr, 0), 0);
    EXPECT_EQ(file->GetDataSize(), 0);
    QueryAs<MediaStateInterface>(node)->SetState(2);
    // One sample frame of 16-bit stereo, the smallest whole piece of this sound.
    const uint8_t sound[4] = {1, 2, 3, 4};
    ASSERT_EQ(streams[0]->connected->Receive(sound, 4, 0, 0), 0);
    QueryAs<MediaStateInterface>(node)->SetState(0);
    EXPECT_EQ(Status().rfind(u"Decoders:\r\n", 0), 0u);
    const std::vector<XStreamItem> items = WalkXStream(Contents(file.get()));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().type, XStreamGuid::End);
}

} // namespace
} // namespace quellar::testing
