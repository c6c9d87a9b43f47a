/*
 * Supplies what a graph test needs to run a whole chain without real media: type records, filters
 * that agree on them, and pins that pass samples along. A type is built as a TestType and reaches
 * the pins through get(), which ties the record to its format block. Samples start at the source's
 * output pin, are copied by a transform from its input to its output buffer, and end as entries in
 * the sink's list. The pins of one filter share that filter's recursive lock. Fixtures register
 * classes before the services start and release their objects before the services end.
 */
#pragma once

// The graph tests' services object and test filters: a source whose output pin offers given
// types, a pass-through transform, and a sink that records what it receives.

#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/dshow/BaseClasses.h"
#include "platform/linux/dshow/FilterGraph.h"
#include "services/ServicesClasses.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/ServicesFixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quellar::testing {

using namespace dshow;

// Test cases derived from this get the services with the media and platform classes registered,
// plus the two interfaces the type tests use. An override of SetUp must call this one first, and
// an override of TearDown must call it last.
class GraphFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterMediaClasses(registry);
        RegisterPlatformClasses(registry);
    }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        ops = Create<MediaOpsInterface>();
        types = Create<DSTypeConstructorInterface>();
        // Stops the setup here when either class cannot be created, rather than letting a test use
        // an empty pointer.
        ASSERT_TRUE(ops && types);
    }

    void TearDown() override
    {
        // Both are released while the services that made them still exist.
        ops = nullptr;
        types = nullptr;
        ServicesFixture::TearDown();
    }

    QuellarPtr<MediaTypeInterface> ObjectOf(const MediaTypeRecord& record)
    {
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        return type;
    }

    QuellarPtr<MediaOpsInterface> ops;
    QuellarPtr<DSTypeConstructorInterface> types;
};

// A services object with the media classes and a temporary application-data folder, whose
// registry values and logged lines the tests read.
class GraphDataFixture : public DataFolderFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base's registrations are kept and the media classes are added to them.
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
    }
};

// A packet of ffprobe's list ("duration,size" lines in stream order), timed at the sum of the
// durations before it.
struct ProbedPacket {
    int32_t size;
    // In units of 100 nanoseconds, 10,000,000 to the second.
    Ticks time;
};

// Lines "0.02,100" and "0.02,90" give packets at times 0 and 200000. A file that cannot be opened
// gives an empty list; an empty or non-numeric field makes std::stoi or std::stod throw.
inline std::vector<ProbedPacket> ReadPackets(const std::filesystem::path& list)
{
    std::vector<ProbedPacket> packets;
    std::ifstream lines(list);
    Ticks time = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string duration;
        std::string size;
        std::getline(fields, duration, ',');
        std::getline(fields, size, ',');
        packets.push_back({std::stoi(size), time});
        // Added after the packet is stored, so a packet's own duration moves only the ones after
        // it. Each duration is rounded to whole ticks before it is summed.
        time += static_cast<Ticks>(std::llround(std::stod(duration) * 10'000'000));
    }
    return packets;
}

// A media type record that owns its format block, for building test types.
struct TestType {
    // pbFormat and cbFormat are meaningful only after get(); the builders below fill the block and
    // leave both unset.
    MediaTypeRecord record {};
    std::vector<uint8_t> block;

    TestType() = default;
    // A memberwise copy would point pbFormat into the other object's block and dangle once that
    // object is gone, so the pointer is set to this copy's block. Declaring this also suppresses
    // the implicit move, so a move copies too.
    TestType(const TestType& other)
        : record(other.record)
        , block(other.block)
    {
        record.pbFormat = block.empty() ? nullptr : block.data();
    }
    // Sets the pointer and size anew on each call, because the block may have been resized or
    // assigned since. The result is valid until the block changes or this object dies.
    const MediaTypeRecord* get()
    {
        record.pbFormat = block.empty() ? nullptr : block.data();
        record.cbFormat = static_cast<uint32_t>(block.size());
        return &record;
    }
};

