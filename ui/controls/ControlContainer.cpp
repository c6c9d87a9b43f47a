/*
 * Groups child controls into one control that stands between them and its own host. Input runs
 * from the last child to the first and painting from the first to the last, so later children lie
 * on top. Property calls from the children stay in a local store when the name was declared local,
 * and otherwise go to the host with the container as sender; changes are then fanned out to the
 * children subscribed to the name. Children work with the container's host view, which they are
 * given on attaching and lose again before the container goes.
 */
#include "ui/controls/ControlContainer.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "ui/properties/PropertyNames.h"

#include <utility>
#include <vector>

namespace quellar {

namespace {

// Declared local for a child of kind 0, so that buttons with the same name in two containers do
// not share their state through a common host.
constexpr const char16_t* kButtonSuffixes[] = {u".down", u".up", u".click", u".activated", u".cancel",
    u".disabled", u".enabled", u".pressed", u".released"};
// The slider publishes ".tempPosition" and ".deferredPosition"; declaring the same names keeps
// them local to the frame that holds it.
constexpr const char16_t* kScrollSuffixes[] = {u".dynamicPosition", u".position", u".duration", u".weight",
    u".sliderNext", u".sliderPrev", u".step", u".tempPosition", u".deferredPosition", u".disabled"};

} // namespace

ControlContainer::ControlContainer()
    : ChildListInterface(ownRefBlock())
    , ControlHostInterface(ownRefBlock())
    , NotifyHoldInterface(ownRefBlock())
    , DragRelayInterface(ownRefBlock())
    , children_(Create<QuellarSmartArray>())
{
}

// Builds a container with cloned children and then repeats the subscriptions of each source child
// for its clone. Posted values, queued names and the captured child of the source are not taken
// over here.
ControlContainer::ControlContainer(const ControlContainer& source, bool sharedChildren)
    : MobileGlyphPosition(source)
    , ChildListInterface(ownRefBlock())
    , ControlHostInterface(ownRefBlock())
    , NotifyHoldInterface(ownRefBlock())
    , DragRelayInterface(ownRefBlock())
    , children_(Create<QuellarSmartArray>())
{
    // Which names each listener of the source subscribed to.
    std::vector<std::pair<InterfaceView*, std::vector<QuellarPtr<QuellarUString>>>> byListener;
    QuellarPtr<EnumeratorInterface> names;
    // The bank is keyed by name, so this walk turns it round. If name A has listeners 1 and 2 and
    // name B has listener 1, byListener ends as 1 with A and B, and 2 with A.
    if (source.subscriptions_ && source.subscriptions_->EnumerateKeys(names, 1)) {
        while (names->MoveNext() == 1) {
            InterfaceView* key = nullptr;
            names->Current(key);
            QuellarPtr<> stored;
            const auto listeners = QueryAs<QuellarSmartArray>(source.subscriptions_->Get(stored, key));
            for (int32_t i = 0; listeners && i < listeners->Count(); ++i) {
                QuellarPtr<> listener;
                listeners->GetAt(listener, i);
                auto entry = byListener.begin();
                while (entry != byListener.end() && entry->first != listener.get())
                    ++entry;
                if (entry == byListener.end())
                    entry = byListener.insert(byListener.end(), {listener.get(), {}});
                entry->second.push_back(QueryAs<QuellarUString>(key));
            }
        }
    }

    const int32_t count = source.children_ ? source.children_->Count() : 0;
    std::vector<QuellarPtr<ControlInterface>> clones;
    for (int32_t index = 0; index < count; ++index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(source.children_->GetAt(held, index));
        QuellarPtr<ControlInterface> clone;
        // A child listed more than once in the source gets a single clone. For a source list X, Y,
        // X the third round finds X at index 0 and takes clones[0] again; without the flag it
        // would clone X twice.
        if (sharedChildren) {
            for (int32_t earlier = 0; earlier < index && !clone; ++earlier) {
                QuellarPtr<> other;
                if (source.children_->GetAt(other, earlier).get() == held.get())
                    clone = clones[static_cast<size_t>(earlier)];
            }
        }
        // The copy starts detached: a child holding the copy's host view would keep the copy
        // alive through its own children. Attaching the copy hands the view to every child.
        if (!clone && child)
            child->Clone(clone);
        // Null entries are pushed too, because clones is read by source index in the search above.
        // Leaving one out would shift all later pairs.
        clones.push_back(clone);
        if (!clone)
            continue;
        AddChild(clone.get(), 0, 0, 0, nullptr);
        // The bank holds listener views, so the source child is compared through that same view;
        // its control pointer may have another address.
        InterfaceView* sourceListener = child ? child->QueryInterface(PropertyListenerInterface::kId) : nullptr;
        auto* cloneListener = static_cast<PropertyListenerInterface*>(clone->QueryInterface(PropertyListenerInterface::kId));
        for (const auto& [listener, subscribed] : byListener) {
            if (listener != sourceListener || !cloneListener)
                continue;
            // The clone must be in children_ by now, since Subscribe turns away a listener that is
            // not a child unless allowForeign_ is set.
            for (const QuellarPtr<QuellarUString>& name : subscribed)
                hostView()->Subscribe(cloneListener, name.get());
        }
    }
    if (source.locals_)
        source.locals_->Clone(locals_);
}

ControlContainer::~ControlContainer()
{
    // Others may still hold references to the children, so the host view is taken from each child
    // before the container that backs it is gone.
    RemoveAllChildren(0);
}

InterfaceView* ControlContainer::QueryInterface(InterfaceId id)
{
    if (id == ChildListInterface::kId)
        return static_cast<ChildListInterface*>(this);
    // One view answers both ids: a caller asking for the property host gets the control host view
    // and uses the property part of it.
    if (id == ControlHostInterface::kId || id == PropertyHostInterface::kId)
        return static_cast<ControlHostInterface*>(this);
    if (id == NotifyHoldInterface::kId)
        return static_cast<NotifyHoldInterface*>(this);
    if (id == DragRelayInterface::kId)
        return static_cast<DragRelayInterface*>(this);
    return AnswerElementViews(id);
}

QuellarPtr<ControlInterface> ControlContainer::ChildAt(int32_t index)
{
    QuellarPtr<> held;
    if (children_)
        children_->GetAt(held, index);
    // Null for an entry that is no control, which is why the callers here test the result. The
    // returned pointer holds its own reference, so the child outlives a change of the list while
    // it is in use.
    return QueryAs<ControlInterface>(held);
}

bool ControlContainer::IsChild(InterfaceView* view)
{
    // Callers may pass another view of a child, such as its listener view, while the list holds
    // controls. Both are brought to the control view before the search.
    InterfaceView* control = view ? view->QueryInterface(ControlInterface::kElementId) : nullptr;
    return control && children_ && children_->IndexOf(control, nullptr) >= 0;
}

bool ControlContainer::IsLocal(QuellarUString* name)
{
    // IsNotLocal answers 0 for a declared name. Without a locals_ store no name is local and
    // everything goes to the host.
    return locals_ && locals_->IsNotLocal(nullptr, name) == 0;
}

QuellarPtr<QuellarSmartArray> ControlContainer::ListenersOf(QuellarUString* name)
{
    QuellarPtr<> stored;
    if (subscriptions_ && name)
        subscriptions_->Get(stored, name);
    // This is the list kept in the bank, not a copy: Subscribe and Unsubscribe change it in place
    // without storing it again.
    return QueryAs<QuellarSmartArray>(stored);
}

// Input ---------------------------------------------------------------------------------------

void ControlContainer::ReleaseCapture()
{
    // captured_ is emptied before the child hears Cancel. A child that calls back into the
    // container from its handler finds no capture and is not cancelled a second time.
    const QuellarPtr<ControlInterface> child = std::move(captured_);
    if (child)
        child->Input(0, 0, InputEventType::Cancel, 0);
}

// Returns the first nonzero answer of a child, or 0; key events are not handed to the children
// here. A child that answers nonzero to anything but a probe is captured and gets the following
// events first, until it answers 0, a Cancel arrives, or the pointer moves without flags onto
// another child.
int32_t ControlContainer::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (type == InputEventType::Cancel) {
        ReleaseCapture();
        return 0;
    }
    if (type == InputEventType::KeyDown || type == InputEventType::KeyUp)
        return 0;
    int32_t result = 0;
    if (captured_ && type != InputEventType::Probe) {
        bool released = false;
        // A move without flags may hand the capture over. The topmost child that answers a probe
        // decides: if it is the captured one nothing changes, and if no child answers the capture
        // stays as well.
        if (type == InputEventType::Move && flags == 0) {
            for (int32_t index = children_->Count() - 1; index >= 0; --index) {
                const QuellarPtr<ControlInterface> child = ChildAt(index);
                if (child && child->Input(x, y, InputEventType::Probe, 0) != 0) {
                    if (child != captured_) {
                        // The old child gets its Cancel here. Since result stays 0, the same move
                        // goes on to the walk below, where the child now under the pointer can
                        // take the capture at once.
                        ReleaseCapture();
                        released = true;
                    }
                    break;
                }
            }
        }
        // The captured child is asked even when the point lies outside the container;
        // ContainsPoint limits only the walk below. An answer of 0 ends the capture and lets that
        // walk offer the event to all children.
        if (const QuellarPtr<ControlInterface> child = captured_) {
            result = child->Input(x, y, type, flags);
            if (result == 0)
                ReleaseCapture();
        }
        if (released)
            result = 0;
    }
    if (result == 0 && ContainsPoint(x, y)) {
        // Each index is read afresh: a child's answer may change the list.
        for (int32_t index = children_->Count() - 1; index >= 0; --index) {
            const QuellarPtr<ControlInterface> child = ChildAt(index);
            if (!child)
                continue;
            result = child->Input(x, y, type, flags);
            if (result != 0) {
                // A probe only asks whether someone would take the point, so it must not change
                // who is captured.
                if (type != InputEventType::Probe)
                    captured_ = child;
                break;
            }
        }
    }
    return result;
}

