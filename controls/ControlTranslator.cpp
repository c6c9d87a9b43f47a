/*
 * Implements a panel that stands between its children and its host. Property names pass through
 * two banks that map inside names to outside names and back, and input is offered to a delegate,
 * open menus, the application and the children in turn. Repaints are collected by InvalidateRect,
 * merged by FlushDirty and passed to InvalidateArea, which either redraws the cache and presents
 * it on the layer or leaves the work to the base class. SetLayoutFlag switches the layer on and
 * off; moving, resizing and notifications rebuild it through DropLayer and EnsureLayer.
 */
#include "controls/ControlTranslator.h"

#include "controls/AcceleratorSource.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quellar {

namespace {

// A copied panel gets banks of its own, so aliases added to it later do not reach the source. If
// there is no bank or it cannot be cloned, a new one from MakeNameBank takes its place, because
// AddPropertyAlias uses both banks without a null test.
QuellarPtr<BankInterface> CopyOf(BankInterface* bank)
{
    QuellarPtr<> copy;
    if (bank)
        bank->Clone(copy, 0);
    const auto typed = QueryAs<BankInterface>(copy);
    return typed ? typed : MakeNameBank();
}

} // namespace

// PanelInputEvent ---------------------------------------------------------------------------------

InterfaceView* PanelInputEvent::QueryInterface(InterfaceId id)
{
    if (id == PanelInputEventInterface::kId || id == kAnyInterfaceId)
        return static_cast<PanelInputEventInterface*>(this);
    return nullptr;
}

Point* PanelInputEvent::GetPoint(Point* out)
{
    if (out)
        *out = point_;
    return out;
}

// Packs two unrelated numbers into one Point: x carries the event type and y the flags.
Point* PanelInputEvent::GetTypeAndFlags(Point* out)
{
    if (out)
        *out = Point{type_, flags_};
    return out;
}

// The value set here becomes the return value of ReportInput; a nonzero one keeps the input from
// going further.
ResultCode PanelInputEvent::SetHandled(int32_t handled)
{
    handled_ = handled;
    return Result::Ok;
}

void PanelInputEvent::Fill(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    point_ = Point{x, y};
    type_ = type;
    flags_ = flags;
    // Event objects are reused, so the answer to the previous input must be cleared or it would
    // count for this one.
    handled_ = 0;
}

// Construction --------------------------------------------------------------------------------

ControlTranslator::ControlTranslator()
    : PanelInterface(ownRefBlock())
    , SwitcherInterface(ownRefBlock())
    , AcceleratorInterface(ownRefBlock())
    , PictureChangeListenerInterface(ownRefBlock())
    , openMenus_(Create<QuellarSmartArray>())
    , outerToInner_(MakeNameBank())
    , innerToOuter_(MakeNameBank())
{
}

// Copies the configuration and the input delegate but not the working state: the layer, its
// manager, the cache, the connected texture and the list target start empty in the copy.
ControlTranslator::ControlTranslator(const ControlTranslator& source)
    : ControlBody(source)
    , PanelInterface(ownRefBlock())
    , SwitcherInterface(ownRefBlock())
    , AcceleratorInterface(ownRefBlock())
    , PictureChangeListenerInterface(ownRefBlock())
    , inputDelegate_(source.inputDelegate_)
    , contains_(source.contains_)
    , minSize_(source.minSize_)
    , arrange_(source.arrange_)
    , outerToInner_(CopyOf(source.outerToInner_.get()))
    , innerToOuter_(CopyOf(source.innerToOuter_.get()))
    , forwardProperties_(source.forwardProperties_)
    , forceAlpha_(source.forceAlpha_)
    , forceAlphaRelative_(source.forceAlphaRelative_)
    , reportInput_(source.reportInput_)
    , activeProperties_(source.activeProperties_)
    , transparent_(source.transparent_)
    , translateFocus_(source.translateFocus_)
    , hitTest_(source.hitTest_)
    , accelerated_(source.accelerated_)
    , offscreen_(source.offscreen_)
    , layerClip_(source.layerClip_)
    , accelSize_(source.accelSize_)
    , accelTexture_(source.accelTexture_)
{
    // Tracking stays switched on in the copy, but with an empty list, since the pending areas
    // belong to the source.
    if (source.dirty_)
        dirty_.emplace();
    // The copy's open menus are its own clones of the source's.
    MapChildList(openMenus_, source.openMenus_.get(), const_cast<ControlTranslator*>(&source));
    if (!openMenus_)
        openMenus_ = Create<QuellarSmartArray>();
}

ControlTranslator::~ControlTranslator()
{
    // The layer belongs to the manager's screen: it must not outlive the panel.
    if (accelerated_)
        SetLayoutFlag(host().get(), 1, 0);
}

// A query for the list selection interface is answered with the panel view; the list calls made
// through it go on to ListTarget.
InterfaceView* ControlTranslator::QueryInterface(InterfaceId id)
{
    if (id == AcceleratorInterface::kId)
        return static_cast<AcceleratorInterface*>(this);
    if (id == PictureChangeListenerInterface::kId)
        return static_cast<PictureChangeListenerInterface*>(this);
    if (id == PanelInterface::kId || id == ListSelectionInterface::kId)
        return static_cast<PanelInterface*>(this);
    if (id == SwitcherInterface::kId)
        return static_cast<SwitcherInterface*>(this);
    return ControlBody::QueryInterface(id);
}

