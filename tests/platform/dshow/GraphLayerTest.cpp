/*
 * Checks how a filter graph connects, renders, runs and disconnects a small chain, and what the
 * filter registry reports about its entries. The fixture gives a test its own registry, graph and
 * source; the test then registers transforms or adds a sink and reads the outcome from the pins
 * and the graph's filter list. Connection results rest on the source offering subtype A before
 * subtype B, and on which of the two the other side accepts. The source is added first, so it sits
 * at index 0 of the list and later indexes show what the graph inserted.
 */
#include "tests/platform/dshow/GraphTestSupport.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

const Guid kLayerSubtypeA = FourCCGuid(FourCC("AAAA"));
const Guid kLayerSubtypeB = FourCCGuid(FourCC("BBBB"));
const Guid kLayerSubtypeC = FourCCGuid(FourCC("CCCC"));
const Guid kSubtypeD = FourCCGuid(FourCC("DDDD"));
// These ids carry no merit themselves: the merit is the number passed to RegisterTransform, and
// the id only lets ClassOf tell which entry was used.
constexpr Guid kLowMerit = Guid::Make(0x7e571001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
constexpr Guid kHighMerit = Guid::Make(0x7e571002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);
constexpr Guid kDeadEnd = Guid::Make(0x7e571003, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3);

class GraphLayerTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        // The order matters: a connection without a given type tries A first, then B.
        source = ComPtr<TestSource>(new TestSource({VideoInfoType(kLayerSubtypeA, 16, 16, 0), VideoInfoType(kLayerSubtypeB, 16, 16, 0)}));
        // The graph is made while the registry is still empty. Tests add entries afterwards and
        // expect the graph to find them.
        graph = ComPtr<FilterGraph>(new FilterGraph(registry));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), Hr::Ok);
    }

    void TearDown() override
    {
        // The filters go before the base tears the services down. Left to the member destructors,
        // they would outlive it.
        graph = nullptr;
        source = nullptr;
        GraphFixture::TearDown();
    }

    // A transform entry that turns `from` into `to`.
    void RegisterTransform(const Guid& classId, uint32_t merit, const Guid& from, const Guid& to)
    {
        FilterRegistration entry;
        entry.classId = classId;
        entry.friendlyName = u"Transform";
        entry.merit = merit;
        entry.inputTypes = {{MediaGuids::MajorVideo, from}};
        // The lambda keeps its own copy of this type, because the local is gone by the time the
        // graph calls the factory.
        const TestType output = VideoInfoType(to, 16, 16, 0);
        entry.factory = [classId, from, output]() -> IBaseFilter* {
            return new PassThrough(classId, {from}, &output);
        };
        registry.Add(std::move(entry));
    }

    ComPtr<RecordingSink> AddSink(std::vector<Guid> subtypes)
    {
        ComPtr<RecordingSink> sink(new RecordingSink(std::move(subtypes)));
        EXPECT_EQ(graph->AddFilter(sink.get(), u"Sink"), Hr::Ok);
        return sink;
    }

    FilterRegistry registry;
    ComPtr<TestSource> source;
    ComPtr<FilterGraph> graph;
};

TEST_F(GraphLayerTest, ConnectDirectTakesTheOfferedTypeTheSinkAcceptsAndRefusesOtherwise)
{
    // The sink refuses A, so naming A must fail even though B would have worked, and neither pin
    // may be left half connected.
    const ComPtr<RecordingSink> sink = AddSink({kLayerSubtypeB});
    TestType refused = VideoInfoType(kLayerSubtypeA, 16, 16, 0);
    EXPECT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), refused.get()), Hr::CannotConnect);
    EXPECT_FALSE(source->pin().IsConnected());
    EXPECT_FALSE(sink->pin().IsConnected());

    // Without a type the pins agree on the source's second type.
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::Ok);
    EXPECT_EQ(sink->pin().connectionType().subtype, kLayerSubtypeB);
    EXPECT_EQ(source->pin().connected(), static_cast<IPin*>(&sink->pin()));
    EXPECT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::AlreadyConnected);
}

