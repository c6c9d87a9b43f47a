/*
 * These tests run the Vorbis decoder on Ogg fixture streams, hand-made headers and scripted
 * library calls, and check its samples, types, times, flags and error codes. A fixture is split
 * into packets; its three headers reach the decoder inside the format block or as the first
 * samples, the audio follows through Receive, and a recording receiver collects the deliveries and
 * appends their samples to one shared buffer. Expected samples come from the Tremor library's own
 * file reader and from stored ffmpeg output. Two decoder subclasses override the virtual library
 * calls to script or count them. A decoder must be made and connected, then given its input type,
 * before it is fed.
 */
#include "codecs/audio/QuellarTremorDecoder.h"
#include "codecs/audio/VorbisStreamEnd.h"
#include "tests/codecs/CodecMediaFixture.h"
#include "tests/codecs/PictureTestSupport.h"
#include "tests/codecs/VorbisTestSupport.h"
#include "tests/media/FakeStages.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Goes with a null sample to say that the stream is over. The decoder then delivers what it still
// holds and passes the empty sample on with this flag.
constexpr uint32_t kEnd = SampleFlags::EndOfStream;
// Expected on the deliveries made because the buffer filled up; the remainder sent at the end of
// the stream goes out without it.
constexpr uint32_t kSync = SampleFlags::SyncPoint;

// `channels` and `rate` are what the test claims about the fixture. Format blocks are built from
// them, so they must agree with the identification header unless a test wants a mismatch.
struct Stream {
    Bytes file;
    std::vector<Packet> packets; // three headers, then audio
    uint32_t channels;
    uint32_t rate;

    // Returns copies of the first three packets. The stream must hold at least three, or the range
    // would run past the vector's end.
    std::vector<Packet> headers() const { return {packets.begin(), packets.begin() + 3}; }
};

// Reads a fixture by its path in the checkout and splits it into packets. Channels and rate are
// taken from the caller and not checked against the file. More than three packets are expected, so
// that there is audio behind the headers.
Stream LoadStream(const char* name, uint32_t channels, uint32_t rate)
{
    Stream stream {ReadFileBytes(CheckoutPath(std::string("tests/codecs/fixtures/audio/") + name).string()), {},
        channels, rate};
    stream.packets = OggPackets(stream.file);
    EXPECT_GT(stream.packets.size(), 3u);
    return stream;
}

// The decoder with the audio half of the library scripted: every audio packet gives `framesPerPacket`
// frames of its own packet number, and the calls are recorded.
class ScriptedDecoder final : public QuellarTremorDecoder {
public:
    // Notes the packet's number, size and first byte, then makes a fresh batch of frames pending
    // in place of any left over. The first byte is read only if there is one, so an empty packet
    // is recorded as 0.
    int32_t VorbisSynthesis(ogg_packet* packet) override
    {
        synthesized.push_back({packet->packetno, packet->bytes, packet->bytes ? packet->packet[0] : uint8_t(0)});
        pending = framesPerPacket;
        return synthesisResult;
    }
    int32_t VorbisSynthesisBlockIn() override { return 0; }
    // Fills interleaved 16-bit samples with the number of the last synthesized packet, which lets
    // a test tell from a delivery which packet it came from. At most `maxFrames` are given, and
    // they stay pending until VorbisSynthesisRead takes them off. For 1000 pending frames and room
    // for 600, the first read gives 600 and, once those are taken, the next gives 400. With
    // nothing pending it answers 0 and leaves `count` alone.
    int32_t ReadPcm16(int32_t maxFrames, int32_t channels, int16_t* destination, int32_t* count) override
    {
        if (pending == 0)
            return 0;
        const int32_t frames = std::min(pending, maxFrames);
        for (int32_t i = 0; i < frames * channels; ++i)
            destination[i] = static_cast<int16_t>(synthesized.back().number);
        *count = frames;
        return 1;
    }
    // Without this step ReadPcm16 would keep offering the same frames, since it does not consume
    // them itself.
    int32_t VorbisSynthesisRead(int32_t frames) override
    {
        pending -= frames;
        return 0;
    }
    // Only counts the call. Frames still pending are kept, so a test cannot use them to see that a
    // restart happened.
    int32_t VorbisSynthesisRestart() override
    {
        ++restarts;
        return 0;
    }

    // What is kept of each packet. The bytes themselves are not copied, because the packet's
    // memory belongs to the caller.
    struct Synthesized {
        int64_t number;
        long bytes;
        uint8_t firstByte;
    };
    std::vector<Synthesized> synthesized;
    int32_t framesPerPacket = 1000;
    int32_t pending = 0;
    int32_t synthesisResult = 0;
    int restarts = 0;
};

// The decoder with the library's live synthesis states and held comment headers counted: more than
// one of either at a time is memory the library lost track of.
class CountingDecoder final : public QuellarTremorDecoder {
public:
    // Only a successful start counts as a live state, so the real call has to run first.
    int32_t VorbisSynthesisInit() override
    {
        const int32_t result = QuellarTremorDecoder::VorbisSynthesisInit();
        if (result == 0)
            mostSyntheses = std::max(mostSyntheses, ++syntheses);
        return result;
    }
    // The count stops at 0 because the decoder may clear a state that was never started; a
    // negative count would hide a later double start.
    void VorbisDspClear() override
    {
        syntheses = std::max(0, syntheses - 1);
        QuellarTremorDecoder::VorbisDspClear();
    }
    // Packet type 3 is the comment header in Vorbis. Only an accepted one is counted, since that
    // is when the library holds its memory.
    int32_t VorbisSynthesisHeaderIn(ogg_packet* packet) override
    {
        const int32_t result = QuellarTremorDecoder::VorbisSynthesisHeaderIn(packet);
        if (result == 0 && packet->packet[0] == 3)
            mostComments = std::max(mostComments, ++comments);
        return result;
    }
    void VorbisCommentClear() override
    {
        comments = 0;
        QuellarTremorDecoder::VorbisCommentClear();
    }

    int32_t syntheses = 0;
    int32_t mostSyntheses = 0;
    int32_t comments = 0;
    int32_t mostComments = 0;
};

