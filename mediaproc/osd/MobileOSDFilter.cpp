/*
 * Connects a tree of OSD controls to the video overlay on one side and to the application's
 * property host on the other. SetControl stores the root, and a later SetHost collects its panels,
 * groups them, makes the filter the root's host and links dependent panels. From then on layout
 * and input go down to the root in OSD coordinates, host notifications enter through
 * OnPropertyChanged, and the controls' own property calls leave through the filter to the host.
 * Shared references are copied out under a short lock, so the calls that follow run without it.
 * Detach undoes the connection: overlays first, then panels, host and root.
 */
#include "mediaproc/osd/MobileOSDFilter.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/lock/CallsAfterUnlock.h"
#include "kernel/lock/OsdTreeLock.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringObject.h"
#include "kernel/value/BoxedValues.h"
#include "media/stage/OutputPath.h"
#include "mediaproc/scale/MediaSmartResizer.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace quellar {

using namespace osdpanels;

namespace {

QuellarPtr<QuellarUString> MakeText(std::u16string_view text)
{
    QuellarPtr<QuellarUString> out;
    return MakeStringCopy<QuellarUString>(out, text.data(), static_cast<int64_t>(text.size()));
}

// The value as it is now. Controls reuse one number object for the values they set one after
// another (a slider's ".sliding", then its positions): a value handed on later must carry the
// number it was set with, not the one set last.
QuellarPtr<> ValueNow(InterfaceView* value)
{
    // Numbers are copied because their object may be set again before a delayed call reads it;
    // other values are passed on by reference to the same object.
    if (const auto number = QueryAs<QuellarInt>(value)) {
        const auto copy = Create<QuellarInt>();
        if (copy)
            copy->Set(number->Get());
        return copy;
    }
    return QuellarPtr<>(value);
}

// The layout factor of a scale: OSD units per overlay pixel, in 1/256.
int32_t LayoutFactor(int32_t scale) { return static_cast<int32_t>(int64_t {65536} / scale); }

} // namespace

// The three bases get the same reference block, so a reference held through one of these views
// counts for the whole object.
MobileOSDFilter::MobileOSDFilter()
    : MobileOSDFilterInterface(ownRefBlock())
    , ControlHostInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

MobileOSDFilter::~MobileOSDFilter()
{
    // Detach and SetHost(nullptr) drop the panel list but leave the groups in place, so the groups
    // are cleared here.
    for (int32_t i = 0; i < Count(groups_.get()); ++i) {
        if (const auto group = At<OSDPanelGroupInterface>(groups_.get(), i))
            group->Clear();
    }
}

// The object has several interface bases at different addresses, so each id is cast to the base
// that declares its methods. Class information is tried next, and the overlay base answers what is
// left.
InterfaceView* MobileOSDFilter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case MobileOSDFilterInterface::kId:
    case PropertyListenerInterface::kId:
        return static_cast<MobileOSDFilterInterface*>(this);
    case PropertyHostInterface::kId:
    case ControlHostInterface::kId:
        return static_cast<ControlHostInterface*>(this);
    default:
        break;
    }
    if (InterfaceView* info = AnswerClassInfo(id))
        return info;
    return Base::QueryInterface(id);
}

// Root, Panels and Host return counted references taken under the lock. The caller can then use
// the object with the lock released, and it stays alive even if Detach swaps the field out
// meanwhile.
QuellarPtr<ControlInterface> MobileOSDFilter::Root()
{
    ScopedLock<QuellarLock> fields(fieldsLock_);
    return root_;
}

QuellarPtr<QuellarSmartArray> MobileOSDFilter::Panels()
{
    ScopedLock<QuellarLock> fields(fieldsLock_);
    return panels_;
}

QuellarPtr<PropertyHostInterface> MobileOSDFilter::Host()
{
    ScopedLock<QuellarLock> fields(fieldsLock_);
    return host_;
}

template<class Visit>
void MobileOSDFilter::ForEachPanel(Visit&& visit)
{
    // The walk runs on a referenced snapshot and fieldsLock_ is free during the visits, so a
    // visitor may call back into the filter's accessors. SetHost puts in a new list instead of
    // editing this one, so a running walk finishes on the old list.
    const QuellarPtr<QuellarSmartArray> panels = Panels();
    for (int32_t i = 0; i < Count(panels.get()); ++i) {
        if (const QuellarPtr<OSDPanelInterface> panel = At(panels.get(), i))
            visit(panel.get());
    }
}