// Host, layout and painting -------------------------------------------------------------------

ResultCode ControlContainer::SetHost(ControlHostInterface* host)
{
    // The children's subscriptions pass through this container to its own host, which is set
    // in both moments.
    if (host) {
        MobileGlyphPosition::SetHost(host);
        for (int32_t index = 0; index < children_->Count(); ++index) {
            if (const auto child = ChildAt(index))
                child->SetHost(hostView());
        }
        // Values posted while detached wait for "postProperties" at the new host.
        if (posted_)
            SubscribeForPosts();
        return Result::Ok;
    }
    for (int32_t index = 0; index < children_->Count(); ++index) {
        if (const auto child = ChildAt(index))
            child->SetHost(nullptr);
    }
    return MobileGlyphPosition::SetHost(nullptr);
}

ResultCode ControlContainer::ReplaceChild(ControlInterface* oldChild, ControlInterface* newChild)
{
    const int32_t index = children_ && oldChild ? children_->IndexOf(oldChild, nullptr) : -1;
    if (index < 0 || !newChild)
        return Result::Failed;
    // SetAt drops the list's reference to the old child, which may be the last one; this one keeps
    // it alive until the method returns.
    const QuellarPtr<ControlInterface> keep(oldChild);
    if (captured_.get() == oldChild)
        ReleaseCapture();
    oldChild->SetHost(nullptr);
    // The new child takes over the old index and with it the same place in the painting and input
    // order.
    children_->SetAt(index, newChild);
    newChild->AttachHost(hostView());
    LayoutChild(newChild);
    // Of the new children, only one that is itself a host for controls is invalidated from here.
    if (newChild->QueryInterface(ControlHostInterface::kId))
        newChild->Invalidate();
    return Result::Ok;
}

