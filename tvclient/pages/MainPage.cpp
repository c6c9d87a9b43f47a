#include "tvclient/pages/MainPage.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextReplace.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "kernel/thread/ReleaseLater.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/url/UrlText.h"
#include "tvclient/app/AppLog.h"
#include "tvclient/app/QuellarTV.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/QuellarTVHost.h"
#include "ui/interfaces/ControlServicesInterface.h"

#include <string>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kBackKey = 146;
constexpr int32_t kGuideDueEvent = 770;
constexpr int32_t kDayDueEvent = 771;
constexpr int32_t kProgramListReadyEvent = 791;
constexpr int32_t kGuideDelayMs = 200;
// The state code of a row whose guide's stage is done (its location's state 3 and above).
constexpr int32_t kGuideLoadedState = 6;
constexpr int32_t kDayDelayMs = 100;
// Processors slower than this (MHz) refresh the live preview less often.
constexpr int32_t kSlowProcessorMhz = 551;
constexpr int32_t kSlowPreviewIntervalMs = 100;

// Day rows are focusable, the current day highlighted; programme rows wrap their text too, and
// the running one is highlighted.
constexpr int32_t kDayFlags = BrowserItemInterface::kFocusable;
constexpr int32_t kProgramFlags = BrowserItemInterface::kFocusable | BrowserItemInterface::kWrapped;
constexpr int32_t kHighlighted = BrowserItemInterface::kHighlighted;

// The translation keys; "Febrary" is spelled as the translation tables have it.
constexpr const char* kMonthKeys[13] = {"", "January", "Febrary", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December"};
constexpr const char* kWeekdayKeys[7] = {"W_Sun", "W_Mon", "W_Tue", "W_Wed", "W_Thu", "W_Fri", "W_Sat"};

DateTimeParts LocalParts(SystemDateTimeInterface* clock, int64_t wallMs)
{
    DateTimeParts parts{};
    if (clock) {
        clock->FromWallClock(wallMs, &parts);
        clock->ConvertZone(&parts, 1);
    }
    return parts;
}

int32_t RowCount(BrowserInterface* browser)
{
    QuellarPtr<QuellarSmartArray> rows;
    if (browser)
        browser->GetItems(rows);
    return rows ? rows->Count() : 0;
}

void SetPreloadMarginToHeight(BrowserInterface* browser)
{
    Rect rect{};
    if (const auto control = QueryAs<ControlInterface>(browser))
        control->GetRect(&rect);
    if (const auto selection = QueryAs<ListSelectionInterface>(browser))
        selection->SetPreloadMargin((rect.bottom - rect.top) * 2);
}

void ShowEmptyRows(BrowserInterface* browser)
{
    if (!browser)
        return;
    const auto empty = Create<QuellarSmartArray>();
    browser->SetItems(empty.get());
    browser->Reset(0);
}

// One row per programme of the day: its title and local start time; the one running now is
// highlighted and its index returned (-1 when none runs).
int32_t FillProgramRows(TVProgramDayInterface& day, bool twelveHour, QuellarSmartArray& rows)
{
    const auto clock = Create<SystemDateTimeInterface>();
    const auto timeText = Create<ToStringConverterInterface>();
    const int64_t now = clock ? clock->ToWallClock(nullptr) : 0;
    int32_t running = -1;
    for (int32_t i = 0; i < day.GetCount(); ++i) {
        int64_t start = 0;
        int64_t finish = 0;
        UStringPtr title;
        if (day.GetEntry(i, &start, &finish, &title) < 0)
            continue;
        const auto row = Create<BrowserItemInterface>();
        if (!row)
            break;
        const DateTimeParts parts = LocalParts(clock.get(), start);
        UStringPtr time;
        if (timeText)
            timeText->TimeOfDayText(time, &parts, 0, twelveHour ? 1 : 0);
        row->SetMainText(title.get());
        row->SetText1(time.get());
        const bool isRunning = start <= now && now < finish;
        row->SetFlags(isRunning ? kProgramFlags | kHighlighted : kProgramFlags);
        if (isRunning)
            running = i;
        rows.Add(row.get());
    }
    return running;
}

} // namespace

MainPage::MainPage()
    : BrowserPageSteps(u"main", false, u"loading.state", u"loading2.state")
{
}

