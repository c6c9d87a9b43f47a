/*
 * Drives a page that shows a model's rows in a browser: loading, live preview, tabs and row
 * actions. LoadStep starts listing and picture requests; their replies reach HandleEvent, which
 * clears the matching busy flag, lets the model take the event, updates the page and calls
 * LoadStep for the next piece. The current row is not stored here but looked up through the host's
 * locationID property, so that property must change before anything loads or titles the new row.
 * ConnectModel ties browser and model to the page, and DisconnectModel unties them, stops the
 * requests and gives up the preview item.
 */
#include "tvclient/pages/BrowserPageSteps.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/PreviewAddress.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace quellar {

namespace BrowserPage {

namespace {

constexpr int32_t kCloseCommand = 526;
constexpr int32_t kActionKey = 151;

} // namespace

int32_t StateCodeOf(ContentLocationInterface& location)
{
    return location.GetStateCode(location.GetState());
}

// The id is read from entry 1 of the parameter, so an array of fewer than two entries, or a
// parameter that is no array, leaves it null. The rows are read only after the host found an
// index, and the caller must pass a non-null array. Null means that no row matched.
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

// Both press and release are sent, boxed as 1 or 0. If the box cannot be made the event still goes
// out, with a null parameter.
void SendActionKey(QuellarTVHost& host, int32_t pressed)
{
    const auto key = Create<QuellarInt>();
    if (key)
        key->Set(pressed ? 1 : 0);
    host.OnEvent(kActionKey, key.get(), 0);
}

// Browser and model are handled separately: a null browser still reaches the model, which then has
// none.
void AttachBrowser(BrowserInterface* browser, BrowserListener* owner, TVBrowserModel* model)
{
    if (browser)
        browser->SetListener(owner);
    if (model) {
        model->SetBrowser(browser);
        model->SetLoaderForeground(false);
    }
}

// The browser is emptied and reset before its listener is taken away, and the model's link to it
// goes last. Each argument may be null; the others are still detached.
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

namespace {

// Ties a screen to the prefix of its tab's property names. A screen that is not listed here has no
// tab: HasTab and FocusOwnTab return false for it.
constexpr struct {
    int32_t screen;
    std::u16string_view tab;
} kTabs[] = {{TVScreen::Main, u"sbutton-main"}, {TVScreen::Matrix, u"sbutton-matrix"}, {TVScreen::List, u"sbutton-list"}};

// Joins the two names with a dot, so sbutton-list and setfocus give sbutton-list.setfocus.
void SetTabInt(QuellarTVHost& host, std::u16string_view tab, std::u16string_view property, int32_t value)
{
    host.SetPropertyInt(MakeUString(std::u16string(tab) + u"." + std::u16string(property)).get(), value, 1);
}

} // namespace

bool HasTab(int32_t screen)
{
    return std::any_of(std::begin(kTabs), std::end(kTabs), [screen](const auto& tab) { return tab.screen == screen; });
}

// Writes every tab, not just the page's own. For TVScreen::List, main and matrix get sealsilent 0,
// list gets 1 and then the focus. A screen without a tab leaves all three at 0 and moves no focus.
void SealOwnTab(QuellarTVHost& host, int32_t screen)
{
    for (const auto& [tabScreen, tab] : kTabs) {
        SetTabInt(host, tab, u"sealsilent", tabScreen == screen ? 1 : 0);
        if (tabScreen == screen)
            SetTabInt(host, tab, u"setfocus", 1);
    }
}

bool FocusOwnTab(QuellarTVHost& host, int32_t screen)
{
    for (const auto& [tabScreen, tab] : kTabs) {
        if (tabScreen == screen) {
            SetTabInt(host, tab, u"setfocus", 1);
            return true;
        }
    }
    return false;
}

bool OnTabSeal(QuellarTVHost& host, int32_t screen, std::u16string_view clicked, int32_t number)
{
    for (const auto& [tabScreen, tab] : kTabs) {
        if (clicked != std::u16string(tab) + u".seal")
            continue;
        if (tabScreen == screen && number == 0)
            SetTabInt(host, tab, u"sealsilent", 1);
        else if (tabScreen != screen && number == 1)
            host.SwitchScreen(tabScreen, 0, 1);
        return true;
    }
    return false;
}

// FireOnStart stands before the onScreen test, so it is called whenever there is a host, even for
// a page on screen. Swapping the two would skip that call.
bool StartClickTookOver(QuellarTVHost* host, bool onScreen)
{
    return host && host->FireOnStart() != 0 && !onScreen;
}

// A row that is already current is not set again.
void SelectRow(BrowserInterface* browser, int32_t index)
{
    const auto selection = QueryAs<ListSelectionInterface>(browser);
    if (selection && selection->GetCurrentIndex() != index)
        selection->SetCurrentIndex(index, 0, 1, 0);
}

// Hands the browser its own array again even when the location is null or in none of the rows.
// Then the first row of that location is refreshed if its state code is below redrawBelow: with a
// bound of 6, code 5 is refreshed and code 6 is not. Returns that row's index, refreshed or not,
// or -1.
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

// Sorts by interface and then by token, so a reply to an earlier request is not taken for the
// current one. A listing event with an old token returns at once with the kind it was created
// with, and HandleEvent passes it on to the model.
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
    // A location event with an old token also gets here; the flag is cleared so that it does not
    // count as a logo event.
    sorted.locationEvent = false;
    sorted.idleTick = event.QueryInterface(kIdleTickEvent) != nullptr;
    return sorted;
}

