/*
 * Connects, searches, describes and takes apart DirectShow filter graphs. The connecting methods
 * lead to ConnectPins or RenderPin, which place preferred filters chosen by a mask into the graph,
 * let the graph connect, and then remove those left unused. The other graph methods mostly step
 * from a pin to its peer and on to the peer's filter, with smart pointers holding the objects
 * while links are cut. Between calls the object remembers the excluded class ids, a creation
 * function, the kept filters and the tuner keys already seen. Kept filters hold a reference until
 * ReleaseKeptFilters or the destructor runs.
 */
#include "platform/linux/dshow/DShowHelper.h"

#include "kernel/container/Comparators.h"
#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace quellar {

using namespace dshow;

namespace {

constexpr Guid kDvdNavigation = Guid::Make(0xE06D802E, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// The preferred filters' class ids: the system's own numbering, one per table and row.
constexpr Guid PreferredClass(uint32_t table, uint32_t row)
{
    // The table goes into bits 4 to 7 and the row into bits 0 to 3 of the first field, so table 2,
    // row 3 gives 0x5d1a7e23. A row above 15 would run into the table bits and could repeat
    // another table's id.
    return Guid::Make(0x5d1a7e00 | (table << 4) | row, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x50, 0x66);
}

// The last value is the row's group. Once a filter is added, following rows of the same group are
// skipped. Groups 0 and 2 here let both video decoders in, while the two audio decoders below
// share group 0, so the second is just a fallback for the first.
constexpr PreferredFilterRow kVideoDecoders[] = {
    {PreferredClass(0, 0), u"Video Decoder", 0}, {PreferredClass(0, 1), u"Video Decoder 2", 2}};
constexpr PreferredFilterRow kAudioDecoders[] = {
    {PreferredClass(1, 0), u"Audio Decoder", 0}, {PreferredClass(1, 1), u"Audio Decoder 2", 0}};
constexpr PreferredFilterRow kDvdVideoDecoders[] = {{PreferredClass(2, 0), u"MPEG Video Decoder", 0},
    {PreferredClass(2, 1), u"MPEG Video Decoder 2", 0}, {PreferredClass(2, 2), u"MPEG Video Decoder 3", 0},
    {PreferredClass(2, 3), u"MPEG Video Decoder 4", 0}, {PreferredClass(2, 4), u"MPEG Video Decoder 5", 0},
    {PreferredClass(2, 5), u"MPEG Video Decoder 6", 0}, {PreferredClass(2, 6), u"MPEG Video Decoder 7", 0},
    {PreferredClass(2, 7), u"MPEG Video Decoder 8", 0}, {PreferredClass(2, 8), u"MPEG Video Decoder 9", 0},
    {PreferredClass(2, 9), u"MPEG Video Decoder 10", 0}};
constexpr PreferredFilterRow kDvdAudioDecoders[] = {{PreferredClass(3, 0), u"MPEG Audio Decoder", 0},
    {PreferredClass(3, 1), u"MPEG Audio Decoder 2", 0}, {PreferredClass(3, 2), u"MPEG Audio Decoder 3", 0},
    {PreferredClass(3, 3), u"MPEG Audio Decoder 4", 0}, {PreferredClass(3, 4), u"MPEG Audio Decoder 5", 0},
    {PreferredClass(3, 5), u"MPEG Audio Decoder 6", 0}, {PreferredClass(3, 6), u"MPEG Audio Decoder 7", 0},
    {PreferredClass(3, 7), u"MPEG Audio Decoder 8", 0}};
constexpr PreferredFilterRow kMpeg4VideoDecoders[] = {{PreferredClass(4, 0), u"MPEG-4 Video Decoder", 0},
    {PreferredClass(4, 1), u"MPEG-4 Video Decoder 2", 0}, {PreferredClass(4, 2), u"MPEG-4 Video Decoder 3", 0}};
constexpr PreferredFilterRow kMp3Decoder[] = {{PreferredClass(5, 0), u"MPEG Layer-3 Decoder", 0}};
constexpr PreferredFilterRow kVorbisDecoders[] = {{PreferredClass(6, 0), u"Vorbis Decoder", 1},
    {PreferredClass(6, 1), u"Vorbis Decoder 2", 1}, {PreferredClass(6, 2), u"Vorbis Decoder 3", 1}};
constexpr PreferredFilterRow kVideoRenderer[] = {{PreferredClass(7, 0), u"Video Renderer", 0}};
constexpr PreferredFilterRow kSoundRenderer[] = {{PreferredClass(8, 0), u"Audio Renderer", 0}};
constexpr PreferredFilterRow kMpeg2Splitter[] = {{PreferredClass(9, 0), u"MPEG-2 Splitter", 1}};
constexpr PreferredFilterRow kDeviceAudioDecoder[] = {{PreferredClass(10, 0), u"Device Audio Decoder", 0}};
constexpr PreferredFilterRow kHardwareVideoRenderer[] = {{PreferredClass(11, 0), u"Hardware Video Renderer", 0}};

// The spans view the static arrays above, so those that PreferredRows returns stay valid for the
// life of the program.
struct PreferredTableEntry {
    uint32_t bit;
    std::span<const PreferredFilterRow> rows;
};

// In the order the tables are applied.
constexpr PreferredTableEntry kTables[] = {
    {PreferredTable::VideoDecoders, kVideoDecoders},
    {PreferredTable::AudioDecoders, kAudioDecoders},
    {PreferredTable::DvdVideoDecoders, kDvdVideoDecoders},
    {PreferredTable::DvdAudioDecoders, kDvdAudioDecoders},
    {PreferredTable::Mpeg4VideoDecoders, kMpeg4VideoDecoders},
    {PreferredTable::Mp3Decoder, kMp3Decoder},
    {PreferredTable::VorbisDecoders, kVorbisDecoders},
    {PreferredTable::VideoRenderer, kVideoRenderer},
    {PreferredTable::SoundRenderer, kSoundRenderer},
    {PreferredTable::Mpeg2Splitter, kMpeg2Splitter},
    {PreferredTable::DeviceAudioDecoder, kDeviceAudioDecoder},
    {PreferredTable::HardwareVideoRenderer, kHardwareVideoRenderer},
};

// One of these bits in a mask turns the exclusion list on for the whole call, so rows from other
// tables named in the same mask are then checked too.
constexpr uint32_t kExcludingTables = PreferredTable::VideoDecoders | PreferredTable::AudioDecoders
    | PreferredTable::DvdVideoDecoders | PreferredTable::DvdAudioDecoders | PreferredTable::VorbisDecoders;

PinDirection DirectionOf(IPin* pin)
{
    // Preset, so a pin that fails the query without writing an answer counts as an input.
    PinDirection direction = PinDirection::Input;
    pin->QueryDirection(&direction);
    return direction;
}

ComPtr<IPin> PeerOf(IPin* pin)
{
    // ConnectedTo hands over a counted reference, which the ComPtr gives back. A null or
    // unconnected pin yields a null peer, so callers can test the result alone.
    ComPtr<IPin> peer;
    if (pin)
        pin->ConnectedTo(peer.Receive());
    return peer;
}

std::u16string PinNameOf(IPin* pin)
{
    PinInfo info;
    if (!pin || Failed(pin->QueryPinInfo(&info)))
        return {};
    // QueryPinInfo returns the owning filter with a reference added, which has to be given back
    // although just the name is wanted.
    if (info.filter)
        info.filter->Release();
    return info.name;
}

DShowHelper::TextPtr& ToText(DShowHelper::TextPtr& out, const std::u16string& text)
{
    return UString::Create(out, text.c_str(), static_cast<int32_t>(text.size()));
}

// Whether the type is one a demultiplexer hands out.
bool IsElementary(const MediaTypeRecord& type)
{
    // An encrypted DVD pack counts when it carries MPEG-2 video, since its major type alone does
    // not say what is inside.
    return type.majortype == MediaGuids::MajorVideo || type.majortype == MediaGuids::MajorAudio
        || type.majortype == MediaGuids::MajorText || type.majortype == kDvdNavigation
        || (type.majortype == MediaGuids::MajorDvdEncryptedPack && type.subtype == MediaGuids::SubtypeMPEG2Video);
}

bool IsVideoOutput(const MediaTypeRecord& type)
{
    return type.majortype == MediaGuids::MajorVideo
        || (type.majortype == MediaGuids::MajorDvdEncryptedPack && type.subtype == MediaGuids::SubtypeMPEG2Video);
}

// Whether one of the pin's types passes `test`.
template<class Test>
bool OffersAny(IPin* pin, Test test)
{
    ComPtr<IEnumMediaTypes> types;
    if (!pin || Failed(pin->EnumMediaTypes(types.Receive())) || !types)
        return false;
    MediaTypeRecord* type = nullptr;
    uint32_t fetched = 0;
    while (types->Next(1, &type, &fetched) == Hr::Ok && fetched == 1) {
        // The record is freed right after the test has seen it, so a test must not keep a pointer
        // into it. The first match ends the enumeration.
        const bool passes = test(*type);
        dshow::DeleteMediaType(type);
        if (passes)
            return true;
    }
    return false;
}

bool AnyInputConnected(IBaseFilter* filter)
{
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) == PinDirection::Input && PeerOf(pin.get()))
            return true;
    }
    return false;
}

