/*
 * Declares a toolbox for DirectShow filter graphs: it finds, connects, renders and removes filters
 * and pins, walks a graph with a visitor and describes it as text. Callers go through a numbered
 * abstract interface, which one final class implements. The calls that render or connect take a
 * preference mask, whose bits select tables of preferred filters. The graph, filter or pin to work
 * on comes in as an argument and no field holds a graph. What lasts between calls is the excluded
 * ids, the creation function, the kept filters and the tuners, so a change made by one user of the
 * shared instance affects the others.
 */
#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"
#include "platform/linux/dshow/FilterGraph.h"

#include <span>
#include <string>

namespace quellar {

// The callback of the helper's graph walks. A negative result stops a walk and is returned, 1
// stops it as found, anything else lets it go on.
class DShowGraphVisitor {
public:
    // Results of Visit and Check follow the HRESULT sign rule: E_FAIL, 0x80004005, is -2147467259
    // as an int32_t and so ends the walk as an error. S_FALSE equals 1, so a visitor that passes
    // on the S_FALSE of some inner call ends the walk as found. 0 and 2 both let it go on.
    virtual ~DShowGraphVisitor() = default;
    // A filter (WalkDownstream) or an unconnected output pin (WalkToOutputs).
    virtual int32_t Visit(dshow::IUnknown* object) = 0;
    // Each output pin, before WalkToOutputs goes on from it.
    virtual int32_t Check(dshow::IPin*) { return 0; }
};

// One row of a preferred-filter table.
struct PreferredFilterRow {
    Guid classId;
    // A plain pointer that owns nothing: the text must live at least as long as the row.
    const char16_t* graphName;
    int32_t group;
};

// Interface 633: the toolbox for filter graphs. Results are HRESULTs unless said.
class DShowHelperInterface : public InterfaceView {
public:
    // DShowHelper also hands this constant to ClassInfoView, so the class info and the interface
    // take their id from one place.
    static constexpr InterfaceId kId = 633;
    using CreationFunction = dshow::IBaseFilter* (*)();
    using IBaseFilter = dshow::IBaseFilter;
    using IPin = dshow::IPin;
    using IGraphBuilder = dshow::IGraphBuilder;
    using HRESULT = dshow::HRESULT;
    using TextPtr = QuellarPtr<QuellarUString>;