QuellarPtr<ControlInterface>& ControlTranslator::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlTranslator(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode ControlTranslator::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = ControlBody::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    if (QuellarUString* contains = element->GetAttribute(u"contains", -1))
        parser->ExpandParameters(contains_, contains, 1);
    // The present value is handed in as the fallback for both keywords, so a value that came from
    // a style can survive an element that does not name one.
    arrange_ = DecodeKeyword(element->GetAttribute(u"arrange", -1),
        {{u"left", Left}, {u"right", Right}, {u"top", Top}, {u"bottom", Bottom}, {u"topright", TopRight},
            {u"topleft", TopLeft}, {u"bottomright", BottomRight}, {u"bottomleft", BottomLeft}},
        arrange_);
    hitTest_ = DecodeKeyword(element->GetAttribute(u"hittest", -1),
        {{u"none", 0}, {u"client", 1}, {u"drag", 2}, {u"topleft", 3}, {u"top", 4}, {u"topright", 5}, {u"right", 6},
            {u"bottomright", 7}, {u"bottom", 8}, {u"bottomleft", 9}, {u"left", 10}},
        hitTest_);
    forceAlphaRelative_ = static_cast<uint8_t>(parser->ReadCondition(element, u"forceAlphaRelative", 1, &error) != 0);
    // The default of -1 means no forced alpha, since Paint applies values from 1 upwards.
    forceAlpha_ = parser->ReadPercent(element, u"forceAlpha", -1, &error);
    transparent_ = static_cast<uint8_t>(parser->ReadCondition(element, u"transparent", 0, &error) != 0);
    translateFocus_ = static_cast<uint8_t>(parser->ReadCondition(element, u"translateFocus", 0, &error) != 0);
    if (const QuellarUString* accelerated = element->GetAttribute(u"accelerated", -1))
        accelerated_ = UString::ParseInt(accelerated->text(), nullptr, nullptr);
    activeProperties_ = static_cast<uint8_t>(parser->ReadCondition(element, u"activeProperties", 0, &error) != 0);
    if (QuellarUString* minSize = element->GetAttribute(u"minSize", -1))
        parser->ParseSize(&minSize_, minSize, &error);
    if (accelerated_) {
        // Without a display accelerator the panel paints as any other.
        const auto accelerator = Create<DisplayAcceleratorInterface>();
        if (!accelerator)
            accelerated_ = 0;
        else if (accelerator->GetCapabilities() & DisplayAcceleratorInterface::kAcceleratedPanels) {
            if (QuellarUString* size = element->GetAttribute(u"accelSize", -1))
                parser->ParseSize(&accelSize_, size, &error);
            accelTexture_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"accelTexture", -1));
            // A 1 by 1 size stands in until the texture's picture is known. Being positive, it
            // already selects the layout that fills the cache, and RefreshPictureSize later puts
            // the real size in its place.
            if (accelTexture_ && accelTexture_->length() > 0)
                accelSize_ = Size{1, 1};
        }
    }
    return error;
}

QuellarPtr<QuellarSmartArray>& ControlTranslator::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    // Unlike a plain body, a panel watches no name of its own.
    out = nullptr;
    return out;
}

// Geometry ------------------------------------------------------------------------------------

Rect ControlTranslator::WorkingRect(const Rect& rect) const
{
    // Grows the rectangle to the minimum size while the top left corner stays put. With a minimum
    // width of 80, a panel from 10 to 60 is laid out from 10 to 90.
    return Rect{rect.left, rect.top, rect.left + std::max(minSize_.width, Width(rect)),
        rect.top + std::max(minSize_.height, Height(rect))};
}

// The base class lays out children from the stored rectangle, so the enlarged one is stored for
// the duration of the step and the real one is put back afterwards. The caller's rect must not
// refer to the stored rectangle, or the real size would be lost at the first store.
template<typename Step>
ResultCode ControlTranslator::WithWorkingRect(const Rect& rect, Step step)
{
    const Rect working = WorkingRect(rect);
    StoreRect(working);
    const ResultCode result = step(working);
    StoreRect(rect);
    return result;
}

ResultCode ControlTranslator::SetRect(const Rect* rect, int32_t flag)
{
    if (!rect)
        return Result::InvalidArgument;
    const Rect working = WorkingRect(*rect);
    const ResultCode result = ControlBody::SetRect(&working, flag);
    // The real rectangle has to be back before UpdateVisibleRect, which would otherwise work from
    // the enlarged one.
    StoreRect(*rect);
    UpdateVisibleRect();
    return result;
}

ResultCode ControlTranslator::OnResized(const Rect* newRect, const Rect* oldRect)
{
    // Runs before the test below because the cache size may depend on the new box.
    RefreshPictureSize();
    if (accelSize_.width > 0) {
        // The children fill the cache, of which the panel shows its own size.
        const Rect area{newRect->left, newRect->top, newRect->left + accelSize_.width, newRect->top + accelSize_.height};
        QuellarPtr<QuellarSmartArray> children;
        GetChildren(children);
        for (int32_t index = 0; children && index < children->Count(); ++index) {
            QuellarPtr<> held;
            if (const auto child = QueryAs<ControlInterface>(children->GetAt(held, index))) {
                Rect placed{0, 0, 0, 0};
                child->CalcRect(&placed, &area);
                child->SetRect(&placed, layoutFlag());
            }
        }
        // Rebuilding comes after the children are placed, since it repaints the whole cache from
        // their positions. This branch does not call the base class, whose layout would use the
        // panel's size instead of the cache's.
        return RebuildAccelerated(0);
    }
    const ResultCode result =
        WithWorkingRect(*newRect, [&](const Rect& working) { return ControlBody::OnResized(&working, oldRect); });
    if (accelerated_)
        RebuildAccelerated(0);
    return result;
}

ResultCode ControlTranslator::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    const ResultCode result =
        WithWorkingRect(*newRect, [&](const Rect& working) { return ControlBody::OnMoved(&working, oldRect); });
    if (!accelerated_)
        return result;
    // A moved layer repaints nothing: the layer moves and the pending repaints with it.
    DropLayer(1, 0);
    // With force 0, an existing layer is left without a repaint. A layer is created here if the
    // move brought the panel into the manager's area, and that one is painted at once.
    EnsureLayer(0, 0);
    if (layer_)
        layer_->SetPosition(newRect->left, newRect->top, 1);
    // Pending areas are kept in the same coordinates as the panel, so they need the same shift: if
    // the panel moves from left 10 to 30, an area from 15 to 25 becomes 35 to 45.
    if (dirty_) {
        for (Rect& area : *dirty_)
            area = Moved(area, newRect->left - oldRect->left, newRect->top - oldRect->top);
    }
    return result;
}

