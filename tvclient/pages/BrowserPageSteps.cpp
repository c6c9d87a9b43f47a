#include "tvclient/pages/BrowserPageSteps.h"

#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/QuellarTVHost.h"

namespace quellar::BrowserPage {

namespace {

constexpr int32_t kCloseCommand = 526;
constexpr int32_t kActionKey = 151;

} // namespace

int32_t StateCodeOf(ContentLocationInterface& location)
{
    return location.GetStateCode(location.GetState());
}

QuellarPtr<ContentLocationInterface> LocationForPlayRequest(QuellarTVHost& host, QuellarSmartArray* rows,
    InterfaceView* parameter)
{
    QuellarPtr<> idObject;
    if (const auto values = QueryAs<QuellarSmartArray>(parameter); values && values->Count() > 1)
        values->GetAt(idObject, 1);
    const auto id = QueryAs<QuellarUString>(idObject);
    const int32_t index = host.FindLocationIndex(rows, id.get());
    if (index < 0)
        return nullptr;
    QuellarPtr<> row;
    return LocationOfRow(rows->GetAt(row, index).get());
}

void CloseOnBackKey(QuellarTVHost& host, int32_t pressed)
{
    if (pressed)
        host.OnEvent(kCloseCommand, nullptr, 0);
}

void SendActionKey(QuellarTVHost& host, int32_t pressed)
{
    const auto key = Create<QuellarInt>();
    if (key)
        key->Set(pressed ? 1 : 0);
    host.OnEvent(kActionKey, key.get(), 0);
}

void AttachBrowser(BrowserInterface* browser, BrowserListener* owner, TVBrowserModel* model)
{
    if (browser)
        browser->SetListener(owner);
    if (model) {
        model->SetBrowser(browser);
        model->SetLoaderForeground(false);
    }
}

void DetachBrowser(BrowserInterface* browser, PanelInterface* mainPanel, TVBrowserModel* model)
{
    if (browser) {
        const auto empty = Create<QuellarSmartArray>();
        browser->SetItems(empty.get());
        browser->Reset(0);
        browser->SetListener(nullptr);
    }
    if (mainPanel)
        mainPanel->SetListTarget(nullptr);
    if (model)
        model->SetBrowser(nullptr);
}

void SelectRow(BrowserInterface* browser, int32_t index)
{
    const auto selection = QueryAs<ListSelectionInterface>(browser);
    if (selection && selection->GetCurrentIndex() != index)
        selection->SetCurrentIndex(index, 0, 1, 0);
}

int32_t ShowNewPictures(BrowserInterface& browser, ContentLocationInterface* location, int32_t redrawBelow)
{
    QuellarPtr<QuellarSmartArray> rows;
    browser.GetItems(rows);
    browser.SetItems(rows.get());
    for (int32_t i = 0; location && rows && i < rows->Count(); ++i) {
        QuellarPtr<> row;
        if (LocationOfRow(rows->GetAt(row, i).get()).get() != location)
            continue;
        if (StateCodeOf(*location) < redrawBelow)
            browser.RefreshItem(i, 1);
        return i;
    }
    return -1;
}

SortedEvent SortEvent(TVBrowserModel& model, InterfaceView& event)
{
    SortedEvent sorted;
    QuellarPtr<> token;
    if (const auto media = QueryAs<MediaEventInterface>(&event))
        media->GetParam(token);
    if (event.QueryInterface(TVBrowserModel::kSublocationsEvent)) {
        if (model.IsCurrentToken(token.get(), TVBrowserModel::kListToken))
            sorted.kind = EventKind::Sublocations;
        return sorted;
    }
    sorted.locationEvent = event.QueryInterface(TVBrowserModel::kLocationEvent) != nullptr;
    if ((sorted.locationEvent || event.QueryInterface(TVBrowserModel::kLocationResultEvent))
        && model.IsCurrentToken(token.get(), TVBrowserModel::kRowToken)) {
        sorted.kind = EventKind::Pictures;
        return sorted;
    }
    sorted.locationEvent = false;
    sorted.idleTick = event.QueryInterface(kIdleTickEvent) != nullptr;
    return sorted;
}

void Requests::Restart()
{
    Stop();
    sublocationsWanted = firstReply = true;
}

void Requests::RequestSublocationsIfWanted(TVBrowserModel& model, bool allowCache)
{
    if (sublocationsLoading || !sublocationsWanted)
        return;
    sublocationsWanted = false;
    sublocationsLoading = model.RequestSublocations(allowCache) == kStarted;
}

bool Requests::CheckForUpdates(TVBrowserModel& model)
{
    bool stale = false;
    if (!model.CheckForUpdates(&stale))
        return false;
    sublocationsWanted = sublocationsWanted || stale;
    return true;
}

} // namespace quellar::BrowserPage
