/*
 * Drives the vod page inside a running application with a fake loader and a fake browser in place
 * of the real ones. Start brings the application up, ShowLink puts the page on screen, and the
 * page then asks the loader for the place's rows. Reply hands those rows back as a loader event,
 * and Tap and Click act as the user does. What the page remembers is checked in the bank behind
 * the "set-bank" property, which History reads and StoreHistory fills. Start has to come first,
 * because the loader, the browser and the bank belong to the application it starts.
 */
#include "tests/tvclient/PageFixture.h"

#include "kernel/value/BoxedValues.h"
#include "tvclient/pages/VodPage.h"
#include "ui/properties/PropertyNames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Texts = std::map<std::u16string, std::u16string>;

// Stands for the playback page: what "startSeek" held when it was shown.
class StartSeekProbe final : public TVPageViewBase {
public:
    StartSeekProbe()
        : TVPageViewBase(u"playback")
    {
    }
    ResultCode Activate() override
    {
        // The property is read at the moment of activation, because the page that sets it takes it
        // away again afterwards.
        startSeek = host_->GetPropertyInt(MakeUString(u"startSeek").get(), -1);
        return 0;
    }
    // Three outcomes can be told apart: -2 means the page was never shown, -1 that it was shown
    // without the property, and anything else is the position handed over.
    int32_t startSeek = -2;
};

// Adds to the page fixture the second loader, the history bank and the steps a user takes on the
// vod page. A test that needs several fresh applications calls Start and StopApp in turn, and
// Start looks up the loader again each time.
class VodPageTest : public PageFixture {
protected:
    void TearDown() override
    {
        // Cleared before the base takes the application down, so that the plain pointer does not
        // outlast it.
        vodLoader = nullptr;
        PageFixture::TearDown();
    }

    // The application with the catalogue's browser, not yet on the vod page.
    void Start()
    {
        StartWithBrowser(u"main-browser-vod");
        // The catalogue's model is made second.
        ASSERT_EQ(FakeThumbLoader::made.size(), 2u);
        // The size check above keeps this index in range. It would also fail if the application
        // began to make its models in another number.
        vodLoader = FakeThumbLoader::made[1];
    }
    // The cast is unchecked and relies on the application keeping a VodPage under this screen. The
    // page is looked up on each call, so the helper also works after a restart.
    VodPage& page() { return *static_cast<VodPage*>(app->ScreenView(TVScreen::Vod).get()); }
    // Shows the catalogue of `link`, as the main page does for its row named `name`.
    void ShowLink(std::u16string_view link, std::u16string_view name = {})
    {
        // The link has to be set before the switch, because showing the page already reads its
        // history and sends the request. An empty name becomes null, which stands for a link
        // opened without a name.
        page().SetLink(MakeUString(link).get(), name.empty() ? nullptr : MakeUString(name).get());
        app->SwitchScreen(TVScreen::Vod, 0, 1);
        ASSERT_EQ(app->currentScreen(), TVScreen::Vod);
    }
    // Going to the main screen deactivates the vod page. Tests use it to have the history trimmed,
    // or to make the next ShowLink a new visit.
    void Leave() { app->SwitchScreen(TVScreen::Main, 0, 1); }

