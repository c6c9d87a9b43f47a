/*
 * Drives the playback page against a fake player, on-screen display, backlight and user task, and
 * checks the page by its properties, its current screen and what the fakes recorded. The usual
 * path is to start the application, play one of the channels A, B and C by its index, set the fake
 * player's fields and then deliver a controller event, upon which the page reads those fields.
 * Events carry the token of the open they belong to, so the token is fetched after the play that
 * made it. Time moves only as a test says: pumping also runs the page's delayed work, while
 * advancing the clock just changes what the page reads. The fakes keep static state and the logs
 * grow through a test, so counts are mostly compared with a baseline taken just before the step.
 */
#include "tests/tvclient/PlaybackFixture.h"
#include "tests/tvclient/PlaybackFakes.h"
#include "tests/support/TestModule.h"
#include "tests/support/VirtualSlot.h"

#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"
#include "tvclient/model/TVBrowserModel.h"
#include "ui/properties/PropertyNames.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

class PlaybackPageTest : public PlaybackFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base registers its own modules first; this override adds a module with the three
        // further fakes, and the derived fixture at the end of the file extends it in the same
        // way.
        PlaybackFixture::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(MobileOSDFilterInterface::kId, &MakeObject<FakeOSDFilter>);
        module->Add(BacklightControlInterface::kId, &MakeObject<FakeBacklight>);
        module->Add(UserTaskInterface::kId, &MakeObject<FakeUserTask>);
        // The local pointer goes at the end of this method; the entry in extraModules_ keeps the
        // module for as long as the fixture needs it.
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        // These fields are static and outlive a test, so whatever the previous test left in them
        // is reset here. A test that wants a supported backlight sets the flag after this and
        // before it starts the application.
        FakeBacklight::supported = false;
        FakeBacklight::levels.clear();
        FakeUserTask::started.clear();
    }

    // Valid only once a filter was made, so tests call it after the channel plays. It returns the
    // newest one; a reference kept across a restart of the application would mean the older
    // filter.
    FakeOSDFilter& osd() { return *FakeOSDFilter::last; }

    // Plays channel A of `duration` seconds at `position` seconds, opened and playing.
    void PlayOpened(int64_t duration, int64_t position, const Rect& video = Rect{0, 0, 320, 240})
    {
        StartWith(video);
        OpenAt(duration, position);
    }
    // Plays channel A on the started page, as PlayOpened.
    void OpenAt(int64_t duration, int64_t position)
    {
        Play(0);
        // Seconds become ticks of 100 ns: 60 seconds are 600,000,000 ticks. The tests use
        // milliseconds for slider properties, where one millisecond is 10,000 ticks.
        player().duration = duration * kTicksPerSecond;
        player().position = position * kTicksPerSecond;
        player().state = PlayState::Playing;
        // Comes last because the page reads length, position and state while it handles the event.
        // Values set after it would show only with the next status event.
        Deliver(Opened(OpenToken()).get());
    }
    // Three seconds in which bytes come and pictures play.
    void ReceiveThreeSeconds()
    {
        // The byte counter starts from a fixed value, so it can also drop below what an earlier
        // case left. The position goes on from where it stood: opened at 5 seconds, the stream is
        // at 8 seconds afterwards.
        player().received = 1000;
        for (int second = 0; second < 3; ++second) {
            player().received += 100;
            player().position += kTicksPerSecond;
            Pump(1000);
        }
    }
    // A property that is not set reads as -1, so tests can tell it from a stored 0.
    int32_t IntProperty(const char16_t* name) { return app->GetPropertyInt(MakeUString(name).get(), -1); }
    void SetInt(const char16_t* name, int32_t value, int32_t store)
    {
        // The last argument decides what happens: 1 only stores the value, as a skin or an earlier
        // session would have left it, while 0 makes the page act on it, for example seek or change
        // the brightness.
        app->SetPropertyInt(MakeUString(name).get(), value, store);
    }
    std::u16string Translation(const char* key)
    {
        UStringPtr text;
        Translate(text, key);
        // Copied into a standard string, since the text belongs to the local pointer, which ends
        // with this method.
        return std::u16string(TextOf(text.get()));
    }
};

TEST_F(PlaybackPageTest, ActivatingTwiceBuildsOneChainAndOpensTheChannelAgain)
{
    StartWith(Rect{0, 0, 320, 240});
    // Stored before the first play, so that the player can be given this volume while the chain is
    // built; it is expected as the single volume set.
    app->SetPropertyInt(MakeUString(u"volume.position").get(), 40, 1);
    Play(1);
    ASSERT_EQ(FakePlayer::made, 1);
    // Holding a reference keeps the first filter alive. The later comparison of addresses
    // therefore cannot be met by a new filter that was put where the old one had been.
    const QuellarPtr<> osdFilter = player().osdFilter;
    EXPECT_TRUE(osdFilter);
    EXPECT_TRUE(player().resizer);
    EXPECT_EQ(player().listener.get(), host->delegate.get());
    EXPECT_EQ(player().videoFilters.back(), 1) << "the brightness filter";
    EXPECT_EQ(player().volumes, std::vector<int32_t>{40});
    ASSERT_EQ(player().opens.size(), 1u);
    // The count so far is the baseline: going back and playing again has to close the player at
    // least once more before the second open counts.
    const int closes = player().closes;

    app->GoBack();
    Play(1);
    EXPECT_EQ(FakePlayer::made, 1);
    EXPECT_EQ(player().osdFilter.get(), osdFilter.get());
    ASSERT_EQ(player().opens.size(), 2u);
    EXPECT_GT(player().closes, closes);
    EXPECT_TRUE(player().opens[1].url.starts_with(u"http://127.0.0.1/B?"));
    // Both opens run on the same player object, so the token is what separates late events of the
    // first from those of the second.
    EXPECT_NE(player().opens[1].token, player().opens[0].token);
    EXPECT_EQ(Property(u"locationID2"), u"B");
}

TEST_F(PlaybackPageTest, TheStreamURLCarriesTheBrandPlatformAndDeviceTextInOrder)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    const std::u16string url = player().opens.back().url;
    // The comparison fixes the order of the parameters and their spelling up to "comment="; the
    // text after it is not compared.
    EXPECT_TRUE(url.starts_with(u"http://127.0.0.1/A?brand=QuellarWM&platformid=7&comment="));
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    EXPECT_EQ(Property(u"coverage-show.state"), u"coverage-show-on");
}

TEST_F(PlaybackPageTest, AURLThatDoesNotParseIsSentUnchanged)
{
    StartWith(Rect{0, 0, 320, 240});
    // The address is changed on the channel before it plays. As it cannot be parsed, no parameters
    // are appended and the player gets the very same text.
    channels_[0]->playUrl = u"%%not a url";
    Play(0);
    EXPECT_EQ(player().opens.back().url, u"%%not a url");
}

