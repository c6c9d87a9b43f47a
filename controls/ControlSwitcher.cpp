/*
 * Shows one child at a time out of several pages, over an optional ground painted beneath. The
 * index current_ selects the page, and input, painting, layout and focus queries look it up
 * through CurrentPage. Loading stores page names and children in parallel, so a name found by
 * StateIndex is also a child index; a change of the ".state" property takes that path into
 * SetState. SetState then sets layout flags, attaches and lays out the new page, tells the pages
 * and requests a repaint. SetHost repeats the switch, since attachment needs a host.
 */
#include "controls/ControlSwitcher.h"

#include "controls/ControlState.h"
#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>
#include <unordered_map>

namespace quellar {

namespace {

bool InsideVisible(ControlInterface* control, int32_t x, int32_t y)
{
    Rect r{0, 0, 0, 0};
    control->GetVisibleRect(&r);
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

} // namespace

ControlSwitcher::ControlSwitcher()
    : SwitcherInterface(ownRefBlock())
{
}

ControlSwitcher::ControlSwitcher(const ControlSwitcher& source)
    : ControlContainer(source, true)
    , SwitcherInterface(ownRefBlock())
    , activeStates_(source.activeStates_)
    , current_(source.current_)
{
    if (source.stateNames_)
        stateNames_ = Create<QuellarSmartArray>();
    for (int32_t i = 0; stateNames_ && i < source.stateNames_->Count(); ++i) {
        QuellarPtr<> name;
        source.stateNames_->GetAt(name, i);
        stateNames_->Add(name.get());
    }
    if (source.ground_) {
        QuellarPtr<QuellarSmartArray> sourceChildren;
        const_cast<ControlSwitcher&>(source).GetChildren(sourceChildren);
        // The ground must be the copy's own child, not the source's, so it is found by its index
        // in the source's children; this relies on the base copying them in the same order. An
        // index of -1 makes Child return an empty pointer.
        const int32_t index = sourceChildren ? sourceChildren->IndexOf(source.ground_.get(), nullptr) : -1;
        ground_ = Child(index);
    }
}

InterfaceView* ControlSwitcher::QueryInterface(InterfaceId id)
{
    if (id == SwitcherInterface::kId)
        return static_cast<SwitcherInterface*>(this);
    return ControlContainer::QueryInterface(id);
}

QuellarPtr<ControlInterface> ControlSwitcher::Child(int32_t index)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    QuellarPtr<> held;
    if (children && index >= 0 && index < children->Count())
        children->GetAt(held, index);
    return QueryAs<ControlInterface>(held);
}

int32_t ControlSwitcher::ChildCount()
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    return children ? children->Count() : 0;
}

QuellarPtr<ControlInterface> ControlSwitcher::CurrentPage()
{
    return Child(current_);
}

bool ControlSwitcher::IsCurrentPage(ControlInterface* child)
{
    const QuellarPtr<ControlInterface> page = CurrentPage();
    // Both are asked for the same interface before comparing, because pointers to different base
    // views of one object can differ.
    return child && page && page->QueryInterface(ControlInterface::kElementId)
        == child->QueryInterface(ControlInterface::kElementId);
}

// Maps each child index to the lowest index holding the same object, as one control may stand
// under several names. Children A, B, A give 0, 1, 0.
std::vector<int32_t> ControlSwitcher::FirstIndexes()
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    const int32_t count = children ? children->Count() : 0;
    std::vector<int32_t> first(static_cast<size_t>(count));
    std::unordered_map<InterfaceView*, int32_t> seen;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> held;
        children->GetAt(held, i);
        first[static_cast<size_t>(i)] = seen.try_emplace(held.get(), i).first->second;
    }
    return first;
}

// Input and painting ---------------------------------------------------------------------------

int32_t ControlSwitcher::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const QuellarPtr<ControlInterface> page = CurrentPage();
    return page ? page->Input(x, y, type, flags) : 0;
}

QuellarPtr<ControlInterface>& ControlSwitcher::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    out = nullptr;
    const QuellarPtr<ControlInterface> page = CurrentPage();
    if (page && !page->GetInputTarget(out, x, y) && InsideVisible(page.get(), x, y))
        out = page;
    return out;
}

