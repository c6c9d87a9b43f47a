#pragma once

#include "kernel/control/ControlInterfaces.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "ui/interfaces/ContentLocationInterface.h"

#include <cstdint>

namespace quellar {

class PagesListenerInterface;

// Interface 402: pages chosen by the tabs of a tab bar above them. Pages may be added at run time
// with an object each, which the owner reads back (the browser pages keep a location per page).
class PagesInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 402;

    virtual ResultCode SetListener(PagesListenerInterface* listener) = 0;                                // 2
    // A null page: a new tab-style clone. The tab appears at the next RefreshTabs.
    virtual ResultCode AddPage(ControlInterface* page, QuellarUString* name, InterfaceView* object) = 0;  // 3
    virtual ResultCode RemoveAllPages() = 0;                                                             // 4
    virtual ResultCode SelectPage(int32_t index, int32_t animate) = 0;                                   // 5
    virtual ResultCode RefreshTabs() = 0;                                                                // 6
    virtual int32_t GetPageCount() = 0;                                                                  // 7
    virtual int32_t GetCurrentPage() = 0;                                                                // 8
    // Null out of range or for a page without one.
    virtual QuellarPtr<>& GetPageObject(QuellarPtr<>& out, int32_t index) = 0;                          // 9
    // The page object as a content location, null when it is none.
    virtual QuellarPtr<ContentLocationInterface>& GetPageLocation(QuellarPtr<ContentLocationInterface>& out,
        int32_t index) = 0;                                                                              // 10
    // "?" beyond the pages.
    virtual UStringPtr& GetCaption(UStringPtr& out, int32_t index) = 0;                                  // 11

protected:
    using InterfaceView::InterfaceView;
    ~PagesInterface() = default;
};

// Interface 403: told when a page is selected and when a tab row is bound (isNew 1 for a newly
// made row, 0 for a reused one).
class PagesListenerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 403;

    virtual ResultCode OnPageSelected(PagesInterface* pages, int32_t index) = 0;                         // 2
    virtual ResultCode OnTabBound(PagesInterface* pages, int32_t index, ControlInterface* row,
        int32_t isNew) = 0;                                                                              // 3

protected:
    using InterfaceView::InterfaceView;
    ~PagesListenerInterface() = default;
};

class BrowserPagesDelegate;

// Interface 400: nested tab pages over a tree of content locations, built at run time.
class BrowserPagesInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 400;

    // Not counted: the delegate outlives the control's time on its host.
    virtual ResultCode SetDelegate(BrowserPagesDelegate* delegate) = 0;                                  // 2
    // A new pages control in the page that shows the location (in the control itself while it is
    // empty). -1 without a location or a child list, or when the target is occupied and replace
    // is off.
    virtual ResultCode OpenLocation(ContentLocationInterface* location, int32_t index,
        QuellarPtr<PagesInterface>* out, int32_t replace) = 0;                                           // 3
    // A copy of the browser into the innermost current page.
    virtual ResultCode ShowBrowser() = 0;                                                                // 4

protected:
    using InterfaceView::InterfaceView;
    ~BrowserPagesInterface() = default;
};

// The application's side of the browser pages, handed over directly (never asked for by id).
class BrowserPagesDelegate : public InterfaceView {
public:
    // path: a QuellarSmartArray of content locations, a new root first, then the location of each
    // current page from the outside in.
    virtual ResultCode OnPathChanged(PagesInterface* pages, QuellarSmartArray* path) = 0;               // 2
    virtual ResultCode GetTabIcon(ContentLocationInterface* location,
        QuellarPtr<ImageSurfaceInterface>& out) = 0;                                                     // 3

protected:
    using InterfaceView::InterfaceView;
    ~BrowserPagesDelegate() = default;
};

} // namespace quellar