// Keeps the filter it is first shown that has at most one input and an output offering video.
class VideoFilterFinder final : public DShowGraphVisitor {
public:
    // The cast holds for walks that pass filters, as WalkDownstream does; WalkToOutputs passes
    // pins and must not be given this visitor. Returning 1 ends the walk, 0 lets it go on.
    int32_t Visit(dshow::IUnknown* object) override
    {
        auto* filter = static_cast<IBaseFilter*>(object);
        int32_t inputs = 0;
        bool video = false;
        for (const ComPtr<IPin>& pin : PinsOf(filter)) {
            if (DirectionOf(pin.get()) == PinDirection::Input)
                ++inputs;
            else if (OffersAny(pin.get(), IsVideoOutput))
                video = true;
        }
        // A source without inputs and a decoder with one can both qualify; a mixer with two inputs
        // cannot.
        if (inputs > 1 || !video)
            return 0;
        // Borrowed without a reference, so it is good just as long as something else holds the
        // filter. FindVideoFilter copies it out right after the walk.
        found = filter;
        return 1;
    }

    IBaseFilter* found = nullptr;
};

} // namespace

// The preferred filters placed into a graph for one connection, and what becomes of them after.
class DShowHelper::PreferredFilters {
public:
    // Construction already changes the graph. It has to come before the connect call and be
    // followed by Finish, because destroying this object takes no filter out of the graph.
    PreferredFilters(DShowHelper& helper, IGraphBuilder* graph, uint32_t mask)
        : helper_(helper)
        , graph_(graph)
    {
        // If the graph does not offer this interface, rows cannot be created by class id, and a
        // creation function is then the one remaining source of a filter.
        const auto installation = QueryCom<IFilterInstallation>(graph, Iid::FilterInstallation);
        const bool excluding = (mask & kExcludingTables) != 0;
        const bool keep = (mask & PreferredTable::KeepUsed) != 0;
        for (const PreferredTableEntry& table : kTables) {
            if (mask & table.bit)
                Apply(table, installation.get(), excluding, keep);
        }
    }

    // Keeps what the connection uses, removes the rest.
    void Finish()
    {
        // A connected input is the test of use: a filter the graph passed over has none. Keeping a
        // used filter adds a reference beyond the graph's own, so it can outlive the graph.
        for (Added& added : added_) {
            if (!AnyInputConnected(added.filter.get()))
                helper_.RemoveFilter(graph_, added.filter.get());
            else if (added.keep)
                helper_.Keep(added.filter.get(), added.classId);
        }
    }

private:
    struct Added {
        ComPtr<IBaseFilter> filter;
        bool keep;
        Guid classId;
    };

