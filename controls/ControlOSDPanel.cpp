/*
 * Draws a skin panel as a translucent layer over video and fades it in and out. Video state and
 * the "switched" property feed UpdateShowable, which decides whether ShowPanel may start the fade.
 * The fade reports levels to OnFadeLevel, which stores their inverse in hideLevel_, and that
 * number then drives position, alpha, input and visibility answers. Render paints the panel into
 * an off-screen canvas, wraps it in an overlay layer and places it; later fade steps and moves
 * only reposition that layer. Tick advances the fade and flushes pending repaints. State is shared
 * between threads, so methods take OsdGuard, and calls out to the control services are deferred
 * until that lock is free.
 */
#include "controls/ControlOSDPanel.h"

#include "kernel/lock/OsdTreeLock.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

namespace quellar {

namespace {

// A 100-ns count back in milliseconds, as the fade defaults are derived (4000 ms gives 499
// and 999, not 500 and 1000).
int32_t TicksToMs(int64_t ticks)
{
    // Multiplying by 429496 and shifting by 32 divides by slightly more than 10,000, so exact
    // values round down by one. The product stays within 64 bits for counts up to about 24 days.
    return static_cast<int32_t>((ticks * 429496) >> 32);
}

// The attribute's text is parsed directly, without the parser's parameter expansion; value is the
// result when the attribute is absent.
int32_t ReadMs(XMLTagInterface* element, const char16_t* attribute, int32_t value)
{
    const QuellarUString* text = element->GetAttribute(attribute, -1);
    return text ? UString::ParseInt(text->text(), nullptr, nullptr) : value;
}

// Null means that the skin did not write the attribute, and callers rely on this to tell an absent
// option from a present one.
QuellarPtr<QuellarUString> ReadText(XMLTagInterface* element, SkinParserInterface* parser, const char16_t* attribute)
{
    QuellarPtr<QuellarUString> text;
    if (QuellarUString* written = element->GetAttribute(attribute, -1))
        parser->ExpandParameters(text, written, 1);
    return text;
}

// A null name matches nothing, not even another null, so two panels without a name do not count as
// equal.
bool SameText(const QuellarUString* a, const QuellarUString* b)
{
    return a && b && SameName(a, b);
}

} // namespace

// The fade --------------------------------------------------------------------------------------

void OsdPanelFade::BeforeTick() { panel_.OnBeforeFadeTick(); }

// The level counts visibility, 0 for hidden, the reverse of the panel's hideLevel_; OnFadeLevel
// does the conversion.
void OsdPanelFade::OnProgress(uint8_t, int32_t level) { panel_.OnFadeLevel(level); }

void OsdPanelFade::StartTimer() { panel_.SetFadeTimer(true); }

void OsdPanelFade::StopTimer() { panel_.SetFadeTimer(false); }

// Construction ----------------------------------------------------------------------------------

ControlOSDPanel::ControlOSDPanel()
    : OSDPanelInterface(ownRefBlock())
    , layerGroup_(new OsdLayerGroup)
    , focusName_(LiteralName(u"focus"))
{
    SetDirtyTracking(1, nullptr, nullptr, nullptr);
    // Hidden until the first fade shows the panel, and its layers with it.
    layerGroup_->SetAlpha(0);
}

// The copy takes the loaded settings, the video state and the overlay host but gets its own layer
// group. The picture, the show group, the dependents and the focus, video and movable controls are
// not taken over: those belong to the source's own tree and have to be set up again for the copy.
ControlOSDPanel::ControlOSDPanel(const ControlOSDPanel& source)
    : ControlTranslator(source)
    , OSDPanelInterface(ownRefBlock())
    , overlayHost_(source.overlayHost_)
    , layerGroup_(new OsdLayerGroup)
    , movable_(source.movable_)
    , focusName_(source.focusName_)
    , controlvideo_(source.controlvideo_)
    , singleshow_(source.singleshow_)
    , singleshowGroup_(source.singleshowGroup_)
    , depends_(source.depends_)
    , loaded_(source.loaded_)
    , noHideScreenArea_(source.noHideScreenArea_)
    , autoshow_(source.autoshow_)
    , autohide_(source.autohide_)
    , hollow_(source.hollow_)
    , showable_(source.showable_)
    , videoAttached_(source.videoAttached_)
    , videoActive_(source.videoActive_)
    , switchedOn_(source.switchedOn_)
    , showTime_(source.showTime_)
    , fadeInMs_(source.fadeInMs_)
    , fadeOutMs_(source.fadeOutMs_)
    , groundDelta_(source.groundDelta_)
    , osdScale_(source.osdScale_)
{
    SetDirtyTracking(1, nullptr, nullptr, nullptr);
    layerGroup_->SetAlpha(0);
    layerGroup_->SetOverlayHost(overlayHost_.get());
    layerGroup_->SetOsdScale(osdScale_);
    // A source that has not loaded its attributes has no fade times worth configuring;
    // LoadAttributes will do it for the copy later.
    if (source.loaded_)
        ConfigureFade();
}

ControlOSDPanel::~ControlOSDPanel()
{
    // A panel dropped while its picture is on the video takes the picture with it.
    picture_.Unplace(overlayHost_.get());
}

InterfaceView* ControlOSDPanel::QueryInterface(InterfaceId id)
{
    if (id == OSDPanelInterface::kId)
        return static_cast<OSDPanelInterface*>(this);
    return ControlTranslator::QueryInterface(id);
}

// When memory runs out the result is a null pointer, which the caller has to check.
QuellarPtr<ControlInterface>& ControlOSDPanel::Clone(QuellarPtr<ControlInterface>& out)
{
    OsdGuard guard;
    auto* copy = new (std::nothrow) ControlOSDPanel(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlOSDPanel::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    // A negative result from the base ends loading here, which leaves loaded_ unset and the fade
    // unconfigured.
    int32_t error = ControlTranslator::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    OsdGuard guard;
    // The parser's number reader insists on its attribute; the display time is optional.
    if (element->GetAttribute(u"dynamicStep", -1))
        showTime_ = parser->ReadScaledInt(element, u"dynamicStep", 4000, &error, 1) * 10'000;
    if (QuellarUString* delta = element->GetAttribute(u"groundDelta", -1))
        parser->ParseSize(&groundDelta_, delta, &error);
    autoshow_ = static_cast<uint8_t>(parser->ReadCondition(element, u"autoshow", 1, &error) != 0);
    // Autohide counts only for a panel without autoshow; when both are written, autoshow wins and
    // the autohide condition is not evaluated.
    autohide_ = static_cast<uint8_t>(!autoshow_ && parser->ReadCondition(element, u"autohide", 0, &error) != 0);
    hollow_ = static_cast<uint8_t>(parser->ReadCondition(element, u"hollow", 0, &error) != 0);
    controlvideo_ = ReadText(element, parser, u"controlvideo");
    movable_ = ReadText(element, parser, u"movable");
    // Without a display accelerator the movable controls are layers of the OSD only when the
    // skin asks for that emulation.
    if (movable_ && parser->ReadCondition(element, u"movableEmulation", 0, &error) == 0
        && !Create<DisplayAcceleratorInterface>())
        movable_ = nullptr;
    noHideScreenArea_ = static_cast<uint8_t>(parser->ReadCondition(element, u"noHideScreenArea", 0, &error) != 0);
    singleshow_ = ReadText(element, parser, u"singleshow");
    singleshowGroup_ = ReadText(element, parser, u"singleshowGroup");
    depends_ = ReadText(element, parser, u"depends");
    // The name set by the constructor, "focus", stays in force unless the skin gives another.
    if (auto focus = ReadText(element, parser, u"focus"))
        focusName_ = focus;
    // These defaults depend on showTime_, so the display time has to be read first: an eighth of
    // it for fading in, a quarter for fading out.
    fadeInMs_ = ReadMs(element, u"fadeIn", TicksToMs(showTime_ / 8));
    fadeOutMs_ = ReadMs(element, u"fadeOut", TicksToMs(showTime_ / 4));
    loaded_ = 1;
    DeclareLocalProperty(LiteralName(u"resetFocus").get());
    DeclareLocalProperty(LiteralName(u"showPanelLocal").get());
    ConfigureFade();
    return error;
}

// Times are kept in milliseconds and handed over in 100-ns units, the unit showTime_ already has.
// It runs after loading and after copying a loaded panel.
void ControlOSDPanel::ConfigureFade()
{
    fade_.Configure(showTime_, 1, fadeInMs_ * 10'000, fadeOutMs_ * 10'000, 1);
    // The panel starts hidden.
    fade_.JumpToEnd();
}

ResultCode ControlOSDPanel::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode result = ControlTranslator::LoadGeometry(element, parser);
    OsdGuard guard;
    // The search uses whatever focusName_ holds now, so a "focus" attribute has an effect only if
    // LoadAttributes ran before this.
    FindByName(focusControl_, focusName_.get(), 1);
    return result;
}

QuellarPtr<QuellarSmartArray>& ControlOSDPanel::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    OwnNames(out, {u".disabled", u".show"});
    if (out)
        out->Add(LiteralName(u"switched").get());
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlOSDPanel::CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out)
{
    // The panels inside a panel are drawn as part of it.
    out = Create<QuellarSmartArray>();
    if (out)
        out->Add(osdView());
    return out;
}

