/*
 * Shows a scrolling list while keeping row controls just for items in or near the viewport, plus
 * the current one. The layout's records say where each item lies; scrolling first releases rows
 * that left the view, then builds rows for records that came into it, refilling pooled rows where
 * it can. Item count, sizes, row contents and clicks come from the overridable extension
 * operations. The current index and the focus group are kept in step in both directions. While
 * rebuilding_ is set, pixel moves are replaced by repaints. Transitions need PrepareTransition
 * before the content changes and StartTransition after it.
 */
#include "controls/ControlList.h"

#include "controls/AcceleratorSource.h"
#include "controls/ControlTranslator.h"
#include "controls/ListSelection.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <new>

namespace quellar {

namespace {

// Notifications the list listens to at its skin context.
constexpr int32_t kLayoutNotification = 2;
// Subscribed separately from the other two, and just while the list is accelerated with layout
// flag 0.
constexpr int32_t kRebuildNotification = 3;
// Empties the row pool; rows in use stay as they are.
constexpr int32_t kReleaseNotification = 4;

// Two views of one object can have different addresses, so both are first asked for the same
// interface and those answers are compared. A null on either side is no match.
bool SameControl(const InterfaceView* a, const InterfaceView* b)
{
    return a && b
        && const_cast<InterfaceView*>(a)->QueryInterface(ControlInterface::kElementId)
        == const_cast<InterfaceView*>(b)->QueryInterface(ControlInterface::kElementId);
}

// A null control gives the empty rectangle, so callers need no check of their own.
Rect RectOf(ControlInterface* control)
{
    Rect r{0, 0, 0, 0};
    if (control)
        control->GetRect(&r);
    return r;
}

// The item control a row holds as its only child.
QuellarPtr<ControlInterface> ItemOf(ControlInterface* row)
{
    QuellarPtr<QuellarSmartArray> children;
    if (const auto list = QueryAs<ChildListInterface>(row))
        list->GetChildren(children);
    QuellarPtr<> held;
    if (children && children->Count() > 0)
        children->GetAt(held, 0);
    return QueryAs<ControlInterface>(held);
}

// Sends the name as a property change without a value. A control that does not listen to
// properties is passed over.
void Tell(ControlInterface* control, QuellarUString* name)
{
    if (const auto listener = QueryAs<PropertyListenerInterface>(control))
        listener->OnPropertyChanged(name, nullptr);
}

// With the name listItem and the suffix .click this gives listItem.click.
UStringPtr Suffixed(const QuellarPtr<QuellarUString>& name, const char16_t* suffix)
{
    UStringPtr full;
    UString::ConcatText(full, name, suffix);
    return full;
}

} // namespace

// The selection level ------------------------------------------------------------------------------

ControlListFrame::ControlListFrame()
    : ListSelectionInterface(ownRefBlock())
    , AcceleratorInterface(ownRefBlock())
{
}

// The interface bases are tied to the copy's own reference block. Taking the source's would make
// references to the copy count on the source.
ControlListFrame::ControlListFrame(const ControlListFrame& source)
    : ControlFrame(source)
    , ListSelectionInterface(ownRefBlock())
    , AcceleratorInterface(ownRefBlock())
{
}

// The selection and acceleration interfaces are answered here because the frame below does not
// carry them as bases; other ids go down the chain.
InterfaceView* ControlListFrame::QueryInterface(InterfaceId id)
{
    if (id == ListSelectionInterface::kId)
        return selectionView();
    if (id == AcceleratorInterface::kId)
        return acceleratorView();
    return ControlFrame::QueryInterface(id);
}

// The focus group ----------------------------------------------------------------------------------

ResultCode ListFocusGroup::OnFocus(int32_t animate)
{
    // The current item decides which row gets the focus, not the row focused before.
    ForgetRemembered();
    // The base may settle on some row first; EnsureFocusRow then moves the focus to the row of the
    // current item, building that row if it has none.
    const ResultCode result = ControlFocusGroup::OnFocus(animate);
    list_.EnsureFocusRow(animate);
    return result;
}

ResultCode ListFocusGroup::SetFocusItem(FocusItemInterface* item, int32_t animate)
{
    // The list is told whatever the result was. EnsureFocusRow also comes through here, which ends
    // at once because OnRowFocused just stores the index and sets no focus itself.
    const ResultCode result = ControlFocusGroup::SetFocusItem(item, animate);
    list_.OnRowFocused(item);
    return result;
}

// The layout's questions, answered by the list's extension operations.
class ControlList::Measure final : public ListItemMeasure {
public:
    // Holds a plain reference, so it must not outlive the list; ComputeLayout makes one on the
    // stack for a single call.
    explicit Measure(ControlList& list)
        : list_(list)
    {
    }
    int32_t GetItemCount() override { return list_.GetItemCount(); }
    int32_t GetRowExtent(int32_t index, int32_t* alone) override { return list_.GetRowExtent(index, alone); }
    void GetItemCell(int32_t index, ListCell* cell) override { list_.GetItemCell(index, cell); }

private:
    ControlList& list_;
};

// Construction -------------------------------------------------------------------------------------

ControlList::ControlList()
    : focusName_(LiteralName(u"listItem"))
    , clearName_(LiteralName(u"listItem.clear"))
{
}

// Copies settings alone. Rows, pool, layout records, selection, subscriptions and the layer
// manager belong to one list, so the copy starts with none and builds its own.
ControlList::ControlList(const ControlList& source)
    : ControlListFrame(source)
    , cycled_(source.cycled_)
    , keepVisible_(source.keepVisible_)
    , vertical_(source.vertical_)
    , verticalFocus_(source.verticalFocus_)
    , autoOrientation_(source.autoOrientation_)
    , optimizeCreation_(source.optimizeCreation_)
    , optimizedVisible_(source.optimizedVisible_)
    , deltaList_(source.deltaList_)
    , cellSize_(source.cellSize_)
    , focusName_(source.focusName_)
    , clearName_(source.clearName_)
{
    // The pointer has to name the copy's own child. Copying it would leave the new list driving
    // the source's animator, so the counterpart is looked up instead.
    if (source.animator_)
        FindCorrespondingChild(animator_, const_cast<ControlList*>(&source), source.animator_.get());
}

ControlList::~ControlList()
{
    // The subscription ends first, because the handler of that notification uses the layer manager
    // given back in the next step.
    SubscribeRebuild(false);
    HandBackAcceleratorObject();
    DropPool();
}

void ControlList::DropPool()
{
    // A pooled row may still be attached to the content, which then holds it in turn.
    for (const QuellarPtr<ControlInterface>& row : rowPool_)
        row->SetHost(nullptr);
    rowPool_.clear();
}

InterfaceView* ControlList::QueryInterface(InterfaceId id)
{
    // Focus questions go to the member group, so an enclosing focus group sees the list as one
    // group and not as the frame's own focus item.
    if (id == FocusItemInterface::kId || id == FocusGroupInterface::kId)
        return static_cast<FocusGroupInterface*>(&group_);
    return ControlListFrame::QueryInterface(id);
}

// Extension defaults -------------------------------------------------------------------------------

int32_t ControlList::GetRowExtent(int32_t, int32_t*) { return 0; }
// SelectItem passes this answer to the index pick, so an override returning 0 marks items, such as
// headings, that the selection should not rest on.
int32_t ControlList::CanFocusItem(int32_t) { return 1; }

// Reports the cell size read by LoadAttributes, the same for each index, and leaves the other
// fields of the cell as the caller set them.
void ControlList::GetItemCell(int32_t, ListCell* cell)
{
    if (cell)
        cell->size = cellSize_;
}

// The answer works twice: it lets CreateItemRow take a pooled row for this item, and it is stored
// with the row to decide whether that row may enter the pool later.
int32_t ControlList::CanTakeFromPool(int32_t) { return 1; }

// Leaves the result null, which CreateItemRow takes as no row for this item.
QuellarPtr<ControlInterface>& ControlList::CreateRow(QuellarPtr<ControlInterface>& out, int32_t)
{
    out = nullptr;
    return out;
}

// Asked on each release, even when the row will not be pooled for another reason. Returning 0
// keeps the row out of the pool.
int32_t ControlList::CanRecycleRow(int32_t, ControlInterface*) { return 1; }
// The last argument is 1 for a row made just now and 0 for one from the pool, which still holds
// what an earlier item put into it.
void ControlList::BindRow(int32_t, ControlInterface*, int32_t) { }
ResultCode ControlList::OnInfoClick(int32_t index) { return OnItemClick(index); }
ResultCode ControlList::OnPlayClick(int32_t index) { return OnItemClick(index); }
ResultCode ControlList::OnItemClick(int32_t) { return 0; }
ResultCode ControlList::OnItemActivated(int32_t) { return 0; }
// Runs after a layout notification has brought the rows back, and also inside OnResized when
// automatic orientation turned the list.
void ControlList::OnLayoutRebuilt() { }

// Layout -------------------------------------------------------------------------------------------

void ControlList::ComputeLayout()
{
    // Items are placed within the extent across the scroll direction: the viewport's width for a
    // vertical list, its height for a horizontal one. The position questions below call this
    // first, because the records may have been cleared since the last one.
    const Size view = ViewportSize();
    Measure measure(*this);
    layout_.Compute(measure, vertical_, vertical_ ? view.width : view.height);
}

Span ControlList::GetLineAt(int32_t position)
{
    ComputeLayout();
    return layout_.GetLineAt(position);
}

int32_t ControlList::GetTotalExtent()
{
    ComputeLayout();
    return layout_.GetTotalExtent();
}

int32_t ControlList::GetItemPosition(int32_t index)
{
    ComputeLayout();
    return layout_.GetItemPosition(index);
}

int32_t ControlList::GetItemExtent(int32_t index)
{
    ComputeLayout();
    return layout_.GetItemExtent(index);
}

// The content keeps the list's preferred size across and takes the layout's total along the scroll
// axis. A vertical list with a preferred size of 300 by 200 and a total of 2000 gets a content of
// 300 by 2000.
void ControlList::UpdateContentSize()
{
    if (!contentPanel())
        return;
    Size own{0, 0};
    GetPrefSize(&own);
    const int32_t total = GetTotalExtent();
    const Size size = vertical_ ? Size{own.width, total} : Size{total, own.height};
    contentPanel()->SetPrefSize(&size);
    contentPanel()->UpdateVisibleRect();
}

void ControlList::UpdateScrollBars()
{
    // Both answers are taken before the base call, which may show or hide a bar, and compared with
    // the state after it.
    const bool vertical = BarNeeded(Axis::Vertical);
    const bool horizontal = BarNeeded(Axis::Horizontal);
    ControlFrame::UpdateScrollBars();
    // A bar that comes or goes changes the cross extent the records were made for.
    if (vertical != BarNeeded(Axis::Vertical) || horizontal != BarNeeded(Axis::Horizontal))
        layout_.Clear();
}

// Rows ---------------------------------------------------------------------------------------------

void ControlList::CreateVisibleRows(int32_t margin)
{
    // Builds rows for records that touch the viewport, widened by the margin along the scroll
    // axis. With scrollY 100, no deltaList, margin 20 and a view height of 200, the window runs
    // from 80 to 320 in content coordinates.
    ComputeLayout();
    const Size view = ViewportSize();
    const int32_t x = scrollX();
    const int32_t y = scrollY();
    const Rect window = vertical_
        ? Rect{x, y + deltaList_ - margin, x + view.width, y + deltaList_ + margin + view.height}
        : Rect{x + deltaList_ - margin, y, x + deltaList_ + margin + view.width, y + view.height};
    // The span is a first choice along the scroll axis; the intersection test in the loop settles
    // each record. The size is checked on each round because CreateItemRow runs row code that can
    // clear the records.
    const Span candidates = vertical_ ? layout_.RecordsAcross(window.top, window.bottom)
                                      : layout_.RecordsAcross(window.left, window.right);
    for (int32_t i = candidates.begin; i < candidates.end && i < layout_.size(); ++i) {
        const ListRecord& r = layout_.record(i);
        const Rect placed{r.left, r.top, r.right, r.bottom};
        if (Rect::Intersects(&placed, &window))
            CreateItemRow(i);
    }
    if (contentPanel())
        contentPanel()->UpdateVisibleRect();
    UpdateVisibleRect();
    // UpdateRows releases before it creates, so on that path a forced release has been carried out
    // by now and must not hit the rows just made.
    forceRelease_ = false;
}

// Gives one item a row: taken from the pool or made new, placed from its record, attached to the
// content, filled by BindRow, then entered in the focus group and in rows_.
void ControlList::CreateItemRow(int32_t index)
{
    // The hasRow mark keeps an item from getting two rows, which lets callers ask for an item
    // without checking first.
    if (index < 0 || index >= layout_.size() || layout_.record(index).hasRow || !content())
        return;
    const bool recyclable = CanTakeFromPool(index) != 0;
    QuellarPtr<ControlInterface> row;
    QuellarPtr<ControlInterface> item;
    // An empty pool leads to a new row even when the item would accept a pooled one.
    const bool isNew = !(recyclable && !rowPool_.empty());
    if (!isNew) {
        row = std::move(rowPool_.back());
        rowPool_.pop_back();
        item = ItemOf(row.get());
    } else {
        // Returning here leaves hasRow at 0, so the next pass asks for this item again.
        CreateRow(item, index);
        if (!item)
            return;
        // The item made by CreateRow is wrapped in a row control of the list's own, which is what
        // gets moved, accelerated and pooled.
        auto* made = new (std::nothrow) ControlTranslator;
        row = QuellarPtr<ControlInterface>(made ? made->controlView() : nullptr);
        if (!row)
            return;
    }
    const auto rowPanel = QueryAs<PanelInterface>(row.get());
    const auto contentHost = QueryAs<ControlHostInterface>(content().get());
    if (!rowPanel || !contentHost)
        return;
    row->SetContext(context().get(), 0);
    if (accelerated())
        rowPanel->SetAcceleration(1, acceleratorObject_.get());
    // Absolute offsets inside the content.
    const ListRecord& r = layout_.record(index);
    const ControlAnchor topLeft{r.left, r.top, 0, 0};
    const ControlAnchor bottomRight{r.right, r.bottom, 0, 0};
    rowPanel->SetPlacement(&topLeft, &bottomRight, 0, 0);
    // A new row still lacks its item and its host. A pooled row has its item, and under
    // optimizeCreation_ it also kept its host in ReleaseRow, so just the remaining case needs the
    // host again.
    if (isNew) {
        rowPanel->AddChild(item.get(), 0, 0, 0, nullptr);
        row->SetHost(contentHost.get());
    } else if (!optimizeCreation_) {
        row->SetHost(contentHost.get());
    }
    Rect placed{0, 0, 0, 0};
    const Rect contentRect = RectOf(content().get());
    // The row gets its rectangle before it joins the content, so BindRow already finds it placed.
    row->CalcRect(&placed, &contentRect);
    row->SetRect(&placed, layoutFlag());
    contentPanel()->AddChild(row.get(), 0, 0, 0, nullptr);

    // Called on each use, not just the first; a pooled row would otherwise go on showing the item
    // it served before.
    BindRow(index, item.get(), isNew ? 1 : 0);

    QuellarPtr<ControlInterface> focusable;
    // The first visible control in this order takes the focus for the row. If listItem is hidden
    // and listPlay is visible, listPlay is chosen and listInfo is not looked at.
    for (const QuellarPtr<QuellarUString>& name : {focusName_, LiteralName(u"listPlay"), LiteralName(u"listInfo")}) {
        QuellarPtr<ControlInterface> found;
        if (name && row->FindByName(found, name.get(), 1) && found->IsVisible()) {
            focusable = found;
            break;
        }
    }
    // The control may still carry a state from the item the row served last, so a reused row is
    // told to clear it.
    if (focusable && !isNew)
        Tell(focusable.get(), clearName_.get());
    // Stays null when no such control was found or it takes no focus. The row then works as usual
    // but stays out of the focus group.
    const auto focusItem = QueryAs<FocusItemInterface>(focusable.get());
    if (focusItem)
        group_.AddItem(focusItem.get(), 0);
    if (accelerated()) {
        // The row shows through a layer of its own, which needs the whole row drawn.
        row->SetLayoutFlag(contentHost.get(), layoutFlag(), 1);
        if (const auto rowHost = QueryAs<ControlHostInterface>(row.get()))
            rowHost->InvalidateRect(row.get(), nullptr);
    } else if (!isNew) {
        // ReleaseRow may have set the flag of a pooled row to 1, so a reused row takes the list's
        // present flag again.
        row->SetLayoutFlag(contentHost.get(), layoutFlag(), 1);
    }

    rows_.push_back(RowEntry{index, row, focusItem, recyclable});
    // The row's own calls may have cleared the records; the next layout makes them again.
    if (index < layout_.size())
        layout_.record(index).hasRow = 1;
}

// Takes a row out of use and decides between pool and discard. It goes to the pool when the
// caller, the row's stored recyclable mark and CanRecycleRow agree.
void ControlList::ReleaseRow(size_t slot, bool recycle)
{
    if (slot >= rows_.size())
        return;
    // A copy, since the entry is erased below while its row is still needed, and the copy holds a
    // reference to that row.
    const RowEntry entry = rows_[slot];
    // The records may be gone already, as in Rebuild, which clears them before it releases the
    // rows.
    if (entry.itemIndex >= 0 && entry.itemIndex < layout_.size())
        layout_.record(entry.itemIndex).hasRow = 0;
    const bool ok = CanRecycleRow(entry.itemIndex, entry.row.get()) != 0;
    const bool pooled = ok && entry.recyclable && recycle;
    if (pooled)
        rowPool_.push_back(entry.row);
    // The group must let go of the focus item before the row leaves the content, or it could keep
    // the focus on a row no longer shown.
    if (entry.focusItem)
        group_.RemoveItem(entry.focusItem.get());
    // Later slots move down by one, which is why the callers that release several rows walk from
    // the back.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(slot));
    if (!contentPanel())
        return;
    // A pooled row stays attached, out of the layout, so reusing it costs no new host. Only pooled
    // rows stay: the content holds on to an attached row, and DropPool is what lets go of them.
    if (pooled && optimizeCreation_) {
        const auto contentHost = QueryAs<ControlHostInterface>(content().get());
        // Sets the flag to 1 while the row waits unseen; CreateItemRow puts the list's flag back.
        entry.row->SetLayoutFlag(contentHost.get(), 1, 1);
        contentPanel()->RemoveChild(entry.row.get(), 0);
    } else {
        // A pooled row without optimizeCreation_ passes here too. It loses its host and gets it
        // back in CreateItemRow.
        contentPanel()->RemoveChild(entry.row.get(), 1);
        entry.row->SetHost(nullptr);
    }
}

void ControlList::ReleaseInvisibleRows(int32_t margin)
{
    // Compares the rows' actual rectangles with the viewport's, where CreateVisibleRows compares
    // records with the scroll offset. It therefore has to run after the content was moved.
    const Rect view = ViewportRect();
    const Rect window = vertical_ ? Rect{view.left, view.top - margin, view.right, view.bottom + margin}
                                  : Rect{view.left - margin, view.top, view.right + margin, view.bottom};
    for (size_t slot = rows_.size(); slot-- > 0;) {
        // Releasing calls overridable code and the focus group, which may shorten rows_ further,
        // so the slot is checked again.
        if (slot >= rows_.size())
            continue;
        const Rect placed = RectOf(rows_[slot].row.get());
        if (forceRelease_ || !Rect::Intersects(&placed, &window))
            ReleaseRow(slot, true);
    }
}

void ControlList::ReleaseAllRows()
{
    // Each call erases one entry, so the loop ends; the rows go to the pool where allowed.
    while (!rows_.empty())
        ReleaseRow(rows_.size() - 1, true);
}

// With a and b both zero or more, rows from index on are released: for index 5 the rows of items 5
// and 6 go and that of 4 stays. If either is negative, the index is ignored and each row is
// released. New rows are not made here.
void ControlList::ReleaseRowsFrom(int32_t index, int32_t a, int32_t b)
{
    rebuilding_ = true;
    for (size_t slot = rows_.size(); slot-- > 0;) {
        if (slot < rows_.size() && (a < 0 || b < 0 || rows_[slot].itemIndex >= index))
            ReleaseRow(slot, true);
    }
    rebuilding_ = false;
}

// An item without a row needs nothing, because it will be bound afresh when it comes into view.
// The loop must stop after the release, since UpdateRows changes the vector it walks.
void ControlList::ReloadItem(int32_t index, int32_t recycle)
{
    for (size_t slot = 0; slot < rows_.size(); ++slot) {
        if (rows_[slot].itemIndex != index)
            continue;
        ReleaseRow(slot, recycle != 0);
        UpdateRows();
        return;
    }
}

// Releasing comes first so that the freed rows can serve the items coming into view. The last step
// builds the current item's row even when it lies outside the viewport, so that the focus has a
// holder.
void ControlList::UpdateRows()
{
    ReleaseInvisibleRows(preloadSpan_);
    CreateVisibleRows(0);
    EnsureFocusRow(0);
}

void ControlList::ScrollContent()
{
    // The base moves the content first; the rows' rectangles are then the ones UpdateRows has to
    // judge by.
    ControlFrame::ScrollContent();
    UpdateRows();
}

QuellarPtr<ControlInterface> ControlList::RowOf(int32_t index) const
{
    for (const RowEntry& entry : rows_) {
        if (entry.itemIndex == index)
            return entry.row;
    }
    return {};
}

// Gives the slot in rows_, not the item index, and -1 for a null sender or one that is no row of
// this list.
int32_t ControlList::SlotOfSender(InterfaceView* sender) const
{
    for (size_t slot = 0; sender && slot < rows_.size(); ++slot) {
        if (SameControl(sender, rows_[slot].row.get()))
            return static_cast<int32_t>(slot);
    }
    return -1;
}

// Starts over after the data changed and drops the selection. With keepRows nonzero, the records
// and existing rows stay, and just sizes, bars and visible rows are brought up to date.
void ControlList::Rebuild(int32_t, int32_t keepRows)
{
    rebuilding_ = true;
    current_ = previous_ = -1;
    if (!keepRows) {
        layout_.Clear();
        ReleaseAllRows();
    }
    // The content size decides whether a bar is needed, and a bar that appears narrows the
    // viewport, which can change the content size. Hence the size is set once before the bars and
    // once after.
    UpdateContentSize();
    UpdateScrollBars();
    UpdateContentSize();
    ScrollContent();
    Invalidate();
    rebuilding_ = false;
}

// Throws away rows and records made for the old size but leaves building new rows to a later
// notification or scroll. It also serves as the general reset when called with the list's own
// rectangle for both arguments.
ResultCode ControlList::OnResized(const Rect* newRect, const Rect* oldRect)
{
    bool turned = false;
    if (autoOrientation_ && newRect) {
        // Taller than wide is vertical: 400 by 600 scrolls vertically, while a square of 400 by
        // 400 counts as horizontal.
        const bool vertical = Width(*newRect) < Height(*newRect);
        turned = vertical != vertical_;
        vertical_ = verticalFocus_ = vertical;
    }
    // Cleared before the base call so that questions asked during it are answered for the new
    // size, and again below because such questions make records before the bars are settled.
    layout_.Clear();
    // The old rows must not be kept merely because they still touch the viewport after the change.
    if (newRect && oldRect && !SameRect(*newRect, *oldRect))
        forceRelease_ = true;
    ControlFrame::OnResized(newRect, oldRect);
    // Transitions turn the list's whole picture, so the animator needs the list's rectangle.
    if (animator_)
        Cover(animator_.get());
    rebuilding_ = true;
    layout_.Clear();
    ReleaseAllRows();
    UpdateContentSize();
    UpdateScrollBars();
    UpdateContentSize();
    if (turned) {
        // A turned list scrolls along its other axis, so the content is laid out again and the
        // current item is scrolled to by force, even during a transition.
        Relayout();
        OnLayoutRebuilt();
        SetCurrentIndex(current_, 1, 1, 1);
    }
    rebuilding_ = false;
    // The rows come back with the next layout notification or scroll.
    layoutPending_ = true;
    return Result::Ok;
}

// Host, notifications and properties -------------------------------------------------------------

void ControlList::SubscribeNotifications(bool subscribe)
{
    const auto services = QueryAs<ControlServicesInterface>(context());
    // The stored state makes repeated calls harmless: a second subscribe does nothing. Without
    // services the state stays unchanged, so a later call can still succeed.
    if (!services || subscribe == subscribed_)
        return;
    subscribed_ = subscribe;
    for (const int32_t code : {kLayoutNotification, kReleaseNotification}) {
        if (subscribe)
            services->Subscribe(notifyView(), code);
        else
            services->Unsubscribe(notifyView(), code);
    }
}

// When a host comes, the base takes it before the subscriptions are made. When it goes, rows and
// subscriptions are given up first, while the base still has the host.
ResultCode ControlList::SetHost(ControlHostInterface* host)
{
    if (host) {
        const ResultCode result = ControlFrame::SetHost(host);
        SubscribeNotifications(true);
        return result;
    }
    ReleaseAllRows();
    SubscribeNotifications(false);
    SubscribeRebuild(false);
    return ControlFrame::SetHost(nullptr);
}

int32_t ControlList::AttachHost(ControlHostInterface* host)
{
    // Read before the base call, which may change the host; subscribing is needed just when the
    // list had none.
    const bool had = this->host() != nullptr;
    const int32_t changed = ControlFrame::AttachHost(host);
    if (host && !had)
        SubscribeNotifications(true);
    return changed;
}

void ControlList::Notify(int32_t code)
{
    if (code == kReleaseNotification) {
        DropPool();
        return;
    }
    if (code == kRebuildNotification) {
        // The manager must have the list's present rectangle before the reset below. A lent
        // manager is left alone, as in SetRect.
        if (ownsAcceleratorObject_)
            acceleratorObject_->SetRect(&rect());
        const Rect own = rect();
        OnResized(&own, &own);
        return;
    }
    if (code != kLayoutNotification || !layoutPending_)
        return;
    // The notification has work to do just after a resize. The mark is cleared before scrolling,
    // so that a resize caused by the scroll can set it again.
    layoutPending_ = false;
    ScrollContent();
    Invalidate();
    OnLayoutRebuilt();
}

// Acceleration ---------------------------------------------------------------------------------------

void ControlList::SubscribeRebuild(bool subscribe)
{
    const auto services = QueryAs<ControlServicesInterface>(context());
    if (!services || subscribe == subscribedRebuild_)
        return;
    subscribedRebuild_ = subscribe;
    if (subscribe)
        services->Subscribe(notifyView(), kRebuildNotification);
    else
        services->Unsubscribe(notifyView(), kRebuildNotification);
}

ResultCode ControlList::SetRect(const Rect* rect, int32_t flag)
{
    const ResultCode result = ControlListFrame::SetRect(rect, flag);
    // A manager lent by a source composes more than this list: its area is the source's.
    if (ownsAcceleratorObject_)
        acceleratorObject_->SetRect(&this->rect());
    return result;
}

void ControlList::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    // The layer manager is made late, on the first change to flag 0 in an accelerated list that
    // has none. A manager lent by a source is already present and prevents this.
    if (accelerated() && flag == 0 && !acceleratorObject_) {
        if (const auto accelerator = Create<DisplayAcceleratorInterface>()) {
            accelerator->CreateLayerManager(acceleratorObject_);
            // Marks the manager as the list's own, so that HandBackAcceleratorObject returns it; a
            // lent one is just dropped there.
            ownsAcceleratorObject_ = acceleratorObject_ != nullptr;
            if (acceleratorObject_) {
                acceleratorObject_->SetRect(&rect());
                AccelerateRows();
            }
        }
    }
    // Evaluated on each change, so the subscription ends when the flag leaves 0 or acceleration is
    // off.
    SubscribeRebuild(flag == 0 && accelerated());
    ControlListFrame::SetLayoutFlag(host, flag, all);
}

