/*
 * Keeps a list of named filters and builds chains between their pins by trial: a direct link
 * first, then a detour through filters already in the list, then through new ones from the
 * registry. ConnectWithin and ConnectThrough call each other for this, each step spending one unit
 * of a budget and undoing its links when the rest of the chain fails. Run, Pause and Stop walk the
 * list on the caller's thread and record the state under a recursive lock. Code that calls into
 * filters works on a referenced copy of the list where the list may change meanwhile. Window and
 * picture calls are passed to a filter that has the matching view.
 */
#include "platform/linux/dshow/FilterGraph.h"

#include <algorithm>

namespace quellar::dshow {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Walks a copy of the list taken when the enumerator was made, so filters added later do not
// appear, and ones removed meanwhile stay alive through the references held here.
class FilterEnumerator final : public PositionEnumerator<IEnumFilters, IBaseFilter*, Iid::EnumFilters> {
public:
    explicit FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters)
        : filters_(std::move(filters))
    {
    }

private:
    bool Fetch(int32_t position, IBaseFilter** filter) override
    {
        if (position < 0 || size_t(position) >= filters_.size())
            return false;
        *filter = filters_[size_t(position)].get();
        (*filter)->AddRef();
        return true;
    }

    std::vector<ComPtr<IBaseFilter>> filters_;
};

PinDirection DirectionOf(IPin* pin)
{
    // The result of the query is not looked at, so a pin that fails to answer counts as an input.
    PinDirection direction = PinDirection::Input;
    pin->QueryDirection(&direction);
    return direction;
}

// A pin counts as free when ConnectedTo fails, which is how it reports having no partner. On
// success the returned partner is referenced, and ComPtr releases it.
bool IsFree(IPin* pin)
{
    ComPtr<IPin> other;
    return Failed(pin->ConnectedTo(other.Receive()));
}

// Whether the pin offers a type that the registry entry takes.
bool OffersTypeFor(IPin* output, const FilterRegistration& entry)
{
    ComPtr<IEnumMediaTypes> types;
    if (Failed(output->EnumMediaTypes(types.Receive())) || !types)
        return false;
    // Each type record belongs to this loop, so the answer is taken first and the record freed
    // before either way out. The end of the list, or a failing Next, means that no type fits.
    for (;;) {
        MediaTypeRecord* type = nullptr;
        uint32_t fetched = 0;
        if (types->Next(1, &type, &fetched) != Hr::Ok || fetched != 1)
            return false;
        const bool takes = entry.TakesType(*type);
        DeleteMediaType(type);
        if (takes)
            return true;
    }
}

} // namespace

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> walk;
    if (Failed(filter->EnumPins(walk.Receive())) || !walk)
        return pins;
    IPin* pin = nullptr;
    uint32_t fetched = 0;
    // Next hands over a reference with each pin; Adopt takes it as it is, where an ordinary copy
    // would add a second one and leak the pin.
    while (walk->Next(1, &pin, &fetched) == Hr::Ok && fetched == 1)
        pins.push_back(ComPtr<IPin>::Adopt(pin));
    return pins;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin)
{
    PinInfo info;
    if (!pin || Failed(pin->QueryPinInfo(&info)))
        return nullptr;
    // QueryPinInfo returns its filter already referenced, so that reference is adopted and not
    // counted again.
    return ComPtr<IBaseFilter>::Adopt(info.filter);
}

FilterGraph::FilterGraph(const FilterRegistry& registry)
    : registry_(registry)
{
}

FilterGraph::~FilterGraph()
{
    // Filters are stopped before their connections are broken. The loop below runs over a copy,
    // because RemoveFilter erases from filters_.
    Stop();
    // Connections hold the pins of both ends; breaking them lets every filter go.
    for (const ComPtr<IBaseFilter>& filter : Filters())
        RemoveFilter(filter.get());
}