TEST_F(PlaybackPageTest, TheStartPositionMovesAndIsSoughtOnceTheStreamOpened)
{
    StartWith(Rect{0, 0, 320, 240});
    app->SetPropertyInt(MakeUString(u"startSeek").get(), 90000, 1);
    Play(0);
    // Activation moves the value from startSeek to startSeek2. The source property is then gone,
    // as an integer (-1) and as text ("<null>"), so a later activation does not find the same
    // start position again.
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"startSeek2").get(), -1), 90000);
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"startSeek").get(), -1), -1);
    EXPECT_EQ(Property(u"startSeek"), u"<null>");
    EXPECT_TRUE(player().seeks.empty());
    Deliver(Opened(OpenToken()).get());
    // 90,000 ms times 10,000 give 900,000,000 ticks. The direction is 0 here, while seeks from the
    // slider and the keys carry 1 or -1.
    EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{900'000'000, 0}}));
}

TEST_F(PlaybackPageTest, AStreamThatCannotSeekStartsWhereItIsWithoutASeek)
{
    StartWith(Rect{0, 0, 320, 240});
    app->SetPropertyInt(MakeUString(u"startSeek").get(), 90000, 1);
    Play(0);
    // Set after the play and before the event: the page has to ask the player when the stream
    // opened, not when it started the open.
    player().canSeek = 0;
    Deliver(Opened(OpenToken()).get());
    EXPECT_TRUE(player().seeks.empty());
}

TEST_F(PlaybackPageTest, TheOpeningAnimationSlowsAfter10MsUnlessTheStreamOpenedFirst)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    // The delay of 10 ms runs out while the stream is still opening, so the state goes from fast
    // to slow; the open event then sets it to play.
    Pump(10);
    EXPECT_EQ(Property(u"opening.state"), u"slow");
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(Property(u"opening.state"), u"play");

    app->GoBack();
    Play(0);
    // The other order: the open event comes first while the switch to slow is still pending, and
    // running that switch must leave the state at play.
    Deliver(Opened(OpenToken()).get());
    Pump(10);
    EXPECT_EQ(Property(u"opening.state"), u"play") << "a late switch to slow is outdated";
}

TEST_F(PlaybackPageTest, AnEventOfAnEarlierOpenChangesNothing)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    // Taken before going back, because the next play replaces the current token.
    const int32_t earlier = OpenToken();
    app->GoBack();
    Play(1);
    Deliver(Opened(earlier).get());
    EXPECT_TRUE(page().waitingFirstOpen());
    EXPECT_EQ(Property(u"opening.state"), u"fast");
    QuellarPtr<MediaEventInterface> failed;
    // With the current token, code -65 would show a message and leave for the list. With the
    // earlier token the page has to stay where it is.
    Deliver(WithToken(app->eventFactory()->CannotOpen(failed, -65).get(), earlier).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

TEST_F(PlaybackPageTest, AChannelWithoutAPlayURLGoesToTheMainPage)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    channels_[1]->playUrl.clear();
    // The ID is only stored and the page is then left and entered by hand, so that activation
    // itself meets the channel with the empty address. The single open counted below is the one
    // from the first play.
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
        // The delay is in milliseconds: 0 means the replay is queued at once, 5000 that it comes
        // after five seconds, and -1 that none comes. In the rows that tell the user, none comes
        // because the message box is answered with no.
        int replayDelayMs; // -1: none
    } cases[] = {{441, -65, true, -1}, {441, -62, true, -1}, {441, -66, false, 5000}, {441, -1, false, 5000},
        {442, 0, false, 0}, {432, 0, false, -1}};
    StartWith(Rect{0, 0, 320, 240});
    UStringPtr caption;
    Translate(caption, "OpenErr");
    for (const Case& c : cases) {
        // The rows play the same channel, and three of them replay it silently, which is as many
        // as a failing channel is granted in a row. A further silent row may therefore meet the
        // question to the user instead.
        Play(2);
        // Counts just the boxes with the OpenErr caption. A message with another caption does not
        // change it.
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
            // For 5000 ms this pumps 4999 first and expects nothing, and the 1 ms pumped below
            // must then bring the replay. Rows with no delay or no replay pump 0 there.
            Pump(c.replayDelayMs - 1);
            EXPECT_EQ(Commands(794), replays) << c.code;
        }
        Pump(c.replayDelayMs > 0 ? 1 : 0);
        EXPECT_EQ(Commands(794), replays + (c.replayDelayMs >= 0 ? 1 : 0)) << c.event << " " << c.code;
    }
}

// The controller reports nothing when a stream stops sending while its connection stays open:
// ten seconds without new bytes or a new position end playback and ask the user.
TEST_F(PlaybackPageTest, AStreamFromWhichNothingComesFor10SecondsEndsAndOffersToTryAgain)
{
    PlayOpened(600, 5);
    player().received = 1000;
    const std::u16string caption = Translation("PlaybackStopped");
    for (int second = 0; second < 30; ++second) {
        // Bytes arrive while the position stands for 30 seconds: new data alone is enough to keep
        // the playback going.
        player().received += 100;
        Pump(1000);
    }
    player().state = PlayState::Paused;
    // Neither bytes nor position move for another 30 seconds, three times the limit, but a paused
    // stream is not counted as silent.
    for (int second = 0; second < 30; ++second)
        Pump(1000);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback) << "data came, then the user paused";
    player().state = PlayState::Playing;
    for (int second = 0; second < 9; ++second) {
        // Now the position moves without new bytes, which restarts the wait. The quiet time
        // therefore begins after this loop, not at the last byte.
        player().position += kTicksPerSecond;
        Pump(1000);
    }
    for (int second = 0; second < 9; ++second)
        Pump(1000);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback) << "pictures kept coming from the buffer";
    EXPECT_EQ(MessageBoxes(caption), 0);
    // The watch looks once a second.
    for (int second = 0; second < 2; ++second)
        Pump(1000);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(MessageBoxes(caption), 1);
    EXPECT_EQ(Commands(794), 0) << "the user said no";
    // Far longer than the limit: a watch still running after the page was left would show a second
    // box in this time.
    Pump(30000);
    EXPECT_EQ(MessageBoxes(caption), 1) << "the watch ended with the playback";

    // Nothing at all from a stream that never opened ends it as well; yes plays it again at once.
    context.SetMessageBoxAnswer(host::MessageBoxAnswer::Yes);
    // No open event is delivered in this part, so the watch must already run from the start of the
    // open and not from its success.
    Play(1);
    for (int second = 0; second < 11; ++second)
        Pump(1000);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(MessageBoxes(caption), 2);
    // The answer only queues the replay; pumping without letting time pass carries it out.
    Pump(0);
    EXPECT_EQ(Commands(794), 1);
}

TEST_F(PlaybackPageTest, ACutStreamAsksWhetherToPlayAgain)
{
    StartWith(Rect{0, 0, 320, 240});
    const std::u16string caption = Translation("PlaybackStopped");
    for (const host::MessageBoxAnswer answer : {host::MessageBoxAnswer::No, host::MessageBoxAnswer::Yes}) {
        context.SetMessageBoxAnswer(answer);
        Play(0);
        // The open event makes this a cut in a running stream. The same close without it is a row
        // in the test of open failures.
        Deliver(Opened(OpenToken()).get());
        const int replays = Commands(794);
        QuellarPtr<MediaEventInterface> closed;
        Deliver(WithToken(app->eventFactory()->Closed(closed).get(), OpenToken()).get());
        EXPECT_EQ(app->currentScreen(), TVScreen::List);
        Pump(0);
        EXPECT_EQ(Commands(794), replays + (answer == host::MessageBoxAnswer::Yes ? 1 : 0));
    }
    // Both rounds asked, whatever the answer was; only the answer yes led to a replay.
    EXPECT_EQ(MessageBoxes(caption), 2);
}