    void Apply(const PreferredTableEntry& table, IFilterInstallation* installation, bool excluding, bool keep)
    {
        bool anyAdded = false;
        int32_t lastGroup = 0;
        for (const PreferredFilterRow& row : table.rows) {
            // The group is compared only after something was added, so a row that could not be
            // created does not block the next one. For the video decoders, the first row sets
            // lastGroup to 0 and the second, in group 2, is still added.
            if ((excluding && helper_.IsExcludedClassId(row.classId)) || (anyAdded && row.group == lastGroup))
                continue;
            ComPtr<IBaseFilter> filter;
            // For the video renderer a creation function takes the place of the class id. If it
            // returns null the row is skipped, with no second attempt through the installation.
            if (helper_.creationFunction_ && table.bit == PreferredTable::VideoRenderer)
                filter.Assign(helper_.creationFunction_());
            else if (installation)
                installation->CreateFilter(row.classId, filter.Receive());
            if (!filter)
                continue;
            graph_->AddFilter(filter.get(), row.graphName);
            added_.push_back({std::move(filter), keep, row.classId});
            anyAdded = true;
            lastGroup = row.group;
        }
    }

    DShowHelper& helper_;
    IGraphBuilder* const graph_;
    std::vector<Added> added_;
};

DShowHelper::DShowHelper()
    : DShowHelperInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , tuners_(Create<BankInterface>())
{
    // Set before a key is stored, so the lookups and inserts in InitTuner agree on which keys are
    // equal.
    if (tuners_)
        tuners_->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
}

DShowHelper::~DShowHelper()
{
    ReleaseKeptFilters();
}

// The bit is compared for equality, not tested as a mask, so a value that combines several table
// bits finds nothing and gives an empty span.
std::span<const PreferredFilterRow> DShowHelper::PreferredRows(uint32_t bit)
{
    for (const PreferredTableEntry& table : kTables) {
        if (table.bit == bit)
            return table.rows;
    }
    return {};
}

InterfaceView* DShowHelper::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == DShowHelperInterface::kId)
        return static_cast<DShowHelperInterface*>(this);
    if (id == ClassInfoInterface::kId || id == kSharedInstanceId)
        return static_cast<ClassInfoInterface*>(this);
    return nullptr;
}

void DShowHelper::Log(const std::u16string& line)
{
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled())
        return;
    TextPtr text;
    logger->Log(ToText(text, line).get());
}

std::u16string DShowHelper::NameOf(IBaseFilter* filter)
{
    FilterInfo info;
    if (!filter || Failed(filter->QueryFilterInfo(&info)))
        return {};
    // The info carries a counted reference to the graph, which would keep the graph alive if it
    // were not released here.
    if (info.graph)
        info.graph->Release();
    return info.name;
}

std::u16string DShowHelper::FilterNameOfPin(IPin* pin)
{
    const ComPtr<IBaseFilter> filter = FilterOf(pin);
    return NameOf(filter.get());
}

// ---- exclusions, kept filters, media types -----------------------------------------------

ResultCode DShowHelper::AddExcludedClassId(uint32_t data1, uint32_t data2, uint32_t data3, uint32_t data4)
{
    if (excludedCount_ >= kMaxExcluded) {
        LogLine(u"DShowHelper: the table of excluded class ids is full; the class id is not excluded");
        return Result::Failed;
    }
    // Duplicates are not looked for, so an id added twice takes two of the kMaxExcluded places.
    Guid& id = excluded_[excludedCount_++];
    const uint32_t words[4] = {data1, data2, data3, data4};
    for (int n = 0; n < 4; ++n) {
        // Each word is stored lowest byte first, so 0x5d1a7e23 becomes 23 7E 1A 5D on any host.
        // Callers therefore pass the id's 16 bytes as four little-endian words.
        for (int b = 0; b < 4; ++b)
            id.bytes[4 * n + b] = uint8_t(words[n] >> (8 * b));
    }
    return Result::Ok;
}

int32_t DShowHelper::IsExcludedClassId(const Guid& classId)
{
    return std::find(excluded_, excluded_ + excludedCount_, classId) != excluded_ + excludedCount_ ? 1 : 0;
}

ResultCode DShowHelper::SetCreationFunction(CreationFunction function)
{
    creationFunction_ = function;
    return Result::Ok;
}

HRESULT DShowHelper::FreeMediaTypeContents(MediaTypeRecord* type)
{
    if (!type)
        return Hr::Pointer;
    // Frees what the record points to but leaves the record itself to the caller, so it suits one
    // on the stack. DeleteMediaType also frees the record and is meant for those a pin allocated.
    dshow::FreeMediaType(type);
    return Hr::Ok;
}

HRESULT DShowHelper::DeleteMediaType(MediaTypeRecord* type)
{
    if (!type)
        return Hr::Pointer;
    dshow::DeleteMediaType(type);
    return Hr::Ok;
}

// The two arrays run in parallel: entry n of one belongs to entry n of the other. A class id that
// is already present is not kept again, so the list holds at most one filter for each class.
void DShowHelper::Keep(IBaseFilter* filter, const Guid& classId)
{
    ObjectLock guard(lock());
    const auto* ids = reinterpret_cast<const Guid*>(keptClassIds_.data());
    const int32_t count = keptClassIds_.size() / int32_t(sizeof(Guid));
    if (std::find(ids, ids + count, classId) != ids + count)
        return;
    if (!keptFilters_.Append(&filter, sizeof filter))
        return;
    // Both arrays must grow together, so when the second append fails the first is cut back by one
    // pointer.
    if (!keptClassIds_.Append(&classId, sizeof classId)) {
        keptFilters_.Resize(keptFilters_.size() - int32_t(sizeof filter));
        return;
    }
    // The reference is taken last, once both entries are stored, so the early returns above have
    // nothing to give back.
    filter->AddRef();
}

ResultCode DShowHelper::ReleaseKeptFilters()
{
    std::vector<IBaseFilter*> kept;
    {
        // The list is copied and emptied under the lock but released outside it, because a last
        // Release runs the filter's own teardown. A second call finds an empty list and does
        // nothing.
        ObjectLock guard(lock());
        kept.resize(size_t(keptFilters_.size()) / sizeof(IBaseFilter*));
        if (!kept.empty())
            std::memcpy(kept.data(), keptFilters_.data(), kept.size() * sizeof(IBaseFilter*));
        keptFilters_.Resize(0);
        keptClassIds_.Resize(0);
    }
    for (IBaseFilter* filter : kept)
        filter->Release();
    return Result::Ok;
}

// ---- pins --------------------------------------------------------------------------------