MainPage::~MainPage() { StopLoader(); }

void MainPage::SetVodPage(TVPageView* page, LinkSetter setLink)
{
    vodPage_ = QuellarPtr<TVPageView>(page);
    setVodLink_ = page ? setLink : nullptr;
}

// The loader calls this page: it must have ended before the page lets anything go.
void MainPage::StopLoader() { loaderThread_ = nullptr; }

QuellarPtr<QuellarInt> MainPage::NextToken(Token which)
{
    auto token = Create<QuellarInt>();
    const int32_t value = ++tokens_[which];
    if (token)
        token->Set(value);
    return token;
}

bool MainPage::IsCurrentPageToken(InterfaceView* parameter, Token which) const
{
    const auto value = QueryAs<QuellarInt>(parameter);
    return value && value->Get() == tokens_[which];
}

void MainPage::PostDelayed(int32_t id, Token which, int32_t milliseconds)
{
    const auto token = NextToken(which);
    const auto factory = Create<MediaEventFactoryInterface>();
    MediaEventFactoryInterface::EventPtr event;
    if (host_ && factory && factory->Command(event, id, token.get()))
        host_->PostDelayed(event.get(), milliseconds);
}

// The user still drags or flings: what a guide update would show may be gone at once.
bool MainPage::PointerActive() const
{
    auto* pointer = host_ ? static_cast<PointerActivityInterface*>(host_->QueryInterface(PointerActivityInterface::kId))
                          : nullptr;
    return pointer && pointer->IsPointerActive(-1, -1);
}

void MainPage::ShowCurrentTitle()
{
    BrowserPageSteps::ShowCurrentTitle();
    if (const auto row = CurrentRow(); row && host_)
        host_->ShowChannelHeader(row.get(), model_.get());
}

bool MainPage::WantsCurrentRowPictures()
{
    UStringPtr link;
    return !vodMode_ && !(host_ && host_->GetSavedLocationURLs(link));
}

void MainPage::RefreshList()
{
    if (!logoBrowser_ || !model())
        return;
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    logoBrowser_->SetItems(rows.get());
    if (!rows || rows->Count() == 0)
        SetProgramDays(nullptr);
    logoBrowser_->Reset(0);
}

void MainPage::ShowNewRows()
{
    RefreshList();
    const QuellarPtr<QuellarSmartArray> rows = Rows();
    const int32_t index = CurrentIndex(rows.get());
    if (host_) {
        for (const char16_t* name : {u"button-play.disabled", u"button-matrix.disabled", u"button-list.disabled"})
            host_->SetEnabledProperty(name, index >= 0);
    }
    if (rows && rows->Count() > 0 && logoBrowser_) {
        SetPreloadMarginToHeight(logoBrowser_.get());
        // Without a current channel the first row becomes the current one.
        const int32_t wanted = index < 0 ? 0 : index;
        const auto selection = QueryAs<ListSelectionInterface>(logoBrowser_);
        if (selection && selection->GetCurrentIndex() != wanted) {
            selection->SetCurrentIndex(wanted, 1, 1, 1);
            QuellarPtr<> row;
            OnItemAction(logoBrowser_.get(), wanted, QueryAs<BrowserItemInterface>(rows->GetAt(row, wanted)).get(),
                BrowserAction::Activated);
        }
        UpdateLoading(false);
    }
    ShowCurrentTitle();
}

void MainPage::AfterSelectionMoved()
{
    if (host_)
        host_->SetEnabledProperty(u"button-list.disabled", 1);
    CheckProgramRefresh();
}

void MainPage::AfterRowsShownAgain()
{
    if (RowCount(logoBrowser_.get()) == 0)
        SetProgramDays(nullptr);
}

void MainPage::AfterCurrentRowPictures(int32_t stateCode)
{
    // The guide is among the row's pictures: once its stage is done it may have changed. The
    // stages after it need not end (a live preview keeps the preview's stage open), and the
    // refresh looks only when the guide is another one.
    if (stateCode >= kGuideLoadedState)
        CheckProgramRefresh();
}

ResultCode MainPage::PassOnEvent(InterfaceView* event)
{
    if (vodMode_ && vodPage_) {
        const ResultCode answer = vodPage_->HandleEvent(event);
        if (answer != 1)
            return answer;
    }
    return BrowserPageSteps::PassOnEvent(event);
}