Rect* ControlTranslator::CalcRect(Rect* out, const Rect* parent)
{
    // Without a "contains" name the base rectangle stands. With one, it is widened by the
    // preferred size of that child.
    if (!ControlBody::CalcRect(out, parent) || !parent || !contains_)
        return out;
    // A negative size means not measured yet, the state CheckContains restores. It is set to zero
    // before the search, so a child that is not found adds nothing and is not looked up again on
    // each layout.
    if (containedSize_.width < 0 || containedSize_.height < 0) {
        containedSize_ = Size{0, 0};
        QuellarPtr<ControlInterface> contained;
        if (FindByName(contained, contains_.get(), 1))
            contained->GetPrefSize(&containedSize_);
    }
    const int32_t width = containedSize_.width;
    const int32_t height = containedSize_.height;
    // The side named by arrange_ stays fixed and the opposite one moves outwards. With a rectangle
    // from 100 to 100 and a width of 40, Left gives 100 to 140 and Right gives 60 to 100.
    switch (arrange_) {
    case Left: out->right += width; break;
    case Right: out->left -= width; break;
    case Top: out->bottom += height; break;
    case Bottom: out->top -= height; break;
    case TopRight: out->left -= width; out->bottom += height; break;
    case TopLeft: out->right += width; out->bottom += height; break;
    case BottomRight: out->left -= width; out->top -= height; break;
    case BottomLeft: out->right += width; out->top -= height; break;
    default: break;
    }
    return out;
}

Rect* ControlTranslator::GetContentRect(Rect* out)
{
    if (accelerated_ && out) {
        *out = rect();
        return out;
    }
    // An empty content rectangle from the base class is replaced by the whole panel.
    if (ControlBody::GetContentRect(out) && !HasArea(*out))
        *out = rect();
    return out;
}

ResultCode ControlTranslator::SetPlacement(const ControlAnchor* topLeft, const ControlAnchor* bottomRight,
    int32_t prefWidth, int32_t prefHeight)
{
    if (!topLeft || !bottomRight)
        return Result::InvalidArgument;
    SetAnchors(*topLeft, *bottomRight);
    const Size preferred{prefWidth, prefHeight};
    ControlBody::SetPrefSize(&preferred);
    return Result::Ok;
}

// Hosts ---------------------------------------------------------------------------------------

ResultCode ControlTranslator::SetHost(ControlHostInterface* host)
{
    if (host)
        ConnectTexture();
    // These steps come before the base call because they need the old host: CloseMenus sends it a
    // property at the end. Clearing the layout state also takes down the layer of an accelerated
    // panel.
    if (!host) {
        CloseMenus();
        SetLayoutFlag(nullptr, 1, 0);
        DisconnectTexture();
    }
    return ControlBody::SetHost(host);
}

int32_t ControlTranslator::AttachHost(ControlHostInterface* host)
{
    const int32_t changed = ControlBody::AttachHost(host);
    // The children's values keep arriving after the panel moved to another host.
    if (activeProperties_ && host)
        SubscribeChildNamesAt(host);
    return changed;
}

// Input ---------------------------------------------------------------------------------------

int32_t ControlTranslator::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // A result of 0 means nobody has answered yet, and each stage runs on that condition. A
    // transparent panel stops after its delegate, so its own handling and its children are not
    // asked.
    int32_t result = 0;
    if (inputDelegate_) {
        result = inputDelegate_->Input(x, y, type, flags);
        const char16_t* suffix = type == InputEventType::Press ? u".click"
            : type == InputEventType::SecondTap                ? u".doubleClick"
            : type == InputEventType::Release                  ? u".up"
                                                               : nullptr;
        // A press, second tap or release that the delegate left unanswered is reported to the host
        // under the panel's name. A panel named "logo" sends "logo.click" for a press. This does
        // not change the result, so the input still goes on below.
        if (result == 0 && (flags & 1) && host() && name() && suffix) {
            UStringPtr property;
            UString::ConcatText(property, name(), suffix);
            host()->SetProperty(listenerView(), property.get(), nullptr);
        }
    }
    if (transparent_)
        return result;
    if (result == 0)
        result = InputUndelegated(x, y, type, flags);
    // While a menu is open, a request for another context menu is swallowed as taken.
    if (result == kContextMenuRequest && HasOpenMenu())
        return kInputTaken;
    return result;
}

int32_t ControlTranslator::InputUndelegated(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const Rect& area = rect();
    // The right and bottom edges lie outside the test. The answer is the keyword's code added to
    // the base value, so "drag" gives kHitTestBase + 2; code 0 leaves the probe to the later
    // steps.
    if (type == InputEventType::Probe && hitTest_ != 0 && x >= area.left && x < area.right && y >= area.top
        && y < area.bottom)
        return kHitTestBase + hitTest_;
    if (type == InputEventType::Press && HasOpenMenu()) {
        bool inside = false;
        // Each open menu is probed until one claims the point. A press outside them all closes the
        // menus and counts as taken, so it does not also act on what lies beneath.
        for (int32_t index = 0; index < openMenus_->Count() && !inside; ++index) {
            QuellarPtr<> held;
            if (const auto menu = QueryAs<ControlInterface>(openMenus_->GetAt(held, index)))
                inside = menu->Input(x, y, InputEventType::Probe, 0) != 0;
        }
        if (!inside) {
            CloseMenus();
            return kInputTaken;
        }
    }
    if (reportInput_) {
        if (const int32_t handled = ReportInput(x, y, type, flags))
            return handled;
    }
    if (const int32_t answer = OfferKeyToChildren(x, y, type, flags))
        return answer;
    return ControlBody::Input(x, y, type, flags);
}

int32_t ControlTranslator::ReportInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // The application may keep the last event; only one nobody else holds is filled again.
    if (!lastInputEvent_ || lastInputEvent_->referenceCount() > 1)
        lastInputEvent_ = QuellarPtr<PanelInputEvent>(new (std::nothrow) PanelInputEvent);
    if (!lastInputEvent_)
        return 0;
    lastInputEvent_->Fill(x, y, type, flags);
    // The property name is built once and kept until SetProperty clears it. Without a panel name
    // the bare "blockedAction" is used.
    if (!blockedActionName_) {
        if (name()) {
            UString::ConcatText(blockedActionName_, name(), u".blockedAction");
        } else {
            blockedActionName_ = LiteralName(u"blockedAction");
        }
    }
    if (host()) {
        // The event lives on while the host delivers it, even when a listener replaces it.
        const QuellarPtr<PanelInputEvent> event = lastInputEvent_;
        host()->SetProperty(listenerView(), blockedActionName_.get(), static_cast<PanelInputEventInterface*>(event.get()));
        // The answer is read from the local reference, because a listener that causes another
        // input may have replaced lastInputEvent_ meanwhile.
        return event->handled();
    }
    return lastInputEvent_->handled();
}

