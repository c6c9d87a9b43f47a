#pragma once

#include "tvclient/app/TVPageView.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "tvclient/pages/VodHistory.h"

namespace quellar {

class TVBrowserModel;

// The "vod" page: the video-on-demand catalogue in "main-browser-vod", with a history of the
// places visited (back, forward, home) kept per catalogue and link in the persisted "set-bank".
// Every move to another place is a deactivation followed by an activation at the new place. It
// runs on the user-interface thread; the model's tokens and the page's own drop late results.
class VodPage final
    : public TVPageViewBase
    , public BrowserListener {
public:
    VodPage();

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
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override
    {
        return out = focusControl_;
    }

    ResultCode OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface* item,
        int32_t action) override;
    ResultCode OnListCommand(BrowserInterface*) override { return 0; }

    // The main page hands over the catalogue identifier of its current row, and the row's name,
    // before it activates this page.
    void SetLink(QuellarUString* link, QuellarUString* name);

private:
    TVBrowserModel* model() const;
    ContentLocationInterface* catalogue() const;
    QuellarPtr<QuellarSmartArray> Rows() const;

    void OpenHistory();
    // Moves to `id` as a new place, named `name` where the user saw one, and shows it.
    void GoTo(QuellarUString* id, QuellarUString* name);
    void Reload();

    void SetLoading(bool main, bool second);
    void UpdateLoading();
    void RefreshList();
    void LoadStep(bool allowCache);
    void ShowName();
    // Tells the user, once per opening, that the place they opened could not be listed.
    void TellFolderFault();
    ResultCode PlayByIdentifier(InterfaceView* parameter);

    QuellarPtr<ControlInterface> focusControl_;
    QuellarPtr<BrowserInterface> vodBrowser_;
    QuellarPtr<QuellarUString> homeLink_;
    UStringPtr homeName_;
    // The name of the place the user opened last, as the row or link they chose showed it; null
    // for a place reached through the history. The catalogue's own name is the last place it
    // listed, not one that failed.
    UStringPtr openedName_;
    VodHistory history_;
    BrowserPage::Requests requests_;
    // Carried by the delayed event that turns the main indicator on; a new one makes it stale.
    int32_t loadingToken_ = 536'870'908;
    bool vodLoading_ = false;
    bool vod2Loading_ = false;
    // Between Activate and Deactivate: the page is the one on screen.
    bool onScreen_ = false;
    // The place opened last could not be listed, and the user was told.
    bool folderFaultTold_ = false;
};

} // namespace quellar
