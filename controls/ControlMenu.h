#pragma once

#include "controls/ControlList.h"
#include "kernel/control/PanelInterfaces.h"
#include "ui/interfaces/MenuInterfaces.h"

namespace quellar {

// Where a menu of the given size opens for an anchor rectangle inside bounds: below the anchor,
// or above it when it does not fit; from the anchor's left edge, or leftwards from its right edge
// when it does not fit; then pushed inside bounds and cut to them.
Rect PlaceMenuRect(const Rect& anchor, const Rect& bounds, int32_t width, int32_t height);

// The skin's "menu": a list showing the entries of one submenu as rows cloned from the "item" and
// "separator" styles, which opens as a popup at a place it is given and reports the chosen item's
// command to its listener. A translator panel clones it to open a menu.
class ControlMenu final
    : public ControlList
    , public MenuInterface {
public:
    static constexpr const char* kClassName = "ControlMenu";

    ControlMenu();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;
    bool IsComplete() const { return menu_ != nullptr; }

    // ControlInterface
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"menu"; }

    // The list's items are the submenu's entries.
    int32_t GetItemCount() override;
    int32_t GetRowExtent(int32_t index, int32_t* alone) override;
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t index) override;
    void BindRow(int32_t index, ControlInterface* item, int32_t isNew) override;
    ResultCode OnItemClick(int32_t index) override;

    // ListSelectionInterface: keys step over separators and disabled entries.
    ResultCode SelectPrevious() override;
    ResultCode SelectNext() override;
    ResultCode IssueListCommand() override;

    // MenuInterface
    ResultCode SetMenuListener(MenuListenerInterface* listener) override;
    ResultCode SetMenu(MenuSubmenuInterface* menu) override;
    ResultCode PlaceMenu(const Rect* anchor, const Rect* bounds) override;

    MenuInterface* menuView() { return this; }
    const QuellarPtr<MenuSubmenuInterface>& menu() const { return menu_; }
    int32_t addon() const { return addon_; }

private:
    ControlMenu(const ControlMenu& source);
    ~ControlMenu() override = default;

    QuellarPtr<MenuEntryInterface> EntryAt(int32_t index);
    // The style the entry's rows are cloned from; null when the skin gave none.
    QuellarPtr<ControlInterface> TemplateFor(MenuEntryInterface* entry) const;
    void Step(int32_t step);
    // The width of the entry's label in the sample font.
    int32_t LabelWidth(MenuEntryInterface* entry);

    QuellarPtr<MenuSubmenuInterface> menu_;
    QuellarPtr<ControlInterface> itemTemplate_;
    QuellarPtr<ControlInterface> separatorTemplate_;
    QuellarPtr<MenuListenerInterface> listener_;
    int32_t addon_ = 0;
    QuellarPtr<> sampleFont_;
};

} // namespace quellar