ResultCode ControlTranslator::SetInputDelegate(InputTargetInterface* delegate)
{
    inputDelegate_ = QuellarPtr<InputTargetInterface>(delegate);
    return Result::Ok;
}

// Painting ------------------------------------------------------------------------------------

ResultCode ControlTranslator::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    // The delegate, or the layer, shows the panel's content instead.
    if (inputDelegate_ || !canvas || (cache_ && offscreen_) || layerManager_ || (layoutFlag() && accelerated_))
        return 1;
    // Without a dirty rectangle the whole panel is painted.
    const Rect area = dirty ? *dirty : rect();
    Rect saved{0, 0, 0, 0};
    // Clipping is needed when both minimum sides are positive, because children may then lie
    // beyond the panel's real edges.
    const bool clipped = minSize_.width > 0 && minSize_.height > 0;
    if (clipped) {
        canvas->GetClip(&saved);
        // The children are laid out in at least the minimum size, but the panel shows only its
        // own rectangle.
        canvas->SetClip(Intersection(Moved(Intersection(area, rect()), -dx, -dy), saved));
    }
    const ResultCode result = ControlBody::Paint(canvas, dx, dy, &area);
    if (clipped && HasArea(saved))
        canvas->SetClip(saved);
    // Alpha is applied after the children are drawn, and limited to the part of the panel that was
    // painted. The relative form scales the existing alpha; the other overwrites it.
    if (result == 0 && forceAlpha_ >= 1) {
        const Rect painted = Moved(Intersection(rect(), area), -dx, -dy);
        if (forceAlphaRelative_)
            canvas->ScaleAlpha(painted, forceAlpha_);
        else
            canvas->SetAlpha(painted, forceAlpha_);
    }
    // With a compose target set, the painted part of the cache is joined with the background
    // there. The anchor is the painted corner for both sources, so their pixels stay aligned with
    // the target.
    if (composeTarget_ && cache_) {
        const Rect painted = Moved(area, -dx, -dy);
        const Rect whole{0, 0, cache_->GetWidth(), cache_->GetHeight()};
        const Point anchor{painted.left, painted.top};
        composeTarget_->ComposeImages(painted, composeBackground_.get(), whole, anchor, cache_.get(), whole, anchor,
            nullptr, Rect{0, 0, 0, 0}, Point{0, 0});
    }
    return result;
}

// Property traffic ----------------------------------------------------------------------------

QuellarPtr<QuellarUString> ControlTranslator::Mapped(BankInterface* bank, QuellarUString* name)
{
    // A name without an entry is returned unchanged, so names with no alias pass through the panel
    // as they are. A null name stays null.
    QuellarPtr<> entry;
    if (bank && name)
        bank->Get(entry, name);
    if (auto mapped = QueryAs<QuellarUString>(entry))
        return mapped;
    return QuellarPtr<QuellarUString>(name);
}

// Acts when the property name begins with the contained child's name: with "logo", a change of
// "logo.image" counts. The measured size is then dropped and the host is asked for a new layout,
// in which CalcRect measures again.
void ControlTranslator::CheckContains(QuellarUString* name)
{
    if (!name || !contains_
        || UString::FindText(name->text(), name->length(), contains_->text(), 0, contains_->length()) != 0)
        return;
    containedSize_ = Size{-1, -1};
    if (host())
        host()->SetProperty(listenerView(), LiteralName(u"needMove").get(), controlView());
}

// Children speak in inside names while the base class and the host know the outside ones, so the
// name is translated on the way out. Unsubscribe and GetProperty must translate the same way, or
// they would miss what was registered here.
ResultCode ControlTranslator::Subscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return ControlBody::Subscribe(listener, Mapped(innerToOuter_.get(), name).get());
}

ResultCode ControlTranslator::Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    return ControlBody::Unsubscribe(listener, Mapped(innerToOuter_.get(), name).get());
}

QuellarPtr<>& ControlTranslator::GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name)
{
    return ControlBody::GetProperty(out, requester, Mapped(innerToOuter_.get(), name).get());
}

ResultCode ControlTranslator::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    // A child's property may be the one the reported input is named after.
    blockedActionName_ = nullptr;
    ResultCode result = Result::Failed;
    // A forwarding panel skips both the translation and its own base handling: the name goes to
    // the host as the sender gave it. Without a host the call fails.
    if (!forwardProperties_)
        result = ControlBody::SetProperty(sender, Mapped(innerToOuter_.get(), name).get(), value);
    else if (host())
        result = host()->SetProperty(sender, name, value);
    // Tested with the name as the sender gave it, and after the value has been passed on, so that
    // a new measurement can see the new value.
    CheckContains(name);
    return result;
}

ResultCode ControlTranslator::PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    if (!forwardProperties_)
        return ControlBody::PostProperty(sender, Mapped(innerToOuter_.get(), name).get(), value);
    return host() ? host()->PostProperty(sender, name, value) : Result::Failed;
}

ResultCode ControlTranslator::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // The children's subscriptions are filed under the outside names they were passed on with,
    // so the listeners are found by the name as it arrives and told the inside name.
    const ResultCode result = ControlBody::OnPropertyChanged(name, value);
    CheckContains(name);
    return result;
}

// The opposite direction to Subscribe. With outside name "main.title" and inside name "title", a
// child subscribes to "title", the base class files it as "main.title", and a change is reported
// to the child as "title" again.
QuellarPtr<QuellarUString> ControlTranslator::ListenerName(QuellarUString* name)
{
    return Mapped(outerToInner_.get(), name);
}

ResultCode ControlTranslator::AddPropertyAlias(QuellarUString* outerName, QuellarUString* innerName)
{
    QuellarPtr<> outerHeld;
    QuellarPtr<> innerHeld;
    // Both names must still be free. This keeps the two banks exact inverses of each other; if one
    // outside name had two inside names, a change could be reported back under just one of them.
    if (outerName && innerName && !outerToInner_->Get(outerHeld, outerName) && !innerToOuter_->Get(innerHeld, innerName)) {
        outerToInner_->Set(outerName, innerName);
        innerToOuter_->Set(innerName, outerName);
    }
    // Nobody reads the answer.
    return Result::Failed;
}

