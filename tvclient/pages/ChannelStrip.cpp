/*
 * Lets the viewer look through other channels while one plays, and asks the page to switch streams
 * once one is chosen. Strip actions and skin clicks move "locationID2", and the panel, play button
 * and strip selection are then brought in line with it. Pictures and rows come in a loop: LoadStep
 * sends a request, HandleEvent takes in the reply, redraws what it touches and calls LoadStep
 * again until the model starts nothing more. Activate arms the list request that LoadStep sends,
 * SetUp connects the strip control and Release undoes that connection.
 */
#include "tvclient/pages/ChannelStrip.h"

#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/PlaybackPage.h"
#include "tvclient/service/QuellarTVHost.h"

#include <algorithm>

namespace quellar {

namespace {

// The command OnItemAction posts to the page, delayed, after the strip's focus moved to another
// channel.
constexpr int32_t kPreviewFocusEvent = 772;
// The focus has to rest this long on a strip entry before its pictures are fetched.
constexpr int32_t kPreviewFocusMs = 200;
// Locations of this kind use their own picture modes, and the information panel shows their cast
// instead of the row's two text lines.
constexpr int32_t kPodcastKind = 3;
// Picture modes of the model's loader: the logos of the list, or of podcasts; the next stage of
// one channel, of one podcast, and all of one location's stages.
constexpr int32_t kListLogos = 4;
constexpr int32_t kPodcastLogos = 6;
constexpr int32_t kChannelStages = 5;
// The same number as kPodcastLogos, but this one goes to RequestRowPictures and the other to
// RequestPictures, so the two are not interchangeable.
constexpr int32_t kPodcastStages = 6;
constexpr int32_t kAllStages = 8;
constexpr int32_t kSkipLoaded = 5;
// State codes below this one have not all their own pictures yet: the strip row is drawn again.
constexpr int32_t kRowNeedsRedraw = 6;
// The information panel's logo: a narrow margin and a shadow cast far, so it reads over video.
constexpr int32_t kInfoLogoMargin = 4;
constexpr int32_t kInfoLogoShadow = 10;
// The bar's duration, against which a row's progress is the position: a progress of 32768 fills
// half of it.
constexpr int32_t kFullProgress = 65536;

// Null for a missing list or an index outside it, so callers may pass the -1 of a failed search
// straight in.
QuellarPtr<BrowserItemInterface> RowAt(QuellarSmartArray* rows, int32_t index)
{
    QuellarPtr<> row;
    if (!rows || index < 0 || index >= rows->Count())
        return nullptr;
    return QueryAs<BrowserItemInterface>(rows->GetAt(row, index));
}

// A null location gives a null identifier, which callers have to expect.
UStringPtr IdOf(ContentLocationInterface* location)
{
    UStringPtr id;
    if (location)
        location->GetId(id);
    return id;
}

// A null text equals nothing, not even another null: without a "playbackID", for example, a tapped
// entry counts as a different channel and is played.
bool SameText(QuellarUString* a, QuellarUString* b) { return a && b && TextOf(a) == TextOf(b); }

Ticks Now()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() : 0;
}

} // namespace

ChannelStrip::ChannelStrip(PlaybackPage& page)
    : BrowserListener(page.ownRefBlock())
    , page_(page)
{
}

// The reference count belongs to the page, so the end of the last reference, even one held through
// the strip, ends the page as a whole.
void ChannelStrip::Destroy() { page_.Destroy(); }

InterfaceView* ChannelStrip::QueryInterface(InterfaceId id) { return page_.QueryInterface(id); }

QuellarPtr<QuellarSmartArray> ChannelStrip::Rows() const { return page_.PlayableRows(); }

// `property` names the page property that holds the identifier, not the identifier itself. The
// answer is -1 without a host or rows.
int32_t ChannelStrip::IndexOf(QuellarSmartArray* rows, const char16_t* property) const
{
    return page_.host_ && rows ? page_.host_->FindLocationIndex(rows, page_.PropertyText(property).get()) : -1;
}

