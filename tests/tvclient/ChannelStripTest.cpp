/*
 * Drives the playback page by setting properties, delivering events and calling the strip's
 * listener, then reads the outcome from page properties and from what the fake player, loader and
 * OSD filter recorded. A test that needs the strip calls AddStrip before StartWith, and starts a
 * channel with PlayOpened afterwards. Two channels matter at any time: the playing one, in
 * playbackID, and the one shown in the panel, in locationID2. Preview clicks and strip focus move
 * the shown channel, while the channel clicks, the play button and a tap on a strip entry change
 * the playing one.
 */
#include "tests/tvclient/PageFixture.h"
#include "tests/tvclient/PlaybackFakes.h"
#include "tests/tvclient/PlaybackFixture.h"
#include "tests/support/TestModule.h"

#include "kernel/geometry/ImageSurfaceInterface.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The playback page with the channels A, B and C, and on request the channel strip in its OSD.
class ChannelStripTest : public PlaybackFixture {
protected:
    // The skin holds the controls until the fixture lets it go with the services object.
    void TearDown() override
    {
        strip = {};
        osd = {};
        PlaybackFixture::TearDown();
    }

    // The OSD control "video-osd" holding the strip "osd-browser-logos"; before the skin loads.
    void AddStrip()
    {
        // The strip becomes a child of the OSD and the OSD a child of the skin's main control, so
        // the page can find both by name. The rectangle is 40 high.
        osd = MakeControl<FakeMainControl>();
        osd->controlView()->SetName(MakeUString(u"video-osd").get());
        strip = MakeControl<FakeBrowserControl>();
        strip->SetName(MakeUString(u"osd-browser-logos").get());
        const Rect rect {0, 200, 320, 240};
        strip->controlView()->SetRect(&rect, 0);
        QueryAs<ChildListInterface>(osd.view())->AddChild(strip.view(), 0, 0, 1, nullptr);
        QueryAs<ChildListInterface>(FakeSkinSettings::Skin()->main.view())->AddChild(osd.view(), 0, 0, 1, nullptr);
    }

    // Channel `index` plays and its stream has opened.
    void PlayOpened(size_t index)
    {
        // Play comes first because the opened event has to carry the token of the open it answers.
        Play(index);
        Deliver(Opened(OpenToken()).get());
    }

    // Sets the channel from which the next preview click starts.
    void ShowInPanel(std::u16string_view id)
    {
        app->SetPropertyString(nullptr, u"locationID2", MakeUString(id).get(), 1);
    }
    // A click is a property set with a null value.
    void Click(const char16_t* name) { app->SetPropertyString(nullptr, name, nullptr, 0); }
    int32_t Int(const char16_t* name) { return app->GetPropertyInt(MakeUString(name).get(), -1); }

    // Stands in for the strip control reporting an action. It needs a listener, which the page
    // attaches when the stream has opened; a failed assertion here leaves this helper, not the
    // calling test.
    void ActOnStripEntry(int32_t index, int32_t action)
    {
        ASSERT_NE(strip->listener, nullptr);
        QuellarPtr<> row;
        strip->items->GetAt(row, index);
        strip->listener->OnItemAction(strip.get(), index, QueryAs<BrowserItemInterface>(row).get(), action);
    }

    // Returns the row object the model itself holds, so a change made to it is what the panel
    // reads later.
    QuellarPtr<BrowserItemInterface> ModelRow(size_t index)
    {
        QuellarPtr<QuellarSmartArray> rows;
        TVBrowserModel::Of(model_.get())->GetRows(rows, false);
        QuellarPtr<> row;
        return QueryAs<BrowserItemInterface>(rows->GetAt(row, static_cast<int32_t>(index)));
    }

    HeldControl<FakeMainControl> osd;
    HeldControl<FakeBrowserControl> strip;
};

