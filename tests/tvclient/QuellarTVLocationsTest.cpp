/*
 * Checks how the application plays a location, finds a row by location id and picks the current
 * entry from guide days. The fixture class builds small fake locations and rows, which the tests
 * hand straight to the application. Results are read from return codes, the current screen, the
 * history depth and the published properties. A recording play handler stands in for a page that
 * plays by itself. The guide test moves the fixture's wall clock before each query, so its outcome
 * doesn't depend on the real time.
 */
#include "tests/tvclient/AppFixture.h"
#include "tests/tvclient/ModelFakes.h"

#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

class QuellarTVLocationsTest : public AppFixture {
protected:
    // The play URL defaults to empty, so a test that leaves it out gets an item with a click
    // action but nothing to open.
    static QuellarPtr<FakeModelLocation> Location(std::u16string id, int32_t clickAction, std::u16string playUrl = {})
    {
        QuellarPtr<FakeModelLocation> location(new FakeModelLocation(std::move(id)));
        location->clickAction = clickAction;
        location->playUrl = std::move(playUrl);
        return location;
    }

    // A null location still gets a row of its own, so positions in the result match positions in
    // the input.
    static QuellarPtr<QuellarSmartArray> Rows(const std::vector<QuellarPtr<FakeModelLocation>>& locations)
    {
        auto rows = Create<QuellarSmartArray>();
        for (const QuellarPtr<FakeModelLocation>& location : locations) {
            auto row = Create<BrowserItemInterface>();
            row->SetLocation(location ? location->mainView() : nullptr);
            rows->Add(row.get());
        }
        return rows;
    }
};

TEST_F(QuellarTVLocationsTest, PlayingSwitchesOnlyForAPlayableItemWithURLs)
{
    StartWithSkin();
    app->SwitchScreen(TVScreen::List, 0, 1);
    // Only click action 2 with a URL reaches playback. Action 2 without one and action 7 with one
    // both give -1, while action 3 gives 0 and stays on the list.
    struct Case {
        int32_t clickAction;
        const char16_t* playUrl;
        ResultCode result;
        int32_t screen;
    } cases[] = {{3, u"", 0, TVScreen::List}, {2, u"", -1, TVScreen::List}, {7, u"http://127.0.0.1/a", -1, TVScreen::List},
        {2, u"http://127.0.0.1/a", 0, TVScreen::Playback}};
    int32_t n = 0;
    for (const Case& c : cases) {
        // The ids run from ch0 to ch3. A fresh id per case shows that locationID2 was set by this
        // very call, even where nothing is played.
        const std::u16string id = u"ch" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
        const auto location = Location(id, c.clickAction, c.playUrl);
        EXPECT_EQ(app->PlayLocation(location->mainView(), nullptr, nullptr, 0), c.result) << c.clickAction;
        EXPECT_EQ(app->currentScreen(), c.screen) << c.clickAction;
        EXPECT_EQ(Property(u"locationID2"), id);
        // playbackID stays unset through the first three cases and takes the id (ch3) only when
        // the screen changes.
        EXPECT_EQ(Property(u"playbackID"), c.screen == TVScreen::Playback ? id : u"<null>");
    }
    // Of the four calls just the last one left the list, so there is one step to go back.
    EXPECT_EQ(app->historyDepth(), 1u);
    app->GoBack();
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(app->historyDepth(), 0u);
}

// A page that plays by itself: it hears of every playable location it hands over.
class RecordingPlayHandler final
    : public ObjectBase
    , public PlayHandlerInterface {
public:
    RecordingPlayHandler()
        : PlayHandlerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kId ? this : nullptr; }
    ResultCode PlayHandler(ContentLocationInterface* location) override
    {
        UStringPtr id;
        // The id is copied into the vector's own string, because the pointer that holds it goes
        // away when the method returns.
        played.emplace_back(TextOf(location->GetId(id).get()));
        // 7 differs from the 0 and -1 the application gives in the test above, so seeing it proves
        // that the handler's result is passed through.
        return 7;
    }

    std::vector<std::u16string> played;
};