void ControlList::Invalidate()
{
    if (accelerated()) {
        // The rows show through layers of their own, so repainting the list alone would leave
        // their old pictures. Each layer is dropped and made again.
        for (const RowEntry& entry : rows_) {
            if (const auto panel = QueryAs<PanelInterface>(entry.row.get())) {
                panel->DropLayer(0, 0);
                panel->EnsureLayer(1, 0);
            }
        }
    }
    ControlListFrame::Invalidate();
}

void ControlList::AccelerateRow(ControlInterface* row)
{
    const auto panel = QueryAs<PanelInterface>(row);
    const auto contentHost = QueryAs<ControlHostInterface>(content().get());
    if (!panel)
        return;
    // The flag is put to 1 for the switch and then back to the list's value, so a row at flag 0
    // goes through that change again with the new manager.
    row->SetLayoutFlag(contentHost.get(), 1, 1);
    panel->SetAcceleration(accelerated() ? 1 : 0, acceleratorObject_.get());
    row->SetLayoutFlag(contentHost.get(), layoutFlag(), 1);
}

void ControlList::AccelerateRows()
{
    for (const RowEntry& entry : rows_)
        AccelerateRow(entry.row.get());
    // Pooled rows take the acceleration when they come back.
    for (const QuellarPtr<ControlInterface>& row : rowPool_) {
        if (const auto panel = QueryAs<PanelInterface>(row.get()))
            panel->SetAcceleration(accelerated() ? 1 : 0, acceleratorObject_.get());
    }
}

