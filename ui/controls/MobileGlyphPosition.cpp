/*
 * Places a control inside its parent by two anchors, keeps the resulting rectangles and supplies
 * the default behaviour that concrete controls override. Skin loading turns corner attributes into
 * the two anchors, CalcRect turns the anchors into a rectangle for a given parent, and SetRect
 * stores one and lets the resize or move hook react. The visible rectangle is derived from the
 * stored one and the visibility flag, and painting, hit tests and repaint requests work from it.
 * Property subscriptions depend on both host and name, so a change of either through SetHost or
 * SetName first drops the old subscriptions.
 */
#include "ui/controls/MobileGlyphPosition.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextCore.h"
#include "services/xml/XMLInterfaces.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>

namespace quellar {

namespace {

// Shifts only the pixel offsets and leaves the fractions alone, so a corner derived from another
// keeps a fixed distance from it whatever size the parent has.
ControlAnchor MovedAnchor(const ControlAnchor& anchor, int32_t dx, int32_t dy)
{
    return {anchor.xOffset + dx, anchor.yOffset + dy, anchor.xFraction, anchor.yFraction};
}

// One coordinate of an anchor inside a parent span: the 32-bit product shifted arithmetically,
// so fractions of negative spans round towards negative infinity.
int32_t AnchorCoordinate(int32_t origin, int32_t offset, int32_t fraction, int32_t span)
{
    // Multiplying as unsigned makes an overflowing product wrap instead of being undefined
    // behaviour. With origin 10, offset -5, fraction 128 and span 101 the product is 12928,
    // shifted to 50, and the coordinate is 55.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(fraction) * static_cast<uint32_t>(span));
    return origin + offset + (product >> 8);
}

} // namespace

Point AnchorPoint(const ControlAnchor& anchor, const Rect& frame)
{
    return Point{AnchorCoordinate(frame.left, anchor.xOffset, anchor.xFraction, frame.right - frame.left),
        AnchorCoordinate(frame.top, anchor.yOffset, anchor.yFraction, frame.bottom - frame.top)};
}

// The interface bases all receive this object's own reference block, so a reference taken through
// one of them counts for the whole object.
MobileGlyphPosition::MobileGlyphPosition()
    : ControlInterface(ownRefBlock())
    , PropertyListenerInterface(ownRefBlock())
    , ControlNotifyInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

// Delegates to the default constructor so that the bases are bound to the new object's reference
// block and not to the source's.
MobileGlyphPosition::MobileGlyphPosition(const MobileGlyphPosition& source)
    : MobileGlyphPosition()
{
    CopyGeometry(source);
}

void MobileGlyphPosition::CopyGeometry(const MobileGlyphPosition& source)
{
    prefSize_ = source.prefSize_;
    topLeft_ = source.topLeft_;
    bottomRight_ = source.bottomRight_;
    context_ = source.context_;
    name_ = source.name_;
    property_ = source.property_;
    visible_ = source.visible_;
    // Host and watched list are not copied, and the rectangles start empty, so the first SetRect
    // on the copy is compared with a zero rectangle and runs the resize hook for any rectangle of
    // a different size.
    rect_ = visibleRect_ = Rect{0, 0, 0, 0};
    layoutFlag_ = 0;
}

InterfaceView* MobileGlyphPosition::AnswerElementViews(InterfaceId id)
{
    // Each interface is a separate base with its own address, so the cast has to match the id
    // asked for. The general ids all get the ControlInterface view, which gives the object one
    // consistent identity.
    if (id == ControlInterface::kId || id == ControlInterface::kElementId || id == InputTargetInterface::kId
        || id == kAnyInterfaceId)
        return static_cast<ControlInterface*>(this);
    if (id == PropertyListenerInterface::kId)
        return static_cast<PropertyListenerInterface*>(this);
    if (id == ControlNotifyInterface::kId)
        return static_cast<ControlNotifyInterface*>(this);
    return AnswerClassInfo(id);
}

InterfaceView* MobileGlyphPosition::QueryInterface(InterfaceId id)
{
    return AnswerElementViews(id);
}

int32_t MobileGlyphPosition::Input(int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

ResultCode MobileGlyphPosition::SetHost(ControlHostInterface* host)
{
    // Has to run while host_ still holds the old host, because the subscriptions are removed from
    // whatever host_ points to. A null host just leaves the control detached.
    UnsubscribeWatched();
    host_ = QuellarPtr<ControlHostInterface>(host);
    if (host_)
        SubscribeWatched();
    return Result::Ok;
}

QuellarPtr<ControlHostInterface>& MobileGlyphPosition::GetHost(QuellarPtr<ControlHostInterface>& out)
{
    out = host_;
    return out;
}

ResultCode MobileGlyphPosition::ReplaceChild(ControlInterface*, ControlInterface*)
{
    return Result::Ok;
}

void MobileGlyphPosition::SetContext(InterfaceView* context, int32_t)
{
    context_ = QuellarPtr<>(context);
}

ResultCode MobileGlyphPosition::SetRect(const Rect* rect, int32_t)
{
    if (!rect)
        return Result::InvalidArgument;
    const Rect old = rect_;
    // Stored before the hooks run, so an override that reads rect() already sees the new value,
    // while visibleRect() stays the old one until UpdateVisibleRect below.
    rect_ = *rect;
    const bool resized = rect_.right - rect_.left != old.right - old.left
        || rect_.bottom - rect_.top != old.bottom - old.top;
    // A change of size takes precedence: a rectangle that both moves and grows gets OnResized
    // alone, and an unchanged one gets neither hook. The hooks' results do not affect the answer.
    if (resized)
        OnResized(&rect_, &old);
    else if (rect_.left != old.left || rect_.top != old.top)
        OnMoved(&rect_, &old);
    UpdateVisibleRect();
    return Result::Ok;
}

Rect* MobileGlyphPosition::CalcRect(Rect* out, const Rect* parent)
{
    if (!out || !parent)
        return out;
    // Both corners are computed before the result is written, so out may be the same rectangle as
    // parent. With the default anchors and a parent of 10, 20, 110, 70, the right edge is 10 +
    // (256 * 100 >> 8) = 110, so the control fills its parent. Nothing is stored here; SetRect
    // does that.
    const Point topLeft = AnchorPoint(topLeft_, *parent);
    const Point bottomRight = AnchorPoint(bottomRight_, *parent);
    *out = Rect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    return out;
}

Rect* MobileGlyphPosition::GetRect(Rect* out)
{
    if (out)
        *out = rect_;
    return out;
}

Rect* MobileGlyphPosition::GetVisibleRect(Rect* out)
{
    if (out)
        *out = visibleRect_;
    return out;
}

ResultCode MobileGlyphPosition::PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy)
{
    if (!canvas)
        return Result::InvalidArgument;
    const uint32_t white = 0xFFFFFFFF;
    // The offsets are subtracted because they give the position of the canvas origin in the
    // coordinates the control's rectangles use.
    return canvas->FillRect(Moved(visibleRect_, -dx, -dy), &white);
}

Size* MobileGlyphPosition::GetPrefSize(Size* out)
{
    if (out)
        *out = prefSize_;
    return out;
}

QuellarPtr<ControlInterface>& MobileGlyphPosition::FindByName(QuellarPtr<ControlInterface>& out,
    QuellarUString* name, int32_t)
{
    out = nullptr;
    if (SameName(name, name_.get()))
        out = QuellarPtr<ControlInterface>(controlView());
    return out;
}

QuellarPtr<ControlInterface>& MobileGlyphPosition::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t, int32_t)
{
    out = nullptr;
    return out;
}