    // The trailing numbers run from 2 to 46 in declaration order, 45 methods in all. With common
    // ABIs the order of virtual declarations sets the slots, so a method inserted or moved here
    // shifts the later ones for callers already built. The four words together make the 128 bits
    // of a class id. The interface has no call that takes an id out again.
    virtual ResultCode AddExcludedClassId(uint32_t data1, uint32_t data2, uint32_t data3, uint32_t data4) = 0; // 2
    virtual int32_t IsExcludedClassId(const Guid& classId) = 0;                                                 // 3
    // The function takes no arguments and there is no context pointer beside it, so anything it
    // needs has to be reachable from the function itself.
    virtual ResultCode SetCreationFunction(CreationFunction function) = 0;                                      // 4
    virtual HRESULT FreeMediaTypeContents(MediaTypeRecord* type) = 0;                                           // 5
    virtual HRESULT FindPin(IBaseFilter* filter, dshow::PinDirection direction, IPin** pin, int32_t n) = 0;    // 6
    // Hands back integers for video and audio, where FindFreeOutputs hands back the pins
    // themselves.
    virtual HRESULT FindStreamOutputs(IBaseFilter* filter, int32_t* video, int32_t* audio) = 0;                // 7
    virtual HRESULT RenderFilterPin(IGraphBuilder* graph, IBaseFilter* filter, dshow::PinDirection direction,
        int32_t n, uint32_t mask) = 0;                                                                          // 8
    virtual HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
        int32_t output, int32_t input, uint32_t mask) = 0;                                                      // 9
    virtual HRESULT ConnectAnyOutput(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
        uint32_t mask) = 0;                                                                                     // 10
    virtual HRESULT ConnectPinToFilter(IGraphBuilder* graph, IPin* output, IBaseFilter* filter, int32_t input,
        uint32_t mask) = 0;                                                                                     // 11
    virtual HRESULT TearDownDownstream(IGraphBuilder* graph, IBaseFilter* filter, int32_t depth) = 0;           // 12
    virtual HRESULT FindVideoFilter(IBaseFilter* filter, IBaseFilter** found) = 0;                             // 13
    virtual HRESULT FindDemultiplexer(IBaseFilter* start, IBaseFilter** found) = 0;                            // 14
    virtual HRESULT RemoveDeadEnd(IGraphBuilder* graph, IBaseFilter* filter) = 0;                              // 15
    // The list is passed as a reference to the smart pointer, so the call is able to change which
    // array the caller's pointer holds, not only the array's contents.
    virtual HRESULT CollectUpstreamNames(IBaseFilter* filter, IBaseFilter* except,
        QuellarPtr<QuellarSmartArray>& names) = 0;                                                              // 16
    // The methods that return TextPtr& have no room for an HRESULT, so a caller gets no error code
    // from them and has only the text to go by.
    virtual TextPtr& GetFilterName(TextPtr& out, IBaseFilter* filter) = 0;                                      // 17
    // Holds slot 18 open. Taking it out would move the methods from DisconnectDownstream on up by
    // one.
    virtual HRESULT Reserved18() = 0;                                                                           // 18
    virtual HRESULT DisconnectDownstream(IGraphBuilder* graph, IPin* pin) = 0;                                  // 19
    virtual HRESULT DeleteMediaType(MediaTypeRecord* type) = 0;                                                 // 20
    virtual HRESULT ReplaceVideoRenderer(IGraphBuilder* graph, IBaseFilter* renderer) = 0;                     // 21
    virtual HRESULT DisconnectDownstreamAndReserved(IGraphBuilder* graph, IPin* pin) = 0;                      // 22
    virtual int32_t GetConnectedFilter(IPin* pin, IBaseFilter** filter) = 0;                                    // 23
    virtual HRESULT WalkToOutputs(IBaseFilter* filter, DShowGraphVisitor* visitor) = 0;                         // 24
    virtual HRESULT WalkDownstream(IBaseFilter* filter, DShowGraphVisitor* visitor) = 0;                        // 25
    virtual HRESULT FindFreeOutputs(IBaseFilter* filter, IPin** video, IPin** audio) = 0;                      // 26
    virtual HRESULT PinOffersType(IPin* pin, const MediaTypeRecord* partial) = 0;                               // 27
    // The direction is a plain integer here, not the PinDirection that FindPin takes, so the type
    // does not limit which values can be passed.
    virtual int32_t CountPins(IBaseFilter* filter, int32_t direction) = 0;                                      // 28
    virtual HRESULT RenderPin(IGraphBuilder* graph, IPin* pin, uint32_t mask) = 0;                              // 29
    virtual HRESULT ConnectPins(IGraphBuilder* graph, IPin* output, IPin* input, uint32_t mask, int32_t direct)
        = 0;                                                                                                    // 30
    virtual HRESULT DisconnectPins(IGraphBuilder* graph, IPin* pin, IPin* other) = 0;                           // 31
    virtual HRESULT RemoveFilter(IGraphBuilder* graph, IBaseFilter* filter) = 0;                               // 32
    virtual HRESULT AddFilter(IGraphBuilder* graph, IBaseFilter* filter, const char16_t* name) = 0;            // 33
    virtual TextPtr& DescribeChain(TextPtr& out, IPin* pin, int32_t depth) = 0;                                 // 34
    virtual HRESULT GetMediaTypeAt(IPin* pin, MediaTypeRecord** type, int32_t n) = 0;                          // 35
    virtual HRESULT CleanupGraph(IGraphBuilder* graph, IBaseFilter* filter) = 0;                               // 36
    virtual QuellarPtr<>& Reserved37(QuellarPtr<>& out) = 0;                                                    // 37
    virtual TextPtr& DescribeFilters(TextPtr& out, IGraphBuilder* graph) = 0;                                   // 38
    virtual TextPtr& DescribePin(TextPtr& out, IPin* pin) = 0;                                                  // 39
    virtual TextPtr& DescribeConnection(TextPtr& text, IPin* peer) = 0;                                         // 40
    virtual HRESULT InitTuner(dshow::IUnknown* tuner, QuellarUString* key, int32_t countryCode) = 0;           // 41
    virtual HRESULT Reserved42() = 0;                                                                           // 42
    virtual TextPtr& GetMonikerName(TextPtr& out, dshow::IMoniker* moniker) = 0;                                // 43
    virtual TextPtr& GetFriendlyName(TextPtr& out, dshow::IMoniker* moniker) = 0;                               // 44
    virtual QuellarPtr<EnumeratorInterface>& EmptyEnumerator(QuellarPtr<EnumeratorInterface>& out) = 0;        // 45
    virtual ResultCode ReleaseKeptFilters() = 0;                                                                // 46

protected:
    using InterfaceView::InterfaceView;
    // Protected, so code that holds only an interface pointer cannot delete the object through it;
    // DShowHelper offers Destroy for that.
    ~DShowHelperInterface() = default;
};