// The streaming manager reports a stream that sent no bytes for ten seconds as ended (442), as it
// does a broken connection; that may come before the page's own watch looks, since pictures from
// the buffer may have played on: after a quiet spell the user is told that nothing came, while
// right after bytes a broken connection first replays silently. A connection the server closed
// comes as a close (432), once the pictures buffered before it have played: a cut that asks,
// however long ago the last bytes came.
TEST_F(PlaybackPageTest, AQuietStreamClosedBeforeTheWatchLooksIsToldThatNothingCame)
{
    const struct {
        bool atEnd;
        int quietSeconds;
        const char* why;
    } cases[] = {{false, 0, "StreamStopped"}, {false, 2, "StreamStopped"}, {false, 7, "StreamStopped"},
        {false, 9, "StreamStopped"}, {true, 0, nullptr}, {true, 2, nullptr}, {true, 7, "StreamNoData"},
        {true, 9, "StreamNoData"}};
    StartWith(Rect{0, 0, 320, 240});
    int boxes = 0;
    for (const auto& c : cases) {
        OpenAt(600, 5);
        ReceiveThreeSeconds();
        for (int second = 0; second < c.quietSeconds; ++second) {
            // Pictures from the buffer go on for the first four quiet seconds. In the longest row
            // the position has then stood for five seconds, below the limit of ten, so the page's
            // own watch stays silent and the close decides. The quiet time of that close counts
            // from the last bytes, not from the last picture.
            if (second < 4)
                player().position += kTicksPerSecond;
            Pump(1000);
        }
        ASSERT_EQ(app->currentScreen(), TVScreen::Playback) << c.quietSeconds;
        // Taken after the quiet seconds and before the close, so that only what the close causes
        // is counted.
        const int replays = Commands(794);
        QuellarPtr<MediaEventInterface> closed;
        const auto events = app->eventFactory();
        Deliver(WithToken((c.atEnd ? events->ClosedAtEnd(closed) : events->Closed(closed)).get(), OpenToken()).get());
        EXPECT_EQ(app->currentScreen(), TVScreen::List) << c.quietSeconds;
        if (c.why) {
            ++boxes;
            const std::vector<std::u16string> lines = Logged();
            // The log holds the boxes of earlier rows too, so the search runs from its end to find
            // the newest.
            const auto box = std::find_if(lines.rbegin(), lines.rend(),
                [](const std::u16string& line) { return line.starts_with(u"Message box \""); });
            ASSERT_NE(box, lines.rend());
            // The box joins the reason, a full stop and line break, and the question whether to
            // try again.
            EXPECT_NE(box->find(Translation(c.why) + u".\r\n" + Translation("TryAgain") + u"?"), std::u16string::npos)
                << c.atEnd << " " << c.quietSeconds;
        } else {
            Pump(0);
            EXPECT_EQ(Commands(794), replays + 1) << c.quietSeconds;
        }
        // Leaves the watch and any delayed work time to do something more. The total of boxes must
        // still be the number of rows so far that expected one.
        Pump(30000);
        EXPECT_EQ(MessageBoxes(Translation("PlaybackStopped")), boxes) << "the watch ended too";
    }
}

// A film's source sends its last bytes while seconds of pictures are still buffered: a film that
// plays on to its end, stands there and is closed (as ended or not) goes back without a question
// or a replay, where the same quiet short of the end is a stall.
TEST_F(PlaybackPageTest, AFilmPlayedToItsEndGoesBackWithoutTellingAStall)
{
    const struct {
        bool atEnd;
        int endSecond;
        // Here the text only tells whether a stall is expected. The film is 120 seconds long:
        // standing at 119 still counts as its end, standing at 100 does not.
        const char* why;
    } cases[] = {{true, 120, nullptr}, {false, 120, nullptr}, {true, 119, nullptr}, {true, 100, "StreamNoData"}};
    StartWith(Rect{0, 0, 320, 240});
    const std::u16string caption = Translation("PlaybackStopped");
    for (const auto& c : cases) {
        // After the three seconds with bytes the film is at 93. Playing on to 120 takes 27 seconds
        // without bytes, well over ten, but the moving position keeps the watch quiet.
        OpenAt(120, 90);
        ReceiveThreeSeconds();
        // The last bytes came; the buffer plays on to the film's end, where the last picture stands.
        while (player().position < c.endSecond * kTicksPerSecond) {
            player().position += kTicksPerSecond;
            Pump(1000);
        }
        const int boxes = MessageBoxes(caption);
        const int replays = Commands(794);
        // Twelve seconds pass the watch's limit. At the film's end the page must sit through them,
        // while at second 100 they end the playback with a question.
        for (int second = 0; second < 12; ++second)
            Pump(1000);
        if (c.why) {
            EXPECT_EQ(app->currentScreen(), TVScreen::List) << "a stall at " << c.endSecond;
            EXPECT_EQ(MessageBoxes(caption), boxes + 1) << c.endSecond;
            // The watch has already left the page in this row, so there is no open stream for
            // which a close could be delivered.
            continue;
        }
        ASSERT_EQ(app->currentScreen(), TVScreen::Playback) << "the last picture stands at " << c.endSecond;
        QuellarPtr<MediaEventInterface> closed;
        const auto events = app->eventFactory();
        // Even the close reported as ended, which replays silently right after bytes, must not
        // replay a finished film.
        Deliver(WithToken((c.atEnd ? events->ClosedAtEnd(closed) : events->Closed(closed)).get(), OpenToken()).get());
        EXPECT_EQ(app->currentScreen(), TVScreen::List) << c.atEnd << " " << c.endSecond;
        Pump(30000);
        EXPECT_EQ(MessageBoxes(caption), boxes) << c.atEnd << " " << c.endSecond;
        EXPECT_EQ(Commands(794), replays) << c.atEnd << " " << c.endSecond;
    }
}