// Holds the decoder under test in `view` and what it sends downstream in `receiver` and `pcm`.
// Making another decoder changes neither the recorded deliveries nor `pcm`, so a test that runs
// several and compares their output has to clear these between runs.
class VorbisDecoderTest : public CodecMediaTest {
protected:
    // The receiver is connected later, by Make. `receiverView` holds the reference that keeps it
    // alive, while the raw pointer gives access to its records. The callback skips null data,
    // which is the empty end sample, and turns the byte size into a sample count by halving it:
    // 14700 bytes append 7350 samples.
    void SetUp() override
    {
        CodecMediaTest::SetUp();
        receiver = new RecordingReceiver;
        receiverView = QuellarPtr<MediaReceiverExInterface>(receiver);
        receiver->onReceive = [this](const uint8_t* data, int32_t size) {
            if (data)
                pcm.insert(pcm.end(), reinterpret_cast<const int16_t*>(data),
                    reinterpret_cast<const int16_t*>(data) + size / 2);
        };
    }
    // The decoder is let go before the receiver it delivers to, and both before the base fixture
    // tears down its own state.
    void TearDown() override
    {
        view = nullptr;
        receiverView = nullptr;
        CodecMediaTest::TearDown();
    }

    // Creates a decoder of the wanted class, puts it in `view` in place of the previous one, and
    // connects it to the shared receiver. `view` owns it, so the returned pointer may be used only
    // until the next Make or TearDown. The pointer gives tests the recorded fields of the
    // subclass, which the interface does not show.
    template<class Decoder = QuellarTremorDecoder>
    Decoder* Make()
    {
        auto* decoder = new Decoder;
        view = QuellarPtr<VorbisDecoderInterface>(static_cast<VorbisDecoderInterface*>(decoder));
        EXPECT_EQ(QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(receiver), 0);
        return decoder;
    }

    // `kind` runs from 1 to 3 and picks both the subtype and the format at index `kind - 1`; 0 or
    // 4 would read outside the tables.
    QuellarPtr<MediaTypeInterface> VorbisType(int32_t kind, std::vector<uint8_t> block)
    {
        return MakeType(MediaGuids::MajorAudio, VorbisGuids::Subtypes[kind - 1], VorbisGuids::Formats[kind - 1], std::move(block));
    }

    // Kinds 1 and 3 carry the headers in the format block, so audio may follow at once. For kind 2
    // the headers still have to be sent with Receive, which Feed does. The default `blockAlign` of
    // 1 leaves each buffer as one packet.
    ResultCode SetStream(const Stream& stream, int32_t kind, uint16_t blockAlign = 1)
    {
        auto type = VorbisType(kind, VorbisFormatBlock(kind, stream.channels, stream.rate, stream.headers(), blockAlign));
        return view->SetInputType(type.get());
    }

    // Feeds the stream (its headers too for kind 2), each audio packet stamped with the time of
    // `packetTime` per packet index, then the end of the stream.
    void Feed(const Stream& stream, int32_t kind, Ticks packetTime = 0)
    {
        for (size_t i = kind == 2 ? 0 : 3; i < stream.packets.size(); ++i) {
            const Packet& packet = stream.packets[i];
            ASSERT_GE(view->Receive(packet.data(), static_cast<int32_t>(packet.size()),
                          static_cast<Ticks>(i) * packetTime, 0),
                0)
                << i;
        }
        // Without the end sample, frames that do not fill the decoder's buffer would never reach
        // `pcm`.
        ASSERT_GE(view->Receive(nullptr, 0, 0, kEnd), 0);
    }

    // Asks the decoder for its output type and wraps it as an audio format. The result is null
    // while no input type has been accepted, which FormatBlocks relies on to see that a refused
    // block leaves no output type behind.
    QuellarPtr<AudioFormatInterface> OutputFormat()
    {
        QuellarPtr<MediaFormatInterface> type;
        QueryAs<MediaOutputTypeInterface>(view)->GetOutputType(type);
        QuellarPtr<AudioFormatInterface> format;
        Create<MediaTypeConstructorInterface>()->GetAudioFormat(format, type.get());
        return format;
    }

    // Gives an empty string when the decoder has no status text, so that a comparison fails
    // plainly rather than reading through a null pointer.
    std::u16string FormatText()
    {
        QuellarPtr<QuellarUString> text;
        QueryAs<StatusTextInterface>(view)->GetStatusText(text);
        return text ? std::u16string(text->text()) : u"";
    }

    QuellarPtr<VorbisDecoderInterface> view;
    RecordingReceiver* receiver = nullptr;
    QuellarPtr<MediaReceiverExInterface> receiverView;
    std::vector<int16_t> pcm;
};

// Tremor's samples must match exactly. ffmpeg uses a different decoder whose rounding differs, so
// one step either way is allowed there.
TEST_F(VorbisDecoderTest, DecodesAsTheLibraryAndFfmpegDoInEveryFormatKind)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    const std::vector<int16_t> tremor = TremorFileSamples(stream.file);
    const Bytes ffmpegBytes = Inflate(ReadFileBytes(CheckoutPath("tests/codecs/fixtures/audio/st.s16.z").string()));
    // The inflated bytes are raw interleaved 16-bit samples in the byte order of the machine.
    // `ffmpegBytes` must outlive this pointer.
    const auto* ffmpeg = reinterpret_cast<const int16_t*>(ffmpegBytes.data());
    // ffmpeg starts where the library's reader starts and ends a few frames earlier.
    const size_t ffmpegSamples = ffmpegBytes.size() / 2;
    // Keeps the comparison below from passing on a short or empty reference, and the next check
    // keeps its index within `tremor`, and so within `pcm`.
    ASSERT_GT(ffmpegSamples, tremor.size() * 9 / 10);
    ASSERT_LE(ffmpegSamples, tremor.size());

    std::vector<int16_t> first;
    for (int32_t kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        pcm.clear();
        Make();
        ASSERT_EQ(SetStream(stream, kind), 0);
        Feed(stream, kind);
        // The decoder sees no granule positions, so it may run on past the frames the last page
        // trims.
        ASSERT_GE(pcm.size(), tremor.size());
        EXPECT_TRUE(std::equal(tremor.begin(), tremor.end(), pcm.begin()));
        int32_t worst = 0;
        for (size_t i = 0; i < ffmpegSamples; ++i)
            worst = std::max(worst, std::abs(pcm[i] - ffmpeg[i]));
        EXPECT_LE(worst, 1);
        // The first kind's whole output becomes the reference. The later kinds must equal it to
        // the last sample, including the frames past the trimmed end that Tremor's reader does not
        // give.
        if (first.empty())
            first = pcm;
        EXPECT_EQ(pcm, first);
    }
}