// A video type with a VIDEOINFOHEADER of the given size and frame duration.
inline TestType VideoInfoType(const Guid& subtype, int32_t width, int32_t height, int64_t frameDuration,
    uint16_t bitCount = 12)
{
    TestType type;
    type.record.majortype = MediaGuids::MajorVideo;
    type.record.subtype = subtype;
    type.record.formattype = MediaGuids::FormatVideoInfo;
    // Zero-filled first, so the header fields not written below read as 0.
    type.block.assign(Vih::kHeaderAt + Bih::kSize, 0);
    LE::Put64(&type.block[Vih::AvgTimePerFrame], frameDuration);
    uint8_t* header = &type.block[Vih::kHeaderAt];
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, static_cast<uint32_t>(width));
    LE::Put32(header + Bih::Height, static_cast<uint32_t>(height));
    LE::Put16(header + Bih::Planes, 1);
    LE::Put16(header + Bih::BitCount, bitCount);
    // A subtype made from a FourCC holds the code in its first field, so the header's compression
    // agrees with the subtype: "AAAA" gives 0x41414141.
    LE::Put32(header + Bih::Compression, subtype.Data1());
    return type;
}

// The block alignment and byte rate are stored as passed, not computed, so the caller keeps them
// consistent: 2 channels of 16 bits at 48000 Hz need 4 and 192000.
inline TestType WaveType(const Guid& subtype, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
    uint32_t bytesPerSecond)
{
    TestType type;
    type.record.majortype = MediaGuids::MajorAudio;
    type.record.subtype = subtype;
    type.record.formattype = MediaGuids::FormatWaveFormatEx;
    type.block.assign(Wfx::kSize, 0);
    // Only the low 16 bits of the subtype's first field fit the tag; a first field of 0x00000001
    // gives tag 1, PCM.
    LE::Put16(&type.block[Wfx::FormatTag], static_cast<uint16_t>(subtype.Data1()));
    LE::Put16(&type.block[Wfx::Channels], channels);
    LE::Put32(&type.block[Wfx::SamplesPerSec], rate);
    LE::Put32(&type.block[Wfx::AvgBytesPerSec], bytesPerSecond);
    LE::Put16(&type.block[Wfx::BlockAlign], blockAlign);
    LE::Put16(&type.block[Wfx::BitsPerSample], bits);
    return type;
}

// S_OK when `subtypes` is empty or holds the type's subtype.
inline HRESULT TakesSubtype(const std::vector<Guid>& subtypes, const MediaTypeRecord* type)
{
    // Tested before the empty list, so a pin that takes everything still refuses a missing type.
    // Only the subtype is compared, not the major type or format block.
    if (!type)
        return Hr::Fail;
    if (subtypes.empty())
        return Hr::Ok;
    for (const Guid& subtype : subtypes) {
        if (subtype == type->subtype)
            return Hr::Ok;
    }
    return Hr::Fail;
}

// One buffer of at least 4096 bytes.
inline HRESULT SetSmallBuffers(IMemAllocator* allocator, AllocatorProperties* request)
{
    // Raises the request in place and keeps larger wishes: 0 buffers of 0 bytes become 1 of 4096,
    // while 3 of 100 become 3 of 4096. With a single buffer, a second request has to wait until
    // the first sample is released.
    request->buffers = std::max(request->buffers, 1);
    request->bufferSize = std::max(request->bufferSize, 4096);
    AllocatorProperties actual;
    return allocator->SetProperties(request, &actual);
}

// What a recording sink saw of one sample.
struct ReceivedSample {
    // The buffer's address at the time of the call, useful only for comparing identity, since the
    // buffer may be refilled later. The contents are kept in `bytes`.
    const uint8_t* pointer = nullptr;
    std::vector<uint8_t> bytes;
    // Tells how far the times count: Ok for both, NoStopTime for the start alone.
    HRESULT timeResult = Hr::Fail;
    ReferenceTime start = 0;
    ReferenceTime end = 0;
    bool discontinuity = false;
    bool syncPoint = false;
};

// Declared ahead because the pin's constructor takes the filter, while the filter holds the pin by
// value.
class RecordingSink;

class RecordingSinkPin final : public BaseInputPin {
public:
    RecordingSinkPin(RecordingSink* filter, std::recursive_mutex& lock, std::vector<Guid> subtypes);

