/*
 * Runs the graph helper against small in-memory filter graphs and checks the pins, filter names,
 * log lines and live filter count it leaves behind. By default the source offers one subtype and
 * the sink takes another, so joining them needs a transform that a test registers under a class id
 * from the helper's preferred tables. The helper is a shared instance that can keep filters beyond
 * a graph's life, so tear-down empties it before the fixture's counter goes away. The tuner test
 * swaps in a fake application path, which hands the helper a recording debug output.
 */
#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/DShowHelper.h"
#include "tests/platform/dshow/GraphTestSupport.h"
#include "tests/support/VirtualSlot.h"

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The source offers A and the default sink takes C, so the two connect only through a transform
// registered by the test.
const Guid kSubtypeA = FourCCGuid(FourCC("AAAA"));
const Guid kSubtypeC = FourCCGuid(FourCC("CCCC"));

class DShowHelperTest : public GraphDataFixture {
protected:
    void SetUp() override
    {
        GraphDataFixture::SetUp();
        helper = Create<DShowHelperInterface>();
        ASSERT_TRUE(helper);
        source = ComPtr<TestSource>(new TestSource({VideoInfoType(kSubtypeA, 16, 16, 0)}));
        sink = ComPtr<RecordingSink>(new RecordingSink({kSubtypeC}));
        graph = ComPtr<FilterGraph>(new FilterGraph(registry));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), Hr::Ok);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), Hr::Ok);
        // Drops what set-up has logged, so that a test sees just the lines of its own calls.
        ClearLog();
    }

    void TearDown() override
    {
        // TearDown also runs after SetUp has failed, when the helper may be null. Kept filters
        // have to go here because the shared helper outlives the test, while they hold a pointer
        // to this fixture's `alive`.
        if (helper)
            helper->ReleaseKeptFilters();
        graph = nullptr;
        source = nullptr;
        sink = nullptr;
        helper = nullptr;
        GraphDataFixture::TearDown();
    }

    void ClearLog()
    {
        const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
        // The cast is unchecked and relies on the base fixture having registered a CapturingLogger
        // as the logger.
        static_cast<CapturingLogger*>(logger.get())->ClearCaptured();
    }

    // Registers the row's class as a transform from `from` to `to` that the graph's own search never picks.
    void RegisterPreferred(const PreferredFilterRow& row, const Guid& from, const Guid& to)
    {
        FilterRegistration entry;
        entry.classId = row.classId;
        entry.friendlyName = row.graphName;
        const TestType output = VideoInfoType(to, 16, 16, 0);
        const Guid classId = row.classId;
        // The factory runs long after this function has returned, so the ids and the output type
        // are captured by value, and &output points at the copy inside the closure. Only `this` is
        // borrowed, for the counter.
        entry.factory = [classId, from, output, this]() -> IBaseFilter* {
            return new PassThrough(classId, {from}, &output, &alive);
        };
        registry.Add(std::move(entry));
    }

    // Matches a whole line, not a part of it. Declaring this overload hides the base class's
    // Logged(), so the using-declaration below is needed for the call without arguments.
    bool Logged(const std::u16string& line)
    {
        const auto lines = Logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    using GraphDataFixture::Logged;

    // Names come in the order in which FiltersOf lists the filters, and the tests compare that
    // order too: a filter added by the helper is expected after "Source" and "Sink".
    std::vector<std::u16string> FilterNames()
    {
        std::vector<std::u16string> names;
        for (const ComPtr<IBaseFilter>& filter : FiltersOf(graph.get())) {
            QuellarPtr<QuellarUString> name;
            helper->GetFilterName(name, filter.get());
            names.emplace_back(name->text());
        }
        return names;
    }

    // Counts the PassThrough filters that exist. Members are destroyed in reverse order, so the
    // counter and the registry, declared first, outlive the graph and the filters it still holds.
    int32_t alive = 0;
    FilterRegistry registry;
    QuellarPtr<DShowHelperInterface> helper;
    ComPtr<TestSource> source;
    ComPtr<RecordingSink> sink;
    ComPtr<FilterGraph> graph;
};