TEST_F(ChannelStripTest, ThePreviewKeysWalkTheChannelsAndWrapAroundBothEnds)
{
    StartWith(Rect {0, 0, 320, 240});
    PlayOpened(2);
    // With three channels, down from C wraps to A and up from A wraps to C. The unknown id "x" has
    // no neighbours, so up takes the last channel and down the first.
    struct Case {
        const char16_t* from;
        const char16_t* click;
        const char16_t* shown;
    } cases[] = {{u"C", u"preview-down.click", u"A"}, {u"A", u"preview-up.click", u"C"},
        {u"B", u"preview-down.click", u"C"}, {u"x", u"preview-up.click", u"C"}, {u"x", u"preview-down.click", u"A"}};
    for (const Case& c : cases) {
        ShowInPanel(c.from);
        Click(c.click);
        // The position in the table, worked out from the element's address, labels a failing case.
        const size_t at = static_cast<size_t>(&c - cases);
        EXPECT_EQ(Property(u"locationID2"), c.shown) << at;
        EXPECT_EQ(Property(u"current-channel.text"), c.shown) << at;
        // The button is disabled exactly when the shown channel is C, the one playing. The string
        // view makes this a comparison of text, not of pointers.
        EXPECT_EQ(Property(u"button-play.disabled"), c.shown == std::u16string_view(u"C") ? u"true" : u"false") << at;
    }
    EXPECT_EQ(player().opens.size(), 1u) << "looking at a channel does not play it";
}

TEST_F(ChannelStripTest, TheChannelKeysAndThePlayButtonSwitchTheStreamOnThePage)
{
    StartWith(Rect {0, 0, 320, 240});
    PlayOpened(2);
    const size_t history = app->historyDepth();
    Click(u"p-down.click");
    ASSERT_EQ(player().opens.size(), 2u);
    // Compares the beginning alone, since a query follows the channel's address.
    EXPECT_TRUE(player().opens.back().url.starts_with(u"http://127.0.0.1/A?"));
    EXPECT_EQ(Property(u"playbackID"), u"A");
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    EXPECT_EQ(app->historyDepth(), history) << "the page reopens in place";

    Click(u"p-up.click");
    ASSERT_EQ(player().opens.size(), 3u);
    EXPECT_EQ(Property(u"playbackID"), u"C");

    // The play button plays the shown channel, and nothing while it is the playing one.
    Click(u"button-play.click");
    EXPECT_EQ(player().opens.size(), 3u);
    // Up from the playing C shows B without opening it; the play button then makes the fourth
    // open.
    Click(u"preview-up.click");
    Click(u"button-play.click");
    ASSERT_EQ(player().opens.size(), 4u);
    EXPECT_EQ(Property(u"playbackID"), u"B");

    // A single step back reaches the list although the stream was switched three times, as the
    // switches added no history.
    app->GoBack();
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
}

TEST_F(ChannelStripTest, AChannelSwitchStartsAtTheBeginning)
{
    StartWith(Rect {0, 0, 320, 240});
    // The first stream uses up this start position with one seek. The second value, set before the
    // switch, must not cause another, so the count stays at one.
    app->SetPropertyInt(MakeUString(u"startSeek").get(), 90000, 1);
    PlayOpened(2);
    ASSERT_EQ(player().seeks.size(), 1u);
    app->SetPropertyInt(MakeUString(u"startSeek").get(), 5000, 1);
    Click(u"p-down.click");
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(player().seeks.size(), 1u);
    EXPECT_EQ(Property(u"startSeek2"), u"<null>");
}

TEST_F(ChannelStripTest, TheStripHoldsTheChannelsOnceTheStreamOpenedAndLetsGoOnLeaving)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    // Opening alone does not attach the strip; the opened event does.
    Play(1);
    EXPECT_EQ(strip->listener, nullptr);
    Deliver(Opened(OpenToken()).get());
    EXPECT_NE(strip->listener, nullptr);
    EXPECT_EQ(strip->RowCount(), 3);
    EXPECT_EQ(strip->current, 1);
    Rect rect {};
    strip->controlView()->GetRect(&rect);
    // The margin is twice the strip's height, taken from its current rectangle so that the check
    // follows any layout change. A strip 40 high gives 80.
    EXPECT_EQ(strip->margin, 2 * (rect.bottom - rect.top));

    app->GoBack();
    // Leaving the page must detach the listener and empty the rows, or the strip would go on
    // referring to a page that is gone.
    EXPECT_EQ(strip->listener, nullptr);
    EXPECT_EQ(strip->RowCount(), 0);
}