// Each cast picks the base whose method table matches the requested id. The pointer leaves as
// void*, so returning plain `this` could give the caller the wrong table. Unknown and the two
// graph ids share one pointer, which keeps the object's identity stable.
void* FilterGraph::Find(const Guid& iid)
{
    if (iid == Iid::Unknown || iid == Iid::FilterGraph || iid == Iid::GraphBuilder)
        return static_cast<IGraphBuilder*>(this);
    if (iid == Iid::MediaControl)
        return static_cast<IMediaControl*>(this);
    if (iid == Iid::MediaFilter)
        return static_cast<IMediaFilter*>(this);
    if (iid == Iid::FilterInstallation)
        return static_cast<IFilterInstallation*>(this);
    if (iid == Iid::VideoWindow)
        return static_cast<IVideoWindow*>(this);
    if (iid == Iid::BasicVideo)
        return static_cast<IBasicVideo*>(this);
    return nullptr;
}

HRESULT FilterGraph::put_Owner(uintptr_t window)
{
    // ForwardTo takes the lock only to copy the list, and runs the lambda before it returns, so
    // capturing the arguments by reference is sound here and in the forwards below.
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->put_Owner(window); });
}

HRESULT FilterGraph::put_MessageDrain(uintptr_t window)
{
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->put_MessageDrain(window); });
}

HRESULT FilterGraph::put_WindowStyle(int32_t style)
{
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->put_WindowStyle(style); });
}

HRESULT FilterGraph::put_BorderColor(uint32_t colour)
{
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->put_BorderColor(colour); });
}

HRESULT FilterGraph::SetWindowForeground(int32_t focus)
{
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->SetWindowForeground(focus); });
}

HRESULT FilterGraph::SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return ForwardTo<IVideoWindow>(
        Iid::VideoWindow, [&](IVideoWindow* view) { return view->SetWindowPosition(left, top, width, height); });
}

HRESULT FilterGraph::put_Visible(bool visible)
{
    return ForwardTo<IVideoWindow>(Iid::VideoWindow, [&](IVideoWindow* view) { return view->put_Visible(visible); });
}

HRESULT FilterGraph::SetSourcePosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return ForwardTo<IBasicVideo>(
        Iid::BasicVideo, [&](IBasicVideo* view) { return view->SetSourcePosition(left, top, width, height); });
}

HRESULT FilterGraph::SetDestinationPosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return ForwardTo<IBasicVideo>(
        Iid::BasicVideo, [&](IBasicVideo* view) { return view->SetDestinationPosition(left, top, width, height); });
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::Filters()
{
    Lock guard(lock_);
    std::vector<ComPtr<IBaseFilter>> filters;
    for (const Entry& entry : filters_)
        filters.push_back(entry.filter);
    return filters;
}

// Call with the lock held, since it reads filters_. A null or empty name becomes "Filter". If
// "Decoder" is taken, "Decoder 1" is tried, then "Decoder 2", until one is free.
std::u16string FilterGraph::UniqueName(const char16_t* name)
{
    const std::u16string base = name && *name ? name : u"Filter";
    std::u16string candidate = base;
    for (int32_t suffix = 1;; ++suffix) {
        const bool taken = std::any_of(
            filters_.begin(), filters_.end(), [&](const Entry& entry) { return entry.name == candidate; });
        if (!taken)
            return candidate;
        std::u16string number;
        // Digits come out lowest first and are put in front: 12 gives "2", then "12".
        for (int32_t n = suffix; n > 0; n /= 10)
            number.insert(number.begin(), char16_t(u'0' + n % 10));
        candidate = base + u" " + number;
    }
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name)
{
    if (!filter)
        return Hr::Pointer;
    Lock guard(lock_);
    for (const Entry& entry : filters_) {
        if (entry.filter.get() == filter)
            return Hr::InvalidArg;
    }
    Entry entry {ComPtr<IBaseFilter>(filter), UniqueName(name)};
    // The filter joins before it is listed, so a refusal leaves the list as it was.
    const HRESULT joined = filter->JoinFilterGraph(this, entry.name.c_str());
    if (Failed(joined))
        return joined;
    if (clock_)
        filter->SetSyncSource(clock_.get());
    filters_.push_back(std::move(entry));
    return Hr::Ok;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter)
{
    // This reference keeps the filter alive after its entry is erased. The lock's scope ends
    // before the filter and its pins are called.
    ComPtr<IBaseFilter> removed;
    {
        Lock guard(lock_);
        auto found = std::find_if(
            filters_.begin(), filters_.end(), [&](const Entry& entry) { return entry.filter.get() == filter; });
        if (found == filters_.end())
            return Hr::InvalidArg;
        removed = std::move(found->filter);
        filters_.erase(found);
    }
    removed->Stop();
    for (const ComPtr<IPin>& pin : PinsOf(removed.get())) {
        ComPtr<IPin> other;
        if (Succeeded(pin->ConnectedTo(other.Receive()))) {
            // Both ends are told, as each pin drops its own side of the connection.
            other->Disconnect();
            pin->Disconnect();
        }
    }
    removed->JoinFilterGraph(nullptr, nullptr);
    return Hr::Ok;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters)
{
    return HandOutNew(new (std::nothrow) FilterEnumerator(Filters()), filters);
}