// With 5 rows and row 4 shown, step 1 gives 5 and wraps to 0; with row 0 shown, step -1 wraps to
// 4. When the shown channel is not in the list (-1), step 1 gives the first row and step -1 the
// last.
int32_t ChannelStrip::NeighbourIndex(QuellarSmartArray* rows, int32_t step) const
{
    const int32_t count = rows ? rows->Count() : 0;
    const int32_t shown = IndexOf(rows, u"locationID2");
    int32_t next = shown + step;
    if (next < 0)
        next = count - 1;
    if (next >= count)
        next = 0;
    // Matters for an empty list, where the wrapping can leave -1: the result is then 0, which
    // RowAt still answers with null. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp requires.
    return std::clamp(next, 0, std::max(count - 1, 0));
}

// Without an OSD filter the preview counts as hidden.
bool ChannelStrip::PreviewShown() const
{
    return page_.osdFilter_ && page_.osdFilter_->IsPanelHidden(u"osd-pip") == 0;
}

void ChannelStrip::HidePanels(std::initializer_list<const char16_t*> names)
{
    if (!page_.osdFilter_)
        return;
    for (const char16_t* name : names)
        page_.osdFilter_->HidePanelOf(name, 1);
}

void ChannelStrip::ShowPanel(const char16_t* name)
{
    if (page_.osdFilter_)
        page_.osdFilter_->ShowPanelOf(name);
}

// Sends nothing itself; the next LoadStep does. Clearing the loading flags keeps a request of an
// earlier activation, whose reply may not be taken in any more, from blocking the new ones. The
// sync flag makes the first list reply fill the strip even if the model reports no change.
void ChannelStrip::Activate()
{
    page_.pipShownTime_ = NoMediaTime;
    previewLoading_ = false;
    stripLoading_ = false;
    stripListPending_ = true;
    stripSyncPending_ = true;
}

// Safe to call at any time: a kind of request that is still out is skipped, and its reply calls
// this again. The list and the pictures are independent, so one of each may be under way together.
void ChannelStrip::LoadStep(bool allowCache)
{
    TVBrowserModel* model = page_.model();
    if (!model) {
        UpdateLoadingState();
        return;
    }
    if (!stripLoading_ && stripListPending_) {
        // Cleared before the outcome is known: a request that does not start is not repeated by
        // later steps, until Activate or the update check sets the flag again.
        stripListPending_ = false;
        stripLoading_ = model->RequestSublocations(allowCache) == 0;
    }
    if (!previewLoading_) {
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        const QuellarPtr<BrowserItemInterface> row = RowAt(rows.get(), IndexOf(rows.get(), u"locationID2"));
        const QuellarPtr<ContentLocationInterface> location = LocationOfRow(row.get());
        // Anything but 0 means that no event will follow. Starting at 1 keeps the loading flag off
        // when the shown channel has no row or location; otherwise it would wait for a reply that
        // never comes.
        ResultCode result = 1;
        if (location) {
            const bool podcast = location->GetKind() == kPodcastKind;
            if (PreviewShown()) {
                // The preview panel shows the strip too: its logos come before the channel's stages.
                result = model->RequestPictures(podcast ? kPodcastLogos : kListLogos, kSkipLoaded);
                // Reached when no logo request started. While logos are still being loaded, each
                // reply leads back to the request above first.
                if (result != 0)
                    result = model->RequestRowPictures(row.get(), kAllStages, kSkipLoaded);
            } else {
                result = model->RequestRowPictures(row.get(), podcast ? kPodcastStages : kChannelStages, kSkipLoaded);
            }
        }
        previewLoading_ = result == 0;
    }
    UpdateLoadingState();
}

void ChannelStrip::UpdateLoadingState()
{
    page_.SetText(u"loading2.state", previewLoading_ || stripLoading_ ? u"loading_on" : u"loading_off");
}