QuellarPtr<QuellarSmartArray>& MobileGlyphPosition::CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<QuellarSmartArray>& MobileGlyphPosition::CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    return out;
}

ResultCode MobileGlyphPosition::SetName(QuellarUString* name)
{
    // Order matters: the watched list was built from the old name, so it must be unsubscribed
    // before the name changes. SubscribeWatched then asks for a fresh list, which OwnNames builds
    // from the new name.
    UnsubscribeWatched();
    name_ = QuellarPtr<QuellarUString>(name);
    OnNameChanged();
    SubscribeWatched();
    return Result::Ok;
}

QuellarPtr<QuellarUString>& MobileGlyphPosition::GetName(QuellarPtr<QuellarUString>& out)
{
    out = name_;
    return out;
}

// Answers 1 when nothing changed and 0 when the flag was switched. It only updates the visible
// rectangle; telling the host and repainting is the work of RefreshVisibleRect.
int32_t MobileGlyphPosition::Show(uint8_t visible)
{
    if (visible_ == visible)
        return 1;
    visible_ = visible;
    UpdateVisibleRect();
    return 0;
}

void MobileGlyphPosition::SetLayoutFlag(ControlHostInterface*, uint8_t flag, int32_t)
{
    layoutFlag_ = flag;
}

// Swaps the host without touching subscriptions, unlike SetHost. Answers 1 only when the host
// actually changed.
int32_t MobileGlyphPosition::AttachHost(ControlHostInterface* host)
{
    if (host_.get() == host)
        return 0;
    host_ = QuellarPtr<ControlHostInterface>(host);
    return 1;
}

