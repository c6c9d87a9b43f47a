/*
 * Connects the main control and the current page with the host window: input and size changes go
 * in, painting, scrolling and titles go out, and properties pass in both directions. A property
 * write either goes straight to the store or first through OnPropertySet, where the page can take
 * it. Refresh gathers the pending work, namely animation notices, posted properties and changed
 * areas, and has to run often for them to show. The time of the last pointer activity is guarded
 * by the object's lock.
 */
#include "tvclient/app/QuellarTV.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "services/url/UrlText.h"
#include "tvclient/app/SkinScale.h"

#include <algorithm>

namespace quellar {

namespace {

// What Input answers as long as there is no main control to ask.
constexpr int32_t kWaitCursor = 0x7F02;
constexpr int32_t kProbeRefused = 1;
constexpr Ticks kDoubleClickTicks = 500 * kTicksPerMs;
// In milliseconds, unlike its neighbours, which are in ticks; IsPointerActive does the conversion.
constexpr Ticks kPointerActiveMs = 350;
constexpr Ticks kAnimationTicks = 20 * kTicksPerMs;
// The control-services notifications of the animation timers, the refresh and a new screen.
constexpr int32_t kNotifyFrame = 0;
constexpr int32_t kNotifyTick = 1;
constexpr int32_t kNotifyRefresh = 2;
constexpr int32_t kNotifyScreen = 3;

// Gives 0 when there are no process services.
Ticks Now()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

bool Intersects(const Rect& a, const Rect& b)
{
    // Edges that only touch do not count: for 0 to 10 and 10 to 20 the test is 10 < 10, which
    // fails. An empty rectangle meets nothing.
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

} // namespace

int32_t QuellarTV::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    int32_t result = kWaitCursor;
    // Held for the whole call, so AfterInput goes to the page that was current when the input
    // came, even if the input switched pages.
    const QuellarPtr<TVPageView> page = CurrentPage();
    if (type == InputEventType::Probe && page && page->AllowProbe() == 0) {
        // The page refuses the probe, so the control gets a cancel in its place and the probe
        // itself is not passed on.
        if (mainControl_)
            mainControl_->Input(0, 0, InputEventType::Cancel, 0);
        result = kProbeRefused;
    }
    // Probes and cancels are no sign of a user, so they neither wake the application nor put off
    // the freeze.
    if (type != InputEventType::Probe && type != InputEventType::Cancel)
        NoteActivity();
    if (type == InputEventType::Move && (flags & 1) != 0) {
        // IsPointerActive reads the same clock under this lock.
        ObjectLock guard(lock());
        pointerActivity_.Start();
    }
    if (!mainControl_ || result == kProbeRefused)
        return result;
    result = mainControl_->Input(x, y, type, flags);
    // The control has had the press by now; a second press on the same target less than 500 ms
    // later brings it a SecondTap in addition.
    if (type == InputEventType::Press) {
        QuellarPtr<ControlInterface> target;
        mainControl_->GetInputTarget(target, x, y);
        const Ticks now = Now();
        if (!target || target != lastPressTarget_ || std::abs(now - lastPressTime_) >= kDoubleClickTicks) {
            lastPressTarget_ = target;
            lastPressTime_ = now;
        } else {
            // Forgetting the pair makes a third press start afresh: presses at 0, 300 and 600 ms
            // give one SecondTap, at 300.
            lastPressTarget_ = nullptr;
            lastPressTime_ = 0;
            mainControl_->Input(x, y, InputEventType::SecondTap, flags);
        }
    }
    if (type != InputEventType::Probe && type != 0 && page)
        page->AfterInput();
    return result;
}

int32_t QuellarTV::SetScreenRect(CanvasInterface* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
    int32_t a, int32_t b, int32_t c)
{
    // The base class goes first, because screenRect() is read below for the new layout.
    const int32_t unchanged = MobileApplicationBase::SetScreenRect(canvas, left, top, right, bottom, a, b, c);
    // A square screen counts as landscape. For 480 wide and 640 high the test 640 <= 480 fails, so
    // it is portrait.
    const bool landscape = bottom - top <= right - left;
    if (landscape != landscape_) {
        landscape_ = landscape;
        SetLandscapeProperty(u"landscape.state");
    }
    const Rect screen = screenRect();
    if (mainControl_)
        mainControl_->SetRect(&screen, 0);
    if (const auto page = CurrentPage())
        page->OnResize();
    // The prepared background was cut to the old size and is made again at the next paint.
    if (!unchanged)
        backgroundDirty_ = true;
    if (controlServices_)
        controlServices_->Notify(kNotifyScreen);
    Refresh();
    return unchanged;
}

void QuellarTV::SetLandscapeProperty(const char16_t* name)
{
    SetNamedProperty(name, MakeUString(landscape_ ? u"landscape_on" : u"landscape_off").get(), false);
}

// The rectangle is in screen coordinates, and subtracting the origin gives the place on the
// canvas. Layers go from back to front: black, the background picture, then the main control. The
// starting screen shows only its own picture.
ResultCode QuellarTV::PaintScreen(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t originX,
    int32_t originY, Rect* out)
{
    // Emptied first, so that returning early or painting without a page reports no video area.
    TVPageViewBase::EmptyRect(out);
    const QuellarPtr<CanvasInterface> canvas = screenCanvas();
    if (!canvas)
        return 0;
    const Rect dirty{left, top, right, bottom};
    Rect oldClip{};
    canvas->GetClip(&oldClip);
    // Cuts the old clip down to the area to be painted, moved to canvas coordinates: with left at
    // 100 and originX at 100 it starts at 0, or further right if the old clip did.
    const Rect clip{std::max(oldClip.left, left - originX), std::max(oldClip.top, top - originY),
        std::min(oldClip.right, right - originX), std::min(oldClip.bottom, bottom - originY)};
    canvas->SetClip(clip);
    const Rect screen = screenRect();
    if (currentScreen_ == TVScreen::Starting) {
        if (blankPicture_) {
            canvas->StretchImage(
                FitRect(screen, blankPicture_->GetWidth(), blankPicture_->GetHeight()), blankPicture_.get(), 0, nullptr);
        }
    } else {
        // The picture is made only when a paint needs it, so several changes in between cost one
        // preparation.
        if (backgroundDirty_)
            PrepareBackground();
        if (preparedBackground_) {
            // Where the background covers only part of the screen, the area is blackened first so
            // that no old pixels remain beside the picture.
            if (!SameRect(backgroundArea_, screen) && Intersects(backgroundArea_, dirty)) {
                const uint32_t black = 0;
                canvas->FillRect(Rect{left - originX, top - originY, right - originX, bottom - originY}, &black);
            }
            // An opaque control would hide the picture, so drawing it is spared.
            if (!mainControl_ || mainControl_->IsTransparentIn(&dirty)) {
                canvas->DrawImage(backgroundArea_.left + screen.left - originX,
                    backgroundArea_.top + screen.top - originY, preparedBackground_.get());
            }
        }
        if (mainControl_)
            mainControl_->Paint(canvas.get(), originX, originY, &dirty);
        if (const auto page = CurrentPage(); page && out)
            page->VideoRect(out, &dirty);
    }
    // The canvas is shared with the caller, who gets the old clip back.
    canvas->SetClip(oldClip);
    return 0;
}

void QuellarTV::PrepareBackground()
{
    preparedBackground_ = nullptr;
    // Cleared before the work starts, so a failure is not repeated on each paint; the next attempt
    // waits until something marks the background dirty. Until then preparedBackground_ is null and
    // PaintScreen goes without it.
    backgroundDirty_ = false;
    if (!backgroundImage_ || backgroundMode_ == 0)
        return;
    backgroundArea_ = screenRect();
    if (mainControl_) {
        QuellarPtr<ControlInterface> clientArea;
        mainControl_->FindByName(clientArea, MakeUString(u"clientArea").get(), 1);
        if (clientArea) {
            Rect area{};
            Rect main{};
            clientArea->GetRect(&area);
            mainControl_->GetRect(&main);
            // Makes the area relative to the main control: with the control's left at 10, a client
            // area from 30 to 110 becomes 20 to 100.
            backgroundArea_ = Rect{area.left - main.left, area.top - main.top, area.right - main.left,
                area.bottom - main.top};
        }
    }
    const int32_t width = backgroundArea_.right - backgroundArea_.left;
    const int32_t height = backgroundArea_.bottom - backgroundArea_.top;
    if (backgroundImage_->GetWidth() == width && backgroundImage_->GetHeight() == height) {
        // An image that already fits is shared rather than copied.
        preparedBackground_ = backgroundImage_;
        return;
    }
    const auto picture = Create<ImageSurfaceInterface>();
    const auto painter = Create<CanvasInterface>();
    if (!picture || !painter || picture->Create(width, height, 1, nullptr, 0) < 0
        || painter->AttachSurface(picture.get()) < 0)
        return;
    painter->StretchImage(FitRect(Rect{0, 0, width, height}, backgroundImage_->GetWidth(),
                              backgroundImage_->GetHeight()),
        backgroundImage_.get(), 0, nullptr);
    // The painter lets go of the surface before the picture is put to use.
    painter->AttachSurface(nullptr);
    preparedBackground_ = picture;
}

// Only marks the background; the change shows at the next paint, which the caller must bring
// about.
ResultCode QuellarTV::SetRedrawMode(int32_t mode)
{
    if (mode != backgroundMode_)
        backgroundDirty_ = true;
    backgroundMode_ = mode;
    return 0;
}

ResultCode QuellarTV::InvalidateAll()
{
    if (host())
        InvalidateRect(nullptr, nullptr);
    return 0;
}

// The default stands in for a property that is absent and also for one that is not an integer.
int32_t QuellarTV::GetPropertyInt(QuellarUString* name, int32_t defaultValue)
{
    QuellarPtr<> value;
    GetProperty(value, nullptr, name);
    return PropertyToInt(value.get(), defaultValue);
}

int32_t QuellarTV::PropertyToInt(InterfaceView* value, int32_t defaultValue)
{
    const auto number = QueryAs<QuellarInt>(value);
    return number ? number->Get() : defaultValue;
}

// Uses the one shared holder, so the number is valid only until the next call or key pair. Without
// the holder the write fails.
ResultCode QuellarTV::SetPropertyInt(QuellarUString* name, int32_t value, int32_t store)
{
    if (!intHolder_)
        return Result::Failed;
    intHolder_->Set(value);
    return SetProperty(nullptr, name, intHolder_.get(), store);
}

UStringPtr& QuellarTV::GetPropertyString(UStringPtr& out, QuellarUString* name)
{
    out = nullptr;
    QuellarPtr<> value;
    GetProperty(value, nullptr, name);
    // A property of another type gives null, just as an absent one does.
    out = QueryAs<QuellarUString>(value);
    return out;
}

// A non-zero store writes directly to the property store. Zero sends the write through
// OnPropertySet, where the page and the application's own click names come first, so it can
// trigger actions.
ResultCode QuellarTV::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value, int32_t store)
{
    if (store)
        return properties_ ? properties_->SetProperty(sender, name, value) : Result::Failed;
    return OnPropertySet(sender, name, value);
}