// A panel that is switched off never matches, whatever it contains. The control found is only
// proof of the match and is released on return.
bool MobileOSDFilter::HoldsControl(OSDPanelInterface* panel, QuellarUString* name)
{
    if (!panel->IsSwitchedOn())
        return false;
    const auto control = QueryAs<ControlInterface>(panel, ControlInterface::kElementId);
    QuellarPtr<ControlInterface> found;
    return control && control->FindByName(found, name, 1);
}

// Panels that do not match are skipped without asking the visitor; only a false from the visitor
// ends the walk. The caller must keep the list alive until this returns.
template<class Visit>
void MobileOSDFilter::ForEachPanelOf(QuellarSmartArray* panels, const char16_t* name, Visit&& visit)
{
    const QuellarPtr<QuellarUString> text = MakeText(name ? std::u16string_view(name) : std::u16string_view());
    for (int32_t i = 0; i < Count(panels); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels, i);
        if (panel && HoldsControl(panel.get(), text.get()) && !visit(panel.get()))
            return;
    }
}

// Main view hooks.

ResultCode MobileOSDFilter::OnFlush()
{
    ObjectLock guard(this->lock());
    // Read once, so that all panels of this pass get the same scale even if it is stored anew
    // meanwhile. Each panel learns the scale before it gets the overlay.
    const int32_t scale = scale_.load();
    OSDFilterInterface* overlay = this->inner();
    ForEachPanel([&](OSDPanelInterface* panel) {
        panel->SetOsdScale(&scale);
        panel->AttachOverlay(overlay);
    });
    return Result::Ok;
}

void MobileOSDFilter::OnDisconnect()
{
    ObjectLock guard(this->lock());
    ForEachPanel([](OSDPanelInterface* panel) { panel->DetachOverlay(); });
    Base::OnDisconnect();
}

// Turns a frame position into root coordinates: subtract the overlay's origin, let the inner OSD
// filter map the result if there is one, then apply the layout factor. With the origin at (40,
// 20), no inner filter and a scale of 512, the pointer (140, 70) becomes (100, 50) and then, by
// factor 128, (50, 25).
int32_t MobileOSDFilter::OnInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const QuellarPtr<ControlInterface> root = Root();
    if (!root)
        return 0;
    const Rect overlay = AppliedRect();
    Point point {x - overlay.left, y - overlay.top};
    if (const QuellarPtr<OSDFilterInterface> inner = this->InnerRef()) {
        // The source coordinates are passed from point while the result goes to a separate
        // variable, so the input is not overwritten during the mapping.
        Point mapped = point;
        inner->FrameToOSD(&mapped, point.x, point.y);
        point = mapped;
    }
    // The stored scale is never 0: an empty overlay leaves it alone.
    const int32_t scale = scale_.load();
    if (scale != kUnitScale) {
        const Point unscaled = point;
        Point::Scale256(&point, &unscaled, LayoutFactor(scale));
    }
    ApplyOverlayRect();
    // The root's focus control is no panel and takes no tree lock of its own, yet moving the focus
    // re-lays its buttons while the video thread attaches the panels among them.
    OsdGuard tree;
    // A press reaches the root twice: first as a notice whose answer is dropped, then as the press
    // itself, whose answer is returned. Flag 0x100 suppresses both, though the overlay rectangle
    // has been applied by then.
    if (type == InputEventType::Press && !(flags & 0x100))
        root->Input(point.x, point.y, InputEventType::PressNotice, 0);
    if (flags & 0x100)
        return 0;
    return root->Input(point.x, point.y, type, flags);
}

// Tells the root which of two resolution states fits the overlay. Without a source the answer is
// qVGA. The source is copied under the fields lock and asked before the tree lock is taken, so
// neither lock is held during its call.
void MobileOSDFilter::SendResolution(ControlInterface* root, const Rect& overlay)
{
    QuellarPtr<LargeFrameQueryInterface> source;
    {
        ScopedLock<QuellarLock> fields(fieldsLock_);
        source = resolutionSource_;
    }
    const bool large = source && source->IsLargeFrame(overlay.right - overlay.left, overlay.bottom - overlay.top);
    const auto listener = QueryAs<PropertyListenerInterface>(root);
    if (!listener)
        return;
    const QuellarPtr<QuellarUString> name = MakeText(u"fullscreen_osd_resolution.state");
    const QuellarPtr<QuellarUString> value = MakeText(large ? u"VGA" : u"qVGA");
    OsdGuard tree;
    listener->OnPropertyChanged(name.get(), value.get());
}