ResultCode MobileGlyphPosition::Layout(const Rect* rect)
{
    return SetRect(rect, layoutFlag_);
}

ResultCode MobileGlyphPosition::Paint(CanvasInterface*, int32_t, int32_t, const Rect* dirty)
{
    // 1 means the dirty rectangle misses the control and there is nothing to draw. A null dirty
    // rectangle counts as a full repaint and gives 0.
    return dirty && !Rect::Intersects(dirty, &visibleRect_) ? 1 : 0;
}

int32_t MobileGlyphPosition::IsTransparentIn(const Rect*)
{
    return 1;
}

int32_t MobileGlyphPosition::IsVisible()
{
    return visible_;
}

ResultCode MobileGlyphPosition::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    if (!element || !parser)
        return Result::InvalidArgument;
    int32_t error = 0;
    if (QuellarUString* size = element->GetAttribute(u"prefSize", -1))
        parser->ParseSize(&prefSize_, size, &error);
    if (error >= 0) {
        // Cleared first so that an element without the attribute ends up with no name instead of
        // keeping an earlier one.
        property_ = nullptr;
        if (QuellarUString* property = element->GetAttribute(u"property", -1))
            parser->ExpandParameters(property_, property, 1);
        name_ = property_;
    }
    OnNameChanged();
    return error;
}

ResultCode MobileGlyphPosition::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    if (!element || !parser)
        return Result::InvalidArgument;
    int32_t error = 0;
    if (QuellarUString* size = element->GetAttribute(u"prefSize", -1))
        parser->ParseSize(&prefSize_, size, &error);
    const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
    const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;

    struct Corner {
        const char16_t* attribute;
        bool given = false;
        ControlAnchor anchor{0, 0, 0, 0};
    } topleft{u"topleft"}, topright{u"topright"}, bottomleft{u"bottomleft"}, bottomright{u"bottomright"};
    // Parses whichever corners the element gives; the flags, not the anchor values, decide below,
    // since an anchor of all zeros is a valid corner.
    for (Corner* corner : {&topleft, &topright, &bottomleft, &bottomright}) {
        if (QuellarUString* text = element->GetAttribute(corner->attribute, -1)) {
            corner->given = true;
            parser->ParsePosition(&corner->anchor, text, &error, scale2);
        }
    }
    const int32_t w = prefSize_.width;
    const int32_t h = prefSize_.height;
    if (error >= 0) {
        const QuellarUString* position = element->GetAttribute(u"position", -1);
        // Missing corners are derived from the given ones and the preferred size. With a size of
        // 80 by 20, a lone topleft at offset 10, 5 puts the bottom-right at 90, 25 with the same
        // fractions. When topleft comes with several others, topright is preferred, then
        // bottomleft, and bottomright is used only without those two.
        if (topleft.given) {
            topLeft_ = topleft.anchor;
            bottomRight_ = topright.given ? MovedAnchor(topright.anchor, 0, h)
                : bottomleft.given        ? MovedAnchor(bottomleft.anchor, w, 0)
                : !bottomright.given      ? MovedAnchor(topleft.anchor, w, h)
                                          : bottomright.anchor;
        } else if (bottomright.given) {
            bottomRight_ = bottomright.anchor;
            topLeft_ = topright.given ? MovedAnchor(topright.anchor, -w, 0)
                : bottomleft.given    ? MovedAnchor(bottomleft.anchor, 0, -h)
                                      : MovedAnchor(bottomright.anchor, -w, -h);
        } else if (topright.given && !bottomleft.given) {
            topLeft_ = MovedAnchor(topright.anchor, -w, 0);
            bottomRight_ = MovedAnchor(topright.anchor, 0, h);
        } else if (bottomleft.given) {
            topLeft_ = MovedAnchor(bottomleft.anchor, 0, -h);
            bottomRight_ = MovedAnchor(bottomleft.anchor, w, 0);
        } else if (NameIs(position, u"parent")) {
            topLeft_ = {0, 0, 0, 0};
            // A fraction of 256 is the whole span, so the control covers the parent exactly.
            bottomRight_ = {0, 0, 256, 256};
        } else {
            UStringPtr message;
            TranslateOr(message, "UnknownGeometry", u"Can't determine geometry");
            parser->SetError(message.get(), &error);
        }
    }
    if (error >= 0) {
        // Falls back to the name read by LoadAttributes; a property attribute on this element that
        // expands to a text replaces it and triggers the name hook.
        name_ = property_;
        QuellarPtr<QuellarUString> expanded;
        if (QuellarUString* property = element->GetAttribute(u"property", -1))
            parser->ExpandParameters(expanded, property, 1);
        if (expanded) {
            name_ = expanded;
            OnNameChanged();
        }
    }
    return error;
}