// The two wishes are set after Stop, so they stand whatever Stop clears. firstReply makes the next
// listing reply show its rows even if the model reports no change.
void Requests::Restart()
{
    Stop();
    sublocationsWanted = firstReply = true;
}

// While a listing is under way the wish is kept for a later call. Otherwise it is used up before
// the request, so a request that does not start is not repeated until something sets the wish
// again. Loading is marked only on kStarted, since no other result promises a reply that would
// clear it.
void Requests::RequestSublocationsIfWanted(TVBrowserModel& model, bool allowCache)
{
    if (sublocationsLoading || !sublocationsWanted)
        return;
    sublocationsWanted = false;
    sublocationsLoading = model.RequestSublocations(allowCache) == kStarted;
}

// A stale listing adds to the wish and a fresh one does not cancel it. When the model returns
// false, stale is ignored and the caller starts no load step.
bool Requests::CheckForUpdates(TVBrowserModel& model)
{
    bool stale = false;
    if (!model.CheckForUpdates(&stale))
        return false;
    sublocationsWanted = sublocationsWanted || stale;
    return true;
}

} // namespace BrowserPage


namespace {

constexpr int32_t kChannelKind = 2;
// The loader's picture mode for the logos of the browser's rows.
constexpr int32_t kListLogos = 4;
// State codes: below this the row's own pictures are incomplete; this one has them all.
constexpr int32_t kOwnPicturesComplete = 7;
constexpr int32_t kAllPictures = 8;
constexpr int32_t kRowNeedsRedraw = 6;

} // namespace

using namespace BrowserPage;

BrowserPageSteps::BrowserPageSteps(const char16_t* viewName, bool playableOnly, const char16_t* loadingName,
    const char16_t* loading2Name)
    : TVPageViewBase(viewName)
    , BrowserListener(ownRefBlock())
    , playableOnly_(playableOnly)
    , loadingNames_{loadingName, loading2Name}
{
}

// The listener is a second base with an address of its own, so its id is answered here with a cast
// to that base. Other ids go to the page view.
InterfaceView* BrowserPageSteps::QueryInterface(InterfaceId id)
{
    if (id == BrowserListener::kId)
        return static_cast<BrowserListener*>(this);
    return TVPageViewBase::QueryInterface(id);
}

TVBrowserModel* BrowserPageSteps::model() const
{
    return TVBrowserModel::FromView(model_.get());
}