    HRESULT CheckMediaType(const MediaTypeRecord* type) override { return TakesSubtype(subtypes_, type); }
    // The pin proposes no types of its own, so the connection type has to come from the other
    // side.
    HRESULT GetMediaType(int32_t position, MediaTypeRecord*) override
    {
        return position < 0 ? Hr::Fail : Hr::NoMoreItems;
    }
    HRESULT Receive(IMediaSample* sample) override
    {
        const HRESULT checked = BaseInputPin::Receive(sample);
        // Whatever the base answers other than Ok goes back unchanged, and the sample is not
        // recorded.
        if (checked != Hr::Ok)
            return checked;
        ReceivedSample seen;
        sample->GetPointer(const_cast<uint8_t**>(&seen.pointer));
        // Copied now, because the buffer can return to the allocator and be overwritten after this
        // call.
        seen.bytes.assign(seen.pointer, seen.pointer + sample->GetActualDataLength());
        seen.timeResult = sample->GetTime(&seen.start, &seen.end);
        // Compared with Ok because False is also a success code, so a plain success test would
        // count both answers as set.
        seen.discontinuity = sample->IsDiscontinuity() == Hr::Ok;
        seen.syncPoint = sample->IsSyncPoint() == Hr::Ok;
        received.push_back(std::move(seen));
        return Hr::Ok;
    }
    HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override
    {
        // Only the start is kept; the stop and rate go to the base alone.
        newSegments.push_back(start);
        return BaseInputPin::NewSegment(start, stop, rate);
    }
    HRESULT BeginFlush() override
    {
        // Counted before the base is called, so the count includes calls the base fails.
        ++beginFlushes;
        return BaseInputPin::BeginFlush();
    }
    HRESULT EndFlush() override
    {
        ++endFlushes;
        return BaseInputPin::EndFlush();
    }

    std::vector<ReceivedSample> received;
    std::vector<ReferenceTime> newSegments;
    int32_t beginFlushes = 0;
    int32_t endFlushes = 0;

private:
    std::vector<Guid> subtypes_;
};

// Takes the given subtypes (all when none are given) and records every sample.
class RecordingSink final : public BaseFilter {
public:
    static constexpr Guid kClassId = Guid::Make(0x7e570001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

    explicit RecordingSink(std::vector<Guid> subtypes = {})
        : BaseFilter(u"Sink", lock_, kClassId)
        , pin_(this, lock_, std::move(subtypes))
    {
    }

    int32_t GetPinCount() override { return 1; }
    BasePin* GetPin(int32_t n) override { return n == 0 ? &pin_ : nullptr; }
    RecordingSinkPin& pin() { return pin_; }

private:
    // Declared before the pin, which holds a reference to it: members are built in this order and
    // destroyed in reverse.
    std::recursive_mutex lock_;
    RecordingSinkPin pin_;
};

// Defined down here because turning the RecordingSink pointer into the base's filter pointer needs
// the complete class.
inline RecordingSinkPin::RecordingSinkPin(RecordingSink* filter, std::recursive_mutex& lock,
    std::vector<Guid> subtypes)
    : BaseInputPin(filter, lock, u"In", PinDirection::Input)
    , subtypes_(std::move(subtypes))
{
}

class TestSource;

// The seeking view of a test source's pin: a fixed duration, and the last position asked for.
class TestSeeking final : public IMediaSeeking {
public:
    explicit TestSeeking(IPin* owner)
        : owner_(owner)
    {
    }

    // Interface queries and reference counts go to the pin, so both count as one object and a
    // reference to this view keeps the pin alive.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return owner_->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }
    HRESULT GetDuration(int64_t* duration) override { return ValueOut(kDuration, duration); }
    HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t*, uint32_t stopFlags) override
    {
        // A refusal leaves the recorded position and flags as they were.
        if (refuse)
            return Hr::Fail;
        // `current` must not be null. The stop position itself is ignored; only its flags are
        // kept.
        position = *current;
        flags = {currentFlags, stopFlags};
        return Hr::Ok;
    }

    // Two seconds in units of 100 nanoseconds.
    static constexpr int64_t kDuration = 20'000'000;
    bool refuse = false;
    int64_t position = -1;
    std::pair<uint32_t, uint32_t> flags;

private:
    // Not counted: this view is a member of the pin, and a counted reference back would keep the
    // pin alive forever.
    IPin* const owner_;
};

class TestSourcePin final : public BaseOutputPin {
public:
    TestSourcePin(BaseFilter* filter, std::recursive_mutex& lock, std::vector<TestType> offered)
        : BaseOutputPin(filter, lock, u"Out", PinDirection::Output)
        , offered_(std::move(offered))
    {
    }

    void* Find(const Guid& iid) override
    {
        // The cast comes before the conversion to void*, since the interface's address inside the
        // member may differ from the member's own.
        return iid == Iid::MediaSeeking ? static_cast<IMediaSeeking*>(&seeking) : BaseOutputPin::Find(iid);
    }

    // The pin is still being built here, which is fine because the view only stores the pointer.
    TestSeeking seeking {this};