void ControlContainer::SetContext(InterfaceView* context, int32_t propagate)
{
    MobileGlyphPosition::SetContext(context, propagate);
    // Without propagate the children keep the context they had; with it the flag is passed down
    // too, so nested containers go on to their own children.
    if (!propagate)
        return;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        if (const auto child = ChildAt(index))
            child->SetContext(context, propagate);
    }
}

ResultCode ControlContainer::PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy)
{
    for (int32_t index = 0; index < children_->Count(); ++index) {
        if (const auto child = ChildAt(index))
            child->PaintShape(canvas, dx, dy);
    }
    return Result::Ok;
}

QuellarPtr<ControlInterface>& ControlContainer::FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
    int32_t all)
{
    // The container asks itself first and then its children in list order. As a nested container
    // does the same, the search runs depth first and the first match ends it.
    if (MobileGlyphPosition::FindByName(out, name, all))
        return out;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        if (child && child->FindByName(out, name, all))
            return out;
    }
    out = nullptr;
    return out;
}

QuellarPtr<ControlInterface>& ControlContainer::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    out = nullptr;
    for (int32_t index = children_->Count() - 1; index >= 0; --index) {
        const auto child = ChildAt(index);
        Rect r{0, 0, 0, 0};
        // Right and bottom edges lie outside: a child from 0 to 10 takes x = 9 but not x = 10, so
        // a neighbour starting at 10 does not compete for the shared edge.
        if (!child || !child->GetVisibleRect(&r) || x < r.left || x >= r.right || y < r.top || y >= r.bottom)
            continue;
        // A child under the point may still have no target; the search then goes on to the
        // children beneath it.
        if (child->GetInputTarget(out, x, y))
            return out;
    }
    return out;
}