void ControlTranslator::PostUpdateSubFocuses()
{
    if (host())
        host()->SetProperty(listenerView(), LiteralName(u"updateSubFocuses").get(), nullptr);
}

// Dirty tracking ------------------------------------------------------------------------------

ResultCode ControlTranslator::SetDirtyTracking(uint8_t on, InterfaceView* background, InterfaceView* target,
    InterfaceView* cache)
{
    // Turning tracking off discards the pending areas, while turning it on a second time keeps
    // them.
    if (!on)
        dirty_.reset();
    else if (!dirty_)
        dirty_.emplace();
    cache_ = nullptr;
    composeBackground_ = nullptr;
    composeTarget_ = nullptr;
    if (target && cache) {
        // Gives a canvas drawing into the surface, or null if the object is not an image surface
        // or cannot be attached.
        const auto attached = [](InterfaceView* surface) {
            QuellarPtr<CanvasInterface> canvas;
            if (QueryAs<ImageSurfaceInterface>(surface) && (canvas = Create<CanvasInterface>())
                && canvas->AttachSurface(surface) < 0)
                canvas = nullptr;
            return canvas;
        };
        cache_ = attached(cache);
        composeTarget_ = attached(target);
        // The cache and the target are kept together or not at all, because Paint and ScrollPixels
        // compose when both are present.
        if (!cache_ || !composeTarget_) {
            cache_ = nullptr;
            composeTarget_ = nullptr;
        } else {
            composeBackground_ = QuellarPtr<>(background);
        }
    }
    return Result::Ok;
}

// Returns 1 when a new surface was made, which tells InvalidateArea that everything has to be
// redrawn. A return of 0 covers a surface that still fits, an empty size and a failed creation;
// after a failure cache_ is null.
int32_t ControlTranslator::EnsureCacheSurface()
{
    Size size{0, 0};
    if (!accelerated_)
        GetPrefSize(&size);
    else if (accelSize_.width > 0 && accelSize_.height > 0)
        size = accelSize_;
    else
        size = Size{Width(rect()), Height(rect())};
    if (size.width < 1 || size.height < 1)
        return 0;
    if (cache_ && cache_->GetWidth() == size.width && cache_->GetHeight() == size.height)
        return 0;
    cache_ = Create<CanvasInterface>();
    if (!cache_ || cache_->Create(size.width, size.height, 0, nullptr, 0) < 0) {
        cache_ = nullptr;
        return 0;
    }
    Rect clip{0, 0, 0, 0};
    const uint32_t transparent = 0;
    // A new surface is cleared to transparent before use, so that places no child paints do not
    // show leftover content.
    cache_->FillRect(*cache_->GetClip(&clip), &transparent);
    return 1;
}

void ControlTranslator::RedrawCache(const Rect* dirty)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    if (!cache_ || !children)
        return;
    const Rect area = dirty ? *dirty : rect();
    const int32_t count = children->Count();
    const auto childAt = [&](int32_t index) {
        QuellarPtr<> held;
        return QueryAs<ControlInterface>(children->GetAt(held, index));
    };
    // What lies under a child that covers the area opaquely needs no painting.
    int32_t first = 0;
    // Searches from the topmost child downwards and stops at the first that covers the area. With
    // five children and the one at index 3 opaque, painting starts at 3. Index 0 is not asked, as
    // starting there is the default.
    for (int32_t index = count - 1; index >= 1 && first == 0; --index) {
        const QuellarPtr<ControlInterface> child = childAt(index);
        if (child && child->IsTransparentIn(&area) == 0)
            first = index;
    }
    // A layer shows the cache as it is: what no child covers must be cleared first.
    if (first == 0 && accelerated_) {
        const uint32_t transparent = 0;
        cache_->FillRect(Moved(area, -rect().left, -rect().top), &transparent);
    }
    for (int32_t index = first; index < count; ++index) {
        // The panel's corner is passed as the offset, which puts it at 0,0 in the cache.
        // UploadDirty and ScrollPixels rely on the same shift.
        if (const QuellarPtr<ControlInterface> child = childAt(index))
            child->Paint(cache_.get(), rect().left, rect().top, dirty);
    }
    UploadDirty(dirty);
}

void ControlTranslator::UploadDirty(const Rect* dirty)
{
    if (!layer_ || !cache_)
        return;
    // Turns control coordinates into cache coordinates: for a panel at left 100, an area from 120
    // to 140 becomes 20 to 40. A null area means the panel's own size, and the intersection keeps
    // the request within the cache.
    const Rect area = dirty ? Moved(*dirty, -rect().left, -rect().top) : Rect{0, 0, Width(rect()), Height(rect())};
    Rect clip{0, 0, 0, 0};
    const Rect shown = Intersection(area, *cache_->GetClip(&clip));
    layer_->Present(cache_.get(), &shown);
}

// Layers --------------------------------------------------------------------------------------

ResultCode ControlTranslator::SetAcceleration(int32_t mode, InterfaceView* layerManager)
{
    // The values are just recorded here. A manager given this way is taken up when SwitchOffscreen
    // next turns the layer on.
    accelerated_ = mode;
    presetLayerManager_ = QueryAs<LayerManagerInterface>(layerManager);
    return Result::Ok;
}

void ControlTranslator::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    ControlBody::SetLayoutFlag(host, flag, all);
    // A layout flag of 0 turns the layer on and a nonzero one turns it off. The comparison with
    // offscreen_ keeps repeated calls from building the layer again.
    const uint8_t shown = flag == 0 ? 1 : 0;
    if (accelerated_ && offscreen_ != shown)
        SwitchOffscreen(shown);
}