    HRESULT CheckMediaType(const MediaTypeRecord* type) override
    {
        // Accepts just what the pin offers. A null type matches nothing and ends in Fail.
        for (TestType& offered : offered_) {
            if (type && EqualMediaTypes(*offered.get(), *type))
                return Hr::Ok;
        }
        return Hr::Fail;
    }
    HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override
    {
        if (position < 0 || !type)
            return Hr::Fail;
        // With two types offered, positions 0 and 1 give copies and position 2 ends the list. The
        // copy belongs to the caller, who frees it.
        if (position >= static_cast<int32_t>(offered_.size()))
            return Hr::NoMoreItems;
        return CopyMediaType(type, offered_[size_t(position)].get()) ? Hr::Ok : Hr::Fail;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) override
    {
        return SetSmallBuffers(allocator, request);
    }

private:
    std::vector<TestType> offered_;
};

// A source whose one output pin offers the given types in order.
class TestSource final : public BaseFilter {
public:
    static constexpr Guid kClassId = Guid::Make(0x7e570002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);

    explicit TestSource(std::vector<TestType> offered)
        : BaseFilter(u"Source", lock_, kClassId)
        , pin_(this, lock_, std::move(offered))
    {
    }

    int32_t GetPinCount() override { return 1; }
    BasePin* GetPin(int32_t n) override { return n == 0 ? &pin_ : nullptr; }
    TestSourcePin& pin() { return pin_; }

private:
    std::recursive_mutex lock_;
    TestSourcePin pin_;
};

class PassThrough;

// The transform's output: it offers `output` when given, else the input's connection type.
class PassThroughOutput final : public BaseOutputPin {
public:
    PassThroughOutput(PassThrough* filter, std::recursive_mutex& lock, const TestType* output);

    // Takes exactly the one type that GetMediaType offers at the moment, so offering and checking
    // cannot disagree. With no given type and an unconnected input, nothing is accepted.
    HRESULT CheckMediaType(const MediaTypeRecord* type) override
    {
        // Zeroed so that FreeMediaType below has a valid record to work on even when GetMediaType
        // wrote nothing.
        MediaTypeRecord offered {};
        const HRESULT have = GetMediaType(0, &offered);
        const bool same = have == Hr::Ok && type && EqualMediaTypes(offered, *type);
        FreeMediaType(&offered);
        return same ? Hr::Ok : Hr::Fail;
    }
    HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) override
    {
        return SetSmallBuffers(allocator, request);
    }

private:
    PassThrough* const owner_;
    TestType output_;
    // Kept apart from `output_`, which is a default TestType when none was given and cannot show
    // the difference itself.
    bool hasOutput_;
};

// The transform's input: takes the given subtypes (all when none) and hands each sample on.
class PassThroughInput final : public BaseInputPin {
public:
    PassThroughInput(PassThrough* filter, std::recursive_mutex& lock, std::vector<Guid> subtypes);

    HRESULT CheckMediaType(const MediaTypeRecord* type) override { return TakesSubtype(subtypes_, type); }
    HRESULT GetMediaType(int32_t position, MediaTypeRecord*) override
    {
        return position < 0 ? Hr::Fail : Hr::NoMoreItems;
    }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override;
    HRESULT EndOfStream() override;

private:
    PassThrough* const owner_;
    std::vector<Guid> subtypes_;
};

// Pin 0 is the input and pin 1 the output. The pins reach each other through this filter, which is
// why their constructors and the methods that use it are defined after the class.
class PassThrough final : public BaseFilter {
public:
    // `alive`, when given, counts the transforms that exist.
    PassThrough(const Guid& classId, std::vector<Guid> inputSubtypes, const TestType* output = nullptr,
        int32_t* alive = nullptr)
        : BaseFilter(u"PassThrough", lock_, classId)
        , input_(this, lock_, std::move(inputSubtypes))
        , output_(this, lock_, output)
        , alive_(alive)
    {
        if (alive_)
            ++*alive_;
    }
    ~PassThrough() override
    {
        if (alive_)
            --*alive_;
    }

    int32_t GetPinCount() override { return 2; }
    BasePin* GetPin(int32_t n) override
    {
        return n == 0 ? static_cast<BasePin*>(&input_) : n == 1 ? static_cast<BasePin*>(&output_) : nullptr;
    }
    PassThroughInput& input() { return input_; }
    PassThroughOutput& output() { return output_; }

private:
    // Comes first so that it exists before both pins are given a reference to it.
    std::recursive_mutex lock_;
    PassThroughInput input_;
    PassThroughOutput output_;
    int32_t* const alive_;
};

