/*
 * Lets a control tree live without a window: the tree's calls go to a property manager, a canvas
 * and an event queue, and the tool drives it from the other side with ticks, input and paints.
 * Attach comes first, since Paint, Input and ScrollPixels have nothing to work on until it sets
 * the top container and the canvas. Posted values wait in the property manager until Refresh
 * flushes them, and invalidated areas gather in `dirty_` until Paint, unless painting at once is
 * on. Tick advances the shared manual clock before it decides whether listeners hear of it.
 */
#include "tools/skinshot/HeadlessHost.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/value/BoxedValues.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quellar {

ResultCode EventQueue::HandleEvent(InterfaceView* event)
{
    if (!event)
        return EventSinkInterface::kNotHandled;
    ObjectLock guard(lock());
    events_.emplace_back(event);
    return EventSinkInterface::kHandled;
}

std::vector<QuellarPtr<>> EventQueue::Drain()
{
    std::vector<QuellarPtr<>> taken;
    ObjectLock guard(lock());
    // The swap leaves the queue empty and releases no event while the lock is held, so an event
    // whose destruction posts another cannot meet a held lock.
    taken.swap(events_);
    return taken;
}

HeadlessHost::HeadlessHost(os::testing::ManualClock& clock)
    : ControlHostInterface(ownRefBlock())
    , clock_(clock)
    , properties_(Create<PropertyManagerInterface>())
    , services_(Create<ControlServicesInterface>())
    , events_(new EventQueue)
    , timers_(new WindowTimers)
{
    if (services_) {
        services_->SetHandler(events_.get());
        services_->SetNotifier(timers_.get());
    }
}

// Clears the tree's pointer to this host before the members go, so that a tree kept alive
// elsewhere does not call a dead host.
HeadlessHost::~HeadlessHost() { Detach(); }

InterfaceView* HeadlessHost::QueryInterface(InterfaceId id)
{
    if (id == ControlHostInterface::kId || id == PropertyHostInterface::kId || id == 1)
        return static_cast<ControlHostInterface*>(this);
    return nullptr;
}

ResultCode HeadlessHost::Subscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return properties_ ? properties_->Subscribe(listener, name) : Result::Failed;
}

ResultCode HeadlessHost::Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return properties_ ? properties_->Unsubscribe(listener, name) : Result::Failed;
}

QuellarPtr<>& HeadlessHost::GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name)
{
    // Cleared first, so that without a property manager the caller gets null and not what `out`
    // held before.
    out = nullptr;
    return properties_ ? properties_->GetProperty(out, requester, name) : out;
}

ResultCode HeadlessHost::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return properties_ ? properties_->SetProperty(sender, name, value) : Result::Failed;
}

ResultCode HeadlessHost::PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return properties_ ? properties_->PostProperty(sender, name, value) : Result::Failed;
}

ResultCode HeadlessHost::InvalidateRect(ControlInterface*, const Rect* rect)
{
    Rect area{0, 0, 0, 0};
    if (rect)
        area = *rect;
    else if (top_)
        top_->GetRect(&area);
    if (area.right <= area.left || area.bottom <= area.top)
        return 0;
    if (paintAtOnce_ && top_ && canvas_) {
        top_->Paint(canvas_.get(), 0, 0, &area);
        return 0;
    }
    // An empty `dirty_` is replaced rather than joined, so its 0,0 corner cannot stretch the area:
    // a first {50,50,60,60} stays just that.
    if (dirty_.right <= dirty_.left || dirty_.bottom <= dirty_.top) {
        dirty_ = area;
        return 0;
    }
    // `dirty_` is both an input and the output of the union, hence the copy. {10,10,20,20} joined
    // with {30,5,40,15} gives {10,5,40,20}.
    const Rect before = dirty_;
    Rect::Union(&before, &dirty_, &area);
    return 0;
}

ResultCode HeadlessHost::RefreshRect(ControlInterface*, const Rect*) { return 0; }
ResultCode HeadlessHost::ChildGeometryChanged(ControlInterface*) { return 0; }
ResultCode HeadlessHost::ForwardToRoot(ControlInterface*) { return 0; }