// Calls one collecting method on each child and joins the answers. The first list found becomes
// the result itself and later ones are appended to it: answers [A], null and [B, C] give [A, B,
// C]. With no list found, out stays null.
QuellarPtr<QuellarSmartArray>& ControlContainer::CollectFromChildren(QuellarPtr<QuellarSmartArray>& out,
    Collect collect)
{
    out = nullptr;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        QuellarPtr<QuellarSmartArray> found;
        if (!child || !(child.get()->*collect)(found))
            continue;
        if (!out) {
            out = found;
            continue;
        }
        QuellarPtr<EnumeratorInterface> pass;
        if (found->GetEnumerator(pass, 1))
            out->AddAll(pass.get());
    }
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlContainer::CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out)
{
    return CollectFromChildren(out, &ControlInterface::CollectOsdPanels);
}

QuellarPtr<QuellarSmartArray>& ControlContainer::CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out)
{
    return CollectFromChildren(out, &ControlInterface::CollectVideoWindows);
}

void ControlContainer::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    MobileGlyphPosition::SetLayoutFlag(host, flag, all);
    // Only a call from the container's own host goes further down. The children then get
    // layoutFlag(), the value the base call left in force, and not the argument.
    if (host != this->host().get())
        return;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        if (const auto child = ChildAt(index))
            child->SetLayoutFlag(hostView(), layoutFlag(), all);
    }
}

int32_t ControlContainer::AttachHost(ControlHostInterface* host)
{
    const int32_t changed = MobileGlyphPosition::AttachHost(host);
    // Without a host of its own the container gives its children none either: a child holding
    // this container's view would keep it alive through its own reference.
    ControlHostInterface* childHost = host ? hostView() : nullptr;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        // A child that answers 1 is laid out again. The container's own answer goes back to the
        // caller, so a container one level up decides about this one in the same way.
        if (child && child->AttachHost(childHost) == 1)
            LayoutChild(child.get());
    }
    return changed;
}

ResultCode ControlContainer::LayoutChild(ControlInterface* child)
{
    if (!child)
        return Result::Failed;
    Rect r{0, 0, 0, 0};
    // The child works out its own place from the container's rectangle, so that rectangle has to
    // be up to date before this call.
    child->CalcRect(&r, &rect());
    return child->SetRect(&r, layoutFlag());
}

ResultCode ControlContainer::Layout(const Rect* rect)
{
    // A rectangle without area leaves the container and its children as they were and still counts
    // as success.
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return Result::Ok;
    MobileGlyphPosition::Layout(rect);
    int32_t answer = 0;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        if (!child)
            continue;
        Rect r{0, 0, 0, 0};
        // Children are measured against the rectangle passed in, not against rect() as in
        // LayoutChild. The answer is 1 as soon as one child's layout answers nonzero, but the
        // remaining children are still laid out.
        child->CalcRect(&r, rect);
        if (child->Layout(&r) != 0)
            answer = 1;
    }
    return answer;
}

ResultCode ControlContainer::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (MobileGlyphPosition::Paint(canvas, dx, dy, dirty) == 1)
        return 1;
    // Children below the topmost one that is opaque over the whole dirty area are hidden.
    int32_t start = 0;
    // With three children and the one at index 1 opaque over the area, start becomes 1 and child 0
    // is skipped. Index 0 needs no test because painting starts there anyway, and without a dirty
    // rectangle all children are painted.
    for (int32_t index = children_->Count() - 1; dirty && index >= 1; --index) {
        const auto child = ChildAt(index);
        if (child && child->IsTransparentIn(dirty) == 0) {
            start = index;
            break;
        }
    }
    ResultCode answer = 0;
    bool failed = false;
    for (int32_t index = start; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        if (!child)
            continue;
        const ResultCode result = child->Paint(canvas, dx, dy, dirty);
        // The first negative result is kept while the other children are still painted: results 0,
        // -1, 0 answer -1. Without a failure the last child's result is returned.
        if (!failed) {
            answer = result;
            failed = result < 0;
        }
    }
    return answer;
}

// Answers 0 when one child alone is opaque over the rectangle. Coverage is not added up, so two
// children that each fill one half leave the container transparent, and what lies below it is
// painted as well. A null rectangle, or one outside the visible area, also counts as transparent.
int32_t ControlContainer::IsTransparentIn(const Rect* rect)
{
    if (!rect || !Rect::Intersects(rect, &visibleRect()))
        return 1;
    for (int32_t index = children_->Count() - 1; index >= 0; --index) {
        const auto child = ChildAt(index);
        if (child && child->IsTransparentIn(rect) == 0)
            return 0;
    }
    return 1;
}