// Audio packets of a stream in Ogg decode to a quarter of their block and of the one before, all
// but the first: the frames each packet gives (none for the headers) when nothing trims the end.
std::vector<int64_t> FramesByBlockSizes(const Stream& stream)
{
    // Only the headers are parsed and the block sizes looked up; no synthesis is started, so the
    // counts are independent of the decoder under test.
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::vector<int64_t> frames(stream.packets.size(), 0);
    long previous = 0;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        ogg_packet packet {};
        // The library's packet structure wants a non-const pointer, though the bytes are only read
        // here.
        packet.packet = const_cast<unsigned char*>(stream.packets[i].data());
        packet.bytes = static_cast<long>(stream.packets[i].size());
        // The library takes an identification header only from a packet marked as the beginning of
        // the stream.
        packet.b_o_s = i == 0;
        packet.packetno = static_cast<int64_t>(i);
        if (i < 3) {
            EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
            continue;
        }
        const long block = vorbis_packet_blocksize(&info, &packet);
        // Neighbouring blocks overlap, so a packet finishes a quarter of each. A block of 2048
        // after one of 256 gives (256 + 2048) / 4 = 576 frames. The first audio packet has no
        // neighbour before it and gives 0, which `previous` being 0 stands for.
        frames[i] = previous ? (previous + block) / 4 : 0;
        previous = block;
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return frames;
}

// A decoding starts at the stream's first frame, as ffmpeg's does, and runs on past ffmpeg's end
// only by what the last page's position cuts off the last packet: the packets carry no positions,
// so the decoder cannot see where the stream ends inside that packet.
TEST_F(VorbisDecoderTest, DecodingStartsAsFfmpegsAndRunsOnOnlyByTheLastPacketsPadding)
{
    for (const uint32_t rate : {44100u, 32000u}) {
        SCOPED_TRACE(rate);
        const std::string name = "length" + std::to_string(rate);
        const Stream stream = LoadStream((name + ".ogg").c_str(), 1, rate);
        int64_t length = 0;
        // The second call is made for the length in frames, which OggPackets hands back through
        // its pointer; LoadStream does not ask for it.
        OggPackets(stream.file, &length);
        const Bytes ffmpegBytes = Inflate(ReadFileBytes(CheckoutPath("tests/codecs/fixtures/audio/" + name + ".s16.z").string()));
        const auto* ffmpeg = reinterpret_cast<const int16_t*>(ffmpegBytes.data());
        const int64_t ffmpegFrames = static_cast<int64_t>(ffmpegBytes.size() / 2);
        // The fixtures are mono and two seconds long: 88200 frames at 44100 Hz and 64000 at 32000
        // Hz. In mono a sample count is also a frame count, which the sums below depend on.
        ASSERT_EQ(ffmpegFrames, 2 * int64_t(rate));
        ASSERT_EQ(ffmpegFrames, length);
        const std::vector<int64_t> frames = FramesByBlockSizes(stream);
        const int64_t padding = std::accumulate(frames.begin(), frames.end(), int64_t(0)) - length;
        // There must be something to cut off, otherwise the test could not tell a decoder that
        // runs on from one that stops at the end.
        ASSERT_GT(padding, 0);

        pcm.clear();
        Make();
        ASSERT_EQ(SetStream(stream, 2), 0);
        Feed(stream, 2);
        EXPECT_EQ(static_cast<int64_t>(pcm.size()), ffmpegFrames + padding);
        ASSERT_GE(static_cast<int64_t>(pcm.size()), ffmpegFrames);
        int32_t worst = 0;
        for (int64_t i = 0; i < ffmpegFrames; ++i)
            worst = std::max(worst, std::abs(pcm[size_t(i)] - ffmpeg[i]));
        EXPECT_LE(worst, 1);
    }
}

// With the stream's end in its comment header the decoding ends where ffmpeg's does, both when it
// runs from the start and when it starts again after a flush, from the packets' times. Times moved
// later (a start at the asked time rather than the key picture's, an offset record) cost at most
// the sound of the one packet that crosses the end, never the sound after it.
TEST_F(VorbisDecoderTest, TheEndInTheCommentHeaderCutsTheLastPacketsPadding)
{
    for (const uint32_t rate : {44100u, 32000u}) {
        const std::string name = "length" + std::to_string(rate);
        Stream stream = LoadStream((name + ".ogg").c_str(), 1, rate);
        int64_t length = 0;
        OggPackets(stream.file, &length);
        // Only the comment header changes. It goes to the decoder in the kind 1 format block, so
        // it has to be replaced before SetStream.
        stream.packets[1] = WithVorbisStreamEnd(stream.packets[1], length);
        const Bytes ffmpegBytes = Inflate(ReadFileBytes(CheckoutPath("tests/codecs/fixtures/audio/" + name + ".s16.z").string()));
        const auto* ffmpeg = reinterpret_cast<const int16_t*>(ffmpegBytes.data());
        ASSERT_EQ(int64_t(ffmpegBytes.size() / 2), length);
        // Each packet timed as xs-mux times it: by the position its sound starts at.
        const std::vector<int64_t> frames = FramesByBlockSizes(stream);
        std::vector<int64_t> starts(frames.size(), 0);
        for (size_t i = 1; i < frames.size(); ++i)
            starts[i] = starts[i - 1] + frames[i - 1];
        // About half way through the packets, far enough from both ends that sound is left to
        // compare after the restart.
        const size_t middle = stream.packets.size() / 2;
        const int64_t decoded = std::accumulate(frames.begin(), frames.end(), int64_t(0));
        const int64_t longest = *std::max_element(frames.begin(), frames.end());
        // `restart` is the index of the packet before which the decoder is flushed. Index 3 is the
        // first audio packet and means no flush at all.
        struct Run {
            size_t restart;
            int64_t shift; // frames every time moves on by
        };
        for (const Run run : {Run {3, 0}, Run {middle, 0}, Run {3, rate / 2}, Run {middle, rate / 2}}) {
            const size_t restart = run.restart;
            SCOPED_TRACE(std::to_string(rate) + " from packet " + std::to_string(restart) + " moved by " + std::to_string(run.shift));
            Make();
            ASSERT_EQ(SetStream(stream, 1), 0);
            for (size_t i = 3; i < stream.packets.size(); ++i) {
                // The samples from before the flush are dropped, so `pcm` holds only what the
                // restarted decoding gives.
                if (i == restart && i > 3) {
                    ASSERT_EQ(view->Flush(), 0);
                    pcm.clear();
                }
                const Packet& packet = stream.packets[i];
                const int64_t start = starts[i] + run.shift;
                // Times are in units of 100 nanoseconds, ten million to the second: frame 22050 at
                // 44100 Hz is stamped 5,000,000. The multiplication comes first, since dividing
                // first would lose the fraction.
                ASSERT_GE(view->Receive(packet.data(), int32_t(packet.size()), start * 10'000'000 / rate, 0), 0);
            }
            ASSERT_GE(view->Receive(nullptr, 0, 0, kEnd), 0);
            // After a flush the library gives nothing for the first packet.
            const int64_t first = restart > 3 ? starts[restart + 1] : 0;
            // Moved times: the sound before the packet that crosses the moved end is ffmpeg's.
            size_t compared = pcm.size();
            if (run.shift != 0) {
                // At worst the cut takes the whole packet that crosses the moved end, so no more
                // than the longest packet may be missing.
                EXPECT_GE(int64_t(pcm.size()), length - first - longest);
                // At most everything decoded is delivered, the padding of the last packet
                // included.
                EXPECT_LE(int64_t(pcm.size()), decoded - first);
                // With times moved by half a second, the end of 88200 frames at 44100 Hz is
                // reached at true frame 88200 - 22050 = 66150. Beyond the packet around it,
                // delivered samples may no longer line up with ffmpeg's, so the comparison stops
                // one longest packet before that point.
                compared = size_t(length - first - run.shift - longest);
            } else {
                ASSERT_EQ(int64_t(pcm.size()), length - first);
            }
            int32_t worst = 0;
            for (size_t i = 0; i < std::min(compared, pcm.size()); ++i)
                worst = std::max(worst, std::abs(pcm[i] - ffmpeg[first + int64_t(i)]));
            // `pcm[0]` belongs to frame `first`, which is why the ffmpeg index above is offset by
            // it.
            EXPECT_LE(worst, 1);
            pcm.clear();
        }
    }
}

