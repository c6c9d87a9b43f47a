/*
 * Drives the main page through its delayed stages with a clock the tests move themselves: a
 * selected channel's guide days are shown 200 ms after the last move, and the chosen day's
 * programmes are built another 100 ms later and come back as command 791. Each test calls
 * StartMain, which adds the page's browsers to the skin, then ShowMain, then delivers rows with a
 * reply, and moves time with Pump. The programme list is built as a new control that replaces the
 * old one in the skin, so tests look it up afresh with ShownPrograms. TearDown checks that no such
 * control outlives the application.
 */
#include "tests/support/ScopedTimeZone.h"
#include "tests/tvclient/PageFixture.h"
#include "tvclient/pages/MainPage.h"
#include "tvclient/service/QuellarTVProgram.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Milliseconds since 1970 of a UTC time of day on a date of 2027.
int64_t Utc(unsigned month, unsigned day, int hour)
{
    using namespace std::chrono;
    // Utc(3, 7, 13) is 13:00 UTC on 7 March 2027. The sum is made on time points, so it does not
    // depend on the local time zone.
    const sys_days date{year{2027} / month / day};
    return duration_cast<milliseconds>((date + hours{hour}).time_since_epoch()).count();
}

// 7 March 2027 is a Sunday.
constexpr unsigned kMarch = 3;

// The video-on-demand page as the main page drives it.
class RecordingVodPage final : public TVPageViewBase {
public:
    RecordingVodPage()
        : TVPageViewBase(u"vod")
    {
    }
    ResultCode Activate() override
    {
        ++activations;
        return 0;
    }
    ResultCode Deactivate() override
    {
        ++deactivations;
        return 0;
    }
    // Returns 0, which marks the event as handled, so a test can tell from the result that the
    // main page passed it on.
    ResultCode OnEvent(int32_t id, InterfaceView*, QuellarPtr<>*, int32_t, int32_t*, int32_t*,
        const char16_t**) override
    {
        events.push_back(id);
        return 0;
    }
    ResultCode OnClick(InterfaceView*, QuellarUString* name, InterfaceView*) override
    {
        clicks.emplace_back(TextOf(name));
        return 0;
    }
    // Media events it does not know, as the application's command events, go on.
    ResultCode HandleEvent(InterfaceView*) override
    {
        ++mediaEvents;
        return 1;
    }

    // Not filled by this class but by the function a test gives to SetVodPage.
    std::u16string link;
    std::u16string name;
    int32_t activations = 0;
    int32_t deactivations = 0;
    std::vector<int32_t> events;
    std::vector<std::u16string> clicks;
    int32_t mediaEvents = 0;
};

// The main page over three channels, with the logo strip, the day list and the programme list
// of the skin as recording browsers. Local time is UTC; it is 13:00 on 7 March 2027.
class MainPageTest : public PageFixture {
protected:
    void SetUp() override
    {
        // Set before the base starts anything: the browsers join the skin only after the
        // application runs, so it must begin on another page.
        startScreen = TVScreen::Matrix;
        PageFixture::SetUp();
        // 13:00 falls into the 12:00-18:00 programme of a Guide day, which makes that one the
        // running programme.
        clock.SetWall(Utc(kMarch, 7, 13));
        a = Channel(u"a");
        b = Channel(u"b");
        c = Channel(u"c");
    }
    void TearDown() override
    {
        // The application goes first, while the channels and browsers its page refers to are still
        // held; only then are the fixture's own references dropped.
        StopApp();
        a = b = c = nullptr;
        days = {};
        programs = {};
        PageFixture::TearDown();
        // The page's clones of the programme list go with the application; one still alive is
        // held in a cycle for good.
        EXPECT_EQ(FakeBrowserControl::copies.exchange(0), 0);
    }