int32_t ControlContainer::IsLeaf()
{
    return 0;
}

Rect* ControlContainer::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    *out = Rect{0, 0, 0, 0};
    bool any = false;
    Rect last{0, 0, 0, 0};
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        if (!child)
            continue;
        child->GetVisibleRect(&last);
        // Children without area are left out of the union, since their position alone could
        // stretch the result.
        if (!HasArea(last))
            continue;
        if (any)
            Rect::Union(out, out, &last);
        else
            *out = last;
        any = true;
    }
    // With no child of any area the last rectangle read is returned; it is empty, but may still
    // carry a position. Without children the result is all zero.
    if (!any)
        *out = last;
    return out;
}

ResultCode ControlContainer::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    // Child rectangles are in the same coordinates as the container's, so each is shifted by the
    // same distance. If the container's left edge goes from 10 to 15, dx is 5 and a child at 12
    // moves to 17. The sizes stay, even if the container's own size changed.
    const int32_t dx = newRect->left - oldRect->left;
    const int32_t dy = newRect->top - oldRect->top;
    for (int32_t index = 0; index < children_->Count(); ++index) {
        const auto child = ChildAt(index);
        Rect r{0, 0, 0, 0};
        if (!child || !child->GetRect(&r))
            continue;
        const Rect moved{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        child->SetRect(&moved, layoutFlag());
    }
    return Result::Ok;
}

// Children ------------------------------------------------------------------------------------

QuellarPtr<QuellarSmartArray>& ControlContainer::GetChildren(QuellarPtr<QuellarSmartArray>& out)
{
    // The caller gets the live list. Changes made through it bypass the capture, host and layout
    // steps of AddChild and RemoveChild.
    out = children_;
    return out;
}

// With clone set a copy is added, and nothing at all if the copy fails. With attach 0 the child
// gets no host and no layout, so a later SetHost or AttachHost of the container has to supply the
// host.
void ControlContainer::AddChild(ControlInterface* child, uint8_t clone, uint8_t invalidate, uint8_t attach,
    ControlInterface* before)
{
    if (!child || !children_)
        return;
    QuellarPtr<ControlInterface> added(child);
    if (clone && !child->Clone(added))
        return;
    const int32_t at = before ? children_->IndexOf(before, nullptr) : -1;
    // InsertAfter takes the index to insert behind. A before at index 2 gives 1, so the new child
    // lands at 2 and before moves to 3; a null or unknown before appends.
    if (at >= 0)
        children_->InsertAfter(added.get(), at - 1);
    else
        children_->Add(added.get());
    if (attach) {
        added->SetHost(hostView());
        LayoutChild(added.get());
    }
    if (invalidate && host()) {
        Rect r{0, 0, 0, 0};
        // Read after the layout above, so the host repaints the place where the child lies now.
        added->GetRect(&r);
        host()->InvalidateRect(controlView(), &r);
    }
}

void ControlContainer::RemoveAllChildren(uint8_t invalidate)
{
    // Cancel goes out first, while the captured child is still in the list and has its host.
    ReleaseCapture();
    if (invalidate && host())
        host()->InvalidateRect(controlView(), nullptr);
    // The children are released after the lists let go of them, never inside their walk.
    QuellarPtr<> removed;
    if (children_ && children_->Count() > 0) {
        for (int32_t index = 0; index < children_->Count(); ++index) {
            if (const auto child = ChildAt(index))
                child->SetHost(nullptr);
        }
        children_->Clone(removed, 1);
        children_->Clear();
    }
    if (subscriptions_)
        subscriptions_->Clear();
}

void ControlContainer::RemoveChild(ControlInterface* child, uint8_t invalidate)
{
    if (!child || !children_)
        return;
    // The list may hold the last reference, and child must stay valid until RemoveAll has finished
    // comparing with it.
    const QuellarPtr<ControlInterface> keep(child);
    // A control no longer in the list must not keep receiving the pointer.
    if (captured_.get() == child)
        ReleaseCapture();
    if (invalidate && host()) {
        Rect r{0, 0, 0, 0};
        child->GetRect(&r);
        host()->InvalidateRect(controlView(), &r);
        child->SetHost(nullptr);
    }
    children_->RemoveAll(child, nullptr);
}

ResultCode ControlContainer::SetChildren(QuellarSmartArray* list)
{
    // The old children go before the list is read, so list must not be the one that GetChildren
    // hands out: it would be empty by the time of the loop.
    RemoveAllChildren(0);
    ResultCode result = Result::Ok;
    for (int32_t index = 0; list && index < list->Count(); ++index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(list->GetAt(held, index));
        // Children are added without host or layout. An entry that is no control is skipped and
        // turns the result into Failed, but the entries after it are still added.
        if (child)
            AddChild(child.get(), 0, 0, 0, nullptr);
        else
            result = Result::Failed;
    }
    return result;
}

