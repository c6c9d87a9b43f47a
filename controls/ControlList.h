#pragma once

#include "controls/ControlFrame.h"
#include "controls/ListLayout.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/control/PanelInterfaces.h"
#include "kernel/control/AnimationInterface.h"
#include "ui/controls/ControlFocusGroup.h"

#include <vector>

namespace quellar {

// A frame that selects among items: the level the list controls share. It adds the selection
// interface to the frame; it is never made by itself.
class ControlListFrame
    : public ControlFrame
    , public ListSelectionInterface
    , public AcceleratorInterface {
public:
    InterfaceView* QueryInterface(InterfaceId id) override;

    ListSelectionInterface* selectionView() { return this; }
    AcceleratorInterface* acceleratorView() { return this; }

protected:
    ControlListFrame();
    ControlListFrame(const ControlListFrame& source);
    ~ControlListFrame() override = default;
};

class ControlList;

// The list's focus group: it holds the focus items of the live rows, and its focus follows the
// current item both ways.
class ListFocusGroup final : public ControlFocusGroup {
public:
    ListFocusGroup(InterfaceView* control, ControlList& list)
        : ControlFocusGroup(control)
        , list_(list)
    {
    }

    ResultCode OnFocus(int32_t animate) override;
    ResultCode SetFocusItem(FocusItemInterface* item, int32_t animate) override;

private:
    ControlList& list_;
};

// A list of many items of which only those near the view exist as controls ("rows"): a subclass
// tells how many items there are, how large each is and which control shows one, and fills that
// control with the item's values. The list lays all items out in lines, makes a row for every
// item that comes into view, pools the rows that leave it for reuse, keeps the rows' focusable
// controls in a focus group, moves a current item by keys and calls the subclass for its rows'
// clicks. An optional "animator" plays a picture transition when the content changes.
class ControlList : public ControlListFrame {
public:
    // Consumed keys: the list keeps them from the controls around it.
    static constexpr int32_t kKeyConsumed = 0x7F00;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    int32_t AttachHost(ControlHostInterface* host) override;
    ResultCode SetRect(const Rect* rect, int32_t flag) override;
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    void Invalidate() override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect*) override { return 1; }
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    void MoveTo(const Rect* rect, int32_t x, int32_t y, const Rect* clip) override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    void UpdateScrollBars() override;
    void ScrollContent() override;

    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    void Notify(int32_t code) override;

    // The host view the children see.
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;

    // ListSelectionInterface
    ResultCode SetPreloadMargin(int32_t margin) override;
    int32_t GetCurrentIndex() override { return current_; }
    ResultCode SetCurrentIndex(int32_t index, int32_t animate, int32_t scroll, int32_t force) override;
    ResultCode SelectPrevious() override;
    ResultCode SelectNext() override;
    ResultCode IssueListCommand() override { return 0; }
    ResultCode ClickCurrentInfo() override;
    ResultCode PressCurrent(int32_t pressed) override;
    ResultCode ReleaseCurrent() override;
    int32_t PrepareTransition(int32_t mode, int32_t whole) override;
    int32_t StartTransition(int32_t direction) override;

    // AcceleratorInterface: the rows are shown through layers of the source's layer manager.
    ResultCode SetAcceleratorSource(InterfaceView* source) override;
    ResultCode SetAcceleratorListener(AcceleratorInterface* listener) override;
    ResultCode RebuildAccelerated(intptr_t argument) override;