    void StartMain(const std::string& translations = {})
    {
        // Written before the application starts, so that its texts are there from the beginning.
        WriteAppFile("translation.ttb", translations);
        StartWithBrowser(u"main-browser-logos");
        days = AddBrowser(u"current-program-pages", Rect{0, 400, 480, 440});
        programs = AddBrowser(u"current-program-day-list", Rect{0, 440, 480, 640});
        // Events recorded during the start are skipped, so that later waits and pumps deal only
        // with those of the test.
        SkipRecordedEvents();
        // The application counts its start as pointer activity.
        clock.Advance(350);
    }
    // Shows the main page again, now that its browsers are in the skin, with "locationID" naming
    // `current` (nothing when empty).
    void ShowMain(std::u16string_view current)
    {
        if (!current.empty())
            SetText(u"locationID", current);
        // Going by way of another page makes the main page activate anew even when it is already
        // shown; tests use this to leave and return in one call.
        app->SwitchScreen(TVScreen::Matrix, 0, 1);
        app->SwitchScreen(TVScreen::Main, 0, 1);
        ASSERT_EQ(app->currentScreen(), TVScreen::Main);
    }
    HeldControl<FakeBrowserControl> AddBrowser(const char16_t* name, Rect rect)
    {
        auto made = MakeControl<FakeBrowserControl>();
        // The name is what ties the control to the page, so it is set before the control joins the
        // skin.
        made->SetName(MakeUString(name).get());
        made.view()->SetRect(&rect, 0);
        QueryAs<ChildListInterface>(probe->main)->AddChild(made.view(), 0, 0, 1, nullptr);
        return made;
    }
    void ReplyChannels() { Reply(492, LoaderRows({a.get(), b.get(), c.get()}).get()); }

    // Waits for the loader's programme list number `count` (from 1) and hands it over.
    void DeliverProgramList(size_t count)
    {
        // The list is made on another thread, so its event is awaited first; Pump(0) then delivers
        // it without moving the clock. The count covers all lists since the start, so a second
        // list needs 2 here.
        ASSERT_TRUE(host->delegate->WaitForCommand(791, count));
        Pump(0);
    }
    // Counts the lists announced so far, whether or not they were delivered to the page.
    size_t ProgramLists() const
    {
        const std::vector<int32_t> codes = host->delegate->Commands();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), 791));
    }

    // A guide of `count` days from `month`/`day` on, each with programmes 06:00-12:00, 12:00-18:00
    // and 18:00-23:00.
    static QuellarPtr<> Guide(int32_t count, unsigned month = kMarch, unsigned day = 7)
    {
        auto program = Create<TVProgramInterface>();
        for (int32_t d = 0; d < count; ++d) {
            // A day has 86,400,000 ms. The product starts with a 64-bit value because 32 bits
            // would overflow from the 25th day on.
            const int64_t base = Utc(month, day, 0) + int64_t{d} * 24 * 3600 * 1000;
            auto made = QuellarPtr<TVProgramDayInterface>(new QuellarTVProgramDay(base + 6 * 3600 * 1000));
            // The title's digit is hour / 6: the programme at 6 is p1, at 12 p2 and at 18 p3. The
            // last one ends at 23:00, so the final hour of each day has no programme.
            for (const int hour : {6, 12, 18})
                made->AddEntry(base + hour * 3600'000, base + (hour == 18 ? 23 : hour + 6) * 3600'000,
                    MakeUString(u"p" + std::u16string(1, static_cast<char16_t>(u'0' + hour / 6))).get());
            // Called once the day's entries are complete and before the day joins the guide.
            made->Pack();
            program->AddDay(made.get());
        }
        return QuellarPtr<>(program.get());
    }

    // The cast is unchecked and relies on a MainPage being registered for this screen. The
    // reference is not owned either: the application keeps the page alive, so it must not be used
    // after StopApp.
    MainPage& page() { return static_cast<MainPage&>(*app->ScreenView(TVScreen::Main)); }
    // Reports the row to the page as the browser does when the selection moves. The references
    // made here last until the call returns.
    void Select(FakeBrowserControl& list, int32_t index)
    {
        ASSERT_NE(list.listener, nullptr);
        QuellarPtr<> row;
        list.listener->OnItemAction(&list, index, QueryAs<BrowserItemInterface>(list.items->GetAt(row, index)).get(),
            BrowserAction::Activated);
    }
    // The programme list the skin holds now.
    FakeBrowserControl* ShownPrograms()
    {
        // Searched by name each time, because the page puts a new control in the old one's place;
        // `programs` goes on meaning the first one. The result is not owned.
        QuellarPtr<ControlInterface> found;
        probe->main->FindByName(found, MakeUString(u"current-program-day-list").get(), 1);
        return static_cast<FakeBrowserControl*>(QueryAs<BrowserInterface>(found).get());
    }
    static std::vector<int32_t> Flags(FakeBrowserControl& list)
    {
        std::vector<int32_t> flags;
        for (int32_t i = 0; i < list.RowCount(); ++i) {
            QuellarPtr<> row;
            flags.push_back(QueryAs<BrowserItemInterface>(list.items->GetAt(row, i))->GetFlags());
        }
        return flags;
    }
    // The rows' titles, or with `firstLines` their first lines.
    static std::vector<std::u16string> Titles(FakeBrowserControl& list, bool firstLines = false)
    {
        std::vector<std::u16string> titles;
        for (int32_t i = 0; i < list.RowCount(); ++i) {
            QuellarPtr<> row;
            UStringPtr title;
            const auto item = QueryAs<BrowserItemInterface>(list.items->GetAt(row, i));
            firstLines ? item->GetText1(title) : item->GetMainText(title);
            titles.emplace_back(TextOf(title.get()));
        }
        return titles;
    }

    // Guide times are UTC while the page shows local time; fixing the zone makes the two equal on
    // any machine.
    ScopedTimeZone zone{"UTC"};
    QuellarPtr<FakeModelLocation> a, b, c;
    HeldControl<FakeBrowserControl> days;
    HeldControl<FakeBrowserControl> programs;
};

