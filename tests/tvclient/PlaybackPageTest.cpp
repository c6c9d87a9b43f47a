#include "tests/tvclient/PlaybackFixture.h"

#include "kernel/text/StringFunctions.h"
#include "tvclient/model/TVBrowserModel.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

class PlaybackPageTest : public PlaybackFixture { };

TEST_F(PlaybackPageTest, ActivatingTwiceBuildsOneChainAndOpensTheChannelAgain)
{
    StartWith(Rect{0, 0, 320, 240});
    app->SetPropertyInt(MakeUString(u"volume.position").get(), 40, 1);
    Play(1);
    ASSERT_EQ(FakePlayer::made, 1);
    const QuellarPtr<> osdFilter = player().osdFilter;
    EXPECT_TRUE(osdFilter);
    EXPECT_TRUE(player().resizer);
    EXPECT_EQ(player().listener.get(), host->delegate.get());
    EXPECT_EQ(player().videoFilters.back(), 1) << "the brightness filter";
    EXPECT_EQ(player().volumes, std::vector<int32_t>{40});
    ASSERT_EQ(player().opens.size(), 1u);
    const int closes = player().closes;

    app->GoBack();
    Play(1);
    EXPECT_EQ(FakePlayer::made, 1);
    EXPECT_EQ(player().osdFilter.get(), osdFilter.get());
    ASSERT_EQ(player().opens.size(), 2u);
    EXPECT_GT(player().closes, closes);
    EXPECT_TRUE(player().opens[1].url.starts_with(u"http://127.0.0.1/B?"));
    EXPECT_NE(player().opens[1].token, player().opens[0].token);
    EXPECT_EQ(Property(u"locationID2"), u"B");
}

TEST_F(PlaybackPageTest, TheStreamURLCarriesTheBrandPlatformAndDeviceTextInOrder)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    const std::u16string url = player().opens.back().url;
    EXPECT_TRUE(url.starts_with(u"http://127.0.0.1/A?brand=QuellarWM&platformid=7&comment="));
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    EXPECT_EQ(Property(u"coverage-show.state"), u"coverage-show-on");
}

TEST_F(PlaybackPageTest, AURLThatDoesNotParseIsSentUnchanged)
{
    StartWith(Rect{0, 0, 320, 240});
    channels_[0]->playUrl = u"%%not a url";
    Play(0);
    EXPECT_EQ(player().opens.back().url, u"%%not a url");
}

TEST_F(PlaybackPageTest, TheStartPositionMovesAndIsSoughtOnceTheStreamOpened)
{
    StartWith(Rect{0, 0, 320, 240});
    app->SetPropertyInt(MakeUString(u"startSeek").get(), 90000, 1);
    Play(0);
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"startSeek2").get(), -1), 90000);
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"startSeek").get(), -1), -1);
    EXPECT_EQ(Property(u"startSeek"), u"<null>");
    EXPECT_TRUE(player().seeks.empty());
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{900'000'000, 0}}));
}

TEST_F(PlaybackPageTest, TheOpeningAnimationSlowsAfter10MsUnlessTheStreamOpenedFirst)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    Pump(10);
    EXPECT_EQ(Property(u"opening.state"), u"slow");
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(Property(u"opening.state"), u"play");

    app->GoBack();
    Play(0);
    Deliver(Opened(OpenToken()).get());
    Pump(10);
    EXPECT_EQ(Property(u"opening.state"), u"play") << "a late switch to slow is outdated";
}

TEST_F(PlaybackPageTest, AnEventOfAnEarlierOpenChangesNothing)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    const int32_t earlier = OpenToken();
    app->GoBack();
    Play(1);
    Deliver(Opened(earlier).get());
    EXPECT_TRUE(page().waitingFirstOpen());
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    QuellarPtr<MediaEventInterface> failed;
    Deliver(WithToken(app->eventFactory()->CannotOpen(failed, -65).get(), earlier).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

TEST_F(PlaybackPageTest, AChannelWithoutAPlayURLGoesToTheMainPage)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    channels_[1]->playUrl.clear();
    app->SetPropertyString(nullptr, u"playbackID", MakeUString(u"B").get(), 1);
    page().Deactivate();
    page().Activate();
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(player().opens.size(), 1u);
}