// Properties and notifications ------------------------------------------------------------------

ResultCode ControlOSDPanel::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // The children hear it while the render thread may be painting them.
    OsdGuard guard;
    if (NameIs(name, u"switched")) {
        const auto number = QueryAs<QuellarInt>(value);
        // A value that is not an integer, null included, counts as switched off.
        switchedOn_ = static_cast<uint8_t>(number && number->Get() != 0);
        UpdateShowable();
    }
    return ControlTranslator::OnPropertyChanged(name, value);
}

ResultCode ControlOSDPanel::SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    OsdGuard guard;
    // The value is ignored: setting the property at all asks for the panel to be shown, with the
    // show group's rules applied.
    if (!NameIs(name, u"showPanelLocal"))
        return ControlTranslator::SetLocalProperty(sender, name, value);
    ShowPanel(1);
    return Result::Ok;
}

ResultCode ControlOSDPanel::HoldNotifications(uint8_t on)
{
    OsdGuard guard;
    // hidden_ doubles as the wanted hold state. ComputeVideoPosition changes it without calling
    // the base, and RestoreHold later brings the base into line.
    hidden_ = on;
    return ControlTranslator::HoldNotifications(on);
}

void ControlOSDPanel::Notify(int32_t code)
{
    // The animation ticks only keep the application's timer running: the fade advances when
    // the OSD filter ticks the panel.
    if (code == 0 || code == 1)
        return;
    ControlTranslator::Notify(code);
}

