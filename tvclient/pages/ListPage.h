#pragma once

#include "mediaproc/preview/PreviewInterfaces.h"
#include "tvclient/app/TVPageView.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "ui/interfaces/BrowserInterfaces.h"

namespace quellar {

class TVBrowserModel;

// The "list" page: the channel list in "browser-list". It keeps the current channel's row
// selected, fetches the list and the pictures one request at a time, plays a live preview of the
// current channel and plays the row the user activates. Everything runs on the user-interface
// thread; the model's tokens drop replies that come after a newer request or a deactivation.
class ListPage final
    : public TVPageViewBase
    , public BrowserListener {
public:
    ListPage();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    // The application ends without leaving the page: the browser must not keep it as its listener.
    ResultCode Uninit() override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode HandleEvent(InterfaceView* event) override;
    QuellarPtr<ControlInterface>& FocusControl(QuellarPtr<ControlInterface>& out) override
    {
        return out = focusControl_;
    }

    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item,
        int32_t action) override;
    ResultCode OnListCommand(BrowserInterface*) override { return 0; }

private:
    TVBrowserModel* model() const;
    // The playable rows and the index of the one "locationID" names (-1 when none).
    QuellarPtr<QuellarSmartArray> PlayableRows() const;
    int32_t CurrentIndex(QuellarSmartArray* rows) const;
    QuellarPtr<BrowserItemInterface> CurrentRow() const;

    void ShowCurrentTitle();
    void SetLoading(bool list, bool list2, bool force);
    void UpdateLoading(bool force);
    void RefreshList();
    void LoadStep(bool allowCache);
    int32_t RequestCurrentRowPictures(BrowserItemInterface& row);
    void StartPreview(QuellarUString* stream);
    void ClosePreview();
    void PlayRowOf(ContentLocationInterface* location);

    void SetText(const char16_t* name, std::u16string_view value);
    void SetInt(const char16_t* name, int32_t value);

    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<BrowserInterface> listBrowser_;
    QuellarPtr<MobilePreviewItemInterface> previewItem_;
    QuellarPtr<QuellarUString> previewUrl_;
    BrowserPage::Requests requests_;
    bool listLoading_ = false;
    bool list2Loading_ = false;
};

} // namespace quellar