ResultCode ControlSwitcher::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (MobileGlyphPosition::Paint(canvas, dx, dy, dirty) == 1)
        return 1;
    if (ground_)
        ground_->Paint(canvas, dx, dy, dirty);
    const QuellarPtr<ControlInterface> page = CurrentPage();
    return page ? page->Paint(canvas, dx, dy, dirty) : 1;
}

int32_t ControlSwitcher::IsTransparentIn(const Rect* rect)
{
    // An opaque ground settles the answer, whatever the page leaves uncovered; without a page or
    // such a ground the area counts as transparent.
    if (ground_ && ground_->IsTransparentIn(rect) == 0)
        return 0;
    const QuellarPtr<ControlInterface> page = CurrentPage();
    return page ? page->IsTransparentIn(rect) : 1;
}

QuellarPtr<ControlInterface>& ControlSwitcher::FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
    int32_t all)
{
    // A search with all set goes to the container. Otherwise the order is the switch itself, the
    // current page, the ground, so names on hidden pages are not found.
    if (all)
        return ControlContainer::FindByName(out, name, all);
    if (MobileGlyphPosition::FindByName(out, name, all))
        return out;
    const QuellarPtr<ControlInterface> page = CurrentPage();
    if (page && page->FindByName(out, name, all))
        return out;
    if (ground_ && ground_->FindByName(out, name, all))
        return out;
    out = nullptr;
    return out;
}

Rect* ControlSwitcher::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    *out = Rect{0, 0, 0, 0};
    if (const QuellarPtr<ControlInterface> page = CurrentPage())
        page->GetVisibleRect(out);
    if (ground_) {
        // A ground fills the whole switch, so its presence extends the page's extent to the full
        // rectangle. An empty page rectangle is left out of the union.
        if (HasArea(*out))
            Rect::Union(out, out, &rect());
        else
            *out = rect();
    }
    return out;
}

// Layout and attachment ------------------------------------------------------------------------

ResultCode ControlSwitcher::Layout(const Rect* rect)
{
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top)
        return Result::Ok;
    MobileGlyphPosition::Layout(rect);
    const QuellarPtr<ControlInterface> page = CurrentPage();
    return page && page->Layout(rect) != 0 ? 1 : 0;
}

void ControlSwitcher::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    MobileGlyphPosition::SetLayoutFlag(host, flag, all);
    if (!all) {
        if (const QuellarPtr<ControlInterface> page = CurrentPage())
            page->SetLayoutFlag(hostView(), flag, 0);
        return;
    }
    const int32_t count = ChildCount();
    for (int32_t i = 0; i < count; ++i) {
        // Children other than the current page get 1 whatever was asked: for flag 0 and current_
        // 1, three distinct children receive 1, 0, 1.
        if (const QuellarPtr<ControlInterface> child = Child(i))
            child->SetLayoutFlag(hostView(), flag || !IsCurrentPage(child.get()) ? 1 : 0, all);
    }
}

int32_t ControlSwitcher::AttachHost(ControlHostInterface* host)
{
    int32_t changed = MobileGlyphPosition::AttachHost(host);
    if (ground_ && ground_->AttachHost(hostView()) == 1)
        changed = 1;
    // Hidden pages are not attached here; SetState calls this again once one of them becomes
    // current.
    if (const QuellarPtr<ControlInterface> page = CurrentPage(); page && page->AttachHost(hostView()) == 1)
        changed = 1;
    return changed;
}

ResultCode ControlSwitcher::SetHost(ControlHostInterface* host)
{
    const ResultCode result = ControlContainer::SetHost(host);
    if (host && current_ >= 0) {
        const int32_t previous = current_;
        // Forgetting the current index makes SetState see a change; with the same index it would
        // skip attaching and laying out the page for the new host.
        current_ = -1;
        SetState(previous, 1);
    }
    return result;
}

ResultCode ControlSwitcher::OnResized(const Rect* newRect, const Rect*)
{
    LayoutStates(newRect);
    return Result::Ok;
}

ResultCode ControlSwitcher::OnMoved(const Rect* newRect, const Rect*)
{
    LayoutStates(newRect);
    return Result::Ok;
}