TEST_F(GraphLayerTest, ConnectInsertsTheRegistryTransformOfHigherMeritWhenTheDirectAttemptFails)
{
    // Merits 0x100, 0x200 and 0x300 are tried from the top. 0x300 turns A into D, which the sink
    // refuses. 0x200 turns B into C and connects, so 0x100 is not used.
    RegisterTransform(kLowMerit, 0x100, kLayerSubtypeA, kLayerSubtypeC);
    RegisterTransform(kHighMerit, 0x200, kLayerSubtypeB, kLayerSubtypeC);
    // The highest entry takes the source's type but makes one the sink refuses: it is tried and removed.
    RegisterTransform(kDeadEnd, 0x300, kLayerSubtypeA, kSubtypeD);
    const ComPtr<RecordingSink> sink = AddSink({kLayerSubtypeC});

    ASSERT_EQ(graph->Connect(&source->pin(), &sink->pin()), Hr::Ok);
    const auto filters = FiltersOf(graph.get());
    // Source, sink and one transform: a fourth filter would mean the 0x300 attempt was not
    // removed.
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(ClassOf(filters[2].get()), kHighMerit);
    // B on the source's pin confirms the path, since the 0x100 and 0x300 entries take only A.
    EXPECT_EQ(source->pin().connectionType().subtype, kLayerSubtypeB);
    EXPECT_EQ(sink->pin().connectionType().subtype, kLayerSubtypeC);
}

TEST_F(GraphLayerTest, AFailedConnectLeavesNoAddedFilterBehind)
{
    // Both source types find a transform here, but each ends in D while the sink takes only C, so
    // both attempts have to be undone.
    RegisterTransform(kDeadEnd, 0x300, kLayerSubtypeA, kSubtypeD);
    RegisterTransform(kLowMerit, 0x100, kLayerSubtypeB, kSubtypeD);
    const ComPtr<RecordingSink> sink = AddSink({kLayerSubtypeC});

    EXPECT_EQ(graph->Connect(&source->pin(), &sink->pin()), Hr::CannotConnect);
    // Only the source and the sink remain.
    EXPECT_EQ(FiltersOf(graph.get()).size(), 2u);
    EXPECT_FALSE(source->pin().IsConnected());
}

TEST_F(GraphLayerTest, ConnectPrefersAFilterAlreadyInTheGraph)
{
    RegisterTransform(kHighMerit, 0x200, kLayerSubtypeB, kLayerSubtypeC);
    const TestType output = VideoInfoType(kLayerSubtypeC, 16, 16, 0);
    // This filter is in the graph but not in the registry. It takes A and makes C, while the
    // registered entry would make C from B, so both routes are possible.
    ComPtr<PassThrough> preferred(new PassThrough(kLowMerit, {kLayerSubtypeA}, &output));
    ASSERT_EQ(graph->AddFilter(preferred.get(), u"Preferred"), Hr::Ok);
    const ComPtr<RecordingSink> sink = AddSink({kLayerSubtypeC});

    ASSERT_EQ(graph->Connect(&source->pin(), &sink->pin()), Hr::Ok);
    // Source, preferred filter and sink: a count of 4 would mean the registry entry was inserted
    // as well.
    EXPECT_EQ(FiltersOf(graph.get()).size(), 3u);
    EXPECT_TRUE(preferred->output().IsConnected());
}

TEST_F(GraphLayerTest, RenderEndsAtAFilterWithoutOutputPins)
{
    // Rendering needs two steps: this entry turns A into C, then the renderer below takes C. The
    // renderer has no output pin, so nothing is left to connect.
    RegisterTransform(kHighMerit, 0x200, kLayerSubtypeA, kLayerSubtypeC);
    FilterRegistration renderer;
    renderer.classId = RecordingSink::kClassId;
    renderer.friendlyName = u"Renderer";
    renderer.merit = 0x100;
    renderer.inputTypes = {{MediaGuids::MajorVideo, kLayerSubtypeC}};
    renderer.factory = []() -> IBaseFilter* { return new RecordingSink({kLayerSubtypeC}); };
    registry.Add(renderer);

    ASSERT_EQ(graph->Render(&source->pin()), Hr::Ok);
    const auto filters = FiltersOf(graph.get());
    ASSERT_EQ(filters.size(), 3u);
    // The test added only the source, so indexes 1 and 2 are the graph's own additions, in stream
    // order.
    EXPECT_EQ(ClassOf(filters[1].get()), kHighMerit);
    EXPECT_EQ(ClassOf(filters[2].get()), RecordingSink::kClassId);
}

TEST_F(GraphLayerTest, DisconnectAnswersNotStoppedWhileRunningAndFalseWhenUnconnected)
{
    // An empty list accepts any subtype, so the source's first type connects.
    const ComPtr<RecordingSink> sink = AddSink({});
    EXPECT_EQ(graph->Disconnect(&sink->pin()), Hr::False);
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::Ok);
    ASSERT_EQ(graph->Run(), Hr::Ok);
    FilterState state;
    EXPECT_EQ(sink->GetState(0, &state), Hr::Ok);
    EXPECT_EQ(state, FilterState::Running);
    EXPECT_EQ(graph->Disconnect(&sink->pin()), Hr::NotStopped);
    EXPECT_TRUE(sink->pin().IsConnected());
    ASSERT_EQ(graph->Stop(), Hr::Ok);
    EXPECT_EQ(graph->Disconnect(&sink->pin()), Hr::Ok);
    // The two ends are disconnected separately: the source's pin still answers Ok after the sink's
    // pin was released, and False only the second time.
    EXPECT_EQ(graph->Disconnect(&source->pin()), Hr::Ok);
    EXPECT_EQ(graph->Disconnect(&source->pin()), Hr::False);
}