TEST_F(DShowHelperTest, TheInterfacesKeepTheirSlotOrder)
{
    using H = DShowHelperInterface;
    // Each number is the method's index among the virtual functions. Inserting, removing or
    // reordering a virtual method shifts those behind it and fails here; the reserved methods hold
    // their places for the same reason.
    ExpectSlots({Slot("AddExcludedClassId", &H::AddExcludedClassId, 2), Slot("FindPin", &H::FindPin, 6),
        Slot("TearDownDownstream", &H::TearDownDownstream, 12), Slot("GetFilterName", &H::GetFilterName, 17),
        Slot("Reserved18", &H::Reserved18, 18), Slot("ReplaceVideoRenderer", &H::ReplaceVideoRenderer, 21),
        Slot("WalkDownstream", &H::WalkDownstream, 25), Slot("RenderPin", &H::RenderPin, 29),
        Slot("ConnectPins", &H::ConnectPins, 30), Slot("RemoveFilter", &H::RemoveFilter, 32),
        Slot("CleanupGraph", &H::CleanupGraph, 36), Slot("DescribeFilters", &H::DescribeFilters, 38),
        Slot("InitTuner", &H::InitTuner, 41), Slot("GetMonikerName", &H::GetMonikerName, 43),
        Slot("ReleaseKeptFilters", &H::ReleaseKeptFilters, 46),
        Slot("GetCorrections", &DShowDecoderTypeCorrectorInterface::GetCorrections, 2),
        Slot("SetWindowName", &DShowDecoderTypeCorrectorInterface::SetWindowName, 3),
        Slot("AcceptMediaType", &DShowDecoderAcceptorInterface::AcceptMediaType, 2),
        Slot("SetInputType", &DShowDecoderAcceptorInterface::SetInputType, 3),
        Slot("SetConnectionName", &ConnectionNameInterface::SetConnectionName, 2),
        Slot("SetFormatMask", &OutputFormatMaskInterface::SetFormatMask, 2)});
    EXPECT_EQ(Create<DShowHelperInterface>().get(), helper.get());
}

TEST_F(DShowHelperTest, TheTablesHaveTheirRowCounts)
{
    // Pairs of a table's mask bit and its number of rows. A row added to or taken from a table has
    // to be matched here.
    const std::pair<uint32_t, size_t> counts[] = {{0x1, 2}, {0x2, 2}, {0x4, 10}, {0x8, 8}, {0x10, 3}, {0x20, 1},
        {0x100, 3}, {0x40, 1}, {0x80, 1}, {0x200, 1}, {0x400, 1}, {0x800, 1}};
    for (const auto& [bit, rows] : counts)
        EXPECT_EQ(DShowHelper::PreferredRows(bit).size(), rows) << bit;
    // A bit without a table gives an empty list and not an error.
    EXPECT_TRUE(DShowHelper::PreferredRows(0x1000).empty());
}

TEST_F(DShowHelperTest, ConnectPinsWithTheVideoKindUsesOnlyTheVideoTable)
{
    // Both transforms could bridge A to C, so the filter found in the graph afterwards tells which
    // table was searched.
    RegisterPreferred(DShowHelper::PreferredRows(PreferredTable::VideoDecoders)[0], kSubtypeA, kSubtypeC);
    RegisterPreferred(DShowHelper::PreferredRows(PreferredTable::AudioDecoders)[0], kSubtypeA, kSubtypeC);
    ASSERT_EQ(helper->ConnectPins(graph.get(), &source->pin(), &sink->pin(), PreferredTable::VideoDecoders, 0), Hr::Ok);
    EXPECT_EQ(FilterNames(), (std::vector<std::u16string> {u"Source", u"Sink", u"Video Decoder"}));
    EXPECT_TRUE(Logged(u"Filter <Source> is connected via <Video Decoder> to <Sink>"));
    // One live transform means that no instance of the audio row is left over.
    EXPECT_EQ(alive, 1);
}