void ControlSwitcher::LayoutStates(const Rect* rect)
{
    if (ground_)
        ground_->SetRect(rect, layoutFlag());
    // Hidden pages are not resized here; SetState calls this with the switch's own rectangle when
    // one becomes current. A page that is also the ground is placed once.
    if (const QuellarPtr<ControlInterface> page = CurrentPage(); page && page != ground_)
        page->SetRect(rect, layoutFlag());
}

// Switching ------------------------------------------------------------------------------------

ResultCode ControlSwitcher::SetState(int32_t index, int32_t updateFocus)
{
    // Copied by value, since UpdateVisibleRect below may change the rectangle and the old area is
    // still needed for the repaint.
    const Rect before = visibleRect();
    bool changed = index != current_;
    // Two names of one control are one page.
    if (changed && index >= 0 && current_ >= 0)
        changed = Child(index) != CurrentPage();
    // Set before the steps below, which find the new page through current_. An index with no child
    // behind it is accepted and shows no page. When two names share a control, the index moves but
    // no notice or repaint follows.
    current_ = index;
    if (changed) {
        // The first pass gives the new page the switch's flag and the other children 1; the pass
        // after attachment repeats it for the page alone.
        SetLayoutFlag(host().get(), layoutFlag(), 1);
        if (host())
            AttachHost(host().get());
        SetLayoutFlag(host().get(), layoutFlag(), 0);
        LayoutStates(&rect());
        NotifyPages();
    }
    UpdateVisibleRect();
    const Rect& after = visibleRect();
    // The containers above learn the new extent before the repaint: a host that paints the area
    // at once would otherwise find them still covering only the old one and skip the new page.
    if (host() && (after.left != before.left || after.top != before.top || after.right != before.right
                      || after.bottom != before.bottom))
        host()->ChildGeometryChanged(controlView());
    if (changed && host()) {
        const Rect area = CoveredArea(before, visibleRect());
        host()->InvalidateRect(controlView(), &area);
        if (updateFocus) {
            const UStringPtr name = LiteralName(u"updateSubFocuses");
            host()->SetProperty(listenerView(), name.get(), nullptr);
        }
    }
    return Result::Ok;
}

Rect ControlSwitcher::CoveredArea(const Rect& before, const Rect& after)
{
    if (!HasArea(before))
        return after;
    if (!HasArea(after))
        return before;
    Rect area;
    Rect::Union(&before, &area, &after);
    return area;
}

void ControlSwitcher::NotifyPages()
{
    if (!switched_)
        switched_ = Create<QuellarInt>();
    const UStringPtr name = LiteralName(u"switched");
    const std::vector<int32_t> first = FirstIndexes();
    for (size_t i = 0; i < first.size(); ++i) {
        // A control with several names is told once, at its first index.
        if (first[i] != static_cast<int32_t>(i))
            continue;
        const QuellarPtr<ControlInterface> child = Child(static_cast<int32_t>(i));
        if (!child)
            continue;
        const bool current = IsCurrentPage(child.get());
        // With activeStates_ off, hidden pages are held, and the current one too while the switch
        // itself is held. The hold is updated first, so a page released by this switch is free
        // before it hears of the change.
        if (const auto hold = QueryAs<NotifyHoldInterface>(child))
            hold->HoldNotifications(!activeStates_ && (!current || holding()) ? 1 : 0);
        // One value object serves the children in turn; a listener that kept the pointer would see
        // it change with the next child.
        if (switched_)
            switched_->Set(current ? 1 : 0);
        if (const auto listener = QueryAs<PropertyListenerInterface>(child))
            listener->OnPropertyChanged(name.get(), switched_.get());
    }
}

// Services for the pages -----------------------------------------------------------------------

ResultCode ControlSwitcher::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    // Requests from children other than the current page are refused with 1 unless allowForeign()
    // permits them; ScrollPixels makes no such exception.
    if (!IsCurrentPage(child) && !allowForeign())
        return 1;
    return ControlContainer::InvalidateRect(child, rect);
}

ResultCode ControlSwitcher::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    if (!IsCurrentPage(child))
        return 1;
    return ControlContainer::ScrollPixels(child, source, target);
}

QuellarPtr<QuellarSmartArray>& ControlSwitcher::GetFocusItems(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (const auto page = QueryAs<SwitcherInterface>(CurrentPage()))
        page->GetFocusItems(out);
    return out;
}

