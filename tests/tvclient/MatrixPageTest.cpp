/*
 * Drives the matrix page through a started test app and checks the grid, buttons, log lines, kept
 * frames and preview calls that result. A test builds a skin, starts the pages and switches to the
 * matrix, then plays the catalogue's part by sending the channel list, since cells are built from
 * that reply. Results are read from outside: child controls of the area, properties by name and
 * recorded preview calls. Row numbers link these, as the channel at index i of the list owns the
 * parts named with the suffix ".i". The second fixture adds stream addresses, and its previews
 * start once the loader reports no pictures left to fetch.
 */
#include "tests/tvclient/PageFixture.h"

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "services/url/InetURLInterface.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/service/DecimalText.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// What the test skin holds; every part can be left out.
struct SkinParts {
    bool area = true;
    // The whole "window-matrix" template. Without it the picture and play parts are left out too,
    // whatever their own flags say, because they are written inside it.
    bool cell = true;
    bool picture = true;
    bool play = true;
    // The "matrixSize" value's pair, or none.
    const char* size = nullptr;
};

std::string MatrixSkin(const SkinParts& parts = {})
{
    // The raw strings need the S delimiter: values such as "TL(0,0)" contain a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    std::string skin = "<skin>";
    if (parts.size)
        skin += std::string(R"S(<body name="matrixSize" store="true" prefSize=")S") + parts.size + R"S("/>)S";
    if (parts.cell) {
        skin += R"S(<translator name="window-matrix" store="true" topleft="TL(0,0)" prefSize="100,80">)S";
        if (parts.picture)
            skin += R"S(<body property="thumbnail-main" topleft="TL(0,0)" bottomright="BR(0,-20)"/>)S";
        // The logo has no flag and stands between the picture and the play button. This order is
        // what PartNames reports, and ShownRows relies on the picture coming first.
        skin += R"S(<body property="thumbnail-logo" topleft="BL(0,-20)" prefSize="20,20"/>)S";
        if (parts.play)
            skin += R"S(<body property="thumbnail-play" topleft="BR(-20,-20)" prefSize="20,20"/>)S";
        skin += "</translator>";
    }
    skin += R"S(<body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">)S";
    if (parts.area)
        skin += R"S(<translator property="matrix-area" topleft="TL(0,40)" bottomright="BR(0,-40)"/>)S";
    skin += R"S(<body property="matrix-focus" topleft="TL(0,0)" prefSize="1,1"/>)S";
    return skin + "</body></skin>";
}

// Shared steps for the matrix tests. ShowMatrix has to come first, because the other helpers use
// the app, the probe and the channels it sets up.
class MatrixPageTest : public PageFixture {
protected:
    void TearDown() override
    {
        // gtest destroys the fixture object only after TearDown, so these members would otherwise
        // still hold their locations while the base class shuts the app down.
        channels.clear();
        root = nullptr;
        PageFixture::TearDown();
    }

    // Shows the matrix page with `count` playable channels "c0" ... and "locationID" naming
    // `current` (nothing when empty). The list arrives with Reply.
    void ShowMatrix(int32_t count, std::u16string_view current = {}, const SkinParts& parts = {})
    {
        // Channels are appended, not replaced. A test that calls this in a loop must clear the
        // list between rounds, or the second round of 30 would run with 60 rows.
        for (int32_t i = 0; i < count; ++i)
            channels.push_back(Channel(u"c" + DecimalText(i)));
        StartPages(MatrixSkin(parts));
        // A fatal assertion inside StartPages returns from that function alone, so the failure has
        // to be checked here before the app is used.
        if (HasFatalFailure())
            return;
        // The current channel is set before the switch, so the page finds it in place when it is
        // activated.
        if (!current.empty())
            SetText(u"locationID", current);
        app->SwitchScreen(TVScreen::Matrix, 0, 1);
        ASSERT_EQ(app->currentScreen(), TVScreen::Matrix);
    }
    // The catalogue answers that it is stale at the next idle tick, so the page asks for the
    // list again without dropping the rows it has.
    void WatchForUpdates()
    {
        root = Channel(u"root");
        root->updateCheck = QuellarPtr<>(new FakeUpdateCheck(0));
        // Needs the probe's model, so this can run only after ShowMatrix has started the pages.
        TVBrowserModel::FromView(probe->model())->SetLocation(root.get());
    }
    void IdleTick()
    {
        QuellarPtr<MediaEventInterface> tick;
        app->eventFactory()->Event447(tick);
        app->HandleEvent(tick.get());
    }
    void ReplyChannels()
    {
        // Rows are built anew from the list as it stands now, but they refer to the same channel
        // objects. A test can therefore add, replace or alter channels between two replies and
        // send the result as a refreshed list.
        auto rows = Create<QuellarSmartArray>();
        for (const auto& channel : channels) {
            auto row = Create<BrowserItemInterface>();
            row->SetLocation(channel.get());
            rows->Add(row.get());
        }
        Reply(492, rows.get());
    }