TEST_F(DShowHelperTest, AnExcludedRowIsNotAddedAndAnUnusedOneIsRemovedAgain)
{
    const auto rows = DShowHelper::PreferredRows(PreferredTable::VideoDecoders);
    RegisterPreferred(rows[0], kSubtypeA, kSubtypeC);
    // The second row makes a type the sink refuses.
    RegisterPreferred(rows[1], kSubtypeA, FourCCGuid(FourCC("DDDD")));
    uint32_t words[4];
    // The class id is handed over as four 32-bit words in memory order; copying the 16 bytes
    // avoids reading the byte array through a pointer of another type.
    std::memcpy(words, rows[0].classId.bytes, sizeof words);
    ASSERT_EQ(helper->AddExcludedClassId(words[0], words[1], words[2], words[3]), 0);
    EXPECT_EQ(helper->IsExcludedClassId(rows[0].classId), 1);
    // Row 0 would fit but is excluded, and row 1 turns A into a type the sink refuses, so no path
    // remains and the call fails.
    EXPECT_EQ(helper->ConnectPins(graph.get(), &source->pin(), &sink->pin(), PreferredTable::VideoDecoders, 0),
        Hr::CannotConnect);
    EXPECT_EQ(FilterNames(), (std::vector<std::u16string> {u"Source", u"Sink"}));
    EXPECT_TRUE(Logged(u"Filter <Video Decoder 2> is Removed"));
    // A filter that was added and not used leaves a removal line, so the missing line shows that
    // the excluded row never entered the graph.
    EXPECT_FALSE(Logged(u"Filter <Video Decoder> is Removed"));
    EXPECT_EQ(alive, 0);
}

TEST_F(DShowHelperTest, OnlyOneRowOfAGroupIsAddedFromATable)
{
    const auto rows = DShowHelper::PreferredRows(PreferredTable::VorbisDecoders);
    // The first row's class cannot be made; the second is added and the third, of its group, skipped.
    RegisterPreferred(rows[1], kSubtypeC, kSubtypeC);
    RegisterPreferred(rows[2], kSubtypeC, kSubtypeC);
    // Replaces the member only. The sink from SetUp stays in the graph as "Sink", and the new one
    // takes A, so the source can connect to it directly.
    sink = ComPtr<RecordingSink>(new RecordingSink({kSubtypeA}));
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Direct Sink"), Hr::Ok);
    ASSERT_EQ(helper->ConnectPins(graph.get(), &source->pin(), &sink->pin(), PreferredTable::VorbisDecoders, 1),
        Hr::Ok);
    EXPECT_TRUE(Logged(u"Filter <Source> is connected to <Direct Sink>"));
    EXPECT_TRUE(Logged(u"Filter <Vorbis Decoder 2> is Removed"));
    // No removal line for the third row means it was skipped once the second, of the same group,
    // had been added.
    EXPECT_FALSE(Logged(u"Filter <Vorbis Decoder 3> is Removed"));
    EXPECT_EQ(alive, 0);
}

TEST_F(DShowHelperTest, UsedFiltersAreKeptOnceWhenAskedAndReleasedOnRequest)
{
    RegisterPreferred(DShowHelper::PreferredRows(PreferredTable::VideoDecoders)[0], kSubtypeA, kSubtypeC);
    // KeepUsed is combined with the table bit in one mask, and it makes the helper hold on to the
    // decoder after its graph is gone.
    const uint32_t mask = PreferredTable::VideoDecoders | PreferredTable::KeepUsed;
    ASSERT_EQ(helper->ConnectPins(graph.get(), &source->pin(), &sink->pin(), mask, 0), Hr::Ok);
    ComPtr<FilterGraph> second(new FilterGraph(registry));
    ComPtr<TestSource> otherSource(new TestSource({VideoInfoType(kSubtypeA, 16, 16, 0)}));
    ComPtr<RecordingSink> otherSink(new RecordingSink({kSubtypeC}));
    second->AddFilter(otherSource.get(), u"Source");
    second->AddFilter(otherSink.get(), u"Sink");
    ASSERT_EQ(helper->ConnectPins(second.get(), &otherSource->pin(), &otherSink->pin(), mask, 0), Hr::Ok);
    // Each graph got its own decoder: the one kept from the first graph is not reused for the
    // second.
    EXPECT_EQ(alive, 2);
    graph->Stop();
    second->Stop();
    graph = nullptr;
    second = nullptr;
    // The first graph's decoder is kept; the second, of the same class, went with its graph.
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(helper->ReleaseKeptFilters(), 0);
    EXPECT_EQ(alive, 0);
}

