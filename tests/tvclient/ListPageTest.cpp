/*
 * Checks the list page against a loader whose replies the tests deliver by hand. ShowList starts
 * the application with a recording browser and switches to the list; ReplyChannels then answers
 * with the channels a, b and c, and whatever a test does between the two meets a page without
 * rows. Results are read from skin properties, from the counters of the browser and the loader,
 * and from the recorded preview calls. Tests that start the application once per case end each
 * pass with StopApp. ListPreviewTest reuses the fixture with a channel whose pictures are
 * complete, so that its preview starts.
 */
#include "tests/tvclient/PageFixture.h"

#include "services/url/InetURLInterface.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/pages/ListPage.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

class ListPageTest : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        a = Channel(u"a");
        b = Channel(u"b");
        c = Channel(u"c");
    }
    // The reverse of SetUp: the channels are released before the base fixture takes down what they
    // were made in.
    void TearDown() override
    {
        a = b = c = nullptr;
        PageFixture::TearDown();
    }

    // Shows the list page with "locationID" naming `current` (nothing when empty).
    void ShowList(std::u16string_view current)
    {
        // The order counts: the property can be set only once the application runs, and it has to
        // be there before the page is shown and looks for its current channel.
        StartWithBrowser(u"browser-list");
        if (!current.empty())
            SetText(u"locationID", current);
        app->SwitchScreen(TVScreen::List, 0, 1);
        ASSERT_EQ(app->currentScreen(), TVScreen::List);
    }
    // The order fixes the row indices the tests use: a is 0, b is 1 and c is 2.
    void ReplyChannels() { Reply(492, LoaderRows({a.get(), b.get(), c.get()}).get()); }

    // The returned pointer is not owned. Both local references end here, so it is valid only while
    // browser->items keeps the row.
    BrowserItemInterface* Row(int32_t index)
    {
        QuellarPtr<> row;
        browser->items->GetAt(row, index);
        return QueryAs<BrowserItemInterface>(row).get();
    }
    // Plays the browser's part by calling the page's listener directly. When no listener is set,
    // the assertion ends this helper only and the test goes on.
    void Select(int32_t index, int32_t action)
    {
        ASSERT_NE(browser->listener, nullptr);
        browser->listener->OnItemAction(browser.get(), index, Row(index), action);
    }
    QuellarPtr<TVPageView> page() { return app->ScreenView(TVScreen::List); }

    QuellarPtr<FakeModelLocation> a, b, c;
};

// Follows one page through its first reply, a second activation with the same rows, and a shutdown
// while it is shown.
TEST_F(ListPageTest, TheFirstReplyShowsTheRowsAndSelectsTheCurrentChannel)
{
    ShowList(u"b");
    EXPECT_EQ(loader->sublocationRequests, 1);
    EXPECT_EQ(Property(u"loading_list.state"), u"loading_on");
    EXPECT_EQ(Property(u"button-play.disabled"), u"true");

    ReplyChannels();
    EXPECT_EQ(browser->RowCount(), 3);
    EXPECT_EQ(browser->resets, 1);
    // "locationID" names b, the second of the three rows, hence index 1.
    EXPECT_EQ(browser->current, 1);
    EXPECT_EQ(Property(u"window-title.text"), u"Quellar TV - b") << "the title names the current channel";
    Rect rect{};
    browser->controlView()->GetRect(&rect);
    // The margin follows from the browser's own height: a control 200 high gets 400.
    EXPECT_EQ(browser->margin, 2 * (rect.bottom - rect.top));
    EXPECT_EQ(Property(u"button-play.disabled"), u"false");
    EXPECT_EQ(Property(u"button-matrix.disabled"), u"false");
    EXPECT_EQ(Property(u"loading_list.state"), u"loading_off");

    // The same rows again after a new activation: the model sees no change, the page refreshes once.
    app->SwitchScreen(TVScreen::Main, 0, 1);
    // Leaving the page empties the browser and takes the page off as its listener, so no row
    // action can reach a page that is not shown.
    EXPECT_EQ(browser->RowCount(), 0);
    EXPECT_EQ(browser->listener, nullptr);
    app->SwitchScreen(TVScreen::List, 0, 1);
    // Taken after the switch, because emptying the rows counts as a reset as well; the difference
    // then belongs to the reply alone.
    const int32_t resets = browser->resets;
    ReplyChannels();
    EXPECT_EQ(browser->resets, resets + 1);
    EXPECT_EQ(browser->RowCount(), 3);

    // Shut down while the list is shown: the browser no longer knows the page.
    StopApp();
    EXPECT_EQ(browser->listener, nullptr);
}