// Each failed open of a channel replays it silently; one that keeps failing is not replayed for
// ever: after three replays the user is told why and asked.
TEST_F(PlaybackPageTest, AChannelThatKeepsFailingIsReplayedThreeTimesThenTheUserIsAsked)
{
    StartWith(Rect{0, 0, 320, 240});
    const std::u16string caption = Translation("OpenErr");
    // One round plays the channel, fails its open with code -64 and waits the five seconds after
    // which a silent replay comes. The replay is counted as command 794, and the next round plays
    // the channel again by itself.
    const auto failOnce = [&](size_t channel) {
        Play(channel);
        QuellarPtr<MediaEventInterface> event;
        Deliver(WithToken(app->eventFactory()->CannotOpen(event, -64).get(), OpenToken()).get());
        Pump(5000);
    };
    failOnce(0);
    failOnce(1);
    // Channels A and B failed once each and C fails three times, which gives 1 + 1 + 3 = 5 replays
    // and no box. Had the failures been added up across channels, the question would have come
    // sooner.
    for (int replay = 0; replay < 3; ++replay)
        failOnce(2);
    EXPECT_EQ(Commands(794), 5) << "a failure of another channel starts the count afresh";
    EXPECT_EQ(MessageBoxes(caption), 0);
    // The fourth failure of C in a row: the user is asked, the answer is no, and the number of
    // replays stays at 5.
    failOnce(2);
    EXPECT_EQ(Commands(794), 5);
    ASSERT_EQ(MessageBoxes(caption), 1);
    const std::vector<std::u16string> lines = Logged();
    const auto box = std::find_if(lines.begin(), lines.end(),
        [&](const std::u16string& line) { return line.starts_with(u"Message box \"" + caption); });
    ASSERT_NE(box, lines.end());
    // Only the first ten characters of the reason are compared; the error code, the line break and
    // the question are looked for separately below.
    EXPECT_NE(box->find(Translation("OpenErr_DocNotFound").substr(0, 10)), std::u16string::npos);
    EXPECT_NE(box->find(u"(-64).\r\n" + Translation("TryAgain") + u"?"), std::u16string::npos);

    context.SetMessageBoxAnswer(host::MessageBoxAnswer::Yes);
    failOnce(2);
    EXPECT_EQ(Commands(794), 6) << "yes plays it again at once";
    failOnce(2);
    EXPECT_EQ(Commands(794), 7) << "and the replays count afresh";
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
    // The request holds a token and the channel's ID. A third item with the position is added only
    // once a position was reported, and this stream never opened.
    ASSERT_EQ(request->Count(), 2) << "no position was reported";
    QuellarPtr<> token;
    QuellarPtr<> id;
    // The token has to be the application's current request when the replay arrives, which is how
    // an outdated replay can be told apart.
    EXPECT_EQ(app->IsCurrentRequest(request->GetAt(token, 0).get(), 1), 1);
    EXPECT_EQ(TextOf(QueryAs<QuellarUString>(request->GetAt(id, 1)).get()), u"C");
}

TEST_F(PlaybackPageTest, TheReplayResumesAtTheLastReportedPosition)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(2);
    player().duration = 60 * kTicksPerSecond;
    player().position = 42 * kTicksPerSecond;
    // Handling this event makes the page take note of the position of 42 seconds; the failure
    // after it then leads to a replay that carries the position.
    Deliver(Opened(OpenToken()).get());
    QuellarPtr<MediaEventInterface> event;
    Deliver(WithToken(app->eventFactory()->CannotOpen(event, -66).get(), OpenToken()).get());
    Pump(5000);
    const QuellarPtr<QuellarSmartArray> request = Payload(794);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->Count(), 3);
    QuellarPtr<> position;
    const auto value = QueryAs<QuellarInt64>(request->GetAt(position, 2));
    ASSERT_TRUE(value);
    // The position travels as a 64-bit number of ticks, so 42 seconds are 420,000,000.
    EXPECT_EQ(value->Get(), 42 * kTicksPerSecond);
}

TEST_F(PlaybackPageTest, ARestartCodeReopensInPlaceAndASpeedChangeReplaysAtOnce)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    QuellarPtr<MediaEventInterface> event;
    // Code -57 makes the page open the stream a second time without leaving, so the number of
    // opens rises while no replay command is sent.
    Deliver(WithToken(app->eventFactory()->CannotOpen(event, -57).get(), OpenToken()).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    EXPECT_EQ(player().opens.size(), 2u);
    EXPECT_EQ(Commands(794), 0);

    // The speed change takes the other way: the page is left for the list and the replay is queued
    // without the delay of five seconds.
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
        // A fresh skin for each row, since the application started below is given another video
        // area.
        FakeSkinSettings::Skin() = QuellarPtr<FakeSkin>(new FakeSkin);
        StartWith(c.video);
        app->SetPropertyInt(MakeUString(u"button-pan.seal").get(), c.pan, 1);
        Play(0);
        ASSERT_FALSE(player().windows.empty());
        const VideoWindowParams& params = player().windows.back();
        EXPECT_EQ(params.rotation, c.rotation);
        // The display filter must turn together with the picture, so its mode is expected to equal
        // the rotation.
        EXPECT_EQ(params.osdMode, c.rotation);
        EXPECT_EQ(params.destinationRect.right, c.video.right);
        EXPECT_EQ(params.scale1, c.scale1);
        EXPECT_EQ(params.scale2, c.scale2);
        EXPECT_EQ(Property(u"rotation.state"), c.state);
        // The fixture's channels, model and delivered events belong to this round's application.
        // They are let go before it stops, and the model is detached from it first, so that the
        // next round starts without them.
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
    // The player already reports that it plays, yet the area stays empty: the page goes by the
    // open event, not by the player's state.
    EXPECT_EQ(answer.right - answer.left, 0) << "still waiting for the first open";
    Deliver(Opened(OpenToken()).get());
    page().VideoRect(&answer, &dirty);
    EXPECT_EQ(answer.right, 320);
    EXPECT_EQ(answer.bottom, 240);
    const int redraws = player().redraws;
    // Once the video owns the area, a repaint must not paint over the picture; it is passed to the
    // player as exactly one redraw.
    page().Update();
    EXPECT_EQ(player().redraws, redraws + 1) << "a repaint over the video only asks for a redraw";
}

TEST_F(PlaybackPageTest, LeavingThePageOutdatesTheOpenAndReleasesTheScreen)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    const int32_t token = OpenToken();
    app->GoBack();
    // At least two closes are expected by now, one or more of them from leaving the page. The
    // exact number is left open.
    EXPECT_GE(player().closes, 2);
    Rect view{1, 1, 1, 1};
    page().GetViewRect(&view);
    EXPECT_EQ(view.right - view.left, 0);
    // The token was current when the page was left. Its late open event must neither change the
    // animation's state nor start a seek.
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
    // Times under an hour show minutes and seconds, longer ones put hours in front: 65 seconds are
    // 01:05 and 90 minutes are 1:30:00.
    EXPECT_EQ(Property(u"playback_position.text"), u"01:05 / 1:30:00");
    EXPECT_EQ(Property(u"playback.state"), u"playing");

    app->SetPropertyInt(MakeUString(u"progress_bar.sliding").get(), 1, 1);
    app->SetPropertyInt(MakeUString(u"progress_bar.tempPosition").get(), 42'000, 1);
    // While sliding is set the text follows tempPosition, 42,000 ms or 00:42, but
    // progress_bar.position goes on showing the stream at 65,000 ms.
    Deliver(Status(OpenToken()).get());
    EXPECT_TRUE(Property(u"playback_position.text").starts_with(u"00:42"));
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"progress_bar.position").get(), -1), 65'000);

    // One below the current token belongs to no current open. The position of 70 seconds must
    // therefore not reach the slider, which stays at 65,000.
    const int32_t stale = OpenToken() - 1;
    player().position = 70 * kTicksPerSecond;
    Deliver(Status(stale).get());
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"progress_bar.position").get(), -1), 65'000);
}

// A live channel sent from a recording reports the recording's length, which the channel has not:
// its position row shows where it plays, paused or not, without a length.
TEST_F(PlaybackPageTest, ALiveChannelsPositionRowHasNoLength)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    player().duration = Ticks{119} * kTicksPerSecond;
    player().position = 6 * kTicksPerSecond;
    player().canSeek = 0;
    player().state = PlayState::Paused;
    Deliver(Opened(OpenToken()).get());
    EXPECT_EQ(Property(u"playback_position.text"), u"00:06");
    // The length stays the same throughout; whether the player can seek decides if the row shows
    // it. 119 seconds appear as 01:59.
    player().canSeek = 1;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"playback_position.text"), u"00:06 / 01:59");
}