void ControlList::HandBackAcceleratorObject()
{
    // Returns just a manager made by this list. Pointer and ownership mark are reset together, so
    // a second call finds nothing to return.
    if (ownsAcceleratorObject_ && acceleratorObject_) {
        if (const auto accelerator = Create<DisplayAcceleratorInterface>())
            accelerator->ReleaseLayerManager(acceleratorObject_.get());
    }
    acceleratorObject_ = nullptr;
    ownsAcceleratorObject_ = false;
}

// A null source turns acceleration off again. The old manager has to be handed back before the
// pointer is overwritten, since the ownership mark would otherwise refer to the wrong one. After
// that step the mark is false, which is right for a manager lent by the source.
ResultCode ControlList::SetAcceleratorSource(InterfaceView* source)
{
    acceleratorSource_ = QuellarPtr<>(source);
    SetAccelerated(source != nullptr);
    HandBackAcceleratorObject();
    acceleratorObject_ = LayerManagerOf(source);
    SubscribeRebuild(source && layoutFlag() == 0);
    AccelerateRows();
    return Result::Ok;
}

ResultCode ControlList::SetAcceleratorListener(AcceleratorInterface* listener)
{
    acceleratorListener_ = QuellarPtr<AcceleratorInterface>(listener);
    return Result::Ok;
}