void ControlOSDPanel::SetFadeTimer(bool on)
{
    const auto services = QueryAs<ControlServicesInterface>(context());
    if (!services)
        return;
    // The subscription id follows the fade's tick flag, 0 or 1, and Notify swallows both codes.
    // Subscribing and unsubscribing must compute the same id, or the subscription would stay
    // behind.
    const int32_t id = fade_.tickFlag() ? 0 : 1;
    QuellarPtr<ControlNotifyInterface> listener(notifyView());
    // The captured pointers keep the services and the panel alive until the deferred call has run.
    OsdTreeLock::Instance().Defer([services, listener, id, on] {
        if (on)
            services->Subscribe(listener.get(), id);
        else
            services->Unsubscribe(listener.get(), id);
    });
}

// Visibility ------------------------------------------------------------------------------------

int32_t ControlOSDPanel::hideLevel()
{
    OsdGuard guard;
    return hideLevel_;
}

uint8_t ControlOSDPanel::showable()
{
    OsdGuard guard;
    return showable_;
}

uint8_t ControlOSDPanel::hiding()
{
    OsdGuard guard;
    return hiding_;
}

uint8_t ControlOSDPanel::hidden()
{
    OsdGuard guard;
    return hidden_;
}

void ControlOSDPanel::OnFadeLevel(int32_t level)
{
    OsdGuard guard;
    // Level 256 gives hideLevel_ 0, fully shown, and level 0 gives 256, fully hidden. With a
    // picture already placed, only its position and alpha need to change; without one, Render has
    // to build it first.
    hideLevel_ = kHidden - level;
    if (!picture_.placement)
        Render(nullptr, 1);
    else
        PlaceAtVideoPosition();
}

void ControlOSDPanel::OnBeforeFadeTick()
{
    OsdGuard guard;
    // A panel the user is touching does not fade out.
    if (!hiding_ && Touched() && fade_.HoldPlateau())
        AutoShowRequest(0);
}

bool ControlOSDPanel::Touched()
{
    // Holding the input capture is what counts as being touched.
    return captured() != nullptr;
}

void ControlOSDPanel::UpdateShowable()
{
    OsdGuard guard;
    const uint8_t before = showable_;
    // Video must be attached and the panel switched on; besides that, either active video or
    // loaded attributes suffice. A video control, when found, then has the last word through
    // IsReceiving. The guard nests here, as callers such as SetVideoState already hold it, so the
    // lock has to be recursive.
    showable_ = static_cast<uint8_t>(videoAttached_ && switchedOn_ && (videoActive_ || loaded_));
    if (showable_ && videoControl_)
        showable_ = static_cast<uint8_t>(videoControl_->IsReceiving() != 0);
    if (before && !showable_) {
        // The fade is finished before the picture is released. In the other order the closing
        // OnFadeLevel would find no placement and, with video still attached, Render would build a
        // fresh picture for a panel that has just been switched off.
        FinishNow();
        picture_.Release(overlayHost_.get());
    }
}