TEST_F(GraphLayerTest, TheEndOfAMediaTypeEnumerationAnswersNoMoreItems)
{
    ComPtr<IEnumMediaTypes> walk;
    ASSERT_EQ(source->pin().EnumMediaTypes(walk.Receive()), Hr::Ok);
    MediaTypeRecord* fetched[3] = {};
    uint32_t count = 0;
    // Asking for 3 when 2 exist answers NoMoreItems but still hands over the two records, so the
    // count must be read, not just the result. The caller frees both.
    EXPECT_EQ(walk->Next(3, fetched, &count), Hr::NoMoreItems);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(fetched[0]->subtype, kLayerSubtypeA);
    EXPECT_EQ(fetched[1]->subtype, kLayerSubtypeB);
    DeleteMediaType(fetched[0]);
    DeleteMediaType(fetched[1]);
    EXPECT_EQ(walk->Next(1, fetched, &count), Hr::NoMoreItems);
    EXPECT_EQ(count, 0u);
    // Reset returns to the first type, so a request for one succeeds again.
    walk->Reset();
    EXPECT_EQ(walk->Next(1, fetched, &count), Hr::Ok);
    DeleteMediaType(fetched[0]);
}

TEST_F(GraphLayerTest, SamplesFlowFromTheSourceThroughTheStandardAllocator)
{
    const ComPtr<RecordingSink> sink = AddSink({});
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::Ok);
    ASSERT_EQ(graph->Run(), Hr::Ok);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::Ok);
    // The allocator's one sample is out: a second request does not wait when told not to.
    ComPtr<IMediaSample> second;
    EXPECT_EQ(source->pin().GetDeliveryBuffer(second.Receive(), nullptr, nullptr, BufferFlags::NoWait), Hr::Timeout);
    const ReferenceTime start = 10;
    // With a start but no end, the sink's GetTime answers NoStopTime and fills in only the start.
    sample->SetTime(&start, nullptr);
    sample->SetActualDataLength(3);
    EXPECT_EQ(source->pin().Deliver(sample.get()), Hr::Ok);
    // The sample is already recorded when Deliver returns, so no waiting is needed.
    ASSERT_EQ(sink->pin().received.size(), 1u);
    EXPECT_EQ(sink->pin().received[0].timeResult, Hr::NoStopTime);
    EXPECT_EQ(sink->pin().received[0].start, 10);
    // Dropping this reference gives the only buffer back. Without it the next request would time
    // out as the one above did.
    sample = nullptr;
    EXPECT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, BufferFlags::NoWait), Hr::Ok);
    sample = nullptr;
    ASSERT_EQ(graph->Stop(), Hr::Ok);
    // Stopping decommits the allocator, so even a request that may wait fails at once.
    EXPECT_EQ(source->pin().GetDeliveryBuffer(sample.Receive(), nullptr, nullptr, 0), Hr::NotCommitted);
}

TEST_F(GraphLayerTest, RegistryEntriesAreMonikersWithTheClassIdAndFriendlyName)
{
    RegisterTransform(kHighMerit, 0x200, kLayerSubtypeB, kLayerSubtypeC);
    const ComPtr<IMoniker> moniker = registry.MonikerOf(kHighMerit);
    ASSERT_TRUE(moniker);
    std::u16string name;
    ASSERT_EQ(moniker->GetDisplayName(&name), Hr::Ok);
    // The name ends in the class id in upper case: 0x7e571002 comes first and the last byte, 2,
    // closes the final group.
    EXPECT_TRUE(name.ends_with(u"\\{7E571002-0000-0000-0000-000000000002}"));
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(bag.Receive()), Hr::Ok);
    std::u16string friendly;
    EXPECT_EQ(bag->Read(u"FriendlyName", &friendly), Hr::Ok);
    EXPECT_EQ(friendly, u"Transform");
    ComPtr<IBaseFilter> made;
    ASSERT_EQ(moniker->BindToObject(made.Receive()), Hr::Ok);
    EXPECT_EQ(ClassOf(made.get()), kHighMerit);
    // This id was not registered in this test, so the lookup gives an empty pointer.
    EXPECT_FALSE(registry.MonikerOf(kDeadEnd));
}

} // namespace