ResultCode ControlList::RebuildAccelerated(intptr_t argument)
{
    const Rect own = rect();
    // The list resets itself first and then passes the request on, so a chain of listeners is
    // worked through from the inside out.
    OnResized(&own, &own);
    if (acceleratorListener_)
        acceleratorListener_->RebuildAccelerated(argument);
    return Result::Ok;
}

ResultCode ControlList::SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    // The rows' focus controls ask for this; the list keeps its own focus group up to date.
    if (NameIs(name, u"updateSubFocuses"))
        return Result::Ok;
    return ControlListFrame::SetProperty(sender, name, value);
}

QuellarPtr<QuellarSmartArray>& ControlList::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {u".orientation", u".orientationFocus"});
}

// The text horizontal selects the horizontal axis and other text the vertical one. One property
// sets the scroll axis, the other the axis arrow keys follow; both lead to a full reset, which
// under autoOrientation_ derives the two axes from the list's shape again.
ResultCode ControlList::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    const bool layoutAxis = IsOwnProperty(name, u".orientation") != 0;
    if (layoutAxis || IsOwnProperty(name, u".orientationFocus")) {
        const bool vertical = !NameIs(QueryAs<QuellarUString>(value).get(), u"horizontal");
        (layoutAxis ? vertical_ : verticalFocus_) = vertical;
        const Rect own = rect();
        OnResized(&own, &own);
        return Result::Ok;
    }
    return ControlListFrame::OnPropertyChanged(name, value);
}