// Bits of the preference mask, in the order their tables are applied.
namespace PreferredTable {
// Each table has a bit of its own, so choices are joined with |. For example 0x1 | 0x2 | 0x80 is
// 0x83, which selects the video decoder, audio decoder and sound renderer tables.
constexpr uint32_t VideoDecoders = 0x1;
constexpr uint32_t AudioDecoders = 0x2;
constexpr uint32_t DvdVideoDecoders = 0x4;
constexpr uint32_t DvdAudioDecoders = 0x8;
constexpr uint32_t Mpeg4VideoDecoders = 0x10;
constexpr uint32_t Mp3Decoder = 0x20;
// Out of numeric order on purpose of the sequence: this table comes before VideoRenderer although
// 0x100 is greater than 0x40. Sorting the list by value would make it misstate the order of
// application.
constexpr uint32_t VorbisDecoders = 0x100;
constexpr uint32_t VideoRenderer = 0x40;
constexpr uint32_t SoundRenderer = 0x80;
constexpr uint32_t Mpeg2Splitter = 0x200;
constexpr uint32_t DeviceAudioDecoder = 0x400;
constexpr uint32_t HardwareVideoRenderer = 0x800;
// Not a table but a flag in the top bit, and the one named bit that All leaves out.
constexpr uint32_t KeepUsed = 0x80000000;
// Covers bits 0 to 30. Since 0x7FFFFFFF & 0x80000000 is 0, a caller who also wants KeepUsed must
// add it, which gives 0xFFFFFFFF.
constexpr uint32_t All = 0x7FFFFFFF;
} // namespace PreferredTable

// The filter-graph toolbox, a shared instance: the excluded class ids, the kept filters and the
// tuners already set up are shared by every user.
class DShowHelper final
    : public LockableObjectBase
    , public DShowHelperInterface
    , public ClassInfoView<"DShowHelper", DShowHelperInterface::kId, 1> {
public:
    // Sizes excluded_ at compile time, so the list cannot grow past 1024 ids while running.
    static constexpr int32_t kMaxExcluded = 1024;

    DShowHelper();

    // The rows of the table a mask bit selects; empty for other bits.
    static std::span<const PreferredFilterRow> PreferredRows(uint32_t bit);

    // The class is final, so this has the object's full type and no derived part can be missed.
    void Destroy() override { DestroyObject(this); }
    // DShowHelperInterface is not the first base, so its address can differ from that of the
    // object. An id has to be answered with a properly converted base pointer, not with a
    // reinterpreted this.
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The order of these overrides does not affect the interface's slots, which are set by
    // DShowHelperInterface.
    ResultCode AddExcludedClassId(uint32_t data1, uint32_t data2, uint32_t data3, uint32_t data4) override;
    int32_t IsExcludedClassId(const Guid& classId) override;
    ResultCode SetCreationFunction(CreationFunction function) override;
    HRESULT FreeMediaTypeContents(MediaTypeRecord* type) override;
    HRESULT FindPin(IBaseFilter* filter, dshow::PinDirection direction, IPin** pin, int32_t n) override;
    HRESULT FindStreamOutputs(IBaseFilter* filter, int32_t* video, int32_t* audio) override;
    HRESULT RenderFilterPin(IGraphBuilder* graph, IBaseFilter* filter, dshow::PinDirection direction, int32_t n,
        uint32_t mask) override;
    HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream, int32_t output,
        int32_t input, uint32_t mask) override;
    HRESULT ConnectAnyOutput(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
        uint32_t mask) override;
    HRESULT ConnectPinToFilter(IGraphBuilder* graph, IPin* output, IBaseFilter* filter, int32_t input,
        uint32_t mask) override;
    HRESULT TearDownDownstream(IGraphBuilder* graph, IBaseFilter* filter, int32_t depth) override;
    HRESULT FindVideoFilter(IBaseFilter* filter, IBaseFilter** found) override;
    HRESULT FindDemultiplexer(IBaseFilter* start, IBaseFilter** found) override;
    HRESULT RemoveDeadEnd(IGraphBuilder* graph, IBaseFilter* filter) override;
    HRESULT CollectUpstreamNames(IBaseFilter* filter, IBaseFilter* except,
        QuellarPtr<QuellarSmartArray>& names) override;
    TextPtr& GetFilterName(TextPtr& out, IBaseFilter* filter) override;
    // Answers with a different code than Reserved42, NotImpl against Fail. Both are failures, but
    // a caller comparing exact codes can tell them apart.
    HRESULT Reserved18() override { return dshow::Hr::NotImpl; }
    HRESULT DisconnectDownstream(IGraphBuilder* graph, IPin* pin) override;
    HRESULT DeleteMediaType(MediaTypeRecord* type) override;
    HRESULT ReplaceVideoRenderer(IGraphBuilder* graph, IBaseFilter* renderer) override;
    HRESULT DisconnectDownstreamAndReserved(IGraphBuilder* graph, IPin* pin) override;
    int32_t GetConnectedFilter(IPin* pin, IBaseFilter** filter) override;
    HRESULT WalkToOutputs(IBaseFilter* filter, DShowGraphVisitor* visitor) override;
    HRESULT WalkDownstream(IBaseFilter* filter, DShowGraphVisitor* visitor) override;
    HRESULT FindFreeOutputs(IBaseFilter* filter, IPin** video, IPin** audio) override;
    HRESULT PinOffersType(IPin* pin, const MediaTypeRecord* partial) override;
    int32_t CountPins(IBaseFilter* filter, int32_t direction) override;
    HRESULT RenderPin(IGraphBuilder* graph, IPin* pin, uint32_t mask) override;
    HRESULT ConnectPins(IGraphBuilder* graph, IPin* output, IPin* input, uint32_t mask, int32_t direct) override;
    HRESULT DisconnectPins(IGraphBuilder* graph, IPin* pin, IPin* other) override;
    HRESULT RemoveFilter(IGraphBuilder* graph, IBaseFilter* filter) override;
    HRESULT AddFilter(IGraphBuilder* graph, IBaseFilter* filter, const char16_t* name) override;
    TextPtr& DescribeChain(TextPtr& out, IPin* pin, int32_t depth) override;
    HRESULT GetMediaTypeAt(IPin* pin, MediaTypeRecord** type, int32_t n) override;
    HRESULT CleanupGraph(IGraphBuilder* graph, IBaseFilter* filter) override;
    QuellarPtr<>& Reserved37(QuellarPtr<>& out) override;
    TextPtr& DescribeFilters(TextPtr& out, IGraphBuilder* graph) override;
    TextPtr& DescribePin(TextPtr& out, IPin* pin) override;
    TextPtr& DescribeConnection(TextPtr& text, IPin* peer) override;
    HRESULT InitTuner(dshow::IUnknown* tuner, QuellarUString* key, int32_t countryCode) override;
    HRESULT Reserved42() override { return dshow::Hr::Fail; }
    TextPtr& GetMonikerName(TextPtr& out, dshow::IMoniker* moniker) override;
    TextPtr& GetFriendlyName(TextPtr& out, dshow::IMoniker* moniker) override;
    QuellarPtr<EnumeratorInterface>& EmptyEnumerator(QuellarPtr<EnumeratorInterface>& out) override;
    // The kept filters belong to the shared instance, so this reaches beyond the filters that the
    // caller's own graph work added.
    ResultCode ReleaseKeptFilters() override;