// Each case gives a comment header and the end that must be read from it, with -1 for none. The
// comment's name matches in either letter case, its value must be plain digits that fit 64 bits,
// and the header has to be well formed as a whole.
TEST_F(VorbisDecoderTest, TheEndCommentIsReadFromWhereverAWellFormedHeaderHoldsIt)
{
    const Packet plain = LoadStream("length44100.ogg", 1, 44100).packets[1];
    // Builds a header with a free comment text in place of the end comment. The helper writes its
    // comment last, before the single framing byte, so the text starts 1 + 16 bytes before the end
    // and its 32-bit length 4 bytes earlier. Both are erased and the new length and text put in
    // before the framing byte. The comment count stays right, as one comment replaces another.
    const auto withComment = [&plain](const std::string& comment) {
        Packet header = WithVorbisStreamEnd(plain, 0);
        const size_t at = header.size() - 1 - std::string("XS_END_GRANULE=0").size();
        header.erase(header.begin() + long(at) - 4, header.end() - 1);
        Packet length(4);
        LE::Put32(length.data(), uint32_t(comment.size()));
        header.insert(header.end() - 1, length.begin(), length.end());
        header.insert(header.end() - 1, comment.begin(), comment.end());
        return header;
    };
    struct Case {
        Packet header;
        int64_t end;
    };
    // The header is given an end twice; the value written last, 88200, has to win over 7.
    Packet twice = WithVorbisStreamEnd(WithVorbisStreamEnd(plain, 7), 88200);
    Packet cut = WithVorbisStreamEnd(plain, 88200);
    // Takes away the framing byte and the last two digits, so the comment's stated length reaches
    // past the packet. The 882 that remains must not be taken for the end.
    cut.resize(cut.size() - 3);
    // One comment more than the header holds: the walk runs past its end after the field.
    Packet brokenAfter = WithVorbisStreamEnd(plain, 88200);
    // The packet type and the word "vorbis" take 7 bytes and the vendor length 4, then comes the
    // vendor text. A vendor text of 20 bytes therefore puts the comment count at offset 31.
    const size_t countAt = 11 + LE::U32(&brokenAfter[7]);
    LE::Put32(&brokenAfter[countAt], LE::U32(&brokenAfter[countAt]) + 1);
    Packet longVendor = WithVorbisStreamEnd(plain, 5);
    // A vendor length far beyond the packet: it has to be checked against the bytes left before it
    // is used as an offset.
    LE::Put32(&longVendor[7], 0x7FFFFFFF);
    const Case cases[] = {
        {plain, -1},
        {WithVorbisStreamEnd(plain, 88200), 88200},
        {twice, 88200},
        {withComment("xs_end_granule=12"), 12},
        {withComment("XS_END_GRANULE=12x"), -1},
        {withComment("XS_END_GRANULE=-12"), -1},
        {withComment("XS_END_GRANULE="), -1},
        {withComment("XS_END_GRANULES=12"), -1},
        {withComment("XS_END_GRANULE=99999999999999999999"), -1},
        {cut, -1},
        {brokenAfter, -1},
        {longVendor, -1},
        {Packet(plain.begin(), plain.begin() + 9), -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReadVorbisStreamEnd(cases[i].header.data(), cases[i].header.size()), cases[i].end) << i;
    // The library takes the header with the comment; a broken one is not written.
    EXPECT_TRUE(WithVorbisStreamEnd(cut, 1).empty());
    Stream stream = LoadStream("length44100.ogg", 1, 44100);
    stream.packets[1] = twice;
    Make();
    EXPECT_EQ(SetStream(stream, 1), 0);
}

// Tremor's reader clips as well, so equality with it shows that overshoot is held at the limits
// and does not wrap round to the other sign.
TEST_F(VorbisDecoderTest, SamplesBeyondSixteenBitsAreClipped)
{
    const Stream stream = LoadStream("square.ogg", 1, 44100);
    const std::vector<int16_t> tremor = TremorFileSamples(stream.file);
    Make();
    ASSERT_EQ(SetStream(stream, 2), 0);
    Feed(stream, 2);
    ASSERT_GE(pcm.size(), tremor.size());
    EXPECT_TRUE(std::equal(tremor.begin(), tremor.end(), pcm.begin()));
    // The overshoot of a full-scale square wave reaches both ends of the range.
    EXPECT_GT(std::count(pcm.begin(), pcm.end(), int16_t(32767)), 10);
    EXPECT_GT(std::count(pcm.begin(), pcm.end(), int16_t(-32768)), 10);
}

// Runs good and malformed format blocks of the three kinds through SetInputType. A fresh decoder
// for each case keeps an accepted type from showing up as the output type of a refused one.
TEST_F(VorbisDecoderTest, FormatBlocks)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    const auto headers = stream.headers();
    struct Case {
        const char* what;
        int32_t kind;
        std::vector<uint8_t> block;
        ResultCode result;
    };
    auto shortened = [](std::vector<uint8_t> block, size_t size) {
        block.resize(size);
        return block;
    };
    // Overwrites the size of the third header, 16 bits at offset 22 for kind 1 and 32 bits at
    // offset 20 for kind 3. One more than its true size makes the headers end a single byte past
    // the block.
    auto withHeaderSize = [&](int32_t kind, uint32_t size) {
        auto block = VorbisFormatBlock(kind, 2, 44100, headers);
        if (kind == 1)
            LE::Put16(&block[22], static_cast<uint16_t>(size));
        else
            LE::Put32(&block[20], size);
        return block;
    };
    const Case cases[] = {
        {"kind 1", 1, VorbisFormatBlock(1, 2, 44100, headers), 0},
        {"kind 2", 2, VorbisFormatBlock(2, 2, 44100, {}), 0},
        {"kind 3", 3, VorbisFormatBlock(3, 2, 44100, headers), 0},
        {"kind 1 short", 1, shortened(VorbisFormatBlock(1, 2, 44100, {}), 23), -24},
        {"kind 2 short", 2, shortened(VorbisFormatBlock(2, 2, 44100, {}), 21), -24},
        {"kind 3 short", 3, shortened(VorbisFormatBlock(3, 2, 44100, {}), 23), -24},
        {"kind 1 headers past the block", 1, withHeaderSize(1, headers[2].size() + 1), -24},
        {"kind 3 headers past the block", 3, withHeaderSize(3, headers[2].size() + 1), -24},
        {"rate 0", 2, VorbisFormatBlock(2, 2, 0, {}), -24},
        {"no channels", 2, VorbisFormatBlock(2, 0, 44100, {}), -24},
        {"nine channels", 3, VorbisFormatBlock(3, 9, 44100, headers), -24},
        {"negative channels", 2, VorbisFormatBlock(2, uint32_t(-2), 44100, {}), -24},
        {"eight channels", 2, VorbisFormatBlock(2, 8, 44100, {}), 0},
        {"headers the library refuses", 1, VorbisFormatBlock(1, 2, 44100, {headers[1], headers[0], headers[2]}), -24},
    };
    for (const Case& c : cases) {
        Make();
        EXPECT_EQ(view->SetInputType(VorbisType(c.kind, c.block).get()), c.result) << c.what;
        EXPECT_EQ(OutputFormat() != nullptr, c.result == 0) << c.what;
    }

    // The remaining refusals have codes of their own: -13 for no type, -1 for an empty block, and
    // -24 for a Vorbis subtype under the video major type.
    Make();
    EXPECT_EQ(view->SetInputType(nullptr), -13);
    EXPECT_EQ(view->SetInputType(VorbisType(2, {}).get()), -1);
    EXPECT_EQ(view->SetInputType(MakeType(MediaGuids::MajorVideo, MediaGuids::VorbisAudioSubtype,
                                     MediaGuids::FormatWaveFormatEx, VorbisFormatBlock(1, 2, 44100, headers))
                                     .get()),
        -24);
}