int32_t MobileGlyphPosition::GetRefCount()
{
    return referenceCount();
}

QuellarPtr<QuellarSmartArray>& MobileGlyphPosition::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<QuellarSmartArray>& MobileGlyphPosition::OwnNames(QuellarPtr<QuellarSmartArray>& out,
    std::initializer_list<const char16_t*> suffixes)
{
    out = nullptr;
    if (!name_ || !CreateInstance(out))
        return out;
    return AppendOwnNames(out, suffixes);
}

QuellarPtr<QuellarSmartArray>& MobileGlyphPosition::AppendOwnNames(QuellarPtr<QuellarSmartArray>& names,
    std::initializer_list<const char16_t*> suffixes)
{
    if (!names || !name_)
        return names;
    for (const char16_t* suffix : suffixes) {
        UStringPtr full;
        UString::ConcatText(full, name_, suffix);
        if (full)
            names->Add(full.get());
    }
    return names;
}

ResultCode MobileGlyphPosition::SubscribeWatched()
{
    if (!host_)
        return Result::Ok;
    // The list is kept in watched_ so that UnsubscribeWatched later walks the very names
    // subscribed here, even if the name has changed since. Without a host the old list stays as it
    // is.
    GetWatchedProperties(watched_);
    for (int32_t index = 0; watched_ && index < watched_->Count(); ++index) {
        QuellarPtr<> name;
        watched_->GetAt(name, index);
        host_->Subscribe(listenerView(), QueryAs<QuellarUString>(name).get());
    }
    return Result::Ok;
}

ResultCode MobileGlyphPosition::UnsubscribeWatched()
{
    if (!host_ || !watched_)
        return Result::Ok;
    for (int32_t index = 0; index < watched_->Count(); ++index) {
        QuellarPtr<> name;
        watched_->GetAt(name, index);
        host_->Unsubscribe(listenerView(), QueryAs<QuellarUString>(name).get());
    }
    return Result::Ok;
}

void MobileGlyphPosition::AddWatched(QuellarUString* name)
{
    // Only extends the list; no subscription is made with the host here.
    if (!watched_)
        watched_ = Create<QuellarSmartArray>();
    if (!watched_ || !name)
        return;
    for (int32_t index = 0; index < watched_->Count(); ++index) {
        QuellarPtr<> held;
        const auto text = QueryAs<QuellarUString>(watched_->GetAt(held, index));
        if (SameName(text.get(), name))
            return;
    }
    watched_->Add(name);
}

int32_t MobileGlyphPosition::IsLeaf()
{
    return 1;
}

Rect* MobileGlyphPosition::GetContentRect(Rect* out)
{
    return GetRect(out);
}

Rect* MobileGlyphPosition::GetEffectiveRect(Rect* out)
{
    if (!out)
        return out;
    // A hidden control reports an empty rectangle, which also makes it fail every hit test in
    // ContainsPoint.
    if (!visible_) {
        *out = Rect{0, 0, 0, 0};
        return out;
    }
    return GetContentRect(out);
}

ResultCode MobileGlyphPosition::OnResized(const Rect*, const Rect*)
{
    return Result::Ok;
}

ResultCode MobileGlyphPosition::OnMoved(const Rect*, const Rect*)
{
    return Result::Ok;
}

void MobileGlyphPosition::OnNameChanged()
{
}