// Returns 1 when the show was started and 0 when refused. A nonzero requested applies the show
// group's rules; 0 skips them, as ShowNow does.
int32_t ControlOSDPanel::ShowPanel(int32_t requested)
{
    OsdGuard guard;
    const bool fullyHidden = hideLevel_ == kHidden;
    // A panel on its way out after HideNow or FadeOut refuses to come back until it is fully
    // hidden. Callers that want to reverse the fade midway clear hiding_ first.
    bool ok = showable_ && (!hiding_ || fullyHidden);
    // An autohide panel gives way: it appears on request only while the other panels of its group
    // are hidden.
    if (ok && autohide_ && showGroup_ && requested)
        ok = showGroup_->AreOthersHidden(osdView()) == 1;
    if (!ok)
        return 0;
    hiding_ = 0;
    // The picture is built before the ramp starts, still at the hidden level, so its first
    // placement has alpha 0 and does not flash up.
    if (!picture_.placement)
        Render(nullptr, 1);
    fade_.RampTo(-1);
    if (showGroup_ && requested) {
        showGroup_->ShowExclusive(osdView());
        if (focusControl_)
            showGroup_->NotifyShown(osdView());
    }
    // Dependents go through ShowIfAllowed, so each one checks its own video state and in turn
    // shows its own dependents. Their refusals do not affect this panel's result.
    if (dependents_) {
        for (int32_t index = 0; index < dependents_->Count(); ++index) {
            if (auto dependent = QueryAs<OSDPanelInterface>(dependents_->GetBuffer()[index]))
                dependent->ShowIfAllowed(0);
        }
    }
    // Runs once per appearance, not when a visible panel is merely kept up. Moving hideLevel_ from
    // 256 to 255 at once makes a second call before the first tick see the panel as no longer
    // fully hidden.
    if (fullyHidden) {
        hideLevel_ = kHidden - 1;
        ControlBody::SetProperty(listenerView(), LiteralName(u"resetFocus").get(), nullptr);
        if (host() && name()) {
            UStringPtr showed;
            // For a panel named "info" the host receives the property "info.showed" with the panel
            // itself as the value.
            UString::ConcatText(showed, name(), u".showed");
            host()->SetProperty(listenerView(), showed.get(), controlView());
        }
    }
    return 1;
}

// The result is the reverse of ShowPanel's: 0 means shown, 1 means refused. The argument is not
// used.
int32_t ControlOSDPanel::ShowIfAllowed(int32_t)
{
    OsdGuard guard;
    UpdateShowable();
    return showable_ && ShowPanel(1) == 1 ? 0 : 1;
}

// A panel without autoshow refuses with 1. With a show group the group decides and its answer is
// passed on; callers take 0 for success.
int32_t ControlOSDPanel::AutoShowRequest(int32_t argument)
{
    OsdGuard guard;
    if (!autoshow_)
        return 1;
    if (!showGroup_)
        return ShowIfAllowed(argument);
    return showGroup_->RequestShow(osdView());
}

ResultCode ControlOSDPanel::ShowNow()
{
    OsdGuard guard;
    // Clearing hiding_ lets ShowPanel turn round a fade-out that is still running. The group is
    // neither asked nor told.
    hiding_ = 0;
    ShowPanel(0);
    return Result::Ok;
}

int32_t ControlOSDPanel::ReleaseHiding()
{
    OsdGuard guard;
    // Like ShowNow, this lifts a requested fade-out, but it refreshes showable_ first and shows
    // the panel under the group's rules.
    hiding_ = 0;
    return ShowIfAllowed(0);
}

ResultCode ControlOSDPanel::HideNow(int32_t)
{
    OsdGuard guard;
    // Unlike FadeOut, this also has the group hide the panel's subgroup.
    if (showGroup_)
        showGroup_->HideSubgroupOf(osdView());
    hiding_ = 1;
    fade_.Release();
    return Result::Ok;
}

ResultCode ControlOSDPanel::FadeOut()
{
    OsdGuard guard;
    // hiding_ is set before the release so that OnBeforeFadeTick no longer holds the panel up,
    // even while the user is touching it.
    hiding_ = 1;
    fade_.Release();
    return Result::Ok;
}

ResultCode ControlOSDPanel::FinishNow()
{
    OsdGuard guard;
    // JumpToEnd only moves the fade's state; the Tick after it is what reports the new level.
    fade_.JumpToEnd();
    fade_.Tick();
    // A tick reports only a change of level: a panel shown a moment ago still stands at the
    // 255 its show set, while the fade already stood at 0.
    if (hideLevel_ != kHidden - fade_.GetLevel())
        OnFadeLevel(fade_.GetLevel());
    return Result::Ok;
}

ResultCode ControlOSDPanel::OnGroupPanelShown(OSDPanelInterface* panel)
{
    OsdGuard guard;
    // Panels without a focus control ignore the news and stay up beside the one shown.
    if (!focusControl_ || !panel)
        return Result::Ok;
    QuellarPtr<QuellarUString> other;
    panel->GetSingleShowGroup(other);
    // Panels sharing a singleshowGroup tolerate each other. Because null names never match, a
    // panel without a group fades out for whichever panel is reported.
    if (!SameText(other.get(), singleshowGroup_.get()))
        FadeOut();
    return Result::Ok;
}

ResultCode ControlOSDPanel::SetVideoState(int32_t attached, int32_t active)
{
    OsdGuard guard;
    videoAttached_ = static_cast<uint8_t>(attached != 0);
    videoActive_ = static_cast<uint8_t>(active != 0);
    UpdateShowable();
    return Result::Ok;
}

int32_t ControlOSDPanel::IsSwitchedOn()
{
    OsdGuard guard;
    return switchedOn_;
}