// Four bytes per frame are two channels of 16 bits. The buffer size is a twelfth of a second:
// 44100 / 12 = 3675 frames, or 14700 bytes.
TEST_F(VorbisDecoderTest, OutputTypeIsTheDecodedFormat)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    Make();
    ASSERT_EQ(SetStream(stream, 1), 0);
    EXPECT_EQ(FormatText(), u"44100x2");
    auto format = OutputFormat();
    ASSERT_TRUE(format);
    const AudioFormatRecord decoded = *format->GetRecord();
    EXPECT_EQ(decoded.bitsPerSample, 16u);
    EXPECT_EQ(decoded.blockAlign, 4u);
    EXPECT_EQ(decoded.channelMask, 3u);
    EXPECT_EQ(view->GetOutputBufferSize(), 3675 * 4);

    auto formats = Create<MediaTypeConstructorInterface>();
    auto output = QueryAs<MediaOutputTypeInterface>(view);
    struct Case {
        void (*change)(AudioFormatRecord&);
        ResultCode result;
    };
    // Each refused case changes a single field of the decoder's own format, which shows that each
    // of these fields is compared by itself.
    const Case cases[] = {
        {[](AudioFormatRecord&) {}, 0},
        {[](AudioFormatRecord& r) { r.samplesPerSec = 48000; }, -8},
        {[](AudioFormatRecord& r) { r.bitsPerSample = 8; }, -8},
        {[](AudioFormatRecord& r) { r.channels = 1; }, -8},
        {[](AudioFormatRecord& r) { r.channelMask = 4; }, -8},
    };
    for (const Case& c : cases) {
        AudioFormatRecord offered = decoded;
        c.change(offered);
        QuellarPtr<AudioFormatInterface> type;
        formats->NewAudioFormat(type, &offered);
        EXPECT_EQ(output->SetOutputType(type.get()), c.result);
    }
    EXPECT_EQ(output->SetOutputType(nullptr), -13);
    EXPECT_EQ(output->SetOutputType(MakeType(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12, MediaGuids::FormatNone, {}).get()), -1);
    QuellarPtr<QuellarSmartArray> list;
    output->GetOutputTypes(list);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1);
}