// Derives the scale from the shorter sides, so turning the picture does not change it. A preferred
// size of 320x240 on a 640x480 overlay gives 480 * 256 / 240 = 512. If either preferred side is 0
// the unit scale is the starting value. Panels are told only when the result differs from the
// stored scale.
void MobileOSDFilter::UpdateScale(const Size& preferred, const Rect& overlay)
{
    // Both sides are 64-bit so that the multiplication by 256 cannot overflow.
    const int64_t reference = std::min(preferred.width, preferred.height);
    const int64_t extent = std::min(overlay.right - overlay.left, overlay.bottom - overlay.top);
    int32_t scale = reference > 0 ? static_cast<int32_t>(extent * kUnitScale / reference) : kUnitScale;
    PickStandardSize(scale, false);
    if (scale == scale_.load())
        return;
    scale_.store(scale);
    ForEachPanel([&](OSDPanelInterface* panel) { panel->SetOsdScale(&scale); });
}

// Lays the root out again for the current overlay rectangle. Panels release their overlay first,
// even when there is no root. The root's preferred size sets the scale; a root that reports 0x0
// gets the resolution state instead and keeps the stored scale for this pass.
void MobileOSDFilter::OnLayout()
{
    ReleaseVideo();
    const QuellarPtr<ControlInterface> root = Root();
    if (!root)
        return;
    Size preferred {};
    {
        // The guard covers only this query; SendResolution and UpdateScale below run after it is
        // released, and the layout takes it again.
        OsdGuard tree;
        root->GetPrefSize(&preferred);
    }
    const Rect overlay = AppliedRect();
    if (preferred.width == 0 && preferred.height == 0)
        SendResolution(root.get(), overlay);
    // An empty overlay would make the scale 0, and the layout factor divide by it.
    if (!HasArea(overlay))
        return;
    if (preferred.width != 0 || preferred.height != 0)
        UpdateScale(preferred, overlay);
    // The rectangle handed to the root starts at (0, 0) because OnInput subtracts the overlay's
    // origin too. A 640x480 overlay at scale 512 gives a layout of 320x240.
    const Point size {overlay.right - overlay.left, overlay.bottom - overlay.top};
    Point osdSize {};
    Point::Scale256(&osdSize, &size, LayoutFactor(scale_.load()));
    const Rect layout {0, 0, osdSize.x, osdSize.y};
    OsdGuard tree;
    // The root must have its new rectangle before the panels reposition themselves, and one guard
    // covers both so that no other holder of the tree lock sees the step between.
    root->SetRect(&layout, 0);
    ForEachPanel([](OSDPanelInterface* panel) { panel->Reposition(); });
}

void MobileOSDFilter::OnUpdate()
{
    ForEachPanel([](OSDPanelInterface* panel) { panel->Tick(); });
}

// The answer is HideAll's, which is Ok whatever the panels reply.
int32_t MobileOSDFilter::OnWindowParamsCleared(int32_t finish) { return HideAll(finish); }

// Only stores the value. Panels receive it at the next OnFlush, and a layout with a usable
// preferred size replaces it with a computed scale.
ResultCode MobileOSDFilter::SetScale(const int32_t* scale)
{
    ObjectLock guard(this->lock());
    // A scale of 0 or below would divide by it later; such a request is refused.
    if (!scale || *scale <= 0)
        return Result::InvalidArgument;
    scale_.store(*scale);
    return Result::Ok;
}

int32_t MobileOSDFilter::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // Declared before the lock, so it is destroyed after the lock is released; swapping the two
    // lines would end its scope with the overlay lock still held. The wrappers below open the same
    // scope around the base class's work.
    CallsAfterUnlock outside;
    ScopedLock<LockInterface> overlay(overlayLock());
    return InputEnabled() ? OnInput(x, y, type, flags) : 0;
}

ResultCode MobileOSDFilter::Flush()
{
    CallsAfterUnlock outside;
    return Base::Flush();
}

ResultCode MobileOSDFilter::Disconnect()
{
    CallsAfterUnlock outside;
    return Base::Disconnect();
}

ResultCode MobileOSDFilter::Update()
{
    CallsAfterUnlock outside;
    return Base::Update();
}

int32_t MobileOSDFilter::MapInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    CallsAfterUnlock outside;
    return Base::MapInput(x, y, type, flags);
}

ResultCode MobileOSDFilter::SetWindowParams(const VideoWindowParams* params)
{
    CallsAfterUnlock outside;
    return Base::SetWindowParams(params);
}