int32_t ControlOSDPanel::IsHidden()
{
    OsdGuard guard;
    // Counts as hidden from the moment a fade-out is requested, though the panel is still being
    // drawn; IsFullyHidden waits for the end of the fade.
    return hideLevel_ >= kHidden || hiding_ ? 1 : 0;
}

int32_t ControlOSDPanel::IsFullyHidden()
{
    OsdGuard guard;
    return hideLevel_ >= kHidden ? 1 : 0;
}

QuellarPtr<QuellarUString>& ControlOSDPanel::GetSingleShow(QuellarPtr<QuellarUString>& out)
{
    return out = singleshow_;
}

QuellarPtr<QuellarUString>& ControlOSDPanel::GetSingleShowGroup(QuellarPtr<QuellarUString>& out)
{
    return out = singleshowGroup_;
}

QuellarPtr<QuellarUString>& ControlOSDPanel::GetDepends(QuellarPtr<QuellarUString>& out)
{
    return out = depends_;
}

ResultCode ControlOSDPanel::SetShowGroup(OSDPanelGroupInterface* group)
{
    OsdGuard guard;
    showGroup_ = QuellarPtr<OSDPanelGroupInterface>(group);
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& ControlOSDPanel::GetDependents(QuellarPtr<QuellarSmartArray>& out)
{
    OsdGuard guard;
    return out = dependents_;
}

ResultCode ControlOSDPanel::SetDependents(QuellarSmartArray* panels)
{
    // The old array is declared outside the guarded block, so its last reference goes after the
    // lock has been let go and panel destructors do not run under this guard.
    QuellarPtr<QuellarSmartArray> dropped;
    {
        OsdGuard guard;
        dropped = std::exchange(dependents_, QuellarPtr<QuellarSmartArray>(panels));
    }
    return Result::Ok;
}

// Focus and the hold ----------------------------------------------------------------------------

QuellarPtr<QuellarSmartArray>& ControlOSDPanel::GetFocusItems(QuellarPtr<QuellarSmartArray>& out)
{
    OsdGuard guard;
    // A panel that is fading out on request already offers no focus items, so focus cannot land on
    // something about to vanish.
    if (IsHidden()) {
        out = nullptr;
        return out;
    }
    return ControlTranslator::GetFocusItems(out);
}

QuellarPtr<FocusGroupInterface>& ControlOSDPanel::GetFocusGroup(QuellarPtr<FocusGroupInterface>& out)
{
    OsdGuard guard;
    // Null when there is no focus control or when it does not act as a focus group.
    out = focusControl_ ? QueryAs<FocusGroupInterface>(focusControl_) : nullptr;
    return out;
}

void ControlOSDPanel::RestoreHold()
{
    OsdGuard guard;
    // Brings the base's hold in line with hidden_, which may have changed during a fade. Doing
    // nothing when they already agree avoids holding or releasing twice.
    if (hidden_ != holding())
        HoldNotifications(hidden_);
    PostUpdateSubFocuses();
}

// Input -----------------------------------------------------------------------------------------

int32_t ControlOSDPanel::AcceptsInput()
{
    if (hideLevel_ <= 0)
        return 1;
    // A fading panel is still drawn by the overlay at its level, and a tap on one of its buttons
    // must reach that button, not merely bring the panel back: the user aimed at what they saw.
    // Whatever the overlay reports of itself does not change what is on the screen.
    return hideLevel_ < kHidden && overlayHost_ ? 1 : 0;
}

int32_t ControlOSDPanel::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    OsdGuard guard;
    if (!showable_)
        return 0;
    // These two types go to the focus control alone, and not to a panel that is fully hidden or
    // fading out on request. An event it takes keeps the panel up.
    if (type == 7 || type == 8) {
        if (hideLevel_ > kHidden - 1 || !focusControl_ || hiding_)
            return 0;
        const int32_t result = focusControl_->Input(x, y, type, flags);
        if (result != 0)
            ShowPanel(1);
        return result;
    }
    // This type never reaches the controls; it only keeps a panel with noHideScreenArea up, and it
    // cannot bring back a fully hidden one.
    if (type == 9) {
        if (!noHideScreenArea_ || hideLevel_ > kHidden - 1)
            return 0;
        ShowPanel(1);
        return kTaken;
    }
    if (AcceptsInput()) {
        const int32_t result = ControlTranslator::Input(x, y, type, flags);
        // A press taken by the panel ends a requested fade-out as well: the user is using what is
        // still drawn, and the next tap (Play after Pause) must find it up.
        if (result != 0 && type == 3)
            hiding_ = 0;
        // hiding_ must be cleared before this call, or ShowPanel would refuse a panel at, say,
        // level 100 of its fade-out. Type 6 is a probe and must not prolong the display.
        if (result != 0 && type != 6)
            ShowPanel(1);
        return result;
    }
    return HiddenInput(x, y, type, flags);
}