TEST_F(ChannelStripTest, TheModelsRepliesRefillTheStripAndRedrawTheShownChannel)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    FakeThumbLoader* loader = FakeThumbLoader::last;
    // The skin's one-time start click takes the first reply of a run; this test is past it.
    app->FireOnStart();
    PlayOpened(0);
    EXPECT_EQ(loader->sublocationRequests, 2) << "one for the test's rows, one for the strip";
    EXPECT_EQ(Property(u"loading2.state"), u"loading_on");
    ASSERT_EQ(strip->RowCount(), 3);

    QuellarPtr<FakeModelLocation> d(new FakeModelLocation(u"D"));
    d->clickAction = 2;
    d->playUrl = u"http://127.0.0.1/D";
    const auto rows = LoaderRows({channels_[0].get(), channels_[1].get(), channels_[2].get(), d.get()});
    // A token one below the current one marks a reply to an earlier request. It is dropped,
    // although its rows would have made four.
    Deliver(LoaderEvent(492, rows.get(), loader->tokens[1] - 1).get());
    EXPECT_EQ(strip->RowCount(), 3) << "an outdated list";
    loader->pictureAnswer = 1;
    Deliver(LoaderEvent(492, rows.get(), loader->tokens[1]).get());
    // The new list adds D at the end, so the playing channel keeps row 0 as the current one.
    EXPECT_EQ(strip->RowCount(), 4);
    EXPECT_EQ(strip->current, 0);

    // The shown channel's pictures arrived: its row is drawn again and the panel shows them.
    channels_[0]->icon = Create<ImageSurfaceInterface>();
    ASSERT_EQ(channels_[0]->icon->Create(40, 30, 0, nullptr, 0), 0);
    // Picture events carry the first token, list replies the second. The view passed along tells
    // which row to redraw.
    Deliver(LoaderEvent(445, channels_[0]->mainView(), loader->tokens[0]).get());
    EXPECT_EQ(strip->refreshed, std::vector<int32_t> {0});
    QuellarPtr<> shown;
    EXPECT_TRUE(app->GetProperty(shown, nullptr, MakeUString(u"thumbnail-logo.image").get()));
    EXPECT_EQ(Property(u"loading2.state"), u"loading_off");
}

TEST_F(ChannelStripTest, AnAgedCatalogueIsFetchedAgainOnTheIdleTick)
{
    StartWith(Rect {0, 0, 320, 240});
    FakeThumbLoader* loader = FakeThumbLoader::last;
    PlayOpened(0);
    EXPECT_EQ(loader->lastAllowCache, 1) << "the strip's first list may come from the cache";
    const auto rows = LoaderRows({channels_[0].get(), channels_[1].get(), channels_[2].get()});
    // Each list reply brings the catalogue's check; a fetch again brings the next reply.
    struct Step {
        int32_t changes; // 0: the catalogue has aged
        int32_t requests;
    } steps[] = {{0, 1}, {1, 0}};
    for (const Step& step : steps) {
        // Set before the reply is delivered, because the page takes the check over together with
        // the list.
        catalogue_->updateCheck = QuellarPtr<>(static_cast<CatalogueUpdateCheckInterface*>(new FakeUpdateCheck(step.changes)));
        // The token is read again in each round, as the fetch of the round before may have
        // replaced it.
        Deliver(LoaderEvent(492, rows.get(), loader->tokens[1]).get());
        // Counted after the reply, so the difference covers the idle tick alone: one request for
        // an aged catalogue, none for one that reports a change.
        const int32_t before = loader->sublocationRequests;
        QuellarPtr<MediaEventInterface> tick;
        Deliver(app->eventFactory()->Event447(tick).get());
        EXPECT_EQ(loader->sublocationRequests, before + step.requests) << step.changes;
        if (step.requests > 0) {
            EXPECT_EQ(loader->lastAllowCache, 0) << "an aged catalogue is fetched past the cache";
        }
    }
}