    // What a subclass supplies about its items.
    virtual int32_t GetItemCount() { return 0; }
    // The item's main-axis size; alone arrives as 1 and may be cleared to let the item share its line.
    virtual int32_t GetRowExtent(int32_t index, int32_t* alone);
    virtual int32_t CanFocusItem(int32_t index);
    // Fills the size only by default: the flags stay those of the previous item.
    virtual void GetItemCell(int32_t index, ListCell* cell);
    // Whether a pooled row may show the item; also whether its row may return to the pool.
    virtual int32_t CanTakeFromPool(int32_t index);
    // A new item control, or null when the item gets no row (it is asked again later).
    virtual QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t index);
    virtual int32_t CanRecycleRow(int32_t index, ControlInterface* row);
    virtual void BindRow(int32_t index, ControlInterface* item, int32_t isNew);
    virtual ResultCode OnInfoClick(int32_t index);
    virtual ResultCode OnPlayClick(int32_t index);
    virtual ResultCode OnItemClick(int32_t index);
    virtual ResultCode OnItemActivated(int32_t index);
    virtual void OnLayoutRebuilt();
    virtual void Rebuild(int32_t ignored, int32_t keepRows);

    // Services for subclasses.
    void ReleaseAllRows();
    // The rows of items from index on, or all rows when a or b is negative.
    void ReleaseRowsFrom(int32_t index, int32_t a, int32_t b);
    void ReloadItem(int32_t index, int32_t recycle);
    // The release pass, the creation pass and the focus row, without scrolling.
    void UpdateRows();
    void UpdateContentSize();
    Span GetLineAt(int32_t position);
    int32_t GetTotalExtent();
    int32_t GetItemPosition(int32_t index);
    int32_t GetItemExtent(int32_t index);

    // Selection.
    void SelectItem(int32_t animate, int32_t scroll, int32_t force);
    // Gives the current item's row the focus, making the row first when it has none.
    void EnsureFocusRow(int32_t animate);

    struct RowEntry {
        int32_t itemIndex;
        QuellarPtr<ControlInterface> row;
        QuellarPtr<FocusItemInterface> focusItem;
        bool recyclable;
    };

    const std::vector<RowEntry>& rows() const { return rows_; }
    size_t pooledRows() const { return rowPool_.size(); }
    int32_t previous() const { return previous_; }
    int32_t preloadSpan() const { return preloadSpan_; }
    int32_t cellSize() const { return cellSize_; }
    bool vertical() const { return vertical_; }
    bool verticalFocus() const { return verticalFocus_; }
    bool cycled() const { return cycled_; }
    bool keepVisible() const { return keepVisible_; }
    bool optimizeCreation() const { return optimizeCreation_; }
    bool rebuilding() const { return rebuilding_; }
    bool layoutPending() const { return layoutPending_; }
    const QuellarPtr<ControlInterface>& animator() const { return animator_; }
    const QuellarPtr<ImageSurfaceInterface>& transitionSnapshot() const { return transitionSnapshot_; }
    const Rect& transitionRect() const { return transitionRect_; }
    ListFocusGroup& group() { return group_; }
    const QuellarPtr<LayerManagerInterface>& acceleratorObject() const { return acceleratorObject_; }
    const ListLayout& layout() const { return layout_; }

protected:
    ControlList();
    ControlList(const ControlList& source);
    ~ControlList() override;

    // The row control showing the item, null when it has none.
    QuellarPtr<ControlInterface> RowOf(int32_t index) const;

private:
    friend class ListFocusGroup;
    class Measure;

    void ComputeLayout();
    void CreateVisibleRows(int32_t margin);
    void CreateItemRow(int32_t index);
    void ReleaseRow(size_t slot, bool recycle);
    void ReleaseInvisibleRows(int32_t margin);
    void DropPool();
    // The slot of the row control that sent an event, or -1.
    int32_t SlotOfSender(InterfaceView* sender) const;
    int32_t KeyInput(int32_t x, int32_t y, int32_t type, int32_t flags);
    // The focus group made its item current: the row's item becomes current.
    void OnRowFocused(FocusItemInterface* item);
    void SubscribeNotifications(bool subscribe);
    // Notification 3 rebuilds the rows' layers while the list is shown accelerated.
    void SubscribeRebuild(bool subscribe);
    // Gives the row's panel the list's acceleration, letting go of a layer it had first.
    void AccelerateRow(ControlInterface* row);
    void AccelerateRows();
    // A layer manager the list took from the display accelerator goes back to it.
    void HandBackAcceleratorObject();
    Axis MainAxis() const { return vertical_ ? Axis::Vertical : Axis::Horizontal; }

    // Transitions.
    QuellarPtr<TransitionInterface> Animator() const;
    bool AnimatorRunning() const;
    // A new picture of the list's size holding everything but the animator, with the animator's
    // frame drawn around each of the regions.
    QuellarPtr<ImageSurfaceInterface> TakePicture(std::initializer_list<Rect> regions);
    // Paints every child but the animator, the content through the frame's clip.
    void PaintContentOnly(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty);
    Rect CurrentItemBand() const;

    bool cycled_ = false;
    bool rebuilding_ = false;
    bool keepVisible_ = false;
    bool vertical_ = true;
    bool verticalFocus_ = true;
    bool autoOrientation_ = false;
    bool layoutPending_ = false;
    bool optimizeCreation_ = false;
    bool optimizedVisible_ = false;
    int32_t deltaList_ = 0;
    int32_t current_ = -1;
    int32_t previous_ = -1;
    int32_t preloadSpan_ = 0;
    int32_t cellSize_ = 0;
    std::vector<QuellarPtr<ControlInterface>> rowPool_;
    ListLayout layout_;
    QuellarPtr<ControlInterface> animator_;
    QuellarPtr<ImageSurfaceInterface> transitionSnapshot_;
    Rect transitionRect_{0, 0, 0, 0};
    int32_t transitionMode_ = 0;
    bool forceRelease_ = false;
    bool subscribed_ = false;
    bool subscribedRebuild_ = false;
    QuellarPtr<> acceleratorSource_;
    QuellarPtr<AcceleratorInterface> acceleratorListener_;
    QuellarPtr<LayerManagerInterface> acceleratorObject_;
    // Made by the display accelerator for this list, not lent by a source.
    bool ownsAcceleratorObject_ = false;
    std::vector<RowEntry> rows_;
    QuellarPtr<QuellarUString> focusName_;
    QuellarPtr<QuellarUString> clearName_;
    ListFocusGroup group_{static_cast<ControlInterface*>(this), *this};
};

} // namespace quellar