    // Goes from the application to its property manager and from there to the bank stored as
    // "set-bank". The callers use the result at once, so the application must be running.
    QuellarPtr<BankInterface> SetBank()
    {
        QuellarPtr<> manager;
        app->GetPropertyManager(manager);
        QuellarPtr<> bank;
        QueryAs<PropertyHostInterface>(manager)->GetProperty(bank, nullptr, MakeUString(u"set-bank").get());
        return QueryAs<BankInterface>(bank);
    }
    // The texts of the history of `link`: entries by key, "index" and "locationID".
    Texts History(std::u16string_view link = u"12")
    {
        Texts texts;
        QuellarPtr<> stored;
        const auto history = QueryAs<BankInterface>(SetBank()->Get(stored, MakeUString(HistoryKey(link)).get()));
        QuellarPtr<EnumeratorInterface> keys;
        // A link without a stored history gives an empty map, which differs from a fresh history,
        // since that holds "0" and "index".
        if (!history || !history->EnumerateKeys(keys, 1))
            return texts;
        InterfaceView* current = nullptr;
        // The enumerator stands before the first key, so MoveNext has to come before the first
        // Current.
        while (keys->MoveNext()) {
            const auto key = QueryAs<QuellarUString>(keys->Current(current));
            QuellarPtr<> value;
            const auto text = QueryAs<QuellarUString>(history->Get(value, key.get()));
            // A value of another type is kept under a marker instead of being skipped, so that a
            // comparison of whole maps shows it.
            texts[std::u16string(TextOf(key.get()))] = text ? std::u16string(TextOf(text.get())) : u"<not text>";
        }
        return texts;
    }
    // Link 12 gives "history:tv3/12", the key under which the page keeps that link's history and
    // which it names in its log.
    static std::u16string HistoryKey(std::u16string_view link) { return u"history:tv3/" + std::u16string(link); }
    // Stores a history of entries "e0", "e1" ... with that index, as an earlier run left it.
    void StoreHistory(int32_t entries, int32_t index, std::u16string_view link = u"12")
    {
        // Call this between Start and ShowLink: the bank exists from Start on, and the page reads
        // it when it is shown. With 5 and 2 the keys "0" to "4" hold "e0" to "e4" and "index"
        // holds "2". Nothing is checked here, so a test can store more entries than the page
        // keeps.
        auto history = MakeNameBank();
        for (int32_t i = 0; i < entries; ++i)
            history->Set(MakeUString(Decimal(i)).get(), MakeUString(u"e" + Decimal(i)).get());
        history->Set(MakeUString(u"index").get(), MakeUString(Decimal(index)).get());
        SetBank()->Set(MakeUString(HistoryKey(link)).get(), history.get());
    }
    // Digits and the minus sign are ASCII, so each char can be widened to one UTF-16 unit without
    // a conversion.
    static std::u16string Decimal(int32_t value)
    {
        const std::string digits = std::to_string(value);
        return std::u16string(digits.begin(), digits.end());
    }

    void Reply(InterfaceId id, InterfaceView* payload)
    {
        // The token is read from the loader at this moment, so the event counts as the answer to
        // the latest request. Rows (492) are matched with the second token, and other events such
        // as the row update 445 with the first.
        app->HandleEvent(LoaderEvent(id, payload, vodLoader->tokens[id == 492 ? 1 : 0]).get());
    }
    // The result is the page's own answer: the history buttons give 0, while the "gocat:" links
    // give 1 whether or not they open anything.
    int32_t Click(std::u16string_view name)
    {
        return page().OnClick(nullptr, MakeUString(name).get(), nullptr);
    }
    // Calls the browser's listener directly, as the browser would. The row must already be in the
    // list, so a Reply with rows has to come before it.
    void Tap(int32_t index, int32_t action = BrowserAction::Tap)
    {
        QuellarPtr<> row;
        browser->items->GetAt(row, index);
        ASSERT_NE(browser->listener, nullptr);
        browser->listener->OnItemAction(browser.get(), index, QueryAs<BrowserItemInterface>(row).get(), action);
    }
    // The id serves as the last part of the path and as the name of the row.
    static QuellarPtr<FakeModelLocation> Folder(std::u16string id)
    {
        auto folder = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"tv3\\" + id, id, 1));
        // Rows with this action are opened as a place when tapped, which is what makes the history
        // grow.
        folder->clickAction = 1;
        return folder;
    }
    // Set by Start and valid until the application is stopped.
    FakeThumbLoader* vodLoader = nullptr;
};

TEST_F(VodPageTest, TheFirstVisitStartsTheLinksOwnHistoryAtTheLink)
{
    Start();
    ShowLink(u"12");
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"index", u"0"}}));
    // With a single entry at index 0 nothing lies behind or ahead, and the home place is the one
    // already shown.
    for (const char16_t* button : {u"button-back-vod.disabled", u"button-forward-vod.disabled",
             u"button-home-vod.disabled"})
        EXPECT_EQ(Property(button), u"true");
    EXPECT_EQ(vodLoader->sublocationRequests, 1);

    // Another link has a history of its own.
    Leave();
    ShowLink(u"34");
    EXPECT_EQ(History(u"34"), (Texts{{u"0", u"34"}, {u"index", u"0"}}));
    EXPECT_EQ(History(u"12"), (Texts{{u"0", u"12"}, {u"index", u"0"}}));
}