TEST_F(ChannelStripTest, ActivatingAStripEntrySwitchesOnlyToAnotherChannel)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    PlayOpened(2);
    // Row 2 is the playing channel C, so none of the three actions may open it again.
    for (const int32_t action : {BrowserAction::Tap, BrowserAction::Info, BrowserAction::Play})
        ActOnStripEntry(2, action);
    EXPECT_EQ(player().opens.size(), 1u);
    ActOnStripEntry(0, BrowserAction::Tap);
    ASSERT_EQ(player().opens.size(), 2u);
    EXPECT_TRUE(player().opens.back().url.starts_with(u"http://127.0.0.1/A?"));
    EXPECT_EQ(Property(u"playbackID"), u"A");
}

TEST_F(ChannelStripTest, PicturesAreFetchedOnlyWhereTheStripFocusRests)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    FakeThumbLoader* loader = FakeThumbLoader::last;
    // Nothing is ever outstanding, so each load step may ask.
    loader->pictureAnswer = 1;
    PlayOpened(0);
    EXPECT_FALSE(loader->scheduled.empty()) << "the playing channel's own pictures";
    // Drops the playing channel's own request, leaving the list to what the strip focus causes.
    loader->scheduled.clear();

    ActOnStripEntry(1, BrowserAction::Activated);
    EXPECT_EQ(Property(u"current-channel.text"), u"B");
    // B is left after 150 of the 200 ms a focus has to rest, so its pictures are never asked for.
    // The move to C starts the wait anew: nothing after 199 ms, one request at 200, and no repeat
    // during the next 500. The panel's text, in contrast, changes at once.
    Pump(150);
    ActOnStripEntry(2, BrowserAction::Activated);
    EXPECT_EQ(Property(u"locationID2"), u"C");
    EXPECT_EQ(Property(u"button-play.disabled"), u"false");
    Pump(199);
    EXPECT_TRUE(loader->scheduled.empty());
    Pump(1);
    EXPECT_EQ(loader->scheduled, std::vector<std::u16string> {u"C"});
    Pump(500);
    EXPECT_EQ(loader->scheduled, std::vector<std::u16string> {u"C"});

    // Resting again on the shown entry changes nothing.
    ActOnStripEntry(2, BrowserAction::Activated);
    Pump(200);
    EXPECT_EQ(loader->scheduled.size(), 1u);
}

TEST_F(ChannelStripTest, TheInformationPanelShowsADecoratedLogoAndTheRunningProgramme)
{
    StartWith(Rect {0, 0, 320, 240});
    channels_[0]->icon = Create<ImageSurfaceInterface>();
    ASSERT_EQ(channels_[0]->icon->Create(40, 30, 0, nullptr, 0), 0);
    channels_[0]->cast = u"unused for a channel";
    PlayOpened(0);
    QuellarPtr<> shown;
    const auto logo = QueryAs<ImageSurfaceInterface>(
        app->GetProperty(shown, nullptr, MakeUString(u"thumbnail-logo.image").get()));
    ASSERT_TRUE(logo);
    // The 40 by 30 logo comes back 8 larger in both directions, which shows that the panel holds a
    // decorated copy and not the channel's own image.
    EXPECT_EQ(logo->GetWidth(), 48);
    EXPECT_EQ(logo->GetHeight(), 38);
    EXPECT_EQ(Property(u"current-channel.text"), u"A");
    EXPECT_EQ(Property(u"current-channel-program1.text"), u"");
    // Only the shown channel keeps its preview picture.
    EXPECT_TRUE(channels_[0]->resets.empty());
    EXPECT_FALSE(channels_[1]->resets.empty());

    struct Case {
        // A progress of 16384 against a duration of 65536 is a quarter of the programme. Without
        // progress the bar is off and both values keep what was there before.
        int32_t progress;
        const char16_t* state;
        int32_t duration, position;
    } cases[] = {{BrowserItemInterface::kNoProgress, u"off", 7, 8}, {16384, u"on", 65536, 16384}};
    for (const Case& c : cases) {
        ModelRow(1)->SetProgress(&c.progress);
        // 7 and 8 are marks no real progress would give; finding them again proves that the page
        // wrote nothing.
        app->SetPropertyInt(MakeUString(u"progress.duration").get(), 7, 1);
        app->SetPropertyInt(MakeUString(u"progress.position").get(), 8, 1);
        // Going back to A first makes the click move to B in both rounds, so the panel is filled
        // afresh from the changed row.
        ShowInPanel(u"A");
        Click(u"preview-down.click");
        EXPECT_EQ(Property(u"current-channel.text"), u"B");
        EXPECT_EQ(Property(u"progress-epg.state"), c.state) << c.progress;
        EXPECT_EQ(Int(u"progress.duration"), c.duration) << c.progress;
        EXPECT_EQ(Int(u"progress.position"), c.position) << c.progress;
        EXPECT_FALSE(app->GetProperty(shown, nullptr, MakeUString(u"thumbnail-logo.image").get())) << "B has no logo";
    }
}