void ChannelStrip::OnIdleTick()
{
    // The model gets the pending flag itself to set. LoadStep then sends the request, unless a
    // list request is still out; in that case the flag waits for the step after that reply.
    if (TVBrowserModel* model = page_.model(); model && model->CheckForUpdates(&stripListPending_))
        LoadStep(false);
}

// Takes in a reply in a fixed order: check the token, clear the loading flag, let the model store
// the data, redraw, then ask for the next thing. The redraw reads what the model has just stored,
// and the next request would be skipped if the flag were still set.
bool ChannelStrip::HandleEvent(InterfaceView* event)
{
    TVBrowserModel* model = page_.model();
    if (!model || !event)
        return false;
    QuellarPtr<> token;
    if (const auto media = QueryAs<MediaEventInterface>(event))
        media->GetParam(token);
    if (event->QueryInterface(TVBrowserModel::kSublocationsEvent)) {
        // An outdated reply must not clear the flag, because the newer request it lost to is still
        // out.
        if (!model->IsCurrentToken(token.get(), TVBrowserModel::kListToken))
            return false;
        stripLoading_ = false;
        const bool changed = model->HandleEvent(event) == 0;
        // FireOnStart comes first so that it runs for every current list reply, changed or not.
        // When it answers non-zero the strip is left alone and the sync flag stays set, so a later
        // reply still fills it.
        if ((!page_.host_ || page_.host_->FireOnStart() == 0) && (changed || stripSyncPending_)) {
            stripSyncPending_ = false;
            SyncStripList();
        }
        LoadStep(true);
        return true;
    }
    const bool logoEvent = event->QueryInterface(TVBrowserModel::kLocationEvent) != nullptr;
    if (!logoEvent && !event->QueryInterface(TVBrowserModel::kLocationResultEvent))
        return false;
    // Picture replies have a token of their own, so a new list request does not outdate them.
    if (!model->IsCurrentToken(token.get(), TVBrowserModel::kRowToken))
        return false;
    previewLoading_ = false;
    model->HandleEvent(event);
    QuellarPtr<> payload;
    if (const auto withPayload = QueryAs<MediaObjectEventInterface>(event))
        withPayload->GetPayload(payload);
    const auto location = QueryAs<ContentLocationInterface>(payload);
    // Both kinds redraw: the downloaded logo comes with the stage that reports a result.
    if (logoStrip_ && location) {
        QuellarPtr<QuellarSmartArray> rows;
        logoStrip_->GetItems(rows);
        for (int32_t i = 0; rows && i < rows->Count(); ++i) {
            // The strip is searched in its own items, which can differ from the page's present
            // rows; the first match ends the search.
            if (LocationOfRow(RowAt(rows.get(), i).get()) != location)
                continue;
            // The state is read after the model took in the event: a code of 5 still redraws the
            // row, 6 does not.
            if (location->GetStateCode(location->GetState()) < kRowNeedsRedraw)
                logoStrip_->RefreshItem(i, 1);
            break;
        }
    }
    // The reply may belong to a channel the viewer has already left, so the panel is redrawn only
    // for the one shown now.
    if (location && SameText(IdOf(location.get()).get(), page_.PropertyText(u"locationID2").get()))
        ShowChannelInfo();
    LoadStep(true);
    return true;
}

void ChannelStrip::SetUp()
{
    // Does nothing once the strip is found, so repeated calls neither refill it nor move its
    // selection.
    if (logoStrip_ || !page_.osdControl_)
        return;
    QuellarPtr<ControlInterface> control;
    page_.osdControl_->FindByName(control, MakeUString(u"osd-browser-logos").get(), 1);
    logoStrip_ = QueryAs<BrowserInterface>(control);
    if (!logoStrip_)
        return;
    logoStrip_->SetListener(this);
    if (TVBrowserModel* model = page_.model())
        model->SetBrowser(logoStrip_.get());
    SyncStripList();
}