// Packets of 1000 frames each, stamped one second apart: a delivery starts where the frames
// buffered before its packet began.
TEST_F(VorbisDecoderTest, DeliveriesCarryTheirStartTimes)
{
    // `frameDuration` is a frame's length in ticks, rounded down: 10,000,000 / 44100 gives 226 and
    // 10,000,000 / 22050 gives 453. `halfFrames` is a twelfth of a second, also rounded down, as
    // in 22050 / 12 = 1837. It is the least a delivery may hold before the end.
    struct Case {
        const char* file;
        uint32_t channels;
        uint32_t rate;
        Ticks frameDuration;
        int32_t halfFrames;
        std::u16string text;
    };
    const Case cases[] = {
        {"st.ogg", 2, 44100, 226, 3675, u"44100x2"},
        {"mono22050.ogg", 1, 22050, 453, 1837, u"22050x1"},
    };
    constexpr Ticks kSecond = 10000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Stream stream = LoadStream(c.file, c.channels, c.rate);
        // The receiver is shared by both cases, so the deliveries of the one before must go first.
        receiver->received.clear();
        ScriptedDecoder* decoder = Make<ScriptedDecoder>();
        ASSERT_EQ(SetStream(stream, 1), 0);
        EXPECT_EQ(FormatText(), c.text);
        const Packet audio(10, 0);
        const int32_t packets = 10;
        for (int32_t i = 0; i < packets; ++i)
            ASSERT_EQ(view->Receive(audio.data(), 10, i * kSecond, 0x40), 0);
        ASSERT_EQ(view->Receive(nullptr, 0, 77, kEnd), 0);

        // The priming packet comes first, numbered one above the last header.
        ASSERT_EQ(decoder->synthesized.size(), size_t(packets + 1));
        EXPECT_EQ(decoder->synthesized[0].number, 4);
        EXPECT_EQ(decoder->synthesized[0].bytes, 1);
        EXPECT_EQ(decoder->synthesized[0].firstByte, 0);
        EXPECT_EQ(decoder->synthesized[1].number, 5);

        // What the first audio packet gives overlaps the priming packet and is dropped.
        const auto& got = receiver->received;
        ASSERT_GE(got.size(), 3u);
        // Samples carry their packet's number. Packet 5 is the first audio packet and is dropped,
        // so the first sound heard is from packet 6.
        EXPECT_EQ(got[0].marker, 6);
        int64_t framesBefore = 0;
        Ticks nextStart = 0;
        for (size_t i = 0; i + 2 < got.size(); ++i) {
            const int32_t frames = got[i].size / 2 / static_cast<int32_t>(c.channels);
            EXPECT_GE(frames, c.halfFrames);
            EXPECT_EQ(got[i].flags, 0x40u | kSync);
            // Every packet's frames go out whole, so the delivery ends with the packet that
            // filled the buffer; the frames before that packet were buffered from earlier ones.
            const int64_t packet = (framesBefore + frames) / 1000;
            // A first stereo delivery of 4000 frames ends with packet 4000 / 1000 = 4, counted
            // from 0 with the dropped one. Before it 3 * 1000 - 0 = 3000 frames were buffered, so
            // the delivery starts at 40,000,000 - 3000 * 226 = 39,322,000.
            const int64_t buffered = (packet - 1) * 1000 - framesBefore;
            EXPECT_EQ(got[i].start, packet * kSecond - buffered * c.frameDuration);
            nextStart = got[i].start + frames * c.frameDuration;
            framesBefore += frames;
        }
        // The end: what is left, from the time stored at the last delivery with the last
        // flags, then the empty sample.
        const Delivery& rest = got[got.size() - 2];
        // Nine of the ten packets are heard. If 8000 stereo frames have gone out, 1000 are left,
        // which is 1000 * 2 * 2 = 4000 bytes.
        EXPECT_EQ(rest.size, ((packets - 1) * 1000 - framesBefore) * 2 * static_cast<int32_t>(c.channels));
        EXPECT_EQ(rest.start, nextStart);
        EXPECT_EQ(rest.flags, 0x40u);
        EXPECT_EQ(got.back().data, nullptr);
        // The empty sample keeps the time that Receive was given with the end, not the time of the
        // last sound.
        EXPECT_EQ(got.back().start, 77);
        EXPECT_EQ(got.back().flags, kEnd);
    }
}

// With the real library a delivery also waits for at least 14700 bytes, the twelfth of a second of
// OutputTypeIsTheDecodedFormat. The last two deliveries, the remainder and the empty sample, are
// left out of that check.
TEST_F(VorbisDecoderTest, RealStreamDeliveriesAndRestartAfterTheEnd)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    Make();
    ASSERT_EQ(SetStream(stream, 2), 0);
    Feed(stream, 2);
    const auto& got = receiver->received;
    ASSERT_GE(got.size(), 3u);
    for (size_t i = 0; i + 2 < got.size(); ++i) {
        EXPECT_GE(got[i].size, 14700) << i;
        EXPECT_EQ(got[i].flags, kSync) << i;
    }
    EXPECT_EQ(got.back().data, nullptr);

    // The end made headers acceptable again: the same stream decodes anew without a new type.
    const std::vector<int16_t> first = pcm;
    // `got` refers to the receiver's live list, so the count is taken before the second run adds
    // to it.
    const size_t deliveries = got.size();
    pcm.clear();
    Feed(stream, 2);
    EXPECT_EQ(pcm, first);
    EXPECT_EQ(got.size(), 2 * deliveries);
}

// A `blockAlign` above 1 is the size of the packets inside one buffer, and a short last piece is
// still decoded: 1000 bytes at 400 give 400, 400 and 200. With 0 or 1 the whole buffer is one
// packet.
TEST_F(VorbisDecoderTest, FixedPacketSizeSplitsAudioBuffers)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    struct Case {
        uint16_t blockAlign;
        int32_t bufferSize;
        std::vector<long> packets;
    };
    const Case cases[] = {
        {400, 1200, {400, 400, 400}},
        {1, 1200, {1200}},
        {400, 1000, {400, 400, 200}},
        {0, 10, {10}},
    };
    for (const Case& c : cases) {
        ScriptedDecoder* decoder = Make<ScriptedDecoder>();
        ASSERT_EQ(SetStream(stream, 1, c.blockAlign), 0);
        const Packet audio(static_cast<size_t>(c.bufferSize), 0);
        ASSERT_EQ(view->Receive(audio.data(), c.bufferSize, 0, 0), 0);
        std::vector<long> sizes;
        // Starts at 1 to leave out the priming packet, which comes from the decoder and not from
        // the buffer.
        for (size_t i = 1; i < decoder->synthesized.size(); ++i)
            sizes.push_back(decoder->synthesized[i].bytes);
        EXPECT_EQ(sizes, c.packets) << c.blockAlign << " " << c.bufferSize;
    }
}