TEST_F(MainPageTest, TheLogoStripShowsEveryRowAndTheFirstBecomesCurrent)
{
    StartMain();
    // A link to a catalogue is no channel but has its logo among them.
    auto link = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"v", u"Videos", 1));
    ShowMain(u"");
    // The link sits between the two channels, so b has row 2 here and not row 1.
    Reply(492, LoaderRows({a.get(), link.get(), b.get()}).get());
    EXPECT_EQ(browser->RowCount(), 3);
    EXPECT_EQ(browser->current, 0);
    // With no channel named before, the first row does not merely get selected but becomes
    // current, unlike on the list page.
    EXPECT_EQ(Property(u"locationID"), u"a");
    EXPECT_EQ(Property(u"current-channel.text"), u"a");
    for (const char16_t* name : {u"button-play.disabled", u"button-matrix.disabled", u"button-list.disabled"})
        EXPECT_EQ(Property(name), u"false");
    EXPECT_EQ(Property(u"loading.state"), u"loading_off");

    // The current channel keeps its row.
    app->SwitchScreen(TVScreen::List, 0, 1);
    SetText(u"locationID", u"b");
    app->SwitchScreen(TVScreen::Main, 0, 1);
    Reply(492, LoaderRows({a.get(), link.get(), b.get()}).get());
    // The named channel wins over the first row, and its index counts the link's row too.
    EXPECT_EQ(browser->current, 2);
    EXPECT_EQ(Property(u"locationID"), u"b");

    StopApp();
    EXPECT_EQ(browser->listener, nullptr);
    EXPECT_EQ(days->listener, nullptr);
}

TEST_F(MainPageTest, TheFirstReplyOfARunIsShownWhenTheStartClickLeavesThePageOnScreen)
{
    // Chosen before the start, so the start click is still to come when the rows arrive.
    pastStartClick = false;
    StartMain();
    ShowMain(u"");
    ReplyChannels();
    // Fired after the reply: the rows, the selection and the current channel checked below must
    // all survive it.
    EXPECT_EQ(app->FireOnStart(), 0) << "the start click went with that reply";
    EXPECT_EQ(browser->RowCount(), 3);
    EXPECT_EQ(browser->current, 0);
    EXPECT_EQ(Property(u"locationID"), u"a");
}