ResultCode ControlList::SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    const ResultCode frame = ControlFrame::SetLocalProperty(sender, name, value);
    // A result of zero or more means the frame has dealt with the property. A negative one may be
    // a row's event, which is tried below and keeps the frame's answer if it is none.
    if (frame >= 0 || !sender || !name)
        return frame;
    const int32_t slot = SlotOfSender(sender);
    // The sender has to be the row itself; its item index then tells which item is meant.
    if (slot < 0)
        return frame;
    const int32_t index = rows_[static_cast<size_t>(slot)].itemIndex;
    if (index < 0)
        return frame;
    if (NameIs(name, u"listItem.click"))
        return OnItemClick(index);
    if (NameIs(name, u"listInfo.click"))
        return OnInfoClick(index);
    if (NameIs(name, u"listPlay.click"))
        return OnPlayClick(index);
    if (NameIs(name, u"listItem.activated") || NameIs(name, u"listInfo.activated")
        || NameIs(name, u"listPlay.activated")) {
        // Selects without scrolling, so the activated row does not move away under the user; the
        // hook runs after the selection is made.
        SetCurrentIndex(index, 1, 0, 0);
        return OnItemActivated(index);
    }
    // A finger lifted after a scroll is no choice of the item under it.
    if (NameIs(name, u"listItem.up") && keepVisible_ && dragDistance() <= kTapDistance)
        return SetCurrentIndex(index, 1, 1, 0);
    return frame;
}