ResultCode QuellarTV::SetPropertyString(InterfaceView* sender, const char16_t* name, QuellarUString* value,
    int32_t store)
{
    return SetProperty(sender, MakeUString(name).get(), value, store);
}

ResultCode QuellarTV::SetNamedProperty(const char16_t* name, InterfaceView* value, bool store)
{
    return SetProperty(nullptr, MakeUString(name).get(), value, store ? 1 : 0);
}

ResultCode QuellarTV::SetEnabledProperty(const char16_t* name, int32_t enabled)
{
    // Writes text, not a number: non-zero gives "false" and zero gives "true".
    return OnPropertySet(nullptr, MakeUString(name).get(), MakeUString(enabled ? u"false" : u"true").get());
}

int32_t QuellarTV::HasProperty(QuellarUString* name) { return properties_ ? properties_->Has(name) : 0; }

ResultCode QuellarTV::Subscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return properties_ ? properties_->Subscribe(listener, name) : Result::Failed;
}

ResultCode QuellarTV::Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return properties_ ? properties_->Unsubscribe(listener, name) : Result::Failed;
}

QuellarPtr<>& QuellarTV::GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name)
{
    out = nullptr;
    if (properties_)
        properties_->GetProperty(out, requester, name);
    return out;
}

// This form has no store flag and takes the route through OnPropertySet, so what Refresh flushes
// to this object can be taken by the page.
ResultCode QuellarTV::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return OnPropertySet(sender, name, value);
}