// The position row shows what plays now. A live channel without a length never sets it, so after a
// film (sought to 80 %) it showed the film's time, length and thumb, paused or playing.
TEST_F(PlaybackPageTest, ALiveChannelAfterAFilmShowsNoTimeLengthOrThumbOfTheFilm)
{
    StartWith(Rect{0, 0, 320, 240});
    for (const int32_t state : {PlayState::Playing, PlayState::Paused}) {
        Play(0);
        // The rounds share one player object, and the live part of the first round leaves canSeek
        // at 0, so it is set again for the film.
        player().canSeek = 1;
        // 95 of 119 seconds are about 80 %. The two checks below make sure the film's values are
        // really shown before the live channel has to clear them.
        OpenAt(119, 95);
        ASSERT_EQ(Property(u"playback_position.text"), u"01:35 / 01:59");
        ASSERT_EQ(IntProperty(u"progress_bar.position"), 95'000);
        app->GoBack();
        Play(1);
        // With no length and no seeking the row has nothing to show: the text must become empty,
        // and the slider's length and position go back to 0 instead of keeping the film's 95,000
        // ms.
        player().duration = -1;
        player().position = 7 * kTicksPerSecond;
        player().canSeek = 0;
        player().state = state;
        Deliver(Opened(OpenToken()).get());
        Deliver(Status(OpenToken()).get());
        EXPECT_EQ(Property(u"playback_position.text"), u"") << state;
        EXPECT_EQ(IntProperty(u"progress_bar.duration"), 0) << state;
        EXPECT_EQ(IntProperty(u"progress_bar.position"), 0) << state;
        app->GoBack();
    }
}

// The slider and the 20 s buttons are offered only where the stream can seek: a live channel
// (no duration) and a stream whose player refuses to seek grey them, a film does not.
TEST_F(PlaybackPageTest, TheSeekControlsAreGreyedWhereTheStreamCannotSeek)
{
    struct Case {
        const char* what;
        Ticks duration;
        int32_t canSeek;
        const char16_t* disabled;
    };
    const Case cases[] = {
        {"film", Ticks{90} * 60 * kTicksPerSecond, 1, u"false"},
        {"live", -1, 1, u"true"},
        {"live with a zero duration", 0, 1, u"true"},
        {"film the player cannot seek", Ticks{90} * 60 * kTicksPerSecond, 0, u"true"},
    };
    StartWith(Rect{0, 0, 320, 240});
    for (const Case& c : cases) {
        Play(0);
        player().duration = c.duration;
        player().canSeek = c.canSeek;
        player().state = PlayState::Playing;
        Deliver(Opened(OpenToken()).get());
        for (const char16_t* name : {u"progress_bar.disabled", u"button_left.disabled", u"button_right.disabled"})
            EXPECT_EQ(Property(name), c.disabled) << c.what;
    }
}

TEST_F(PlaybackPageTest, BufferingShowsItsShareOnceTheStreamSettled)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    Deliver(Opened(OpenToken()).get());
    player().state = PlayState::Buffering;
    // 30 of the 120 needed are 25 %, which is the figure expected in the message below.
    player().have = 30;
    player().need = 120;
    player().bufferFill = 0;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"osd_message.text"), u"<null>") << "the opening's own buffering is not shown before it settled";
    // Three seconds after the open the stream counts as settled; the same status that showed
    // nothing before now brings the message.
    Pump(3000);
    Deliver(Status(OpenToken()).get());
    UStringPtr buffering;
    Translate(buffering, "Buffering");
    EXPECT_EQ(Property(u"osd_message.text"), std::u16string(TextOf(buffering.get())) + u": 25%");
}

// After a seek the stream buffers again: the message counts up to 100% as buffering ends, and
// the next report of a playing stream takes it away, so that the line shows the play state alone.
TEST_F(PlaybackPageTest, TheBufferingMessageGivesWayWhenTheStreamPlaysAgain)
{
    StartWith(Rect{0, 0, 320, 240});
    Play(0);
    Deliver(Opened(OpenToken()).get());
    // Passes the settling time first, since buffering during the opening would not be shown.
    Pump(3000);
    UStringPtr buffering;
    Translate(buffering, "Buffering");
    const std::u16string shown(TextOf(buffering.get()));
    player().state = PlayState::Buffering;
    player().have = 60;
    player().need = 120;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"osd_message.text"), shown + u": 50%");
    QuellarPtr<MediaEventInterface> ended;
    // The end of buffering sets 100 % whatever the player's own figures say, which are still 60 of
    // 120 here.
    Deliver(WithToken(app->eventFactory()->BufferingEnded(ended, 1).get(), OpenToken()).get());
    EXPECT_EQ(Property(u"osd_message.text"), shown + u": 100%");

    player().state = PlayState::Playing;
    Deliver(Status(OpenToken()).get());
    // The message is emptied, not removed: the property is an empty text now, where one never set
    // reads as "<null>".
    EXPECT_EQ(Property(u"osd_message.text"), u"");
    EXPECT_EQ(Property(u"playback.state"), u"playing");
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
    // A negative count means the player has no figure, so the display is switched off; a count of
    // 0 out of 0 only kept the last value.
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
    // The two clicks must reach the player in this order and without extra state changes, as the
    // whole list is compared.
    EXPECT_EQ(player().states, (std::vector<int32_t>{PlayState::Paused, PlayState::Playing}));
}

TEST_F(PlaybackPageTest, BrightnessSnapsToTheMiddleAndDrivesTheBacklightOrThePicture)
{
    FakeBacklight::supported = true;
    PlayOpened(60, 0);
    // Opening may already set a level, so the list is emptied before the slider moves.
    FakeBacklight::levels.clear();
    // 47 and 56 lie near the middle and become 50; 43 and 57 are far enough away to be taken as
    // they are.
    for (const int32_t value : {47, 43, 56, 57})
        SetInt(u"brc_brightness.position", value, 0);
    EXPECT_EQ(FakeBacklight::levels, (std::vector<int32_t>{50, 43, 50, 57}));
    EXPECT_EQ(Property(u"brightness-change.state"), u"brightness-change-on");
    StopApp();
    FakeBacklight::levels.clear();

    // The second half starts a new application whose backlight is not supported, so the same
    // slider has to work through the picture filter. The flag must change before that start.
    FakeBacklight::supported = false;
    channels_.clear();
    model_ = nullptr;
    PlayOpened(60, 0);
    ASSERT_TRUE(player().installedFilters);
    QuellarPtr<> filter;
    const auto bcsh = QueryAs<BCSHControlInterface>(player().installedFilters->GetAt(filter, 0));
    ASSERT_TRUE(bcsh);
    struct Case {
        int32_t value, brightness, contrast;
    } cases[] = {{0, 38, 25}, {100, 62, 75}, {53, 50, 50}};
    for (const Case& c : cases) {
        SetInt(u"brc_brightness.position", c.value, 0);
        EXPECT_EQ(bcsh->GetBrightness(), c.brightness) << c.value;
        EXPECT_EQ(bcsh->GetContrast(), c.contrast) << c.value;
        EXPECT_EQ(bcsh->GetSaturation(), 50);
        EXPECT_EQ(bcsh->GetHue(), 50);
    }
    EXPECT_TRUE(FakeBacklight::levels.empty()) << "an unsupported backlight is dropped";
}