TEST_F(DShowHelperTest, CleanupGraphRemovesOnlyTheStrayFilterAndPrintsTheGraph)
{
    ComPtr<RecordingSink> stray(new RecordingSink());
    ASSERT_EQ(helper->AddFilter(graph.get(), stray.get(), u"Stray"), Hr::Ok);
    EXPECT_TRUE(Logged(u"Filter <Stray> is Added into graph"));
    // The old sink remains in the graph without a connection, so the clean-up finds two
    // unconnected filters, "Sink" and "Stray".
    sink = ComPtr<RecordingSink>(new RecordingSink({kSubtypeA}));
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Renderer"), Hr::Ok);
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::Ok);
    // The line about adding "Stray" has to be checked before this point; from here the log holds
    // only what CleanupGraph writes, which makes the exact count below possible.
    ClearLog();
    EXPECT_EQ(helper->CleanupGraph(graph.get(), source.get()), 0);
    const auto lines = Logged();
    // Start, two removals, end, the printed graph as a single entry, and its end line make six. A
    // different count stops the test before the indexing below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], u"Cleanup Graph Start");
    // Removal follows the order in which the filters were added: "Sink" in SetUp, "Stray" in this
    // test.
    EXPECT_EQ(lines[1], u"Filter <Sink> is Removed");
    EXPECT_EQ(lines[2], u"Filter <Stray> is Removed");
    EXPECT_EQ(lines[3], u"Cleanup Graph End");
    // Only the beginning is compared, because a description of the connection's media type
    // follows.
    EXPECT_TRUE(lines[4].starts_with(u"Print Graph Begin\r\nFilter <Source>\r\n\tPin (Output) <Out> --> Renderer <In> - type: "));
    EXPECT_NE(lines[4].find(u"\r\nFilter <Renderer>\r\n\tPin (Input) <In> <-- Source <Out> - type: "), std::u16string::npos);
    EXPECT_EQ(lines[5], u"Print Graph End");
    EXPECT_EQ(FilterNames(), (std::vector<std::u16string> {u"Source", u"Renderer"}));
}

TEST_F(DShowHelperTest, DisconnectingAndRemovingWriteTheirLines)
{
    sink = ComPtr<RecordingSink>(new RecordingSink({kSubtypeA}));
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Renderer"), Hr::Ok);
    ASSERT_EQ(graph->ConnectDirect(&source->pin(), &sink->pin(), nullptr), Hr::Ok);
    ComPtr<IBaseFilter> connected;
    // Returns 1 with the filter behind the pin, and 0 once the pin is disconnected, as the last
    // line of this test checks.
    EXPECT_EQ(helper->GetConnectedFilter(&source->pin(), connected.Receive()), 1);
    EXPECT_EQ(connected.get(), static_cast<IBaseFilter*>(sink.get()));
    QuellarPtr<QuellarUString> chain;
    helper->DescribeChain(chain, &source->pin(), 1);
    EXPECT_EQ(std::u16string(chain->text()), u"  - <Renderer> ");
    // With depth 0 the outputs are disconnected and the sinks behind them removed.
    EXPECT_EQ(helper->TearDownDownstream(graph.get(), source.get(), 0), Hr::Ok);
    EXPECT_FALSE(source->pin().IsConnected());
    // "Sink" stays because it is not downstream of the source. CleanupGraph, in contrast, removes
    // it for being unconnected.
    EXPECT_EQ(FilterNames(), (std::vector<std::u16string> {u"Source", u"Sink"}));
    EXPECT_TRUE(Logged(u"Filter <Renderer> is Removed"));
    EXPECT_EQ(helper->GetConnectedFilter(&source->pin(), connected.Receive()), 0);
}