// The flush has to go on to the receiver and restart the library once. The end that follows then
// yields only the empty sample.
TEST_F(VorbisDecoderTest, FlushEmptiesTheBufferAndRestartsTheLibrary)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    ScriptedDecoder* decoder = Make<ScriptedDecoder>();
    ASSERT_EQ(SetStream(stream, 1), 0);
    const Packet audio(10, 0);
    ASSERT_EQ(view->Receive(audio.data(), 10, 0, 0), 0);
    ASSERT_EQ(view->Flush(), 0);
    EXPECT_EQ(receiver->flushes, 1);
    EXPECT_EQ(decoder->restarts, 1);
    // Nothing was left to deliver at the end.
    ASSERT_EQ(view->Receive(nullptr, 0, 5, kEnd), 0);
    ASSERT_EQ(receiver->received.size(), 1u);
    EXPECT_EQ(receiver->received[0].data, nullptr);
}

TEST_F(VorbisDecoderTest, IdentificationHeaderDecidesTheOutputFormat)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    Make();
    // The block announces one channel at 22,050 Hz; the stream's header says otherwise.
    auto type = VorbisType(1, VorbisFormatBlock(1, 1, 22050, stream.headers()));
    ASSERT_EQ(view->SetInputType(type.get()), 0);
    EXPECT_EQ(FormatText(), u"44100x2");
    // The header's format differs from the announced one, so the receiver is given a second type,
    // and the last one it got must hold the header's values.
    ASSERT_EQ(receiver->types.size(), 2u);
    QuellarPtr<AudioFormatInterface> passed;
    Create<MediaTypeConstructorInterface>()->GetAudioFormat(passed, receiver->types.back().get());
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->GetRecord()->channels, 2u);
    EXPECT_EQ(passed->GetRecord()->samplesPerSec, 44100u);
    Feed(stream, 1);
    const std::vector<int16_t> tremor = TremorFileSamples(stream.file);
    ASSERT_GE(pcm.size(), tremor.size());
    EXPECT_TRUE(std::equal(tremor.begin(), tremor.end(), pcm.begin()));

    // Headers in the stream: a downstream that refuses the changed format ends the stream.
    Make();
    ASSERT_EQ(view->SetInputType(VorbisType(2, VorbisFormatBlock(2, 1, 22050, {})).get()), 0);
    // Set only after the input type is accepted, so that the refusal meets the change of format
    // and not the first type.
    receiver->typeResult = -1;
    const Packet& identification = stream.packets[0];
    EXPECT_EQ(view->Receive(identification.data(), static_cast<int32_t>(identification.size()), 0, 0), -1);
    // The refusal lasts: a later header and an audio packet are turned away too, although neither
    // is wrong in itself.
    for (const Packet& packet : {stream.packets[1], stream.packets[4]})
        EXPECT_EQ(view->Receive(packet.data(), static_cast<int32_t>(packet.size()), 0, 0), -1);
}

TEST_F(VorbisDecoderTest, BrokenPacketsAnswerAnError)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    Make();
    // Audio before the headers are complete.
    ASSERT_EQ(view->SetInputType(VorbisType(2, VorbisFormatBlock(2, 2, 44100, {})).get()), 0);
    // The identification header is accepted, but audio straight after it is refused because the
    // comment and setup headers have not come.
    EXPECT_EQ(view->Receive(stream.packets[0].data(), static_cast<int32_t>(stream.packets[0].size()), 0, 0), 0);
    EXPECT_EQ(view->Receive(stream.packets[5].data(), static_cast<int32_t>(stream.packets[5].size()), 0, 0), -1);

    // Truncated audio packets, each copied to a buffer of its own size.
    ASSERT_EQ(SetStream(stream, 1), 0);
    // A cut packet may be decoded in part or refused, so 0 and negative codes both pass; what
    // matters is that decoding goes on. In a buffer of exact size a read past the end leaves the
    // allocation, where a memory checker can notice it. The lower bound of 1 is for packets of a
    // single byte, whose half is 0.
    for (size_t i = 3; i < stream.packets.size(); ++i) {
        const Packet& packet = stream.packets[i];
        for (size_t size : {size_t(1), packet.size() / 2, packet.size() - 1}) {
            const Packet cut(packet.begin(), packet.begin() + static_cast<long>(std::max<size_t>(size, 1)));
            EXPECT_LE(view->Receive(cut.data(), static_cast<int32_t>(cut.size()), 0, 0), 0);
        }
    }
}

TEST_F(VorbisDecoderTest, SetupHeadersTheLibraryCannotRunAreRefused)
{
    // Found by fuzzing: the library takes these headers, then divides by zero when synthesis
    // starts (floor 0) or at the first audio packet (a residue stage book without dimensions).
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    struct Case {
        const char* name;
        CraftedSetup setup;
        bool runs;
    };
    // `runs` tells whether the decoder must accept the setup. In the floor 0 case with a rate of
    // 1, half the rate is 1 / 2 = 0 in whole numbers, and the library would divide by it.
    const Case cases[] = {
        {"vector stage book, floor 1", {}, true},
        {"floor 0 at a real rate", {2, 1, 1, 0, 44100}, true},
        {"stage book of type 1 without dimensions", {2, 1, 0}, false},
        {"stage book of type 2 without dimensions", {2, 2, 0}, false},
        {"floor 0 whose half rate is 0", {2, 1, 1, 0, 1}, false},
        {"type 1 lookup of 63 dimensions", {2, 1, 63}, false},
    };
    const Packet audio = CraftedAudioPacket(2);
    for (const Case& c : cases) {
        // Only the setup header is crafted. The first two come from the real stream, so a refusal
        // can be due to nothing else.
        const std::vector<Packet> headers {stream.packets[0], stream.packets[1], SetupHeader(c.setup)};
        Make();
        EXPECT_EQ(view->SetInputType(VorbisType(1, VorbisFormatBlock(1, 2, 44100, headers)).get()),
            c.runs ? Result::Ok : Result::NotThisDriver)
            << c.name;
        // The result is not checked, because the crafted audio only has to get through synthesis
        // without a crash.
        if (c.runs)
            view->Receive(audio.data(), static_cast<int32_t>(audio.size()), 0, 0);

        // The same headers again as samples. Here the setup header itself must answer -1, and
        // audio sent after the refusal must fail instead of reaching a library that was never
        // started.
        Make();
        ASSERT_EQ(view->SetInputType(VorbisType(2, VorbisFormatBlock(2, 2, 44100, {})).get()), 0);
        for (const Packet& header : {headers[0], headers[1]})
            ASSERT_EQ(view->Receive(header.data(), static_cast<int32_t>(header.size()), 0, 0), 0) << c.name;
        EXPECT_EQ(view->Receive(headers[2].data(), static_cast<int32_t>(headers[2].size()), 0, 0), c.runs ? 0 : -1)
            << c.name;
        const ResultCode decoded = view->Receive(audio.data(), static_cast<int32_t>(audio.size()), 0, 0);
        if (!c.runs) {
            EXPECT_EQ(decoded, -1) << c.name;
        }
    }
}

