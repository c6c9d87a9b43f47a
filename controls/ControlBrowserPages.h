#pragma once

#include "controls/ControlBody.h"
#include "ui/interfaces/PagesInterfaces.h"

namespace quellar {

// The skin's "browserpages": a body covering its parent that builds nested tab pages for a tree
// of content locations as the application opens them. It listens to every pages control it made,
// reports the path of the current locations to the application's delegate and asks it for the
// tabs' icons. Its browser, loaded from the same element, can be copied into the innermost page.
class ControlBrowserPages final
    : public ControlBody
    , public BrowserPagesInterface
    , public PagesListenerInterface {
public:
    static constexpr const char* kClassName = "ControlBrowserPages";
    // Implementation index of the browser under the control class factory.
    static constexpr int32_t kBrowserIndex = 15;

    ControlBrowserPages();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"browserpages"; }

    // BrowserPagesInterface
    ResultCode SetDelegate(BrowserPagesDelegate* delegate) override;
    ResultCode OpenLocation(ContentLocationInterface* location, int32_t index, QuellarPtr<PagesInterface>* out,
        int32_t replace) override;
    ResultCode ShowBrowser() override;

    // PagesListenerInterface
    ResultCode OnPageSelected(PagesInterface* pages, int32_t index) override;
    ResultCode OnTabBound(PagesInterface* pages, int32_t index, ControlInterface* row, int32_t isNew) override;

    const QuellarPtr<ControlInterface>& browserTemplate() const { return browserTemplate_; }
    PagesInterface* innerPages() const { return innerPages_; }

private:
    ControlBrowserPages(const ControlBrowserPages& source);

    // Depth first along the current pages: the locations of the current pages are appended to the
    // path, and the innermost child list and pages met are remembered.
    void WalkPath(InterfaceView* node, QuellarSmartArray* path);
    // The page that shows the location, below node; null when none does.
    QuellarPtr<ControlInterface> FindPage(InterfaceView* node, ContentLocationInterface* location);
    void Forget();

    // Not counted: views into the tree this control holds.
    ChildListInterface* innerChildren_ = nullptr;
    PagesInterface* innerPages_ = nullptr;
    BrowserPagesDelegate* delegate_ = nullptr;
    QuellarPtr<ControlInterface> pagesTemplate_;
    QuellarPtr<ControlInterface> freeBody_;
    QuellarPtr<ControlInterface> browserTemplate_;
};

} // namespace quellar