TEST_F(DShowHelperTest, PinsAreFoundByDirectionAndType)
{
    ComPtr<IPin> pin;
    EXPECT_EQ(helper->FindPin(source.get(), PinDirection::Output, pin.Receive(), 0), Hr::Ok);
    EXPECT_EQ(pin.get(), static_cast<IPin*>(&source->pin()));
    // The source has a single output, so index 1 finds nothing and gives False; GetMediaTypeAt,
    // below, answers an index past the end with Fail instead.
    EXPECT_EQ(helper->FindPin(source.get(), PinDirection::Output, pin.Receive(), 1), Hr::False);
    EXPECT_EQ(helper->FindPin(nullptr, PinDirection::Output, pin.Receive(), 0), Hr::Pointer);
    // With -1 the pins are counted without regard to direction; otherwise only those of the given
    // direction count.
    EXPECT_EQ(helper->CountPins(source.get(), -1), 1);
    EXPECT_EQ(helper->CountPins(source.get(), int32_t(PinDirection::Input)), 0);
    // Both start at -2, which is neither expected result, so the checks prove that the call writes
    // each of them: 0 is the index of the video output, and -1 stands for no audio output.
    int32_t video = -2;
    int32_t audio = -2;
    EXPECT_EQ(helper->FindStreamOutputs(source.get(), &video, &audio), Hr::Ok);
    EXPECT_EQ(video, 0);
    EXPECT_EQ(audio, -1);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(helper->FindVideoFilter(source.get(), found.Receive()), 1);
    // The search includes the filter it starts from, so the source itself is the result.
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(source.get()));
    EXPECT_EQ(helper->FindDemultiplexer(source.get(), found.Receive()), Hr::Ok);
    MediaTypeRecord* type = nullptr;
    ASSERT_EQ(helper->GetMediaTypeAt(&source->pin(), &type, 0), Hr::Ok);
    EXPECT_EQ(type->subtype, kSubtypeA);
    // The record received from GetMediaTypeAt belongs to the caller and is given back through
    // DeleteMediaType.
    EXPECT_EQ(helper->DeleteMediaType(type), Hr::Ok);
    EXPECT_EQ(helper->GetMediaTypeAt(&source->pin(), &type, 1), Hr::Fail);
}

TEST_F(DShowHelperTest, MonikerNamesComeFromTheRegistryEntry)
{
    FilterRegistration entry;
    entry.classId = Guid::Make(0x7e573001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    entry.friendlyName = u"Fake Decoder";
    // Adds a copy, since the entry's class id is still needed for the moniker.
    registry.Add(entry);
    const ComPtr<IMoniker> moniker = registry.MonikerOf(entry.classId);
    QuellarPtr<QuellarUString> text;
    helper->GetMonikerName(text, moniker.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text->text()), u"@device:sw:quellar\\");
    helper->GetFriendlyName(text, moniker.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text->text()), u"Fake Decoder");
    QuellarPtr<EnumeratorInterface> empty;
    ASSERT_TRUE(helper->EmptyEnumerator(empty));
    EXPECT_EQ(empty->MoveNext(), 0);
    // The two reserved methods answer with different error codes, and both are fixed here.
    EXPECT_EQ(helper->Reserved18(), Hr::NotImpl);
    EXPECT_EQ(helper->Reserved42(), Hr::Fail);
}

// The application path's debug output, collecting what is written to it.
class RecordingDebugOutput final
    : public ObjectBase
    , public DebugTextOutput {
public:
    RecordingDebugOutput()
        : DebugTextOutput(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }
    ResultCode Write(const char* text, int32_t length) override
    {
        // Copies exactly `length` characters, so the text needs no terminator and the caller's
        // buffer may go afterwards.
        written.emplace_back(text, size_t(length));
        return 0;
    }

    std::vector<std::string> written;
};