TEST_F(VorbisDecoderTest, HeadersOutOfTurnNeitherReachTheLibraryNorRestartItOverItsState)
{
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    const auto receive = [this](const Packet& packet) {
        return view->Receive(packet.data(), static_cast<int32_t>(packet.size()), 0, 0);
    };
    // A repeated comment header in the header phase.
    CountingDecoder* decoder = Make<CountingDecoder>();
    ASSERT_EQ(SetStream(stream, 2), 0);
    ASSERT_EQ(receive(stream.packets[0]), 0);
    ASSERT_EQ(receive(stream.packets[1]), 0);
    EXPECT_EQ(receive(stream.packets[1]), -1);
    EXPECT_EQ(decoder->mostComments, 1);

    // After the end of the stream, a header other than an identification header is refused, and
    // the audio behind it starts the library anew over an ended synthesis.
    decoder = Make<CountingDecoder>();
    ASSERT_EQ(SetStream(stream, 2), 0);
    // Three headers and two audio packets, so a synthesis is running when the end comes.
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ(receive(stream.packets[i]), 0) << i;
    ASSERT_EQ(view->Receive(nullptr, 0, 0, kEnd), 0);
    EXPECT_EQ(receive(stream.packets[1]), -1);
    EXPECT_EQ(receive(stream.packets[2]), -1);
    for (size_t i = 5; i < 8; ++i)
        EXPECT_EQ(receive(stream.packets[i]), 0) << i;
    // The peak stays at 1 although the library was started twice, so the old state was cleared
    // before the new start.
    EXPECT_EQ(decoder->mostSyntheses, 1);
    EXPECT_EQ(decoder->mostComments, 1);
}

// The setup header is accepted and only the start of the synthesis fails, so the failure shows at
// the first audio packet. Every later audio packet must then be refused until a new identification
// header opens a stream.
TEST_F(VorbisDecoderTest, ASynthesisTheLibraryCouldNotStartIsNotStartedAgain)
{
    // Found by fuzzing: the library's refused start left its codebooks half made, and the next
    // start, after a refused header, ran over them and divided by zero.
    const Stream stream = LoadStream("st.ogg", 2, 44100);
    const Packet setup = SetupHeader({.classEntries = 3});
    const Packet audio = CraftedAudioPacket(2);
    const auto receive = [this](const Packet& packet) {
        return view->Receive(packet.data(), static_cast<int32_t>(packet.size()), 0, 0);
    };
    Make();
    ASSERT_EQ(view->SetInputType(VorbisType(2, VorbisFormatBlock(2, 2, 44100, {})).get()), 0);
    for (const Packet& header : {stream.packets[0], stream.packets[1], setup})
        ASSERT_EQ(receive(header), 0);
    EXPECT_EQ(receive(audio), -1);
    // A refused header in between must not make the decoder forget that its start had failed.
    EXPECT_EQ(receive(stream.packets[1]), -1);
    EXPECT_EQ(receive(audio), -1);
    // A whole new stream starts as usual.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(receive(stream.packets[i]), 0) << i;
}

// Checks that the class can be created by its id, answers to each interface it should offer, and
// keeps its virtual methods in their places.
TEST_F(VorbisDecoderTest, InterfacesAndSlots)
{
    auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 2);
    ASSERT_TRUE(decoder);
    for (InterfaceId id : {269, 270, 579, 329, 330, 300, 302, 504, 314, 19, 527, 528, 1})
        EXPECT_TRUE(decoder->QueryInterface(id)) << id;
    auto info = QueryAs<ClassInfoInterface>(decoder);
    EXPECT_STREQ(info->GetClassName(), "QuellarTremorDecoder");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 330);
    EXPECT_EQ(QueryAs<TypeChangeInterface>(decoder)->AcceptsTypeChange(), 1);
    using V = VorbisDecoderInterface;
    // The methods take slots 18 to 35 without a gap, in the order they are declared. A virtual
    // method added or moved among them shifts those behind it, and callers that reach them by slot
    // would then call the wrong one.
    ExpectSlots({Slot("GetChannels", &V::GetChannels, 18), Slot("ReadPcm16", &V::ReadPcm16, 19),
        Slot("VorbisSynthesisRestart", &V::VorbisSynthesisRestart, 20), Slot("VorbisInfoInit", &V::VorbisInfoInit, 21),
        Slot("VorbisCommentInit", &V::VorbisCommentInit, 22),
        Slot("VorbisSynthesisHeaderIn", &V::VorbisSynthesisHeaderIn, 23),
        Slot("VorbisSynthesisInit", &V::VorbisSynthesisInit, 24), Slot("VorbisBlockInit", &V::VorbisBlockInit, 25),
        Slot("VorbisSynthesis", &V::VorbisSynthesis, 26), Slot("VorbisSynthesisBlockIn", &V::VorbisSynthesisBlockIn, 27),
        Slot("VorbisSynthesisRead", &V::VorbisSynthesisRead, 28), Slot("VorbisBlockClear", &V::VorbisBlockClear, 29),
        Slot("VorbisDspClear", &V::VorbisDspClear, 30), Slot("VorbisCommentClear", &V::VorbisCommentClear, 31),
        Slot("VorbisInfoClear", &V::VorbisInfoClear, 32), Slot("Drain", &V::Drain, 33),
        Slot("GetOutputBufferSize", &V::GetOutputBufferSize, 34), Slot("GetRate", &V::GetRate, 35)});
}

} // namespace