void ControlTranslator::SwitchOffscreen(uint8_t on)
{
    offscreen_ = on;
    const auto accelerator = Create<DisplayAcceleratorInterface>();
    if (!accelerator && !presetLayerManager_)
        return;
    if (on) {
        // A manager handed in goes before one made by the accelerator. If there is none, the
        // accelerator is certain to exist, because the test above has left when both were missing.
        layerManager_ = presetLayerManager_;
        if (!layerManager_)
            accelerator->CreateLayerManager(layerManager_);
        layerClip_ = accelerator ? (accelerator->GetCapabilities() & DisplayAcceleratorInterface::kDropOutsideLayers ? 1 : 0)
                                 : 1;
        // Must come before EnsureLayer: the call clears the cache, and EnsureLayer then creates
        // and fills a new one.
        SetDirtyTracking(1, nullptr, nullptr, nullptr);
        EnsureLayer(1, 0);
        return;
    }
    SetDirtyTracking(0, nullptr, nullptr, nullptr);
    // The layer has to be removed while layerManager_ is still set, since ReleaseLayer calls the
    // manager.
    if (layerManager_ && layer_)
        ReleaseLayer();
    layerManager_ = nullptr;
    cache_ = nullptr;
}

// Needs both a manager and a layer, which the callers check. It withdraws the two subscriptions
// that EnsureLayer made along with the layer.
void ControlTranslator::ReleaseLayer()
{
    layerManager_->RemoveLayer(layer_.get());
    layer_ = nullptr;
    SubscribeNotify(kRefreshNotification, false);
    SubscribeNotify(kRebuildNotification, false);
}

Rect ControlTranslator::LayerRect() const
{
    const Rect& r = rect();
    return accelSize_.width > 0 ? Rect{r.left, r.top, r.left + accelSize_.width, r.top + accelSize_.height} : r;
}

bool ControlTranslator::OutsideManagerArea(intptr_t argument)
{
    Rect area{0, 0, 0, 0};
    layerManager_->GetArea(&area, argument);
    // An empty panel or an empty manager area does not count as outside, so no layer is withheld
    // or dropped because a size is not known yet.
    return HasArea(rect()) && HasArea(area) && !Rect::Intersects(&area, &rect());
}

ResultCode ControlTranslator::EnsureLayer(int32_t force, intptr_t argument)
{
    if (!layerManager_)
        return Result::Ok;
    // When the manager drops layers outside its area, none is created for a panel lying there;
    // OnMoved tries again once the panel has moved.
    if (!layer_ && !(layerClip_ && OutsideManagerArea(argument))) {
        const Size view{Width(rect()), Height(rect())};
        const Rect layerRect = LayerRect();
        // A cache with its own size also passes the panel's size as the view, which limits what
        // the layer shows of it.
        layerManager_->CreateLayer(layer_, &layerRect, accelSize_.width > 0 ? &view : nullptr);
        if (layer_) {
            layer_->SetMode(accelerated_);
            SubscribeNotify(kRefreshNotification, true);
            SubscribeNotify(kRebuildNotification, true);
            // A layer just created has no content yet, so a full paint follows even when the
            // caller did not ask for one.
            force = 1;
        }
    }
    if (!layer_ || !force)
        return Result::Ok;
    // The order matters: InvalidateArea draws into a layer's cache only if that cache exists, so
    // the surface comes first, then the whole area is marked, and the flush paints and presents
    // it.
    EnsureCacheSurface();
    const Rect whole = LayerRect();
    InvalidateRect(controlView(), &whole);
    return FlushDirty();
}

ResultCode ControlTranslator::DropLayer(int32_t onlyWhenOutside, intptr_t argument)
{
    // A conditional drop is done just for managers that discard layers outside their area; an
    // unconditional one skips that test. The cache goes with the layer and is rebuilt by the next
    // forced EnsureLayer.
    if (!layerManager_ || (!layerClip_ && onlyWhenOutside) || !layer_)
        return Result::Ok;
    if (onlyWhenOutside && !OutsideManagerArea(argument))
        return Result::Ok;
    ReleaseLayer();
    cache_ = nullptr;
    return Result::Ok;
}

void ControlTranslator::Notify(int32_t code)
{
    if (code == kRefreshNotification) {
        FlushDirty();
    } else if (code == kRebuildNotification) {
        // The old layer is removed before a new manager is taken, because it must be given back to
        // the manager that created it.
        DropLayer(0, 0);
        // The display may have changed under a manager of the accelerator's: take a new one.
        if (layerManager_ && !presetLayerManager_) {
            if (const auto accelerator = Create<DisplayAcceleratorInterface>())
                accelerator->CreateLayerManager(layerManager_);
        }
        EnsureLayer(1, 0);
    }
}

ResultCode ControlTranslator::SetAcceleratorSource(InterfaceView* source)
{
    acceleratorSource_ = QuellarPtr<>(source);
    // A null source switches acceleration off; otherwise mode 1 is used with the layer manager
    // found from the source.
    if (!source)
        return SetAcceleration(0, nullptr);
    return SetAcceleration(1, LayerManagerOf(source).get());
}

ResultCode ControlTranslator::SetAcceleratorListener(AcceleratorInterface* listener)
{
    acceleratorListener_ = QuellarPtr<AcceleratorInterface>(listener);
    return Result::Ok;
}

ResultCode ControlTranslator::RebuildAccelerated(intptr_t argument)
{
    DropLayer(0, argument);
    EnsureLayer(1, argument);
    // The listener is called after this panel's own layer is in place again, so a chain of panels
    // rebuilds in order.
    if (acceleratorListener_)
        acceleratorListener_->RebuildAccelerated(argument);
    return Result::Ok;
}

// The picture-driven size -------------------------------------------------------------------

void ControlTranslator::ConnectTexture()
{
    // Does nothing when a texture is already connected, so repeated host changes do not register
    // twice.
    if (!accelTexture_ || textureSource_)
        return;
    QuellarPtr<ControlInterface> texture;
    FindByName(texture, accelTexture_.get(), 1);
    textureSource_ = QueryAs<TexturePlacementInterface>(texture);
    if (!textureSource_)
        return;
    textureSource_->SetPictureListener(this);
    RefreshPictureSize();
}

void ControlTranslator::DisconnectTexture()
{
    if (!textureSource_)
        return;
    // The texture's reference to the panel is cleared first, while the panel can still reach the
    // texture.
    textureSource_->SetPictureListener(nullptr);
    textureSource_ = nullptr;
}