ResultCode ControlList::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = ControlFrame::LoadAttributes(element, parser);
    if (base < 0 || !element || !parser)
        return base;
    // Kept apart from the base result, so that on success the base's own code is returned and not
    // a plain zero.
    int32_t error = 0;
    const auto flag = [&](const char16_t* attribute) {
        return parser->ReadCondition(element, attribute, 0, &error) != 0;
    };
    cycled_ = flag(u"cycled");
    optimizeCreation_ = flag(u"optimize_creation");
    // Optional numbers: an absent or malformed one keeps its default and fails nothing.
    deltaList_ = parser->ReadScaledInt(element, u"deltaList", 0, nullptr, 1);
    optimizedVisible_ = flag(u"optimizedVisible");
    QuellarUString* orientation = element->GetAttribute(u"orientation", -1);
    // A list without the attribute is vertical, as is one with a value other than horizontal.
    vertical_ = !NameIs(orientation, u"horizontal");
    QuellarUString* orientationFocus = element->GetAttribute(u"orientationFocus", -1);
    // Arrow keys follow the scroll axis unless the skin names an axis for them, so vertical_ has
    // to be read first.
    verticalFocus_ = orientationFocus ? !NameIs(orientationFocus, u"horizontal") : vertical_;
    autoOrientation_ = flag(u"autoOrientation");
    // A failed lookup does not fail the list; it then works without transitions. A found animator
    // becomes a child, and the painting code leaves it out where the content alone is wanted.
    if (QuellarUString* animatorName = element->GetAttribute(u"animator", -1)) {
        int32_t ignored = 0;
        parser->FindStyle(animator_, animatorName, &ignored, 1);
        if (animator_)
            AddChild(animator_.get(), 0, 0, 0, nullptr);
    }
    keepVisible_ = flag(u"keepVisible");
    cellSize_ = parser->ReadScaledInt(element, u"multiRow", 0, nullptr, 1);

    // Row events and scrolls reach the list's host straight, with the row as their sender.
    if (contentPanel())
        contentPanel()->SetForwardProperties(1);
    // These are the names whose click, activated and up events SetLocalProperty sorts by row.
    for (const char16_t* name : {u"listItem", u"listInfo", u"listPlay"})
        DeclareChildProperties(nullptr, LiteralName(name).get(), 0);
    return error < 0 ? error : base;
}

// Painting and pixel moves ---------------------------------------------------------------------------

void ControlList::MoveTo(const Rect* rect, int32_t x, int32_t y, const Rect* clip)
{
    if (!rebuilding_) {
        ControlListFrame::MoveTo(rect, x, y, clip);
        return;
    }
    // Rows come and go while rebuilding: the pixels on screen are no longer those to move.
    if (!host() || !rect || !clip)
        return;
    // Repaints both places instead of copying pixels. A rectangle from 0 to 100 moved to 20
    // invalidates 0 to 100 and 20 to 120, each cut to the clip.
    const Rect before = Intersection(*rect, *clip);
    const Rect after = Intersection(Moved(*rect, x - rect->left, y - rect->top), *clip);
    host()->InvalidateRect(controlView(), &before);
    host()->InvalidateRect(controlView(), &after);
}

ResultCode ControlList::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    // During a transition the change is gathered in the animator, and Paint later draws it into
    // the target picture. The animator's own requests must pass to the base, since they are what
    // brings the frames to the screen.
    if (AnimatorRunning() && child && !SameControl(child, animator_.get())) {
        Rect area{0, 0, 0, 0};
        if (rect)
            area = *rect;
        else
            child->GetVisibleRect(&area);
        Animator()->AddDirtyRect(&area);
        return Result::Ok;
    }
    // The rows' layers show their own changes; nothing under them needs repainting.
    if (accelerated())
        return Result::Ok;
    return ControlListFrame::InvalidateRect(child, rect);
}

ResultCode ControlList::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    // The answer 1 declines the pixel move while rows are coming and going, in line with MoveTo.
    if (rebuilding_)
        return 1;
    if (AnimatorRunning() && source && target) {
        // Target is the new top left corner. A source at 10, 50 with the target 10, 30 gives the
        // same rectangle 20 higher.
        const Rect moved = Moved(*source, target->x - source->left, target->y - source->top);
        return Animator()->QueryScroll(source, &moved);
    }
    return ControlListFrame::ScrollPixels(child, source, target);
}

ResultCode ControlList::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    const QuellarPtr<TransitionInterface> animator = Animator();
    if (!animator)
        return ControlListFrame::Paint(canvas, dx, dy, dirty);
    Rect pending{0, 0, 0, 0};
    // Taken on each paint, also when no picture is there to update.
    animator->TakeDirtyRect(&pending);
    QuellarPtr<ImageSurfaceInterface> picture;
    animator->GetTargetPicture(picture);
    if (HasArea(pending) && picture) {
        // The live content goes on in the picture that ends in front.
        const auto pictureCanvas = Create<CanvasInterface>();
        if (pictureCanvas && pictureCanvas->AttachSurface(picture.get()) >= 0) {
            // The picture begins at the list's corner, so that corner is the origin passed as the
            // offset.
            const Rect own = rect();
            PaintExcept(pictureCanvas.get(), own.left, own.top, &pending, animator_.get());
            animator->DrawFrame(pictureCanvas.get(), own.left, own.top, nullptr, &pending);
            if (transitionMode_ < 0 && HasArea(transitionRect_))
                animator->DrawFrame(pictureCanvas.get(), own.left, own.top, nullptr, &transitionRect_);
        }
    }
    // An answer of 1 leaves the painting to the live content below. After any other answer the
    // animator's frame stands, and drawing the children would cover it.
    if (animator_->Paint(canvas, dx, dy, dirty) != 1)
        return 0;
    return PaintExcept(canvas, dx, dy, dirty, animator_.get());
}

// Input ------------------------------------------------------------------------------------------------