ResultCode MainPage::PassOn(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed,
    int32_t* click, int32_t* ask, const char16_t** keyName)
{
    if (vodMode_ && vodPage_)
        return vodPage_->OnEvent(id, parameter, object, pressed, click, ask, keyName);
    return 1;
}

void MainPage::SetMode(int32_t mode)
{
    if (vodMode_ && mode != CatalogueLink) {
        vodMode_ = false;
        if (vodPage_)
            vodPage_->Deactivate();
        ShowCurrentTitle();
        LoadStep(true);
    }
    UStringPtr link;
    if (host_)
        host_->GetSavedLocationURLs(link);
    if (vodMode_ && mode == CatalogueLink && TextOf(link.get()) != TextOf(shownLink_.get()) && vodPage_) {
        vodPage_->Deactivate();
        HandOverLink(link.get());
        vodPage_->Activate();
    }
    SetText(u"programState.state", mode == Guide ? u"active" : u"inactive");
    SetText(u"vodState.state", mode == CatalogueLink ? u"vod" : u"tv");
    if (!vodMode_ && mode == CatalogueLink) {
        vodMode_ = true;
        ClosePreview();
        if (vodPage_) {
            HandOverLink(link.get());
            vodPage_->Activate();
        }
        LoadStep(true);
    }
    mode_ = mode;
}

// The link is the current row's, whose name is the one the user opened: the video-on-demand page
// names the place with it when the place cannot be listed.
void MainPage::HandOverLink(QuellarUString* link)
{
    if (!setVodLink_ || !vodPage_)
        return;
    UStringPtr name;
    if (const auto location = LocationOfRow(CurrentRow().get()))
        location->GetName(name);
    setVodLink_(*vodPage_, link, name.get());
}

// A guide without days is shown as none: no day list, no caption, the guide area inactive.
QuellarPtr<TVProgramInterface> MainPage::SavedGuide() const
{
    QuellarPtr<> found;
    if (host_)
        host_->GetSavedLocationObject(found, nullptr);
    const auto program = QueryAs<TVProgramInterface>(found);
    QuellarPtr<QuellarSmartArray> days;
    return program && program->GetDays(days) && days->Count() > 0 ? program : nullptr;
}

// A link is compared by its text: the model hands out a new string for each request.
void MainPage::CheckProgramRefresh(bool always)
{
    if (!host_)
        return;
    UStringPtr link;
    host_->GetSavedLocationURLs(link);
    if (!always && SavedGuide() == shownProgram_ && TextOf(link.get()) == TextOf(shownLink_.get())
        && !link == !shownLink_)
        return;
    NextToken(DayToken);
    PostDelayed(kGuideDueEvent, GuideToken, kGuideDelayMs);
}

void MainPage::OnGuideDue()
{
    if (PointerActive()) {
        PostDelayed(kGuideDueEvent, GuideToken, kGuideDelayMs);
        return;
    }
    SetProgramDays(nullptr);
    const QuellarPtr<TVProgramInterface> program = SavedGuide();
    SetProgramDays(program.get());
    QuellarPtr<QuellarSmartArray> days;
    if (program)
        program->GetDays(days);
    AppLog(days ? u"Guide: " + DecimalText(days->Count()) + u" days" : std::u16string(u"Guide: none yet"));
    if (!program) {
        UStringPtr link;
        if (host_)
            host_->GetSavedLocationURLs(link);
        SetMode(link ? CatalogueLink : NoGuide);
        shownLink_ = std::move(link);
    }
}