bool ControlTranslator::RefreshPictureSize()
{
    if (!textureSource_)
        return false;
    QuellarPtr<> image;
    const auto picture = QueryAs<ImageSurfaceInterface>(textureSource_->GetImage(image));
    if (!picture)
        return false;
    // accelSize_ receives the crop, so the cache is measured in picture pixels and not in control
    // pixels. A 400 by 200 picture stretched over a 100 by 100 panel is placed at 200 by 100,
    // which gives a cache of 200 by 200. The result tells the caller whether the size changed.
    const Size before = accelSize_;
    const Size box{Width(rect()), Height(rect())};
    const Size pictureSize{picture->GetWidth(), picture->GetHeight()};
    Size placed{0, 0};
    textureSource_->ComputePlacedSize(&placed, &box, &pictureSize, textureSource_->GetMode(), &accelSize_);
    return before.width != accelSize_.width || before.height != accelSize_.height;
}

void ControlTranslator::OnPictureChanged(InterfaceView*)
{
    if (RefreshPictureSize()) {
        // A copy is needed rather than a pointer to rect(): WithWorkingRect overwrites the stored
        // rectangle and has to restore it from a value that did not change with it.
        const Rect unchanged = rect();
        OnResized(&unchanged, &unchanged);
    }
}

ResultCode ControlTranslator::SetExcludedRect(Rect rect)
{
    // Read by FlushDirty, which cuts this area out of the pending repaints; an empty rectangle
    // turns the cutting off.
    excludedRect_ = rect;
    return Result::Ok;
}

ResultCode ControlTranslator::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    // Without a rectangle the child's visible area is used; without either, the area stays empty
    // and nothing is repainted.
    Rect area{0, 0, 0, 0};
    if (rect)
        area = *rect;
    else if (child)
        child->GetVisibleRect(&area);
    // Without tracking the repaint is carried out at once; otherwise it waits for FlushDirty.
    if (!dirty_)
        return InvalidateArea(&area, child, 1);
    // What lies outside an accelerated panel is not in its layer.
    if (HasArea(area) && (!accelerated_ || Rect::Intersects(&area, &this->rect())))
        dirty_->push_back(area);
    return Result::Ok;
}

ResultCode ControlTranslator::InvalidateArea(const Rect* rect, ControlInterface* child, int32_t flag)
{
    if (!rect || !HasArea(*rect))
        return Result::Ok;
    // With a cache in use, a newly made surface is redrawn in full, whatever area was asked for.
    // An existing one is redrawn in the given area if flag is set; flag 0 is for callers that have
    // already put the right pixels there.
    if (cache_ && offscreen_) {
        if (EnsureCacheSurface())
            RedrawCache(nullptr);
        else if (flag)
            RedrawCache(rect);
        return Result::Ok;
    }
    if (accelerated_)
        return Result::Ok;
    // Flag chooses between a repaint and a mere refresh by the base class.
    return flag ? ControlBody::InvalidateRect(child, rect) : ControlBody::RefreshRect(child, rect);
}

ResultCode ControlTranslator::FlushDirty()
{
    // Without a host the areas stay in the list and wait for a later flush. The list is emptied
    // before the repainting below, so areas added meanwhile are kept for the next round.
    if (!dirty_ || dirty_->empty() || !host())
        return Result::Ok;
    // Many small invalidations of one refresh become one or a few repaints.
    std::vector<Rect> areas = std::exchange(*dirty_, {});
    // Allows the merge a slack of one sixteenth of the panel's area: a panel of 400 by 200 gives
    // 80000 / 16 = 5000. MergeRects returns the new number of rectangles, to which the list is
    // cut.
    const int32_t slack = Width(rect()) * Height(rect()) / 16;
    areas.resize(static_cast<size_t>(MergeRects(areas.data(), static_cast<int32_t>(areas.size()), slack)));
    const bool excluding = HasArea(excludedRect_);
    for (const Rect& area : areas) {
        if (!excluding || !Rect::Intersects(&area, &excludedRect_)) {
            InvalidateArea(&area, controlView(), 1);
            continue;
        }
        Rect pieces[4];
        // What is left around the excluded area comes back in four pieces, some of which may be
        // empty; InvalidateArea ignores those.
        Rect::Subtract(&area, &excludedRect_, &pieces[0], &pieces[1], &pieces[2], &pieces[3]);
        for (const Rect& piece : pieces)
            InvalidateArea(&piece, controlView(), 1);
    }
    return Result::Ok;
}

ResultCode ControlTranslator::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    ResultCode result = Result::Failed;
    const bool composing = composeTarget_ && cache_;
    if (source && target && (composing || offscreen_)) {
        // The cache holds the panel's pixels: they move there, then the layer shows the moved
        // area, or a refresh composes it anew.
        if (!cache_)
            return 1;
        const int32_t left = rect().left;
        const int32_t top = rect().top;
        // The cache is both source and destination, with both places shifted by the panel's corner
        // into cache coordinates.
        cache_->DrawImagePart(target->x - left, target->y - top, Moved(*source, -left, -top), cache_.get(), 0);
        const Rect moved{target->x, target->y, target->x + Width(*source), target->y + Height(*source)};
        // A composed panel asks for a refresh without repainting, as the cache already holds the
        // moved pixels. A layer is presented directly from the cache.
        if (composing)
            InvalidateArea(&moved, controlView(), 0);
        else
            UploadDirty(&moved);
        result = Result::Ok;
    } else {
        result = ControlBody::ScrollPixels(child, source, target);
    }
    if (result != 0 || !dirty_ || !source || !target)
        return result;
    // A pending repaint moves with the pixels it was meant for.
    for (Rect& area : *dirty_) {
        if (!Rect::Intersects(&area, source))
            continue;
        // The part of a pending area inside the scrolled source is shifted and joined with the old
        // area. An area from 0 to 20 in a scroll by 30 becomes 0 to 50, so both the old and the
        // new place are repainted.
        const Rect moved = Moved(Intersection(area, *source), target->x - source->left, target->y - source->top);
        Rect merged;
        Rect::Union(&area, &merged, &moved);
        area = merged;
    }
    return result;
}

// Menus and the list target -------------------------------------------------------------------