QuellarPtr<ControlInterface>& ControlContainer::FindCorrespondingChild(QuellarPtr<ControlInterface>& out,
    ControlContainer* other, ControlInterface* otherChild)
{
    out = nullptr;
    // Children are paired by position alone: otherChild at index 2 of the other container gives
    // the child at index 2 here. This holds only while both lists keep the same order.
    const int32_t index = other && otherChild ? other->children_->IndexOf(otherChild, nullptr) : -1;
    if (index >= 0)
        out = ChildAt(index);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlContainer::MapChildList(QuellarPtr<QuellarSmartArray>& out,
    QuellarSmartArray* list, ControlContainer* other)
{
    out = Create<QuellarSmartArray>();
    for (int32_t index = 0; out && other && list && index < list->Count(); ++index) {
        QuellarPtr<> held;
        QuellarPtr<ControlInterface> corresponding;
        FindCorrespondingChild(corresponding, other, QueryAs<ControlInterface>(list->GetAt(held, index)).get());
        // A child without a counterpart is added as null rather than skipped, so the entries stay
        // in step with those of list.
        out->Add(corresponding.get());
    }
    return out;
}

// Properties ----------------------------------------------------------------------------------

void ControlContainer::DeclareLocalProperty(QuellarUString* name)
{
    if (!locals_)
        locals_ = Create<PropertyManagerInterface>();
    // Setting the name to null is what declares it; from then on IsLocal accepts it and
    // RouteProperty keeps its values in this container.
    if (locals_)
        locals_->SetProperty(listenerView(), name, nullptr);
}

// Names the child and declares the names it will publish. A child called "ok" of kind 0 makes
// "ok.down", "ok.up" and the rest of the button names local; kind 1 uses the scroll names, and
// another kind declares nothing. The names are declared even without a child.
void ControlContainer::DeclareChildProperties(ControlInterface* child, QuellarUString* name, int32_t kind)
{
    if (child)
        child->SetName(name);
    const auto declare = [&](const auto& suffixes) {
        for (const char16_t* suffix : suffixes) {
            UStringPtr full;
            UString::ConcatText(full, QuellarPtr<QuellarUString>(name), suffix);
            DeclareLocalProperty(full.get());
        }
    };
    if (kind == 0)
        declare(kButtonSuffixes);
    else if (kind == 1)
        declare(kScrollSuffixes);
}

ResultCode ControlContainer::SetLocalProperty(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    return locals_ ? locals_->SetProperty(listenerView(), name, value) : Result::Failed;
}

void ControlContainer::SubscribeForPosts()
{
    // host() is used here without a test, so callers make sure of it first: SetHost calls this
    // after storing the host, RouteProperty after checking it.
    const auto name = LiteralName(u"postProperties");
    host()->Subscribe(listenerView(), name.get());
    AddWatched(name.get());
}

// Common path of SetProperty and PostProperty. "needMove" is a request to lay out the control
// given as value, local names stay in the container, and the rest goes to the host with the
// container's listener view as sender in place of the child's.
ResultCode ControlContainer::RouteProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value,
    Route route)
{
    if (NameIs(name, u"needMove")) {
        const auto control = QueryAs<ControlInterface>(value, ControlInterface::kElementId);
        if (!control)
            return Result::Failed;
        Rect before{0, 0, 0, 0};
        Rect after{0, 0, 0, 0};
        // The visible area is taken before and after the layout, and the union is repainted. A
        // control moving from 0..10 to 20..30 invalidates 0..30, so its old place is cleared too.
        control->GetVisibleRect(&before);
        const ResultCode result = LayoutChild(control.get());
        control->GetVisibleRect(&after);
        if (host()) {
            Rect area;
            Rect::Union(&before, &area, &after);
            host()->InvalidateRect(controlView(), &area);
        }
        return result;
    }
    if (IsLocal(name)) {
        if (route == Route::Set) {
            // The value is stored before the listeners hear of it, so one that reads the property
            // back from its handler gets the new value.
            SetLocalProperty(sender, name, value);
            return OnPropertyChanged(name, value);
        }
        // Posted local values gather in one store until "postProperties" arrives from the host.
        // Without a host they wait, and SetHost makes the subscription later.
        if (!posted_)
            posted_ = Create<PropertyManagerInterface>();
        if (posted_)
            posted_->PostProperty(sender, name, value);
        if (host())
            SubscribeForPosts();
        return Result::Failed;
    }
    if (!host())
        return Result::Failed;
    return route == Route::Post ? host()->PostProperty(listenerView(), name, value)
                                : host()->SetProperty(listenerView(), name, value);
}