TEST_F(PlaybackPageTest, OpenFailuresGoBackAndReplayOrTellTheUser)
{
    struct Case {
        int32_t event;
        int32_t code;
        bool told;
        int replayDelayMs; // -1: none
    } cases[] = {{441, -65, true, -1}, {441, -62, true, -1}, {441, -66, false, 5000}, {441, -1, false, 5000},
        {442, 0, false, 0}, {432, 0, false, -1}};
    StartWith(Rect{0, 0, 320, 240});
    UStringPtr caption;
    Translate(caption, "OpenErr");
    for (const Case& c : cases) {
        Play(2);
        const int boxes = MessageBoxes(TextOf(caption.get()));
        const int replays = Commands(794);
        QuellarPtr<MediaEventInterface> event;
        if (c.event == 441)
            app->eventFactory()->CannotOpen(event, c.code);
        else if (c.event == 442)
            app->eventFactory()->ClosedAtEnd(event);
        else
            app->eventFactory()->Closed(event);
        Deliver(WithToken(event.get(), OpenToken()).get());
        EXPECT_EQ(app->currentScreen(), TVScreen::List) << c.event << " " << c.code;
        EXPECT_EQ(MessageBoxes(TextOf(caption.get())), boxes + (c.told ? 1 : 0)) << c.code;
        EXPECT_EQ(Property(u"opening.state"), u"fast");
        if (c.replayDelayMs > 0) {
            Pump(c.replayDelayMs - 1);
            EXPECT_EQ(Commands(794), replays) << c.code;
        }
        Pump(c.replayDelayMs > 0 ? 1 : 0);
        EXPECT_EQ(Commands(794), replays + (c.replayDelayMs >= 0 ? 1 : 0)) << c.event << " " << c.code;
    }
}

TEST_F(PlaybackPageTest, TheReplayCarriesANewApplicationTokenAndTheShownChannel)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(2);
    QuellarPtr<MediaEventInterface> event;
    Deliver(WithToken(app->eventFactory()->CannotOpen(event, -66).get(), OpenToken()).get());
    Pump(5000);
    const QuellarPtr<QuellarSmartArray> request = Payload(794);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->Count(), 2) << "no position was reported";
    QuellarPtr<> token;
    QuellarPtr<> id;
    EXPECT_EQ(app->IsCurrentRequest(request->GetAt(token, 0).get(), 1), 1);
    EXPECT_EQ(TextOf(QueryAs<QuellarUString>(request->GetAt(id, 1)).get()), u"C");
}

TEST_F(PlaybackPageTest, ARestartCodeReopensInPlaceAndASpeedChangeReplaysAtOnce)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    QuellarPtr<MediaEventInterface> event;
    Deliver(WithToken(app->eventFactory()->CannotOpen(event, -57).get(), OpenToken()).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    EXPECT_EQ(player().opens.size(), 2u);
    EXPECT_EQ(Commands(794), 0);

    app->OnEvent(798, nullptr, 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    Pump(0);
    EXPECT_EQ(Commands(794), 1);
}

TEST_F(PlaybackPageTest, TheVideoWindowFollowsTheShapeOfItsControl)
{
    struct Case {
        Rect video;
        int32_t pan;
        int32_t rotation;
        const char16_t* state;
        int32_t scale1, scale2;
    } cases[] = {{{0, 0, 240, 320}, 0, 1, u"rotate90", 0x10000, 0x10000},
        {{0, 0, 320, 240}, 0, 0, u"rotate0", 0x10000, 0x10000}, {{0, 0, 320, 240}, 1, 0, u"rotate0", 0x13333, 0xEB85}};
    for (const Case& c : cases) {
        FakeSkinSettings::Skin() = QuellarPtr<FakeSkin>(new FakeSkin);
        StartWith(c.video);
        app->SetPropertyInt(MakeUString(u"button-pan.seal").get(), c.pan, 1);
        Play(0);
        ASSERT_FALSE(player().windows.empty());
        const VideoWindowParams& params = player().windows.back();
        EXPECT_EQ(params.rotation, c.rotation);
        EXPECT_EQ(params.osdMode, c.rotation);
        EXPECT_EQ(params.destinationRect.right, c.video.right);
        EXPECT_EQ(params.scale1, c.scale1);
        EXPECT_EQ(params.scale2, c.scale2);
        EXPECT_EQ(Property(u"rotation.state"), c.state);
        channels_.clear();
        TVBrowserModel::Of(model_.get())->SetApplication(nullptr);
        model_ = nullptr;
        delivered_.clear();
        StopApp();
    }
}

TEST_F(PlaybackPageTest, TheHostKeepsOffTheVideoOnlyOnceTheStreamOpened)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    player().state = PlayState::Playing;
    const Rect dirty{10, 10, 20, 20};
    Rect answer{};
    page().VideoRect(&answer, &dirty);
    EXPECT_EQ(answer.right - answer.left, 0) << "still waiting for the first open";
    Deliver(Opened(OpenToken()).get());
    page().VideoRect(&answer, &dirty);
    EXPECT_EQ(answer.right, 320);
    EXPECT_EQ(answer.bottom, 240);
    const int redraws = player().redraws;
    page().Update();
    EXPECT_EQ(player().redraws, redraws + 1) << "a repaint over the video only asks for a redraw";
}