HRESULT DShowHelper::FindPin(IBaseFilter* filter, PinDirection direction, IPin** pin, int32_t n)
{
    if (!filter || !pin)
        return Hr::Pointer;
    *pin = nullptr;
    int32_t seen = 0;
    for (const ComPtr<IPin>& candidate : PinsOf(filter)) {
        // The left test comes first, so seen counts just the pins of the wanted direction. With
        // the pins input, output, output, asking for output 1 returns the third pin.
        if (DirectionOf(candidate.get()) == direction && seen++ == n)
            return CopyOut(candidate.get(), pin);
    }
    // Hr::False is a success code to Succeeded, so callers compare with Hr::Ok to learn whether a
    // pin was found.
    return Hr::False;
}

int32_t DShowHelper::CountPins(IBaseFilter* filter, int32_t direction)
{
    if (!filter)
        return 0;
    const auto pins = PinsOf(filter);
    return static_cast<int32_t>(std::count_if(pins.begin(), pins.end(), [&](const ComPtr<IPin>& pin) {
        // A negative direction counts inputs and outputs together.
        return direction < 0 || static_cast<int32_t>(DirectionOf(pin.get())) == direction;
    }));
}

HRESULT DShowHelper::PinOffersType(IPin* pin, const MediaTypeRecord* partial)
{
    if (!pin || !partial)
        return Hr::Pointer;
    const bool offers = OffersAny(pin, [&](const MediaTypeRecord& type) {
        // A Null subtype or format type in partial matches whatever the pin offers. The major type
        // has no such wildcard and must be equal.
        return type.majortype == partial->majortype
            && (partial->subtype == MediaGuids::Null || partial->subtype == type.subtype)
            && (partial->formattype == MediaGuids::Null || partial->formattype == type.formattype);
    });
    return offers ? Hr::Ok : Hr::Fail;
}

HRESULT DShowHelper::GetMediaTypeAt(IPin* pin, MediaTypeRecord** type, int32_t n)
{
    if (!pin || !type)
        return Hr::Pointer;
    *type = nullptr;
    ComPtr<IEnumMediaTypes> types;
    if (Failed(pin->EnumMediaTypes(types.Receive())) || !types)
        return Hr::Fail;
    MediaTypeRecord* found = nullptr;
    uint32_t fetched = 0;
    for (int32_t at = 0; types->Next(1, &found, &fetched) == Hr::Ok && fetched == 1; ++at) {
        // The record at this place passes to the caller, who has to free it with DeleteMediaType.
        // Those before it are freed on the way, and a negative n finds nothing.
        if (at == n) {
            *type = found;
            return Hr::Ok;
        }
        dshow::DeleteMediaType(found);
    }
    return Hr::Fail;
}

HRESULT DShowHelper::FindStreamOutputs(IBaseFilter* filter, int32_t* video, int32_t* audio)
{
    if (!filter)
        return Hr::Pointer;
    int32_t videoAt = -1;
    int32_t audioAt = -1;
    int32_t index = 0;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) != PinDirection::Output)
            continue;
        const auto major = [](const Guid& wanted) {
            return [wanted](const MediaTypeRecord& type) { return type.majortype == wanted; };
        };
        if (videoAt < 0 && OffersAny(pin.get(), major(MediaGuids::MajorVideo)))
            videoAt = index;
        if (audioAt < 0 && OffersAny(pin.get(), major(MediaGuids::MajorAudio)))
            audioAt = index;
        // Counts outputs alone, so both results can be handed to FindPin with
        // PinDirection::Output. A result of -1 means none was found, and the return value depends
        // on the video result alone: a filter with just audio fills in its index and still returns
        // Hr::Fail.
        ++index;
    }
    if (video)
        *video = videoAt;
    if (audio)
        *audio = audioAt;
    return videoAt < 0 ? Hr::Fail : Hr::Ok;
}

int32_t DShowHelper::GetConnectedFilter(IPin* pin, IBaseFilter** filter)
{
    const ComPtr<IPin> peer = PeerOf(pin);
    // Detach passes the reference on, so the caller has to release the filter.
    if (filter)
        *filter = peer ? FilterOf(peer.get()).Detach() : nullptr;
    return peer ? 1 : 0;
}

HRESULT DShowHelper::FindFreeOutputs(IBaseFilter* filter, IPin** video, IPin** audio)
{
    if (!filter || !video || !audio)
        return Hr::Pointer;
    MediaTypeRecord videoType {};
    videoType.majortype = MediaGuids::MajorVideo;
    MediaTypeRecord audioType {};
    audioType.majortype = MediaGuids::MajorAudio;
    // The two result pointers are read as well as written: a non-null value means already found.
    // Callers must set both to null before the first call, and the recursion relies on this to
    // keep what an earlier branch found.
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (*video && *audio)
            break;
        if (DirectionOf(pin.get()) != PinDirection::Output)
            continue;
        const ComPtr<IPin> peer = PeerOf(pin.get());
        const ComPtr<IBaseFilter> next = peer ? FilterOf(peer.get()) : nullptr;
        // Behind a connected output the search moves on to the next filter. A filter with a single
        // pin is an end point such as a renderer, so the output in front of it is itself treated
        // as free.
        if (next && CountPins(next.get(), -1) != 1) {
            FindFreeOutputs(next.get(), video, audio);
            continue;
        }
        if (!*video && PinOffersType(pin.get(), &videoType) == Hr::Ok)
            CopyOut(pin.get(), video);
        if (!*audio && PinOffersType(pin.get(), &audioType) == Hr::Ok)
            CopyOut(pin.get(), audio);
    }
    return Hr::Ok;
}

// ---- connecting --------------------------------------------------------------------------