ResultCode HeadlessHost::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    if (!child || child != top_.get() || !source || !target)
        return Result::Failed;
    if (!canvas_)
        return Result::Failed;
    const int32_t width = canvas_->GetWidth();
    const int32_t height = canvas_->GetHeight();
    // The part of the source whose pixels exist both where they come from and where they go.
    const int32_t dx = target->x - source->left;
    const int32_t dy = target->y - source->top;
    // With a canvas 100 wide, a source from 0 to 100 and a target x of -10, dx is -10, left
    // becomes 10 and right 100: columns 10 to 99 land on 0 to 89, and the ten that would fall off
    // the edge are left out.
    const int32_t left = std::max({source->left, 0, -dx});
    const int32_t right = std::min({source->right, width, width - dx});
    const int32_t top = std::max({source->top, 0, -dy});
    const int32_t bottom = std::min({source->bottom, height, height - dy});
    if (left >= right || top >= bottom)
        return 0;
    const size_t bytes = static_cast<size_t>(right - left) * sizeof(uint32_t);
    // Rows are copied away from the direction of travel, so none is overwritten before it is read.
    for (int32_t i = 0; i < bottom - top; ++i) {
        const int32_t y = dy > 0 ? bottom - 1 - i : top + i;
        // Source and target overlap within one row when dy is 0, which memmove allows and memcpy
        // does not.
        std::memmove(canvas_->GetScanline(y + dy) + left + dx, canvas_->GetScanline(y) + left, bytes);
    }
    return 0;
}

ResultCode HeadlessHost::Attach(ControlInterface* top, int32_t width, int32_t height)
{
    if (!top || width <= 0 || height <= 0)
        return Result::InvalidArgument;
    canvas_ = Create<CanvasInterface>();
    if (!canvas_ || canvas_->Create(width, height, 1, nullptr, 0) < 0)
        return Result::Failed;
    // New pixels are not cleared; what the tree leaves unpainted shows as transparent black.
    const uint32_t clear = 0;
    canvas_->FillRect(Rect{0, 0, width, height}, &clear);
    // Set before the calls below, so that a control which invalidates with a null rectangle during
    // them already finds the top container here.
    top_ = QuellarPtr<ControlInterface>(top);
    top_->SetHost(this);
    const Rect screen{0, 0, width, height};
    return top_->Layout(&screen);
}

void HeadlessHost::Detach()
{
    if (top_)
        top_->SetHost(nullptr);
    top_ = nullptr;
}

void HeadlessHost::Refresh()
{
    // The events are released unread; draining keeps the queue from growing over a long run.
    events_->Drain();
    if (!properties_)
        return;
    // Flushed before "postProperties" is set, so that a listener of that name reads the new
    // values. The name object also serves as the value.
    properties_->FlushTo(this);
    const UStringPtr name = LiteralName(u"postProperties");
    properties_->SetProperty(nullptr, name.get(), name.get());
    if (services_)
        services_->Notify(2);
}

int32_t HeadlessHost::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    return top_ ? top_->Input(x, y, type, flags) : 0;
}

void HeadlessHost::Tick(int32_t id)
{
    if (id != 0 && id != 1)
        return;
    clock_.Advance(id == 0 ? 30 : 100);
    QuellarServices* kernel = ProcessServices();
    if (!timers_->running(id) || !services_ || !kernel)
        return;
    const int64_t now = kernel->GetTime();
    // Time counts in 100 ns units here: the 20 ms limit is 200'000 and one 30 ms step is 300'000.
    // A tick refused here or above leaves `lastNotified_` as it was, though the clock has moved.
    if (now - lastNotified_[id] < kMinimumTickDistance)
        return;
    lastNotified_[id] = now;
    services_->Notify(id);
}

ResultCode HeadlessHost::Paint()
{
    if (!top_ || !canvas_)
        return Result::Failed;
    // Reset before painting, so that an area the tree invalidates while it paints stays marked for
    // the next paint.
    dirty_ = Rect{0, 0, 0, 0};
    return top_->Paint(canvas_.get(), 0, 0, nullptr);
}

namespace {

std::u16string TextOf(InterfaceView* value)
{
    if (!value)
        return u"<null>";
    if (const auto text = QueryAs<QuellarUString>(value))
        return std::u16string(text->text(), static_cast<size_t>(text->length()));
    if (const auto number = QueryAs<QuellarInt>(value)) {
        const std::string digits = std::to_string(number->Get());
        return std::u16string(digits.begin(), digits.end());
    }
    return u"<object>";
}

} // namespace

std::vector<std::pair<std::u16string, std::u16string>> HeadlessHost::Properties()
{
    std::vector<std::pair<std::u16string, std::u16string>> listed;
    QuellarPtr<EnumeratorInterface> names;
    if (!properties_ || !properties_->GetAll(names))
        return listed;
    while (names->MoveNext()) {
        InterfaceView* current = nullptr;
        names->Current(current);
        const auto name = QueryAs<QuellarUString>(current);
        if (!name)
            continue;
        QuellarPtr<> value;
        properties_->GetProperty(value, nullptr, name.get());
        // The mask has a fixed length, so it does not show how long the value is. The name alone
        // decides, so a null value is masked too.
        const bool secret = NameIs(name.get(), u"pswd") || NameIs(name.get(), u"sessionid");
        listed.emplace_back(std::u16string(name->text(), static_cast<size_t>(name->length())),
            secret ? u"********" : TextOf(value.get()));
    }
    return listed;
}

} // namespace quellar