TEST_F(VodPageTest, OpeningAFolderDropsTheEntriesAheadOfTheCurrentOne)
{
    Start();
    // Index 2 of five entries leaves two places behind and two ahead, so both direction buttons
    // start enabled. Home is enabled too, because e2 is not the link 12.
    StoreHistory(5, 2);
    ShowLink(u"12");
    // The stored place is shown again.
    EXPECT_EQ(History().at(u"2"), u"e2");
    EXPECT_EQ(Property(u"button-back-vod.disabled"), u"false");
    EXPECT_EQ(Property(u"button-forward-vod.disabled"), u"false");
    EXPECT_EQ(Property(u"button-home-vod.disabled"), u"false");

    const auto other = Folder(u"x");
    const auto same = Folder(u"e2");
    Reply(492, LoaderRows({other.get(), same.get()}).get());
    // Row 0 opens x from index 2: e3 and e4 are dropped, x becomes entry 3 and the index moves
    // there, so nothing lies ahead any more.
    Tap(0);
    EXPECT_EQ(History(), (Texts{{u"0", u"e0"}, {u"1", u"e1"}, {u"2", u"e2"}, {u"3", u"x"}, {u"index", u"3"}}));
    EXPECT_EQ(Property(u"button-forward-vod.disabled"), u"true");
    EXPECT_EQ(vodLoader->sublocationRequests, 2) << "the new place is loaded";

    // Back at e2, opening e2 again keeps the place and drops what lay ahead.
    EXPECT_EQ(Click(u"button-back-vod.click"), 0);
    EXPECT_EQ(History().at(u"index"), u"2");
    // Going back loads e2 anew, so its rows have to be delivered again before one can be tapped.
    Reply(492, LoaderRows({other.get(), same.get()}).get());
    Tap(1);
    EXPECT_EQ(History(), (Texts{{u"0", u"e0"}, {u"1", u"e1"}, {u"2", u"e2"}, {u"index", u"2"}}));
}

TEST_F(VodPageTest, BackAtTheFirstAndForwardAtTheLastEntryDoNothing)
{
    Start();
    ShowLink(u"12");
    // Showing the page may itself reset the browser, so the count is taken here and just the
    // change after it matters.
    const int32_t resets = browser->resets;
    EXPECT_EQ(Click(u"button-back-vod.click"), 0);
    EXPECT_EQ(Click(u"button-forward-vod.click"), 0);
    EXPECT_EQ(browser->resets, resets) << "the page was not reloaded";
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"index", u"0"}}));

    // Adds 34 as entry 1. Back then moves the index to 0 and forward to 1 without touching the
    // entries.
    EXPECT_EQ(Click(u"gocat:34.click"), 1);
    EXPECT_EQ(Click(u"button-back-vod.click"), 0);
    EXPECT_EQ(History().at(u"index"), u"0");
    EXPECT_EQ(Property(u"button-forward-vod.disabled"), u"false");
    EXPECT_EQ(Click(u"button-forward-vod.click"), 0);
    EXPECT_EQ(History().at(u"index"), u"1");
    EXPECT_EQ(Property(u"button-home-vod.disabled"), u"false");
    // Home does not jump to entry 0. It opens the link as a new place, so 12 is stored a second
    // time as entry 2.
    EXPECT_EQ(Click(u"button-home-vod.click"), 0);
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"1", u"34"}, {u"2", u"12"}, {u"index", u"2"}}));
}

TEST_F(VodPageTest, ALongHistoryKeepsItsLastThirtyPlacesAtDeactivation)
{
    const struct {
        int32_t index;
        std::u16string kept;
    } cases[] = {{33, u"28"}, {2, u"0"}};
    for (const auto& c : cases) {
        Start();
        StoreHistory(35, c.index);
        ShowLink(u"12");
        // The trimming happens when the page is left, so the history is read after this.
        Leave();
        const Texts history = History();
        // Thirty entries and the "index" key make 31.
        EXPECT_EQ(history.size(), 31u) << c.index;
        EXPECT_EQ(history.at(u"0"), u"e5") << c.index;
        EXPECT_EQ(history.at(u"29"), u"e34") << c.index;
        EXPECT_EQ(history.at(u"index"), c.kept) << c.index;
        // Each case needs a new application, or it would begin with the history and the page of
        // the case before.
        StopApp();
    }
}