HRESULT DShowHelper::ConnectPins(IGraphBuilder* graph, IPin* output, IPin* input, uint32_t mask, int32_t direct)
{
    if (!graph)
        return Hr::Pointer;
    // The preferred filters go in before the connect call, because the graph tries unconnected
    // filters it already holds before it loads registered ones.
    PreferredFilters preferred(*this, graph, mask);
    // ConnectDirect joins the two pins with nothing between them, whereas Connect may insert
    // filters, so with direct set the preferred filters are not picked as links between the pins.
    const HRESULT result = direct ? graph->ConnectDirect(output, input, nullptr) : graph->Connect(output, input);
    if (Succeeded(result) && output && input) {
        if (const ComPtr<IPin> peer = PeerOf(output)) {
            const std::u16string from = FilterNameOfPin(output);
            const std::u16string to = FilterNameOfPin(peer.get());
            // When the graph has inserted a filter, the peer of output belongs to that filter and
            // differs from input, which is how the log tells the two cases apart.
            if (peer.get() == input)
                Log(u"Filter <" + from + u"> is connected to <" + to + u">");
            else
                Log(u"Filter <" + from + u"> is connected via <" + to + u"> to <" + FilterNameOfPin(input) + u">");
        }
    }
    // Runs after a failed connect as well, so candidates that were not used do not stay behind in
    // the graph.
    preferred.Finish();
    return result;
}

HRESULT DShowHelper::RenderPin(IGraphBuilder* graph, IPin* pin, uint32_t mask)
{
    if (!graph)
        return Hr::Pointer;
    PreferredFilters preferred(*this, graph, mask);
    const HRESULT result = graph->Render(pin);
    if (Succeeded(result))
        Log(u"Filter <" + FilterNameOfPin(pin) + u"> is rendered to <" + FilterNameOfPin(PeerOf(pin).get()) + u">");
    preferred.Finish();
    return result;
}

HRESULT DShowHelper::RenderFilterPin(IGraphBuilder* graph, IBaseFilter* filter, PinDirection direction, int32_t n,
    uint32_t mask)
{
    ComPtr<IPin> pin;
    const HRESULT found = FindPin(filter, direction, pin.Receive(), n);
    return found == Hr::Ok ? RenderPin(graph, pin.get(), mask) : found;
}

HRESULT DShowHelper::ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
    int32_t output, int32_t input, uint32_t mask)
{
    ComPtr<IPin> pin;
    const HRESULT found = FindPin(upstream, PinDirection::Output, pin.Receive(), output);
    return found == Hr::Ok ? ConnectPinToFilter(graph, pin.get(), downstream, input, mask) : found;
}

HRESULT DShowHelper::ConnectAnyOutput(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
    uint32_t mask)
{
    // Outputs are tried in pin order and the first that connects wins; the -1 below lets each one
    // try the free inputs of downstream. The loop ends when FindPin has no further output, which
    // is also how a null upstream ends it.
    for (int32_t n = 0;; ++n) {
        ComPtr<IPin> pin;
        if (FindPin(upstream, PinDirection::Output, pin.Receive(), n) != Hr::Ok)
            return Hr::Fail;
        if (Succeeded(ConnectPinToFilter(graph, pin.get(), downstream, -1, mask)))
            return Hr::Ok;
    }
}

HRESULT DShowHelper::ConnectPinToFilter(IGraphBuilder* graph, IPin* output, IBaseFilter* filter, int32_t input,
    uint32_t mask)
{
    if (input >= 0) {
        ComPtr<IPin> pin;
        const HRESULT found = FindPin(filter, PinDirection::Input, pin.Receive(), input);
        return found == Hr::Ok ? ConnectPins(graph, output, pin.get(), mask, 0) : found;
    }
    // Each try is a full ConnectPins call, so the preferred filters are added and cleared out
    // again for every free input tried. Inputs that already have a peer are passed over.
    for (int32_t n = 0;; ++n) {
        ComPtr<IPin> pin;
        const HRESULT found = FindPin(filter, PinDirection::Input, pin.Receive(), n);
        // Running out of pins comes back as Hr::False, which would read as success, so it is
        // turned into Hr::Fail.
        if (found != Hr::Ok)
            return Failed(found) ? found : Hr::Fail;
        if (!PeerOf(pin.get()) && Succeeded(ConnectPins(graph, output, pin.get(), mask, 0)))
            return Hr::Ok;
    }
}

// ---- taking graphs apart -----------------------------------------------------------------

HRESULT DShowHelper::DisconnectPins(IGraphBuilder* graph, IPin* pin, IPin* other)
{
    if (!graph || !pin || !other)
        return Hr::Pointer;
    const std::u16string first = FilterNameOfPin(pin);
    const std::u16string second = FilterNameOfPin(other);
    // Disconnect frees just the pin it is given, so a link is broken by calling it for both ends.
    // If the first call fails, the second is not made.
    HRESULT result = graph->Disconnect(pin);
    if (Succeeded(result))
        result = graph->Disconnect(other);
    if (Succeeded(result))
        Log(u"Filter <" + first + u"> and filter <" + second + u"> are disconnected");
    return result;
}

HRESULT DShowHelper::RemoveFilter(IGraphBuilder* graph, IBaseFilter* filter)
{
    if (!graph || !filter)
        return Hr::Pointer;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (const ComPtr<IPin> peer = PeerOf(pin.get()))
            DisconnectPins(graph, pin.get(), peer.get());
    }
    // Read before the removal, because a filter gets its name from the graph and may no longer
    // have it after leaving.
    const std::u16string name = NameOf(filter);
    const HRESULT result = graph->RemoveFilter(filter);
    Log(u"Filter <" + name + u"> is Removed");
    return result;
}

HRESULT DShowHelper::AddFilter(IGraphBuilder* graph, IBaseFilter* filter, const char16_t* name)
{
    if (!graph)
        return Hr::Pointer;
    const HRESULT result = graph->AddFilter(filter, name);
    if (Succeeded(result))
        Log(u"Filter <" + std::u16string(name ? name : u"") + u"> is Added into graph");
    return result;
}

HRESULT DShowHelper::TearDownDownstream(IGraphBuilder* graph, IBaseFilter* filter, int32_t depth)
{
    if (!graph || !filter)
        return Hr::Pointer;
    // A filter reached with a depth below zero goes only if it has no output pins and no input
    // that is still connected. A renderer that another branch still feeds therefore stays.
    if (depth < 0 && (CountPins(filter, int32_t(PinDirection::Output)) > 0 || AnyInputConnected(filter)))
        return Hr::Ok;
    for (int32_t n = 0;; ++n) {
        ComPtr<IPin> pin;
        if (FindPin(filter, PinDirection::Output, pin.Receive(), n) != Hr::Ok)
            break;
        const ComPtr<IPin> peer = PeerOf(pin.get());
        if (!peer)
            continue;
        const ComPtr<IBaseFilter> next = FilterOf(peer.get());
        // The depth falls by one with each filter passed. Starting at 0 cuts this filter's own
        // output links; starting at 1 leaves them in place and cuts those of the next filters.
        if (depth <= 0) {
            graph->Disconnect(pin.get());
            graph->Disconnect(peer.get());
        }
        TearDownDownstream(graph, next.get(), depth - 1);
    }
    if (depth < 0)
        RemoveFilter(graph, filter);
    return Hr::Ok;
}

