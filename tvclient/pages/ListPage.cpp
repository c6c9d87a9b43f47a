#include "tvclient/pages/ListPage.h"

#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/InetURLInterface.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/QuellarTVHost.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <string>

namespace quellar {

using namespace BrowserPage;

namespace {

constexpr int32_t kChannelKind = 2;
// The loader's picture mode for the logos of the browser's rows.
constexpr int32_t kListLogos = 4;
// State codes: below this the row's own pictures are incomplete; this one has them all.
constexpr int32_t kOwnPicturesComplete = 7;
constexpr int32_t kAllPictures = 8;
constexpr int32_t kRowNeedsRedraw = 6;

} // namespace

ListPage::ListPage()
    : TVPageViewBase(u"list")
    , BrowserListener(ownRefBlock())
{
}

InterfaceView* ListPage::QueryInterface(InterfaceId id)
{
    if (id == BrowserListener::kId)
        return static_cast<BrowserListener*>(this);
    return TVPageViewBase::QueryInterface(id);
}

TVBrowserModel* ListPage::model() const
{
    return TVBrowserModel::FromView(model_.get());
}

QuellarPtr<QuellarSmartArray> ListPage::PlayableRows() const
{
    QuellarPtr<QuellarSmartArray> rows;
    if (TVBrowserModel* owner = model())
        owner->GetRows(rows, true);
    return rows;
}

int32_t ListPage::CurrentIndex(QuellarSmartArray* rows) const
{
    if (!host_ || !rows)
        return -1;
    UStringPtr id;
    host_->GetPropertyString(id, MakeUString(u"locationID").get());
    return host_->FindLocationIndex(rows, id.get());
}

QuellarPtr<BrowserItemInterface> ListPage::CurrentRow() const
{
    const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
    const int32_t index = CurrentIndex(rows.get());
    if (index < 0)
        return nullptr;
    QuellarPtr<> row;
    return QueryAs<BrowserItemInterface>(rows->GetAt(row, index));
}

void ListPage::SetText(const char16_t* name, std::u16string_view value)
{
    if (host_)
        host_->SetPropertyString(nullptr, name, MakeUString(value).get(), 1);
}

void ListPage::SetInt(const char16_t* name, int32_t value)
{
    if (host_)
        host_->SetPropertyInt(MakeUString(name).get(), value, 1);
}

void ListPage::ShowCurrentTitle()
{
    if (!host_)
        return;
    UStringPtr title;
    if (const auto location = LocationOfRow(CurrentRow().get()); location && location->GetKind() == kChannelKind)
        location->GetName(title);
    host_->SetTitle(title.get());
}

void ListPage::SetLoading(bool list, bool list2, bool force)
{
    if (list != listLoading_ || force) {
        listLoading_ = list;
        SetText(u"loading_list.state", list ? u"loading_on" : u"loading_off");
    }
    if (list2 != list2Loading_ || force) {
        list2Loading_ = list2;
        SetText(u"loading_list2.state", list2 ? u"loading_on" : u"loading_off");
    }
}

void ListPage::UpdateLoading(bool force)
{
    const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
    if (!rows || rows->Count() == 0)
        SetLoading(true, false, force);
    else
        SetLoading(false, requests_.Busy(), force);
}

void ListPage::RefreshList()
{
    if (!listBrowser_ || !model())
        return;
    const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
    listBrowser_->SetItems(rows.get());
    listBrowser_->Reset(0);
    Rect rect{};
    if (const auto control = QueryAs<ControlInterface>(listBrowser_))
        control->GetRect(&rect);
    if (const auto selection = QueryAs<ListSelectionInterface>(listBrowser_))
        selection->SetPreloadMargin((rect.bottom - rect.top) * 2);
}

void ListPage::LoadStep(bool allowCache)
{
    TVBrowserModel* owner = model();
    if (host_ && owner && host_->IsForeground()) {
        requests_.RequestSublocationsIfWanted(*owner, allowCache);
        if (!requests_.picturesBusy) {
            const QuellarPtr<BrowserItemInterface> row = CurrentRow();
            ResultCode result = row ? RequestCurrentRowPictures(*row) : owner->RequestPictures(kListLogos, 0);
            if (row && result == kNothingToLoad)
                result = owner->RequestPictures(kListLogos, 0);
            requests_.picturesBusy = result == kStarted;
        }
    }
    UpdateLoading(false);
}

// The current channel's own pictures come first, then the list's logos, and only when both are
// complete its live preview.
int32_t ListPage::RequestCurrentRowPictures(BrowserItemInterface& row)
{
    TVBrowserModel& owner = *model();
    const QuellarPtr<ContentLocationInterface> location = LocationOfRow(&row);
    UStringPtr stream;
    if (location)
        location->GetPreviewStreamUrl(stream, 1);
    if (!location || !stream)
        return owner.RequestRowPictures(&row, kRowStages, 0);
    if (previewItem_ && previewItem_->IsOpen()) {
        if (previewUrl_ && TextOf(previewUrl_.get()) != TextOf(stream.get())) {
            previewItem_->Halt();
            ClosePreview();
        }
        return owner.RequestRowPictures(&row, kRowStages, 0);
    }
    const int32_t code = StateCodeOf(*location);
    if (code < kOwnPicturesComplete)
        return owner.RequestRowPictures(&row, kRowStages, 0);
    const ResultCode logos = owner.RequestPictures(kListLogos, 0);
    if (logos != kStarted && code == kAllPictures) {
        StartPreview(stream.get());
        return owner.RequestRowPictures(&row, kRowStages, 0);
    }
    if (logos == kNothingToLoad && code != kAllPictures)
        return owner.RequestRowPictures(&row, kRowStages, 0);
    return logos;
}

void ListPage::StartPreview(QuellarUString* stream)
{
    if (!previewItem_)
        return;
    UStringPtr address(stream);
    QuellarServices* services = ProcessServices();
    QuellarPtr<> made;
    if (services)
        services->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    if (const auto url = QueryAs<InetURLInterface>(made); url && url->Parse(stream) == 0) {
        previewUrl_ = UStringPtr(stream);
        int32_t platform = 0;
        if (const auto device = Create<TVClassInterface>())
            platform = device->GetPlatformClass();
        UStringPtr system;
        if (const auto reports = Create<SystemInfoUtilsInterface>())
            reports->GetSystemText(system, 0);
        const std::string digits = std::to_string(platform);
        const std::u16string platformText(digits.begin(), digits.end());
        std::u16string comment = u"View: Browser. ";
        comment += TextOf(system.get());
        url->AddQueryParam(MakeUString(u"brand").get(), MakeUString(u"QuellarWM").get());
        url->AddQueryParam(MakeUString(u"platformid").get(), MakeUString(platformText).get());
        url->AddQueryParam(MakeUString(u"comment").get(), MakeUString(comment).get());
        url->Format(address);
    }
    QuellarPtr<> manager;
    if (host_)
        host_->GetPropertyManager(manager);
    previewItem_->Start(address.get(), 1, MakeUString(u"thumbnail-main.image").get(),
        QueryAs<PropertyHostInterface>(manager).get());
}

// The opener thread ends and the chain is released: the next preview starts afresh.
void ListPage::ClosePreview()
{
    if (previewItem_)
        previewItem_->Stop();
}

void ListPage::PlayRowOf(ContentLocationInterface* location)
{
    if (host_ && location)
        host_->PlayLocation(location, nullptr, model_.get(), 0);
}

ResultCode ListPage::Activate()
{
    if (host_) {
        host_->CompressMemory(0);
        ShowCurrentTitle();
        host_->SetRedrawMode(1);
    }
    SetInt(u"sbutton-main.sealsilent", 0);
    SetInt(u"sbutton-matrix.sealsilent", 0);
    SetInt(u"sbutton-list.sealsilent", 1);
    SetInt(u"sbutton-list.setfocus", 1);
    SetText(u"loading.state", u"loading_off");
    if (host_)
        host_->SetEnabledProperty(u"button_help.disabled", 1);
    listBrowser_ = QueryAs<BrowserInterface>(FindControl(u"browser-list"));
    focusControl_ = FindControl(u"list-focus");
    listLoading_ = list2Loading_ = false;
    requests_.Restart();
    previewItem_ = nullptr;
    if (previewManager_) {
        previewManager_->CreateItem(previewItem_);
        previewManager_->SetInterval(0);
        previewManager_->SetInterval(100);
    }
    AttachBrowser(listBrowser_.get(), this, model());
    if (host_) {
        host_->SetEnabledProperty(u"button-play.disabled", 0);
        UStringPtr text;
        host_->SetPropertyString(nullptr, u"connection-error.text", Translate(text, "ConnectionError").get(), 1);
        host_->ResetItems(model_.get());
    }
    LoadStep(true);
    UpdateLoading(true);
    return 0;
}

ResultCode ListPage::Deactivate()
{
    ClosePreview();
    TVBrowserModel* owner = model();
    if (owner)
        owner->CancelRequests();
    DetachBrowser(listBrowser_.get(), browser_.get(), owner);
    requests_.Stop();
    SetLoading(false, false, true);
    if (previewItem_) {
        if (previewManager_)
            previewManager_->RemoveItem(previewItem_.get());
        previewItem_->SetGate(nullptr);
        previewItem_ = nullptr;
    }
    if (host_)
        host_->ShowChannelHeader(nullptr, model_.get());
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

ResultCode ListPage::HandleEvent(InterfaceView* event)
{
    TVBrowserModel* owner = model();
    if (!owner || !event)
        return 1;
    const SortedEvent sorted = SortEvent(*owner, *event);
    if (sorted.kind == EventKind::Sublocations) {
        requests_.sublocationsLoading = false;
        const bool changed = owner->HandleEvent(event) == 0;
        if (!host_ || host_->FireOnStart() == 0) {
            if (changed || requests_.firstReply) {
                requests_.firstReply = false;
                RefreshList();
                const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
                const int32_t index = CurrentIndex(rows.get());
                if (host_) {
                    host_->SetEnabledProperty(u"button-play.disabled", index >= 0);
                    host_->SetEnabledProperty(u"button-matrix.disabled", index >= 0);
                }
                if (rows && rows->Count() > 0)
                    SelectRow(listBrowser_.get(), index < 0 ? 0 : index);
                ShowCurrentTitle();
            }
            LoadStep(true);
        }
        UpdateLoading(false);
        return 0;
    }
    if (sorted.kind == EventKind::Pictures) {
        requests_.picturesBusy = false;
        owner->HandleEvent(event);
        if (sorted.locationEvent && listBrowser_) {
            QuellarPtr<> payload;
            if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
                withPayload->GetPayload(payload);
            const auto location = QueryAs<ContentLocationInterface>(payload);
            if (ShowNewPictures(*listBrowser_, location.get(), kRowNeedsRedraw) >= 0) {
                const QuellarPtr<BrowserItemInterface> current = CurrentRow();
                if (host_ && !(previewItem_ && previewItem_->IsOpen()) && current
                    && LocationOfRow(current.get()) == location)
                    host_->ShowSavedChannel(model_.get());
            }
        }
        LoadStep(true);
        UpdateLoading(false);
        return 0;
    }
    if (sorted.idleTick) {
        if (requests_.CheckForUpdates(*owner))
            LoadStep(false);
        UpdateLoading(false);
    }
    return owner->HandleEvent(event);
}

ResultCode ListPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t*,
    int32_t*, const char16_t**)
{
    switch (id) {
    case 146:
        if (host_)
            CloseOnBackKey(*host_, pressed);
        return 0;
    case 166:
        LoadStep(true);
        return 1;
    case 167:
        ClosePreview();
        return 1;
    case 772:
        if (!pressed) {
            if (TVBrowserModel* owner = model())
                owner->Reset(true);
            requests_.sublocationsWanted = true;
            LoadStep(false);
            RefreshList();
        }
        return 1;
    case 775:
        if (host_)
            SendActionKey(*host_, pressed);
        return 0;
    case 796: {
        const QuellarPtr<QuellarSmartArray> rows = PlayableRows();
        if (!rows || rows->Count() == 0)
            return 1;
        if (host_)
            PlayRowOf(LocationForPlayRequest(*host_, rows.get(), parameter).get());
        return 0;
    }
    case 797:
        RefreshList();
        return 1;
    default:
        return 1;
    }
}

ResultCode ListPage::OnClick(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    if (!host_ || !name)
        return 1;
    const std::u16string_view clicked = TextOf(name);
    const int32_t number = host_->PropertyToInt(value, 0);
    if (clicked == u"sbutton-list.seal") {
        if (number == 0)
            SetInt(u"sbutton-list.sealsilent", 1);
        return 0;
    }
    if (clicked == u"sbutton-matrix.seal" || clicked == u"sbutton-main.seal") {
        if (number == 1)
            host_->SwitchScreen(clicked == u"sbutton-main.seal" ? TVScreen::Main : TVScreen::Matrix, 0, 1);
        return 0;
    }
    if (clicked == u"button-play.click") {
        PlayRowOf(LocationOfRow(CurrentRow().get()).get());
        return 0;
    }
    return 1;
}

ResultCode ListPage::OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface*, int32_t action)
{
    if (!browser || browser != listBrowser_.get())
        return 0;
    QuellarPtr<QuellarSmartArray> rows;
    browser->GetItems(rows);
    if (!rows)
        return 0;
    for (int32_t i = 0; i < rows->Count(); ++i) {
        QuellarPtr<> row;
        if (const auto location = LocationOfRow(rows->GetAt(row, i).get()); i != index && location)
            location->ResetPictures(1);
    }
    QuellarPtr<> row;
    const QuellarPtr<ContentLocationInterface> location
        = index >= 0 && index < rows->Count() ? LocationOfRow(rows->GetAt(row, index).get()) : nullptr;
    UStringPtr id;
    if (location)
        location->GetId(id);
    if (action == BrowserAction::Tap || action == BrowserAction::Info || action == BrowserAction::Play) {
        if (id)
            PlayRowOf(location.get());
        return 0;
    }
    UStringPtr current;
    if (host_)
        host_->GetPropertyString(current, MakeUString(u"locationID").get());
    if (!id || !host_ || (current && TextOf(current.get()) == TextOf(id.get())))
        return 0;
    ClosePreview();
    host_->SetPropertyString(nullptr, u"locationID", id.get(), 1);
    host_->SetEnabledProperty(u"button-play.disabled", 1);
    host_->SetEnabledProperty(u"button-matrix.disabled", 1);
    host_->ShowSavedChannel(model_.get());
    UpdateLoading(false);
    ShowCurrentTitle();
    LoadStep(true);
    return 0;
}

} // namespace quellar