    QuellarPtr<TVPageView> page() { return app->ScreenView(TVScreen::Matrix); }
    // The value stands for the button's pressed state: 0, the default, is sent as released and
    // anything else as pressed. The result is the page's own return code.
    ResultCode Click(std::u16string_view name, int32_t value = 0)
    {
        return page()->OnClick(nullptr, UText(name).get(), Pressed(value != 0).get());
    }

    QuellarPtr<ControlInterface> Area()
    {
        QuellarPtr<ControlInterface> area;
        probe->main->FindByName(area, UText(u"matrix-area").get(), 1);
        return area;
    }
    // Returns the area's children in their stored order, which the tests read as row by row, left
    // to right. A missing area or child list gives an empty vector, so an empty grid and a skin
    // without an area look alike here.
    std::vector<QuellarPtr<ControlInterface>> Cells()
    {
        std::vector<QuellarPtr<ControlInterface>> cells;
        QuellarPtr<QuellarSmartArray> children;
        if (const auto area = QueryAs<ChildListInterface>(Area()))
            area->GetChildren(children);
        for (int32_t i = 0; children && i < children->Count(); ++i) {
            QuellarPtr<> child;
            cells.push_back(QueryAs<ControlInterface>(children->GetAt(child, i)));
        }
        return cells;
    }
    // The names of a cell's parts, in the template's order.
    static std::vector<std::u16string> PartNames(ControlInterface& cell)
    {
        std::vector<std::u16string> names;
        QuellarPtr<QuellarSmartArray> parts;
        QueryAs<ChildListInterface>(&cell)->GetChildren(parts);
        for (int32_t i = 0; parts && i < parts->Count(); ++i) {
            QuellarPtr<> part;
            UStringPtr name;
            QueryAs<ControlInterface>(parts->GetAt(part, i))->GetName(name);
            names.emplace_back(TextOf(name.get()));
        }
        return names;
    }
    // The rows the grid shows, cell by cell, read from the names of their pictures.
    std::vector<int32_t> ShownRows()
    {
        std::vector<int32_t> rows;
        for (const auto& cell : Cells()) {
            // The first part must be the picture, named like "thumbnail-main.12"; the text after
            // the dot, "12", becomes row 12. A cell without parts would make front() invalid, so
            // this suits only cells built from the full template.
            const std::u16string name = PartNames(*cell).front();
            const std::string digits(name.begin() + name.find(u'.') + 1, name.end());
            rows.push_back(std::stoi(digits));
        }
        return rows;
    }
    int32_t LogLinesStarting(std::u16string_view prefix)
    {
        // Counts the lines that contain the text at any position, so whatever the log puts in
        // front of a message does not matter. The count covers the whole log so far, not just the
        // latest step.
        const std::vector<std::u16string> lines = Logged();
        return static_cast<int32_t>(std::count_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
            return line.find(prefix) != std::u16string::npos;
        }));
    }

    // Index i is row i of the next reply. Tests keep these pointers to change a channel before a
    // reply and to inspect what the page did to it afterwards.
    std::vector<QuellarPtr<FakeModelLocation>> channels;
    // Set by WatchForUpdates alone; null in the other tests.
    QuellarPtr<FakeModelLocation> root;
};

TEST_F(MatrixPageTest, TheFirstGridIsThePageOfTheCurrentChannelAndTheButtonsPageThroughTheRows)
{
    ShowMatrix(10, u"c5");
    EXPECT_EQ(loader->sublocationRequests, 1);
    ReplyChannels();
    // With four cells a page starts at a multiple of four: row 5 lies on page 5 / 4 = 1, which
    // starts at row 4. The grid shows that page rather than starting at the current channel
    // itself.
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(Property(u"button-up-matrix.disabled"), u"false");
    EXPECT_EQ(Property(u"button-down-matrix.disabled"), u"false");

    EXPECT_EQ(Click(u"button-down-matrix.click"), 0);
    // The last page is short: ten rows leave only 8 and 9, and the two spare cells are not made.
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{8, 9}));
    EXPECT_EQ(Property(u"button-down-matrix.disabled"), u"true");
    EXPECT_EQ(Property(u"button-up-matrix.disabled"), u"false");
    // The page never writes the current channel.
    EXPECT_EQ(Property(u"locationID"), u"c5");

    EXPECT_EQ(Click(u"button-up-matrix.click"), 0);
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{4, 5, 6, 7}));
}