ResultCode ControlContainer::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return RouteProperty(sender, name, value, Route::Set);
}

ResultCode ControlContainer::PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    return RouteProperty(sender, name, value, Route::Post);
}

QuellarPtr<>& ControlContainer::GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString* name)
{
    out = nullptr;
    // A local name is answered from the store even if its value is null; the host is not asked as
    // a fallback.
    if (IsLocal(name))
        return locals_->GetProperty(out, listenerView(), name);
    if (host())
        host()->GetProperty(out, listenerView(), name);
    return out;
}

ResultCode ControlContainer::Subscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    if (!listener || !name || (!allowForeign_ && !IsChild(listener)))
        return Result::Failed;
    if (!subscriptions_ && !(subscriptions_ = MakeNameBank()))
        return Result::Failed;
    QuellarPtr<QuellarSmartArray> listeners = ListenersOf(name);
    if (!listeners) {
        listeners = Create<QuellarSmartArray>();
        if (!listeners || subscriptions_->Set(name, listeners.get()) < 0)
            return Result::Failed;
    }
    // Changes of local names arise in this container, so the host is not asked for them. Without a
    // host the name is still recorded in the bank, and SubscribeChildNamesAt can pass it on later.
    if (host() && !IsLocal(name))
        host()->Subscribe(listenerView(), name);
    // A second subscription of the same listener succeeds but adds no entry; otherwise it would be
    // notified twice for one change.
    if (listeners->IndexOf(listener, nullptr) < 0)
        listeners->Add(listener);
    return Result::Ok;
}

ResultCode ControlContainer::Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name)
{
    if (!listener || (!allowForeign_ && !IsChild(listener)))
        return Result::Failed;
    const QuellarPtr<QuellarSmartArray> listeners = ListenersOf(name);
    if (!listeners)
        return Result::Failed;
    const QuellarPtr<> keep(listener);
    const ResultCode result = listeners->IndexOf(listener, nullptr) >= 0 ? listeners->RemoveAll(listener, nullptr)
                                                                         : Result::Failed;
    // The container's subscription at the host serves all its listeners of the name. With two of
    // them, the first to leave changes nothing there, and the second gives it up.
    if (listeners->Count() == 0) {
        subscriptions_->Remove(name);
        if (host() && !IsLocal(name))
            host()->Unsubscribe(listenerView(), name);
    }
    return result;
}

// Calls every listener of the name, even after a failure. The answer is the first negative result,
// or else the last one; 1 means that the name has no listener list.
ResultCode ControlContainer::NotifySubscribers(QuellarUString* name, InterfaceView* value)
{
    const QuellarPtr<QuellarSmartArray> listeners = ListenersOf(name);
    QuellarPtr<EnumeratorInterface> pass;
    if (!listeners || !listeners->GetEnumerator(pass, 1))
        return 1;
    // The lookup uses the name as it came, while the listeners are told what ListenerName makes of
    // it, worked out once for the whole walk.
    const QuellarPtr<QuellarUString> heard = ListenerName(name);
    ResultCode answer = 0;
    bool failed = false;
    while (pass->MoveNext() == 1) {
        InterfaceView* listener = nullptr;
        pass->Current(listener);
        if (!listener)
            continue;
        // The cast relies on Subscribe putting nothing but PropertyListenerInterface pointers into
        // these lists.
        const ResultCode result = static_cast<PropertyListenerInterface*>(listener)->OnPropertyChanged(heard.get(), value);
        if (!failed) {
            answer = result;
            failed = result < 0;
        }
    }
    return answer;
}

void ControlContainer::SubscribeChildNamesAt(PropertyHostInterface* host)
{
    QuellarPtr<EnumeratorInterface> names;
    if (!host || !subscriptions_ || !subscriptions_->EnumerateKeys(names, 1))
        return;
    // The container subscribes itself for each name in the bank, not the children, so changes
    // arrive at its own OnPropertyChanged and are fanned out from there.
    while (names->MoveNext() == 1) {
        InterfaceView* key = nullptr;
        if (const auto name = QueryAs<QuellarUString>(names->Current(key)))
            host->Subscribe(listenerView(), name.get());
    }
}

