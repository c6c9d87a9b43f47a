#pragma once

#include "controls/ControlList.h"
#include "controls/ControlSwitcher.h"
#include "ui/interfaces/PagesInterfaces.h"

namespace quellar {

class ControlPages;

// The tab bar of a pages control: a horizontal list with one tab per page, each a clone of the tab
// style showing the page's caption. Its pages control makes it and never names it in a skin.
class ControlTabBar final : public ControlList {
public:
    static constexpr const char* kClassName = "ControlTabBar";
    // A tab never gets narrower than this, and a bar without a height gets this one.
    static constexpr int32_t kMinTabWidth = 10;
    static constexpr int32_t kDefaultHeight = 30;

    explicit ControlTabBar(ControlPages* owner);
    // The bar of a copy of the pages: the source's settings, owned by the copy.
    ControlTabBar(const ControlTabBar& source, ControlPages* owner);

    const char* GetClassName() override { return kClassName; }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"frame"; }

    // The list's attributes from the pages' element, always horizontal, then the tab's own.
    ResultCode LoadTabAttributes(XMLTagInterface* element, SkinParserInterface* parser);
    // The height the bar takes above the pages.
    int32_t BarHeight();

    int32_t GetItemCount() override;
    int32_t GetRowExtent(int32_t index, int32_t* alone) override;
    int32_t CanFocusItem(int32_t) override { return 1; }
    int32_t CanTakeFromPool(int32_t) override { return 1; }
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t index) override;
    int32_t CanRecycleRow(int32_t, ControlInterface*) override { return 1; }
    void BindRow(int32_t index, ControlInterface* item, int32_t isNew) override;
    ResultCode OnItemClick(int32_t index) override { return OnItemActivated(index); }
    ResultCode OnItemActivated(int32_t index) override;

    // The pages control is going away.
    void Detach() { owner_ = nullptr; }

private:
    QuellarPtr<ControlInterface> tabStyle_;
    // Not counted: the pages control owns the bar.
    ControlPages* owner_;
    QuellarPtr<CanvasTextInterface> textCanvas_;
    QuellarPtr<> tabFont_;
    int32_t tabTextSizeAddon_ = 0;
};

// The skin's "pages": a switcher whose pages are chosen by tapping the tabs of a tab bar above
// them. Pages may also be added at run time, each with an object of its owner's.
class ControlPages final
    : public ControlSwitcher
    , public PagesInterface {
public:
    static constexpr const char* kClassName = "ControlPages";

    ControlPages();
    ~ControlPages() override;

    void Destroy() override { DestroyObject(this); }

    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode SetRect(const Rect* rect, int32_t flag) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    void SetContext(InterfaceView* context, int32_t propagate) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"pages"; }

    // PagesInterface
    ResultCode SetListener(PagesListenerInterface* listener) override;
    ResultCode AddPage(ControlInterface* page, QuellarUString* name, InterfaceView* object) override;
    ResultCode RemoveAllPages() override;
    ResultCode SelectPage(int32_t index, int32_t animate) override;
    ResultCode RefreshTabs() override;
    int32_t GetPageCount() override;
    int32_t GetCurrentPage() override { return current(); }
    QuellarPtr<>& GetPageObject(QuellarPtr<>& out, int32_t index) override;
    QuellarPtr<ContentLocationInterface>& GetPageLocation(QuellarPtr<ContentLocationInterface>& out,
        int32_t index) override;
    UStringPtr& GetCaption(UStringPtr& out, int32_t index) override;

    // Shows the page, moves the tab bar's current row to it and tells the listener.
    virtual ResultCode SelectPage(int32_t index);

    PagesInterface* pagesView() { return this; }
    ControlTabBar* tabBar() const { return tabBar_; }
    const QuellarPtr<PagesListenerInterface>& listener() const { return listener_; }

private:
    // The pages, their objects and a tab bar of their own; no listener.
    ControlPages(const ControlPages& source);

    void DropTabBar();
    // Replaces every page name by its translation.
    void TranslateNames();

    QuellarPtr<QuellarSmartArray> objects_;
    QuellarPtr<PagesListenerInterface> listener_;
    ControlTabBar* tabBar_ = nullptr;
    QuellarPtr<ControlInterface> tabBarRef_;
};

} // namespace quellar