TEST_F(PlaybackPageTest, AHeldSeekKeyMovesTheSliderFasterTheLongerItIsHeldAndSeeksOnRelease)
{
    struct Case {
        int32_t key;
        int64_t heldMs;
        int32_t target; // ms
        int32_t direction;
    } cases[] = {{148, 1000, 620'000, 1}, {148, 5000, 1'100'000, 1}, {148, 20'000, 8'100'000, 1},
        {148, 30'000, 10'800'000, 1}, {147, 1000, 580'000, -1}, {147, 20'000, 0, -1}};
    PlayOpened(10'800, 600); // 3 hours, at 10 minutes
    // The panels of both buttons count as shown already; otherwise the first key would only bring
    // up its panel.
    osd().shown.insert(u"button_left");
    osd().shown.insert(u"button_right");
    for (const Case& c : cases) {
        player().seeks.clear();
        // Two presses make a key held; the repeats then move the slider from where they began.
        app->OnEvent(c.key, Pressed(true).get(), 0);
        app->OnEvent(c.key, Pressed(true).get(), 0);
        app->OnEvent(c.key, Pressed(true).get(), 0);
        // The clock jumps without a pump, so the watch for a silent stream gets no turn during
        // these up to 30 seconds.
        clock.Advance(c.heldMs);
        app->OnEvent(c.key, Pressed(true).get(), 0);
        EXPECT_EQ(IntProperty(u"progress_bar.sliding"), 1);
        EXPECT_EQ(IntProperty(u"progress_bar.tempPosition"), c.target) << c.heldMs;
        EXPECT_TRUE(player().seeks.empty()) << "no seek while the key is held";
        app->OnEvent(c.key, Pressed(false).get(), 0);
        // The release turns the slider's milliseconds into ticks and seeks once; the direction
        // follows from where the target lies relative to the stream.
        EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{Ticks{c.target} * 10'000, c.direction}}))
            << c.heldMs;
        EXPECT_EQ(IntProperty(u"progress_bar.sliding"), 0);
    }
}

TEST_F(PlaybackPageTest, WhileAKeyIsHeldThePositionTextShowsWhereItWillSeek)
{
    PlayOpened(90 * 60, 30);
    osd().shown.insert(u"button_right");
    app->OnEvent(148, Pressed(true).get(), 0);
    app->OnEvent(148, Pressed(true).get(), 0);
    app->OnEvent(148, Pressed(true).get(), 0);
    clock.Advance(600); // 0.6 s held: 7.2 s on
    app->OnEvent(148, Pressed(true).get(), 0);
    // 0.6 squared times 20 seconds are 7.2 seconds, added to the start at 30. The text drops the
    // fraction and shows 00:37.
    EXPECT_EQ(IntProperty(u"progress_bar.tempPosition"), 37'200);
    EXPECT_TRUE(Property(u"playback_position.text").starts_with(u"00:37 / 1:30:00")) << "the slider's position";
    EXPECT_EQ(osd().showCalls.back(), u"progress_bar");
}

TEST_F(PlaybackPageTest, AShortArrowKeySeeks20SecondsOnceItsPanelIsShown)
{
    PlayOpened(60, 30);
    Key(147);
    EXPECT_TRUE(player().seeks.empty()) << "the first key only shows the panel of its button";
    // The first key leaves the panel shown, and that is what makes the same key seek the second
    // time: from 30 seconds back to 10.
    EXPECT_TRUE(osd().shown.count(u"button_left"));
    Key(147);
    EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{100'000'000, -1}}));
    player().seeks.clear();
    osd().shown.insert(u"button_right");
    Key(148);
    EXPECT_EQ(player().seeks, (std::vector<std::pair<Ticks, int32_t>>{{500'000'000, 1}}));

    player().seeks.clear();
    // With the preview panel up the arrows choose a channel, so the left key must not seek
    // although its own button is shown too.
    osd().shown.insert(u"osd-pip");
    Key(147);
    EXPECT_TRUE(player().seeks.empty()) << "the preview panel takes the arrows";
}

TEST_F(PlaybackPageTest, ReturnPausesOrPlaysASeekableStreamAndMutesALiveOne)
{
    PlayOpened(60, 30);
    // Both buttons are shown so that the key acts at once. The main panel is there to see that
    // pausing hides it.
    osd().shown = {u"button_pause", u"button_play", u"osd-main"};
    Key(151);
    EXPECT_EQ(player().states, std::vector<int32_t>{PlayState::Paused});
    EXPECT_FALSE(osd().shown.count(u"osd-main"));
    // The fake only records the state it is asked for. The test sets it and sends a status, from
    // which the page learns that the stream is paused and that the next Return has to play.
    player().state = PlayState::Paused;
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"playback.state"), u"paused");
    Key(151);
    EXPECT_EQ(player().states, (std::vector<int32_t>{PlayState::Paused, PlayState::Playing}));

    // Without a length the stream is live, and the same key now switches the sound: the volume
    // becomes 0, and a second press takes the muting back.
    player().duration = -1;
    player().volumes.clear();
    Key(151);
    EXPECT_EQ(Property(u"volume-mute.state"), u"volume-mute-on");
    EXPECT_EQ(player().volumes, std::vector<int32_t>{0});
    EXPECT_EQ(osd().autoShows, 1);
    Key(151);
    EXPECT_EQ(Property(u"volume-mute.state"), u"volume-mute-off");
}

TEST_F(PlaybackPageTest, AnUprightVideoTurnsTheDirectionKeys)
{
    struct Case {
        Rect video;
        int32_t in, out;
    } cases[] = {{{0, 0, 240, 320}, 149, 147}, {{0, 0, 240, 320}, 147, 150}, {{0, 0, 240, 320}, 148, 149},
        {{0, 0, 240, 320}, 150, 148}, {{0, 0, 240, 320}, 151, 151}, {{0, 0, 320, 240}, 149, 149},
        {{0, 0, 320, 240}, 147, 147}};
    for (const Case& c : cases) {
        FakeSkinSettings::Skin() = QuellarPtr<FakeSkin>(new FakeSkin);
        StartWith(c.video);
        Play(0);
        EXPECT_EQ(page().MapDirectionKey(c.in), c.out) << c.in << " " << c.video.right;
        channels_.clear();
        TVBrowserModel::Of(model_.get())->SetApplication(nullptr);
        model_ = nullptr;
        StopApp();
    }
}