TEST_F(MainPageTest, ASlowProcessorRefreshesThePreviewLessOften)
{
    // The two speeds sit on both sides of the limit: at 550 MHz an interval of 100 follows the
    // initial 0, at 551 it stays at 0.
    const struct {
        int32_t cpuMHz;
        std::vector<int32_t> intervals;
    } cases[] = {{550, {0, 100}}, {551, {0}}};
    for (const auto& c : cases) {
        // The processor's speed is set before the start, and the recorded intervals are cleared,
        // since they would otherwise add up over the cases.
        Facts().cpuMHz = c.cpuMHz;
        PreviewIntervals().clear();
        StartMain();
        ShowMain(u"a");
        EXPECT_EQ(PreviewIntervals(), c.intervals) << c.cpuMHz;
        StopApp();
    }
}

TEST_F(MainPageTest, TheSealButtonsAndThePlayButton)
{
    StartMain();
    ShowMain(u"b");
    ReplyChannels();
    MainPage& main = page();
    // Starts at 0, so a 1 afterwards shows that the click put the seal back.
    app->SetPropertyInt(MakeUString(u"sbutton-main.sealsilent").get(), 0, 1);
    EXPECT_EQ(main.OnClick(nullptr, MakeUString(u"sbutton-main.seal").get(), Pressed(false).get()), 0);
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"sbutton-main.sealsilent").get(), -1), 1);
    const struct {
        const char16_t* name;
        int32_t screen;
    } cases[] = {{u"sbutton-list.seal", TVScreen::List}, {u"sbutton-matrix.seal", TVScreen::Matrix},
        {u"button-play.click", TVScreen::Playback}};
    for (const auto& c : cases) {
        // Each click leaves the main page, so every pass has to return to it first.
        app->SwitchScreen(TVScreen::Main, 1, 0);
        EXPECT_EQ(page().OnClick(nullptr, MakeUString(c.name).get(), Pressed(true).get()), 0);
        EXPECT_EQ(app->currentScreen(), c.screen);
    }
    // The play button came last; it hands the current channel on as the one to play.
    EXPECT_EQ(Property(u"playbackID"), u"b");
}

TEST_F(MainPageTest, TheTwoIndicatorsShowTheRowsMissingAndRequestsUnderWay)
{
    StartMain();
    ShowMain(u"a");
    EXPECT_EQ(Property(u"loading.state"), u"loading_on");
    ReplyChannels();
    EXPECT_EQ(Property(u"loading.state"), u"loading_off");
    EXPECT_EQ(Property(u"loading2.state"), u"loading_on") << "the current channel's pictures were asked for";
    // With this answer the loader has nothing left to fetch, so the row update that follows ends
    // the requests and the second indicator goes off.
    loader->pictureAnswer = 1;
    Reply(1135, a.get());
    EXPECT_EQ(Property(u"loading2.state"), u"loading_off");
}