TEST_F(ListPageTest, WithoutACurrentChannelTheFirstRowIsSelectedAndPlayStaysDisabled)
{
    ShowList(u"");
    ReplyChannels();
    // Selected in the browser is not the same as current: row 0 is selected, but "locationID"
    // names no channel, so there is nothing to play.
    EXPECT_EQ(browser->current, 0);
    EXPECT_EQ(Property(u"button-play.disabled"), u"true");
    EXPECT_EQ(Property(u"button-matrix.disabled"), u"true");
}

TEST_F(ListPageTest, TheConnectionFaultShowsOnlyWhileTheListCannotBeFetched)
{
    ShowList(u"");
    EXPECT_EQ(Property(u"connection-error.text"), u"") << "connected is no fault";
    // A reply without rows stands for a listing that failed.
    Reply(492, nullptr);
    EXPECT_EQ(Property(u"connection-error.text"), u"ConnectionError") << "a listing that failed";
    // The refresh asks for the list anew, so the rows that follow answer a new request and not the
    // failed one.
    app->OnEvent(772, Pressed(false).get(), 0);
    ReplyChannels();
    EXPECT_EQ(Property(u"connection-error.text"), u"") << "the next listing that succeeds";
}

TEST_F(ListPageTest, MovingTheSelectionMakesTheRowCurrentOnlyWhenItIsAnotherOne)
{
    ShowList(u"a");
    ReplyChannels();
    // Showing the page may already have recorded preview calls; from here on only those of the
    // move count.
    PreviewCalls().clear();

    Select(2, BrowserAction::Activated);
    EXPECT_EQ(Property(u"locationID"), u"c");
    EXPECT_EQ(Property(u"button-play.disabled"), u"false");
    EXPECT_EQ(PreviewCalls(), std::vector<std::u16string>{u"Stop"});
    // The channel that stops being current is reset once, with the value 1, while the newly chosen
    // one is left alone.
    EXPECT_EQ(a->resets, std::vector<uint32_t>{1});
    EXPECT_TRUE(c->resets.empty());

    PreviewCalls().clear();
    const int32_t requests = loader->pictureRequests;
    // Row 2 is current by now, so the same action must neither stop the preview nor ask for
    // pictures again.
    Select(2, BrowserAction::Activated);
    EXPECT_TRUE(PreviewCalls().empty());
    EXPECT_EQ(loader->pictureRequests, requests);
}

// Unlike Activated, these three actions leave "locationID" alone: b is played while a stays the
// current channel.
TEST_F(ListPageTest, AnActivatedRowIsPlayedWithoutBecomingCurrentFirst)
{
    for (const int32_t action : {BrowserAction::Tap, BrowserAction::Info, BrowserAction::Play}) {
        ShowList(u"a");
        ReplyChannels();
        Select(1, action);
        EXPECT_EQ(app->currentScreen(), TVScreen::Playback) << action;
        EXPECT_EQ(Property(u"locationID"), u"a") << action;
        StopApp();
    }
}

