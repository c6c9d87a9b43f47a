#pragma once

#include "platform/linux/dshow/FilterRegistry.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::dshow {

// A synchronous filter graph: it holds its filters, connects pins directly or through filters it
// finds in itself or in the registry, and runs, pauses and stops every filter on the caller's
// thread. Without a sync source the filters simply run.
class FilterGraph final
    : public ComObject<IGraphBuilder, IMediaControl, IMediaFilter, IFilterInstallation, IVideoWindow, IBasicVideo> {
public:
    // How many filters a connection may go through, counting each one it inserts.
    static constexpr int32_t kMaxInsertedFilters = 3;

    // The registry must outlive the graph.
    explicit FilterGraph(const FilterRegistry& registry);

    HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const MediaTypeRecord* type) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT Connect(IPin* output, IPin* input) override;
    HRESULT Render(IPin* output) override;

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    HRESULT Run(ReferenceTime start) override;
    HRESULT GetState(uint32_t timeoutMs, FilterState* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT GetClassID(Guid* classId) override;

    // A filter of the graph's registry, not yet added.
    HRESULT CreateFilter(const Guid& classId, IBaseFilter** filter) override;

    // The video renderer's views, passed to the first filter that has them; E_NOINTERFACE while
    // the graph holds none.
    HRESULT put_Owner(uintptr_t window) override;
    HRESULT put_MessageDrain(uintptr_t window) override;
    HRESULT put_WindowStyle(int32_t style) override;
    HRESULT put_BorderColor(uint32_t colour) override;
    HRESULT SetWindowForeground(int32_t focus) override;
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override;
    HRESULT put_Visible(bool visible) override;
    HRESULT SetSourcePosition(int32_t left, int32_t top, int32_t width, int32_t height) override;
    HRESULT SetDestinationPosition(int32_t left, int32_t top, int32_t width, int32_t height) override;

protected:
    ~FilterGraph() override;
    void* Find(const Guid& iid) override;

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    std::vector<ComPtr<IBaseFilter>> Filters();
    std::u16string UniqueName(const char16_t* name);
    // Connects `output` to `input`, or renders it when `input` is null, inserting at most
    // `budget` more filters.
    HRESULT ConnectWithin(IPin* output, IPin* input, int32_t budget);
    // Connects `output` to a free input pin of `filter` and goes on from the filter's outputs.
    HRESULT ConnectThrough(IPin* output, IBaseFilter* filter, IPin* input, int32_t budget);
    // `call` on the view `iid` of the first filter that has it.
    template<class View, class Call>
    HRESULT ForwardTo(const Guid& iid, Call call)
    {
        for (const ComPtr<IBaseFilter>& filter : Filters()) {
            if (const ComPtr<View> view = QueryCom<View>(filter.get(), iid))
                return call(view.get());
        }
        return Hr::NoInterface;
    }
    // Runs `step` on every filter; the first failure, else S_OK.
    HRESULT ForEachFilter(const std::function<HRESULT(IBaseFilter*)>& step);

    const FilterRegistry& registry_;
    std::recursive_mutex lock_;
    std::vector<Entry> filters_;
    ComPtr<IReferenceClock> clock_;
    FilterState state_ = FilterState::Stopped;
};

// The pins of a filter in order, referenced.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// The filter a pin belongs to, referenced.
ComPtr<IBaseFilter> FilterOf(IPin* pin);

} // namespace quellar::dshow