// Every day gets its row, named by its weekday's translation or, without one, by the key: the
// rows and the guide's days must stay index for index, or a chosen row would show another day.
void MainPage::SetProgramDays(TVProgramInterface* program)
{
    if (program == shownProgram_.get())
        return;
    shownProgram_ = QuellarPtr<TVProgramInterface>(program);
    auto rows = Create<QuellarSmartArray>();
    int32_t current = -1;
    if (!program) {
        if (dayBrowser_) {
            dayBrowser_->SetItems(rows.get());
            dayBrowser_->Reset(0);
        }
        ShowProgramDay();
        return;
    }
    SetMode(Guide);
    QuellarPtr<QuellarSmartArray> days;
    program->GetDays(days);
    if (host_)
        host_->FindCurrentProgramme(days.get(), &current);
    const auto clock = Create<SystemDateTimeInterface>();
    for (int32_t i = 0; days && rows && i < days->Count(); ++i) {
        QuellarPtr<> entry;
        const auto day = QueryAs<TVProgramDayInterface>(days->GetAt(entry, i));
        const DateTimeParts parts = LocalParts(clock.get(), day ? day->GetDayBase() : 0);
        const auto row = Create<BrowserItemInterface>();
        if (!row)
            break;
        const int32_t weekday = parts.dayOfWeek >= 0 && parts.dayOfWeek < 7 ? parts.dayOfWeek : 0;
        row->SetMainText(Translated(kWeekdayKeys[weekday]).get());
        row->SetFlags(i == current ? kDayFlags | kHighlighted : kDayFlags);
        rows->Add(row.get());
    }
    if (current < 0)
        current = 0;
    if (!dayBrowser_)
        return;
    dayBrowser_->SetItems(rows.get());
    dayBrowser_->Reset(0);
    if (rows && current < rows->Count()) {
        if (const auto selection = QueryAs<ListSelectionInterface>(dayBrowser_))
            selection->SetCurrentIndex(current, 1, 1, 0);
        OnItemAction(dayBrowser_.get(), current, nullptr, BrowserAction::Activated);
    }
}

QuellarPtr<TVProgramDayInterface> MainPage::GetCurrentDay() const
{
    const auto location = LocationOfRow(CurrentRow().get());
    QuellarPtr<> guide;
    if (location)
        location->GetGuide(guide);
    QuellarPtr<QuellarSmartArray> days;
    if (const auto program = QueryAs<TVProgramInterface>(guide))
        program->GetDays(days);
    const auto selection = QueryAs<ListSelectionInterface>(dayBrowser_);
    const int32_t index = selection ? selection->GetCurrentIndex() : -1;
    if (!days || index < 0 || index >= days->Count() || index >= RowCount(dayBrowser_.get()))
        return nullptr;
    QuellarPtr<> day;
    return QueryAs<TVProgramDayInterface>(days->GetAt(day, index));
}

void MainPage::ShowProgramDay()
{
    const QuellarPtr<TVProgramDayInterface> day = GetCurrentDay();
    UStringPtr text;
    if (!day) {
        ShowProgramList(nullptr);
    } else {
        const auto clock = Create<SystemDateTimeInterface>();
        const DateTimeParts parts = LocalParts(clock.get(), day->GetDayBase());
        const char* monthKey = kMonthKeys[parts.month >= 1 && parts.month <= 12 ? parts.month : 0];
        std::u16string caption(TextOf(Translated("I_CurrentDay").get()));
        caption = ReplaceAll(std::move(caption), u"%month%", TextOf(Translated(monthKey).get()));
        caption = ReplaceAll(std::move(caption), u"%day%", DecimalText(parts.day));
        text = MakeUString(caption);
    }
    PostDelayed(kDayDueEvent, DayToken, kDayDelayMs);
    if (host_)
        host_->SetPropertyString(nullptr, u"current-program-day.text", text.get(), 0);
}

// Without a day the shown list empties at once: no build is pending for it, and the programmes
// of the day before must not stay under a caption that is gone.
void MainPage::ShowProgramList(TVProgramDayInterface* day)
{
    if (day == shownDay_.get())
        return;
    shownDay_ = QuellarPtr<TVProgramDayInterface>(day);
    if (!day) {
        NextToken(ProgramListToken);
        {
            ObjectLock guard(loaderLock_);
            pendingDay_ = nullptr;
        }
        ShowEmptyRows(programBrowser_.get());
        return;
    }
    const bool twelveHour = host_ && host_->GetPropertyInt(MakeUString(u"timeFormat").get(), 0) != 0;
    if (loaderThread_) {
        Rect rect{};
        if (const auto control = QueryAs<ControlInterface>(programBrowser_))
            control->GetRect(&rect);
        const QuellarPtr<QuellarInt> token = NextToken(ProgramListToken);
        {
            ObjectLock guard(loaderLock_);
            pendingToken_ = token;
            pendingDay_ = QuellarPtr<TVProgramDayInterface>(day);
            pendingRect_ = rect;
            loaderTwelveHour_ = twelveHour;
        }
        loaderThread_->Wake();
        return;
    }
    auto rows = Create<QuellarSmartArray>();
    if (!rows || !programBrowser_)
        return;
    const int32_t running = FillProgramRows(*day, twelveHour, *rows);
    ShowProgramRows(programBrowser_.get(), rows.get());
    SelectProgram(programBrowser_.get(), running);
}