ResultCode MobileOSDFilter::SetOptions(const uint32_t* word)
{
    CallsAfterUnlock outside;
    return Base::SetOptions(word);
}

// Control view.

ResultCode MobileOSDFilter::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    const auto listener = QueryAs<PropertyListenerInterface>(Root());
    if (!listener)
        return Result::Failed;
    OsdGuard tree;
    return listener->OnPropertyChanged(name, value);
}

// Only stores the root. Its panels are collected by SetHost, so the root has to be set before the
// host.
ResultCode MobileOSDFilter::SetControl(ControlInterface* root)
{
    ReplaceLocked(fieldsLock_, root_, QuellarPtr<ControlInterface>(root));
    return Result::Ok;
}

// ReleaseVideo walks the stored panel list, so it must run before the list is taken away. The old
// list and root are moved into locals declared ahead of the lock, which means they are released
// after it and their destructors do not run under fieldsLock_.
ResultCode MobileOSDFilter::Detach()
{
    ReleaseVideo();
    QuellarPtr<ControlInterface> root;
    QuellarPtr<QuellarSmartArray> panels;
    {
        ScopedLock<QuellarLock> fields(fieldsLock_);
        std::swap(panels, panels_);
    }
    if (const QuellarPtr<ControlInterface> current = Root())
        current->SetHost(nullptr);
    SetHost(nullptr);
    ScopedLock<QuellarLock> fields(fieldsLock_);
    std::swap(root, root_);
    return Result::Ok;
}

ResultCode MobileOSDFilter::SetResolutionSource(InterfaceView* source)
{
    ReplaceLocked(fieldsLock_, resolutionSource_, QueryAs<LargeFrameQueryInterface>(source));
    return Result::Ok;
}

// With a host, connects the root and builds panels, groups and dependencies; with null,
// disconnects the root and drops panels and host but keeps the root and the groups. Without a root
// the host is merely stored, and no panels are collected until SetHost is called again.
ResultCode MobileOSDFilter::SetHost(PropertyHostInterface* host)
{
    const QuellarPtr<ControlInterface> root = Root();
    if (!host) {
        if (root)
            root->SetHost(nullptr);
        // Declared before the lock so that the last references go after it is released.
        QuellarPtr<QuellarSmartArray> panels;
        QuellarPtr<PropertyHostInterface> previous;
        ScopedLock<QuellarLock> fields(fieldsLock_);
        std::swap(panels, panels_);
        std::swap(previous, host_);
        return Result::Ok;
    }
    // The host is stored before the root is attached, because property calls the root makes while
    // attaching are forwarded to it and would answer Failed otherwise.
    ReplaceLocked(fieldsLock_, host_, QuellarPtr<PropertyHostInterface>(host));
    if (!root)
        return Result::Ok;
    QuellarPtr<QuellarSmartArray> panels;
    root->CollectOsdPanels(panels);
    {
        // Starts as a second reference to the new list and, after the swap, holds the old one,
        // which is released once the lock is gone. The local panels reference stays valid for the
        // steps below.
        QuellarPtr<QuellarSmartArray> previous = panels;
        ScopedLock<QuellarLock> fields(fieldsLock_);
        std::swap(previous, panels_);
        if (!groups_)
            groups_ = Create<QuellarSmartArray>();
    }
    // Groups need their members before focus groups are merged, and the merge comes after the root
    // has its host. Dependencies are resolved last.
    GroupPanels(panels.get());
    root->SetHost(this);
    for (int32_t i = 0; i < Count(groups_.get()); ++i) {
        if (const auto group = At<OSDPanelGroupInterface>(groups_.get(), i))
            group->MergeFocusGroups();
    }
    ResolveDependencies(panels.get());
    return Result::Ok;
}

// Puts panels with the same single-show name into one group and leaves unnamed panels ungrouped.
// For the names a, empty, a, b the first and third panels share a group and the fourth gets its
// own. Groups made in one call share a single holder of the panel list.
void MobileOSDFilter::GroupPanels(QuellarSmartArray* panels)
{
    if (!groups_)
        return;
    const auto holder = std::make_shared<const OSDPanelListHolder>(OSDPanelListHolder {QuellarPtr<QuellarSmartArray>(panels)});
    for (int32_t i = 0; i < Count(panels); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels, i);
        if (!panel)
            continue;
        QuellarPtr<QuellarUString> name;
        panel->GetSingleShow(name);
        if (Text(name).empty())
            continue;
        QuellarPtr<OSDPanelGroupInterface> group;
        // Linear search that stops at the first group of that name; groups from an earlier SetHost
        // are found as well and take the panel.
        for (int32_t g = 0; !group && g < Count(groups_.get()); ++g) {
            auto candidate = At<OSDPanelGroupInterface>(groups_.get(), g);
            QuellarPtr<QuellarUString> groupName;
            if (candidate && Text(candidate->GetName(groupName)) == Text(name))
                group = std::move(candidate);
        }
        if (!group) {
            group = QuellarPtr<OSDPanelGroupInterface>(new OSDPanelGroup(holder, name));
            groups_->Add(group.get());
        }
        group->AddPanel(panel.get());
    }
}