TEST_F(VodPageTest, AStoredHistoryThatDoesNotParseStartsAgainAtTheLink)
{
    const struct {
        const char* what;
        std::u16string index;
        bool numberEntry;
    } cases[] = {{"index not a number", u"two", false}, {"index past the entries", u"3", false},
        {"an entry not a text", u"0", true}};
    // Each case starts from three good entries and spoils one thing. Index 3 is just past the last
    // entry, 2. In the third case the current entry 0 is good and entry 1 is a number, which shows
    // that one bad entry drops the whole history.
    for (const auto& c : cases) {
        Start();
        StoreHistory(3, 0);
        QuellarPtr<> stored;
        const auto history = QueryAs<BankInterface>(SetBank()->Get(stored, MakeUString(HistoryKey(u"12")).get()));
        history->Set(MakeUString(u"index").get(), MakeUString(c.index).get());
        if (c.numberEntry) {
            auto number = Create<QuellarInt>();
            history->Set(MakeUString(u"1").get(), number.get());
        }
        ShowLink(u"12");
        EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"index", u"0"}})) << c.what;
        EXPECT_TRUE(LoggedLine(u"VOD: history history:tv3/12 does not parse: dropped")) << c.what;
        StopApp();
    }
}

TEST_F(VodPageTest, TheMainIndicatorWaitsTwoSecondsAndStaysOffWhenLoadingEndsSooner)
{
    Start();
    // Set before the page is shown, so that the loader reports work in progress from the start of
    // the visit.
    vodLoader->busy = 1;
    ShowLink(u"12");
    Pump(1999);
    EXPECT_NE(Property(u"loading_vod.state"), u"loading_on");
    // The indicator comes on exactly at 2000 ms, as 1999 and 1 add up to.
    Pump(1);
    EXPECT_EQ(Property(u"loading_vod.state"), u"loading_on");

    Leave();
    EXPECT_EQ(Property(u"loading_vod.state"), u"loading_off");
    ShowLink(u"12");
    Pump(1000);
    const auto a = Folder(u"a");
    Reply(492, LoaderRows({a.get()}).get());
    // The reply came after 1000 ms. Waiting until 3000 ms goes well past the delay, so the
    // indicator was called off and not merely late.
    Pump(2000);
    EXPECT_EQ(Property(u"loading_vod.state"), u"loading_off");
    // Rows are shown and the page's picture request runs.
    EXPECT_EQ(Property(u"loading_vod2.state"), u"loading_on");
}

TEST_F(VodPageTest, PlayingByIdentifierStartsAtTheGivenPositionOnce)
{
    Start();
    const QuellarPtr<StartSeekProbe> playback(new StartSeekProbe);
    // The probe reads the property through its host, so the host must be set before the page can
    // be activated.
    playback->SetHost(app);
    app->SetPageView(TVScreen::Playback, playback.get());
    ShowLink(u"12");
    // Sends event 796 with the word "play", the identifier and the start position, in that order.
    // The answer 0 means the page took the request, and 1 that it left it alone.
    const auto request = [&](std::u16string_view id) {
        auto values = Create<QuellarSmartArray>();
        values->Add(MakeUString(u"play").get());
        values->Add(MakeUString(id).get());
        auto start = Create<QuellarInt64>();
        start->Set(90'000'000);
        values->Add(start.get());
        return app->OnEvent(796, values.get(), 0);
    };
    EXPECT_EQ(request(u"b"), 1) << "without rows the request is left to the application";
    const auto a = Channel(u"a");
    const auto b = Channel(u"b");
    Reply(492, LoaderRows({a.get(), b.get()}).get());
    // Once rows are there, an unknown identifier is still taken by the page, but the screen stays
    // as it is.
    EXPECT_EQ(request(u"x"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Vod);
    EXPECT_EQ(request(u"b"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    // The position is divided by 10,000 on its way to the playback page: 90,000,000 becomes 9000.
    EXPECT_EQ(playback->startSeek, 9000);
    // The property is gone after the page was shown, so a later playback does not start at this
    // position again.
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"startSeek").get(), -1), -1);
    EXPECT_EQ(Property(u"playbackID"), u"b");
}

