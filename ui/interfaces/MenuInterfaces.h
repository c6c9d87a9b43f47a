#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

class XMLTagInterface;

// Interface 392: what every entry of a menu tree answers. The skin's menu control and the host's
// soft-key menu bar tell entries apart by GetEntryKind (394, 395 or 396).
class MenuEntryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 392;

    // A separator answers itself: there is one shared separator.
    virtual QuellarPtr<MenuEntryInterface>& Clone(QuellarPtr<MenuEntryInterface>& out) = 0; // 2
    virtual int32_t IsEnabled() = 0;                                                        // 3
    // 0; a separator keeps no flag and answers 1.
    virtual ResultCode SetEnabled(int32_t enabled) = 0;                                     // 4
    virtual InterfaceId GetEntryKind() = 0;                                                 // 5

protected:
    using InterfaceView::InterfaceView;
    ~MenuEntryInterface() = default;
};

// Interface 394: the separator line. It has no operations of its own.
class MenuSeparatorInterface : public MenuEntryInterface {
public:
    static constexpr InterfaceId kId = 394;

protected:
    using MenuEntryInterface::MenuEntryInterface;
    ~MenuSeparatorInterface() = default;
};

// Interface 395: an item that reports its command when chosen. Setters answer 0; object getters
// hand out a new reference, or null.
class MenuItemInterface : public MenuEntryInterface {
public:
    static constexpr InterfaceId kId = 395;

    virtual QuellarPtr<QuellarUString>& GetMenuText(QuellarPtr<QuellarUString>& out) = 0;                 // 6
    virtual ResultCode SetMenuText(QuellarUString* text) = 0;                                            // 7
    // The shortcut text shown after the label.
    virtual QuellarPtr<QuellarUString>& GetShortkey(QuellarPtr<QuellarUString>& out) = 0;                 // 8
    virtual ResultCode SetShortkey(QuellarUString* text) = 0;                                            // 9
    virtual int32_t IsChecked() = 0;                                                                     // 10
    virtual ResultCode SetChecked(int32_t checked) = 0;                                                  // 11
    // A radio item shows its tick as a radio button.
    virtual int32_t IsRadio() = 0;                                                                       // 12
    virtual ResultCode SetRadio(int32_t radio) = 0;                                                      // 13
    virtual QuellarPtr<ImageSurfaceInterface>& GetMenuImage(QuellarPtr<ImageSurfaceInterface>& out) = 0; // 14
    virtual ResultCode SetMenuImage(ImageSurfaceInterface* image) = 0;                                   // 15
    virtual int32_t GetCommand() = 0;                                                                    // 16
    virtual ResultCode SetCommand(int32_t command) = 0;                                                  // 17
    // The caller's object carried with the item.
    virtual QuellarPtr<>& GetItemData(QuellarPtr<>& out) = 0;                                            // 18
    virtual ResultCode SetItemData(InterfaceView* data) = 0;                                             // 19

protected:
    using MenuEntryInterface::MenuEntryInterface;
    ~MenuItemInterface() = default;
};

// Interface 396: a submenu, a labelled ordered list of entries.
class MenuSubmenuInterface : public MenuEntryInterface {
public:
    static constexpr InterfaceId kId = 396;

    virtual QuellarPtr<QuellarUString>& GetMenuText(QuellarPtr<QuellarUString>& out) = 0;    // 6
    virtual ResultCode SetMenuText(QuellarUString* text) = 0;                               // 7
    // The children array itself (entry views): changing it changes the submenu.
    virtual QuellarPtr<QuellarSmartArray>& GetEntries(QuellarPtr<QuellarSmartArray>& out) = 0; // 8
    // The array's answer to the append.
    virtual ResultCode AddEntry(MenuEntryInterface* entry) = 0;                             // 9
    // After `after`, or at the front when it is null; -15 and no change when `after` is not here.
    virtual ResultCode InsertEntry(MenuEntryInterface* entry, MenuEntryInterface* after) = 0; // 10
    // Every occurrence, by identity; -15 when there was none.
    virtual ResultCode RemoveEntry(MenuEntryInterface* entry) = 0;                          // 11
    // Replaces the entries with those of a "submenu" element: 0 or more, or -1 (see the class).
    virtual ResultCode LoadMenu(XMLTagInterface* element) = 0;                              // 12

protected:
    using MenuEntryInterface::MenuEntryInterface;
    ~MenuSubmenuInterface() = default;
};

// What whoever opens a menu control gives it to hear the choice. It has no id: the menu keeps the
// view it was handed and never queries for it.
class MenuListenerInterface : public InterfaceView {
public:
    virtual ResultCode OnMenuCommand(int32_t command, MenuItemInterface* item) = 0; // 2
    // The list command of the menu's selection (the action key on the current entry).
    virtual ResultCode OnListCommand() = 0;                                        // 3

protected:
    using InterfaceView::InterfaceView;
    ~MenuListenerInterface() = default;
};

} // namespace quellar