// Properties -----------------------------------------------------------------------------------

int32_t ControlSwitcher::StateIndex(QuellarUString* name)
{
    // The result doubles as a child index, because loading adds names and pages in step and the
    // ground after them.
    return stateNames_ && name
        ? stateNames_->IndexOf(name, Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get())
        : -1;
}

QuellarPtr<QuellarSmartArray>& ControlSwitcher::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (stateNames_ && stateNames_->Count() > 0)
        OwnNames(out, {u".state"});
    return out;
}

ResultCode ControlSwitcher::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    bool handled = false;
    // While the switch is on hold, a state change is not applied and goes to the container's
    // handling like other properties. A value that is not a string or names no state goes there as
    // well.
    if (stateNames_ && stateNames_->Count() > 0 && this->name() && name && value && !holding()
        && IsOwnProperty(name, u".state")) {
        if (const auto text = QueryAs<QuellarUString>(value)) {
            const int32_t index = StateIndex(text.get());
            if (index >= 0) {
                SetState(index, 1);
                handled = true;
            }
        }
    }
    // The ground hears of the change even when it was a handled state switch, which does not reach
    // the container.
    if (ground_) {
        if (const auto listener = QueryAs<PropertyListenerInterface>(ground_))
            listener->OnPropertyChanged(name, value);
    }
    return handled ? Result::Ok : ControlContainer::OnPropertyChanged(name, value);
}

// Loading --------------------------------------------------------------------------------------

ResultCode ControlSwitcher::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    return LoadWholeParentGeometry(*this, element, parser);
}

ResultCode ControlSwitcher::LoadGround(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = 0;
    QuellarUString* groundName = element->GetAttribute(u"ground", -1);
    if (!groundName)
        return Result::Ok;
    QuellarPtr<ControlInterface> style;
    parser->FindStyle(style, groundName, &error, 1);
    QuellarPtr<ControlInterface> copy;
    if (style && style->Clone(copy)) {
        ground_ = copy;
        AddChild(copy.get(), 0, 0, 0, nullptr);
    }
    return error;
}

ResultCode ControlSwitcher::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = MobileGlyphPosition::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    int32_t error = 0;
    QuellarPtr<BidirectionalEnumeratorInterface> tags;
    if (element->EnumerateChildTags(tags)) {
        while (error >= 0 && tags->MoveNext() == 1) {
            InterfaceView* stored = nullptr;
            tags->Current(stored);
            const auto tag = QueryAs<XMLTagInterface>(stored);
            UStringPtr tagName;
            QuellarUString* stateName = tag ? tag->GetAttribute(u"name", -1) : nullptr;
            if (!tag || !tag->GetName(tagName) || !NameIs(tagName.get(), u"state") || !stateName)
                continue;
            QuellarPtr<ControlInterface> page;
            parser->FindStyle(page, stateName, &error, 0);
            if (!page || error < 0)
                break;
            if (!stateNames_)
                stateNames_ = Create<QuellarSmartArray>();
            if (!stateNames_)
                break;
            // Name and child must be added together: name i belongs to child i, which StateIndex
            // and SetState depend on. Skipped tags add neither.
            stateNames_->Add(stateName);
            page->SetName(stateName);
            AddChild(page.get(), 0, 0, 0, nullptr);
        }
    }
    DeclareLocalProperty(LiteralName(u"switched").get());
    // Read before the first SetState below, whose NotifyPages uses it to decide on holds.
    activeStates_ = NameIs(element->GetAttribute(u"activeStates", -1), u"true") ? 1 : 0;
    if (QuellarUString* state = element->GetAttribute(u"state", -1); state && stateNames_) {
        const int32_t index = StateIndex(state);
        if (index >= 0)
            SetState(index, 1);
    }
    // A missing or unknown initial state falls back to the first one.
    if (current_ < 0 && stateNames_ && stateNames_->Count() > 0)
        SetState(0, 1);
    // The ground comes after the pages so that it does not shift their indexes. A page error skips
    // it and takes precedence in the result.
    const ResultCode groundError = error < 0 ? Result::Ok : LoadGround(element, parser);
    if (error < 0)
        return error;
    return groundError < 0 ? groundError : base;
}

QuellarPtr<ControlInterface>& ControlSwitcher::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlSwitcher(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