void ControlTranslator::OpenMenu(MenuSubmenuInterface* model, Rect anchor, ControlInterface* menuTemplate,
    MenuListenerInterface* listener)
{
    QuellarPtr<ControlInterface> menu;
    if (!model || !menuTemplate || !menuTemplate->Clone(menu))
        return;
    // The clone must be usable both as a menu and as a list; otherwise it is dropped before the
    // panel has changed.
    const auto placing = QueryAs<MenuInterface>(menu);
    const auto list = QueryAs<ListSelectionInterface>(menu);
    if (!placing || !list)
        return;
    placing->SetMenu(model);
    placing->PlaceMenu(&anchor, &rect());
    // The menu gets its host before it joins the children. Its rectangle is calculated after that,
    // from the model and the placing given above.
    menu->SetHost(hostView());
    AddChild(menu.get(), 0, 0, 0, nullptr);
    Rect placed{0, 0, 0, 0};
    menu->CalcRect(&placed, &rect());
    menu->SetRect(&placed, layoutFlag());
    placing->SetMenuListener(listener);
    list->SetCurrentIndex(0, 0, 1, 0);
    // Menus are added in the order they open, which lets ListTarget take the last one as the
    // newest.
    openMenus_->Add(menu.get());
    Invalidate();
}

void ControlTranslator::CloseMenus()
{
    if (!HasOpenMenu())
        return;
    // Closed menus are released after the list let go of them.
    const QuellarPtr<QuellarSmartArray> closing = std::exchange(openMenus_, Create<QuellarSmartArray>());
    // openMenus_ has already been replaced, so HasOpenMenu answers 0 during this loop and a nested
    // CloseMenus returns at once. Each menu loses its host and its listener before it leaves the
    // child list.
    for (int32_t index = 0; index < closing->Count(); ++index) {
        QuellarPtr<> held;
        const auto menu = QueryAs<ControlInterface>(closing->GetAt(held, index));
        if (!menu)
            continue;
        menu->SetHost(nullptr);
        if (const auto placing = QueryAs<MenuInterface>(menu))
            placing->SetMenuListener(nullptr);
        RemoveChild(menu.get(), 0);
    }
    Invalidate();
    // Sent after the menus are gone, and skipped if the panel has no host.
    if (host())
        host()->SetProperty(listenerView(), LiteralName(u"global.event.unseal").get(), nullptr);
}

int32_t ControlTranslator::HasOpenMenu()
{
    // Also answers 0 when the list itself could not be created.
    return openMenus_ && openMenus_->Count() > 0 ? 1 : 0;
}

ResultCode ControlTranslator::SetListTarget(InterfaceView* target)
{
    listTarget_ = QuellarPtr<>(target);
    return Result::Ok;
}

QuellarPtr<ListSelectionInterface> ControlTranslator::ListTarget()
{
    // An open menu takes precedence over the target set by SetListTarget, so the list commands
    // steer the newest menu until the menus are closed.
    if (HasOpenMenu()) {
        QuellarPtr<> newest;
        return QueryAs<ListSelectionInterface>(openMenus_->GetAt(newest, openMenus_->Count() - 1));
    }
    return QueryAs<ListSelectionInterface>(listTarget_);
}

// Like the list commands below that return Ok, this drops the target's own result and succeeds
// even without a target.
ResultCode ControlTranslator::SetPreloadMargin(int32_t margin)
{
    if (const auto target = ListTarget())
        target->SetPreloadMargin(margin);
    return Result::Ok;
}

int32_t ControlTranslator::GetCurrentIndex()
{
    // Without a target the answer is -1, as it is for the two transition calls.
    const auto target = ListTarget();
    return target ? target->GetCurrentIndex() : -1;
}

ResultCode ControlTranslator::SetCurrentIndex(int32_t index, int32_t animate, int32_t scroll, int32_t force)
{
    if (const auto target = ListTarget())
        target->SetCurrentIndex(index, animate, scroll, force);
    return Result::Ok;
}

ResultCode ControlTranslator::SelectPrevious()
{
    if (const auto target = ListTarget())
        target->SelectPrevious();
    return Result::Ok;
}

ResultCode ControlTranslator::SelectNext()
{
    if (const auto target = ListTarget())
        target->SelectNext();
    return Result::Ok;
}

ResultCode ControlTranslator::IssueListCommand()
{
    if (const auto target = ListTarget())
        target->IssueListCommand();
    return Result::Ok;
}

ResultCode ControlTranslator::ClickCurrentInfo()
{
    if (const auto target = ListTarget())
        target->ClickCurrentInfo();
    return Result::Ok;
}

ResultCode ControlTranslator::PressCurrent(int32_t pressed)
{
    if (const auto target = ListTarget())
        target->PressCurrent(pressed);
    return Result::Ok;
}

ResultCode ControlTranslator::ReleaseCurrent()
{
    if (const auto target = ListTarget())
        target->ReleaseCurrent();
    return Result::Ok;
}

int32_t ControlTranslator::PrepareTransition(int32_t mode, int32_t whole)
{
    const auto target = ListTarget();
    return target ? target->PrepareTransition(mode, whole) : -1;
}

int32_t ControlTranslator::StartTransition(int32_t direction)
{
    const auto target = ListTarget();
    return target ? target->StartTransition(direction) : -1;
}

// Focus ---------------------------------------------------------------------------------------

QuellarPtr<QuellarSmartArray>& ControlTranslator::GetFocusItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    // A panel that does not translate focus gives null rather than an empty list, and an enclosing
    // panel then skips its inner items.
    if (!translateFocus_)
        return out;
    out = Create<QuellarSmartArray>();
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t index = 0; out && children && index < children->Count(); ++index) {
        QuellarPtr<> child;
        children->GetAt(child, index);
        // A child that takes focus is listed before the items found inside it, and the children
        // keep their order. Nested panels build their own lists in the same way, so the result is
        // one flat list.
        if (const auto item = QueryAs<FocusItemInterface>(child))
            out->Add(item.get());
        const auto switcher = QueryAs<SwitcherInterface>(child);
        QuellarPtr<QuellarSmartArray> items;
        if (!switcher || !switcher->GetFocusItems(items))
            continue;
        for (int32_t at = 0; at < items->Count(); ++at) {
            QuellarPtr<> element;
            out->Add(items->GetAt(element, at).get());
        }
    }
    return out;
}

} // namespace quellar
