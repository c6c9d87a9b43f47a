#pragma once

#include "controls/ControlList.h"
#include "kernel/value/BoxedValues.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"

namespace quellar {

// The skin's "browser": a list whose rows are made from an array of records (398) the
// application hands it. Each record's row is a clone of the template its kind chooses (or of a
// view the record carries), filled with the record's texts, pictures, states and colours as
// property changes; taps and activations of the rows go to a listener. Every state change the
// application makes is repeated on a peer browser when one is set.
class ControlBrowser final
    : public ControlList
    , public BrowserInterface {
public:
    static constexpr const char* kClassName = "ControlBrowser";

    ControlBrowser();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;
    bool IsComplete() const { return items_ && scratchInt_; }

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"browser"; }

    // Every row paints, also where another covers it.
    ResultCode PaintContent(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;

    // The list's items are the records.
    int32_t GetItemCount() override;
    int32_t GetRowExtent(int32_t index, int32_t* alone) override;
    int32_t CanFocusItem(int32_t index) override;
    void GetItemCell(int32_t index, ListCell* cell) override;
    int32_t CanTakeFromPool(int32_t index) override;
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t index) override;
    int32_t CanRecycleRow(int32_t index, ControlInterface* row) override;
    void BindRow(int32_t index, ControlInterface* item, int32_t isNew) override;
    ResultCode OnInfoClick(int32_t index) override;
    ResultCode OnPlayClick(int32_t index) override;
    ResultCode OnItemClick(int32_t index) override;
    ResultCode OnItemActivated(int32_t index) override;
    ResultCode IssueListCommand() override;

    // BrowserInterface
    int32_t IsServiceListener() override;
    ResultCode Reload(int32_t selectIndex, int32_t firstChangedIndex, int32_t a, int32_t b) override;
    ResultCode RefreshItem(int32_t index, int32_t recycle) override;
    ResultCode GetVisibleRange(int32_t* first, int32_t* last) override;
    QuellarPtr<QuellarSmartArray>& GetItems(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetItems(QuellarSmartArray* items) override;
    ResultCode SetListener(BrowserListener* listener) override;
    ResultCode Reset(int32_t argument) override;
    ResultCode SetPeer(BrowserInterface* peer) override;
    ResultCode StopScrolling() override;
    ResultCode SetTemplate(int32_t kind, ControlInterface* control) override;

    BrowserInterface* browserView() { return this; }
    const QuellarPtr<BrowserListener>& listener() const { return listener_; }
    const QuellarPtr<BrowserInterface>& peer() const { return peer_; }
    int32_t wrapperMinus() const { return wrapperMinus_; }
    int32_t wrapperPlus() const { return wrapperPlus_; }
    bool allowContext() const { return allowContext_; }
    bool denyLocalView() const { return denyLocalView_; }

private:
    ControlBrowser(const ControlBrowser& source);
    ~ControlBrowser() override = default;

    QuellarPtr<BrowserItemInterface> RecordAt(int32_t index);
    int32_t GroupAt(int32_t index);
    // The control the record's rows are cloned from, or null when it gets none.
    QuellarPtr<ControlInterface> TemplateFor(BrowserItemInterface* record);
    QuellarPtr<ControlInterface> KindTemplate(int32_t kind) const;
    // Whether the record's rows share the recycling pool. The list hands any pooled row to any
    // record that may take one, so the pool holds rows of one template only, the item template:
    // a group header rebound into an item's row would show the item's look, and the other way
    // round. Rows that show the record's own view or a separator are never pooled.
    bool SharesPool(BrowserItemInterface* record);
    // The main-axis size of a wrapped row (flag 8) measured through the wrapper text control.
    int32_t WrappedExtent(BrowserItemInterface* record, ControlInterface* shape);
    int32_t ReportAction(int32_t index, int32_t action);
    void PushNumber(PropertyListenerInterface* row, const char16_t* name, int32_t value);
    // Runs the call on the peer. A peer that names this browser as its own peer hands the call
    // straight back; the operations drop such a returning call.
    template<class Call>
    void RepeatOnPeer(Call&& call);

    QuellarPtr<BrowserListener> listener_;
    QuellarPtr<QuellarSmartArray> items_;
    QuellarPtr<ControlInterface> itemTemplate_;
    QuellarPtr<ControlInterface> itemTemplateOverride_;
    QuellarPtr<ControlInterface> separatorTemplate_;
    QuellarPtr<ControlInterface> separatorTemplateOverride_;
    QuellarPtr<ControlInterface> bookmarkTemplate_;
    QuellarPtr<ControlInterface> groupHeaderTemplate_;
    QuellarPtr<ControlInterface> textTemplate_;
    QuellarPtr<ControlInterface> blogTemplate_;
    QuellarPtr<ControlInterface> wrapperTemplate_;
    int32_t wrapperMinus_ = 0;
    int32_t wrapperPlus_ = 0;
    bool allowContext_ = false;
    QuellarPtr<BrowserInterface> peer_;
    // Made at the first wrapped-row measurement and kept.
    QuellarPtr<GlyphServerInterface> glyphs_;
    // One number object for every integer pushed into rows: they read it during the call only.
    QuellarPtr<QuellarInt> scratchInt_;
    bool denyLocalView_ = false;
    bool repeating_ = false;
};

} // namespace quellar