// A file-system driver that serves no URL and gives the application path with its debug output.
class FakeApplicationPath final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public ApplicationPathInterface
    , public ClassInfoView<"FakeApplicationPath", FileSystemDriverInterface::kId> {
public:
    FakeApplicationPath()
        : FileSystemDriverInterface(ownRefBlock())
        , ApplicationPathInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each interface is a separate base with its own address inside the object, so every
        // answer is cast to the base that was asked for; an unknown id gives null.
        if (id == ClassInfoInterface::kId)
            return static_cast<ClassInfoInterface*>(this);
        if (id == kAnyInterfaceId || id == FileSystemDriverInterface::kId)
            return static_cast<FileSystemDriverInterface*>(this);
        return id == ApplicationPathInterface::kId ? static_cast<ApplicationPathInterface*>(this) : nullptr;
    }
    ResultCode Accepts(const QuellarUString*) override { return -1; }
    UStringPtr& GetCurrentFolder(UStringPtr& out) override { return out = nullptr, out; }
    int32_t QueryValue(intptr_t, intptr_t) override { return -1; }
    QuellarPtr<>& QueryObject(QuellarPtr<>& out) override { return out = nullptr, out; }
    UStringPtr& GetApplicationFolder(UStringPtr& out) override { return out = nullptr, out; }
    UStringPtr& GetModuleFileName(UStringPtr& out) override { return out = nullptr, out; }
    UStringPtr& CreateTempFolder(UStringPtr& out, intptr_t) override { return out = nullptr, out; }
    UStringPtr& CreateTempFileName(UStringPtr& out, intptr_t) override { return out = nullptr, out; }
    QuellarPtr<>& QueryObject2(QuellarPtr<>& out) override { return out = nullptr, out; }
    // Of the object queries in this class, this one alone hands something out: the debug output
    // the test has set, or null when none is set.
    QuellarPtr<>& QueryObject3(QuellarPtr<>& out) override
    {
        out.Assign(static_cast<DebugTextOutput*>(output));
        return out;
    }
    QuellarPtr<>& QueryObject4(QuellarPtr<>& out) override { return out = nullptr, out; }

    // Static because the registry creates the object through MakeObject, leaving the test no
    // constructor argument to pass it in. The pointer does not own the output, so the test keeps
    // the output alive and clears the pointer afterwards.
    static inline RecordingDebugOutput* output = nullptr;
};

class FakeTuner final : public ComObject<IAMTVTuner> {
public:
    HRESULT put_Mode(int32_t mode) override { return Record(mode); }
    // Folds both arguments into one number: input 1 with type 0 is recorded as 10, while input 0
    // records the plain type.
    HRESULT put_InputType(int32_t input, int32_t type) override { return Record(input * 10 + type); }
    HRESULT put_CountryCode(int32_t code) override { return Record(code); }
    HRESULT put_Channel(int32_t channel, int32_t, int32_t) override { return Record(channel); }

    std::vector<int32_t> calls;

private:
    // Stores the value and not the method it came from, so a test recognises the calls by their
    // values and order.
    HRESULT Record(int32_t value)
    {
        calls.push_back(value);
        return Hr::Ok;
    }
    void* Find(const Guid& iid) override
    {
        // The pointer travels as void*, so it has to be cast to the interface type first for the
        // caller to read it back correctly.
        return iid == Iid::Unknown || iid == Iid::TVTuner ? static_cast<IAMTVTuner*>(this) : nullptr;
    }
};

class DShowHelperTunerTest : public DShowHelperTest {
protected:
    // The base goes first so that the replacement is applied to what it has registered. The
    // parameter hides the fixture's filter registry of the same name.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DShowHelperTest::BeforeInitialize(registry);
        // In place of the archive driver, which these tests do not use.
        registry.Replace(FileSystemDriverInterface::kId, 0, &MakeObject<FakeApplicationPath>);
    }
};

TEST_F(DShowHelperTunerTest, TheSameKeySetsTheTunerUpOnce)
{
    QuellarPtr<RecordingDebugOutput> output(new RecordingDebugOutput());
    FakeApplicationPath::output = output.get();
    ComPtr<FakeTuner> tuner(new FakeTuner());
    QuellarPtr<QuellarUString> key;
    UString::FromLiteral(key, u"tuner-1");
    EXPECT_EQ(helper->InitTuner(tuner.get(), key.get(), 49), Hr::Ok);
    EXPECT_EQ(helper->InitTuner(tuner.get(), key.get(), 49), Hr::Ok);
    // Cleared while `output` is still alive, so no later test sees a dangling pointer. The checks
    // above are EXPECTs, which let a failing test continue to this line.
    FakeApplicationPath::output = nullptr;
    // The second call with the same key announces itself but writes no "ok", because it leaves the
    // tuner alone and still returns Ok.
    EXPECT_EQ(output->written,
        (std::vector<std::string> {"Tuner initialization...", "ok\r\n", "Tuner initialization..."}));
    // Four entries for two InitTuner calls: one round of settings, with 49 being the number passed
    // in.
    EXPECT_EQ(tuner->calls, (std::vector<int32_t> {TunerSetting::ModeTV, TunerSetting::InputCable, 49, 1}));
}

} // namespace