void MainPage::ShowProgramRows(BrowserInterface* list, QuellarSmartArray* rows) const
{
    list->SetItems(rows);
    list->Reset(0);
    SetPreloadMarginToHeight(list);
}

void MainPage::SelectProgram(BrowserInterface* browser, int32_t index) const
{
    const auto selection = QueryAs<ListSelectionInterface>(browser);
    if (selection && index >= 0 && index < RowCount(browser))
        selection->SetCurrentIndex(index, shownDay_ ? 0 : 1, 1, 0);
}

int32_t MainPage::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kSleep;
    QuellarPtr<TVProgramDayInterface> day;
    QuellarPtr<QuellarInt> token;
    QuellarPtr<ControlInterface> made;
    Rect rect{};
    bool twelveHour = false;
    {
        ObjectLock guard(loaderLock_);
        rect = pendingRect_;
        twelveHour = loaderTwelveHour_;
        day = std::move(pendingDay_);
        token = std::move(pendingToken_);
        if (day) {
            if (const auto element = QueryAs<ControlInterface>(programTemplate_))
                element->Clone(made);
        }
    }
    const auto list = QueryAs<BrowserInterface>(made);
    if (!day || !list)
        return kWaitForWake;
    const auto rows = Create<QuellarSmartArray>();
    const auto services = Create<ControlServicesInterface>();
    auto record = Create<QuellarSmartArray>();
    auto running = Create<QuellarInt>();
    const auto factory = Create<MediaEventFactoryInterface>();
    if (!rows || !services || !record || !running || !factory)
        return kWaitForWake;
    running->Set(FillProgramRows(*day, twelveHour, *rows));
    made->SetContext(services.get(), 1);
    made->SetLayoutFlag(nullptr, 1, 1);
    made->SetRect(&rect, 0);
    ShowProgramRows(list.get(), rows.get());
    if (auto* notify = static_cast<ControlNotifyInterface*>(made->QueryInterface(ControlNotifyInterface::kId)))
        notify->Notify(2);
    record->Add(list.get());
    record->Add(token.get());
    record->Add(running.get());
    record->Add(services.get());
    MediaEventFactoryInterface::EventPtr event;
    QuellarPtr<EventSinkInterface> sink;
    {
        ObjectLock guard(lock());
        sink = eventDelegate_;
    }
    // Counted before posting: the user-interface thread may take the event at once.
    offscreen_.Add(record.get());
    const bool posted = sink && factory->Command(event, kProgramListReadyEvent, record.get())
        && sink->HandleEvent(event.get()) >= 0;
    if (!posted) {
        offscreen_.Remove(record.get());
        OffscreenLists::Discard(record.get());
    }
    // The delegate may be the last holder of what owns this page and so this thread.
    if (sink && !ReleaseLater(std::move(sink)))
        sink = nullptr;
    return kWaitForWake;
}