TEST_F(QuellarTVLocationsTest, AHandlerPlaysThePlayableItemInsteadOfTheApplication)
{
    StartWithSkin();
    app->SwitchScreen(TVScreen::List, 0, 1);
    const QuellarPtr<RecordingPlayHandler> handler(new RecordingPlayHandler);
    // Even an item without URLs goes to the handler: it decides what playing means.
    EXPECT_EQ(app->PlayLocation(Location(u"a", 2)->mainView(), handler.get(), nullptr, 0), 7);
    // Click action 3 doesn't reach the handler although it has a URL: the result is 0 and the
    // handler's list still holds just "a".
    EXPECT_EQ(app->PlayLocation(Location(u"b", 3, u"http://127.0.0.1/b")->mainView(), handler.get(), nullptr, 0), 0);
    EXPECT_EQ(handler->played, std::vector<std::u16string>{u"a"});
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(Property(u"playbackID"), u"<null>");
    EXPECT_EQ(Property(u"locationID2"), u"b");
}

TEST_F(QuellarTVLocationsTest, RowsAreFoundByTheExactIdOfTheirLocation)
{
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    // The row without a location sits at index 1, so the search must step over it to find "b" at 2
    // and "B" at 3. A search that ignored case would return 2 for both.
    const auto rows = Rows({Location(u"a", 2), nullptr, Location(u"b", 2), Location(u"B", 2)});
    EXPECT_EQ(app->FindLocationIndex(rows.get(), MakeUString(u"b").get()), 2);
    EXPECT_EQ(app->FindLocationIndex(rows.get(), MakeUString(u"B").get()), 3);
    EXPECT_EQ(app->FindLocationIndex(rows.get(), MakeUString(u"c").get()), -1);
    // A null id matches nothing, not even the row whose location is null.
    EXPECT_EQ(app->FindLocationIndex(rows.get(), nullptr), -1);
}

// Guide days as the programme guide keeps them, made by hand; times are milliseconds from `base`.
TEST_F(QuellarTVLocationsTest, TheCurrentProgrammeIsTheLastOneThatHasStarted)
{
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    const int64_t base = 1'700'000'000'000;
    using Entries = std::vector<std::pair<int64_t, int64_t>>;
    // Times are offsets from base. At 150, in the gap between 100 and 200, the entry that began at
    // 0 still counts; at 300, the exact end of the last entry, none does. In the final case day 0
    // hasn't begun, so the search goes on to day 1, where -100 to 60 covers 50.
    struct Case {
        std::vector<Entries> days;
        int64_t now;
        int32_t entry, day;
    } cases[] = {
        {{{{0, 100}, {200, 300}}}, 50, 0, 0},
        {{{{0, 100}, {200, 300}}}, 150, 0, 0},
        {{{{0, 100}, {200, 300}}}, 250, 1, 0},
        {{{{0, 100}, {200, 300}}}, 300, -1, -1},
        // Nothing of the day has started: no entry counts as running, not even the first.
        {{{{100, 200}, {300, 400}}}, 50, -1, -1},
        {{{{100, 200}, {300, 400}}, {{-100, 60}}}, 50, 0, 1},
    };
    for (const Case& c : cases) {
        auto days = Create<QuellarSmartArray>();
        for (const Entries& entries : c.days) {
            auto day = Create<TVProgramDayInterface>();
            for (const auto& [start, end] : entries)
                day->AddEntry(base + start, base + end, nullptr);
            day->Pack();
            days->Add(day.get());
        }
        clock.SetWall(base + c.now);
        // 99 is no expected answer, so a call that leaves the day unwritten fails the comparison,
        // also when nothing is found and -1 is due.
        int32_t day = 99;
        EXPECT_EQ(app->FindCurrentProgramme(days.get(), &day), c.entry) << c.now;
        EXPECT_EQ(day, c.day) << c.now;
    }
}

} // namespace