private:
    // Being nested, it may use the private members of DShowHelper, such as Keep and the creation
    // function.
    class PreferredFilters;

    // Private, so outside code can neither delete the helper directly nor create one as a local
    // variable.
    ~DShowHelper() override;

    // Adds the filter to the kept filters once per class id.
    void Keep(IBaseFilter* filter, const Guid& classId);
    void Log(const std::u16string& line);
    // This and the text functions below return std::u16string by value, so pieces can be joined
    // freely inside the class. The public Describe and Get methods with the same inputs deal in
    // QuellarUString pointers instead.
    std::u16string NameOf(IBaseFilter* filter);
    std::u16string FilterNameOfPin(IPin* pin);
    std::u16string PinText(IPin* pin);
    std::u16string ConnectionText(IPin* peer);
    std::u16string ChainText(IPin* pin, int32_t depth);
    std::u16string FiltersText(IGraphBuilder* graph);

    // Stored inside the object itself: at 16 bytes a GUID, 1024 entries take 16 KB in each
    // instance, however few are in use.
    Guid excluded_[kMaxExcluded] {};
    // Tells used entries from unused ones and must stay within 0 to kMaxExcluded. At 1024 the last
    // index, 1023, is taken.
    int32_t excludedCount_ = 0;
    // Null until SetCreationFunction is given a function, so it needs a check before a call. There
    // is one field, not one for each user.
    CreationFunction creationFunction_ = nullptr;
    // Has to stay in step with keptClassIds_, since Keep works once per class id: an id left
    // behind without its filter would no longer match what is held.
    QuellarMemBlock keptFilters_;
    QuellarMemBlock keptClassIds_;
    // Lives as long as the helper, not just for one InitTuner call, which is what lets a later
    // call know of tuners set up earlier.
    QuellarPtr<BankInterface> tuners_;
};

} // namespace quellar
