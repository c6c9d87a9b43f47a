#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/MediaInterfaces.h"

#include <cstdint>
#include <string>

namespace quellar::dshow {

// The filter-graph layer that the platform's decoder and renderer bridges build their graphs
// with: reference-counted objects found by a 16-byte interface GUID, results as 32-bit HRESULTs.
// Everything runs on the caller's thread; the layer has no threads of its own.

using HRESULT = int32_t;
using ReferenceTime = int64_t;

namespace Hr {
constexpr HRESULT Ok = 0;
constexpr HRESULT False = 1;
constexpr HRESULT Fail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT Pointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT NoInterface = static_cast<HRESULT>(0x80004002);
constexpr HRESULT NotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT InvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT OutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT NotConnected = static_cast<HRESULT>(0x80040209);
constexpr HRESULT AlreadyConnected = static_cast<HRESULT>(0x80040204);
constexpr HRESULT NotStopped = static_cast<HRESULT>(0x80040224);
constexpr HRESULT CannotConnect = static_cast<HRESULT>(0x80040217);
constexpr HRESULT NotCommitted = static_cast<HRESULT>(0x80040211);
constexpr HRESULT AlreadyCommitted = static_cast<HRESULT>(0x8004020F);
constexpr HRESULT BuffersOutstanding = static_cast<HRESULT>(0x8004020C);
constexpr HRESULT SampleTimeNotSet = static_cast<HRESULT>(0x80040249);
constexpr HRESULT WrongState = static_cast<HRESULT>(0x80040227);
constexpr HRESULT Timeout = static_cast<HRESULT>(0x8004022E);
constexpr HRESULT NoMoreItems = 0x00040103;
constexpr HRESULT NoStopTime = 0x00040270;
} // namespace Hr

constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

// The layer's own interface ids: only the project's code asks for them.
namespace Iid {
constexpr Guid Make(uint16_t n) { return Guid::Make(0x7c3a5e10, 0x4d2b, n, 0x9a, 0x61, 0x51, 0x75, 0x65, 0x6c, 0x6c, 0x72); }
constexpr Guid Unknown = Make(0);
constexpr Guid MediaFilter = Make(1);
constexpr Guid BaseFilter = Make(2);
constexpr Guid Pin = Make(3);
constexpr Guid MemInputPin = Make(4);
constexpr Guid MemAllocator = Make(5);
constexpr Guid MediaSample = Make(6);
constexpr Guid EnumPins = Make(7);
constexpr Guid EnumMediaTypes = Make(8);
constexpr Guid EnumFilters = Make(9);
constexpr Guid ReferenceClock = Make(10);
constexpr Guid QualityControl = Make(11);
constexpr Guid MediaSeeking = Make(12);
constexpr Guid Overlay = Make(13);
constexpr Guid MixerPinConfig = Make(14);
constexpr Guid FilterGraph = Make(15);
constexpr Guid GraphBuilder = Make(16);
constexpr Guid MediaControl = Make(17);
constexpr Guid Moniker = Make(18);
constexpr Guid PropertyBag = Make(19);
constexpr Guid FilterInstallation = Make(20);
constexpr Guid TVTuner = Make(21);
constexpr Guid VideoWindow = Make(22);
constexpr Guid BasicVideo = Make(23);
} // namespace Iid

class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Takes `iid`'s interface of `object` into `*out` with a reference; null and an error otherwise.
template<class T>
HRESULT QueryInto(IUnknown* object, const Guid& iid, T** out)
{
    if (!out)
        return Hr::Pointer;
    *out = nullptr;
    if (!object)
        return Hr::Pointer;
    void* view = nullptr;
    const HRESULT result = object->QueryInterface(iid, &view);
    *out = static_cast<T*>(view);
    return result;
}

enum class FilterState : int32_t { Stopped = 0, Paused = 1, Running = 2 };
enum class PinDirection : int32_t { Input = 0, Output = 1 };

class IReferenceClock;
class IFilterGraph;
class IBaseFilter;
class IPin;
class IMemAllocator;

struct FilterInfo {
    std::u16string name;
    // Holds a reference when set; the caller releases it.
    IFilterGraph* graph = nullptr;
};

struct PinInfo {
    // Holds a reference; the caller releases it.
    IBaseFilter* filter = nullptr;
    PinDirection direction = PinDirection::Input;
    std::u16string name;
};

struct AllocatorProperties {
    int32_t buffers = 0;
    int32_t bufferSize = 0;
    int32_t alignment = 0;
    int32_t prefix = 0;
};

// Flags of IMemAllocator::GetBuffer.
namespace BufferFlags {
constexpr uint32_t PrevFrameSkipped = 1;
constexpr uint32_t NotAsyncPoint = 2;
constexpr uint32_t NoWait = 4;
} // namespace BufferFlags

class IMediaFilter : public IUnknown {
public:
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(ReferenceTime start) = 0;
    virtual HRESULT GetState(uint32_t timeoutMs, FilterState* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
    virtual HRESULT GetClassID(Guid* classId) = 0;

protected:
    ~IMediaFilter() = default;
};

class IEnumPins : public IUnknown {
public:
    // S_OK when `count` pins were fetched, else VFW_S_NO_MORE_ITEMS. Each fetched pin holds a reference.
    virtual HRESULT Next(uint32_t count, IPin** pins, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumPins() = default;
};

class IBaseFilter : public IMediaFilter {
public:
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FilterInfo* info) = 0;
    // The graph is not referenced: it holds the filter.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
    virtual HRESULT QueryVendorInfo(std::u16string* info) = 0;

protected:
    ~IBaseFilter() = default;
};

class IEnumMediaTypes : public IUnknown {
public:
    // Each fetched type comes from the media types' own memory (DeleteMediaType frees it). S_OK
    // when `count` types were fetched, else VFW_S_NO_MORE_ITEMS.
    virtual HRESULT Next(uint32_t count, MediaTypeRecord** types, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumMediaTypes() = default;
};

class IPin : public IUnknown {
public:
    virtual HRESULT Connect(IPin* receivePin, const MediaTypeRecord* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const MediaTypeRecord* type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(MediaTypeRecord* type) = 0;
    virtual HRESULT QueryPinInfo(PinInfo* info) = 0;
    virtual HRESULT QueryDirection(PinDirection* direction) = 0;
    virtual HRESULT QueryAccept(const MediaTypeRecord* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) = 0;

protected:
    ~IPin() = default;
};

class IMediaSample : public IUnknown {
public:
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual int32_t GetSize() = 0;
    // VFW_S_NO_STOP_TIME when only the start is set; VFW_E_SAMPLE_TIME_NOT_SET (an error) without times.
    virtual HRESULT GetTime(ReferenceTime* start, ReferenceTime* end) = 0;
    // Null start clears both times.
    virtual HRESULT SetTime(const ReferenceTime* start, const ReferenceTime* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(bool on) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool on) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool on) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* end) = 0;
    virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* end) = 0;

protected:
    ~IMediaSample() = default;
};

class IMemAllocator : public IUnknown {
public:
    virtual HRESULT SetProperties(const AllocatorProperties* request, AllocatorProperties* actual) = 0;
    virtual HRESULT GetProperties(AllocatorProperties* properties) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample unless BufferFlags::NoWait is given.
    virtual HRESULT GetBuffer(IMediaSample** sample, ReferenceTime* start, ReferenceTime* end, uint32_t flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

class IMemInputPin : public IUnknown {
public:
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(AllocatorProperties* properties) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

class IReferenceClock : public IUnknown {
public:
    virtual HRESULT GetTime(ReferenceTime* time) = 0;

protected:
    ~IReferenceClock() = default;
};

class IQualityControl : public IUnknown {
public:
    virtual HRESULT Notify(IBaseFilter* self, int64_t lateness) = 0;

protected:
    ~IQualityControl() = default;
};

// Flags of IMediaSeeking::SetPositions.
namespace Seeking {
constexpr uint32_t NoPositioning = 0;
constexpr uint32_t AbsolutePositioning = 1;
constexpr uint32_t SeekToKeyFrame = 4;
} // namespace Seeking

class IMediaSeeking : public IUnknown {
public:
    virtual HRESULT GetDuration(int64_t* duration) = 0;
    virtual HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop, uint32_t stopFlags) = 0;

protected:
    ~IMediaSeeking() = default;
};

// The overlay views a decoder's sink may be asked for; nothing here draws overlays.
class IOverlay : public IUnknown {
public:
    virtual HRESULT GetDefaultColorKey(void* key) = 0;
    virtual HRESULT GetColorKey(void* key) = 0;
    virtual HRESULT SetColorKey(void* key) = 0;
    virtual HRESULT GetWindowHandle(void** window) = 0;
    virtual HRESULT GetClipList(void* source, void* destination, void** regions) = 0;
    virtual HRESULT GetVideoPosition(void* source, void* destination) = 0;
    virtual HRESULT Advise(void* notify, uint32_t interests) = 0;
    virtual HRESULT Unadvise() = 0;
    virtual HRESULT GetPalette(uint32_t* count, void** palette) = 0;
    virtual HRESULT SetPalette(uint32_t count, void* palette) = 0;

protected:
    ~IOverlay() = default;
};

class IMixerPinConfig : public IUnknown {
public:
    virtual HRESULT SetRelativePosition(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) = 0;
    virtual HRESULT GetRelativePosition(uint32_t* left, uint32_t* top, uint32_t* right, uint32_t* bottom) = 0;
    virtual HRESULT SetZOrder(uint32_t order) = 0;
    virtual HRESULT GetZOrder(uint32_t* order) = 0;
    virtual HRESULT SetColorKey(void* key) = 0;
    virtual HRESULT GetColorKey(void* key, uint32_t* color) = 0;
    virtual HRESULT SetBlendingParameter(uint32_t value) = 0;
    virtual HRESULT GetBlendingParameter(uint32_t* value) = 0;
    virtual HRESULT SetAspectRatioMode(uint32_t mode) = 0;
    virtual HRESULT GetAspectRatioMode(uint32_t* mode) = 0;
    virtual HRESULT SetStreamTransparent(bool on) = 0;
    virtual HRESULT GetStreamTransparent(bool* on) = 0;

protected:
    ~IMixerPinConfig() = default;
};

class IEnumFilters : public IUnknown {
public:
    virtual HRESULT Next(uint32_t count, IBaseFilter** filters, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumFilters() = default;
};

class IFilterGraph : public IUnknown {
public:
    virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) = 0;
    // Null type: the pins agree on one of their own.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const MediaTypeRecord* type) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;

protected:
    ~IFilterGraph() = default;
};

class IGraphBuilder : public IFilterGraph {
public:
    // Directly, else through filters of the graph, else through registry filters.
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    // Connects the pin on to a filter without output pins.
    virtual HRESULT Render(IPin* output) = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~IMediaControl() = default;
};

class IPropertyBag : public IUnknown {
public:
    virtual HRESULT Read(const char16_t* property, std::u16string* value) = 0;

protected:
    ~IPropertyBag() = default;
};

class IMoniker : public IUnknown {
public:
    virtual HRESULT GetDisplayName(std::u16string* name) = 0;
    virtual HRESULT BindToObject(IBaseFilter** filter) = 0;
    virtual HRESULT BindToStorage(IPropertyBag** bag) = 0;

protected:
    ~IMoniker() = default;
};

// The filters installed for a graph: the graph's way of making a filter by class id, as the
// device's component creation does.
class IFilterInstallation : public IUnknown {
public:
    virtual HRESULT CreateFilter(const Guid& classId, IBaseFilter** filter) = 0;

protected:
    ~IFilterInstallation() = default;
};

// A video renderer's window. Window handles are the host's window-table handles; the graph
// answers the view itself and passes each call to the first of its filters that has one.
class IVideoWindow : public IUnknown {
public:
    static constexpr int32_t kChildStyle = 0x46000000;

    virtual HRESULT put_Owner(uintptr_t window) = 0;
    virtual HRESULT put_MessageDrain(uintptr_t window) = 0;
    virtual HRESULT put_WindowStyle(int32_t style) = 0;
    virtual HRESULT put_BorderColor(uint32_t colour) = 0;
    virtual HRESULT SetWindowForeground(int32_t focus) = 0;
    virtual HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    virtual HRESULT put_Visible(bool visible) = 0;

protected:
    ~IVideoWindow() = default;
};

// The part of the picture a video renderer shows and where in its window.
class IBasicVideo : public IUnknown {
public:
    virtual HRESULT SetSourcePosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    virtual HRESULT SetDestinationPosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;

protected:
    ~IBasicVideo() = default;
};

// A TV tuner's set-up operations.
namespace TunerSetting {
constexpr int32_t ModeTV = 2;
constexpr int32_t InputCable = 0;
} // namespace TunerSetting

class IAMTVTuner : public IUnknown {
public:
    virtual HRESULT put_Mode(int32_t mode) = 0;
    virtual HRESULT put_InputType(int32_t input, int32_t type) = 0;
    virtual HRESULT put_CountryCode(int32_t code) = 0;
    virtual HRESULT put_Channel(int32_t channel, int32_t videoSubChannel, int32_t audioSubChannel) = 0;

protected:
    ~IAMTVTuner() = default;
};

} // namespace quellar::dshow
