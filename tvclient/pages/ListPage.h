#pragma once

#include "tvclient/pages/BrowserPageSteps.h"

namespace quellar {

// The "list" page: the channel list in "browser-list". It keeps the current channel's row
// selected, fetches the list and the pictures one request at a time, plays a live preview of the
// current channel and plays the row the user activates. Everything runs on the user-interface
// thread.
class ListPage final : public BrowserPageSteps {
public:
    ListPage();

    void Destroy() override { DestroyObject(this); }

    ResultCode Activate() override;
    ResultCode Deactivate() override;
    // The application ends without leaving the page: the browser must not keep it as its listener.
    ResultCode Uninit() override;
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override;
    ResultCode OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;

    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item,
        int32_t action) override;

private:
    BrowserInterface* RowBrowser() const override { return listBrowser_.get(); }
    void RefreshList() override;
    void ShowNewRows() override;

    QuellarPtr<BrowserInterface> listBrowser_;
};

} // namespace quellar