// Null without a model. The rows are fetched from the model at each call, so callers should hold
// one result while they work with indexes into it.
QuellarPtr<QuellarSmartArray> BrowserPageSteps::Rows() const
{
    QuellarPtr<QuellarSmartArray> rows;
    if (TVBrowserModel* owner = model())
        owner->GetRows(rows, playableOnly_);
    return rows;
}

// The host's locationID decides which row is current. The index is valid only for the array passed
// in, and is -1 without a host or rows.
int32_t BrowserPageSteps::CurrentIndex(QuellarSmartArray* rows) const
{
    if (!host_ || !rows)
        return -1;
    UStringPtr id;
    host_->GetPropertyString(id, MakeUString(u"locationID").get());
    return host_->FindLocationIndex(rows, id.get());
}

QuellarPtr<BrowserItemInterface> BrowserPageSteps::CurrentRow() const
{
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    const int32_t index = CurrentIndex(rows.get());
    if (index < 0)
        return nullptr;
    // Reached only with an index of 0 or more, which CurrentIndex does not return for null rows.
    QuellarPtr<> row;
    return QueryAs<BrowserItemInterface>(rows->GetAt(row, index));
}

void BrowserPageSteps::SetText(const char16_t* name, std::u16string_view value)
{
    if (host_)
        host_->SetPropertyString(nullptr, name, MakeUString(value).get(), 1);
}

void BrowserPageSteps::SetInt(const char16_t* name, int32_t value)
{
    if (host_)
        host_->SetPropertyInt(MakeUString(name).get(), value, 1);
}

// The host gets a null title when there is no current row or its location is not of the channel
// kind, so the title of an earlier channel does not stay.
void BrowserPageSteps::ShowCurrentTitle()
{
    if (!host_)
        return;
    UStringPtr title;
    if (const auto location = LocationOfRow(CurrentRow().get()); location && location->GetKind() == kChannelKind)
        location->GetName(title);
    host_->SetTitle(title.get());
}

// Writes an indicator only when it changes, unless force is set. The remembered state changes even
// without a host, where SetText writes nothing; once a host is there, only a forced call or a real
// change brings the text into line.
void BrowserPageSteps::SetLoading(bool loading, bool loading2, bool force)
{
    const bool wanted[2] = {loading, loading2};
    for (int32_t i = 0; i < 2; ++i) {
        if (wanted[i] == loading_[i] && !force)
            continue;
        loading_[i] = wanted[i];
        SetText(loadingNames_[i], wanted[i] ? u"loading_on" : u"loading_off");
    }
}

// With no rows the first indicator is on and the second off. With rows the first is off and the
// second follows the requests, so both are never on together.
void BrowserPageSteps::UpdateLoading(bool force)
{
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    if (!rows || rows->Count() == 0)
        SetLoading(true, false, force);
    else
        SetLoading(false, requests_.Busy(), force);
}

// Resets the remembered indicator state without touching the texts on the page. A following
// SetLoading(false, false, false) would therefore write nothing; force is needed to be sure of the
// text.
void BrowserPageSteps::ResetRequests()
{
    loading_[0] = loading_[1] = false;
    requests_.Restart();
}

void BrowserPageSteps::ConnectModel(BrowserInterface* rows)
{
    AttachBrowser(rows, this, model());
    // Set before the host test, so the page counts as connected even without a host. HandleEvent
    // uses this flag as the on-screen state.
    connected_ = true;
    if (!host_)
        return;
    host_->SetEnabledProperty(u"button-play.disabled", 0);
    ShowConnectionError(false);
    host_->ResetItems(model_.get());
}

// The fault text stands in the status line only while the catalogue cannot be listed: a listing
// that failed (no rows array at all) shows it, the next one that succeeds takes it away.
void BrowserPageSteps::ShowConnectionError(bool shown)
{
    UStringPtr text;
    if (shown)
        Translate(text, "ConnectionError");
    SetText(u"connection-error.text", TextOf(text.get()));
}

