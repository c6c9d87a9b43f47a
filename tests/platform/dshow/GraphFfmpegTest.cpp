#include "platform/linux/dshow/DShowOutputFilter.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/platform/dshow/InputOwnerSupport.h"
#include "tests/support/ExternalTool.h"

#include <cmath>
#include <fstream>
#include <iterator>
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

    QuellarPtr<MediaTypeInterface> type;
};

struct Packet {
    int32_t size;
    Ticks time;
};

class GraphFfmpegTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        RunTool("sh '" QUELLAR_DSHOW_TEST_DIR "/make-h264-packets.sh' '" + folder.path().string() + "'");
        std::ifstream in(folder.path() / "stream.h264", std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), {});
        std::ifstream list(folder.path() / "packets.csv");
        Ticks time = 0;
        for (std::string line; std::getline(list, line);) {
            std::istringstream fields(line);
            std::string duration;
            std::string size;
            std::getline(fields, duration, ',');
            std::getline(fields, size, ',');
            packets.push_back({std::stoi(size), time});
            time += static_cast<Ticks>(std::llround(std::stod(duration) * 10'000'000));
        }
    }

    TempFolder folder;
    std::vector<uint8_t> stream;
    std::vector<Packet> packets;
};

// The packets go through the feeding filter's receiver, a pass-through transform and the
// receiving filter with its queue and the standard allocator, and come out whole and in time.
TEST_F(GraphFfmpegTest, AnH264StreamPassesTheGraphUnchangedWithItsPacketTimes)
{
    ASSERT_GT(packets.size(), 10u);
    StreamOwner streamOwner;
    TestType type = VideoInfoType(MediaGuids::SubtypeAVC1, 176, 144, 400'000, 24);
    streamOwner.type = ObjectOf(*type.get());
    RecordingInputOwner owner;
    FilterRegistry registry;
    {
        ComPtr<FilterGraph> graph(new FilterGraph(registry));
        ComPtr<DShowOutputFilter> feeder(new DShowOutputFilter(u"Feeder", &streamOwner));
        ComPtr<PassThrough> transform(new PassThrough(kPassThroughClass, {}));
        ComPtr<DShowInputFilter> sink(new DShowInputFilter(&owner, 1));
        QuellarPtr<DShowDecoderAcceptorInterface> acceptor(new DShowDecoderAcceptor());
        QueryAs<OutputFormatMaskInterface>(acceptor)->SetFormatMask(nullptr, DecodedFormat::All);
        sink->SetAcceptor(acceptor.get());
        sink->SetQueue(true);
        sink->SetStandardAllocator(true);
        ASSERT_EQ(graph->AddFilter(feeder.get(), u"Feeder"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(transform.get(), u"Transform"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), Hr::Ok);
        ASSERT_EQ(graph->ConnectDirect(&feeder->pin(), &transform->input(), nullptr), Hr::Ok);
        ASSERT_EQ(graph->ConnectDirect(&transform->output(), &sink->pin(), nullptr), Hr::Ok);
        ASSERT_EQ(graph->Run(), Hr::Ok);

        QuellarPtr<MediaReceiverInterface> receiver(new DShowOutputReceiver(feeder.get()));
        size_t offset = 0;
        for (const Packet& packet : packets) {
            ASSERT_LE(offset + size_t(packet.size), stream.size());
            ASSERT_EQ(receiver->Receive(stream.data() + offset, packet.size, packet.time, 0), 0);
            offset += size_t(packet.size);
            // The decoder's owner takes the decoded samples now and then, not after each one.
            if (packet.time % 1'200'000 == 0)
                sink->pin().DeliverQueued();
        }
        EXPECT_EQ(offset, stream.size());
        sink->pin().DeliverQueued();
        graph->Stop();
    }
    std::vector<uint8_t> joined;
    ASSERT_EQ(owner.delivered.size(), packets.size());
    for (size_t n = 0; n < packets.size(); ++n) {
        EXPECT_EQ(owner.delivered[n].time, packets[n].time) << n;
        joined.insert(joined.end(), owner.delivered[n].bytes.begin(), owner.delivered[n].bytes.end());
    }
    EXPECT_TRUE(joined == stream);
    EXPECT_EQ(owner.flushes, 1);
}

} // namespace