TEST_F(PlaybackPageTest, StatisticsAreMutedWhenSwitchedOffAndGo2SecondsLater)
{
    PlayOpened(60, 30);
    EXPECT_EQ(IntProperty(u"systemInfo"), 1) << "shown by default";
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-on");
    EXPECT_EQ(Property(u"tv-statistics.text"), u"statistics short");
    app->SetPropertyString(nullptr, u"button-tv-statistics.click", nullptr, 0);
    EXPECT_EQ(IntProperty(u"systemInfo"), 0);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-muted");
    // A status during the two seconds must neither end the muted state nor start the wait again.
    Deliver(Status(OpenToken()).get());
    Pump(1999);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-muted");
    Pump(1);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-off");
    // Nor may a status bring the statistics back once they are off.
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-off");

    // On and off again while an earlier switch-off is pending: only the last one counts.
    app->SetPropertyString(nullptr, u"button-coverage.click", nullptr, 0);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-on");
    app->SetPropertyString(nullptr, u"button-coverage.click", nullptr, 0);
    // The first switch-off would be due one second from here. Switching on and off again now
    // starts a new wait, so the state is still muted after the next second and goes off one second
    // later. The test pumps five seconds altogether, less than the silent-stream limit of ten.
    Pump(1000);
    app->SetPropertyString(nullptr, u"button-coverage.click", nullptr, 0);
    app->SetPropertyString(nullptr, u"button-coverage.click", nullptr, 0);
    Pump(1000);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-muted") << "the earlier switch-off is outdated";
    Pump(1000);
    EXPECT_EQ(Property(u"tv-statistics.state"), u"tv-statistics-off");
}

TEST_F(PlaybackPageTest, TheStatusShowsTheFullStatisticsWhereTheSkinHasThem)
{
    PlayOpened(60, 30);
    Deliver(Status(OpenToken()).get());
    EXPECT_FALSE(osd().shown.count(u"main_statistics"));
    // The page takes the presence of this property as the sign that the skin has the full
    // statistics. Until it exists, a status does not show the panel.
    app->SetPropertyString(nullptr, u"main_statistics.text", MakeUString(u"").get(), 1);
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(Property(u"main_statistics.text"), u"statistics all");
    EXPECT_TRUE(osd().shown.count(u"main_statistics"));
}

TEST_F(PlaybackPageTest, BackFirstHidesThePanelsThenGoesBack)
{
    PlayOpened(60, 30);
    osd().shown = {u"osd-main", u"osd_message"};
    Key(146);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    // The first Back clears everything that is shown, the message included, because the main panel
    // was among it.
    EXPECT_TRUE(osd().shown.empty());
    Key(146);
    EXPECT_EQ(app->currentScreen(), TVScreen::List);

    Play(0);
    // Neither of these two counts as a panel the user opened, so a single Back leaves the page.
    osd().shown = {u"osd_message", u"main_statistics"};
    Key(146);
    EXPECT_EQ(app->currentScreen(), TVScreen::List) << "the message and the statistics alone do not hold it";
}

TEST_F(PlaybackPageTest, TheBatteryShowsItsShareAndWhatIsLeft)
{
    struct Case {
        int32_t percent, secondsLeft;
        const char16_t* state;
        std::u16string text;
    } cases[] = {{8, 2000, u"empty", u"8%, " + Translation("BatteryWantReplace")},
        {50, 2000, u"normal", u"50%, 33 " + Translation("min")},
        {50, 59, u"normal", u"50%"},
        {-1, -1, u"normal", Translation("Battery") + u": 100%"}};
    PlayOpened(60, 30);
    for (const Case& c : cases) {
        Facts().batteryPercent = c.percent;
        Facts().batterySecondsLeft = c.secondsLeft;
        // The click makes the page read the battery anew; the result appears in the field that
        // otherwise shows the local time.
        app->SetPropertyString(nullptr, u"power_button.click", nullptr, 0);
        EXPECT_EQ(Property(u"power.state"), c.state) << c.percent;
        EXPECT_EQ(IntProperty(u"power.position"), c.percent < 0 ? 100 : c.percent);
        EXPECT_EQ(Property(u"local-time.text"), c.text);
    }
}

TEST_F(PlaybackPageTest, TheLocalTimeFollowsTheChosenClock)
{
    PlayOpened(60, 30);
    const std::u16string twentyFour = Property(u"local-time.text");
    app->SetPropertyString(nullptr, u"button-local-time.click", nullptr, 0);
    EXPECT_EQ(IntProperty(u"timeFormat"), 1);
    const std::u16string twelve = Property(u"local-time.text");
    // Only the ending is looked at, so the test holds at whatever hour it runs.
    EXPECT_TRUE(twelve.ends_with(u" AM") || twelve.ends_with(u" PM")) << std::string(twelve.begin(), twelve.end());
    EXPECT_FALSE(twentyFour.ends_with(u"M"));
}

TEST_F(PlaybackPageTest, TheDisplayIsKeptLitAtMostOnceIn3Seconds)
{
    PlayOpened(60, 30);
    const int before = Facts().keepLitRequests;
    for (int second = 0; second < 9; ++second) {
        clock.Advance(1000);
        Deliver(Status(OpenToken()).get());
        Deliver(Status(OpenToken()).get());
    }
    // Nine seconds with two reports each make 18 chances, of which three may lead to a request.
    // The baseline leaves out requests made while the stream opened.
    EXPECT_EQ(Facts().keepLitRequests - before, 3);
}

TEST_F(PlaybackPageTest, TheCursorShowsOnlyShortlyAfterInput)
{
    PlayOpened(60, 30);
    EXPECT_EQ(page().AllowProbe(), 1);
    // Just past five seconds without input the cursor is no longer allowed; AfterInput starts that
    // time again.
    clock.Advance(5001);
    EXPECT_EQ(page().AllowProbe(), 0);
    page().AfterInput();
    EXPECT_EQ(page().AllowProbe(), 1);
}

TEST_F(PlaybackPageTest, TheFocusChainOfTheMainPanelPutsTheUsefulPanelFirst)
{
    struct Case {
        int64_t duration;
        bool progressFirst;
        const char16_t* mute;
    } cases[] = {{60, false, u"volume-mute-off"}, {-1, true, u"volume-mute-on"}};
    StartWith(Rect{0, 0, 320, 240});
    for (const Case& c : cases) {
        // Muting is set before each row: a film must lift it when it opens, a live channel must
        // keep it.
        app->SetPropertyString(nullptr, u"volume-mute.state", MakeUString(u"volume-mute-on").get(), 1);
        Play(0);
        for (const char16_t* name : {u"osd-main", u"osd-down", u"osd-progress", u"osd-other"})
            osd().panels[name] = QuellarPtr<FakeOSDPanel>(new FakeOSDPanel);
        FakeOSDPanel& main = *osd().panels[u"osd-main"];
        main.SetDependents(Create<QuellarSmartArray>().get());
        // Only two panels are given as dependents. The progress panel is left out on purpose of
        // this list, yet it is expected in the chain, so the page itself has to put it in.
        main.dependents->Add(static_cast<OSDPanelInterface*>(osd().panels[u"osd-other"].get()));
        main.dependents->Add(static_cast<OSDPanelInterface*>(osd().panels[u"osd-down"].get()));
        player().duration = c.duration * kTicksPerSecond;
        Deliver(Opened(OpenToken()).get());
        OSDPanelInterface* down = osd().panels[u"osd-down"].get();
        OSDPanelInterface* progress = osd().panels[u"osd-progress"].get();
        // A film puts the lower panel before the progress panel and a live channel the other way
        // round; the remaining dependent comes last in both.
        const std::vector<OSDPanelInterface*> expected = c.progressFirst
            ? std::vector<OSDPanelInterface*>{progress, down, osd().panels[u"osd-other"].get()}
            : std::vector<OSDPanelInterface*>{down, progress, osd().panels[u"osd-other"].get()};
        EXPECT_EQ(main.Chain(), expected) << c.duration;
        EXPECT_EQ(Property(u"volume-mute.state"), c.mute);
        app->GoBack();
    }
}