TEST_F(ListPageTest, ThePlayButtonPlaysTheCurrentChannelWhenThereIsOne)
{
    // No row is called x, so the click counts as handled (0) but the list stays on screen.
    ShowList(u"x");
    ReplyChannels();
    const auto play = MakeUString(u"button-play.click");
    EXPECT_EQ(page()->OnClick(nullptr, play.get(), nullptr), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);

    // No new reply is needed: the page looks up the current channel when the button is clicked,
    // not when the rows arrive.
    SetText(u"locationID", u"c");
    EXPECT_EQ(page()->OnClick(nullptr, play.get(), nullptr), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

TEST_F(ListPageTest, TheSealButtonsKeepTheListSealedOrSwitchWithoutHistory)
{
    ShowList(u"a");
    // Set to 0 first, so that the 1 found afterwards can only come from the click with the button
    // released.
    app->SetPropertyInt(MakeUString(u"sbutton-list.sealsilent").get(), 0, 1);
    page()->OnClick(nullptr, MakeUString(u"sbutton-list.seal").get(), Pressed(false).get());
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"sbutton-list.sealsilent").get(), -1), 1);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);

    const struct {
        const char16_t* name;
        int32_t screen;
    } cases[] = {{u"sbutton-main.seal", TVScreen::Main}, {u"sbutton-matrix.seal", TVScreen::Matrix}};
    // Inside this loop `c` is the case and hides the fixture's channel of that name.
    for (const auto& c : cases) {
        // Back to the list before each click, since the previous pass left it; the depth of 0
        // below shows that the click leaves no entry to return to.
        app->SwitchScreen(TVScreen::List, 1, 0);
        EXPECT_EQ(page()->OnClick(nullptr, MakeUString(c.name).get(), Pressed(true).get()), 0);
        EXPECT_EQ(app->currentScreen(), c.screen);
        EXPECT_EQ(app->historyDepth(), 0u);
    }
}

// The first indicator tells that the rows are missing, the second that requests run while rows are
// shown, so the two are checked separately.
TEST_F(ListPageTest, TheSecondIndicatorShowsRequestsWhileRowsAreShown)
{
    ShowList(u"a");
    ReplyChannels();
    // The current channel's pictures were asked for.
    EXPECT_EQ(Property(u"loading_list.state"), u"loading_off");
    EXPECT_EQ(Property(u"loading_list2.state"), u"loading_on");

    // Set before the row update: when the page then asks for the channel's pictures again, the
    // loader answers that nothing is left to do, and the indicator goes off.
    loader->pictureAnswer = 1;
    Reply(1135, a.get());
    EXPECT_EQ(Property(u"loading_list2.state"), u"loading_off");
}

TEST_F(ListPageTest, InTheBackgroundNothingIsRequestedUntilTheFocusComesBack)
{
    StartWithBrowser(u"browser-list");
    // Sent before the list is shown, so the page is activated while the application is already in
    // the background.
    app->OnEvent(167, nullptr, 0);
    app->SwitchScreen(TVScreen::List, 0, 1);
    EXPECT_EQ(loader->sublocationRequests, 0);
    EXPECT_EQ(loader->pictureRequests, 0);

    app->OnEvent(166, nullptr, 0);
    // The request held back is made once when the focus returns, not lost and not doubled.
    EXPECT_EQ(loader->sublocationRequests, 1);
}

TEST_F(ListPageTest, AContentRefreshAsksForTheListAgain)
{
    ShowList(u"a");
    ReplyChannels();
    app->OnEvent(772, Pressed(false).get(), 0);
    // One request from showing the page and one from the refresh.
    EXPECT_EQ(loader->sublocationRequests, 2);
}

TEST_F(ListPageTest, AReplyToAnEarlierActivationIsIgnored)
{
    ShowList(u"a");
    // Kept before the page is left, because the next activation works with a new token; the reply
    // below carries this old one.
    const int32_t earlier = loader->tokens[1];
    app->SwitchScreen(TVScreen::Main, 0, 1);
    app->SwitchScreen(TVScreen::List, 0, 1);
    Reply(492, LoaderRows({a.get(), b.get(), c.get()}).get(), earlier);
    EXPECT_EQ(browser->resets, 1); // the deactivation's empty rows only
    EXPECT_EQ(Property(u"loading_list.state"), u"loading_on");
}