// The same with an OSD filter that records which panels the page shows.
class ChannelStripKeysTest : public ChannelStripTest {
protected:
    // The fake filter must be registered before the services start, so that the page gets it when
    // it asks for the interface.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ChannelStripTest::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(MobileOSDFilterInterface::kId, &MakeObject<FakeOSDFilter>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    // Refers to the filter created last, so it may be called only after the page has made one.
    FakeOSDFilter& osdFilter() { return *FakeOSDFilter::last; }
};

// The strip moves its focus with the arrows itself; on a stream that cannot seek the page only
// brings up the preview panel, and Return there plays the channel the strip shows.
TEST_F(ChannelStripKeysTest, WithAStripTheArrowsBringUpThePreviewAndReturnPlaysTheShownChannel)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    PlayOpened(0);
    osdFilter().shown = {u"preview-up", u"preview-down"};
    // Both arrows bring up the same panel and leave the shown channel at A. The recorded calls are
    // cleared in each round because they accumulate.
    for (const int32_t key : {147, 148}) {
        osdFilter().showCalls.clear();
        Key(key);
        EXPECT_EQ(Property(u"locationID2"), u"A") << key;
        EXPECT_EQ(osdFilter().showCalls, std::vector<std::u16string> {u"osd-pip"}) << key;
    }
    ASSERT_TRUE(osdFilter().shown.count(u"osd-pip"));
    Key(151);
    EXPECT_EQ(player().opens.size(), 1u) << "the strip shows the playing channel";
    // Moves the strip's focus to B, which changes the shown channel and so gives Return something
    // to play.
    ActOnStripEntry(1, BrowserAction::Activated);
    Key(151);
    ASSERT_EQ(player().opens.size(), 2u);
    EXPECT_EQ(Property(u"playbackID"), u"B");
}

// While the OSD takes the keys (its strip has the focus), the arrows and Return go to it, pressed
// and released, and the page never sees them as keys nobody took.
TEST_F(ChannelStripKeysTest, TheOSDGetsTheKeysFirstAndThePageOnlyThoseItLeaves)
{
    AddStrip();
    StartWith(Rect {0, 0, 320, 240});
    PlayOpened(0);
    osdFilter().shown = {u"preview-up", u"preview-down"};
    osdFilter().takesKeys = true;
    // The bit doubles with each key code, 0x08 shifted left by the code minus 147: 149 gives 0x20
    // and 151 gives 0x80.
    const struct {
        int32_t code, bit;
    } keys[] = {{147, 0x08}, {148, 0x10}, {149, 0x20}, {150, 0x40}, {151, 0x80}};
    for (const auto& key : keys) {
        osdFilter().inputs.clear();
        osdFilter().showCalls.clear();
        Key(key.code);
        // The whole list is compared, so a missing release or a key delivered twice fails as well.
        EXPECT_EQ(osdFilter().inputs,
            (std::vector<FakeOSDFilter::KeyInput> {
                {-1, -1, InputEventType::KeyDown, key.bit}, {-1, -1, InputEventType::KeyUp, key.bit}}))
            << key.code;
        EXPECT_TRUE(osdFilter().showCalls.empty()) << key.code;
    }
    EXPECT_EQ(player().opens.size(), 1u);

    osdFilter().takesKeys = false;
    osdFilter().inputs.clear();
    Key(148);
    // The filter is still offered the press and the release. As it takes neither, the page acts on
    // the key itself.
    EXPECT_EQ(osdFilter().inputs.size(), 2u);
    EXPECT_EQ(osdFilter().showCalls, std::vector<std::u16string> {u"osd-pip"}) << "the page's own Right";
}

} // namespace