TEST_F(PlaybackPageTest, UserTasksStartOncePerActivationWhenTheReceptionIsVeryGood)
{
    PlayOpened(60, 30);
    TVBrowserModel* model = TVBrowserModel::Of(model_.get());
    model->SetSkinBank(MakeNameBank().get());
    auto entries = Create<QuellarSmartArray>();
    // The middle entry must not start a task; only the two named task-1 and task-2 are expected,
    // in the order of the list.
    for (const char16_t* entry : {u"task-1", u"other", u"task-2"})
        entries->Add(MakeUString(entry).get());
    model->SetValue(MakeUString(u"user-task").get(), entries.get());
    player().total = 1000;
    player().received = 700; // coverage 88
    Deliver(Status(OpenToken()).get());
    EXPECT_TRUE(FakeUserTask::started.empty());
    player().received = 950;
    Deliver(Status(OpenToken()).get());
    // A second status at the same good reception checks that the tasks are not started again
    // within one activation.
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(FakeUserTask::started, (std::vector<std::u16string>{u"task-1", u"task-2"}));

    app->GoBack();
    Play(0);
    Deliver(Opened(OpenToken()).get());
    // The player still has its 950 of 1000, so the first status of the new activation is good
    // enough and adds two more starts.
    Deliver(Status(OpenToken()).get());
    EXPECT_EQ(FakeUserTask::started.size(), 4u) << "again after a new activation";
}

TEST_F(PlaybackPageTest, OnAStreamThatCannotSeekTheArrowsWalkTheChannelsAndReturnPlaysTheShownOne)
{
    PlayOpened(0, 0);
    // The keys act at once only when their own panel is shown, which for walking the channels is
    // the preview pair.
    osd().shown = {u"preview-up", u"preview-down"};
    Key(148);
    EXPECT_EQ(Property(u"locationID2"), u"B");
    Key(147);
    // From B the first press goes back to A and the second wraps around to C, the last channel.
    Key(147);
    EXPECT_EQ(Property(u"locationID2"), u"C");
    ASSERT_TRUE(osd().shown.count(u"osd-pip"));
    // Walking only changes the shown channel, locationID2. Return then makes it the playing one,
    // playbackID, with exactly one more open.
    const size_t opens = player().opens.size();
    Key(151);
    EXPECT_EQ(Property(u"playbackID"), u"C");
    EXPECT_EQ(player().opens.size(), opens + 1);
    EXPECT_TRUE(player().states.empty()) << "Return on the preview panel neither pauses nor plays";
}

TEST_F(PlaybackPageTest, ThePreviewPanelStaysUpFor8SecondsAfterAMoveUnlessBackClearsIt)
{
    PlayOpened(60, 30);
    app->SetPropertyString(nullptr, u"preview-down.click", nullptr, 0);
    // Hiding everything by hand shows whether the next status puts the panel back: it does at
    // 7,999 ms after the move and no longer at 8,000.
    osd().shown.clear();
    clock.Advance(7999);
    Deliver(Status(OpenToken()).get());
    EXPECT_TRUE(osd().shown.count(u"osd-pip"));
    osd().shown.clear();
    clock.Advance(1);
    Deliver(Status(OpenToken()).get());
    EXPECT_FALSE(osd().shown.count(u"osd-pip"));

    app->SetPropertyString(nullptr, u"preview-down.click", nullptr, 0);
    Key(146);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    // Still within the eight seconds of the second move, but Back has ended them, so the status
    // must leave the panel hidden.
    Deliver(Status(OpenToken()).get());
    EXPECT_FALSE(osd().shown.count(u"osd-pip"));
}

TEST_F(PlaybackPageTest, ShowingTheMainPanelSetsUpTheSlidersAndShowsThePlayingChannel)
{
    PlayOpened(60, 30);
    // Moves the shown channel on to B while A goes on playing, so that there is something to set
    // back.
    app->SetPropertyString(nullptr, u"preview-down.click", nullptr, 0);
    ASSERT_EQ(Property(u"current-channel.text"), u"B");
    QuellarPtr<> filter;
    const auto bcsh = QueryAs<BCSHControlInterface>(player().installedFilters->GetAt(filter, 0));
    ASSERT_TRUE(bcsh);
    SetInt(u"brc_brightness.position", 100, 1); // stored only: not applied yet
    EXPECT_NE(bcsh->GetBrightness(), 62);

    // Showing the panel applies the stored brightness, where 100 becomes 62 in the filter, returns
    // to the playing channel and gives the volume slider its range of 100.
    app->SetPropertyString(nullptr, u"osd-main.showed", nullptr, 0);
    EXPECT_EQ(Property(u"locationID2"), u"A");
    EXPECT_EQ(Property(u"current-channel.text"), u"A") << "the panel shows the playing channel again";
    EXPECT_EQ(bcsh->GetBrightness(), 62);
    EXPECT_EQ(IntProperty(u"volume.duration"), 100);
}

TEST_F(PlaybackPageTest, ThePagesOwnControllerLeavesTheSharedControllersCommands)
{
    PlayOpened(60, 30);
    for (const int32_t id : {799, 800, 801})
        app->OnEvent(id, nullptr, 0);
    // These commands belong to a shared controller. A page that made its own must not pass them on
    // to it.
    EXPECT_TRUE(player().commands.empty());
}

// A module supplies a controller that the page shares with it.
class PlaybackSharedControllerTest : public PlaybackPageTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        PlaybackPageTest::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        // The fake player is offered as the shared controller, so the page finds one in the
        // registry and does not have to make its own.
        module->Add(SharedPlayerInterface::kId, &MakeObject<FakePlayer>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

TEST_F(PlaybackSharedControllerTest, TheSharedControllerPlaysAndTakesItsCommands)
{
    PlayOpened(60, 30);
    // A count of one shows that the page made no second player beside the shared one.
    EXPECT_EQ(FakePlayer::made, 1);
    EXPECT_TRUE(player().opens.size() == 1 && player().opens[0].url.starts_with(u"http://127.0.0.1/A?"));
    EXPECT_FALSE(player().installedFilters) << "filters go only to the page's own controller";
    for (const int32_t id : {799, 800, 801, 802})
        app->OnEvent(id, nullptr, 0);
    // 802 is sent as well but must not arrive: just the three commands before it are passed on.
    EXPECT_EQ(player().commands, (std::vector<int32_t>{799, 800, 801}));
}

// Plug-in modules implement these; the page calls their operations by slot.
TEST(PlaybackPluginInterfaces, OperationsSitInTheirSlots)
{
    // The numbers are positions in each interface's table of virtual methods, counted with the
    // inherited ones. Adding, removing or moving a method ahead of one of these shifts it, and
    // modules built for the old order would then be called at the wrong place.
    ExpectSlots({Slot("SetSharpness", &SharpnessControlInterface::SetSharpness, 2),
        Slot("Configure", &UserTaskInterface::Configure, 2), Slot("Start", &UserTaskInterface::Start, 3),
        Slot("OnCommand", &SharedPlayerInterface::OnCommand, 14)});
}

} // namespace
