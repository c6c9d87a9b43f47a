/*
 * Connects one browser control to the channel rows of the shared model. Activate looks the
 * controls up, connects the model and starts loading; ShowNewRows then fills the browser through
 * RefreshList and selects the current channel. Events, clicks and row actions end in playing a row
 * or go to the base class's shared steps. Deactivate closes the preview and cancels requests
 * before disconnecting, while the control pointers stay held until Uninit.
 */
#include "tvclient/pages/ListPage.h"

#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/QuellarTVHost.h"

namespace quellar {

ListPage::ListPage()
    : BrowserPageSteps(u"list", true, u"loading_list.state", u"loading_list2.state")
{
}

void ListPage::RefreshList()
{
    if (!listBrowser_ || !model())
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    listBrowser_->SetItems(rows.get());
    listBrowser_->Reset(0);
    Rect rect{};
    if (const auto control = QueryAs<ControlInterface>(listBrowser_))
        control->GetRect(&rect);
    // The margin is twice the browser's height: a rectangle from 100 to 400 gives 600. Without a
    // control the rectangle stays zeroed, and so does the margin.
    if (const auto selection = QueryAs<ListSelectionInterface>(listBrowser_))
        selection->SetPreloadMargin((rect.bottom - rect.top) * 2);
}

void ListPage::ShowNewRows()
{
    RefreshList();
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    const int32_t index = CurrentIndex(rows.get());
    if (host_) {
        host_->SetEnabledProperty(u"button-play.disabled", index >= 0);
        host_->SetEnabledProperty(u"button-matrix.disabled", index >= 0);
    }
    // Selection has to follow RefreshList, which replaces the items and resets the browser. A
    // negative index means no current channel, so row 0 is selected instead.
    if (rows && rows->Count() > 0)
        BrowserPage::SelectRow(listBrowser_.get(), index < 0 ? 0 : index);
    ShowCurrentTitle();
}

ResultCode ListPage::Activate()
{
    if (host_) {
        host_->CompressMemory(0);
        ShowCurrentTitle();
        host_->SetRedrawMode(1);
    }
    if (host_)
        BrowserPage::SealOwnTab(*host_, TVScreen::List);
    SetText(u"loading.state", u"loading_off");
    if (host_)
        host_->SetEnabledProperty(u"button_help.disabled", 1);
    // Looked up before ConnectModel, which is handed this browser.
    listBrowser_ = QueryAs<BrowserInterface>(FindControl(u"browser-list"));
    focusControl_ = FindControl(u"list-focus");
    ResetRequests();
    MakePreviewItem(100);
    ConnectModel(listBrowser_.get());
    LoadStep(true);
    UpdateLoading(true);
    return 0;
}

ResultCode ListPage::Deactivate()
{
    ClosePreview();
    if (TVBrowserModel* owner = model())
        owner->CancelRequests();
    DisconnectModel(listBrowser_.get(), true);
    return 0;
}

ResultCode ListPage::Uninit()
{
    if (listBrowser_)
        listBrowser_->SetListener(nullptr);
    listBrowser_ = nullptr;
    focusControl_ = nullptr;
    if (previewItem_ && previewManager_)
        previewManager_->RemoveItem(previewItem_.get());
    previewItem_ = nullptr;
    return TVPageViewBase::Uninit();
}

ResultCode ListPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t*,
    int32_t*, const char16_t**)
{
    if (const std::optional<ResultCode> shared = OnSharedEvent(id, pressed))
        return *shared;
    if (id == 796) {
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        if (!rows || rows->Count() == 0)
            return 1;
        // The result is ignored: once there are rows the event counts as handled, even if none
        // matches.
        PlayIdentifiedRow(rows.get(), parameter);
        return 0;
    }
    return 1;
}

ResultCode ListPage::OnClick(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    if (!host_ || !name)
        return 1;
    const std::u16string_view clicked = TextOf(name);
    if (BrowserPage::OnTabSeal(*host_, TVScreen::List, clicked, host_->PropertyToInt(value, 0)))
        return 0;
    if (clicked == u"button-play.click") {
        PlayRowOf(LocationOfRow(CurrentRow().get()).get());
        return 0;
    }
    return 1;
}

ResultCode ListPage::OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface*, int32_t action)
{
    // The null test matters because listBrowser_ is itself null before activation and after
    // Uninit, so a null sender would otherwise compare equal.
    if (browser && browser == listBrowser_.get())
        OnRowAction(browser, index, action);
    return 0;
}

} // namespace quellar