// The list built off-screen takes the place of the shown one in its parent, with the
// application's control services as its context from now on.
ResultCode MainPage::OnProgramListReady(InterfaceView* record)
{
    offscreen_.Remove(record);
    const auto slot = [record](OffscreenLists::Slot which) { return OffscreenLists::At(record, which); };
    const auto list = QueryAs<BrowserInterface>(slot(OffscreenLists::List));
    const auto running = QueryAs<QuellarInt>(slot(OffscreenLists::Running));
    const auto old = QueryAs<ControlInterface>(programBrowser_);
    QuellarPtr<ControlHostInterface> parentHost;
    if (old)
        old->GetHost(parentHost);
    const auto parent = QueryAs<ControlInterface>(parentHost);
    const auto made = QueryAs<ControlInterface>(list);
    if (!IsCurrentPageToken(slot(OffscreenLists::Token).get(), ProgramListToken) || !parent || !made) {
        // Discarded here: passed on, it might be answered by the embedded video-on-demand page
        // before the application, which discards it too, sees it.
        OffscreenLists::Discard(record);
        return 1;
    }
    old->SetLayoutFlag(parentHost.get(), 1, 1);
    QuellarPtr<> shared;
    if (host_)
        host_->GetControlServices(shared);
    // The subscriptions move: left in the loader's services, they would keep the rows that made
    // them, and a pooled row still holding those services as its context would keep them in turn.
    const auto loaderServices = QueryAs<ControlServicesInterface>(slot(OffscreenLists::Services));
    if (const auto services = QueryAs<ControlServicesInterface>(shared)) {
        services->CopySubscriptionsFrom(loaderServices.get());
        made->SetContext(services.get(), 1);
    }
    if (loaderServices)
        loaderServices->UnsubscribeAll();
    parent->ReplaceChild(old.get(), made.get());
    programBrowser_ = list;
    made->SetLayoutFlag(parentHost.get(), 0, 1);
    SelectProgram(programBrowser_.get(), running ? running->Get() : -1);
    // The focus control around the guide takes the new list in the old one's place.
    parentHost->SetProperty(made.get(), MakeUString(u"updateSubFocuses").get(), nullptr);
    return 0;
}

void MainPage::MakeProgramLoader()
{
    const auto element = QueryAs<ControlInterface>(programBrowser_);
    QuellarPtr<ControlInterface> copy;
    if (element)
        element->Clone(copy);
    {
        ObjectLock guard(loaderLock_);
        programTemplate_ = QueryAs<BrowserInterface>(copy);
    }
    if (!programTemplate_)
        return;
    programTemplate_->SetListener(nullptr);
    copy->SetLayoutFlag(nullptr, 1, 1);
    copy->AttachHost(nullptr);
    copy->SetContext(nullptr, 1);
    loaderThread_ = Create<SimpleThreadOnThread>();
    if (loaderThread_) {
        loaderThread_->SetPriority(1);
        loaderThread_->Start(static_cast<ThreadClient*>(this), "browser-program-loader");
    }
}

ResultCode MainPage::Activate()
{
    mode_ = 0;
    if (host_) {
        host_->CompressMemory(0);
        ShowCurrentTitle();
        host_->SetRedrawMode(1);
    }
    if (host_)
        BrowserPage::SealOwnTab(*host_, TVScreen::Main);
    SetText(u"programState.state", u"active");
    SetText(u"loading.state", u"loading_off");
    if (host_)
        host_->SetEnabledProperty(u"button_help.disabled", 1);
    logoBrowser_ = QueryAs<BrowserInterface>(FindControl(u"main-browser-logos"));
    programBrowser_ = QueryAs<BrowserInterface>(FindControl(u"current-program-day-list"));
    vodMode_ = false;
    if (!programTemplate_ && programBrowser_)
        MakeProgramLoader();
    dayBrowser_ = QueryAs<BrowserInterface>(FindControl(u"current-program-pages"));
    focusControl_ = FindControl(u"main-focus-main");
    SetText(u"programState.state", u"inactive");
    SetText(u"loading.state", u"loading_off");
    ResetRequests();
    const auto system = Create<SystemInfoInterface>();
    MakePreviewItem(system && system->GetCpuSpeed() < kSlowProcessorMhz ? kSlowPreviewIntervalMs : 0);
    if (dayBrowser_)
        dayBrowser_->SetListener(this);
    ConnectModel(logoBrowser_.get());
    UpdateLoading(false);
    shownLink_ = nullptr;
    // A channel without guide or link shows as nothing has yet: the first refresh settles the
    // mode and its properties, which may still tell of the last visit.
    CheckProgramRefresh(true);
    LoadStep(true);
    return 0;
}

ResultCode MainPage::Deactivate()
{
    if (vodMode_ && vodPage_)
        vodPage_->Deactivate();
    for (const Token which : {GuideToken, DayToken, ProgramListToken})
        NextToken(which);
    ClosePreview();
    if (TVBrowserModel* owner = model())
        owner->CancelRequests();
    shownProgram_ = nullptr;
    shownDay_ = nullptr;
    SetText(u"programState.state", u"inactive");
    SetProgramDays(nullptr);
    ShowProgramList(nullptr);
    NextToken(ProgramListToken);
    {
        ObjectLock guard(loaderLock_);
        pendingDay_ = nullptr;
    }
    // Every list on its way is stale now: should its event never come back, nothing else frees it.
    offscreen_.DiscardAll();
    ShowEmptyRows(programBrowser_.get());
    ShowEmptyRows(dayBrowser_.get());
    if (dayBrowser_)
        dayBrowser_->SetListener(nullptr);
    DisconnectModel(logoBrowser_.get(), false);
    return 0;
}