// Leaves the value with the store without asking the page; Refresh later has the store flush to
// this object.
ResultCode QuellarTV::PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return properties_ ? properties_->PostProperty(sender, name, value) : Result::Failed;
}

ResultCode QuellarTV::InvalidateRect(ControlInterface*, const Rect* rect)
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (!windowHost)
        return 0;
    Rect whole{};
    // A null rectangle stands for the whole main control. If there is no main control either,
    // nothing is presented.
    if (!rect && mainControl_)
        rect = mainControl_->GetRect(&whole);
    if (rect)
        windowHost->PresentRect(rect, 1);
    return 0;
}

ResultCode QuellarTV::RefreshRect(ControlInterface* child, const Rect* rect)
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    // Only the main control may refresh the window; a call from another child is ignored.
    if (windowHost && rect && child && child == mainControl_.get())
        windowHost->PresentRect(rect, 0);
    return 0;
}

ResultCode QuellarTV::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (!windowHost || !child || child != mainControl_.get() || !source || !target)
        return Result::Failed;
    // The destination takes the size of the source: a source from 0, 20 to 100, 60 with the target
    // 0, 10 gives 0, 10 to 100, 50.
    const Rect destination{target->x, target->y, target->x + source->right - source->left,
        target->y + source->bottom - source->top};
    return windowHost->ScrollRect(source, &destination);
}