// Turns each panel's comma-separated list of control names into a list of panels. Since only
// earlier panels can be linked, the links cannot form a cycle. A panel with an empty text is left
// untouched, while one whose names match nothing still receives an empty list.
void MobileOSDFilter::ResolveDependencies(QuellarSmartArray* panels)
{
    for (int32_t i = 0; i < Count(panels); ++i) {
        const QuellarPtr<OSDPanelInterface> panel = At(panels, i);
        if (!panel)
            continue;
        QuellarPtr<QuellarUString> depends;
        panel->GetDepends(depends);
        // A view into the string held by depends, which must live until the parsing loop ends.
        const std::u16string_view all = Text(depends);
        if (all.empty())
            continue;
        const QuellarPtr<QuellarSmartArray> list = Create<QuellarSmartArray>();
        if (!list)
            continue;
        // For "a, b" the first round takes "a" and moves start to 2; the second takes " b", trims
        // it to "b" and ends as no comma is left. After a trailing comma start equals the length,
        // which substr accepts, and the empty token matches nothing.
        for (size_t start = 0;;) {
            const size_t comma = all.find(u',', start);
            std::u16string_view token = all.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
            while (!token.empty() && token.front() == u' ')
                token.remove_prefix(1);
            while (!token.empty() && token.back() == u' ')
                token.remove_suffix(1);
            // Only panels before this one count: a later panel or the panel itself never does.
            for (int32_t j = 0; !token.empty() && j < i; ++j) {
                const QuellarPtr<OSDPanelInterface> earlier = At(panels, j);
                const auto control = QueryAs<ControlInterface>(earlier, ControlInterface::kElementId);
                QuellarPtr<QuellarUString> controlName;
                // There is no break: every earlier panel of that name is added, and a name listed
                // twice adds its panels twice.
                if (control && Text(control->GetName(controlName)) == token)
                    list->Add(earlier.get());
            }
            if (comma == std::u16string_view::npos)
                break;
            start = comma + 1;
        }
        panel->SetDependents(list.get());
    }
}

ResultCode MobileOSDFilter::ReleaseVideo()
{
    ForEachPanel([](OSDPanelInterface* panel) { panel->ReleaseOverlay(); });
    return Result::Ok;
}

// Works in two passes. The first releases the hiding of matching panels that are not hidden and
// stops at an answer other than 1, which is returned. If none gave one, the second pass releases
// the first matching panel, hidden or not, and returns its answer. With no match the result is 1.
int32_t MobileOSDFilter::ShowPanelOf(const char16_t* name)
{
    const QuellarPtr<QuellarSmartArray> panels = Panels();
    int32_t result = 1;
    if (!panels)
        return result;
    ForEachPanelOf(panels.get(), name, [&](OSDPanelInterface* panel) {
        if (!panel->IsHidden())
            result = panel->ReleaseHiding();
        return result == 1;
    });
    if (result != 1)
        return result;
    ForEachPanelOf(panels.get(), name, [&](OSDPanelInterface* panel) {
        result = panel->ReleaseHiding();
        return false;
    });
    return result;
}

int32_t MobileOSDFilter::HidePanelOf(const char16_t* name, int32_t finish)
{
    int32_t result = 1;
    // The temporary list reference lives until the whole statement ends, which covers the walk.
    // The first answer other than 1 stops it, so later matching panels are not asked to hide.
    ForEachPanelOf(Panels().get(), name, [&](OSDPanelInterface* panel) {
        result = finish ? panel->FinishNow() : panel->HideNow(0);
        return result == 1;
    });
    return result;
}

// Answers 1 when there are no panels.
int32_t MobileOSDFilter::AreAllHidden()
{
    int32_t result = 1;
    ForEachPanel([&](OSDPanelInterface* panel) {
        if (!panel->IsHidden())
            result = 0;
    });
    return result;
}