// After this HasStrip is false and the strip methods do nothing until SetUp finds the control
// again.
void ChannelStrip::Release()
{
    if (!logoStrip_)
        return;
    const auto empty = Create<QuellarSmartArray>();
    logoStrip_->SetItems(empty.get());
    logoStrip_->Reset(0);
    // The control's hold on its listener is a hold on the page, so it has to be given up here.
    logoStrip_->SetListener(nullptr);
    // The model would otherwise keep redrawing rows of a strip that shows none.
    if (TVBrowserModel* model = page_.model())
        model->SetBrowser(nullptr);
    logoStrip_ = nullptr;
}

void ChannelStrip::SyncStripList()
{
    if (!logoStrip_)
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    logoStrip_->SetItems(rows.get());
    logoStrip_->Reset(0);
    Rect rect {};
    if (const auto control = QueryAs<ControlInterface>(logoStrip_))
        control->GetRect(&rect);
    // Preloads two strip heights beyond the visible part: a strip from 600 to 700 gets a margin of
    // 200. Without a control the rectangle stays zero, and so does the margin.
    if (const auto selection = QueryAs<ListSelectionInterface>(logoStrip_))
        selection->SetPreloadMargin(2 * (rect.bottom - rect.top));
    if (rows && rows->Count() > 0)
        Select(std::max(IndexOf(rows.get(), u"locationID2"), 0));
}

// Unlike SyncStripList it keeps the strip's items, and it leaves the selection where it is when
// the shown channel has no row.
void ChannelStrip::SyncStripSelection()
{
    if (!logoStrip_)
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    if (const int32_t index = IndexOf(rows.get(), u"locationID2"); index >= 0)
        Select(index);
}

void ChannelStrip::Select(int32_t index)
{
    const auto selection = QueryAs<ListSelectionInterface>(logoStrip_);
    if (selection && selection->GetCurrentIndex() != index)
        selection->SetCurrentIndex(index, 1, 1, 1);
}

ResultCode ChannelStrip::OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface*, int32_t action)
{
    if (!browser || browser != logoStrip_.get())
        return 0;
    QuellarPtr<QuellarSmartArray> items;
    browser->GetItems(items);
    // `index` counts in the strip's own items, which may be older than the page's rows. The entry
    // is therefore turned into its identifier here and looked up again in the present rows before
    // it is played.
    const UStringPtr id = IdOf(LocationOfRow(RowAt(items.get(), index).get()).get());
    if (!id)
        return 0;
    if (action == BrowserAction::Tap || action == BrowserAction::Info || action == BrowserAction::Play) {
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        const int32_t found = page_.host_ ? page_.host_->FindLocationIndex(rows.get(), id.get()) : -1;
        // An entry that has left the rows is ignored, and the playing channel is not started
        // again.
        if (found >= 0 && !SameText(id.get(), page_.PropertyText(u"playbackID").get()))
            page_.SwitchChannel(LocationOfRow(RowAt(rows.get(), found).get()).get());
        return 0;
    }
    // Also ends the matter when SyncStripList or SyncStripSelection moved the selection to the
    // channel already shown: no fetch is posted for it.
    if (SameText(id.get(), page_.PropertyText(u"locationID2").get()))
        return 0;
    ShowChannel(id.get());
    // A new focus outdates the fetch still waiting for the one before.
    page_.PostCommand(kPreviewFocusEvent, page_.NewRequestToken(PlaybackRequestKind::PreviewFocus).get(),
        kPreviewFocusMs);
    return 0;
}

// The preview panel moves to another channel: it stays up a while longer.
void ChannelStrip::ShowChannel(QuellarUString* id)
{
    page_.pipShownTime_ = Now();
    // Has to come before the two calls below, which both read the shown channel from this
    // property.
    page_.SetText(u"locationID2", id);
    UpdatePlayButton();
    ShowChannelInfo();
}