// Reached when AcceptsInput said no: the panel is fully hidden, or partly faded with no overlay
// host. The result is the probe's answer if the panel could be shown, and 0 otherwise, so a
// refused event counts as not taken.
int32_t ControlOSDPanel::HiddenInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // Only a probe, so that the control under the point never gets the event.
    if (hideLevel_ < kHidden) {
        if (type == 6)
            return 0;
        const int32_t probe = ControlTranslator::Input(x, y, 6, 0);
        if (probe == 0)
            return 0;
        return ShowPanel(1) == 1 ? probe : 0;
    }
    // From fully hidden, only a press brings up an autoshow panel, and not one carrying the 0x100
    // flag.
    if (!autoshow_ || (flags & 0x100) || type != 3)
        return 0;
    const int32_t probe = ControlTranslator::Input(x, y, 6, 0);
    if (probe == 0)
        return 0;
    return AutoShowRequest(0) == 0 ? probe : 0;
}

// Geometry and invalidation ---------------------------------------------------------------------

ResultCode ControlOSDPanel::SetHost(ControlHostInterface* host)
{
    const ResultCode result = ControlTranslator::SetHost(host);
    // Declared before the guard and so destroyed after it: the video control's reference is
    // dropped once this guard has let go of the lock.
    QuellarPtr<ControlVideoInterface> dropped;
    OsdGuard guard;
    if (!host) {
        // The fade's timer subscription holds the panel: a panel taken out of the tree ends its
        // cycle and lets go of it.
        FinishNow();
        SetLayoutFlag(nullptr, 1, 1);
        ReleaseMovables();
        dropped = std::move(videoControl_);
        return result;
    }
    AccelerateMovables();
    // The search is repeated on each attachment until the control is found. UpdateShowable
    // consults it from then on, and its offset has to follow the panel's corner.
    if (controlvideo_ && !videoControl_) {
        QuellarPtr<ControlInterface> found;
        FindByName(found, controlvideo_.get(), 1);
        videoControl_ = QueryAs<ControlVideoInterface>(found);
        if (videoControl_)
            videoControl_->SetOffset(rect().left, rect().top);
    }
    return result;
}

void ControlOSDPanel::AccelerateMovables()
{
    // A non-null movables_, even an empty array, means the work is done; ReleaseMovables resets it
    // so that the next attachment starts over.
    if (!movable_ || movables_)
        return;
    movables_ = Create<QuellarSmartArray>();
    if (!movables_)
        return;
    const std::u16string_view names(movable_->text(), static_cast<size_t>(movable_->length()));
    QuellarPtr<AcceleratorInterface> previous;
    size_t start = 0;
    // For "a,b" the passes cover 0 to 1 and 2 to 3, then start becomes 4, past the size of 3, and
    // the loop ends. Spaces are not trimmed, so "a, b" looks for " b". Names that are not found,
    // or are not accelerators, are skipped.
    while (start <= names.size()) {
        const size_t end = std::min(names.find(u',', start), names.size());
        QuellarPtr<ControlInterface> found;
        FindByName(found, LiteralName(std::u16string(names.substr(start, end - start)).c_str()).get(), 1);
        if (auto accelerated = QueryAs<AcceleratorInterface>(found)) {
            accelerated->SetAcceleratorSource(osdView());
            movables_->Add(accelerated.get());
            // A movable that rebuilds its layer rebuilds the next one's over it.
            if (previous)
                previous->SetAcceleratorListener(accelerated.get());
            previous = accelerated;
        }
        start = end + 1;
    }
}

void ControlOSDPanel::ReleaseMovables()
{
    for (int32_t index = 0; movables_ && index < movables_->Count(); ++index) {
        if (auto accelerated = QueryAs<AcceleratorInterface>(movables_->GetBuffer()[index]))
            accelerated->SetAcceleratorSource(nullptr);
    }
    movables_ = nullptr;
}

QuellarPtr<QuellarSmartArray> ControlOSDPanel::movables()
{
    OsdGuard guard;
    return movables_;
}

ResultCode ControlOSDPanel::OnResized(const Rect* newRect, const Rect* oldRect)
{
    OsdGuard guard;
    // The canvases were made at the old width and height, so the picture is thrown away and the
    // Render below makes one of the new size.
    picture_.Release(overlayHost_.get());
    const ResultCode result = ControlTranslator::OnResized(newRect, oldRect);
    UpdateVisibleRect();
    Render(nullptr, 1);
    return result;
}

ResultCode ControlOSDPanel::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    OsdGuard guard;
    const ResultCode result = ControlTranslator::OnMoved(newRect, oldRect);
    UpdateVisibleRect();
    // A move leaves the pixels as they are, so an existing picture is only repositioned.
    if (!picture_.placement)
        Render(nullptr, 1);
    else
        PlaceAtVideoPosition();
    if (videoControl_)
        videoControl_->SetOffset(rect().left, rect().top);
    return result;
}

// Marks work for the next Tick, which flushes the collected areas instead of each change rendering
// on its own.
ResultCode ControlOSDPanel::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    OsdGuard guard;
    dirtyPending_ = 1;
    return ControlTranslator::InvalidateRect(child, rect);
}