// A run that starts on this page: the start click comes with the first reply and leaves the
// page on screen, so the reply still fills the grid.
TEST_F(MatrixPageTest, TheFirstReplyOfARunFillsTheGridWhenTheStartClickLeavesThePageOnScreen)
{
    pastStartClick = false;
    ShowMatrix(3, u"c1");
    ReplyChannels();
    EXPECT_EQ(app->FireOnStart(), 0) << "the start click went with that reply";
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(MatrixPageTest, PagingStopsAtTheFirstAndTheLastPage)
{
    ShowMatrix(10);
    // Every picture is in: no picture request holds the next list request back.
    loader->pictureAnswer = 1;
    ReplyChannels();
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Property(u"button-up-matrix.disabled"), u"true");
    Click(u"button-up-matrix.click");
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{0, 1, 2, 3}));

    // Pages start at rows 0, 4 and 8, so two clicks reach the end and the third must change
    // nothing.
    for (int32_t i = 0; i < 3; ++i)
        Click(u"button-down-matrix.click");
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{8, 9}));
    // A refreshed, longer list keeps the page of the first cell.
    app->OnEvent(772, Pressed(false).get(), 0);
    // The second request has to be out before the longer list is sent, so that the reply below
    // answers it.
    EXPECT_EQ(loader->sublocationRequests, 2);
    channels.push_back(Channel(u"c10"));
    ReplyChannels();
    EXPECT_EQ(ShownRows(), (std::vector<int32_t>{8, 9, 10}));
}

TEST_F(MatrixPageTest, WithoutPlayableRowsTheGridIsEmptyAndBothButtonsAreDisabled)
{
    // The current channel names a row that the empty list cannot contain, so this also covers a
    // current channel that is not found.
    ShowMatrix(0, u"c5");
    ReplyChannels();
    EXPECT_TRUE(Cells().empty());
    EXPECT_EQ(Property(u"button-up-matrix.disabled"), u"true");
    EXPECT_EQ(Property(u"button-down-matrix.disabled"), u"true");
    Click(u"button-down-matrix.click");
    EXPECT_TRUE(Cells().empty());
}

TEST_F(MatrixPageTest, TheGridSizeComesFromTheSkinOrFromTheDisplaysShorterSide)
{
    // A usable skin size wins: "4,5" gives 20 cells. Otherwise the shorter side decides, at 2.5 cm
    // to the inch: 600 pixels at 240 dpi are 6.25 cm and give 3 by 3, while 6.0 cm or less gives 2
    // by 2. A zero in either number, or a size as large as 50000, falls back to the display, as
    // does a skin without a size. An unknown density gives the small grid.
    const struct {
        Rect display;
        int32_t dpi;
        const char* skinSize;
        size_t cells;
    } cases[] = {
        {{0, 0, 480, 640}, 240, nullptr, 4},  // 5.0 cm
        {{0, 0, 600, 800}, 240, nullptr, 9},  // 6.25 cm
        {{0, 0, 1024, 576}, 240, nullptr, 4}, // exactly 6.0 cm
        {{0, 0, 600, 800}, 0, nullptr, 4},    // no density known
        {{0, 0, 600, 800}, 240, "4,5", 20},
        {{0, 0, 600, 800}, 240, "0,3", 9},
        {{0, 0, 480, 640}, 240, "3,0", 4},
        {{0, 0, 600, 800}, 240, "50000,50000", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skinSize ? c.skinSize : "display");
        // The display facts must be in place before ShowMatrix, because the page chooses its size
        // when it is first activated.
        Facts().display = c.display;
        Facts().dpi = c.dpi;
        SkinParts parts;
        parts.size = c.skinSize;
        // Thirty rows are more than the largest grid here holds, so the number of cells shows the
        // grid's size and not the length of the list.
        ShowMatrix(30, {}, parts);
        ReplyChannels();
        EXPECT_EQ(Cells().size(), c.cells) << c.display.right << "x" << c.display.bottom << " @" << c.dpi;
        // The size is kept for the life of a page, so each case needs a freshly started app.
        StopApp();
        channels.clear();
    }
}

