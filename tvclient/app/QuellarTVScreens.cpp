#include "tvclient/app/QuellarTV.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tvclient/service/ServiceInterfaces.h"

namespace quellar {

QuellarPtr<TVPageView> QuellarTV::ScreenView(int32_t screen) const
{
    return screen >= 0 && screen < static_cast<int32_t>(pages_.size()) ? pages_[screen] : nullptr;
}

void QuellarTV::SetPageView(int32_t screen, TVPageView* page)
{
    if (screen >= 0 && screen < static_cast<int32_t>(pages_.size()))
        pages_[screen] = QuellarPtr<TVPageView>(page);
}

ResultCode QuellarTV::SwitchScreen(int32_t screen, int32_t push, int32_t clear)
{
    if (screen == currentScreen_)
        return 0;
    const QuellarPtr<TVPageView> old = CurrentPage();
    const QuellarPtr<TVPageView> next = ScreenView(screen);
    if (push)
        history_.push_back(currentScreen_);
    else if (clear)
        history_.clear();
    if (old)
        old->Deactivate();
    currentScreen_ = screen;
    const UStringPtr name = next ? MakeUString(next->ViewName()) : nullptr;
    SetPropertyString(nullptr, u"screen.state", name.get(), 1);
    if (next) {
        SetPropertyString(nullptr, u"currentPageSaved", name.get(), 1);
        next->Activate();
    }
    return 0;
}

ResultCode QuellarTV::GoBack()
{
    NoteActivity();
    if (history_.empty())
        return 0;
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

ResultCode QuellarTV::PlayLocation(ContentLocationInterface* location, InterfaceView*, InterfaceView* model,
    int32_t index)
{
    if (!location)
        return Result::Failed;
    UStringPtr id;
    location->GetId(id);
    SetProperty(nullptr, MakeUString(u"locationID2").get(), id.get(), 1);
    switch (location->GetClickAction(index)) {
    case kClickPlay: {
        UStringPtr urls;
        if (!location->GetPlayUrl(urls) || urls->length() == 0)
            return Result::Failed;
        SetProperty(nullptr, MakeUString(u"playbackID").get(), id.get(), 1);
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

int32_t QuellarTV::FindCurrentProgramme(QuellarSmartArray* days, int32_t* dayIndex)
{
    int32_t result = -1;
    int32_t foundDay = -1;
    int64_t now = 0;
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

// The content model's rows are read once it is there.
int32_t QuellarTV::FindLocationIndex(QuellarSmartArray*, QuellarUString*) { return -1; }

QuellarPtr<>& QuellarTV::GetSavedLocationObject(QuellarPtr<>& out, QuellarUString*)
{
    out = nullptr;
    return out;
}

UStringPtr& QuellarTV::GetSavedLocationURLs(UStringPtr& out)
{
    out = nullptr;
    return out;
}

ResultCode QuellarTV::ShowChannelHeader(InterfaceView*, InterfaceView*) { return NotImplementedStub(); }
ResultCode QuellarTV::ShowSavedChannel(InterfaceView*) { return NotImplementedStub(); }
ResultCode QuellarTV::ResetItems(InterfaceView*) { return NotImplementedStub(); }

} // namespace quellar