ResultCode ControlOSDPanel::InvalidateArea(const Rect* rect, ControlInterface*, int32_t flag)
{
    Render(rect, flag);
    return Result::Ok;
}

// The overlay -----------------------------------------------------------------------------------

ResultCode ControlOSDPanel::AttachOverlay(OSDFilterInterface* overlay)
{
    OsdGuard guard;
    overlayHost_ = QuellarPtr<OSDFilterInterface>(overlay);
    // The layer group needs the host before the movables rebuild below, as their layers cannot
    // exist without one.
    layerGroup_->SetOverlayHost(overlay);
    SetLayoutFlag(host().get(), layoutFlag(), 1);
    // A movable that went offscreen before there was a host has no layer yet; the first one's
    // rebuild reaches the others through their chain.
    if (overlay && movables_ && movables_->Count() > 0) {
        if (auto first = QueryAs<AcceleratorInterface>(movables_->GetBuffer()[0]))
            first->RebuildAccelerated(0);
    }
    return Result::Ok;
}

ResultCode ControlOSDPanel::DetachOverlay()
{
    OsdGuard guard;
    // Taking the picture off needs the host it was placed on, so this comes before overlayHost_ is
    // cleared. With the surface gone, the next Render makes a new layer from the host attached by
    // then.
    picture_.Unplace(overlayHost_.get());
    picture_.surface = nullptr;
    picture_.scaledSurface = nullptr;
    // The overlay layer stays until the next render replaces it: nothing uses it meanwhile.
    overlayHost_ = nullptr;
    return Result::Ok;
}

ResultCode ControlOSDPanel::ReleaseOverlay()
{
    OsdGuard guard;
    picture_.Release(overlayHost_.get());
    return Result::Ok;
}

ResultCode ControlOSDPanel::Tick()
{
    OsdGuard guard;
    fade_.Tick();
    // Without a host the mark stays set, so the changes are flushed once an overlay is attached.
    if (dirtyPending_ && overlayHost_) {
        ControlTranslator::FlushDirty();
        dirtyPending_ = 0;
    }
    return Result::Ok;
}

void ControlOSDPanel::Reposition()
{
    OsdGuard guard;
    if (!picture_.placement)
        Render(nullptr, 1);
    else
        PlaceAtVideoPosition();
    if (videoControl_)
        videoControl_->SetOffset(rect().left, rect().top);
}

// Callers must have checked that a placement exists. Besides the position, this updates the alpha
// and hidden_ through ComputeVideoPosition.
void ControlOSDPanel::PlaceAtVideoPosition()
{
    const Point point = ComputeVideoPosition(picture_.layer.get());
    picture_.placement->SetPosition(point.x, point.y);
}

ResultCode ControlOSDPanel::SetOsdScale(const int32_t* scale)
{
    OsdGuard guard;
    // A null or unchanged scale keeps the picture. Otherwise it is released, since the scaled
    // canvas was made for the old factor; the next Render builds a new one.
    if (scale && *scale != osdScale_) {
        osdScale_ = *scale;
        layerGroup_->SetOsdScale(osdScale_);
        picture_.Release(overlayHost_.get());
    }
    return Result::Ok;
}

QuellarPtr<LayerManagerInterface>& ControlOSDPanel::GetLayerGroup(QuellarPtr<LayerManagerInterface>& out)
{
    OsdGuard guard;
    return out = QuellarPtr<LayerManagerInterface>(layerGroup_.get());
}