TEST_F(VodPageTest, ACatalogueLinkNeedsItsClickSuffix)
{
    Start();
    ShowLink(u"12");
    // All these clicks answer 1, so the history has to show which of them opened a place. A link
    // without the suffix and a suffix without a link both leave it unchanged.
    EXPECT_EQ(Click(u"gocat:12"), 1);
    EXPECT_EQ(Click(u"gocat:.click"), 1);
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"index", u"0"}}));
    EXPECT_EQ(Click(u"gocat:12.click"), 1);
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"index", u"0"}})) << "12 is the current place";
    EXPECT_EQ(Click(u"gocat:77.click"), 1);
    EXPECT_EQ(History(), (Texts{{u"0", u"12"}, {u"1", u"77"}, {u"index", u"1"}}));
    // One request came from showing the page and one from each complete link. Opening the current
    // place again therefore loads it anew, although it adds no entry.
    EXPECT_EQ(vodLoader->sublocationRequests, 3);
}

TEST_F(VodPageTest, TheRowLastSelectedIsRememberedAndPlayedRowsGoToPlayback)
{
    Start();
    ShowLink(u"12");
    const auto a = Channel(u"a");
    const auto b = Channel(u"b");
    Reply(492, LoaderRows({a.get(), b.get()}).get());
    // Without a stored "locationID" the first row is selected.
    EXPECT_EQ(browser->current, 0);
    Tap(1, BrowserAction::Activated);
    EXPECT_EQ(History().at(u"locationID"), u"b");

    // The next visit selects it again.
    Leave();
    ShowLink(u"12");
    Reply(492, LoaderRows({a.get(), b.get()}).get());
    // The rows are the same as on the first visit, so the stored "b" is what moves the selection
    // from row 0 to row 1.
    EXPECT_EQ(browser->current, 1);

    Tap(0, BrowserAction::Play);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    EXPECT_EQ(Property(u"playbackID"), u"a");
    EXPECT_EQ(History().at(u"locationID"), u"b") << "playing does not select";
}

TEST_F(VodPageTest, RepliesOfAnEarlierVisitAreIgnored)
{
    Start();
    ShowLink(u"12");
    // Taken before the page is left, because the next visit replaces the token. An event with the
    // old one must not fill the list, even though it names the same link.
    const int32_t earlier = vodLoader->tokens[1];
    Leave();
    ShowLink(u"12");
    const auto a = Channel(u"a");
    app->HandleEvent(LoaderEvent(492, LoaderRows({a.get()}).get(), earlier).get());
    EXPECT_EQ(browser->RowCount(), 0);
    Reply(492, LoaderRows({a.get()}).get());
    EXPECT_EQ(browser->RowCount(), 1);
}

// A run that starts on this page (its last page): the start click comes with the first reply
// and leaves the page on screen, so the reply still fills the list.
TEST_F(VodPageTest, TheFirstReplyOfARunIsShownWhenTheStartClickLeavesThePageOnScreen)
{
    // Has to be cleared before Start, so that the application comes up with its start click still
    // ahead.
    pastStartClick = false;
    Start();
    ShowLink(u"12");
    const auto a = Channel(u"a");
    Reply(492, LoaderRows({a.get()}).get());
    EXPECT_EQ(app->FireOnStart(), 0) << "the start click went with that reply";
    EXPECT_EQ(browser->RowCount(), 1);
    EXPECT_EQ(Property(u"vod-name-main.text"), u"TVSet-3");
}

TEST_F(VodPageTest, AReplyShowsTheCataloguesNameAndRowUpdatesRedrawWhilePicturesAreComing)
{
    const struct {
        int32_t stateCode;
        bool redrawn;
    } cases[] = {{3, true}, {7, true}, {8, false}};
    // Codes 3 and 7 stand for rows whose picture is still coming and lead to a redraw, code 8 does
    // not. The update carries the location b itself, which the page finds again as row 1.
    for (const auto& c : cases) {
        Start();
        ShowLink(u"12");
        const auto a = Channel(u"a");
        const auto b = Channel(u"b");
        Reply(492, LoaderRows({a.get(), b.get()}).get());
        EXPECT_EQ(Property(u"vod-name-main.text"), u"TVSet-3");
        b->stateCode = c.stateCode;
        Reply(445, b.get());
        EXPECT_EQ(browser->refreshed, c.redrawn ? std::vector<int32_t>{1} : std::vector<int32_t>{}) << c.stateCode;
        StopApp();
    }
}

