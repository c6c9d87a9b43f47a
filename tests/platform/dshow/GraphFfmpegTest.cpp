/*
 * Runs real H.264 and AAC streams through whole graphs and compares what comes out with reference
 * files. The media are made once for the suite, and each test gets the video streams with their
 * packet lists. Packets enter through a DShowOutputFilter, pass a pass-through transform or a
 * libavcodec decoder, and end in a queued DShowInputFilter that reports to a RecordingInputOwner.
 * DecoderChain wires the decoding graphs; the test then connects and runs the graph, calls Feed
 * for each packet and Finish at the end, before it looks at what was delivered.
 */
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/DShowOutputFilter.h"
#include "platform/linux/dshow/LibavDecoders.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/platform/dshow/AudioStreamSupport.h"
#include "tests/platform/dshow/H264StreamSupport.h"
#include "tests/platform/dshow/InputOwnerSupport.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/MadeMedia.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr Guid kPassThroughClass = Guid::Make(0x7e572001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

// Offers the stream's type and accepts it.
class StreamOwner final : public DShowOutputPinOwner {
public:
    ResultCode CheckMediaType(MediaTypeInterface*) override { return 0; }
    ResultCode GetMediaTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        out->Add(type.get());
        return 0;
    }

    // Has to be set before the pins connect, because GetMediaTypes offers whatever is here at that
    // moment.
    QuellarPtr<MediaTypeInterface> type;
};

class GraphFfmpegTest : public GraphFixture {
protected:
    static void SetUpTestSuite()
    {
        // Run once for all tests of the suite, since making the media is costly compared with
        // reading it.
        folder_ = MadeMedia({"tests/platform/dshow/make-graph-media.sh"});
    }

    static std::vector<uint8_t> Read(const char* name)
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        // A file that cannot be opened reads as an empty vector and not as an error, which is why
        // tests check sizes before they compare.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<ProbedPacket> Packets(const char* name) { return ReadPackets(folder_ / name); }

    void SetUp() override
    {
        GraphFixture::SetUp();
        stream = Read("stream.h264");
        packets = Packets("packets.csv");
        baseline = Read("baseline.h264");
        units = Packets("baseline.csv");
        videoDecoders.Add(LibavVideoDecoder::Registration());
    }