// The order counts: the notices and the flushed properties may change controls, so OnRefresh comes
// last and carries those changes to the screen in the same round.
ResultCode QuellarTV::Refresh()
{
    UpdateAnimationTimers();
    if (controlServices_)
        controlServices_->Notify(kNotifyRefresh);
    if (properties_) {
        properties_->FlushTo(static_cast<ControlHostInterface*>(this));
        // Sent after the flush, so listeners to this name hear of it once the posted properties
        // have gone out. The key serves as its own value.
        properties_->SetProperty(nullptr, postPropertiesKey_.get(), postPropertiesKey_.get());
    }
    OnRefresh();
    return 0;
}

// Driven by Refresh, so animations advance only as often as that runs, at steps of 20 ms. Both
// notices go out even if just one of the timers was requested.
void QuellarTV::UpdateAnimationTimers()
{
    if (!timerRequested_[0] && !timerRequested_[1])
        return;
    if (!animation_.Expired(kAnimationTicks, true))
        return;
    if (controlServices_) {
        controlServices_->Notify(kNotifyFrame);
        controlServices_->Notify(kNotifyTick);
    }
    // A running frame timer counts as pointer activity, so IsPointerActive keeps answering yes
    // during such an animation.
    if (timerRequested_[0]) {
        ObjectLock guard(lock());
        pointerActivity_.Start();
    }
}