void ChannelStrip::UpdatePlayButton()
{
    if (!page_.host_)
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    // Compared as row indexes, so two identifiers that are both missing from the rows (-1 and -1)
    // count as the same channel.
    const bool other = IndexOf(rows.get(), u"locationID2") != IndexOf(rows.get(), u"playbackID");
    page_.host_->SetEnabledProperty(u"button-play.disabled", other ? 1 : 0);
}

void ChannelStrip::ShowChannelInfo()
{
    QuellarTVHost* host = page_.host_;
    TVBrowserModel* model = page_.model();
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    const int32_t shown = IndexOf(rows.get(), u"locationID2");
    // Only the shown channel keeps its preview picture in memory.
    for (int32_t i = 0; rows && i < rows->Count(); ++i) {
        if (const auto location = LocationOfRow(RowAt(rows.get(), i).get()); i != shown && location)
            location->ResetPictures(1);
    }
    UStringPtr name;
    UStringPtr line1;
    UStringPtr line2;
    // Opaque white, kept for podcasts and when there is no row, since only the other kinds take
    // colours from their row.
    uint32_t colour1 = 0xFFFFFFFF;
    uint32_t colour2 = 0xFFFFFFFF;
    int32_t progress = BrowserItemInterface::kNoProgress;
    QuellarPtr<ImageSurfaceInterface> logo;
    QuellarPtr<ImageSurfaceInterface> preview;
    const QuellarPtr<BrowserItemInterface> row = RowAt(rows.get(), shown);
    // Without a shown row the initial values go through to the skin, which empties the panel
    // rather than leaving the previous channel in it.
    if (const auto location = LocationOfRow(row.get())) {
        row->GetProgress(&progress);
        if (model) {
            logo = model->GetLogo(location.get());
            location->GetPreviewImage(preview, model->hostView());
        }
        location->GetName(name);
        if (logo)
            logo = TVBrowserModel::DecorateLogo(logo.get(), kInfoLogoMargin, kInfoLogoShadow, false);
        if (location->GetKind() == kPodcastKind) {
            location->GetCast(line1);
        } else {
            row->GetText1(line1);
            row->GetText2(line2);
            row->GetColors(nullptr, &colour1, &colour2);
        }
    }
    // Checked this late so that the pictures of the other channels are given up even without a
    // host.
    if (!host)
        return;
    host->SetProperty(nullptr, MakeUString(u"thumbnail-main.image").get(), preview.get(), 1);
    host->SetProperty(nullptr, MakeUString(u"thumbnail-logo.image").get(), logo.get(), 1);
    const auto text = [&](const char16_t* property, UStringPtr& value) {
        // A missing text is written as an empty one; otherwise the line of the previous channel
        // would stay.
        page_.SetText(property, value ? value.get() : MakeUString(u"").get());
    };
    text(u"current-channel.text", name);
    text(u"current-channel-program1.text", line1);
    text(u"current-channel-program2.text", line2);
    host->SetPropertyInt(MakeUString(u"current-channel-program1.color").get(), static_cast<int32_t>(colour1), 1);
    host->SetPropertyInt(MakeUString(u"current-channel-program2.color").get(), static_cast<int32_t>(colour2), 1);
    page_.SetText(u"progress-epg.state", progress >= 0 ? u"on" : u"off");
    // A negative progress only switches the bar off; its duration and position keep their old
    // values.
    if (progress >= 0) {
        host->SetPropertyInt(MakeUString(u"progress.duration").get(), kFullProgress, 1);
        host->SetPropertyInt(MakeUString(u"progress.position").get(), progress, 1);
    }
}