// After this StartPreview does nothing until a new preview item is made, because the item is
// dropped and not just stopped.
void BrowserPageSteps::DisconnectModel(BrowserInterface* rows, bool forceLoading)
{
    DetachBrowser(rows, browser_.get(), model());
    connected_ = false;
    requests_.Stop();
    SetLoading(false, false, forceLoading);
    DropPreviewItem();
    if (host_)
        host_->ShowChannelHeader(nullptr, model_.get());
}

// Nothing is requested unless the host is in the foreground, but the indicators are brought up to
// date in any case. One picture request is out at a time: its reply clears picturesBusy and calls
// this again, so the chain goes on until a request no longer returns kStarted.
void BrowserPageSteps::LoadStep(bool allowCache)
{
    TVBrowserModel* owner = model();
    if (host_ && owner && host_->IsForeground()) {
        requests_.RequestSublocationsIfWanted(*owner, allowCache);
        if (!requests_.picturesBusy) {
            const QuellarPtr<BrowserItemInterface> row = WantsCurrentRowPictures() ? CurrentRow() : nullptr;
            ResultCode result = row ? RequestCurrentRowPictures(*row) : owner->RequestPictures(kListLogos, 0);
            // A current row with nothing left to load must not end the chain, so the same step
            // turns to the list's logos.
            if (row && result == kNothingToLoad)
                result = owner->RequestPictures(kListLogos, 0);
            requests_.picturesBusy = result == kStarted;
        }
    }
    UpdateLoading(false);
}

// The current channel's own pictures come first, then the list's logos, and only when both are
// complete its live preview.
int32_t BrowserPageSteps::RequestCurrentRowPictures(BrowserItemInterface& row)
{
    // LoadStep, the caller, has already checked that there is a model.
    TVBrowserModel& owner = *model();
    const QuellarPtr<ContentLocationInterface> location = LocationOfRow(&row);
    UStringPtr stream;
    if (location)
        location->GetPreviewStreamUrl(stream, 1);
    if (!location || !stream)
        return owner.RequestRowPictures(&row, kRowStages, 0);
    // With a preview open, only the row's own pictures are asked for. If the row's stream differs
    // from the one remembered, the preview is halted and closed here, and starting the new one is
    // left to a later step.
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
    // From here the code is 7 or more. If logos start loading, their kStarted is returned and the
    // preview waits for a later step. If none start, code 8 starts the preview, while code 7 with
    // nothing to load goes back to the row's own pictures. Any other failure is returned as it is,
    // and LoadStep then does not mark pictures as busy.
    const ResultCode logos = owner.RequestPictures(kListLogos, 0);
    if (logos != kStarted && code == kAllPictures) {
        StartPreview(stream.get());
        return owner.RequestRowPictures(&row, kRowStages, 0);
    }
    if (logos == kNothingToLoad && code != kAllPictures)
        return owner.RequestRowPictures(&row, kRowStages, 0);
    return logos;
}

void BrowserPageSteps::StartPreview(QuellarUString* stream)
{
    if (!previewItem_)
        return;
    bool parsed = false;
    const UStringPtr address = PreviewAddress(stream, u"Browser", &parsed);
    // The stream itself is remembered, not the address made from it, because
    // RequestCurrentRowPictures compares it with the location's stream.
    if (parsed)
        previewUrl_ = UStringPtr(stream);
    QuellarPtr<> manager;
    if (host_)
        host_->GetPropertyManager(manager);
    previewItem_->Start(address.get(), 1, MakeUString(u"thumbnail-main.image").get(),
        QueryAs<PropertyHostInterface>(manager).get());
}

// Without a preview manager the item stays null, which turns the preview off for this page. The
// interval is set on the manager, not on the item; zero or a negative value leaves it at 0.
void BrowserPageSteps::MakePreviewItem(int32_t intervalMs)
{
    previewItem_ = nullptr;
    if (!previewManager_)
        return;
    previewManager_->CreateItem(previewItem_);
    previewManager_->SetInterval(0);
    if (intervalMs > 0)
        previewManager_->SetInterval(intervalMs);
}