// dirty is in screen coordinates and null means the whole panel. With paint 0 the area is cleared
// but left blank. Nothing happens without a host or attached video.
void ControlOSDPanel::Render(const Rect* dirty, int32_t paint)
{
    OsdGuard guard;
    if (!overlayHost_ || !videoAttached_)
        return;
    // A hollow panel has no picture of its own, but its layer group still needs the alpha and its
    // listeners the hidden state. As it never gets a placement, its fade steps keep coming through
    // here.
    if (hollow_) {
        ComputeVideoPosition(picture_.layer.get());
        return;
    }
    const Rect r = rect();
    const int32_t width = Width(r);
    const int32_t height = Height(r);
    bool everything = false;
    if (!picture_.surface) {
        auto canvas = Create<CanvasInterface>();
        if (!canvas || canvas->Create(width, height, 1, nullptr, 0) != 0)
            return;
        picture_.surface = canvas;
        if (osdScale_ != kScaleOne) {
            picture_.scaledSurface = osd::MakeScaledCanvas(width, height, osdScale_);
            if (!picture_.scaledSurface)
                return;
        }
        // A new canvas needs a new layer, and it is empty, so a partial dirty rectangle must not
        // limit this first painting.
        picture_.layer = nullptr;
        everything = true;
    }
    Rect clip{0, 0, 0, 0};
    picture_.surface->GetClip(&clip);
    Rect area = clip;
    if (dirty && !everything && !picture_.scaledSurface) {
        // With the panel at (100, 50), a dirty corner at (120, 60) becomes (20, 10) on the canvas;
        // screenArea below turns it back for Paint. When scaling, the whole canvas is repainted
        // and scaled again instead.
        const Rect local = Moved(*dirty, -r.left, -r.top);
        Rect mapped = local;
        overlayHost_->ClipToImage(&mapped, picture_.surface.get(), &local);
        area = Intersection(mapped, clip);
    }
    if (HasArea(area)) {
        const uint32_t clear = 0;
        // Clearing first keeps old pixels from showing through where the new painting is
        // translucent or draws nothing.
        picture_.surface->FillRect(area, &clear);
        if (paint) {
            const Rect screenArea = Moved(area, r.left, r.top);
            Paint(picture_.surface.get(), r.left, r.top, &screenArea);
        }
    }
    CanvasInterface* picture = picture_.surface.get();
    if (picture_.scaledSurface) {
        picture = picture_.scaledSurface.get();
        osd::DrawScaled(picture, picture_.surface.get(), width, height, osdScale_);
        // From here on area is in the scaled canvas's pixels, which is what Redraw must be given
        // for this picture.
        picture_.scaledSurface->GetClip(&area);
    }
    if (!picture_.layer) {
        QuellarPtr<> made;
        overlayHost_->CreateLayer(made, picture, nullptr, 1);
        picture_.layer = QueryAs<OSDLayerInterface>(made);
        if (!picture_.layer)
            return;
        // Video windows inside the panel draw to its layer, so they are pointed at the new one
        // whenever it is replaced.
        QuellarPtr<QuellarSmartArray> windows;
        CollectVideoWindows(windows);
        for (int32_t index = 0; windows && index < windows->Count(); ++index) {
            if (auto window = QueryAs<ControlVideoInterface>(windows->GetBuffer()[index]))
                window->SetTarget(picture_.layer.get());
        }
    } else if (HasArea(area)) {
        picture_.layer->Redraw(picture, area.left, area.top, area.right, area.bottom);
    }
    const Point point = ComputeVideoPosition(picture_.layer.get());
    if (!picture_.placement) {
        QuellarPtr<> made;
        overlayHost_->CreatePlacement(made, picture_.layer.get(), point.x, point.y);
        picture_.placement = QueryAs<OSDPlacementInterface>(made);
        if (picture_.placement)
            overlayHost_->AddPlacement(picture_.placement.get());
    } else {
        // The placement outlives a replaced layer, so it is given the current one each time.
        picture_.placement->SetLayer(picture_.layer.get());
        picture_.placement->SetPosition(point.x, point.y);
    }
}

// Computes more than a position: it also sets the alpha of the given layer, which may be null, and
// of the layer group, and announces a change of hidden_.
Point ControlOSDPanel::ComputeVideoPosition(OSDLayerInterface* layer)
{
    OsdGuard guard;
    Point point{rect().left, rect().top};
    const int32_t level = hideLevel_;
    int32_t alpha = 255;
    if (level >= kHidden) {
        point.x += groundDelta_.width;
        point.y += groundDelta_.height;
        alpha = 0;
    } else if (level > 0) {
        // With a groundDelta height of 64, level 128 shifts the panel by 64 * 128 / 256 = 32 at
        // alpha 128; level 256 shifts it by the full 64 at alpha 0. The panel thus slides into
        // place as it fades in.
        point.x += groundDelta_.width * level / 256;
        point.y += groundDelta_.height * level / 256;
        alpha = std::min(kHidden - level, 255);
    }
    if (layer)
        layer->SetAlpha(alpha);
    layerGroup_->SetAlpha(alpha);
    const uint8_t nowHidden = alpha == 0 ? 1 : 0;
    // Only a crossing between alpha 0 and above is announced, so the steps in the middle of a fade
    // send nothing.
    if (nowHidden != hidden_) {
        hidden_ = nowHidden;
        SendHiddenChanged();
    }
    // OSD positions are the filter's own coordinates: there is no origin to add.
    if (osdScale_ != kScaleOne)
        point = Point{osd::Scaled(point.x, osdScale_), osd::Scaled(point.y, osdScale_)};
    return point;
}

void ControlOSDPanel::SendHiddenChanged()
{
    const auto services = QueryAs<ControlServicesInterface>(context());
    const auto factory = Create<MediaEventFactoryInterface>();
    // Without services or an event factory the change goes unannounced, and it is not sent again
    // later because hidden_ already has its new value.
    if (!services || !factory)
        return;
    QuellarPtr<MediaEventInterface> event;
    factory->Command(event, kHiddenChangedCommand, controlView());
    if (!event)
        return;
    // The handler may answer at once with RestoreHold: it runs once the OSD lock is free.
    OsdTreeLock::Instance().Defer([services, event] { services->HandleEvent(event.get()); });
}

} // namespace quellar