ResultCode ControlContainer::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    if (posted_ && NameIs(name, u"postProperties")) {
        // The store is moved out before the flush, so values posted meanwhile do not join the
        // batch being worked through. The flush goes to the container's own host view, where the
        // names are local. With nothing posted, "postProperties" is handled like other names
        // below.
        const QuellarPtr<PropertyManagerInterface> posted = std::move(posted_);
        posted->FlushTo(hostView());
        if (host())
            host()->Unsubscribe(listenerView(), name);
        return Result::Ok;
    }
    // During a hold only the name is queued, and once: the comparator finds an equal name even in
    // another string object. Three changes of one name thus lead to one notification at release.
    // "switched" is let through at once.
    if (hold_ && !NameIs(name, u"switched")) {
        if (!queued_)
            queued_ = Create<QuellarSmartArray>();
        if (queued_ && queued_->IndexOf(name, Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get()) < 0)
            queued_->Add(name);
        return Result::Ok;
    }
    return NotifySubscribers(name, value);
}

ResultCode ControlContainer::HoldNotifications(uint8_t on)
{
    if (hold_ && !on && host()) {
        // The hold must end before the loop, or OnPropertyChanged would queue each name again
        // instead of passing it on. Moving the queue out keeps the walk apart from names queued by
        // a listener that starts a new hold.
        hold_ = 0;
        const QuellarPtr<QuellarSmartArray> queued = std::move(queued_);
        for (int32_t index = 0; queued && index < queued->Count(); ++index) {
            QuellarPtr<> held;
            const auto name = QueryAs<QuellarUString>(queued->GetAt(held, index));
            QuellarPtr<> value;
            // The value is read now and not when the change came, so listeners hear the latest
            // one. A name whose value is null at the host is dropped without a notification.
            host()->GetProperty(value, listenerView(), name.get());
            if (value)
                OnPropertyChanged(name.get(), value.get());
        }
    }
    hold_ = on;
    return Result::Ok;
}

// Screen services for the children ------------------------------------------------------------

ResultCode ControlContainer::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    if (!child || !host())
        return Result::Ok;
    Rect r{0, 0, 0, 0};
    // Null stands for the child's whole visible rectangle. The rectangle goes up unshifted because
    // both levels use the same coordinates; only the control named to the host becomes the
    // container.
    if (!rect)
        rect = child->GetVisibleRect(&r);
    host()->InvalidateRect(controlView(), rect);
    return Result::Ok;
}

ResultCode ControlContainer::RefreshRect(ControlInterface* child, const Rect* rect)
{
    // Unlike in InvalidateRect, a null rectangle is passed on as it is, and 1 is the answer when
    // there is no child or no host.
    return child && host() ? host()->RefreshRect(controlView(), rect) : 1;
}

ResultCode ControlContainer::ChildGeometryChanged(ControlInterface* child)
{
    if (child && host()) {
        // The container's own visible rectangle is brought up to date first, since the host may
        // read it when told. A host that is itself a container repeats this one level up.
        UpdateVisibleRect();
        host()->ChildGeometryChanged(controlView());
    }
    return Result::Ok;
}

ResultCode ControlContainer::ForwardToRoot(ControlInterface*)
{
    return host() ? host()->ForwardToRoot(controlView()) : Result::Failed;
}

ResultCode ControlContainer::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    if (!child)
        return Result::Failed;
    return host() ? host()->ScrollPixels(controlView(), source, target) : 1;
}

// Turns the drag of a child into a drag of the whole container: the child's offset is applied to
// the container's rectangle, whose size stays. A child at left 10 dragged to 15 moves a container
// at 100 to 105. Fails if the host offers no DragRelayInterface.
ResultCode ControlContainer::RelayToHost(ControlInterface* child, const Rect* rect, Relay relay)
{
    auto* relayView = host() ? static_cast<DragRelayInterface*>(host()->QueryInterface(DragRelayInterface::kId)) : nullptr;
    if (!child || !rect || !relayView)
        return Result::Failed;
    Rect childRect{0, 0, 0, 0};
    child->GetRect(&childRect);
    const int32_t dx = rect->left - childRect.left;
    const int32_t dy = rect->top - childRect.top;
    const Rect own = this->rect();
    const Rect moved{own.left + dx, own.top + dy, own.right + dx, own.bottom + dy};
    return (relayView->*relay)(controlView(), &moved);
}

ResultCode ControlContainer::DragChild(ControlInterface* child, const Rect* rect)
{
    return RelayToHost(child, rect, &DragRelayInterface::DragChild);
}

ResultCode ControlContainer::DropChild(ControlInterface* child, const Rect* rect)
{
    return RelayToHost(child, rect, &DragRelayInterface::DropChild);
}

} // namespace quellar