// The opener thread ends and the chain is released: the next preview starts afresh.
void BrowserPageSteps::ClosePreview()
{
    if (previewItem_)
        previewItem_->Stop();
}

// ClosePreview stops the item but keeps it for another start; this gives it up. It is taken out of
// the manager and its gate is cleared before the page lets go of it.
void BrowserPageSteps::DropPreviewItem()
{
    if (!previewItem_)
        return;
    if (previewManager_)
        previewManager_->RemoveItem(previewItem_.get());
    previewItem_->SetGate(nullptr);
    previewItem_ = nullptr;
}

void BrowserPageSteps::PlayRowOf(ContentLocationInterface* location)
{
    if (host_ && location)
        host_->PlayLocation(location, nullptr, model_.get(), 0);
}

// Host and rows are tested first because LocationForPlayRequest uses both unchecked. False tells
// the caller that no row matched and nothing was played.
bool BrowserPageSteps::PlayIdentifiedRow(QuellarSmartArray* rows, InterfaceView* parameter)
{
    const QuellarPtr<ContentLocationInterface> location
        = host_ && rows ? LocationForPlayRequest(*host_, rows, parameter) : nullptr;
    if (!location)
        return false;
    PlayRowOf(location.get());
    return true;
}

// An empty result means that the event is not one of these, so the caller has to deal with it; 0
// and 1 are real results. Event 772 acts only when pressed is zero, but returns 1 either way.
std::optional<ResultCode> BrowserPageSteps::OnSharedEvent(int32_t id, int32_t pressed)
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
            // Must come before LoadStep, which asks for a listing only when one is wanted. Passing
            // false keeps the cache out of this reload.
            requests_.sublocationsWanted = true;
            LoadStep(false);
            RefreshList();
        }
        return 1;
    case 775:
        if (host_)
            SendActionKey(*host_, pressed);
        return 0;
    case 797:
        RefreshList();
        return 1;
    default:
        return std::nullopt;
    }
}

// For a listing or picture reply the busy flag is cleared first, since LoadStep starts nothing
// while it is set. Returns 0 for those replies, 1 without a model or event, and otherwise what
// PassOnEvent returns.
ResultCode BrowserPageSteps::HandleEvent(InterfaceView* event)
{
    TVBrowserModel* owner = model();
    if (!owner || !event)
        return 1;
    const SortedEvent sorted = SortEvent(*owner, *event);
    if (sorted.kind == EventKind::Sublocations) {
        requests_.sublocationsLoading = false;
        QuellarPtr<> rows;
        if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
            withPayload->GetPayload(rows);
        ShowConnectionError(!QueryAs<QuellarSmartArray>(rows));
        // A result of 0 from the model counts as a changed listing. Rows are then shown, and also
        // on the first reply after a restart, when an unchanged listing has not been shown yet.
        const bool changed = owner->HandleEvent(event) == 0;
        // If the start click took over while the page is not connected, the rows are not shown and
        // no further request is started; only the indicators are updated.
        if (!StartClickTookOver(host_, connected_)) {
            if (changed || requests_.firstReply) {
                requests_.firstReply = false;
                ShowNewRows();
            }
            AfterRowsReply();
            LoadStep(true);
        }
        UpdateLoading(false);
        return 0;
    }
    if (sorted.kind == EventKind::Pictures) {
        requests_.picturesBusy = false;
        // The model takes the event before OnRowPictures looks up rows and state codes, so those
        // are read after its update.
        owner->HandleEvent(event);
        OnRowPictures(event, sorted.locationEvent);
        LoadStep(true);
        UpdateLoading(false);
        return 0;
    }
    if (sorted.idleTick) {
        // The tick is not used up here: after the check it still goes on to PassOnEvent.
        if (requests_.CheckForUpdates(*owner))
            LoadStep(false);
        UpdateLoading(false);
    }
    return PassOnEvent(event);
}