inline PassThroughOutput::PassThroughOutput(PassThrough* filter, std::recursive_mutex& lock, const TestType* output)
    : BaseOutputPin(filter, lock, u"Out", PinDirection::Output)
    , owner_(filter)
    , output_(output ? *output : TestType {})
    , hasOutput_(output != nullptr)
{
}

inline HRESULT PassThroughOutput::GetMediaType(int32_t position, MediaTypeRecord* type)
{
    if (position < 0 || !type)
        return Hr::Fail;
    if (position > 0)
        return Hr::NoMoreItems;
    if (hasOutput_)
        return CopyMediaType(type, output_.get()) ? Hr::Ok : Hr::Fail;
    // Without a given type, the output has nothing to offer until the input is connected, so such
    // a transform must be connected from upstream to downstream.
    if (!owner_->input().IsConnected())
        return Hr::NoMoreItems;
    return CopyMediaType(type, &owner_->input().connectionType()) ? Hr::Ok : Hr::Fail;
}

inline PassThroughInput::PassThroughInput(PassThrough* filter, std::recursive_mutex& lock, std::vector<Guid> subtypes)
    : BaseInputPin(filter, lock, u"In", PinDirection::Input)
    , owner_(filter)
    , subtypes_(std::move(subtypes))
{
}

// Copies each sample into one of the output's and delivers it with the same times and flags.
inline HRESULT PassThroughInput::Receive(IMediaSample* sample)
{
    const HRESULT checked = BaseInputPin::Receive(sample);
    if (checked != Hr::Ok)
        return checked;
    ComPtr<IMediaSample> out;
    // Flags of 0 let this wait until a buffer is free. A failure, such as a decommitted allocator,
    // goes back to the sender.
    HRESULT result = owner_->output().GetDeliveryBuffer(out.Receive(), nullptr, nullptr, 0);
    if (Failed(result))
        return result;
    uint8_t* from = nullptr;
    uint8_t* to = nullptr;
    sample->GetPointer(&from);
    out->GetPointer(&to);
    const int32_t length = sample->GetActualDataLength();
    // A sample longer than the output buffer is refused before anything is copied: 5000 bytes do
    // not fit a buffer of 4096.
    if (length > out->GetSize())
        return Hr::Fail;
    std::copy(from, from + length, to);
    out->SetActualDataLength(length);
    ReferenceTime start = 0;
    ReferenceTime end = 0;
    const HRESULT timed = sample->GetTime(&start, &end);
    // NoStopTime is a success code that carries only a start, so the missing end is passed on as
    // null. On failure no time is set.
    if (Succeeded(timed))
        out->SetTime(&start, timed == Hr::NoStopTime ? nullptr : &end);
    int64_t mediaStart = 0;
    int64_t mediaEnd = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaEnd) == Hr::Ok)
        out->SetMediaTime(&mediaStart, &mediaEnd);
    // The flags are written whether true or false, again comparing with Ok because False is a
    // success code.
    out->SetDiscontinuity(sample->IsDiscontinuity() == Hr::Ok);
    out->SetSyncPoint(sample->IsSyncPoint() == Hr::Ok);
    out->SetPreroll(sample->IsPreroll() == Hr::Ok);
    // The downstream answer becomes this pin's answer, so the sender learns when a later filter
    // refuses the sample.
    return owner_->output().Deliver(out.get());
}

inline HRESULT PassThroughInput::NewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    // The base records the segment for this pin; its result is dropped and the downstream one is
    // returned.
    BaseInputPin::NewSegment(start, stop, rate);
    return owner_->output().DeliverNewSegment(start, stop, rate);
}

inline HRESULT PassThroughInput::EndOfStream()
{
    // Receive delivers each sample before it returns, so nothing is held back that would have to
    // be sent first.
    return owner_->output().DeliverEndOfStream();
}

// The filters of a graph in the order they were added.
inline std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph)
{
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> walk;
    graph->EnumFilters(walk.Receive());
    IBaseFilter* filter = nullptr;
    uint32_t fetched = 0;
    // Next hands over a reference that Adopt takes as it is; adding another would leak the filter.
    // Any answer but Ok with one filter ends the walk.
    while (walk->Next(1, &filter, &fetched) == Hr::Ok && fetched == 1)
        filters.push_back(ComPtr<IBaseFilter>::Adopt(filter));
    return filters;
}

inline Guid ClassOf(IBaseFilter* filter)
{
    // Zeroed, so the id has a defined value even if the call writes nothing.
    Guid id {};
    filter->GetClassID(&id);
    return id;
}

} // namespace quellar::testing