int32_t ControlList::KeyInput(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    const ListKeyAction action = ClassifyListKey(flags, verticalFocus_);
    // Before is compared with current_ after the move: on item 9 at the end of ten, Next that
    // settles on 9 again counts as no step. With nothing selected before, the key is consumed.
    if (action != ListKeyAction::ToRow) {
        // Only key down moves; the key up and keys of no direction select the current item again.
        const int32_t before = current_;
        const bool step = type == InputEventType::KeyDown
            && (action == ListKeyAction::Previous || action == ListKeyAction::Next);
        if (step && action == ListKeyAction::Previous)
            SelectPrevious();
        else if (step)
            SelectNext();
        else
            SelectItem(1, 1, 0);
        // An arrow past the end of a list that does not cycle is left to the enclosing focus
        // control, so that a remote's user can step out of the list.
        if (step && !cycled_ && before >= 0 && current_ == before)
            return 0;
        return kKeyConsumed;
    }
    // Other keys go to the control that has the focus in the current row; without one they count
    // as unused.
    QuellarPtr<FocusItemInterface> focused;
    group_.GetFocusItem(focused);
    const auto target = QueryAs<InputTargetInterface>(focused.get());
    return target ? target->Input(x, y, type, flags) : 0;
}

int32_t ControlList::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (type == InputEventType::KeyDown || type == InputEventType::KeyUp) {
        const int32_t answer = KeyInput(x, y, type, flags);
        if (answer == 0)
            return ControlListFrame::Input(x, y, type, flags);
        // Keeps an enclosing panel shown while the list is worked with.
        if (host())
            host()->SetProperty(listenerView(), LiteralName(u"showPanelLocal").get(), nullptr);
        return answer;
    }
    // A press inside the list moves the focus of the enclosing group to this list before the rows
    // see the press.
    if (type == InputEventType::Press && (flags & 1) && IsVisible() && ContainsPoint(x, y)) {
        if (const auto owner = QueryAs<FocusGroupInterface>(group_.owner().get()))
            owner->SetFocusItem(&group_, 1);
    }
    return ControlListFrame::Input(x, y, type, flags);
}

// Selection --------------------------------------------------------------------------------------------

void ControlList::SelectItem(int32_t animate, int32_t scroll, int32_t force)
{
    rebuilding_ = true;
    const int32_t count = GetItemCount();
    const int32_t old = current_;
    // The wanted index, the one wanted before it, the count and the cycling rule decide the pick,
    // with unfocusable items reported by the callback. Afterwards the wanted index, not the picked
    // one, becomes previous_.
    current_ = PickListIndex(old, previous_, count, cycled_,
        [this](int32_t index) { return CanFocusItem(index) != 0; });
    previous_ = old;
    // There is nothing to select, so neither focus nor scroll position is touched.
    if (current_ < 0) {
        rebuilding_ = false;
        return;
    }
    const Axis axis = MainAxis();
    const Size view = ViewportSize();
    // deltaList_ is part of the position here, as in CreateVisibleRows: an offset of 100 with a
    // deltaList of 8 is compared as 108.
    const int32_t pos = Offset(axis) + deltaList_;
    const ListScrollTarget to = ComputeListScrollTarget(pos, vertical_ ? view.height : view.width,
        GetItemPosition(current_), GetItemExtent(current_), deltaList_, iphone());
    EnsureFocusRow(animate);
    // A running transition holds back the scroll unless it is forced, as moving the content would
    // disturb the pictures being shown.
    if (to.target != pos && scroll && (force || !AnimatorRunning()) && Bar(axis)) {
        const bool verticalBar = axis == Axis::Vertical;
        if (animate) {
            // The start has to be set before the target, since the target is what sets the bar in
            // motion.
            if (keepVisible_)
                TellBarNumber(axis, verticalBar ? u"vertical.dynamicPositionStart" : u"horizontal.dynamicPositionStart",
                    to.start);
            TellBarNumber(axis, verticalBar ? u"vertical.dynamicPosition" : u"horizontal.dynamicPosition", to.target);
        } else {
            const auto position = Create<QuellarInt>();
            if (position) {
                position->Set(to.target);
                // Stopping comes before the new position; a movement still under way could
                // otherwise carry the bar on from there.
                SetProperty(listenerView(), LiteralName(verticalBar ? u"vertical.stop" : u"horizontal.stop").get(),
                    nullptr);
                SetProperty(listenerView(),
                    LiteralName(verticalBar ? u"vertical.position" : u"horizontal.position").get(), position.get());
            }
        }
    }
    rebuilding_ = false;
}

void ControlList::EnsureFocusRow(int32_t animate)
{
    // The first round looks for the row and, if there is none, builds it; the second finds the new
    // one. The limit of two ends the search when no row can be made.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        for (const RowEntry& entry : rows_) {
            if (entry.itemIndex != current_)
                continue;
            // The item is focused when the group already has the focus or when CanFocus answers 0.
            // Otherwise the row merely exists and the focus stays where it is. The temporary
            // pointer keeps the item alive even if the call changes rows_.
            if (entry.focusItem && (group_.CanFocus() == 0 || group_.IsFocused()))
                group_.SetFocusItem(QuellarPtr<FocusItemInterface>(entry.focusItem).get(), animate);
            return;
        }
        // An index outside the list has no row to build, for instance before the first selection.
        if (current_ < 0 || current_ >= GetItemCount())
            return;
        ComputeLayout();
        CreateItemRow(current_);
    }
}

void ControlList::OnRowFocused(FocusItemInterface* item)
{
    // A null or unknown item leaves current_ as it was, so losing the focus does not lose the
    // selection.
    for (const RowEntry& entry : rows_) {
        if (item && entry.focusItem.get() == item) {
            current_ = entry.itemIndex;
            return;
        }
    }
}

ResultCode ControlList::SetPreloadMargin(int32_t margin)
{
    if (!optimizedVisible_)
        margin = 0;
    // Rows are made within one margin but released beyond two. With a margin of 100, a row made
    // 100 pixels outside stays until it is 200 away, so small movements do not make and release it
    // over and over.
    preloadSpan_ = 2 * margin;
    CreateVisibleRows(margin);
    return Result::Ok;
}

ResultCode ControlList::SetCurrentIndex(int32_t index, int32_t animate, int32_t scroll, int32_t force)
{
    // The index is taken unchecked; SelectItem turns it into one the list has, or into a negative
    // one.
    current_ = index;
    SelectItem(animate, scroll, force);
    EnsureFocusRow(0);
    return Result::Ok;
}

ResultCode ControlList::SelectPrevious()
{
    // Must come before the index changes, since it finds the row through current_. A row left
    // while pressed would otherwise not be told of its release.
    ReleaseCurrent();
    --current_;
    SelectItem(1, 1, 0);
    return Result::Ok;
}