ResultCode BrowserPageSteps::PassOnEvent(InterfaceView* event)
{
    TVBrowserModel* owner = model();
    return owner ? owner->HandleEvent(event) : 1;
}

// A row's pictures came in: the row browser makes the rows that show them again, and the current
// channel's header follows its pictures unless the live preview plays there.
void BrowserPageSteps::OnRowPictures(InterfaceView* event, bool logoEvent)
{
    BrowserInterface* browser = RowBrowser();
    if (!browser)
        return;
    QuellarPtr<> payload;
    if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
        withPayload->GetPayload(payload);
    const auto location = QueryAs<ContentLocationInterface>(payload);
    const QuellarPtr<BrowserItemInterface> current = CurrentRow();
    // Needs a non-null location, which is why the location can be used without another test
    // wherever this is true.
    const bool ofCurrentRow = location && current && LocationOfRow(current.get()) == location;
    if (!logoEvent) {
        // A stage that brought something new: its row shows it (a downloaded logo comes this way,
        // after the stage that found none stored), and the current row's guide may be among it,
        // a long guide coming after the page's first look for it.
        ShowNewPictures(*browser, location.get(), kRowNeedsRedraw);
        if (ofCurrentRow)
            AfterCurrentRowPictures(StateCodeOf(*location));
        return;
    }
    const bool shown = ShowNewPictures(*browser, location.get(), kRowNeedsRedraw) >= 0;
    AfterRowsShownAgain();
    // The header is left alone when the row is not in the browser or while a preview is open.
    if (host_ && shown && ofCurrentRow && !(previewItem_ && previewItem_->IsOpen())) {
        host_->ShowSavedChannel(model_.get());
        AfterCurrentRowPictures(StateCodeOf(*location));
    }
}

void BrowserPageSteps::OnRowAction(BrowserInterface* browser, int32_t index, int32_t action)
{
    QuellarPtr<QuellarSmartArray> rows;
    browser->GetItems(rows);
    if (!rows)
        return;
    // Every row except the one acted on has its pictures reset, whatever the action. With an index
    // of -1 no row is spared.
    for (int32_t i = 0; i < rows->Count(); ++i) {
        QuellarPtr<> row;
        if (const auto location = LocationOfRow(rows->GetAt(row, i).get()); i != index && location)
            location->ResetPictures(1);
    }
    QuellarPtr<> row;
    // An index outside the rows gives a null location and so a null id, and then nothing is played
    // or selected.
    const QuellarPtr<ContentLocationInterface> location
        = index >= 0 && index < rows->Count() ? LocationOfRow(rows->GetAt(row, index).get()) : nullptr;
    UStringPtr id;
    if (location)
        location->GetId(id);
    if (action == BrowserAction::Tap || action == BrowserAction::Info || action == BrowserAction::Play) {
        if (id)
            PlayRowOf(location.get());
        return;
    }
    UStringPtr current;
    if (host_)
        host_->GetPropertyString(current, MakeUString(u"locationID").get());
    // Choosing the current row again stops here, so its running preview is not closed.
    if (!id || !host_ || (current && TextOf(current.get()) == TextOf(id.get())))
        return;
    ClosePreview();
    // The old preview is closed before this change, and the calls below rely on it:
    // ShowCurrentTitle and LoadStep find the current row through locationID. Set any later, they
    // would still work on the row just left.
    host_->SetPropertyString(nullptr, u"locationID", id.get(), 1);
    host_->SetEnabledProperty(u"button-play.disabled", 1);
    host_->SetEnabledProperty(u"button-matrix.disabled", 1);
    host_->ShowSavedChannel(model_.get());
    UpdateLoading(false);
    ShowCurrentTitle();
    AfterSelectionMoved();
    LoadStep(true);
}

} // namespace quellar