HRESULT DShowHelper::DisconnectDownstream(IGraphBuilder* graph, IPin* pin)
{
    if (!graph || !pin)
        return Hr::Pointer;
    // Looked up before the cut, because the link is the way to the next filter and is gone
    // afterwards.
    const ComPtr<IPin> peer = PeerOf(pin);
    if (!peer || Failed(graph->Disconnect(pin)) || Failed(graph->Disconnect(peer.get())))
        return Hr::Fail;
    const ComPtr<IBaseFilter> next = FilterOf(peer.get());
    return TearDownDownstream(graph, next.get(), 0);
}

HRESULT DShowHelper::DisconnectDownstreamAndReserved(IGraphBuilder* graph, IPin* pin)
{
    DisconnectDownstream(graph, pin);
    return Reserved18();
}

HRESULT DShowHelper::RemoveDeadEnd(IGraphBuilder* graph, IBaseFilter* filter)
{
    if (!graph || !filter)
        return Hr::Pointer;
    const auto pins = PinsOf(filter);
    for (const ComPtr<IPin>& pin : pins) {
        // A filter that still feeds something is kept, so the climb towards the source stops where
        // a live branch splits off.
        if (DirectionOf(pin.get()) == PinDirection::Output && PeerOf(pin.get()))
            return Hr::Ok;
    }
    for (const ComPtr<IPin>& pin : pins) {
        if (const ComPtr<IPin> peer = PeerOf(pin.get())) {
            const ComPtr<IBaseFilter> next = FilterOf(peer.get());
            DisconnectPins(graph, pin.get(), peer.get());
            // With its link cut, the filter upstream may have become a dead end itself. For a
            // plain chain of source, decoder and renderer, a call on the renderer takes out all
            // three.
            RemoveDeadEnd(graph, next.get());
        }
    }
    RemoveFilter(graph, filter);
    return Hr::Ok;
}

HRESULT DShowHelper::ReplaceVideoRenderer(IGraphBuilder* graph, IBaseFilter* renderer)
{
    if (!graph || !renderer)
        return Hr::Pointer;
    for (const ComPtr<IBaseFilter>& filter : [&] {
             // The filters are listed first, each with a reference of its own, so the enumerator
             // is closed before the graph is changed.
             std::vector<ComPtr<IBaseFilter>> filters;
             ComPtr<IEnumFilters> walk;
             graph->EnumFilters(walk.Receive());
             IBaseFilter* found = nullptr;
             uint32_t fetched = 0;
             while (walk && walk->Next(1, &found, &fetched) == Hr::Ok && fetched == 1)
                 filters.push_back(ComPtr<IBaseFilter>::Adopt(found));
             return filters;
         }()) {
        // One input, no output and video on the connection are what mark a renderer here. The
        // first match is replaced and ends the search.
        if (CountPins(filter.get(), int32_t(PinDirection::Input)) != 1
            || CountPins(filter.get(), int32_t(PinDirection::Output)) != 0)
            continue;
        ComPtr<IPin> input;
        FindPin(filter.get(), PinDirection::Input, input.Receive(), 0);
        const ComPtr<IPin> upstream = PeerOf(input.get());
        OwnedMediaType type;
        if (!upstream || Failed(input->ConnectionMediaType(type.get()))
            || !(type.record().majortype == MediaGuids::MajorVideo))
            continue;
        // The new renderer must already be in the graph, because Connect works between filters of
        // the graph and this method does not add it. The old renderer is gone by then and is not
        // put back if the connect fails.
        graph->Disconnect(upstream.get());
        graph->Disconnect(input.get());
        graph->RemoveFilter(filter.get());
        ComPtr<IPin> entrance;
        FindPin(renderer, PinDirection::Input, entrance.Receive(), 0);
        return graph->Connect(upstream.get(), entrance.get());
    }
    return Hr::Fail;
}

HRESULT DShowHelper::CleanupGraph(IGraphBuilder* graph, IBaseFilter* filter)
{
    if (!graph || !filter)
        return Hr::Pointer;
    Log(u"Cleanup Graph Start");
    // This vector is both the result and the work queue: the index moves forward while new
    // neighbours, upstream and downstream, are added at the end. The search before each insert
    // keeps a filter from being queued twice, so the loop also ends when branches meet again.
    std::vector<ComPtr<IBaseFilter>> reached {ComPtr<IBaseFilter>(filter)};
    for (size_t at = 0; at < reached.size(); ++at) {
        for (const ComPtr<IPin>& pin : PinsOf(reached[at].get())) {
            const ComPtr<IPin> peer = PeerOf(pin.get());
            ComPtr<IBaseFilter> next = peer ? FilterOf(peer.get()) : nullptr;
            if (next && std::find(reached.begin(), reached.end(), next) == reached.end())
                reached.push_back(std::move(next));
        }
    }
    // Strays are gathered first and removed later, since changing the graph puts an open
    // enumerator out of step with it.
    std::vector<ComPtr<IBaseFilter>> strays;
    ComPtr<IEnumFilters> walk;
    graph->EnumFilters(walk.Receive());
    IBaseFilter* found = nullptr;
    uint32_t fetched = 0;
    while (walk && walk->Next(1, &found, &fetched) == Hr::Ok && fetched == 1) {
        auto candidate = ComPtr<IBaseFilter>::Adopt(found);
        if (std::find(reached.begin(), reached.end(), candidate) == reached.end())
            strays.push_back(std::move(candidate));
    }
    for (const ComPtr<IBaseFilter>& stray : strays)
        RemoveFilter(graph, stray.get());
    Log(u"Cleanup Graph End");
    Log(u"Print Graph Begin\r\n" + FiltersText(graph));
    Log(u"Print Graph End");
    return Hr::Ok;
}