TEST_F(VodPageTest, AContentRefreshDropsTheRowsAndAsksForTheCatalogueAgain)
{
    Start();
    ShowLink(u"12");
    const auto a = Channel(u"a");
    Reply(492, LoaderRows({a.get()}).get());
    // A key event of that id is no refresh.
    app->OnEvent(772, Pressed(true).get(), 0);
    EXPECT_EQ(vodLoader->sublocationRequests, 1);
    app->OnEvent(772, nullptr, 0);
    EXPECT_EQ(vodLoader->sublocationRequests, 2);
    EXPECT_TRUE(LoggedLine(u"VOD: EUpdatePlaylist"));
    app->OnEvent(797, nullptr, 0);
    EXPECT_EQ(browser->RowCount(), 0) << "the rows are gone until the reply";
}

// The catalogue keeps the name of the last place it listed: a place that fails is named as the
// row or link the user opened it by, and not at all when the history's buttons led there.
TEST_F(VodPageTest, AFolderThatCannotBeListedIsNamedAsTheUserOpenedIt)
{
    Start();
    const std::u16string cause(TextOf(Translated("CatalogueUnreadable").get()));
    // Collects the texts of the folder error boxes from the log, oldest first. Each line is cut
    // after the title and before the last " (answered ", so a text that contains those words
    // itself is not cut short.
    const auto folderBoxes = [this] {
        std::vector<std::u16string> texts;
        const std::u16string start = u"Message box \"" + std::u16string(TextOf(Translated("FolderErr").get())) + u"\": ";
        for (const std::u16string& line : Logged()) {
            if (line.starts_with(start))
                texts.push_back(line.substr(start.size(), line.rfind(u" (answered ") - start.size()));
        }
        return texts;
    };
    ShowLink(u"12", u"Films");
    // A reply without rows stands for a place that could not be listed.
    Reply(492, nullptr);
    EXPECT_EQ(folderBoxes(), std::vector<std::u16string>{u"\"Films\": " + cause});

    Leave();
    ShowLink(u"12", u"Films");
    auto drama = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"tv3\\drama", u"Drama", 1));
    drama->clickAction = 1;
    Reply(492, LoaderRows({drama.get()}).get());
    EXPECT_EQ(Property(u"vod-name-main.text"), u"TVSet-3");
    // The row's name "Drama" goes along with the opened place, so the next failure is reported
    // under it and not under the link's name.
    Tap(0);
    Reply(492, nullptr);
    EXPECT_EQ(folderBoxes().back(), u"\"Drama\": " + cause);

    // The history stores no names, so after going back the box holds the cause alone.
    EXPECT_EQ(Click(u"button-back-vod.click"), 0);
    Reply(492, nullptr);
    EXPECT_EQ(folderBoxes().back(), cause);
    // Home opens the link itself, whose name is still known from ShowLink.
    EXPECT_EQ(Click(u"button-home-vod.click"), 0);
    Reply(492, nullptr);
    EXPECT_EQ(folderBoxes().back(), u"\"Films\": " + cause);
    // Four failed replies, one box each: no failure was reported twice.
    EXPECT_EQ(folderBoxes().size(), 4u);
}

TEST_F(VodPageTest, InTheBackgroundNothingIsRequestedUntilTheFocusComesBack)
{
    Start();
    // Event 167 sends the application to the background and 166 brings the focus back. The page is
    // shown in between, yet its request waits and is then sent once.
    app->OnEvent(167, nullptr, 0);
    ShowLink(u"12");
    EXPECT_EQ(vodLoader->sublocationRequests, 0);
    EXPECT_EQ(vodLoader->pictureRequests, 0);
    app->OnEvent(166, nullptr, 0);
    EXPECT_EQ(vodLoader->sublocationRequests, 1);
}

} // namespace