TEST_F(PlaybackPageTest, LeavingThePageOutdatesTheOpenAndReleasesTheScreen)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    const int32_t token = OpenToken();
    app->GoBack();
    EXPECT_GE(player().closes, 2);
    Rect view{1, 1, 1, 1};
    page().GetViewRect(&view);
    EXPECT_EQ(view.right - view.left, 0);
    Deliver(Opened(token).get());
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    EXPECT_TRUE(player().seeks.empty());
}

TEST_F(PlaybackPageTest, TheStatusShowsThePositionOfTheStreamOrWhereAHeldKeyWillSeek)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    player().duration = Ticks{90} * 60 * kTicksPerSecond;
    player().position = 65 * kTicksPerSecond;
    player().state = PlayState::Playing;
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(Property(u"playback_position.text"), u"01:05 / 1:30:00");
    EXPECT_EQ(Property(u"playback.state"), u"playing");

    app->SetPropertyInt(MakeUString(u"progress_bar.sliding").get(), 1, 1);
    app->SetPropertyInt(MakeUString(u"progress_bar.tempPosition").get(), 42'000, 1);
    Deliver(Status(OpenToken()).get());
    EXPECT_TRUE(Property(u"playback_position.text").starts_with(u"00:42"));
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"progress_bar.position").get(), -1), 65'000);

    const int32_t stale = OpenToken() - 1;
    player().position = 70 * kTicksPerSecond;
    Deliver(Status(stale).get());
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"progress_bar.position").get(), -1), 65'000);
}

TEST_F(PlaybackPageTest, BufferingShowsItsShareOnceTheStreamSettled)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    Deliver(Opened(OpenToken()).get());
    player().state = PlayState::Buffering;
    player().have = 30;
    player().need = 120;
    player().bufferFill = 0;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"osd_message.text"), u"<null>") << "the opening's own buffering is not shown before it settled";
    Pump(3000);
    Deliver(Status(OpenToken()).get());
    UStringPtr buffering;
    Translate(buffering, "Buffering");
    EXPECT_EQ(Property(u"osd_message.text"), std::u16string(TextOf(buffering.get())) + u": 25%");
}

TEST_F(PlaybackPageTest, ReceptionIsShownOnALogarithmicScale)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    Deliver(Opened(OpenToken()).get());
    const UStringPtr position = MakeUString(u"coverage.position");
    struct Case {
        int64_t total, received;
        int32_t coverage;
    } cases[] = {{1000, 1000, 100}, {1000, 500, 77}, {1000, 40, 0}, {1000, 100, 23}, {0, 0, 23}}; // nothing counted: kept
    for (const Case& c : cases) {
        player().total = c.total;
        player().received = c.received;
        Deliver(Status(OpenToken()).get());
        EXPECT_EQ(app->GetPropertyInt(position.get(), -1), c.coverage) << c.total << " " << c.received;
        EXPECT_EQ(Property(u"coverage-show.state"), u"coverage-show-on");
    }
    player().received = -1;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"coverage-show.state"), u"coverage-show-off");
}

TEST_F(PlaybackPageTest, TheSliderAndTheArrowButtonsSeekTowardsWhereTheyPoint)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    player().duration = 60 * kTicksPerSecond;
    player().position = 30 * kTicksPerSecond;
    Deliver(Opened(OpenToken()).get());
    struct Case {
        const char16_t* property;
        int32_t value;
        Ticks target;
        int32_t direction;
    } cases[] = {{u"progress_bar.deferredPosition", 30'000, 300'000'000, 1},
        {u"progress_bar.deferredPosition", 10'000, 100'000'000, -1}, {u"button_left.click", 0, 100'000'000, -1},
        {u"button_right.click", 0, 500'000'000, 1}};
    for (const Case& c : cases) {
        player().seeks.clear();
        app->SetPropertyInt(MakeUString(c.property).get(), c.value, 0);
        EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{c.target, c.direction}}))
            << c.value << " " << c.direction;
    }
    app->SetPropertyString(nullptr, u"button_pause.click", nullptr, 0);
    app->SetPropertyString(nullptr, u"button_play.click", nullptr, 0);
    EXPECT_EQ(player().states, (std::vector<int32_t>{PlayState::Paused, PlayState::Playing}));
}

} // namespace