HRESULT FilterGraph::FindFilterByName(const char16_t* name, IBaseFilter** filter)
{
    if (!name || !filter)
        return Hr::Pointer;
    Lock guard(lock_);
    *filter = nullptr;
    // Names are compared exactly, and UniqueName keeps them distinct, so at most one entry
    // matches.
    for (const Entry& entry : filters_) {
        if (entry.name == name)
            return CopyOut(entry.filter.get(), filter);
    }
    return Hr::Fail;
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const MediaTypeRecord* type)
{
    if (!output || !input)
        return Hr::Pointer;
    return output->Connect(input, type);
}

HRESULT FilterGraph::Disconnect(IPin* pin)
{
    return pin ? pin->Disconnect() : Hr::Pointer;
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input)
{
    if (!output || !input)
        return Hr::Pointer;
    return ConnectWithin(output, input, kMaxInsertedFilters);
}

HRESULT FilterGraph::Render(IPin* output)
{
    if (!output)
        return Hr::Pointer;
    return ConnectWithin(output, nullptr, kMaxInsertedFilters);
}

// With a budget of 3 the nested calls get 2, 1 and 0; at 0 only the direct link is tried, so at
// most three filters stand between the two pins. When rendering, the final filter without outputs
// also costs one, leaving room for two before it.
HRESULT FilterGraph::ConnectWithin(IPin* output, IPin* input, int32_t budget)
{
    if (input && Succeeded(ConnectDirect(output, input, nullptr)))
        return Hr::Ok;
    if (budget <= 0)
        return Hr::CannotConnect;
    const ComPtr<IBaseFilter> from = FilterOf(output);
    const ComPtr<IBaseFilter> to = input ? FilterOf(input) : nullptr;
    // Filters already in the graph first, in the order they were added.
    for (const ComPtr<IBaseFilter>& filter : Filters()) {
        // The filters at either end are skipped so that the chain does not loop back into them.
        if (filter == from || filter == to)
            continue;
        if (Succeeded(ConnectThrough(output, filter.get(), input, budget)))
            return Hr::Ok;
    }
    // Then the registry's filters by falling merit; a filter added for an attempt that fails is
    // removed again.
    for (const FilterRegistration& entry : registry_.ByMerit()) {
        // Checking the offered types first avoids creating filters that could not take this
        // output.
        if (!OffersTypeFor(output, entry))
            continue;
        ComPtr<IBaseFilter> filter;
        CreateFilter(entry.classId, filter.Receive());
        if (!filter || Failed(AddFilter(filter.get(), entry.friendlyName.c_str())))
            continue;
        if (Succeeded(ConnectThrough(output, filter.get(), input, budget)))
            return Hr::Ok;
        // Filters added by deeper attempts have already been removed at their own level, so only
        // this one is left to undo.
        RemoveFilter(filter.get());
    }
    return Hr::CannotConnect;
}