ResultCode ControlList::SelectNext()
{
    ReleaseCurrent();
    // This may reach the item count; SelectItem then wraps or stays, depending on cycled_.
    ++current_;
    SelectItem(1, 1, 0);
    return Result::Ok;
}

ResultCode ControlList::ClickCurrentInfo()
{
    if (current_ >= 0)
        OnInfoClick(current_);
    return Result::Ok;
}

// Lets a key act like a finger on the current item. Pressing tells the item alone, while releasing
// also sends the click with the row as its sender, which is how SetLocalProperty finds the item
// index.
ResultCode ControlList::PressCurrent(int32_t pressed)
{
    const QuellarPtr<ControlInterface> row = RowOf(current_);
    if (!row)
        return Result::Ok;
    Tell(ItemOf(row.get()).get(), Suffixed(focusName_, pressed ? u".pressed" : u".released").get());
    if (!pressed)
        SetProperty(row.get(), Suffixed(focusName_, u".click").get(), nullptr);
    return Result::Ok;
}

ResultCode ControlList::ReleaseCurrent()
{
    if (const QuellarPtr<ControlInterface> row = RowOf(current_))
        Tell(ItemOf(row.get()).get(), Suffixed(focusName_, u".released").get());
    return Result::Ok;
}

// Transitions --------------------------------------------------------------------------------------------

QuellarPtr<TransitionInterface> ControlList::Animator() const
{
    return QueryAs<TransitionInterface>(animator_.get());
}

bool ControlList::AnimatorRunning() const
{
    const QuellarPtr<TransitionInterface> animator = Animator();
    return animator && animator->IsRunning() != 0;
}

// Gives the current item's strip in the list's own coordinates, used as the moving part of a
// transition. A horizontal list has no such strip and gets an empty one; without a current item it
// is one pixel high.
Rect ControlList::CurrentItemBand() const
{
    const Rect own = rect();
    const Size view = ViewportSize();
    if (!vertical_)
        return Rect{own.left, own.top, own.left, own.top};
    if (current_ < 0)
        return Rect{own.left, own.top, own.left + view.width, own.top + 1};
    auto& self = const_cast<ControlList&>(*this);
    // With the list at 50, the item at 300, scrollY 200 and an extent of 40, p is 100 and the band
    // runs from 150 to 190.
    const int32_t p = self.GetItemPosition(current_) - scrollY();
    return Rect{own.left, own.top + p, own.left + view.width, own.top + p + self.GetItemExtent(current_)};
}

// Draws the live content into a new picture of the list's size, then the animator's present frame
// over the given regions. An empty set of regions gives the content alone. Returns null if picture
// or canvas cannot be set up.
QuellarPtr<ImageSurfaceInterface> ControlList::TakePicture(std::initializer_list<Rect> regions)
{
    const Rect own = rect();
    const auto image = Create<ImageSurfaceInterface>();
    const auto canvas = Create<CanvasInterface>();
    if (!image || !canvas || image->Create(Width(own), Height(own), 1, nullptr, 0) < 0
        || canvas->AttachSurface(image.get()) < 0)
        return {};
    PaintExcept(canvas.get(), own.left, own.top, nullptr, animator_.get());
    if (const QuellarPtr<TransitionInterface> animator = Animator()) {
        for (const Rect& region : regions) {
            if (HasArea(region))
                animator->DrawFrame(canvas.get(), own.left, own.top, nullptr, &region);
        }
    }
    return image;
}

// Keeps the look of the list before a change. The caller then changes the content and calls
// StartTransition, which fails without this snapshot.
int32_t ControlList::PrepareTransition(int32_t mode, int32_t whole)
{
    const QuellarPtr<TransitionInterface> animator = Animator();
    if (!animator)
        return Result::Failed;
    animator->StopTransition();
    const Rect own = rect();
    const Rect former = whole ? own : CurrentItemBand();
    transitionRect_ = former;
    transitionMode_ = mode;
    // Below 1 the snapshot takes the whole list and the rectangle stays as computed, without the
    // cut made below.
    if (mode < 1) {
        transitionSnapshot_ = TakePicture({own});
        return Result::Ok;
    }
    transitionSnapshot_ = TakePicture({transitionRect_, own});
    // A band of 300 by 40 scrolled out of the list leaves no area here, so it is set at the list's
    // corner, still 300 by 40.
    transitionRect_ = Intersection(transitionRect_, own);
    // A band that left the list, or too thin to show, stands at the list's corner in its former size.
    if (!HasArea(transitionRect_) || Width(transitionRect_) < 5 || Height(transitionRect_) < 5)
        transitionRect_ = Rect{own.left, own.top, own.left + Width(former), own.top + Height(former)};
    return Result::Ok;
}

int32_t ControlList::StartTransition(int32_t direction)
{
    const QuellarPtr<TransitionInterface> animator = Animator();
    if (!animator || !transitionSnapshot_)
        return Result::Failed;
    // Going back, the content has changed since the snapshot, so the target rectangle is taken
    // anew from the first item of the current line. A line at 300 with scrollY 200 and an extent
    // of 40 lies 100 to 140 below the list's top.
    if (direction == -1) {
        const Span line = GetLineAt(GetItemPosition(current_));
        const Rect own = rect();
        const Size view = ViewportSize();
        const int32_t top = GetItemPosition(line.begin) - scrollY();
        const int32_t bottom = top + GetItemExtent(line.begin);
        transitionRect_ = vertical_ ? Rect{own.left, own.top + top, own.left + view.width, own.top + bottom}
                                    : Rect{own.left + top, own.top, own.left + bottom, own.top + view.height};
    }
    const QuellarPtr<ImageSurfaceInterface> fresh = TakePicture({});
    // Moving the snapshot out empties the member, so each start needs a new PrepareTransition.
    const QuellarPtr<ImageSurfaceInterface> old = std::move(transitionSnapshot_);
    const auto sizeOf = [](const QuellarPtr<ImageSurfaceInterface>& picture) {
        return picture ? Rect{0, 0, picture->GetWidth(), picture->GetHeight()} : Rect{0, 0, 0, 0};
    };
    const Rect own = rect();
    // The animator places both faces on the screen, as it is placed itself.
    const Rect noGround{0, 0, 0, 0};
    // Direction -1 runs the same transition with the faces exchanged: the new content comes first
    // and the old picture second.
    const QuellarPtr<ImageSurfaceInterface>& first = direction == -1 ? fresh : old;
    const QuellarPtr<ImageSurfaceInterface>& second = direction == -1 ? old : fresh;
    const Rect firstSize = sizeOf(first);
    const Rect secondSize = sizeOf(second);
    animator->BeginTransition(nullptr, &noGround, first.get(), &firstSize, second.get(), &secondSize, &own,
        &transitionRect_, 1);
    return Result::Ok;
}

} // namespace quellar