TEST_F(MatrixPageTest, TheDisplayChoiceIsLoggedWithTheShorterSideInCentimetres)
{
    ShowMatrix(0);
    // 480 pixels at 240 dpi are 2 inches, logged as 5.0 because an inch counts as 2.5 cm. No list
    // has been sent, so the choice does not wait for the reply.
    EXPECT_EQ(LogLinesStarting(u"Matrix: screen: 5.0 sm, dpi: 240, size: 480"), 1);
    // Later activations keep the size they chose.
    app->SwitchScreen(TVScreen::Main, 0, 1);
    app->SwitchScreen(TVScreen::Matrix, 0, 1);
    EXPECT_EQ(LogLinesStarting(u"Matrix: screen: "), 1);
}

TEST_F(MatrixPageTest, ACellsNamesFollowItsRowAndItsPlayButtonPlaysThatChannel)
{
    Facts().display = {0, 0, 600, 800};
    ShowMatrix(12);
    // The wider display gives nine cells, so row 9 is the first cell of the second page. Its
    // picture shows that names follow the row in the list and not the position in the grid, which
    // would be 0.
    channels[9]->preview = Create<ImageSurfaceInterface>();
    channels[9]->preview->Create(4, 4, 0, nullptr, 0);
    ReplyChannels();
    Click(u"button-down-matrix.click");
    ASSERT_EQ(ShownRows(), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_EQ(PartNames(*Cells().front()),
        (std::vector<std::u16string>{u"thumbnail-main.9", u"thumbnail-logo.9", u"thumbnail-play.9"}));
    QuellarPtr<> picture;
    QueryAs<PropertyHostInterface>(held)->GetProperty(picture, nullptr, UText(u"thumbnail-main.9.image").get());
    // Compares object identity: the property must hold the channel's own surface, not a copy of
    // it.
    EXPECT_EQ(picture.get(), static_cast<InterfaceView*>(channels[9]->preview.get()));

    // Another row's click is not the page's.
    EXPECT_EQ(Click(u"thumbnail-play.0.click"), 1);
    EXPECT_EQ(app->currentScreen(), TVScreen::Matrix);
    EXPECT_EQ(Click(u"thumbnail-play.9.click"), 1);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
    EXPECT_EQ(Property(u"playbackID"), u"c9");
}

TEST_F(MatrixPageTest, TheCellsSplitTheAreaIntoEqualParts)
{
    ShowMatrix(4);
    ReplyChannels();
    Rect area{};
    Area()->GetRect(&area);
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    ASSERT_GT(width, 0);
    const std::vector<QuellarPtr<ControlInterface>> cells = Cells();
    ASSERT_EQ(cells.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t c = i % 2;
        const int32_t r = i / 2;
        Rect rect{};
        cells[i]->GetRect(&rect);
        // Edges are multiplied before they are divided, so neighbours share an edge and the last
        // cell ends exactly at the area's border. A width of 101 would give edges at 0, 50 and
        // 101, with no pixel lost.
        EXPECT_EQ(rect, (Rect{area.left + c * width / 2, area.top + r * height / 2, area.left + (c + 1) * width / 2,
                            area.top + (r + 1) * height / 2}))
            << i;
    }
}

TEST_F(MatrixPageTest, LeavingThePageKeepsTheLastFramesAndEmptiesTheArea)
{
    ShowMatrix(4);
    // Only channel 1 gets a guide. Channel 0 has a frame but no guide, so the different state
    // expected below comes from the guide and not from the frame.
    channels[1]->guide = Create<QuellarSmartArray>();
    ReplyChannels();
    // Two cells have shown a live frame.
    auto frame = Create<ImageSurfaceInterface>();
    frame->Create(4, 4, 0, nullptr, 0);
    // Frames are written to the image property of the cell, the same one that previews are opened
    // for. Rows 2 and 3 get none, so nothing may be kept for them.
    app->SetProperty(nullptr, UText(u"thumbnail-main.0.image").get(), frame.get(), 1);
    app->SetProperty(nullptr, UText(u"thumbnail-main.1.image").get(), frame.get(), 1);

    app->SwitchScreen(TVScreen::Main, 0, 1);
    EXPECT_TRUE(Cells().empty());
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        FakeModelLocation& channel = *channels[i];
        // The kept preview must be the very frame last shown. For rows without one, keptPreview
        // stays null and keptStore stays -1. Every channel is reset exactly once, with or without
        // a frame.
        EXPECT_EQ(channel.keptPreview.get(), i < 2 ? frame.get() : nullptr);
        EXPECT_EQ(channel.keptStore, i < 2 ? 0 : -1);
        EXPECT_EQ(channel.resets, std::vector<uint32_t>{1});
        EXPECT_EQ(channel.GetState(), i == 1 ? 0 : 2);
        EXPECT_EQ(Property(u"thumbnail-main." + DecimalText(i) + u".image"), u"<null>");
    }
    EXPECT_EQ(Property(u"loading_matrix.state"), u"loading_off");
}