HRESULT FilterGraph::ConnectThrough(IPin* output, IBaseFilter* filter, IPin* input, int32_t budget)
{
    const std::vector<ComPtr<IPin>> pins = PinsOf(filter);
    const bool hasOutputs = std::any_of(
        pins.begin(), pins.end(), [](const ComPtr<IPin>& pin) { return DirectionOf(pin.get()) == PinDirection::Output; });
    for (const ComPtr<IPin>& entrance : pins) {
        if (DirectionOf(entrance.get()) != PinDirection::Input || !IsFree(entrance.get()))
            continue;
        if (Failed(ConnectDirect(output, entrance.get(), nullptr)))
            continue;
        // When rendering, a filter without output pins ends the chain. With a target pin such a
        // filter is a dead end, and its link is undone below.
        if (!input && !hasOutputs)
            return Hr::Ok;
        for (const ComPtr<IPin>& exit : pins) {
            // One exit that leads on is enough; the filter's other outputs are left as they are.
            if (DirectionOf(exit.get()) == PinDirection::Output && IsFree(exit.get())
                && Succeeded(ConnectWithin(exit.get(), input, budget - 1)))
                return Hr::Ok;
        }
        // The output must be free again before the next entrance, or the caller's next filter, can
        // be tried.
        output->Disconnect();
        entrance->Disconnect();
    }
    return Hr::CannotConnect;
}

// A failure does not end the walk: if the second and third of four filters fail, the fourth is
// still called and the second's code is returned.
HRESULT FilterGraph::ForEachFilter(const std::function<HRESULT(IBaseFilter*)>& step)
{
    HRESULT result = Hr::Ok;
    for (const ComPtr<IBaseFilter>& filter : Filters()) {
        const HRESULT done = step(filter.get());
        if (Failed(done) && Succeeded(result))
            result = done;
    }
    return result;
}

HRESULT FilterGraph::Run()
{
    return Run(0);
}

HRESULT FilterGraph::Run(ReferenceTime start)
{
    Lock guard(lock_);
    // A stopped graph goes through Pause first, so filters are paused before they run. Pause and
    // Filters take the lock again on this thread, which is why it must be recursive.
    if (state_ == FilterState::Stopped) {
        const HRESULT paused = Pause();
        if (Failed(paused))
            return paused;
    }
    const HRESULT result = ForEachFilter([start](IBaseFilter* filter) { return filter->Run(start); });
    state_ = FilterState::Running;
    return result;
}

HRESULT FilterGraph::Pause()
{
    Lock guard(lock_);
    const HRESULT result = ForEachFilter([](IBaseFilter* filter) { return filter->Pause(); });
    state_ = FilterState::Paused;
    return result;
}

HRESULT FilterGraph::Stop()
{
    Lock guard(lock_);
    const HRESULT result = ForEachFilter([](IBaseFilter* filter) { return filter->Stop(); });
    state_ = FilterState::Stopped;
    return result;
}

// The timeout is not used; a call made during another thread's state change waits at the lock
// instead.
HRESULT FilterGraph::GetState(uint32_t, FilterState* state)
{
    Lock guard(lock_);
    return ValueOut(state_, state);
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock)
{
    Lock guard(lock_);
    // The clock is kept so that AddFilter can pass it to filters that join later. A null clock
    // takes the current one away from the filters.
    clock_.Assign(clock);
    for (const Entry& entry : filters_)
        entry.filter->SetSyncSource(clock);
    return Hr::Ok;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock)
{
    Lock guard(lock_);
    return CopyOut(clock_.get(), clock);
}

HRESULT FilterGraph::CreateFilter(const Guid& classId, IBaseFilter** filter)
{
    if (!filter)
        return Hr::Pointer;
    *filter = registry_.Create(classId).Detach();
    return *filter ? Hr::Ok : Hr::Fail;
}

HRESULT FilterGraph::GetClassID(Guid* classId)
{
    return ValueOut(Iid::FilterGraph, classId);
}

} // namespace quellar::dshow