// ---- walks and searches ------------------------------------------------------------------

HRESULT DShowHelper::WalkToOutputs(IBaseFilter* filter, DShowGraphVisitor* visitor)
{
    if (!filter || !visitor)
        return Hr::Pointer;
    int32_t result = 0;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) != PinDirection::Output)
            continue;
        // Check sees each output that the walk comes to, Visit just the unconnected ones at the
        // ends. A negative value from Check ends the walk, while other values are overwritten by
        // the step that follows.
        result = visitor->Check(pin.get());
        if (result < 0)
            return result;
        const ComPtr<IPin> peer = PeerOf(pin.get());
        if (peer) {
            const ComPtr<IBaseFilter> next = FilterOf(peer.get());
            result = WalkToOutputs(next.get(), visitor);
        } else {
            result = visitor->Visit(pin.get());
        }
        // A result of 1 means the visitor has what it wants, so it is passed up through the
        // callers and no further pin is looked at.
        if (result < 0 || result == 1)
            return result;
    }
    return result;
}

HRESULT DShowHelper::WalkDownstream(IBaseFilter* filter, DShowGraphVisitor* visitor)
{
    if (!filter)
        return Hr::Pointer;
    if (visitor) {
        // A filter is visited before those behind it, so a finder gets the match nearest to the
        // start along a branch. A filter where two branches join is visited once for each branch.
        const int32_t result = visitor->Visit(filter);
        if (result < 0 || result == 1)
            return result;
    }
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) != PinDirection::Output)
            continue;
        if (const ComPtr<IPin> peer = PeerOf(pin.get())) {
            const ComPtr<IBaseFilter> next = FilterOf(peer.get());
            const HRESULT result = WalkDownstream(next.get(), visitor);
            if (result < 0 || result == 1)
                return result;
        }
    }
    return Hr::Ok;
}

HRESULT DShowHelper::FindVideoFilter(IBaseFilter* filter, IBaseFilter** found)
{
    if (found)
        *found = nullptr;
    if (!filter)
        return Hr::Pointer;
    VideoFilterFinder finder;
    const HRESULT result = WalkDownstream(filter, &finder);
    // In this result 1 means found, while Hr::Ok means the walk ended without a match, so testing
    // for success alone does not tell them apart.
    if (found && result == 1)
        CopyOut(finder.found, found);
    return result;
}

HRESULT DShowHelper::FindDemultiplexer(IBaseFilter* start, IBaseFilter** found)
{
    if (!found)
        return Hr::Pointer;
    *found = nullptr;
    ComPtr<IBaseFilter> filter(start);
    // Climbs towards the source until a filter puts out elementary streams but is not fed with
    // them. From a video renderer, the decoder is passed over because the splitter already offers
    // it video; the splitter itself matches if its source offers only an undivided stream.
    while (filter) {
        bool elementaryInputs = false;
        bool elementaryOutputs = false;
        ComPtr<IBaseFilter> upstream;
        for (const ComPtr<IPin>& pin : PinsOf(filter.get())) {
            if (DirectionOf(pin.get()) == PinDirection::Output) {
                elementaryOutputs = elementaryOutputs || OffersAny(pin.get(), IsElementary);
                continue;
            }
            const ComPtr<IPin> peer = PeerOf(pin.get());
            if (!peer)
                continue;
            // The peer's output is asked rather than the input pin, so the answer tells what the
            // upstream side can deliver.
            elementaryInputs = elementaryInputs || OffersAny(peer.get(), IsElementary);
            // Just the first connected input is followed, so for a filter with several inputs the
            // search climbs a single branch.
            if (!upstream)
                upstream = FilterOf(peer.get());
        }
        if (elementaryOutputs && !elementaryInputs)
            return CopyOut(filter.get(), found);
        filter = std::move(upstream);
    }
    return Hr::Fail;
}

HRESULT DShowHelper::CollectUpstreamNames(IBaseFilter* filter, IBaseFilter* except,
    QuellarPtr<QuellarSmartArray>& names)
{
    if (!filter)
        return Hr::Pointer;
    // An existing list is extended, which lets the recursion collect into one array. A filter's
    // name comes before those of its sources, and a filter reached over two paths is listed twice.
    if (!names)
        names = Create<QuellarSmartArray>();
    if (!names)
        return Hr::OutOfMemory;
    TextPtr name;
    names->Add(ToText(name, NameOf(filter)).get());
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.get()) != PinDirection::Input)
            continue;
        const ComPtr<IPin> peer = PeerOf(pin.get());
        const ComPtr<IBaseFilter> next = peer ? FilterOf(peer.get()) : nullptr;
        // The excluded filter cuts off its whole upstream branch. It is compared with neighbours
        // alone, so the filter the call starts with is listed even if it is the same one.
        if (next && next.get() != except)
            CollectUpstreamNames(next.get(), except, names);
    }
    return Hr::Ok;
}

// ---- texts -------------------------------------------------------------------------------

DShowHelper::TextPtr& DShowHelper::GetFilterName(TextPtr& out, IBaseFilter* filter)
{
    return ToText(out, NameOf(filter));
}

// The pin must not be null, since DirectionOf calls it unchecked; DescribePin tests for that
// first.
std::u16string DShowHelper::PinText(IPin* pin)
{
    const char16_t* side = DirectionOf(pin) == PinDirection::Input ? u"(Input) <" : u"(Output) <";
    return side + PinNameOf(pin) + u">";
}

std::u16string DShowHelper::ConnectionText(IPin* peer)
{
    // The arrow follows the data: a peer that is an input lies downstream of the pin being
    // described.
    std::u16string text = DirectionOf(peer) == PinDirection::Input ? u" --> " : u" <-- ";
    text += FilterNameOfPin(peer) + u" <" + PinNameOf(peer) + u">";
    OwnedMediaType type;
    // Without a readable connection type the text ends after the pin name, and the label is left
    // out as well.
    if (Succeeded(peer->ConnectionMediaType(type.get()))) {
        const auto types = Create<DSTypeConstructorInterface>();
        const auto ops = Create<MediaOpsInterface>();
        QuellarPtr<MediaTypeInterface> object;
        TextPtr description;
        if (types && ops)
            types->CopyMediaType(object, type.get());
        if (object)
            ops->Describe(description, object.get());
        text += u" - type: ";
        if (description)
            text.append(description->text(), size_t(description->length()));
    }
    return text;
}