// A skin that lacks a part of the grid shows no cell, says why once, and still fetches the list.
TEST_F(MatrixPageTest, ASkinWithoutTheGridsPartsShowsNoCellButLoadsTheList)
{
    const struct {
        const char* name;
        SkinParts parts;
    } cases[] = {
        {"area", {.area = false}},
        {"template", {.cell = false}},
        {"picture", {.picture = false}},
        {"play button", {.play = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log carries over from one case to the next, so each case checks for one more line
        // than before instead of a fixed number.
        const int32_t before = LogLinesStarting(u"Matrix: the skin has no ");
        ShowMatrix(6, {}, c.parts);
        ReplyChannels();
        EXPECT_TRUE(Cells().empty());
        EXPECT_EQ(loader->sublocationRequests, 1);
        // Six rows exceed one page of four, so paging stays enabled even though no cell can be
        // made.
        EXPECT_EQ(Property(u"button-down-matrix.disabled"), u"false");
        EXPECT_EQ(LogLinesStarting(u"Matrix: the skin has no "), before + 1);
        StopApp();
        channels.clear();
    }
}

TEST_F(MatrixPageTest, TheKeysAndSealButtonsSwitchPagesWithoutHistory)
{
    ShowMatrix(2);
    // Released, Back and F1 do nothing; pressed, they lead to the main page.
    for (const int32_t key : {146, 262}) {
        // The pressed key of the previous round left the matrix, so each round has to return to it
        // first.
        app->SwitchScreen(TVScreen::Matrix, 1, 0);
        // The fourth argument is the pressed state. The page returns 1 for press and release
        // alike, so the screen is what tells them apart.
        EXPECT_EQ(page()->OnEvent(key, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(app->currentScreen(), TVScreen::Matrix);
        EXPECT_EQ(page()->OnEvent(key, nullptr, nullptr, 1, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(app->currentScreen(), TVScreen::Main) << key;
        EXPECT_EQ(app->historyDepth(), 0u);
    }

    app->SwitchScreen(TVScreen::Matrix, 0, 1);
    // Cleared first, so the 1 read back below must come from the click. Releasing the matrix's own
    // button sets it again and does not switch pages.
    app->SetPropertyInt(MakeUString(u"sbutton-matrix.sealsilent").get(), 0, 1);
    EXPECT_EQ(Click(u"sbutton-matrix.seal", 0), 0);
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"sbutton-matrix.sealsilent").get(), -1), 1);
    EXPECT_EQ(Click(u"sbutton-main.seal", 0), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Matrix);

    const struct {
        const char16_t* name;
        int32_t screen;
    } cases[] = {{u"sbutton-main.seal", TVScreen::Main}, {u"sbutton-list.seal", TVScreen::List}};
    for (const auto& c : cases) {
        app->SwitchScreen(TVScreen::Matrix, 1, 0);
        EXPECT_EQ(Click(c.name, 1), 0);
        EXPECT_EQ(app->currentScreen(), c.screen);
        EXPECT_EQ(app->historyDepth(), 0u);
    }
}

TEST_F(MatrixPageTest, PlayingByIdentifierLooksAtEveryRow)
{
    ShowMatrix(3);
    const auto request = [&](std::u16string_view id) {
        auto values = Create<QuellarSmartArray>();
        values->Add(MakeUString(u"play").get());
        values->Add(MakeUString(id).get());
        return app->OnEvent(796, values.get(), 0);
    };
    // Before the list arrives the request returns 1. Afterwards it returns 0 for an unknown
    // identifier as well as for a match, so only the screen shows whether something was played.
    EXPECT_EQ(request(u"c1"), 1);
    ReplyChannels();
    EXPECT_EQ(request(u"x"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Matrix);
    EXPECT_EQ(request(u"c2"), 0);
    EXPECT_EQ(app->currentScreen(), TVScreen::Playback);
}

// The live previews: every cell plays once the loader has nothing left to fetch for the page.
class MatrixPreviewTest : public MatrixPageTest {
protected:
    // Shows four channels with preview streams; returns the addresses opened, by image property.
    void ShowPlaying()
    {
        ShowMatrix(4);
        // The addresses are set between ShowMatrix, which makes the channels, and the reply, which
        // lets the page use them.
        for (const auto& channel : channels)
            channel->previewStream = u"xttpt://127.0.0.1:8080/" + channel->id + u".xs";
        // Tells the page that no picture is outstanding, so the reply can lead straight to opening
        // the streams.
        loader->pictureAnswer = 1;
        ReplyChannels();
    }
    static std::vector<std::u16string> Starts()
    {
        std::vector<std::u16string> starts;
        // A recorded start reads "Start ", the address, a space and the image property. Dropping
        // the six characters of "Start " leaves address and property; other calls are skipped.
        for (const auto& call : PreviewCalls())
            if (call.starts_with(u"Start "))
                starts.push_back(call.substr(6));
        return starts;
    }
    // Expands runs into a flat list: Halt twice and Stop once become Halt, Halt, Stop. Order
    // matters, since the tests compare whole sequences.
    static std::vector<std::u16string> Calls(std::initializer_list<std::pair<const char16_t*, int>> runs)
    {
        std::vector<std::u16string> calls;
        for (const auto& [call, times] : runs)
            calls.insert(calls.end(), times, call);
        return calls;
    }
};

TEST_F(MatrixPreviewTest, EveryCellOpensItsLowQualityStreamWithTheClientsQueryValues)
{
    ShowPlaying();
    EXPECT_EQ(PreviewIntervals(), (std::vector<int32_t>{0, 333}));
    const std::vector<std::u16string> starts = Starts();
    ASSERT_EQ(starts.size(), 4u);
    UStringPtr system;
    // The expected system text and platform class come from the running system, so the test does
    // not depend on the machine it runs on.
    Create<SystemInfoUtilsInterface>()->GetSystemText(system, 0);
    const std::string platformClass = std::to_string(Create<TVClassInterface>()->GetPlatformClass());
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(channels[i]->previewWhich, 0);
        // The leading space is the separator of the recorded call, so cutting this suffix off
        // leaves exactly the address to parse.
        const std::u16string property = u" thumbnail-main." + DecimalText(i) + u".image";
        ASSERT_TRUE(starts[i].ends_with(property));
        QuellarPtr<> made;
        ProcessServices()->CreateInstanceByName(made, URLInterface::kId, "InetURL");
        const auto url = QueryAs<InetURLInterface>(made);
        ASSERT_EQ(url->Parse(MakeUString(starts[i].substr(0, starts[i].size() - property.size())).get()), 0);
        UStringPtr path, brand, platform, comment;
        // The values follow the stream's own query, in this order.
        EXPECT_TRUE(TextOf(url->GetPathAndQuery(path).get())
                        .starts_with(u"/c" + DecimalText(i) + u".xs?brand=QuellarWM&platformid="));
        EXPECT_NE(TextOf(path.get()).find(u"&comment="), std::u16string_view::npos);
        EXPECT_EQ(TextOf(url->GetQueryParam(brand, MakeUString(u"brand").get()).get()), u"QuellarWM");
        EXPECT_EQ(TextOf(url->GetQueryParam(platform, MakeUString(u"platformid").get()).get()),
            std::u16string(platformClass.begin(), platformClass.end()));
        url->GetQueryParam(comment, MakeUString(u"comment").get());
        EXPECT_EQ(TextOf(comment.get()), u"View: Matrix. " + std::u16string(TextOf(system.get())));
    }
}

TEST_F(MatrixPreviewTest, AStreamAddressThatDoesNotParseIsOpenedUnchanged)
{
    ShowMatrix(1);
    channels[0]->previewStream = u"not an address";
    loader->pictureAnswer = 1;
    ReplyChannels();
    // No query is added here: the recorded text is the channel's address, a space and the
    // property.
    EXPECT_EQ(Starts(), std::vector<std::u16string>{u"not an address thumbnail-main.0.image"});
}

TEST_F(MatrixPreviewTest, LosingTheFocusStopsAndClosesEveryCellAndRegainingItOpensThemAgain)
{
    ShowPlaying();
    // Drops the calls made while starting, so that only those caused by the next event are
    // compared.
    PreviewCalls().clear();
    app->OnEvent(167, nullptr, 0);
    // All four cells are halted before the first one is stopped. Unlike leaving the page, losing
    // the focus removes nothing.
    EXPECT_EQ(PreviewCalls(), Calls({{u"Halt", 4}, {u"Stop", 4}}));
    PreviewCalls().clear();
    app->OnEvent(166, nullptr, 0);
    EXPECT_EQ(Starts().size(), 4u);
}

TEST_F(MatrixPreviewTest, AnUnchangedListRestartsOnlyTheCellWhoseStreamMoved)
{
    ShowMatrix(4);
    // Comes after ShowMatrix because it needs the running app, and before the tick that finds the
    // list stale.
    WatchForUpdates();
    for (const auto& channel : channels)
        channel->previewStream = u"xttpt://127.0.0.1:8080/" + channel->id + u".xs";
    loader->pictureAnswer = 1;
    ReplyChannels();
    ASSERT_EQ(Starts().size(), 4u);
    IdleTick();
    EXPECT_EQ(loader->sublocationRequests, 2);
    PreviewCalls().clear();
    // The same channels again, one of them as a new object with a new stream address.
    auto moved = Channel(u"c1");
    moved->previewStream = u"xttpt://127.0.0.1:8080/c1b.xs";
    auto same = Channel(u"c2");
    same->previewStream = channels[2]->previewStream;
    channels[1] = moved;
    channels[2] = same;
    ReplyChannels();
    EXPECT_EQ(PreviewCalls(), Calls({{u"Halt", 1}, {u"Stop", 1}}));
    EXPECT_EQ(Cells().size(), 4u);

    // The next loading step opens it from its new address.
    PreviewCalls().clear();
    app->OnEvent(166, nullptr, 0);
    const std::vector<std::u16string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].starts_with(u"xttpt://127.0.0.1:8080/c1b.xs?")) << std::string(starts[0].begin(), starts[0].end());
    EXPECT_TRUE(starts[0].ends_with(u" thumbnail-main.1.image"));
}

TEST_F(MatrixPreviewTest, APictureReplyShowsNewPicturesOnlyInCellsWithoutAnOpenPreview)
{
    ShowMatrix(4);
    channels[0]->previewStream = u"xttpt://127.0.0.1:8080/c0.xs";
    // The loader does not yet report that all pictures are in, so this reply fills the grid
    // without opening the stream of row 0.
    ReplyChannels();
    auto picture = Create<ImageSurfaceInterface>();
    picture->Create(4, 4, 0, nullptr, 0);
    channels[0]->preview = picture;
    channels[3]->preview = picture;
    // Nothing left to load: the cell with a stream starts playing; the others ask for refreshes.
    loader->pictureAnswer = 1;
    Reply(445, channels[3].get());
    ASSERT_EQ(Starts().size(), 1u);
    // By now row 0 has an open preview, so its new picture must not replace what the preview
    // shows, while row 3, which has no stream, takes its picture.
    Reply(445, channels[0].get());
    const auto shown = [&](int32_t row) {
        QuellarPtr<> value;
        QueryAs<PropertyHostInterface>(held)->GetProperty(
            value, nullptr, UText(u"thumbnail-main." + DecimalText(row) + u".image").get());
        return value.get() == static_cast<InterfaceView*>(picture.get());
    };
    EXPECT_TRUE(shown(3));
    EXPECT_FALSE(shown(0));
}

TEST_F(MatrixPreviewTest, LeavingThePageClosesAndRemovesEveryPreview)
{
    ShowPlaying();
    PreviewCalls().clear();
    app->SwitchScreen(TVScreen::Main, 0, 1);
    // Every cell is halted first; then each is stopped and removed in turn, so Stop and Remove
    // alternate and are not grouped.
    std::vector<std::u16string> expected = Calls({{u"Halt", 4}});
    for (int32_t i = 0; i < 4; ++i) {
        expected.push_back(u"Stop");
        expected.push_back(u"Remove");
    }
    EXPECT_EQ(PreviewCalls(), expected);
}

} // namespace