ResultCode QuellarTV::OnRefresh()
{
    const QuellarPtr<TVPageView> page = CurrentPage();
    // The page updates before the panel flushes, so its changes are included. With a panel, the
    // panel's result replaces the page's.
    ResultCode result = page ? page->Update() : Result::Failed;
    if (mainPanel_)
        result = mainPanel_->FlushDirty();
    return result;
}

void QuellarTV::StartTimer(int32_t timer)
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (timer < 0 || timer > 1)
        return;
    // Recorded even without a window, since UpdateAnimationTimers goes by this flag alone. Timer 0
    // is the frame timer and 1 the tick timer; other numbers are ignored.
    timerRequested_[timer] = true;
    if (windowHost)
        timer == 0 ? windowHost->StartFrameTimer() : windowHost->StartTickTimer();
}

void QuellarTV::StopTimer(int32_t timer)
{
    const QuellarPtr<ApplicationHostInterface> windowHost = host();
    if (timer < 0 || timer > 1)
        return;
    timerRequested_[timer] = false;
    if (windowHost)
        timer == 0 ? windowHost->StopFrameTimer() : windowHost->StopTickTimer();
}

// Both limits must hold, and one of zero or less means 350 ms for the first and no limit for the
// second. At 300 ms since the last activity, limits of 0 and 200 answer 0, while 0 and 0 answer 1.
int32_t QuellarTV::IsPointerActive(int32_t withinMs, int32_t alsoWithinMs)
{
    ObjectLock guard(lock());
    const Ticks elapsed = pointerActivity_.Elapsed();
    const Ticks limit = (withinMs > 0 ? withinMs : kPointerActiveMs) * kTicksPerMs;
    if (elapsed >= limit)
        return 0;
    return alsoWithinMs > 0 && elapsed >= Ticks{alsoWithinMs} * kTicksPerMs ? 0 : 1;
}

ResultCode QuellarTV::SetTitle(QuellarUString* text)
{
    std::u16string title = u"Quellar TV";
    // A text "News" gives "Quellar TV - News"; null leaves the bare name.
    if (text)
        title += u" - " + std::u16string(TextOf(text));
    const UStringPtr made = MakeUString(title);
    if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
        windowHost->SetTitle(made.get());
    SetNamedProperty(u"window-title.text", made.get(), false);
    return 0;
}

// Does not touch fullscreen_, so the caller must have set it. The window changes first and the
// page is told afterwards.
ResultCode QuellarTV::SetFullscreen(int32_t on)
{
    if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
        windowHost->SetFullScreen(on);
    if (const auto page = CurrentPage())
        page->SetFullscreen(on);
    return 0;
}

void QuellarTV::SetFullscreenState()
{
    SetNamedProperty(u"fullscreen.state", MakeUString(fullscreen_ ? u"fullscreen_on" : u"fullscreen_none").get(),
        false);
}

ResultCode QuellarTV::UpdateCursor()
{
    if (const QuellarPtr<ApplicationHostInterface> windowHost = host())
        windowHost->UpdateCursor();
    return 0;
}

// A failed skin outranks the rest, then comes the page's own text. The system report is built only
// if neither gave one.
QuellarPtr<QuellarUString>& QuellarTV::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    if (skinFailed_) {
        ObjectLock guard(lock());
        out = skinError_;
        return out;
    }
    if (const auto page = CurrentPage())
        page->StatusText(out);
    const auto reports = out ? nullptr : Create<SystemInfoUtilsInterface>();
    if (reports) {
        UStringPtr system;
        UStringPtr application;
        reports->GetSystemDynamicText(system);
        reports->GetApplicationDynamicText(application);
        out = MakeUString(std::u16string(TextOf(system.get())) + std::u16string(TextOf(application.get()))
            + u"===============\r\n");
    }
    return out;
}

} // namespace quellar