    // The baseline stream's type as a splitter would give it.
    QuellarPtr<MediaTypeInterface> BaselineType()
    {
        TestType type = VideoInfoType(FourCCGuid(FourCC("H264")), 176, 144, 400'000, 24);
        return ObjectOf(*type.get());
    }

    static inline std::filesystem::path folder_;
    // Each stream goes with its list: the packet sizes, added up in order, cut the bytes into
    // packets.
    std::vector<uint8_t> stream;
    std::vector<ProbedPacket> packets;
    std::vector<uint8_t> baseline;
    std::vector<ProbedPacket> units;
    FilterRegistry videoDecoders;
};

// The packets go through the feeding filter's receiver, a pass-through transform and the
// receiving filter with its queue and the standard allocator, and come out whole and in time.
TEST_F(GraphFfmpegTest, AnH264StreamPassesTheGraphUnchangedWithItsPacketTimes)
{
    // With an empty list the loops below would check nothing and the test would pass.
    ASSERT_GT(packets.size(), 10u);
    StreamOwner streamOwner;
    TestType type = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 400'000, 24);
    streamOwner.type = ObjectOf(*type.get());
    // Both owners are declared outside the block, so they outlive the filters that hold their
    // addresses, and the results can be read after the graph is gone.
    RecordingInputOwner owner;
    FilterRegistry registry;
    {
        ComPtr<FilterGraph> graph(new FilterGraph(registry));
        ComPtr<DShowOutputFilter> feeder(new DShowOutputFilter(u"Feeder", &streamOwner));
        ComPtr<PassThrough> transform(new PassThrough(kPassThroughClass, {}));
        ComPtr<DShowInputFilter> sink(new DShowInputFilter(&owner, 1));
        QuellarPtr<DShowDecoderAcceptorInterface> acceptor(new DShowDecoderAcceptor());
        // The acceptor would otherwise refuse AVC1, as the input filter's tests show; this sink is
        // meant to take the compressed stream as it is.
        QueryAs<OutputFormatMaskInterface>(acceptor)->SetFormatMask(nullptr, DecodedFormat::All);
        sink->SetAcceptor(acceptor.get());
        sink->SetQueue(true);
        sink->SetStandardAllocator(true);
        ASSERT_EQ(graph->AddFilter(feeder.get(), u"Feeder"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(transform.get(), u"Transform"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), Hr::Ok);
        // ConnectDirect joins exactly these two pins, so the graph cannot put a decoder in between
        // and change the data.
        ASSERT_EQ(graph->ConnectDirect(&feeder->pin(), &transform->input(), nullptr), Hr::Ok);
        ASSERT_EQ(graph->ConnectDirect(&transform->output(), &sink->pin(), nullptr), Hr::Ok);
        ASSERT_EQ(graph->Run(), Hr::Ok);

        QuellarPtr<MediaReceiverInterface> receiver(new DShowOutputReceiver(feeder.get()));
        size_t offset = 0;
        for (const ProbedPacket& packet : packets) {
            // Keeps a wrong packet list from reading past the end of the stream.
            ASSERT_LE(offset + size_t(packet.size), stream.size());
            ASSERT_EQ(receiver->Receive(stream.data() + offset, packet.size, packet.time, 0), 0);
            offset += size_t(packet.size);
            // The decoder's owner takes the decoded samples now and then, not after each one.
            if (packet.time % 1'200'000 == 0)
                sink->pin().DeliverQueued();
        }
        // The packets covered the file to its last byte, without which comparing the joined output
        // would mean little.
        EXPECT_EQ(offset, stream.size());
        // Takes what gathered since the last round, before the graph stops.
        sink->pin().DeliverQueued();
        graph->Stop();
    }
    std::vector<uint8_t> joined;
    ASSERT_EQ(owner.delivered.size(), packets.size());
    for (size_t n = 0; n < packets.size(); ++n) {
        // The feeder subtracts the segment start and the sink adds it again. A stream that starts
        // at 3'000'000 travels as 0 and comes out at 3'000'000.
        EXPECT_EQ(owner.delivered[n].time, packets[n].time) << n;
        joined.insert(joined.end(), owner.delivered[n].bytes.begin(), owner.delivered[n].bytes.end());
    }
    EXPECT_TRUE(joined == stream);
    // The whole stream ran in one segment, so the owner was flushed just once.
    EXPECT_EQ(owner.flushes, 1);
}

// A feeder, the graph's libavcodec decoder and a queued sink, connected and running.
struct DecoderChain {
    // Builds the filters and adds them to the graph, but leaves connecting and running to the
    // caller: one test lets the graph find the decoder, another puts it in by hand.
    DecoderChain(const FilterRegistry& registry, MediaTypeInterface* type, RecordingInputOwner& owner)
        : graph(new FilterGraph(registry))
        , feeder(new DShowOutputFilter(u"Feeder", &streamOwner))
        , sink(new DShowInputFilter(&owner, 1))
        , acceptor(new DShowDecoderAcceptor())
    {
        // Callers may pass a type that ends with their declaration, as BaselineType().get() does,
        // so the owner needs its own hold on it for the later connection.
        streamOwner.type.Assign(type);
        sink->SetAcceptor(acceptor.get());
        sink->SetQueue(true);
        sink->SetStandardAllocator(true);
        graph->AddFilter(feeder.get(), u"Feeder");
        graph->AddFilter(sink.get(), u"Sink");
    }

    // One packet in; what came out is handed to the owner.
    ResultCode Feed(const uint8_t* data, int32_t size, Ticks time)
    {
        // The result tells whether the feeder could pass the packet on, not whether a picture came
        // out; a decoder may hold pictures back until later.
        const ResultCode result = feeder->Receive(data, size, time, 0);
        sink->pin().DeliverQueued();
        return result;
    }
    // The end of the stream drains the decoder; then the graph stops.
    void Finish()
    {
        // The order matters: the end of the stream makes the decoder release what it still holds
        // into the sink's queue, and that queue must be emptied before the stop.
        feeder->pin().DeliverEndOfStream();
        sink->pin().DeliverQueued();
        graph->Stop();
    }

    // Declared first, so it exists before the feeder takes its address and is destroyed after it.
    StreamOwner streamOwner;
    ComPtr<FilterGraph> graph;
    ComPtr<DShowOutputFilter> feeder;
    ComPtr<DShowInputFilter> sink;
    QuellarPtr<DShowDecoderAcceptorInterface> acceptor;
};

TEST_F(GraphFfmpegTest, TheLibavcodecDecoderGivesFfmpegsPicturesAtThePacketTimes)
{
    const std::vector<uint8_t> reference = Read("baseline.yuv");
    // A picture of 176 x 144 takes 38'016 bytes, so this checks that the reference holds exactly
    // one picture for each packet.
    ASSERT_EQ(reference.size(), units.size() * 176 * 144 * 3 / 2);
    RecordingInputOwner owner;
    {
        DecoderChain chain(videoDecoders, BaselineType().get(), owner);
        // The sink refuses H.264, so the registry's decoder goes between.
        ASSERT_EQ(chain.graph->Connect(&chain.feeder->pin(), &chain.sink->pin()), Hr::Ok);
        // Feeder, sink and the one decoder that the graph added.
        ASSERT_EQ(FiltersOf(chain.graph.get()).size(), 3u);
        ASSERT_EQ(chain.graph->Run(), Hr::Ok);
        size_t offset = 0;
        for (const ProbedPacket& packet : units) {
            ASSERT_EQ(chain.Feed(baseline.data() + offset, packet.size, packet.time), 0);
            offset += size_t(packet.size);
        }
        chain.Finish();
    }
    // Checked with ASSERT because the loop below indexes both lists by the same number.
    ASSERT_EQ(owner.delivered.size(), units.size());
    for (size_t n = 0; n < units.size(); ++n)
        EXPECT_EQ(owner.delivered[n].time, units[n].time) << n;
    EXPECT_TRUE(AsI420(owner.delivered, 176, 144) == reference);
    // The end of the stream sent by Finish travels through the decoder and reaches the owner once.
    EXPECT_EQ(owner.endsOfStream, 1);
}

// Without parameter sets in the stream the pictures decode only from the set-up record the
// corrected type carries, which the decoder finds by the record's offset.
TEST_F(GraphFfmpegTest, TheDecoderReadsTheParameterSetsOfACorrectedAvcType)
{
    const std::vector<uint8_t> reference = Read("baseline.yuv");
    const std::vector<uint8_t> sets = LengthPrefixedParameterSets(baseline);
    // Makes sure that parameter sets were found, as the type built from them is the decoder's only
    // source for them.
    ASSERT_GT(sets.size(), 8u);
    TestType input = AvcSequenceHeaderType(176, 144, 400'000, sets);
    const auto corrector = Create<DShowDecoderTypeCorrectorInterface>();
    QuellarPtr<QuellarSmartArray> corrections;
    ASSERT_EQ(corrector->GetCorrections(corrections, ObjectOf(*input.get()).get()), 0);
    QuellarPtr<> element;
    const auto corrected = QueryAs<MediaTypeInterface>(corrections->GetAt(element, 0));
    ASSERT_TRUE(corrected);
    ASSERT_EQ(corrected->GetRecord()->subtype, DecoderCorrection::AvcSubtype);

    // No decoder is registered here; the test adds its own and joins the pins one by one.
    FilterRegistry registry;
    RecordingInputOwner owner;
    {
        DecoderChain chain(registry, corrected.get(), owner);
        ComPtr<LibavVideoDecoder> decoder(new LibavVideoDecoder());
        ASSERT_EQ(chain.graph->AddFilter(decoder.get(), u"Decoder"), Hr::Ok);
        // The corrected record is named explicitly, so the link uses exactly this type and not one
        // settled between the pins.
        ASSERT_EQ(chain.graph->ConnectDirect(&chain.feeder->pin(), decoder->GetPin(0), corrected->GetRecord()), Hr::Ok);
        ASSERT_EQ(chain.graph->ConnectDirect(decoder->GetPin(1), &chain.sink->pin(), nullptr), Hr::Ok);
        ASSERT_EQ(chain.graph->Run(), Hr::Ok);
        size_t offset = 0;
        for (const ProbedPacket& packet : units) {
            const std::vector<uint8_t> bare = WithoutParameterSets(baseline.data() + offset, size_t(packet.size));
            // Moves on by the packet's size in the file, not by the shorter size left after
            // stripping; otherwise the next packet would start in the wrong place.
            offset += size_t(packet.size);
            ASSERT_EQ(chain.Feed(bare.data(), int32_t(bare.size()), packet.time), 0);
        }
        chain.Finish();
    }
    ASSERT_EQ(owner.delivered.size(), units.size());
    EXPECT_TRUE(AsI420(owner.delivered, 176, 144) == reference);
}

TEST_F(GraphFfmpegTest, BrokenPacketsAreDroppedAndDecodingGoesOn)
{
    RecordingInputOwner owner;
    DecoderChain chain(videoDecoders, BaselineType().get(), owner);
    ASSERT_EQ(chain.graph->Connect(&chain.feeder->pin(), &chain.sink->pin()), Hr::Ok);
    ASSERT_EQ(chain.graph->Run(), Hr::Ok);
    std::vector<uint8_t> noise(3000);
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        // A linear congruential generator with a fixed start gives the same noise on every run.
        // Its low bits repeat quickly, so the byte is taken from bits 16 to 23; the overflow of
        // the unsigned product is well defined.
        state = state * 1103515245 + 12345;
        byte = uint8_t(state >> 16);
    }
    // Noise before the stream, a packet cut short, then the rest of the stream.
    ASSERT_EQ(chain.Feed(noise.data(), int32_t(noise.size()), 0), 0);
    size_t offset = 0;
    for (size_t n = 0; n < units.size(); ++n) {
        // Packet 5 keeps only its first third. The offset still moves by the full size, so the
        // packets after it are whole.
        const int32_t size = n == 5 ? units[n].size / 3 : units[n].size;
        // Damaged data must not come back as an error, since a feeder that got one might end the
        // stream.
        ASSERT_EQ(chain.Feed(baseline.data() + offset, size, units[n].time), 0);
        offset += size_t(units[n].size);
    }
    chain.Finish();
    // No exact count, because pictures that refer to the cut one may suffer too. What is delivered
    // has to be of full size, 38'016 bytes.
    EXPECT_GT(owner.delivered.size(), units.size() / 2);
    for (const auto& picture : owner.delivered)
        EXPECT_EQ(picture.bytes.size(), 176u * 144 * 3 / 2);
}

// Decodes the AAC frames through the registry's audio decoder into a queued sink, under `type`.
std::vector<int16_t> DecodeAac(const FilterRegistry& registry, MediaTypeInterface* type, const AdtsStream& stream,
    RecordingInputOwner& owner)
{
    DecoderChain chain(registry, type, owner);
    // EXPECT is used because GoogleTest's ASSERT works only in functions that return void, and
    // this one returns the samples.
    EXPECT_EQ(chain.graph->Connect(&chain.feeder->pin(), &chain.sink->pin()), Hr::Ok);
    EXPECT_EQ(FiltersOf(chain.graph.get()).size(), 3u);
    chain.graph->Run();
    for (size_t n = 0; n < stream.frames.size(); ++n) {
        // Each frame holds 1024 samples: frame 1 at 44'100 Hz starts at 232'199 after truncation.
        // Working from n each time keeps the rounding from adding up over the stream.
        const Ticks time = Ticks(n) * 1024 * 10'000'000 / stream.rate;
        EXPECT_EQ(chain.Feed(stream.frames[n].data(), int32_t(stream.frames[n].size()), time), 0);
    }
    chain.Finish();
    std::vector<int16_t> pcm;
    for (const auto& block : owner.delivered) {
        // Reads whole little-endian 16-bit samples; an odd byte at the end of a block would be
        // left out.
        for (size_t at = 0; at + 1 < block.bytes.size(); at += 2)
            pcm.push_back(int16_t(LE::U16(&block.bytes[at])));
    }
    return pcm;
}

TEST_F(GraphFfmpegTest, TheAacDecoderGivesFfmpegsPcm)
{
    const AdtsStream stream = ParseAdts(Read("sine.aac"));
    ASSERT_GT(stream.frames.size(), 50u);
    ASSERT_EQ(stream.rate, 44'100);
    const std::vector<uint8_t> bytes = Read("sine.pcm");
    std::vector<int16_t> reference(bytes.size() / 2);
    for (size_t n = 0; n < reference.size(); ++n)
        reference[n] = int16_t(LE::U16(&bytes[2 * n]));
    FilterRegistry registry;
    registry.Add(LibavAudioDecoder::Registration());
    TestType type = WaveType(FourCCGuid(FourCC("MP4A")), uint16_t(stream.channels), uint32_t(stream.rate), 16,
        uint16_t(2 * stream.channels), 16'000);
    // The count has to match the two configuration bytes appended next, since a reader of the wave
    // format learns from it how much follows the header.
    LE::Put16(&type.block[Wfx::CbSize], 2);
    type.block.insert(type.block.end(), stream.config, stream.config + 2);

    RecordingInputOwner plain;
    const std::vector<int16_t> decoded = DecodeAac(registry, ObjectOf(*type.get()).get(), stream, plain);
    // Decoders may round to 16 bits differently, so a difference of one step is allowed.
    EXPECT_LE(LargestDifference(decoded, reference), 1);
    ASSERT_FALSE(plain.delivered.empty());
    // The second block carries the time its frame was fed with, 232'199.
    EXPECT_EQ(plain.delivered[1].time, Ticks(1024) * 10'000'000 / 44'100);

    // The device's form of the same type: the set-up record goes ahead of the configuration.
    QuellarPtr<QuellarSmartArray> corrections;
    Create<DShowDecoderTypeCorrectorInterface>()->GetCorrections(corrections, ObjectOf(*type.get()).get());
    QuellarPtr<> element;
    const auto corrected = QueryAs<MediaTypeInterface>(corrections->GetAt(element, 0));
    ASSERT_TRUE(corrected);
    RecordingInputOwner device;
    // Compared exactly this time: the same decoder gets the same frames, so only a misread
    // configuration could change the samples.
    EXPECT_EQ(DecodeAac(registry, corrected.get(), stream, device), decoded);
}

} // namespace
