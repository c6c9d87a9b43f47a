/*
 * Shows one place of the catalogue as a list and loads its contents step by step. Activate binds
 * the list control, reopens the persisted history, puts its current entry into the model's
 * location and starts LoadStep. The replies come back through HandleEvent, which updates the list
 * and calls LoadStep again, so loading is a chain of short steps and not a loop. Clicks and row
 * actions move by changing the history or the location and then calling Reload, which leaves the
 * page and enters it again. The history in the bank is therefore what carries a move across
 * Deactivate, which empties history_.
 */
#include "tvclient/pages/VodPage.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quellar {

using namespace BrowserPage;

namespace {

// The loader's picture mode for the pictures of the browser's rows.
constexpr int32_t kListPictures = 6;
// Below this state code a row's pictures are still coming and its control is made again.
constexpr int32_t kRowNeedsRedraw = 8;
// The main indicator turns on only when loading lasts this long.
constexpr int32_t kLoadingDelayMs = 2000;
// Tells a list control to drop the row controls it keeps for reuse.
constexpr int32_t kDropRowControls = 4;
constexpr int32_t kClickOpen = 1;
constexpr int32_t kClickPlay = 2;
constexpr int32_t kClickNothing = 3;
constexpr int32_t kMessageButtonsOk = 0;
constexpr int32_t kMessageIconWarning = 2;

// A clicked name carries a catalogue identifier between these two, so "gocat:42.click" leads to
// the place "42".
constexpr std::u16string_view kLinkPrefix = u"gocat:";
constexpr std::u16string_view kClickSuffix = u".click";

// 100-ns units to milliseconds, within the 32-bit range.
int32_t Milliseconds(int64_t ticks)
{
    // 15'000'000 ticks give 1'500 ms. The limit is applied before the cast, since a position
    // beyond about 24.8 days would not fit in 32 bits. Only the upper end is limited, so a caller
    // must rule out negative values itself.
    return static_cast<int32_t>(std::min<int64_t>(ticks / 10'000, std::numeric_limits<int32_t>::max()));
}

} // namespace

VodPage::VodPage()
    : TVPageViewBase(u"vod")
    , BrowserListener(ownRefBlock())
{
}

InterfaceView* VodPage::QueryInterface(InterfaceId id)
{
    // The page has two bases, and the cast yields the address of the listener part, which a caller
    // asking for that identifier needs.
    if (id == BrowserListener::kId)
        return static_cast<BrowserListener*>(this);
    return TVPageViewBase::QueryInterface(id);
}

// Called before Activate, which uses the link for the key of the history. The identifier put into
// the location here is only the starting place: if the history kept for this link has a current
// entry, Activate overwrites it with that entry.
void VodPage::SetLink(QuellarUString* link, QuellarUString* name)
{
    homeLink_ = QuellarPtr<QuellarUString>(link);
    homeName_ = UStringPtr(name);
    openedName_ = homeName_;
    if (ContentLocationInterface* location = catalogue())
        location->SetCatalogId(link);
}

TVBrowserModel* VodPage::model() const
{
    return TVBrowserModel::FromView(model_.get());
}

// The pointer is borrowed from the model, and null without one. Callers fetch it anew in each
// method and don't store it.
ContentLocationInterface* VodPage::catalogue() const
{
    TVBrowserModel* owner = model();
    return owner ? owner->location().get() : nullptr;
}

QuellarPtr<QuellarSmartArray> VodPage::Rows() const
{
    QuellarPtr<QuellarSmartArray> rows;
    if (TVBrowserModel* owner = model())
        owner->GetRows(rows, false);
    return rows;
}

void VodPage::OpenHistory()
{
    // Emptied first, so that each early return below leaves a history without a bank, on which the
    // later calls do nothing.
    history_ = {};
    ContentLocationInterface* location = catalogue();
    QuellarPtr<> manager;
    if (host_)
        host_->GetPropertyManager(manager);
    const auto properties = QueryAs<PropertyHostInterface>(manager);
    QuellarPtr<> store;
    if (properties)
        properties->GetProperty(store, nullptr, MakeUString(u"set-bank").get());
    const auto bank = QueryAs<BankInterface>(store);
    if (!bank || !location)
        return;
    // Each catalogue, and each link into it, has a history of its own.
    UStringPtr id;
    // For a catalogue "films" and a link "42" the key is "history:films/42"; without a link it is
    // "history:films".
    std::u16string key = u"history:" + std::u16string(TextOf(location->GetId(id).get()));
    if (homeLink_)
        key += u"/" + std::u16string(TextOf(homeLink_.get()));
    history_ = VodHistory::Open(*bank, MakeUString(key).get());
}

// The history must be changed before Reload: Deactivate drops history_, and Activate finds the new
// place only by reading the current entry back from the bank. The name is kept for TellFolderFault
// and is not stored in the history.
void VodPage::GoTo(QuellarUString* id, QuellarUString* name)
{
    openedName_ = UStringPtr(name);
    history_.Navigate(id, true);
    Reload();
}

void VodPage::Reload()
{
    Deactivate();
    Activate();
}

ResultCode VodPage::Activate()
{
    onScreen_ = true;
    // Cleared on each activation, so a move to another place, or back to the same one, can report
    // its own failure.
    folderFaultTold_ = false;
    if (host_)
        host_->SetRedrawMode(1);
    vodBrowser_ = QueryAs<BrowserInterface>(FindControl(u"main-browser-vod"));
    focusControl_ = FindControl(u"main-focus-vod");
    // The request flags start afresh here, before the LoadStep at the end reads them.
    requests_.Restart();
    vodLoading_ = vod2Loading_ = false;
    TVBrowserModel* owner = model();
    if (owner)
        owner->Reset(false);
    AttachBrowser(vodBrowser_.get(), this, owner);
    if (browser_)
        browser_->SetListTarget(QueryAs<ListSelectionInterface>(vodBrowser_).get());
    // Rows of the last place are not reused for the new one.
    if (const auto notify = QueryAs<ControlNotifyInterface>(vodBrowser_))
        notify->Notify(kDropRowControls);
    if (host_)
        host_->ResetItems(model_.get());

    // The history comes before the first LoadStep, because its current entry decides which place
    // the model is asked to list and its "locationID" which row gets its pictures first.
    OpenHistory();
    ContentLocationInterface* location = catalogue();
    if (const UStringPtr current = history_.Entry(0); current && location)
        location->SetCatalogId(current.get());
    // The identifier is read back from the location, so it is the place really shown, whether it
    // came from the history or from SetLink. Passing false replaces the current entry, so merely
    // entering the page doesn't lengthen the history.
    UStringPtr id;
    if (location && location->GetCatalogId(id))
        history_.Navigate(id.get(), false);
    if (host_) {
        // The value is 1 when the button has somewhere to go, although the property names end in
        // "disabled".
        host_->SetEnabledProperty(u"button-back-vod.disabled", history_.Entry(-1) ? 1 : 0);
        host_->SetEnabledProperty(u"button-forward-vod.disabled", history_.Entry(1) ? 1 : 0);
        // Home leads somewhere only when there is a link and the place shown is a different one.
        const bool away = homeLink_ && !SameName(id.get(), homeLink_.get());
        host_->SetEnabledProperty(u"button-home-vod.disabled", away ? 1 : 0);
    }
    UpdateLoading();
    LoadStep(true);
    return 0;
}

ResultCode VodPage::Deactivate()
{
    onScreen_ = false;
    // Trimming needs the bank, so it has to happen before history_ is emptied below.
    history_.Trim();
    TVBrowserModel* owner = model();
    if (owner)
        owner->CancelRequests();
    // The listener is taken off before the page forgets the place, so row actions of the old list
    // don't reach the next one.
    DetachBrowser(vodBrowser_.get(), browser_.get(), owner);
    requests_.Stop();
    // The indicators are left off: the next activation starts from there.
    SetLoading(false, false);
    history_ = {};
    if (host_)
        host_->ShowChannelHeader(nullptr, nullptr);
    return 0;
}

ResultCode VodPage::Uninit()
{
    if (vodBrowser_)
        vodBrowser_->SetListener(nullptr);
    // The listener is removed above while the control can still be reached through this pointer.
    vodBrowser_ = nullptr;
    focusControl_ = nullptr;
    return TVPageViewBase::Uninit();
}

// Acts only on a change, so it may be called after each step. The main indicator turns off at once
// but on only through a delayed event 782 that carries the token. If loading starts with token
// 536'870'909 and ends within two seconds, the token becomes 536'870'910, and OnEvent ignores the
// event that still carries the older number.
void VodPage::SetLoading(bool main, bool second)
{
    if (main != vodLoading_) {
        vodLoading_ = main;
        // Either way an indicator still on its way is stale.
        ++loadingToken_;
        if (main) {
            const auto token = Create<QuellarInt>();
            const auto factory = Create<MediaEventFactoryInterface>();
            MediaEventFactoryInterface::EventPtr event;
            if (host_ && token && factory) {
                token->Set(loadingToken_);
                if (factory->Command(event, 782, token.get()))
                    host_->PostDelayed(event.get(), kLoadingDelayMs);
            }
        } else if (host_) {
            host_->SetPropertyString(nullptr, u"loading_vod.state", MakeUString(u"loading_off").get(), 1);
        }
    }
    // The second indicator follows its flag at once, without delay or token.
    if (second != vod2Loading_) {
        vod2Loading_ = second;
        if (host_)
            host_->SetPropertyString(nullptr, u"loading_vod2.state",
                MakeUString(second ? u"loading_on" : u"loading_off").get(), 1);
    }
}

// The main indicator is for an empty list whose loader is at work. Once there are rows, or the
// loader is idle, only the second one can show, and it follows the outstanding requests.
void VodPage::UpdateLoading()
{
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    TVBrowserModel* owner = model();
    if ((!rows || rows->Count() == 0) && owner && owner->IsLoaderBusy())
        SetLoading(true, false);
    else
        SetLoading(false, requests_.Busy());
}

// Replaces the items without restoring the selection; HandleEvent selects a row itself after
// calling this.
void VodPage::RefreshList()
{
    if (!vodBrowser_ || !model())
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    vodBrowser_->SetItems(rows.get());
    vodBrowser_->Reset(0);
}

// One link of the loading chain: it asks for the listing if that is wanted, then starts at most
// one picture request. The event that ends a request calls this again, until there is nothing left
// to load. In the background no request is made, but the indicators are still brought up to date.
void VodPage::LoadStep(bool allowCache)
{
    AppLog(u"VOD: Start Preload");
    TVBrowserModel* owner = model();
    if (host_ && owner && host_->IsForeground()) {
        requests_.RequestSublocationsIfWanted(*owner, allowCache);
        // A picture request under way is left alone; its event clears the flag and comes back
        // here.
        if (!requests_.picturesBusy) {
            const QuellarPtr<QuellarSmartArray> rows = Rows();
            const UStringPtr selected = history_.SelectedId();
            // The row last selected gets its pictures before the others. With no rows, or no such
            // row among them, the index is negative and the general request below is made instead.
            const int32_t index = rows ? host_->FindLocationIndex(rows.get(), selected.get()) : -1;
            ResultCode result = kNothingToLoad;
            if (index >= 0) {
                QuellarPtr<> row;
                rows->GetAt(row, index);
                UStringPtr stream;
                if (const auto location = LocationOfRow(row.get())) {
                    const int32_t mode = location->GetPreviewStreamUrl(stream, 1) ? kListPictures : kRowStages;
                    result = owner->RequestRowPictures(QueryAs<BrowserItemInterface>(row).get(), mode, 0);
                }
            }
            // Reached with this result when the selected row was not found, is no location or has
            // nothing more to load. Any other result, a failure included, ends the step without
            // asking for the other rows.
            if (result == kNothingToLoad)
                result = owner->RequestPictures(kListPictures, 0);
            // Only a request that really started will send the event that clears the flag. Setting
            // it for another result would block later picture requests.
            requests_.picturesBusy = result == kStarted;
        }
    }
    UpdateLoading();
}

// With no usable name, null goes to both the title and the text, so the name of the place before
// doesn't stay on screen.
void VodPage::ShowName()
{
    ContentLocationInterface* location = catalogue();
    UStringPtr name;
    // The service's own name says nothing about the place.
    if (location && location->GetName(name) && TextOf(name.get()) == location->GetTypeName())
        name = nullptr;
    if (!host_)
        return;
    host_->SetTitle(name.get());
    host_->SetPropertyString(nullptr, u"vod-name-main.text", name.get(), 1);
}

// The user opened this place, so a listing that failed is told in a box and not only in the
// status line, whose text (the application has it by now) names the cause.
void VodPage::TellFolderFault()
{
    // The flag is set only after these checks pass, so a failure that arrives in the background
    // doesn't use up the one message of this activation.
    if (folderFaultTold_ || !onScreen_ || !host_ || !host_->IsForeground())
        return;
    folderFaultTold_ = true;
    UStringPtr cause;
    host_->GetPropertyString(cause, MakeUString(u"connection-error.text").get());
    if (!cause || cause->length() == 0)
        cause = Translated("CatalogueUnreadable");
    // A place opened as "Films" with the cause "No answer" reads "Films": No answer. Without an
    // opened name, as after back or forward, the cause stands alone.
    std::u16string text(TextOf(cause.get()));
    if (openedName_ && openedName_->length() > 0)
        text = u"\"" + std::u16string(TextOf(openedName_.get())) + u"\": " + text;
    host_->ShowMessage(Translated("FolderErr").get(), MakeUString(text).get(), kMessageButtonsOk, kMessageIconWarning);
}

// Listing and picture events are consumed here after the model has taken them. The rest, idle
// ticks included, goes on to the model, whose result is returned.
ResultCode VodPage::HandleEvent(InterfaceView* event)
{
    TVBrowserModel* owner = model();
    if (!owner || !event)
        return 1;
    const SortedEvent sorted = SortEvent(*owner, *event);
    if (sorted.kind == EventKind::Sublocations) {
        requests_.sublocationsLoading = false;
        // The model has to take the event first: the rows and listingFailed read below are its
        // state after the reply.
        const bool changed = owner->HandleEvent(event) == 0;
        if (owner->listingFailed())
            TellFolderFault();
        if (host_ && !StartClickTookOver(host_, onScreen_)) {
            // The first reply fills the list even if the model reports no change. Later unchanged
            // replies leave the list, and with it the user's selection, as it is.
            if (changed || requests_.firstReply) {
                requests_.firstReply = false;
                RefreshList();
                const QuellarPtr<QuellarSmartArray> rows = Rows();
                if (rows && rows->Count() > 0) {
                    const UStringPtr selected = history_.SelectedId();
                    // A row that is not found gives a negative index, which max turns into 0, the
                    // first row.
                    SelectRow(vodBrowser_.get(), std::max(host_->FindLocationIndex(rows.get(), selected.get()), 0));
                }
            }
            ShowName();
            LoadStep(true);
        }
        return 0;
    }
    if (sorted.kind == EventKind::Pictures) {
        requests_.picturesBusy = false;
        owner->HandleEvent(event);
        if (vodBrowser_) {
            QuellarPtr<> payload;
            if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
                withPayload->GetPayload(payload);
            const auto location = QueryAs<ContentLocationInterface>(payload);
            // The catalogue's own pictures belong to its header, not to a row.
            const bool ownRow = sorted.locationEvent && location.get() != catalogue();
            // Null stands for pictures that belong to no single row.
            ShowNewPictures(*vodBrowser_, ownRow ? location.get() : nullptr, kRowNeedsRedraw);
        }
        LoadStep(true);
        return 0;
    }
    // An update check asks past the cache, since a cached listing would hide the change it looks
    // for. The tick still reaches the model below.
    if (sorted.idleTick && requests_.CheckForUpdates(*owner))
        LoadStep(false);
    return owner->HandleEvent(event);
}

ResultCode VodPage::OnItemAction(BrowserInterface* browser, int32_t, BrowserItemInterface* item, int32_t action)
{
    // The page is concerned only with its own list; an action from another browser is turned away.
    if (!browser || browser != vodBrowser_.get())
        return 1;
    const QuellarPtr<ContentLocationInterface> location = LocationOfRow(item);
    if (!location)
        return 0;
    if (action == BrowserAction::Activated) {
        UStringPtr id;
        // Remembered in the bank, so LoadStep and HandleEvent find the same row again after a
        // reload or a restart.
        history_.SetSelectedId(location->GetId(id).get());
        return 0;
    }
    if (action != BrowserAction::Tap && action != BrowserAction::Info && action != BrowserAction::Play)
        return 0;
    // A tap asks for the row's first choice, the play button for its last.
    const int32_t selector = 2 - action;
    switch (location->GetClickAction(selector)) {
    case kClickOpen:
        if (ContentLocationInterface* here = catalogue()) {
            // The row's identifier goes into the catalogue's location first and is then read back
            // from there for the history.
            here->SetCatalogIdFrom(location.get());
            UStringPtr id;
            UStringPtr name;
            GoTo(here->GetCatalogId(id).get(), location->GetName(name).get());
        }
        break;
    case kClickPlay:
    case kClickNothing:
        // The application's own way plays it, and refuses an item without a stream.
        if (host_)
            host_->PlayLocation(location.get(), nullptr, model_.get(), selector);
        break;
    default:
        break;
    }
    return 0;
}

ResultCode VodPage::OnClick(InterfaceView*, QuellarUString* name, InterfaceView*)
{
    const std::u16string_view clicked = TextOf(name);
    // The strict comparison demands at least one character between prefix and suffix:
    // "gocat:.click" has 12 characters, equal to 6 + 6, and is no link. "gocat:42.click" has 14,
    // which leaves 2 for the identifier.
    if (clicked.size() > kLinkPrefix.size() + kClickSuffix.size() && clicked.starts_with(kLinkPrefix)
        && clicked.ends_with(kClickSuffix)) {
        const UStringPtr id = MakeUString(
            clicked.substr(kLinkPrefix.size(), clicked.size() - kLinkPrefix.size() - kClickSuffix.size()));
        // Set here as well as in the history, because without a bank Activate has no entry to take
        // the place from.
        if (ContentLocationInterface* location = catalogue())
            location->SetCatalogId(id.get());
        GoTo(id.get(), nullptr);
        return 1;
    }
    if (clicked == u"button-main.click") {
        if (host_)
            host_->SwitchScreen(TVScreen::Main, 0, 1);
        return 0;
    }
    if (clicked == u"button-back-vod.click" || clicked == u"button-forward-vod.click") {
        // Step moves the stored index, and Reload then shows the entry it names. At either end
        // nothing moves and the page is not reloaded.
        if (history_.Step(clicked == u"button-back-vod.click" ? -1 : 1)) {
            openedName_ = nullptr;
            Reload();
        }
        return 0;
    }
    if (clicked == u"button-home-vod.click") {
        // Without a link there is no home to go to.
        if (homeLink_)
            GoTo(homeLink_.get(), homeName_.get());
        return 0;
    }
    return 1;
}

// The parameter selects one of the rows listed now. When it is an array of more than two values,
// the third may give a start position in 100-ns units.
ResultCode VodPage::PlayByIdentifier(InterfaceView* parameter)
{
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    if (!rows || rows->Count() == 0)
        return 1;
    const QuellarPtr<ContentLocationInterface> location
        = host_ ? LocationForPlayRequest(*host_, rows.get(), parameter) : nullptr;
    // A location is found only when host_ is set, so the calls below use host_ without checking it
    // again.
    if (!location)
        return 0;
    QuellarPtr<> start;
    if (const auto values = QueryAs<QuellarSmartArray>(parameter); values && values->Count() > 2)
        values->GetAt(start, 2);
    const UStringPtr startSeek = MakeUString(u"startSeek");
    // The playback page takes the start position when it opens the item.
    if (const auto position = QueryAs<QuellarInt64>(start); position && position->Get() >= 0)
        host_->SetPropertyInt(startSeek.get(), Milliseconds(position->Get()), 1);
    host_->PlayLocation(location.get(), nullptr, model_.get(), 0);
    // Cleared once the item has been opened, or the next item played would start at this position
    // too.
    host_->SetProperty(nullptr, startSeek.get(), nullptr, 1);
    return 0;
}

ResultCode VodPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t*, int32_t*,
    const char16_t**)
{
    switch (id) {
    case 146:
        if (host_)
            CloseOnBackKey(*host_, pressed);
        return 1;
    case 166:
        LoadStep(true);
        return 1;
    case 772:
        // The application announces a reload of the content without a key.
        if (!pressed) {
            AppLog(u"VOD: EUpdatePlaylist");
            if (TVBrowserModel* owner = model())
                owner->Reset(true);
            // Set before LoadStep, which then asks for the listing again, this time not from the
            // cache.
            requests_.sublocationsWanted = true;
            LoadStep(false);
        }
        return 1;
    case 775:
        if (host_)
            SendActionKey(*host_, pressed);
        return 0;
    case 782: {
        const auto token = QueryAs<QuellarInt>(parameter);
        // A token that differs from the current one means that loading has ended or started anew
        // since the event was posted.
        if (!token || token->Get() != loadingToken_)
            return 1;
        if (host_)
            host_->SetPropertyString(nullptr, u"loading_vod.state", MakeUString(u"loading_on").get(), 1);
        return 0;
    }
    case 796:
        return PlayByIdentifier(parameter);
    case 797:
        RefreshList();
        return 1;
    default:
        return 1;
    }
}

} // namespace quellar
