/*
 * Drives the model behind the channel list with a fake loader, application and browser. A test
 * makes the model ask for children or pictures, then sends the loader's event back with the token
 * of that request; the model answers 0 when it took the event and 1 when it kept its rows as they
 * were. The rows are read back through their getters: order, headers, flags, programme lines,
 * progress and pictures. Events without the current token change nothing, so the helpers ask
 * before they answer.
 */
#include "kernel/container/Comparators.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/value/BoxedValues.h"
#include "media/events/MediaEventInterfaces.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestModule.h"
#include "tests/tvclient/CatalogueFixture.h"
#include "tests/tvclient/ModelFakes.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/model/UserImageRecord.h"
#include "ui/UiClasses.h"
#include "ui/controls/MobileGlyphPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

using namespace quellar;
using namespace quellar::testing;

namespace {

// 2026-12-15 00:00 UTC.
constexpr int64_t kMidnight = 1'797'292'800'000;
constexpr int64_t kMinute = 60'000;

// Minutes since midnight are counted in 64 bits: At(9, 30) is 570 minutes, so 34,200,000 ms past
// kMidnight.
constexpr int64_t At(int hour, int minute)
{
    return kMidnight + (int64_t { hour } * 60 + minute) * kMinute;
}

class TVBrowserModelTest : public CatalogueFixture {
protected:
    void SetUp() override
    {
        // The module has to be listed before the base SetUp, which brings the classes up, so that
        // the model gets the fake loader when Open makes it.
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(BrowserThumbLoaderInterface::kId, &MakeObject<FakeThumbLoader>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
        CatalogueFixture::SetUp();
        Open(TVBrowserModel::kTVMode);
    }
    void TearDown() override
    {
        // The model is cut off from the application and the event target before the references go.
        // model_ can be null here when Open failed.
        if (model_) {
            model()->SetApplication(nullptr);
            model()->SetEventTarget(nullptr);
        }
        model_ = nullptr;
        own_ = nullptr;
        application_ = nullptr;
        CatalogueFixture::TearDown();
    }
    void BeforeInitialize(ClassRegistry& registry) override
    {
        CatalogueFixture::BeforeInitialize(registry);
        RegisterUiClasses(registry);
    }

    // Replaces the model and its surroundings, so a test can call it again to change the mode.
    // Views, skins and other settings on own_ and application_ have to follow it, as both are made
    // anew.
    void Open(int32_t mode)
    {
        model_ = TVBrowserModel::Make(mode);
        ASSERT_TRUE(model_);
        // The model has just made its loader, and the fake keeps the latest one in last; the
        // pointer is borrowed, not held.
        loader_ = FakeThumbLoader::last;
        ASSERT_NE(loader_, nullptr);
        own_ = QuellarPtr<FakeModelLocation>(new FakeModelLocation(u"tv2", u"Channels", 4));
        model()->SetLocation(own_.get());
        application_ = QuellarPtr<FakeTVHost>(new FakeTVHost);
        model()->SetApplication(application_.get());
    }

    TVBrowserModel* model() { return TVBrowserModel::Of(model_.get()); }

    static QuellarPtr<FakeModelLocation> Child(std::u16string id, int32_t kind = 2)
    {
        return QuellarPtr<FakeModelLocation>(new FakeModelLocation(std::move(id), {}, kind));
    }

    // The loader's rows for the children, in order.
    static QuellarPtr<QuellarSmartArray> Payload(std::initializer_list<FakeModelLocation*> children)
    {
        return LoaderRows(children);
    }
    static QuellarPtr<MediaEventInterface> Event(InterfaceId id, InterfaceView* payload, int32_t token)
    {
        return LoaderEvent(id, payload, token);
    }

    // Asks for the children and answers with the payload; the model's answer.
    ResultCode Reply(QuellarSmartArray* payload)
    {
        // The request comes first because the model takes only the token of its latest request.
        // Slot 1 holds the one for children, slot 0 the one for pictures.
        model()->RequestSublocations(true);
        return model_->HandleEvent(Event(492, payload, loader_->tokens[1]).get());
    }
    // Plays a picture event of a location: the tests use 1135 for a child and 445 for the model's
    // own location.
    ResultCode Update(ContentLocationInterface* location, InterfaceId id = 1135)
    {
        model()->RequestPictures(8, 0);
        return model_->HandleEvent(Event(id, location, loader_->tokens[0]).get());
    }

    // What a row the model made holds, read through the record's getters.
    struct Row {
        // Keeps the row alive, so that its address can be compared with later rows.
        QuellarPtr<BrowserItemInterface> held;
        int32_t kind = 0;
        int32_t flags = 0;
        int32_t progress = 0;
        int32_t group = 0;
        // Three elements from the start, as GetColors writes through pointers to them.
        std::vector<uint32_t> colours = std::vector<uint32_t>(3);
        UStringPtr mainText;
        UStringPtr text1;
        UStringPtr text2;
        QuellarPtr<ImageSurfaceInterface> thumbnail;
        QuellarPtr<ImageSurfaceInterface> thumbnail2;
        QuellarPtr<ControlInterface> ownView;
        QuellarPtr<ContentLocationInterface> location;

        // Reads everything once; a later change of the row shows only in a new Row.
        explicit Row(QuellarPtr<BrowserItemInterface> row)
            : held(std::move(row))
        {
            kind = held->GetKind();
            flags = held->GetFlags();
            held->GetProgress(&progress);
            group = held->GetGroup();
            held->GetColors(&colours[0], &colours[1], &colours[2]);
            held->GetMainText(mainText);
            held->GetText1(text1);
            held->GetText2(text2);
            held->GetThumbnail(thumbnail);
            held->GetThumbnail2(thumbnail2);
            held->GetOwnView(ownView);
            held->GetLocation(location);
        }
        // Lets a Row be used like the pointer it stands for, as in rows[0]->flags.
        const Row* operator->() const { return this; }
        BrowserItemInterface* get() const { return held.get(); }
    };
    std::vector<Row> Rows()
    {
        QuellarPtr<QuellarSmartArray> rows;
        model()->GetRows(rows, false);
        std::vector<Row> items;
        for (int32_t i = 0; i < rows->Count(); ++i) {
            QuellarPtr<> row;
            items.emplace_back(QueryAs<BrowserItemInterface>(rows->GetAt(row, i)));
        }
        return items;
    }
    static std::u16string Text(const UStringPtr& text) { return text ? std::u16string(TextOf(text.get())) : u"<null>"; }
    // Rows of kind 2 are the group headers and are put in brackets, so one list shows headers,
    // titles and order together.
    std::vector<std::u16string> Titles()
    {
        std::vector<std::u16string> titles;
        for (const auto& row : Rows())
            titles.push_back((row->kind == 2 ? u"[" : u"") + Text(row->mainText) + (row->kind == 2 ? u"]" : u""));
        return titles;
    }
    bool WasLogged(std::u16string_view line)
    {
        const auto lines = Logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // A single opaque colour lets a test tell the logo from its border by one pixel.
    static QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height, uint32_t colour = 0xFFFF0000)
    {
        auto picture = Create<ImageSurfaceInterface>();
        picture->Create(width, height, 0, nullptr, 0);
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(picture->GetScanline(y), width, colour);
        return picture;
    }

    QuellarPtr<EventSinkInterface> model_;
    FakeThumbLoader* loader_ = nullptr;
    QuellarPtr<FakeModelLocation> own_;
    QuellarPtr<FakeTVHost> application_;
};

TEST_F(TVBrowserModelTest, TokensOfTheTwoModelsStartApart)
{
    const struct {
        int32_t mode;
        int32_t start;
    } cases[] = { { TVBrowserModel::kTVMode, 671'088'635 }, { TVBrowserModel::kSecondMode, 805'306'362 } };
    for (const auto& c : cases) {
        Open(c.mode);
        model()->RequestSublocations(true);
        // Both requests are made before either token is read: with one counter for the two, the
        // second would be two steps on.
        model()->RequestPictures(8, 0);
        // Each request hands the loader the token after one step.
        EXPECT_EQ(loader_->tokens[1], c.start + 1) << c.mode;
        EXPECT_EQ(loader_->tokens[0], c.start + 1) << c.mode;
    }
}

TEST_F(TVBrowserModelTest, AnUnchangedReplyKeepsTheRowsAndTakesTheNewStreams)
{
    const auto a = Child(u"a");
    const auto b = Child(u"b");
    ASSERT_EQ(Reply(Payload({ a.get(), b.get() }).get()), 0);
    const auto before = Rows();
    ASSERT_EQ(before.size(), 2u);

    const auto freshA = Child(u"a");
    freshA->playUrl = u"http://127.0.0.1/a-new";
    // Same ids, same order and same flags: the answer is 1 and the rows stay. The old location a
    // takes over the new stream address from its fresh twin.
    EXPECT_EQ(Reply(Payload({ freshA.get(), Child(u"b").get() }).get()), 1);
    const auto after = Rows();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].get(), before[0].get());
    EXPECT_EQ(after[1].get(), before[1].get());
    EXPECT_EQ(after[0]->location.get(), a->mainView());
    EXPECT_EQ(a->playUrl, u"http://127.0.0.1/a-new");
}