std::optional<ResultCode> ChannelStrip::OnClick(std::u16string_view name)
{
    if (name == u"main-video-window.click") {
        // A click on the video brings up the panels while the preview is hidden, and otherwise
        // just closes the preview.
        if (page_.osdFilter_ && !PreviewShown()) {
            page_.osdFilter_->AutoShowAll();
        } else if (page_.osdFilter_) {
            page_.pipShownTime_ = NoMediaTime;
            page_.osdFilter_->HidePanelOf(u"osd-pip", 0);
        }
        return 1;
    }
    if (name == u"button-matrix.click") {
        page_.pipShownTime_ = NoMediaTime;
        HidePanels({u"osd-coverage", u"osd-statistics", u"osd-main"});
        ShowPanel(u"osd-pip");
        SyncStripSelection();
        return 0;
    }
    if (name == u"p-up.click" || name == u"p-down.click" || name == u"button-play.click") {
        // The channel keys play the neighbour of the shown channel, the play button the shown one.
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        const int32_t shown = IndexOf(rows.get(), u"locationID2");
        // With row 2 playing and row 4 shown, "p-up" plays row 3, "p-down" row 5 and the play
        // button row 4.
        const int32_t target = name == u"button-play.click" ? shown
            : NeighbourIndex(rows.get(), name == u"p-up.click" ? -1 : 1);
        // The play button compares with the playing channel and needs a valid row, while the
        // channel keys compare with the shown one: in a list of one row the neighbour is that row
        // itself and nothing happens.
        const bool differs = name == u"button-play.click"
            ? shown >= 0 && shown != IndexOf(rows.get(), u"playbackID")
            : target != shown;
        if (differs)
            page_.SwitchChannel(LocationOfRow(RowAt(rows.get(), target).get()).get());
        return 0;
    }
    if (name == u"osd-pip.showed") {
        HidePanels({u"osd-progress"});
        ShowPanel(u"osd-down");
        UpdatePlayButton();
        // With the preview panel up LoadStep asks for other pictures, the strip's logos and all
        // stages of the channel, so a new step is due now.
        LoadStep(true);
        return 0;
    }
    if (name == u"osd-main.showed") {
        // The sliders are set up before the panel reads them; this also brings the shown channel
        // back to the playing one.
        page_.InitSliders();
        // Follows InitSliders because the panel has to describe the channel that call brought
        // back.
        ShowChannelInfo();
        page_.pipShownTime_ = NoMediaTime;
        ShowPanel(u"osd-power");
        if (page_.CanSeek()) {
            HidePanels({u"osd-down"});
            ShowPanel(u"osd-progress");
        } else {
            ShowPanel(u"osd-down");
        }
        return 0;
    }
    if (name == u"osd-down.click") {
        // Toggles between the two panels: the preview replaces the main panel, and a second click
        // brings the main panel back.
        if (!PreviewShown()) {
            HidePanels({u"osd-coverage", u"osd-statistics", u"osd-main"});
            ShowPanel(u"osd-pip");
        } else {
            page_.pipShownTime_ = NoMediaTime;
            HidePanels({u"osd-pip", u"osd-browser"});
            ShowPanel(u"osd-main");
        }
        return 0;
    }
    // These keys only move the shown channel; the stream goes on, unlike with "p-up" and "p-down".
    if (name == u"preview-up.click" || name == u"preview-down.click") {
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        const int32_t target = NeighbourIndex(rows.get(), name == u"preview-up.click" ? -1 : 1);
        if (target != IndexOf(rows.get(), u"locationID2")) {
            if (const auto location = LocationOfRow(RowAt(rows.get(), target).get())) {
                ShowChannel(IdOf(location.get()).get());
                HidePanels({u"osd-progress"});
                ShowPanel(u"osd-down");
                ShowPanel(u"osd-pip");
            }
            // No delayed command here, unlike in the strip. If a picture request is still out, the
            // step after its reply reads "locationID2" afresh, so channels passed over in between
            // are not fetched.
            LoadStep(true);
        }
        return 0;
    }
    return std::nullopt;
}

} // namespace quellar
