/*
 * Moves the TV client between its pages and ties the rows of the browser model to a channel id
 * saved in a property. SwitchScreen changes the current page and keeps history_, which GoBack
 * unwinds; PlayLocation ends in it when a location has to be shown on the playback page. The
 * lookups share one path: a saved id is read, FindLocationIndex compares it with the rows' ids,
 * and LocationAt turns the matching row into its location. FindCurrentProgramme stands apart and
 * searches programme days by the clock.
 */
#include "tvclient/app/QuellarTV.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/BrowserPageSteps.h"
#include "tvclient/service/ServiceInterfaces.h"

namespace quellar {

QuellarPtr<TVPageView> QuellarTV::ScreenView(int32_t screen) const
{
    return screen >= 0 && screen < static_cast<int32_t>(pages_.size()) ? pages_[screen] : nullptr;
}

// A number outside pages_ is ignored here and gives null in ScreenView, so callers need no range
// check of their own.
void QuellarTV::SetPageView(int32_t screen, TVPageView* page)
{
    if (screen >= 0 && screen < static_cast<int32_t>(pages_.size()))
        pages_[screen] = QuellarPtr<TVPageView>(page);
}

ResultCode QuellarTV::SwitchScreen(int32_t screen, int32_t push, int32_t clear)
{
    // Asking for the screen already shown adds no history entry and does not activate its page
    // again.
    if (screen == currentScreen_)
        return 0;
    const QuellarPtr<TVPageView> old = CurrentPage();
    const QuellarPtr<TVPageView> next = ScreenView(screen);
    // push wins over clear: a call with 1, 1 only adds the screen being left. With 0, 0 the
    // history stays untouched, which GoBack relies on.
    if (push)
        history_.push_back(currentScreen_);
    else if (clear)
        history_.clear();
    // The old page is deactivated while currentScreen_ still names it; the next one is activated
    // only after currentScreen_ and the state properties name the new screen.
    if (old)
        old->Deactivate();
    currentScreen_ = screen;
    // A screen without a page puts a null name into screen.state, while currentPageSaved keeps the
    // name of the last real page.
    const UStringPtr name = next ? MakeUString(next->ViewName()) : nullptr;
    SetPropertyString(nullptr, u"screen.state", name.get(), 1);
    if (next) {
        SetPropertyString(nullptr, u"currentPageSaved", name.get(), 1);
        // The tab pages seal their own tab as they show. Over any other page (playback, films,
        // dialogs) the tab of the page left would stay sealed, and a press on a sealed tab only
        // lets it go: no tab stands for such a page, so that each one's press switches to its page.
        if (!BrowserPage::HasTab(screen))
            BrowserPage::SealOwnTab(*this, screen);
        next->Activate();
        QuellarPtr<InputTargetInterface> focus;
        pageBar_.ShowMarkOf(next->FocusControl(focus).get());
    }
    return 0;
}

ResultCode QuellarTV::GoBack()
{
    NoteActivity();
    if (history_.empty())
        return 0;
    // The entry is dropped after the switch, and also when it names the current screen and the
    // switch did nothing.
    SwitchScreen(history_.back(), 0, 0);
    history_.pop_back();
    return 0;
}

Rect* QuellarTV::GetPageRect(Rect* out)
{
    if (const auto page = CurrentPage())
        return page->GetViewRect(out);
    return TVPageViewBase::EmptyRect(out);
}

ResultCode QuellarTV::SetPlaybackModel(InterfaceView* model)
{
    if (const auto page = ScreenView(TVScreen::Playback))
        page->SetModel(model);
    return 0;
}

// The click actions of a location's item.
constexpr int32_t kClickPlay = 2;
constexpr int32_t kClickNothing = 3;

ResultCode QuellarTV::PlayLocation(ContentLocationInterface* location, InterfaceView* handler, InterfaceView* model,
    int32_t index)
{
    if (!location)
        return Result::Failed;
    UStringPtr id;
    location->GetId(id);
    // Stored before the click action is examined, so it changes even when the call then plays
    // nothing or fails.
    SetProperty(nullptr, MakeUString(u"locationID2").get(), id.get(), 1);
    switch (location->GetClickAction(index)) {
    case kClickPlay: {
        // A handler that can play takes over completely: playbackID, the playback model and the
        // screen are left alone.
        if (const auto player = QueryAs<PlayHandlerInterface>(handler))
            return player->PlayHandler(location);
        UStringPtr urls;
        if (!location->GetPlayUrl(urls) || urls->length() == 0)
            return Result::Failed;
        SetProperty(nullptr, MakeUString(u"playbackID").get(), id.get(), 1);
        // The model goes in before the switch so that the playback page already holds it when it
        // is activated. If that page is current, SwitchScreen returns early and this call is all
        // the page gets.
        SetPlaybackModel(model);
        SwitchScreen(TVScreen::Playback, 1, 1);
        return 0;
    }
    case kClickNothing:
        return 0;
    default:
        return Result::Failed;
    }
}

// Returns the entry's index within its day and puts the day's index in dayIndex; both are -1 when
// nothing fits. With entries 100-200 and 300-400, a time of 150 gives 0, 250 falls in the gap and
// also gives 0, and 450 gives none from this day, so the search goes on to the next.
int32_t QuellarTV::FindCurrentProgramme(QuellarSmartArray* days, int32_t* dayIndex)
{
    int32_t result = -1;
    int32_t foundDay = -1;
    int64_t now = 0;
    // Without a working clock now stays 0, and days that start later than 0 are passed over.
    if (const auto clock = Create<SystemDateTimeInterface>()) {
        DateTimeParts parts{};
        if (clock->Now(&parts, 0) >= 0)
            now = clock->ToWallClock(&parts);
    }
    for (int32_t d = 0; days && d < days->Count() && result < 0; ++d) {
        QuellarPtr<> entry;
        days->GetAt(entry, d);
        const auto day = QueryAs<TVProgramDayInterface>(entry);
        if (!day || day->GetFirstStart() > now)
            continue;
        for (int32_t i = 0; i < day->GetCount() && result < 0; ++i) {
            int64_t start = 0;
            int64_t end = 0;
            day->GetEntry(i, &start, &end, nullptr);
            if (now < start) {
                // The entry before has ended and this one has not begun: the earlier one is the
                // last that started; a day whose first entry lies ahead has none yet.
                if (i == 0)
                    break;
                // The entries are taken to be in order of start: the first one still ahead proves
                // that the one before it was the last to begin.
                result = i - 1;
                foundDay = d;
            } else if (now < end) {
                result = i;
                foundDay = d;
            }
        }
    }
    if (dayIndex)
        *dayIndex = foundDay;
    return result;
}

namespace {

QuellarPtr<ContentLocationInterface> LocationAt(QuellarSmartArray& rows, int32_t index)
{
    QuellarPtr<> object;
    QuellarPtr<ContentLocationInterface> location;
    if (const auto row = QueryAs<BrowserItemInterface>(rows.GetAt(object, index)))
        row->GetLocation(location);
    return location;
}

} // namespace

// Compares the texts, not the string objects. The first of several equal ids wins, and rows
// without a location or an id are passed over.
int32_t QuellarTV::FindLocationIndex(QuellarSmartArray* rows, QuellarUString* id)
{
    if (!rows || !id)
        return -1;
    for (int32_t i = 0; i < rows->Count(); ++i) {
        UStringPtr rowId;
        if (const auto location = LocationAt(*rows, i); location && location->GetId(rowId)
            && TextOf(rowId.get()) == TextOf(id))
            return i;
    }
    return -1;
}

QuellarPtr<ContentLocationInterface> QuellarTV::SavedLocation(QuellarUString* propertyName)
{
    TVBrowserModel* model = TVBrowserModel::FromView(contentModel_.get());
    QuellarPtr<QuellarSmartArray> rows;
    UStringPtr id;
    GetPropertyString(id, propertyName ? propertyName : MakeUString(u"locationID").get());
    if (!model || !model->GetRows(rows, false))
        return nullptr;
    // A null rows or id gives -1 here, so rows is dereferenced only after a match.
    const int32_t index = FindLocationIndex(rows.get(), id.get());
    return index >= 0 ? LocationAt(*rows, index) : nullptr;
}

QuellarPtr<>& QuellarTV::GetSavedLocationObject(QuellarPtr<>& out, QuellarUString* propertyName)
{
    // Cleared first, so that a failed lookup does not leave the caller's old object in place.
    out = nullptr;
    if (const auto location = SavedLocation(propertyName))
        location->GetGuide(out);
    return out;
}

UStringPtr& QuellarTV::GetSavedLocationURLs(UStringPtr& out)
{
    out = nullptr;
    // Only a location of kind 1 hands out its URLs; for other kinds out stays null.
    if (const auto location = SavedLocation(nullptr); location && location->GetKind() == 1)
        location->GetPlayUrl(out);
    return out;
}

ResultCode QuellarTV::ShowChannelHeader(InterfaceView* row, InterfaceView* model)
{
    QuellarPtr<ImageSurfaceInterface> picture;
    UStringPtr name;
    QuellarPtr<ContentLocationInterface> location;
    if (const auto item = QueryAs<BrowserItemInterface>(row); item && item->GetLocation(location)) {
        TVBrowserModel* owner = TVBrowserModel::FromView(model);
        location->GetPreviewImage(picture, owner ? owner->hostView() : nullptr);
        location->GetName(name);
    }
    // Both properties are set even when the row has no location: the nulls replace the previous
    // channel's picture and name.
    SetNamedProperty(u"thumbnail-main.image", picture.get(), false);
    SetNamedProperty(u"current-channel.text", name.get(), true);
    return 0;
}

ResultCode QuellarTV::ShowSavedChannel(InterfaceView* model)
{
    TVBrowserModel* owner = TVBrowserModel::FromView(model);
    QuellarPtr<QuellarSmartArray> rows;
    if (!owner || !owner->GetRows(rows, false) || !rows)
        return 0;
    UStringPtr id;
    GetPropertyString(id, MakeUString(u"locationID").get());
    const int32_t index = FindLocationIndex(rows.get(), id.get());
    // When the saved id is not among the rows, the header keeps what it shows.
    if (index >= 0) {
        QuellarPtr<> row;
        ShowChannelHeader(rows->GetAt(row, index).get(), model);
    }
    return 0;
}

ResultCode QuellarTV::ResetItems(InterfaceView* model)
{
    TVBrowserModel* owner = TVBrowserModel::FromView(model);
    QuellarPtr<QuellarSmartArray> rows;
    if (!owner || !owner->GetRows(rows, false) || !rows)
        return 0;
    for (int32_t i = 0; i < rows->Count(); ++i) {
        if (const auto location = LocationAt(*rows, i))
            location->SetState(0);
    }
    return 0;
}

} // namespace quellar