TEST_F(TVBrowserModelTest, AChangedReplyRebuildsTheRows)
{
    const struct {
        const char* what;
        std::vector<std::u16string> ids;
        uint32_t capabilitiesOfB;
    } cases[] = {
        { "one more", { u"a", u"b", u"c" }, ContentLocationInterface::kWantsPictures },
        { "one less", { u"a" }, ContentLocationInterface::kWantsPictures },
        { "two swapped", { u"b", u"a" }, ContentLocationInterface::kWantsPictures },
        { "other flags", { u"a", u"b" }, ContentLocationInterface::kWantsPictures | ContentLocationInterface::kHasInfo },
    };
    for (const auto& c : cases) {
        // Each case starts from no rows, so the first reply counts as new.
        model()->Reset(false);
        ASSERT_EQ(Reply(Payload({ Child(u"a").get(), Child(u"b").get() }).get()), 0);
        // Held until the end of the case, so the old rows are still alive and a new one cannot
        // turn up at the same address.
        const auto before = Rows();
        std::vector<QuellarPtr<FakeModelLocation>> children;
        auto payload = Create<QuellarSmartArray>();
        for (const auto& id : c.ids) {
            children.push_back(Child(id));
            if (id == u"b")
                children.back()->capabilities = c.capabilitiesOfB;
            auto row = Create<BrowserItemInterface>();
            row->SetLocation(children.back().get());
            payload->Add(row.get());
        }
        EXPECT_EQ(Reply(payload.get()), 0) << c.what;
        EXPECT_EQ(Titles(), c.ids) << c.what;
        EXPECT_NE(Rows()[0].get(), before[0].get()) << c.what;
    }
}