ResultCode MainPage::Uninit()
{
    StopLoader();
    offscreen_.DiscardAll();
    for (BrowserInterface* browser : {logoBrowser_.get(), dayBrowser_.get()}) {
        if (browser)
            browser->SetListener(nullptr);
    }
    logoBrowser_ = dayBrowser_ = programBrowser_ = nullptr;
    programTemplate_ = nullptr;
    focusControl_ = nullptr;
    vodPage_ = nullptr;
    shownProgram_ = nullptr;
    shownDay_ = nullptr;
    pendingDay_ = nullptr;
    DropPreviewItem();
    return TVPageViewBase::Uninit();
}

// Back in the guide or among a folder's films first takes the key focus back to the logos, as a
// remote's Back steps out; only from the logos does it close the client.
bool MainPage::BackToLogos(int32_t pressed)
{
    const auto group = QueryAs<FocusGroupInterface>(focusControl_);
    const auto logos = QueryAs<FocusItemInterface>(logoBrowser_);
    QuellarPtr<FocusItemInterface> focused;
    if (!group || !logos || !group->GetFocusItem(focused) || focused == logos)
        return false;
    if (pressed)
        group->SetFocusItem(logos.get(), 1);
    return true;
}

ResultCode MainPage::OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>* object, int32_t pressed,
    int32_t* click, int32_t* ask, const char16_t** keyName)
{
    if (id == kBackKey && BackToLogos(pressed))
        return 0;
    if (const std::optional<ResultCode> shared = OnSharedEvent(id, pressed))
        return *shared == 1 ? PassOn(id, parameter, object, pressed, click, ask, keyName) : *shared;
    switch (id) {
    case kGuideDueEvent:
        if (IsCurrentPageToken(parameter, GuideToken))
            OnGuideDue();
        return 0;
    case kDayDueEvent:
        if (IsCurrentPageToken(parameter, DayToken)) {
            if (PointerActive())
                PostDelayed(kDayDueEvent, DayToken, kDayDelayMs);
            else
                ShowProgramList(GetCurrentDay().get());
        }
        return 0;
    case kProgramListReadyEvent:
        if (OnProgramListReady(parameter) == 0)
            return 0;
        break;
    case 796: {
        const QuellarPtr<QuellarSmartArray> rows = Rows();
        if (!rows || rows->Count() == 0)
            break;
        if (PlayIdentifiedRow(rows.get(), parameter))
            return 0;
        if (vodMode_ && mode_ != 0)
            return PassOn(id, parameter, object, pressed, click, ask, keyName);
        return mode_ == 0 ? 1 : 0;
    }
    default:
        break;
    }
    return PassOn(id, parameter, object, pressed, click, ask, keyName);
}

ResultCode MainPage::OnClick(InterfaceView* sender, QuellarUString* name, InterfaceView* value)
{
    if (!host_ || !name)
        return 1;
    const std::u16string_view clicked = TextOf(name);
    if (BrowserPage::OnTabSeal(*host_, TVScreen::Main, clicked, host_->PropertyToInt(value, 0)))
        return 0;
    if (clicked == u"button-play.click") {
        PlayRowOf(LocationOfRow(CurrentRow().get()).get());
        return 0;
    }
    return vodMode_ && vodPage_ ? vodPage_->OnClick(sender, name, value) : 1;
}

ResultCode MainPage::OnItemAction(BrowserInterface* browser, int32_t index, BrowserItemInterface*, int32_t action)
{
    if (!browser)
        return 0;
    if (browser == logoBrowser_.get()) {
        OnRowAction(browser, index, action);
    } else if (browser == dayBrowser_.get()) {
        if (const auto selection = QueryAs<ListSelectionInterface>(dayBrowser_))
            selection->SetCurrentIndex(index, 0, 0, 1);
        ShowProgramDay();
    }
    return 0;
}

} // namespace quellar
