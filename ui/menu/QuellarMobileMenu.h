#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/MenuInterfaces.h"

namespace quellar {

// The three kinds of menu entry. Menus are built and read on the user-interface thread (by the
// application, the menu control and the host's menu bar), so the entries take no lock.

// The separator line. Every request through the class factory gets the one shared instance, so
// trees compare separators by identity.
class QuellarMobileMenuSeparator final
    : public ObjectBase
    , public MenuSeparatorInterface
    , public ClassInfoView<"QuellarMobileMenuSeparator", MenuSeparatorInterface::kId, 1> {
public:
    QuellarMobileMenuSeparator();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MenuEntryInterface>& Clone(QuellarPtr<MenuEntryInterface>& out) override;
    int32_t IsEnabled() override { return 0; }
    ResultCode SetEnabled(int32_t) override { return 1; }
    InterfaceId GetEntryKind() override { return MenuSeparatorInterface::kId; }
};

// The enabled flag and the label that items and submenus share, on the view of either.
template<class View>
class LabelledMenuEntry : public View {
public:
    int32_t IsEnabled() override { return enabled_; }
    ResultCode SetEnabled(int32_t enabled) override
    {
        enabled_ = enabled;
        return Result::Ok;
    }
    InterfaceId GetEntryKind() override { return View::kId; }
    QuellarPtr<QuellarUString>& GetMenuText(QuellarPtr<QuellarUString>& out) override
    {
        out = text_;
        return out;
    }
    ResultCode SetMenuText(QuellarUString* text) override
    {
        text_ = QuellarPtr<QuellarUString>(text);
        return Result::Ok;
    }

protected:
    explicit LabelledMenuEntry(RefBlock* block)
        : View(block)
    {
    }
    LabelledMenuEntry(RefBlock* block, const LabelledMenuEntry& source)
        : View(block)
        , enabled_(source.enabled_)
        , text_(source.text_)
    {
    }
    ~LabelledMenuEntry() = default;

    int32_t enabled_ = 1;
    QuellarPtr<QuellarUString> text_;
};

// An item: label, shortcut text, tick, icon, the caller's object and the command it reports.
class QuellarMobileMenuBody final
    : public ObjectBase
    , public LabelledMenuEntry<MenuItemInterface>
    , public ClassInfoView<"QuellarMobileMenuBody", MenuItemInterface::kId> {
public:
    QuellarMobileMenuBody();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // A copy of every field, sharing the texts, the image and the data.
    QuellarPtr<MenuEntryInterface>& Clone(QuellarPtr<MenuEntryInterface>& out) override;
    QuellarPtr<QuellarUString>& GetShortkey(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetShortkey(QuellarUString* text) override;
    int32_t IsChecked() override { return checked_; }
    ResultCode SetChecked(int32_t checked) override;
    int32_t IsRadio() override { return radio_; }
    ResultCode SetRadio(int32_t radio) override;
    QuellarPtr<ImageSurfaceInterface>& GetMenuImage(QuellarPtr<ImageSurfaceInterface>& out) override;
    ResultCode SetMenuImage(ImageSurfaceInterface* image) override;
    int32_t GetCommand() override { return command_; }
    ResultCode SetCommand(int32_t command) override;
    QuellarPtr<>& GetItemData(QuellarPtr<>& out) override;
    ResultCode SetItemData(InterfaceView* data) override;

private:
    QuellarMobileMenuBody(const QuellarMobileMenuBody& source);

    QuellarPtr<QuellarUString> shortkey_;
    int32_t checked_ = 0;
    int32_t radio_ = 0;
    QuellarPtr<ImageSurfaceInterface> image_;
    QuellarPtr<> data_;
    int32_t command_ = 0;
};

// A submenu: a label and its entries in order.
class QuellarMobileMenuItemSubmenu final
    : public ObjectBase
    , public LabelledMenuEntry<MenuSubmenuInterface>
    , public ClassInfoView<"QuellarMobileMenuItemSubmenu", MenuSubmenuInterface::kId> {
public:
    QuellarMobileMenuItemSubmenu();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
    bool IsComplete() const { return entries_ != nullptr; }

    // A deep copy of the subtree (the separator stays the shared one); null when any part of it
    // could not be made.
    QuellarPtr<MenuEntryInterface>& Clone(QuellarPtr<MenuEntryInterface>& out) override;
    QuellarPtr<QuellarSmartArray>& GetEntries(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode AddEntry(MenuEntryInterface* entry) override;
    ResultCode InsertEntry(MenuEntryInterface* entry, MenuEntryInterface* after) override;
    ResultCode RemoveEntry(MenuEntryInterface* entry) override;
    ResultCode LoadMenu(XMLTagInterface* element) override;

private:
    ResultCode LoadLevel(XMLTagInterface* element, int32_t depth);
    // The next child element's entry appended; negative ends the load.
    ResultCode LoadChild(XMLTagInterface* child, int32_t depth);

    QuellarPtr<QuellarSmartArray> entries_;
};

} // namespace quellar