// The graph must not be null; DescribeFilters and CleanupGraph both test it before they call.
std::u16string DShowHelper::FiltersText(IGraphBuilder* graph)
{
    std::u16string text;
    ComPtr<IEnumFilters> walk;
    graph->EnumFilters(walk.Receive());
    IBaseFilter* found = nullptr;
    uint32_t fetched = 0;
    while (walk && walk->Next(1, &found, &fetched) == Hr::Ok && fetched == 1) {
        const auto filter = ComPtr<IBaseFilter>::Adopt(found);
        text += u"Filter <" + NameOf(filter.get()) + u">\r\n";
        for (const ComPtr<IPin>& pin : PinsOf(filter.get())) {
            text += u"\tPin " + PinText(pin.get());
            if (const ComPtr<IPin> peer = PeerOf(pin.get()))
                text += ConnectionText(peer.get());
            text += u"\r\n";
        }
    }
    return text;
}

// Each level is indented by two spaces and no line breaks are added. From depth 0, a decoder
// followed by a renderer gives "- <Decoder>   - <Renderer> ". An input pin or an unconnected
// output yields its indent alone.
std::u16string DShowHelper::ChainText(IPin* pin, int32_t depth)
{
    std::u16string text(size_t(std::max(depth, 0)) * 2, u' ');
    if (DirectionOf(pin) != PinDirection::Output)
        return text;
    const ComPtr<IPin> peer = PeerOf(pin);
    if (!peer)
        return text;
    const ComPtr<IBaseFilter> next = FilterOf(peer.get());
    text += u"- <" + NameOf(next.get()) + u"> ";
    for (const ComPtr<IPin>& exit : PinsOf(next.get())) {
        if (DirectionOf(exit.get()) == PinDirection::Output)
            text += ChainText(exit.get(), depth + 1);
    }
    return text;
}

DShowHelper::TextPtr& DShowHelper::DescribeChain(TextPtr& out, IPin* pin, int32_t depth)
{
    return pin ? ToText(out, ChainText(pin, depth)) : (out = nullptr, out);
}

DShowHelper::TextPtr& DShowHelper::DescribeFilters(TextPtr& out, IGraphBuilder* graph)
{
    return graph ? ToText(out, FiltersText(graph)) : (out = nullptr, out);
}

DShowHelper::TextPtr& DShowHelper::DescribePin(TextPtr& out, IPin* pin)
{
    return pin ? ToText(out, PinText(pin)) : (out = nullptr, out);
}

DShowHelper::TextPtr& DShowHelper::DescribeConnection(TextPtr& text, IPin* peer)
{
    // A null peer leaves the text as it was, so a caller can append connections one after another.
    // The other three Describe methods clear their result on null.
    if (!peer)
        return text;
    std::u16string joined = text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
    return ToText(text, joined + ConnectionText(peer));
}

DShowHelper::TextPtr& DShowHelper::GetMonikerName(TextPtr& out, IMoniker* moniker)
{
    out = nullptr;
    std::u16string name;
    if (!moniker || Failed(moniker->GetDisplayName(&name)))
        return out;
    // The name is cut at its first brace, so "@device:sw:{...}" becomes "@device:sw:". A name that
    // starts with a brace is kept whole, as the cut would leave nothing.
    const size_t brace = name.find(u'{');
    if (brace != std::u16string::npos && brace > 0)
        name.resize(brace);
    return ToText(out, name);
}

DShowHelper::TextPtr& DShowHelper::GetFriendlyName(TextPtr& out, IMoniker* moniker)
{
    out = nullptr;
    ComPtr<IPropertyBag> bag;
    std::u16string name;
    // Each step needs the result of the one before it, and a failure on the way leaves out null.
    if (moniker && Succeeded(moniker->BindToStorage(bag.Receive())) && bag
        && Succeeded(bag->Read(u"FriendlyName", &name)))
        ToText(out, name);
    return out;
}

QuellarPtr<>& DShowHelper::Reserved37(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<EnumeratorInterface>& DShowHelper::EmptyEnumerator(QuellarPtr<EnumeratorInterface>& out)
{
    out = nullptr;
    // The caller gets an enumerator with nothing to list instead of null, so it can loop without a
    // special case. If the array cannot be created, out stays null.
    if (const auto empty = Create<QuellarSmartArray>())
        empty->GetEnumerator(out, 0);
    return out;
}

// ---- tuners ------------------------------------------------------------------------------

HRESULT DShowHelper::InitTuner(dshow::IUnknown* tuner, QuellarUString* key, int32_t countryCode)
{
    QuellarPtr<> output;
    if (const auto path = QueryAs<ApplicationPathInterface>(Create<FileSystemInterface>()))
        path->QueryObject3(output);
    // The output answers no id of its own; its one operation is reached by its place.
    auto* debug = static_cast<DebugTextOutput*>(output.get());
    const auto write = [&](const char* text) {
        if (debug)
            debug->Write(text, static_cast<int32_t>(std::strlen(text)));
    };
    // Held through the whole setup, so two threads that come with the same key cannot both work on
    // the device.
    ObjectLock guard(lock());
    write("Tuner initialization...");
    if (key && tuners_) {
        QuellarPtr<> known;
        if (tuners_->Get(known, key))
            return Hr::Ok;
        // The key is stored before the device is touched, so later calls with it return at once,
        // even if the object turned out to have no tuner interface. With a null key nothing is
        // remembered and the setup runs on each call.
        tuners_->Set(key, key);
    }
    if (const auto tv = QueryCom<IAMTVTuner>(tuner, Iid::TVTuner)) {
        // The channel is set last, because the mode, the input type and the country decide which
        // frequency a channel number stands for.
        tv->put_Mode(TunerSetting::ModeTV);
        tv->put_InputType(0, TunerSetting::InputCable);
        tv->put_CountryCode(countryCode);
        tv->put_Channel(1, 0, 0);
    }
    write("ok\r\n");
    return Hr::Ok;
}

} // namespace quellar