// Shifts the picture of a control on screen and repaints what the shift uncovers. It does not
// store the new position; that remains with SetRect.
void MobileGlyphPosition::MoveTo(const Rect* rect, int32_t x, int32_t y, const Rect* clip)
{
    if (!host_ || !rect || !clip || (x == rect->left && y == rect->top))
        return;
    const Rect& g = *rect;
    const int32_t dx = x - g.left;
    const int32_t dy = y - g.top;
    const Rect moved = Moved(g, dx, dy);
    bool scrolled = false;
    // Scrolling is tried only for straight moves or when old and new places do not overlap. An
    // overlapping diagonal move would uncover an L-shaped area, which the single strip invalidated
    // below cannot describe.
    if (dx == 0 || dy == 0 || !Rect::Intersects(&moved, &g)) {
        const Rect source = Intersection(g, *clip);
        const Rect target = Intersection(Moved(source, dx, dy), *clip);
        // The source is worked back from the clipped target, so only pixels whose destination lies
        // inside the clip are moved.
        const Rect back = Moved(target, -dx, -dy);
        const Point to{target.left, target.top};
        scrolled = host_->ScrollPixels(controlView(), &back, &to) == 0;
    }
    const auto invalidate = [&](const Rect& r) {
        const Rect clipped = Intersection(r, *clip);
        host_->InvalidateRect(controlView(), &clipped);
    };
    // If scrolling was not tried or the host declined it, both the old and the new place are
    // repainted.
    if (!scrolled) {
        invalidate(g);
        invalidate(moved);
        return;
    }
    const Rect r = Intersection(g, *clip);
    const Rect r2 = Moved(r, dx, dy);
    // After a scroll only the uncovered part needs painting. Moving 0, 0, 100, 50 down by 10 gives
    // r2 as 0, 10, 100, 60 and invalidates the strip 0, 0, 100, 10. Overlap here implies that dx
    // or dy is zero, so one strip is enough.
    if (!Rect::Intersects(&r, &r2))
        invalidate(r);
    else if (dy < 0)
        invalidate({r2.left, r2.bottom, r.right, r.bottom});
    else if (dy > 0)
        invalidate({r.left, r.top, r2.right, r2.top});
    else if (dx < 0)
        invalidate({r2.right, r.top, r.right, r.bottom});
    else
        invalidate({r.left, r.top, r2.left, r2.bottom});
}

void MobileGlyphPosition::Invalidate()
{
    if (host_)
        host_->InvalidateRect(controlView(), nullptr);
}

void MobileGlyphPosition::SetPrefSize(const Size* size)
{
    if (size)
        prefSize_ = *size;
}

void MobileGlyphPosition::UpdateVisibleRect()
{
    // Goes through the virtual GetEffectiveRect, so a control that overrides it or GetContentRect
    // changes its visible rectangle without touching this step.
    GetEffectiveRect(&visibleRect_);
}

ResultCode MobileGlyphPosition::SetLocalProperty(InterfaceView*, QuellarUString*, InterfaceView*)
{
    return NotImplementedStub();
}

ResultCode MobileGlyphPosition::OnPropertyChanged(QuellarUString*, InterfaceView*)
{
    return Result::Ok;
}

void MobileGlyphPosition::Notify(int32_t)
{
}

int32_t MobileGlyphPosition::ContainsPoint(int32_t x, int32_t y) const
{
    // Left and top edges are inside, right and bottom are outside, so neighbours sharing an edge
    // never both claim a point.
    return x >= visibleRect_.left && x < visibleRect_.right && y >= visibleRect_.top && y < visibleRect_.bottom ? 1 : 0;
}

int32_t MobileGlyphPosition::HitInput(int32_t x, int32_t y) const
{
    return ContainsPoint(x, y) ? kInputTaken : 0;
}

int32_t MobileGlyphPosition::CoversOnlyVisible(const Rect* area) const
{
    return area && area->left >= visibleRect_.left && area->top >= visibleRect_.top
            && area->right <= visibleRect_.right && area->bottom <= visibleRect_.bottom
        ? 1
        : 0;
}

int32_t MobileGlyphPosition::IsOwnProperty(const QuellarUString* name, const char16_t* suffix) const
{
    if (!name || !suffix || !name_)
        return 0;
    const int32_t own = name_->length();
    const int32_t suffixLength = StrLength16(suffix);
    // The exact length check comes first and keeps both comparisons below within the text. A
    // 4-character name with a 4-character suffix can match only a property of 8 characters.
    if (name->length() != own + suffixLength)
        return 0;
    return UString::CompareText(name->text(), own, name_->text(), own) == 0
            && UString::CompareText(name->text() + own, suffixLength, suffix, suffixLength) == 0
        ? 1
        : 0;
}

ResultCode MobileGlyphPosition::RefreshVisibleRect(int32_t invalidate)
{
    // Saved before the update because the area the control is leaving must be repainted too.
    const Rect old = visibleRect_;
    UpdateVisibleRect();
    if (!host_)
        return Result::Ok;
    ResultCode result = host_->ChildGeometryChanged(controlView());
    if (invalidate) {
        Rect area = visibleRect_;
        // An empty old rectangle, as for a control that was hidden, covered nothing and is left
        // out of the union.
        if (HasArea(old))
            Rect::Union(&old, &area, &visibleRect_);
        // With invalidate set, this answer replaces the one from ChildGeometryChanged.
        result = host_->InvalidateRect(controlView(), &area);
    }
    return result;
}

QuellarPtr<ControlInterface>& HollowElement::Clone(QuellarPtr<ControlInterface>& out)
{
    // A failed allocation yields null in out instead of an exception. The copy has no host until
    // one is set.
    auto* copy = new (std::nothrow) HollowElement(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