TEST_F(TVBrowserModelTest, ANullPayloadEmptiesTheRows)
{
    ASSERT_EQ(Reply(Payload({ Child(u"a").get() }).get()), 0);
    model()->RequestSublocations(true);
    // A null payload is an answer with no children, not an ignored event: 0 comes back and the old
    // row goes.
    EXPECT_EQ(model_->HandleEvent(Event(492, nullptr, loader_->tokens[1]).get()), 0);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(TVBrowserModelTest, OutdatedRepliesAreIgnored)
{
    const auto payload = Payload({ Child(u"a").get() });
    model()->RequestSublocations(true);
    const int32_t first = loader_->tokens[1];
    // The second request makes the first token out of date, even though no answer has come yet.
    model()->RequestSublocations(true);
    EXPECT_EQ(model_->HandleEvent(Event(492, payload.get(), first).get()), 1);
    EXPECT_TRUE(Rows().empty());

    const int32_t current = loader_->tokens[1];
    // After a cancel even the latest token is refused, so a reply already under way changes
    // nothing.
    model()->CancelRequests();
    EXPECT_EQ(model_->HandleEvent(Event(492, payload.get(), current).get()), 1);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(loader_->cancelled, 1);

    // The same answer is taken once only.
    ASSERT_EQ(Reply(payload.get()), 0);
    EXPECT_EQ(model_->HandleEvent(Event(492, payload.get(), loader_->tokens[1]).get()), 1);
}

TEST_F(TVBrowserModelTest, EventsWithoutTheirTokenOrOfOtherKindsAreIgnored)
{
    const auto payload = Payload({ Child(u"a").get() });
    model()->RequestSublocations(true);
    const auto factory = Create<MediaEventFactoryInterface>();
    QuellarPtr<MediaEventInterface> untokened;
    factory->FilesListed(untokened, payload.get());
    EXPECT_EQ(model_->HandleEvent(untokened.get()), 1);
    QuellarPtr<MediaEventInterface> textToken;
    // The right number, the start 671088635 plus one, but as text, which does not count as a
    // token.
    untokened->CloneWithParam(textToken, MakeUString(u"671088636").get());
    EXPECT_EQ(model_->HandleEvent(textToken.get()), 1);
    // The children's token does not open the way for a picture event, since no pictures were asked
    // for.
    EXPECT_EQ(model_->HandleEvent(Event(1135, payload.get(), loader_->tokens[1]).get()), 1);
    QuellarPtr<MediaEventInterface> other;
    factory->Event446(other, payload.get());
    EXPECT_EQ(model_->HandleEvent(other.get()), 1);
    EXPECT_EQ(model_->HandleEvent(nullptr), 1);
    EXPECT_TRUE(Rows().empty());
    // The request is still open: its own answer is taken.
    EXPECT_EQ(model_->HandleEvent(Event(492, payload.get(), loader_->tokens[1]).get()), 0);
}

TEST_F(TVBrowserModelTest, TheCatalogueCheckOfTheLastReplyTellsWhetherToFetchAgain)
{
    // The changes value is what the fake check reports: 0 means the catalogue is stale, 1 that it
    // need not be fetched again, and -1 that there is no answer.
    const struct {
        const char* what;
        int32_t changes;
        bool answered;
        bool stale;
    } cases[] = { { "no answer", -1, false, false }, { "aged", 0, true, true }, { "pictures due", 1, true, false } };
    bool stale = false;
    EXPECT_FALSE(model()->CheckForUpdates(&stale));
    for (const auto& c : cases) {
        own_->updateCheck = QuellarPtr<>(static_cast<CatalogueUpdateCheckInterface*>(new FakeUpdateCheck(c.changes)));
        model()->Reset(false);
        ASSERT_EQ(Reply(Payload({ Child(u"a").get() }).get()), 0);
        stale = false;
        EXPECT_EQ(model()->CheckForUpdates(&stale), c.answered) << c.what;
        EXPECT_EQ(stale, c.stale) << c.what;
    }
}

TEST_F(TVBrowserModelTest, APictureEventRefillsTheRowOfItsLocation)
{
    const auto a = Child(u"a");
    const auto b = Child(u"b");
    ASSERT_EQ(Reply(Payload({ a.get(), b.get() }).get()), 0);
    b->icon = Picture(48, 32);
    EXPECT_EQ(Update(b.get()), 0);
    const auto rows = Rows();
    // Only the row of b is filled again; a got no picture.
    EXPECT_FALSE(rows[0]->thumbnail);
    ASSERT_TRUE(rows[1]->thumbnail);
    // 8 pixels are added on each side of the logo: 48 + 16 = 64 and 32 + 16 = 48.
    EXPECT_EQ(rows[1]->thumbnail->GetWidth(), 64);
    EXPECT_EQ(rows[1]->thumbnail->GetHeight(), 48);

    // A picture event of the model's own location is the catalogue's skin.
    EXPECT_EQ(Update(own_.get(), 445), 0);
    EXPECT_TRUE(WasLogged(u"LocationUpdate: host"));
}

TEST_F(TVBrowserModelTest, RowFlagsFollowTheLocation)
{
    const auto plain = Child(u"plain");
    const auto info = Child(u"info");
    info->capabilities |= ContentLocationInterface::kHasInfo;
    const auto playable = Child(u"playable");
    playable->playUrl = u"http://127.0.0.1/live";
    ASSERT_EQ(Reply(Payload({ plain.get(), info.get(), playable.get() }).get()), 0);
    const auto rows = Rows();
    // 2 is common to all three; kHasInfo adds 1, giving 3, and a stream address adds 0x10, giving
    // 0x12.
    EXPECT_EQ(rows[0]->flags, 2);
    EXPECT_EQ(rows[1]->flags, 3);
    EXPECT_EQ(rows[2]->flags, 0x12);
}

class TVBrowserModelGuideTest : public TVBrowserModelTest {
protected:
    // A day of three programmes: 09:00-09:30, 09:30-11:00, 11:00-12:00.
    QuellarPtr<FakeModelLocation> Channel()
    {
        auto day = Create<TVProgramDayInterface>();
        day->AddEntry(At(9, 0), At(9, 30), MakeUString(u"early").get());
        day->AddEntry(At(9, 30), At(11, 0), MakeUString(u"news").get());
        day->AddEntry(At(11, 0), At(12, 0), MakeUString(u"film").get());
        day->Pack();
        auto channel = Child(u"ch");
        channel->guideDay = QuellarPtr<>(day.get());
        return channel;
    }
    // Sets the clock before the reply, so that the rows built from it see that time. The reset
    // makes the reply count as new. If no row came, at(0) throws and the test ends there.
    Row RowAt(int64_t now)
    {
        clock.SetWall(now);
        const auto channel = Channel();
        model()->Reset(false);
        Reply(Payload({ channel.get() }).get());
        return Rows().at(0);
    }
};

TEST_F(TVBrowserModelGuideTest, TheRunningProgrammeAndItsNeighbourFillTheLines)
{
    // The expected lines show local times, so the zone is fixed to read the same as At.
    ScopedTimeZone utc("UTC");
    constexpr uint32_t grey = 0xFFD0D0D0;
    constexpr uint32_t white = 0xFFFFFFFF;
    constexpr uint32_t none = 0x00FFFFFF;
    // Progress is the elapsed share of the running programme times 65536, cut to a whole number:
    // at 10:00 news has run 30 of 90 minutes, 21845. Up to and including the half, the programme
    // before it is shown first; after that, the next one follows. The running programme is white,
    // its neighbour grey. With nothing running, progress is -65536 and both lines are null.
    const struct {
        const char* what;
        int64_t now;
        int32_t progress;
        std::u16string line1;
        std::u16string line2;
        std::vector<uint32_t> colours;
    } cases[] = {
        { "first half", At(10, 0), 21845, u"09:00 early", u"09:30 news", { none, grey, white } },
        { "second half", At(10, 30), 43690, u"09:30 news", u"11:00 film", { none, white, grey } },
        { "exactly half", At(10, 15), 32768, u"09:00 early", u"09:30 news", { none, grey, white } },
        { "first half of the first", At(9, 5), 10922, u"09:00 early", u"<null>", { none, white, none } },
        { "second half of the last", At(11, 45), 49152, u"11:00 film", u"<null>", { none, white, none } },
        { "after the last", At(12, 30), -65536, u"<null>", u"<null>", { none, none, none } },
        { "before the first", At(8, 0), -65536, u"<null>", u"<null>", { none, none, none } },
    };
    for (const auto& c : cases) {
        const auto row = RowAt(c.now);
        EXPECT_EQ(row->progress, c.progress) << c.what;
        EXPECT_EQ(Text(row->text1), c.line1) << c.what;
        EXPECT_EQ(Text(row->text2), c.line2) << c.what;
        EXPECT_EQ(row->colours, c.colours) << c.what;
    }
}

TEST_F(TVBrowserModelGuideTest, AProgrammeShorterThanASecondStopsTheWalk)
{
    auto day = Create<TVProgramDayInterface>();
    day->AddEntry(At(10, 0), At(10, 0) + 500, MakeUString(u"blip").get());
    day->AddEntry(At(10, 0) + 500, At(11, 0), MakeUString(u"news").get());
    day->Pack();
    const auto channel = Child(u"ch");
    channel->guideDay = QuellarPtr<>(day.get());
    // The clock stands inside blip, which lasts 500 ms. The walk ends there, so news is not shown
    // as a neighbour either.
    clock.SetWall(At(10, 0) + 200);
    ASSERT_EQ(Reply(Payload({ channel.get() }).get()), 0);
    EXPECT_EQ(Rows()[0]->progress, -65536);
    EXPECT_FALSE(Rows()[0]->text1);
    EXPECT_FALSE(Rows()[0]->text2);
}

TEST_F(TVBrowserModelGuideTest, WithoutAGuideDayThereIsNoProgress)
{
    clock.SetWall(At(10, 0));
    ASSERT_EQ(Reply(Payload({ Child(u"ch").get() }).get()), 0);
    EXPECT_EQ(Rows()[0]->progress, -65536);
    EXPECT_FALSE(Rows()[0]->text1);
}

TEST_F(TVBrowserModelGuideTest, TimesAreLocalAndFollowTheTimeFormat)
{
    ScopedTimeZone berlin("Europe/Berlin");
    // Berlin is an hour ahead of UTC in December: news starts at 09:30 UTC and is shown as 10:30.
    EXPECT_EQ(Text(RowAt(At(10, 30))->text1), u"10:30 news");
    // Format 1 is the 12-hour clock with AM and PM. RowAt builds the row anew, so the change takes
    // effect.
    application_->timeFormat = 1;
    EXPECT_EQ(Text(RowAt(At(10, 30))->text2), u"12:00 PM film");
    EXPECT_EQ(Text(RowAt(At(10, 30))->text1), u"10:30 AM news");
}

TEST_F(TVBrowserModelTest, LogosAreDecoratedAndPodcastsKeptPlain)
{
    // The channel brings its logo as icon, the podcast as preview; both end up as the first
    // thumbnail in the same 64 by 48 frame.
    const auto channel = Child(u"channel", 2);
    channel->icon = Picture(48, 32);
    const auto podcast = Child(u"podcast", 3);
    podcast->preview = Picture(48, 32);
    ASSERT_EQ(Reply(Payload({ channel.get(), podcast.get() }).get()), 0);
    const auto rows = Rows();
    for (const auto& row : rows) {
        ASSERT_TRUE(row->thumbnail);
        EXPECT_EQ(row->thumbnail->GetWidth(), 64);
        EXPECT_EQ(row->thumbnail->GetHeight(), 48);
        EXPECT_EQ(row->group, -1);
        EXPECT_FALSE(row->thumbnail2);
        // The logo itself sits at (8, 8).
        EXPECT_EQ(row->thumbnail->GetScanline(20)[30], 0xFFFF0000u);
    }
    // Just outside the logo: the halo on the channel, nothing on the podcast.
    EXPECT_GT(rows[0]->thumbnail->GetScanline(20)[7] >> 24, 0u);
    EXPECT_EQ(rows[1]->thumbnail->GetScanline(20)[7], 0u);
    // Below and right of the logo, the shadow.
    EXPECT_GT(rows[0]->thumbnail->GetScanline(41)[57] >> 24, 0u);
}

TEST_F(TVBrowserModelTest, WithoutALogoTheDefaultOneShowsForOtherKinds)
{
    const auto folder = Child(u"folder", 4);
    const auto link = Child(u"link", 1);
    ASSERT_EQ(Reply(Payload({ folder.get(), link.get() }).get()), 0);
    // No "default-logo" in the skin: no picture at all.
    EXPECT_FALSE(Rows()[0]->thumbnail);
    EXPECT_FALSE(Rows()[1]->thumbnail);
}

TEST_F(TVBrowserModelTest, GroupedRowsFollowTheOrderWithHeadersForNamedGroups)
{
    Open(TVBrowserModel::kSecondMode);
    // Set before the reply, so the rows are grouped when they are built.
    model()->SetGrouped(true);
    // Groups come in rising order and keep the order of arrival inside: b (1), d (3), then a and c
    // (5). The type of d is empty, so it gets no header.
    const struct {
        const char16_t* id;
        int32_t order;
        const char16_t* type;
    } children[] = { { u"a", 5, u"Films" }, { u"b", 1, u"News" }, { u"c", 5, u"Films" }, { u"d", 3, u"" } };
    std::vector<QuellarPtr<FakeModelLocation>> held;
    auto payload = Create<QuellarSmartArray>();
    for (const auto& c : children) {
        held.push_back(Child(c.id));
        held.back()->link.order = c.order;
        held.back()->link.type = MakeUString(c.type);
        held.back()->cast = u"cast of " + std::u16string(c.id);
        auto row = Create<BrowserItemInterface>();
        row->SetLocation(held.back().get());
        payload->Add(row.get());
    }
    ASSERT_EQ(Reply(payload.get()), 0);
    EXPECT_EQ(Titles(), (std::vector<std::u16string> { u"[News]", u"b", u"d", u"[Films]", u"a", u"c" }));
    // Index 4 is a, as the two headers count as rows. With no guide day the line shows the cast.
    EXPECT_EQ(Text(Rows()[4]->text1), u"cast of a");
    EXPECT_EQ(Rows()[0]->flags, 0);
}

TEST_F(TVBrowserModelTest, PlayableRowsAreThoseOfChannelsAndPodcasts)
{
    ASSERT_EQ(Reply(Payload({ Child(u"k1", 1).get(), Child(u"k2", 2).get(), Child(u"k3", 3).get(), Child(u"k4", 4).get() })
                  .get()),
        0);
    QuellarPtr<QuellarSmartArray> playable;
    model()->GetRows(playable, true);
    // Of the four kinds only 2 and 3 are left.
    ASSERT_EQ(playable->Count(), 2);
    std::vector<std::u16string> ids;
    for (int32_t i = 0; i < playable->Count(); ++i) {
        QuellarPtr<> row;
        QuellarPtr<ContentLocationInterface> location;
        UStringPtr id;
        QueryAs<BrowserItemInterface>(playable->GetAt(row, i))->GetLocation(location)->GetId(id);
        ids.push_back(Text(id));
    }
    EXPECT_EQ(ids, (std::vector<std::u16string> { u"k2", u"k3" }));
}

TEST_F(TVBrowserModelTest, AHeaderImageIsRecordedAndItsArrivalRebuildsTheHeader)
{
    Open(TVBrowserModel::kSecondMode);
    model()->SetGrouped(true);
    const auto browser = QuellarPtr<FakeBrowser>(new FakeBrowser);
    model()->SetBrowser(browser.get());
    const auto headerView = Document("<view><image name=\"top.png\"/></view>");
    ASSERT_TRUE(headerView);
    own_->views[1] = headerView;
    const auto control = QuellarPtr<ControlInterface>(new HollowElement);
    // The fake application answers for this view with the control and the names of the images it
    // uses.
    application_->skins[headerView.get()] = { control, { u"top.png" } };

    ASSERT_EQ(Reply(Payload({ Child(u"a").get() }).get()), 0);
    const auto rows = Rows();
    // The header takes row 0 in front of the single child, holds the skin's control as its own
    // view and points at the model's own location.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->kind, 3);
    EXPECT_EQ(rows[0]->ownView.get(), control.get());
    EXPECT_EQ(rows[0]->flags & 2, 2);
    EXPECT_EQ(rows[0]->location.get(), own_->mainView());
    EXPECT_TRUE(WasLogged(u"UpdateUserDefined: new image: top.png"));

    ASSERT_TRUE(own_->extraPictures);
    EXPECT_EQ(own_->extraPictures->Count(), 1);
    QuellarPtr<> found;
    // The model leaves a record of the missing image with its location, filed under the image's
    // name. The record also lists the rows that use the image, here the header alone.
    auto* record = dynamic_cast<UserImageRecord*>(own_->extraPictures->Get(found, MakeUString(u"top.png").get()).get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Text(record->url), u"http://pictures/top.png");
    EXPECT_EQ(record->rows->Count(), 1);

    // The location loads the image; its event rebuilds the header once.
    record->SetPicture(Picture(10, 10), UserImageRecord::kDownloaded);
    // The count is taken after the picture is in place and before the event, so the one extra
    // build is that of the event.
    const int32_t builds = application_->builds;
    EXPECT_EQ(Update(own_.get(), 445), 0);
    EXPECT_TRUE(WasLogged(u"UpdateUserDefined: image:top.png"));
    EXPECT_TRUE(WasLogged(u"UpdateUserDefined: updateSkin: header"));
    EXPECT_EQ(application_->builds, builds + 1);
    EXPECT_EQ(browser->refreshed, (std::vector<std::pair<int32_t, int32_t>> { { 0, 1 } }));

    // Nothing new arrived: nothing is built again.
    EXPECT_EQ(Update(own_.get(), 445), 0);
    EXPECT_EQ(application_->builds, builds + 1);
}

TEST_F(TVBrowserModelTest, ResetForgetsTheRowsAndDropsTheChildrenOnRequest)
{
    const auto a = Child(u"a");
    ASSERT_EQ(Reply(Payload({ a.get() }).get()), 0);
    // Pictures are let go by resetting the child with all bits set, while Reset(true) below resets
    // the model's own location with 8.
    model()->ReleasePictures();
    EXPECT_EQ(a->resets, (std::vector<uint32_t> { 0xFFFFFFFFu }));
    model()->Reset(true);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(own_->resets, (std::vector<uint32_t> { 8 }));
    // The same children count as new after a reset.
    EXPECT_EQ(Reply(Payload({ Child(u"a").get() }).get()), 0);
}

TEST_F(TVBrowserModelTest, TheHostViewServesTheLocations)
{
    // Clearing the event target also leaves the loader without a host.
    model()->SetEventTarget(nullptr);
    EXPECT_FALSE(loader_->host);
    auto* host = static_cast<LocationHostInterface*>(model_->QueryInterface(LocationHostInterface::kId));
    ASSERT_NE(host, nullptr);
    QuellarPtr<> generator;
    EXPECT_TRUE(host->GetThumbGenerator(generator));

    // Values go to the application's bank.
    auto bank = Create<BankInterface>();
    // The comparator is in place before the first key, so that names are matched by their text.
    bank->SetKeyComparator(Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId).get());
    model()->SetSkinBank(bank.get());
    const auto name = MakeUString(u"sessionid");
    host->SetValue(name.get(), MakeUString(u"one").get());
    // The same name again replaces the value: two is read back and the bank still holds one entry.
    host->SetValue(name.get(), MakeUString(u"two").get());
    QuellarPtr<> value;
    EXPECT_EQ(Text(QueryAs<QuellarUString>(host->GetValue(value, name.get()))), u"two");
    EXPECT_EQ(bank->Count(), 1);
    QuellarPtr<ImageSurfaceInterface> stock;
    EXPECT_FALSE(host->GetStockImage(stock, 7, nullptr));
}

} // namespace
