#pragma once

#include "kernel/control/FocusInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "ui/controls/ControlContainer.h"

#include <vector>

namespace quellar {

// The skin's "switch": shows one of its children (its state pages) at a time, chosen by the
// ".state" property or by SetState. Each page learns whether it is current through "switched";
// hidden pages hold their property notifications until they are shown again (unless
// "activeStates"), and cannot repaint. An optional ground is painted under the page. The button
// and the slide show reuse these mechanics with pages of their own.
class ControlSwitcher
    : public ControlContainer
    , public SwitcherInterface {
public:
    static constexpr const char* kClassName = "ControlSwitcher";

    ControlSwitcher();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode Layout(const Rect* rect) override;
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    int32_t AttachHost(ControlHostInterface* host) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"switch"; }

    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    // SwitcherInterface
    QuellarPtr<QuellarSmartArray>& GetFocusItems(QuellarPtr<QuellarSmartArray>& out) override;

    // Places the shown children at rect; hidden pages keep their rectangles until shown.
    virtual void LayoutStates(const Rect* rect);
    // Shows the child at index (none when it has no child there), notifies the pages, repaints
    // and, with updateFocus, has the focus logic collect its items again. 0, or negative.
    virtual ResultCode SetState(int32_t index, int32_t updateFocus);

    int32_t current() const { return current_; }
    uint8_t activeStates() const { return activeStates_; }
    const QuellarPtr<ControlInterface>& ground() const { return ground_; }

protected:
    ControlSwitcher(const ControlSwitcher& source);
    ~ControlSwitcher() override = default;

    QuellarPtr<ControlInterface> Child(int32_t index);
    QuellarPtr<ControlInterface> CurrentPage();
    int32_t ChildCount();
    // For each index, the first index at which the same control stands: a control listed
    // several times is laid out and notified once.
    std::vector<int32_t> FirstIndexes();
    bool IsCurrentPage(ControlInterface* child);
    // Appends the named control from the skin to the children as the ground; the parser's error.
    ResultCode LoadGround(XMLTagInterface* element, SkinParserInterface* parser);

    // What must be repainted when the visible rectangle went from `before` to `after`: both,
    // where an empty one adds nothing.
    static Rect CoveredArea(const Rect& before, const Rect& after);

    void SetActiveStates(uint8_t active) { activeStates_ = active; }
    // The page names, made on first use by the load; subclasses that add or rename pages edit it.
    QuellarPtr<QuellarSmartArray>& stateNames() { return stateNames_; }
    void SetCurrent(int32_t index) { current_ = index; }

private:
    void NotifyPages();
    // The index of the page of that name, -1 when none has it.
    int32_t StateIndex(QuellarUString* name);

    QuellarPtr<QuellarSmartArray> stateNames_;
    QuellarPtr<ControlInterface> ground_;
    QuellarPtr<QuellarInt> switched_;
    uint8_t activeStates_ = 0;
    int32_t current_ = -1;
};

} // namespace quellar