TEST_F(MainPageTest, PlayingByIdentifierLooksAmongAllRows)
{
    // The link stands before b in the reply, so finding b shows that the search goes past rows
    // that are no channels.
    auto link = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"v", u"Videos", 1));
    StartMain();
    ShowMain(u"a");
    const auto request = [&](std::u16string_view id) {
        auto values = Create<QuellarSmartArray>();
        values->Add(MakeUString(u"play").get());
        values->Add(MakeUString(id).get());
        return page().OnEvent(796, values.get(), nullptr, 0, nullptr, nullptr, nullptr);
    };
    EXPECT_EQ(request(u"b"), 1) << "no rows yet";
    Reply(492, LoaderRows({a.get(), link.get(), b.get()}).get());
    EXPECT_EQ(request(u"x"), 1) << "before the guide's first refresh an unknown one is left to the application";
    // Lets the guide's first refresh happen. From then on the page takes an unknown identifier
    // itself and does nothing with it.
    Pump(200);
    EXPECT_EQ(request(u"x"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(request(u"b"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

TEST_F(MainPageTest, QuickSelectionMovesBuildTheGuideOnce200MsAfterTheLast)
{
    // Guides of one, two and three days let the row count tell whose guide was built.
    a->guide = Guide(1);
    b->guide = Guide(2);
    c->guide = Guide(3);
    StartMain();
    ShowMain(u"a");
    ReplyChannels();
    // The number so far; the moves below must add exactly one reset, however many there are.
    const int32_t resets = days->resets;
    for (int32_t move = 0; move < 10; ++move) {
        // Goes through rows 1, 2, 0 and so on; the tenth move has `move` at 9 and selects 10 % 3 =
        // 1, which is b.
        Select(*browser, (move + 1) % 3);
        Pump(50);
    }
    EXPECT_EQ(Property(u"locationID"), u"b");
    // The loop already let 50 ms pass after the last move, so this makes 199 ms and the next pump
    // completes the 200.
    Pump(149);
    EXPECT_EQ(days->resets, resets);
    Pump(1);
    EXPECT_EQ(days->resets, resets + 1);
    EXPECT_EQ(days->RowCount(), 2);
    EXPECT_EQ(Property(u"programState.state"), u"active");
    EXPECT_EQ(Property(u"vodState.state"), u"tv");
}

// A long guide takes longer to come than the page waits before it first looks: it must still show
// when its stage's result comes in, also while the channel's live preview plays in the header.
TEST_F(MainPageTest, AGuideThatComesAfterThePreviewStartedIsShown)
{
    a->previewStream = u"xttpt://127.0.0.1:8080/s.xs";
    a->stateCode = 8;
    StartMain();
    // Together with the state code 8 this makes the channel's pictures complete, which the preview
    // waits for.
    loader->pictureAnswer = 1;
    ShowMain(u"a");
    ReplyChannels();
    Pump(200);
    ASSERT_TRUE(std::any_of(PreviewCalls().begin(), PreviewCalls().end(),
        [](const std::u16string& call) { return call.starts_with(u"Start "); }));
    // The first look at 200 ms found no guide, so there are no days to show yet.
    EXPECT_LE(days->RowCount(), 0);

    // The guide's stage brought it; the preview's stage stays open while the preview plays.
    a->guide = Guide(3);
    a->stateCode = 6;
    // The row update makes the page look again. After the usual 200 ms the three days are there,
    // although the preview was never stopped.
    Reply(1135, a.get());
    Pump(200);
    EXPECT_EQ(days->RowCount(), 3);
    EXPECT_EQ(Property(u"programState.state"), u"active");
}

TEST_F(MainPageTest, PointerActivityPostponesTheGuide)
{
    a->guide = Guide(1);
    StartMain();
    ShowMain(u"a");
    ReplyChannels();
    const int32_t resets = days->resets;
    Pump(50);
    // Counted from the reply, the pointer moves at 50 ms. At 200 ms, when the guide would
    // otherwise come, nothing happens, nor at 399 ms; it comes at 400 ms, which is 350 ms after
    // the pointer moved.
    app->Input(5, 5, InputEventType::Move, 1);
    Pump(150);
    EXPECT_EQ(days->resets, resets) << "the pointer moved 150 ms ago";
    Pump(199);
    EXPECT_EQ(days->resets, resets);
    Pump(1);
    EXPECT_EQ(days->resets, resets + 1);
}

TEST_F(MainPageTest, AChosenDayShowsItsCaptionAtOnceAndItsProgrammesLater)
{
    a->guide = Guide(3);
    // The caption is a pattern with placeholders, and the month's name is looked up as a text of
    // its own, so 7 March reads "7 Mars".
    StartMain("I_CurrentDay \"%day% %month%\"\nMarch \"Mars\"\n");
    ShowMain(u"a");
    ReplyChannels();
    Pump(200);
    EXPECT_EQ(days->current, 0);
    // Today's row has 6 where the others have 2, so the highlight is the added 4.
    EXPECT_EQ(Flags(*days), (std::vector<int32_t>{6, 2, 2})) << "today is highlighted";
    EXPECT_EQ(Property(u"current-program-day.text"), u"7 Mars");
    // The second stage: the chosen day's programmes are built 100 ms after the days appear.
    Pump(100);
    DeliverProgramList(1);
    FakeBrowserControl* today = ShownPrograms();
    ASSERT_NE(today, nullptr);
    EXPECT_NE(today, programs.get()) << "the list built off-screen took the old one's place";
    // The same 4 marks the programme from 12:00 to 18:00, which contains the clock's 13:00; the
    // others keep 10.
    EXPECT_EQ(Flags(*today), (std::vector<int32_t>{10, 14, 10}));
    EXPECT_EQ(today->current, 1) << "the running programme is selected";

    // The caption follows within the call, while the programmes wait again: at 99 ms there is
    // still one list and the old one stays on screen.
    Select(*days, 2);
    EXPECT_EQ(Property(u"current-program-day.text"), u"9 Mars");
    Pump(99);
    EXPECT_EQ(ProgramLists(), 1u);
    EXPECT_EQ(ShownPrograms(), today);
    Pump(1);
    DeliverProgramList(2);
    FakeBrowserControl* later = ShownPrograms();
    ASSERT_NE(later, today);
    EXPECT_EQ(Titles(*later), (std::vector<std::u16string>{u"p1", u"p2", u"p3"}));
    EXPECT_EQ(Flags(*later), (std::vector<int32_t>{10, 10, 10}));
    // The clock stands at 7 March, so nothing runs on the 9th: no row is marked and none is
    // selected.
    EXPECT_EQ(later->current, -1);
}

TEST_F(MainPageTest, ProgrammesStartAtTheirLocalTimeInTheChosenClock)
{
    // With the 12-hour clock 18:00 becomes 06:00 PM, still with its leading zero, while noon stays
    // 12 and turns to PM.
    const struct {
        int32_t timeFormat;
        std::vector<std::u16string> starts;
    } cases[] = {{0, {u"06:00", u"12:00", u"18:00"}}, {1, {u"06:00 AM", u"12:00 PM", u"06:00 PM"}}};
    for (const auto& c : cases) {
        a->guide = Guide(1);
        StartMain();
        // Set after the start, because it is a property of the running application, and before the
        // page builds any rows.
        app->SetPropertyInt(MakeUString(u"timeFormat").get(), c.timeFormat, 1);
        ShowMain(u"a");
        ReplyChannels();
        Pump(200);
        Pump(100);
        DeliverProgramList(1);
        // Makes sure the new list has taken its place; otherwise the titles would be read from the
        // empty first one.
        ASSERT_NE(ShownPrograms(), programs.get());
        EXPECT_EQ(Titles(*ShownPrograms(), true), c.starts) << c.timeFormat;
        StopApp();
    }
}

TEST_F(MainPageTest, AProgrammeListReadyAfterLeavingThePageIsDropped)
{
    a->guide = Guide(1);
    StartMain();
    ShowMain(u"a");
    ReplyChannels();
    Pump(200);
    Pump(100);
    // The finished list is waiting but has deliberately not been pumped, so the page is left
    // before it arrives.
    ASSERT_TRUE(host->delegate->WaitForCommand(791));
    // Left and shown again before the list arrives: it belongs to the earlier visit.
    ShowMain(u"a");
    Pump(0);
    // The skin still holds the control from StartMain, and nothing was filled into it.
    EXPECT_EQ(ShownPrograms(), programs.get());
    EXPECT_EQ(programs->RowCount(), 0);
}

// A list built off-screen holds the services made for it, which its rows' subscriptions make
// hold the list in turn: whichever way the list is left, it is taken apart (the fixture checks
// that no clone outlives the application).
TEST_F(MainPageTest, EveryProgrammeListBuiltOffScreenIsFreed)
{
    enum class Way { Shown, Overtaken, PageLeft, NeverDelivered };
    for (const Way way : {Way::Shown, Way::Overtaken, Way::PageLeft, Way::NeverDelivered}) {
        // The trace gives the way by its position, from 0 for Shown to 3 for NeverDelivered. The
        // check for clones runs in TearDown, after all four, and so cannot tell which way left
        // one.
        SCOPED_TRACE(static_cast<int>(way));
        a->guide = Guide(3);
        StartMain();
        ShowMain(u"a");
        ReplyChannels();
        Pump(200);
        Pump(100);
        // Holding the event keeps the list available after the queue is skipped, so the Overtaken
        // case can hand it over by itself.
        const QuellarPtr<> first = host->delegate->WaitForCommand(791);
        ASSERT_TRUE(first);
        switch (way) {
        case Way::Shown:
            Pump(0);
            ASSERT_NE(ShownPrograms(), programs.get());
            break;
        case Way::Overtaken:
            // Another day is chosen while the first list is on its way: it arrives stale.
            SkipRecordedEvents();
            Select(*days, 2);
            Pump(100);
            // Handed over directly while the second list is due: the page must not put the first
            // day's programmes under the second choice.
            app->HandleEvent(first.get());
            EXPECT_EQ(ShownPrograms(), programs.get());
            DeliverProgramList(2);
            EXPECT_EQ(Titles(*ShownPrograms()), (std::vector<std::u16string>{u"p1", u"p2", u"p3"}));
            break;
        case Way::PageLeft:
            // The page goes first and the list is delivered afterwards, to a page that is no
            // longer shown.
            app->SwitchScreen(TVScreen::Matrix, 0, 1);
            Pump(0);
            break;
        // The event is still undelivered when the application stops, so the list must be freed
        // without any page having seen it.
        case Way::NeverDelivered:
            break;
        }
        StopApp();
    }
}

TEST_F(MainPageTest, TheCaptionNamesTheDayAndTheMonthOfTheTranslations)
{
    // The pattern decides the order, and a placeholder that occurs twice is replaced twice.
    const struct {
        const char* caption;
        unsigned month;
        unsigned day;
        std::u16string expected;
    } cases[] = {
        {"%day% %month% (%day%)", kMarch, 7, u"7 Mars (7)"},
        {"%month% %day%", 2, 14, u"Fevrier 14"},
        {"%month%", kMarch, 7, u"Mars"},
    };
    for (const auto& c : cases) {
        a->guide = Guide(1, c.month, c.day);
        // The clock moves to the guide's first day, so that this day is the chosen one and gives
        // the caption.
        clock.SetWall(Utc(c.month, c.day, 13));
        // The month keys have to be written exactly like this; Febrary is the one under which the
        // text for month 2 is found.
        StartMain(std::string("I_CurrentDay \"") + c.caption + "\"\nMarch \"Mars\"\nFebrary \"Fevrier\"\n");
        ShowMain(u"a");
        ReplyChannels();
        Pump(200);
        EXPECT_EQ(Property(u"current-program-day.text"), c.expected) << c.caption;
        StopApp();
    }
}

TEST_F(MainPageTest, EveryGuideDayGetsItsRowEvenWithoutATranslatedWeekday)
{
    a->guide = Guide(3);
    // W_Mon is left out on purpose. The guide runs from Sunday 7 to Tuesday 9 March, so its middle
    // row has no text and shows the key itself.
    StartMain("W_Sun \"Dimanche\"\nW_Tue \"Mardi\"\n");
    ShowMain(u"a");
    ReplyChannels();
    Pump(200);
    EXPECT_EQ(Titles(*days), (std::vector<std::u16string>{u"Dimanche", u"W_Mon", u"Mardi"}));
    // Picks by row number: were the untranslated day dropped, index 2 would no longer lead to the
    // third day.
    Select(*days, 2);
    Pump(100);
    DeliverProgramList(1);
    ASSERT_NE(ShownPrograms(), nullptr);
    EXPECT_EQ(ShownPrograms()->RowCount(), 3) << "the third row shows the third day";
}

TEST_F(MainPageTest, AChannelWithoutGuideDaysShowsNoGuide)
{
    // Two forms of having nothing to show, no guide at all and a guide with no days, must look the
    // same.
    for (const bool emptyGuide : {false, true}) {
        // Channel a gets two days and its programmes are brought on screen first, so that there is
        // something for the switch to b to clear.
        a->guide = Guide(2);
        b->guide = emptyGuide ? Guide(0) : nullptr;
        StartMain("I_CurrentDay \"%day%\"\n");
        ShowMain(u"a");
        ReplyChannels();
        Pump(200);
        Pump(100);
        DeliverProgramList(1);
        ASSERT_EQ(days->RowCount(), 2);

        Select(*browser, 1);
        Pump(200);
        EXPECT_EQ(Property(u"programState.state"), u"inactive") << emptyGuide;
        EXPECT_EQ(Property(u"vodState.state"), u"tv");
        EXPECT_EQ(days->RowCount(), 0);
        EXPECT_EQ(ShownPrograms()->RowCount(), 0);
        // The text is taken away altogether and not merely set to an empty one.
        EXPECT_EQ(Property(u"current-program-day.text"), u"<null>");
        StopApp();
    }
}

TEST_F(MainPageTest, ACatalogueLinkHandsTheLowerPartToTheVideoOnDemandPage)
{
    auto link = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"v", u"Videos", 1));
    link->playUrl = u"catalog/12";
    StartMain();
    auto* recorder = new RecordingVodPage;
    // Owns the recorder for the whole test; the plain pointer and the reference beside it are
    // valid only as long as this is.
    const QuellarPtr<TVPageView> held(recorder);
    RecordingVodPage& vod = *recorder;
    // Called with the embedded page, the link's address and the row's name. The casts are valid
    // because that page is the recorder, and the texts are copied, so they may end with the call.
    page().SetVodPage(recorder, [](TVPageView& shown, QuellarUString* url, QuellarUString* name) {
        static_cast<RecordingVodPage&>(shown).link = TextOf(url);
        static_cast<RecordingVodPage&>(shown).name = TextOf(name);
    });
    ShowMain(u"v");
    Reply(492, LoaderRows({a.get(), link.get()}).get());
    Pump(200);
    EXPECT_EQ(Property(u"vodState.state"), u"vod");
    EXPECT_EQ(Property(u"programState.state"), u"inactive");
    EXPECT_EQ(vod.link, u"catalog/12");
    EXPECT_EQ(vod.name, u"Videos") << "the row's name names the place in the page's messages";
    EXPECT_EQ(vod.activations, 1);

    // What the main page leaves goes to the embedded page.
    EXPECT_EQ(app->OnEvent(782, nullptr, 0), 0);
    EXPECT_EQ(vod.events, std::vector<int32_t>{782});
    EXPECT_EQ(page().OnClick(nullptr, MakeUString(u"gocat:12.click").get(), nullptr), 0);
    EXPECT_EQ(vod.clicks, std::vector<std::u16string>{u"gocat:12.click"});
    // Counted from here, as other media events may have reached the embedded page before.
    const int32_t mediaEvents = vod.mediaEvents;
    // A token one below the loader's current one marks the update as belonging to an earlier
    // request; the main page declines it, and so it travels on to the embedded page.
    app->HandleEvent(LoaderEvent(1135, a.get(), loader->tokens[0] - 1).get());
    EXPECT_EQ(vod.mediaEvents, mediaEvents + 1) << "a stale row update is not the main page's";

    // A channel takes the lower part back.
    Select(*browser, 0);
    Pump(200);
    EXPECT_EQ(vod.deactivations, 1);
    EXPECT_EQ(Property(u"vodState.state"), u"tv");
    // The same click as before now returns 1: with a channel selected the embedded page is no
    // longer asked, and nobody takes it.
    EXPECT_EQ(page().OnClick(nullptr, MakeUString(u"gocat:12.click").get(), nullptr), 1);

    // Back on the link, then away to a channel without a guide while another page shows: the
    // main page's first refresh does not leave the link's state behind.
    Select(*browser, 1);
    Pump(200);
    ASSERT_EQ(Property(u"vodState.state"), u"vod");
    app->SwitchScreen(TVScreen::List, 0, 1);
    // Changed while the list page shows, so the main page gets no selection move and learns of the
    // new channel only when it is activated.
    SetText(u"locationID", u"a");
    app->SwitchScreen(TVScreen::Main, 0, 1);
    // No reply is delivered after this switch, so the states below come from the refresh alone.
    Pump(200);
    EXPECT_EQ(Property(u"vodState.state"), u"tv");
    EXPECT_EQ(Property(u"programState.state"), u"inactive");
    // Stopped here and not left to TearDown, because the recorder is a local of this test and
    // would be released before the application that uses it.
    StopApp();
}

} // namespace