// Answers 1 when no enabled panel holds the control, so 1 does not prove that such a panel exists.
// Otherwise the first matching panel that is not hidden decides.
int32_t MobileOSDFilter::IsPanelHidden(const char16_t* name)
{
    int32_t result = 1;
    ForEachPanelOf(Panels().get(), name, [&](OSDPanelInterface* panel) {
        result = panel->IsHidden();
        return result == 1;
    });
    return result;
}

ResultCode MobileOSDFilter::SetPanelShowConditions(const char16_t* name, int32_t first, int32_t second)
{
    ForEachPanelOf(Panels().get(), name, [&](OSDPanelInterface* panel) {
        panel->SetVideoState(first, second);
        return true;
    });
    return Result::Ok;
}

ResultCode MobileOSDFilter::SetShowConditions(int32_t first, int32_t second)
{
    ForEachPanel([&](OSDPanelInterface* panel) { panel->SetVideoState(first, second); });
    return Result::Ok;
}

int32_t MobileOSDFilter::AutoShowAll()
{
    int32_t result = 1;
    ForEachPanel([&](OSDPanelInterface* panel) {
        // A 0 is remembered but does not end the walk, so every panel gets its request.
        if (panel->AutoShowRequest(0) == 0)
            result = 0;
    });
    return result;
}

// Unlike HidePanelOf, this ignores the panels' answers and always reaches the whole list.
ResultCode MobileOSDFilter::HideAll(int32_t finish)
{
    ForEachPanel([&](OSDPanelInterface* panel) {
        if (finish)
            panel->FinishNow();
        else
            panel->HideNow(0);
    });
    return Result::Ok;
}

// Gives the first enabled panel holding the control, or null. The reference stored in out keeps
// the panel alive after the list is replaced.
QuellarPtr<OSDPanelInterface>& MobileOSDFilter::FindPanelOf(QuellarPtr<OSDPanelInterface>& out, const char16_t* name)
{
    out = nullptr;
    ForEachPanelOf(Panels().get(), name, [&](OSDPanelInterface* panel) {
        out = QuellarPtr<OSDPanelInterface>(panel);
        return false;
    });
    return out;
}

// Host view.

ResultCode MobileOSDFilter::Subscribe(PropertyListenerInterface*, QuellarUString* name)
{
    const QuellarPtr<PropertyHostInterface> host = Host();
    return host ? host->Subscribe(this, name) : Result::Failed;
}

ResultCode MobileOSDFilter::Unsubscribe(PropertyListenerInterface*, QuellarUString* name)
{
    const QuellarPtr<PropertyHostInterface> host = Host();
    return host ? host->Unsubscribe(this, name) : Result::Failed;
}

QuellarPtr<>& MobileOSDFilter::GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString* name)
{
    // Cleared first, so that without a host the caller gets null and not an earlier value.
    out = nullptr;
    const QuellarPtr<PropertyHostInterface> host = Host();
    return host ? host->GetProperty(out, static_cast<MobileOSDFilterInterface*>(this), name) : out;
}

ResultCode MobileOSDFilter::SetProperty(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    return SendToHost(name, value, false);
}

ResultCode MobileOSDFilter::PostProperty(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    return SendToHost(name, value, true);
}

// The application answers a click by changing channels, filters and panels: never while this
// thread holds a lock of the OSD or of this filter. A property that waits for them answers 0.
ResultCode MobileOSDFilter::SendToHost(QuellarUString* name, InterfaceView* value, bool post)
{
    const QuellarPtr<PropertyHostInterface> host = Host();
    if (!host)
        return Result::Failed;
    // Shared because the call may run after this method has returned, when a local variable would
    // be gone. If it is delayed, the line below returns the initial Ok; if it runs at once, the
    // host's real answer.
    auto answer = std::make_shared<ResultCode>(Result::Ok);
    // The closure owns everything it uses, so a delayed call survives Detach and still goes to the
    // host that was current when it was made. The value is captured through ValueNow at this
    // moment, not when the call runs.
    CallsAfterUnlock::Run([answer, host, post, self = QuellarPtr<MobileOSDFilterInterface>(this),
                              keptName = QuellarPtr<QuellarUString>(name), keptValue = ValueNow(value)] {
        *answer = post ? host->PostProperty(self.get(), keptName.get(), keptValue.get())
                       : host->SetProperty(self.get(), keptName.get(), keptValue.get());
    });
    return *answer;
}

} // namespace quellar