TEST_F(ListPageTest, ARowUpdateRedrawsTheRowOnlyWhileItsPicturesAreIncomplete)
{
    // The cases sit on both sides of the border: a row with state code 5 is still redrawn, one
    // with 6 is not. The row concerned is b, hence index 1.
    const struct {
        int32_t stateCode;
        bool redrawn;
    } cases[] = {{3, true}, {5, true}, {6, false}, {8, false}};
    for (const auto& c : cases) {
        ShowList(u"a");
        ReplyChannels();
        // Set before the update is delivered, since the page decides by the state it finds at that
        // moment.
        b->stateCode = c.stateCode;
        Reply(445, b.get());
        EXPECT_EQ(browser->refreshed, c.redrawn ? std::vector<int32_t>{1} : std::vector<int32_t>{}) << c.stateCode;
        StopApp();
    }
}

TEST_F(ListPageTest, PlayingByIdentifierPlaysOnlyAKnownChannel)
{
    ShowList(u"a");
    // The request is an array of two strings, the word "play" and the identifier. A result of 1
    // means the page left the request alone, 0 that it took it.
    const auto request = [&](std::u16string_view id) {
        auto values = Create<QuellarSmartArray>();
        values->Add(MakeUString(u"play").get());
        values->Add(MakeUString(id).get());
        return app->OnEvent(796, values.get(), 0);
    };
    // Without rows the request is left to the application.
    EXPECT_EQ(request(u"b"), 1);
    ReplyChannels();
    // Once rows are there, an unknown identifier is taken as well but has no effect: the screen
    // stays the same.
    EXPECT_EQ(request(u"x"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(request(u"b"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

TEST_F(ListPageTest, TheBackKeyClosesOnlyWhenPressed)
{
    ShowList(u"a");
    // Both calls return 0, so the page takes the key either way and only the count tells pressed
    // from released.
    EXPECT_EQ(app->OnEvent(146, Pressed(false).get(), 0), 0);
    EXPECT_EQ(host->Count("CloseWindow"), 0);
    EXPECT_EQ(app->OnEvent(146, Pressed(true).get(), 0), 0);
    EXPECT_EQ(host->Count("CloseWindow"), 1);
}

TEST_F(ListPageTest, TheOpenSoftKeyActsAsTheActionKeyOnTheFocus)
{
    StartWithBrowser(u"browser-list");
    // The element joins the skin before the list is shown, so it is there when the page is
    // activated. It records its input, and the press and the release have to arrive as one key
    // down and one key up, in that order.
    auto focus = MakeControl<TestElement>();
    focus->SetName(MakeUString(u"list-focus").get());
    focus->input = [](int32_t, int32_t, int32_t, int32_t) { return 1; };
    QueryAs<ChildListInterface>(probe->main)->AddChild(focus.view(), 0, 0, 1, nullptr);
    app->SwitchScreen(TVScreen::List, 0, 1);

    EXPECT_EQ(app->OnEvent(775, Pressed(true).get(), 0), 0);
    EXPECT_EQ(app->OnEvent(775, Pressed(false).get(), 0), 0);
    EXPECT_EQ(InputTypes(*focus), (std::vector<int32_t>{InputEventType::KeyDown, InputEventType::KeyUp}));
}

TEST_F(ListPageTest, TheIdleTickFetchesTheListAgainOnlyWhenTheCatalogueIsStale)
{
    // Showing the list accounts for one request in each case. A check that gives 0 adds a second
    // one at the tick; an answer of 2, or none yet, adds nothing.
    const struct {
        int32_t changes; // -1: the check has no answer yet
        int32_t requests;
    } cases[] = {{-1, 1}, {2, 1}, {0, 2}};
    for (const auto& c : cases) {
        StartWithBrowser(u"browser-list");
        auto catalogue = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"tv", u"Channels", 4));
        catalogue->updateCheck = QuellarPtr<>(new FakeUpdateCheck(c.changes));
        // The location with its update check is put into the model before the page is shown, so
        // the rows and the later tick both refer to it.
        TVBrowserModel::FromView(probe->model())->SetLocation(catalogue.get());
        SetText(u"locationID", u"a");
        app->SwitchScreen(TVScreen::List, 0, 1);
        ReplyChannels();
        QuellarPtr<MediaEventInterface> tick;
        app->eventFactory()->Event447(tick);
        app->HandleEvent(tick.get());
        EXPECT_EQ(loader->sublocationRequests, c.requests) << c.changes;
        StopApp();
    }
}

// The live preview of the current channel starts once its pictures and the list's logos are in.
class ListPreviewTest : public ListPageTest {
protected:
    std::u16string StartPreviewOf(std::u16string_view stream)
    {
        // Stream and state are set before the application starts, so the channel is complete when
        // the reply delivers it.
        a->previewStream = stream;
        a->stateCode = 8;
        StartWithBrowser(u"browser-list");
        // Every picture is in: the loader has nothing to do.
        loader->pictureAnswer = 1;
        SetText(u"locationID", u"a");
        app->SwitchScreen(TVScreen::List, 0, 1);
        ReplyChannels();
        for (const auto& call : PreviewCalls())
            if (call.starts_with(u"Start "))
                return call.substr(6);
        return u"<none>";
    }
};

TEST_F(ListPreviewTest, TheStreamAddressCarriesTheClientsQueryValues)
{
    const std::u16string call = StartPreviewOf(u"xttpt://127.0.0.1:8080/s.xs");
    ASSERT_TRUE(call.ends_with(u" thumbnail-main.image")) << std::string(call.begin(), call.end());
    const std::u16string address = call.substr(0, call.size() - 21);
    QuellarPtr<> made;
    ProcessServices()->CreateInstanceByName(made, URLInterface::kId, "InetURL");
    const auto url = QueryAs<InetURLInterface>(made);
    ASSERT_EQ(url->Parse(MakeUString(address).get()), 0);
    UStringPtr host, brand, platform, comment;
    EXPECT_EQ(TextOf(url->GetHost(host).get()), u"127.0.0.1");
    EXPECT_EQ(TextOf(url->GetQueryParam(brand, MakeUString(u"brand").get()).get()), u"QuellarWM");
    // The expected value comes from the class the client itself provides, so the test holds for
    // whichever platform it runs as. The digits are ASCII and can be widened one by one.
    const std::string platformClass = std::to_string(Create<TVClassInterface>()->GetPlatformClass());
    EXPECT_EQ(TextOf(url->GetQueryParam(platform, MakeUString(u"platformid").get()).get()),
        std::u16string(platformClass.begin(), platformClass.end()));
    url->GetQueryParam(comment, MakeUString(u"comment").get());
    EXPECT_TRUE(TextOf(comment.get()).starts_with(u"View: Browser. "));
    // The comment contains spaces once it is read back, so finding none in the address shows that
    // the value was escaped.
    EXPECT_EQ(address.find(u' '), std::u16string::npos);
}

TEST_F(ListPreviewTest, AnAddressThatDoesNotParseIsOpenedUnchanged)
{
    // No query values are added here, and the text keeps its spaces, where the address that parses
    // has none.
    EXPECT_EQ(StartPreviewOf(u"not an address"), u"not an address thumbnail-main.image");
}

TEST_F(ListPreviewTest, ANewStreamAddressStopsTheOpenPreviewFirst)
{
    StartPreviewOf(u"xttpt://127.0.0.1:8080/s.xs");
    // Drops the calls of the first start, so index 0 below is the first reaction to the changed
    // address.
    PreviewCalls().clear();
    a->previewStream = u"xttpt://127.0.0.1:8080/t.xs";
    Reply(1135, a.get());
    // Guards the two index accesses that follow. More calls may come after them; only the order of
    // the first two is fixed.
    ASSERT_GE(PreviewCalls().size(), 2u);
    EXPECT_EQ(PreviewCalls()[0], u"Halt");
    EXPECT_EQ(PreviewCalls()[1], u"Stop");
}

} // namespace
