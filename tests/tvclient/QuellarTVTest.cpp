/*
 * Drives the client application through start-up, skin loading, the soft key menu, settings and
 * shutdown against a fake host, and checks a few pure functions and numberings beside it. Most
 * application tests write a skin document first and then call Start, after which a worker's
 * command 769 reports on the skin. Pages appear only once that command is handled, so tests either
 * wait for it or have the fixture deliver it. Outcomes are read from the host's recorded calls,
 * the log and the properties. Time moves only when a test sets or advances the fixture's clock.
 */
#include "tests/tvclient/AppFixture.h"

#include "tests/support/ExternalTool.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/VirtualSlot.h"
#include "services/platform/DecoderCorrectorInterface.h"
#include "tvclient/app/SkinScale.h"
#include "tvclient/pages/PlaybackPage.h"
#include "tvclient/service/ServiceHostHealth.h"
#include "tvclient/service/ServiceInterfaces.h"
#include "ui/interfaces/MenuInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Returns the leading part of wanted that occurs in lines in that order; other lines may lie
// between. Comparing the result with wanted then shows in a failure message which step was the
// first one missing. The search resumes at the last hit itself, so wanted should not hold the same
// line twice in a row.
std::vector<std::u16string> InOrder(const std::vector<std::u16string>& lines, const std::vector<std::u16string>& wanted)
{
    std::vector<std::u16string> found;
    auto at = lines.begin();
    for (const std::u16string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            break;
        found.push_back(line);
    }
    return found;
}

TEST(SkinScaleTest, TheScaleFollowsTheShortSideAndTheDensity)
{
    // A monitorDpi of 0 asks for a guessed density. In these rows screen is the short side times
    // 640 divided by dpi, rounded down: 480 * 640 / 240 = 1280 and 240 * 640 / 130 = 1181. iphones
    // is a fifth of that, 256 and 236. The guess doubles with the picture size, 130 to 260, which
    // is why the last two rows share one screen value.
    struct Case {
        int32_t width, height, monitorDpi;
        int32_t dpi, screen, iphones, sizeK, dpiK, k, arranged;
    } cases[] = {
        {240, 320, 240, 240, 640, 128, 176, 304, 209, 192},
        {480, 640, 240, 240, 1280, 256, 256, 304, 304, 256},
        {320, 240, 0, 130, 1181, 236, 240, 164, 153, 128},
        {640, 480, 0, 260, 1181, 236, 240, 329, 308, 256},
    };
    for (const Case& c : cases) {
        const SkinScale scale = ComputeSkinScale(c.width, c.height, c.monitorDpi);
        EXPECT_TRUE(scale.valid);
        EXPECT_EQ(scale.guessedDpi, c.monitorDpi == 0);
        EXPECT_EQ((std::vector<int32_t>{scale.dpi, scale.screen, scale.iphones, scale.sizeK, scale.dpiK, scale.k,
                      scale.arranged}),
            (std::vector<int32_t>{c.dpi, c.screen, c.iphones, c.sizeK, c.dpiK, c.k, c.arranged}))
            << c.width << "x" << c.height << " at " << c.monitorDpi;
    }
    // A screen too small to guess a density from keeps the scale 1.0.
    const SkinScale none = ComputeSkinScale(1, 1, 0);
    EXPECT_FALSE(none.valid);
    // 256 stands for 1.0, so the arranged values 192 and 128 in the table above mean 0.75 and 0.5.
    EXPECT_EQ(none.arranged, 256);
}

TEST(SkinScaleTest, PicturesAreEnlargedToCoverTheAreaNeverReduced)
{
    // Covering 480x640 with 320x240 takes a factor of 640 / 240, which makes the width 853; the
    // 373 columns too many are split as 186 on the left and 187 on the right. A 400x300 picture
    // keeps its size and hangs over a 100x100 area evenly. With a width of 0 there is no factor to
    // work out: the picture is just centred, 8 rows above it and 7 below.
    struct Case {
        Rect area;
        int32_t w, h;
        Rect fitted;
    } cases[] = {
        {{0, 0, 480, 640}, 320, 240, {-186, 0, 667, 640}},
        {{0, 0, 480, 640}, 480, 640, {0, 0, 480, 640}},
        {{0, 0, 100, 100}, 400, 300, {-150, -100, 250, 200}},
        {{10, 20, 30, 40}, 0, 5, {20, 28, 20, 33}},
    };
    for (const Case& c : cases) {
        const Rect fitted = FitRect(c.area, c.w, c.h);
        EXPECT_TRUE(SameRect(fitted, c.fitted)) << c.w << "x" << c.h << ": " << fitted.left << "," << fitted.top << ","
                                                << fitted.right << "," << fitted.bottom;
    }
}

TEST(TVPageViewTest, SlotsKeepTheirNumbers)
{
    // Pins the position of each listed method in the virtual table. Adding, removing or moving a
    // virtual method ahead of one of them shifts its number and fails here, even though everything
    // still compiles.
    ExpectSlots({Slot("Activate", &TVPageView::Activate, 2), Slot("OnEvent", &TVPageView::OnEvent, 6),
        Slot("ViewName", &TVPageView::ViewName, 8), Slot("HandleEvent", &TVPageView::HandleEvent, 14),
        Slot("MapDirectionKey", &TVPageView::MapDirectionKey, 16), Slot("VideoRect", &TVPageView::VideoRect, 18),
        Slot("FocusControl", &TVPageView::FocusControl, 22), Slot("AllowProbe", &TVPageView::AllowProbe, 25),
        Slot("SetEventDelegate", &TVPageView::SetEventDelegate, 27)});
    ExpectSlots({Slot("IsPointerActive", &PointerActivityInterface::IsPointerActive, 2)});
}

// The commands and events this client posts beyond the known ones share one numbering with the
// application's, the pages' and the media events the pages take: none may take an id those use,
// or a posted command runs someone else's handling (806 closes the window where an updater
// exists), and none may take another's.
TEST(ApplicationEventIds, OurOwnCommandsTakeIdsNobodyElseUses)
{
    // Both ends belong to the range; a single id is written with first equal to last.
    struct Range {
        int32_t first;
        int32_t last;
    };
    // Keys, focus and soft keys; full screen and on-top; the media events; closing and the panel;
    // the skin, the catalogue, the pages' timers and the reopen cycle up to the updater's close; the
    // extension object's event.
    const Range known[] = {
        {128, 169}, {200, 200}, {258, 263}, {428, 447}, {492, 492}, {525, 527}, {769, 806}, {1150, 1150}};
    struct Own {
        const char* name;
        int32_t id;
    };
    // A new command of the client's own has to be added here, or neither check below covers it.
    const Own own[] = {
        {"log in by hand", QuellarTV::kLoginRetryCommand},
        {"paused login due", QuellarTV::kLoginDueCommand},
        {"service status", kServiceStatusCommand},
        {"playback data watch", PlaybackPage::kDataWatchEvent},
    };
    for (const Own& command : own) {
        for (const Range& range : known) {
            EXPECT_FALSE(command.id >= range.first && command.id <= range.last)
                << command.name << " takes " << command.id << ", in " << range.first << "-" << range.last;
        }
        for (const Own& other : own) {
            // Entries are told apart by address, not by id, so two entries with the same id are
            // still compared and reported.
            if (&other != &command) {
                EXPECT_NE(command.id, other.id) << command.name << " and " << other.name;
            }
        }
    }
}

using QuellarTVTest = AppFixture;

TEST_F(QuellarTVTest, AnswersItsViewsAndNames)
{
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    // Ids 1 and 372 must give the very same pointer as 382, not just some view of the object. 414
    // and 617 share one view too, while 1149 is refused with null.
    InterfaceView* main = app->QueryInterface(382);
    for (InterfaceId id : {1, 372})
        EXPECT_EQ(app->QueryInterface(id), main) << id;
    for (InterfaceId id : {257, 646, 11, 414, 617, 1142, 1131, 19})
        EXPECT_NE(app->QueryInterface(id), nullptr) << id;
    EXPECT_EQ(app->QueryInterface(414), app->QueryInterface(617));
    EXPECT_EQ(app->QueryInterface(1149), nullptr);
}

TEST_F(QuellarTVTest, StartUpLogsItsStepsAndTheWorkerLoadsTheSkin)
{
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    // The worker runs beside the test, so its line may not be in the log when Start returns.
    // Waiting for its command first keeps the comparison below from depending on timing.
    ASSERT_TRUE(host->delegate->WaitForCommand(769));
    const std::vector<std::u16string> steps{u"Loading Settings... ", u"Starting Player...", u"Loading Blank...",
        u"Loading language...", u"EQuellarTVHelperJob_1"};
    EXPECT_EQ(InOrder(Logged(), steps), steps);
    EXPECT_EQ(host->Count("SetMenuBar(null,1,null)"), 1);
    EXPECT_EQ(TextOf(app->skinPath()), TextOf(MakeUString(std::u16string(appFolder_.begin(), appFolder_.end())
                                                + u"skin\\skin.xml")
                                                .get()));
}

TEST_F(QuellarTVTest, TheSoftKeyMenuIsGivenOnceAndThenOnlyLetGo)
{
    // Keeps the SetMenuBar calls alone, in the order made, so that other host calls don't disturb
    // the comparisons.
    const auto menuCalls = [&] {
        std::vector<std::string> calls;
        std::copy_if(host->calls.begin(), host->calls.end(), std::back_inserter(calls),
            [](const std::string& call) { return call.starts_with("SetMenuBar"); });
        return calls;
    };
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    // Start-up makes two calls: the first hands over the menu, the second passes null in its
    // place.
    EXPECT_EQ(menuCalls(), (std::vector<std::string>{"SetMenuBar(menu,1,null)", "SetMenuBar(null,1,null)"}));

    const auto menu = QueryAs<MenuSubmenuInterface>(host->menuBar);
    ASSERT_TRUE(menu);
    QuellarPtr<QuellarSmartArray> entries;
    ASSERT_TRUE(menu->GetEntries(entries));
    const std::vector<std::pair<std::u16string, int32_t>> keys{{u"Open", 783}, {u"Back", 784}};
    // This has to stop the test on a mismatch, since the loop below uses the entry's index to read
    // keys.
    ASSERT_EQ(entries->Count(), static_cast<int32_t>(keys.size()));
    for (int32_t i = 0; i < entries->Count(); ++i) {
        QuellarPtr<> entry;
        const auto item = QueryAs<MenuItemInterface>(entries->GetAt(entry, i));
        ASSERT_TRUE(item) << i;
        UStringPtr text;
        EXPECT_EQ(TextOf(item->GetMenuText(text).get()), keys[i].first);
        EXPECT_EQ(item->GetCommand(), keys[i].second);
        EXPECT_TRUE(item->IsEnabled());
        EXPECT_FALSE(item->IsChecked());
    }

    // Each focus gain hands the host the dialogs again but never a second menu.
    app->OnEvent(166, nullptr, 0);
    app->OnEvent(166, nullptr, 0);
    // Two focus gains add one null call each to the two from start-up, and none of them carries
    // the menu again.
    EXPECT_EQ(menuCalls(), (std::vector<std::string>{"SetMenuBar(menu,1,null)", "SetMenuBar(null,1,null)",
                               "SetMenuBar(null,1,null)", "SetMenuBar(null,1,null)"}));
}

TEST_F(QuellarTVTest, WithoutASkinDocumentTheUserIsToldAndStartUpFails)
{
    // No skin file was written, so Start itself fails. A document that exists but is broken gets
    // past Start and fails later, when command 769 is handled.
    EXPECT_LT(Start(), 0);
    EXPECT_TRUE(LoggedLine(u"No skin document found"));
    EXPECT_TRUE(LoggedLine(u"Message box \"SkinLoadError\": No skin document found (answered 1)"));
    // The failure comes before any command is posted, so there is no later skin event to handle.
    EXPECT_TRUE(host->delegate->Commands().empty());
}

TEST_F(QuellarTVTest, ASkinThatDoesNotLoadShowsTheLoadersErrorOnceAndMakesNoPage)
{
    StartWithSkin("<skin");
    const std::vector<std::u16string> lines = Logged();
    // An exact count of 1 catches both a silent failure and an error shown twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::u16string& line) { return line.starts_with(u"Message box \"SkinLoadError\""); }),
        1);
    EXPECT_EQ(app->currentScreen(), TVScreen::Starting);
    for (int32_t screen = 0; screen < 8; ++screen)
        EXPECT_FALSE(app->ScreenView(screen)) << screen;
    EXPECT_TRUE(host->presented.empty());
}

TEST_F(QuellarTVTest, TheSkinLoadedEventMakesThePagesAndShowsTheMainPage)
{
    StartWithSkin();
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    // The main page replaces the starting state without leaving a step to go back to.
    EXPECT_EQ(app->historyDepth(), 0u);
    const std::pair<int32_t, std::u16string> names[] = {{TVScreen::Main, u"main"}, {TVScreen::List, u"list"},
        {TVScreen::Matrix, u"matrix"}, {TVScreen::Vod, u"vod"}, {TVScreen::Playback, u"playback"},
        {TVScreen::Dialogs, u"dialogs"}};
    for (const auto& [screen, name] : names) {
        // Stops the test on a missing page, because the next line calls through the pointer.
        ASSERT_TRUE(app->ScreenView(screen)) << screen;
        EXPECT_EQ(std::u16string(app->ScreenView(screen)->ViewName()), name);
    }
    EXPECT_EQ(Property(u"screen.state"), u"main");
    EXPECT_EQ(Property(u"currentPageSaved"), u"main");
    // Exactly one present is expected, covering the whole 480x640 screen; the check also guards
    // the index used below.
    ASSERT_EQ(host->presented.size(), 1u);
    EXPECT_TRUE(SameRect(host->presented[0].first, Rect{0, 0, 480, 640}));
    EXPECT_EQ(host->presented[0].second, 1);
    EXPECT_EQ(Property(u"landscape"), u"landscape_off");
    EXPECT_TRUE(LoggedLine(u"ESkinLoaded"));
}

// The blank picture stands for the skin until it is there: beside the document in the archive,
// or in the skin folder; it is stretched to cover the screen.
TEST_F(QuellarTVTest, TheBlankPictureBesideTheSkinCoversTheScreenWhileItLoads)
{
    QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
    QUELLAR_REQUIRE_TOOL("zip", "zip");
    struct Case {
        bool archive;
        const char* picture;
        std::u16string document;
    } cases[] = {{true, "blank.jpg", u"skin.zip::skin.xml"}, {false, "blank.png", u"skin\\skin.xml"}};
    for (const Case& c : cases) {
        // Each round starts from an empty folder, so the archive of the first case can't be picked
        // up in the second.
        std::filesystem::remove_all(appFolder_);
        // For the archive case the files are prepared in pack/ and only the zip lands where the
        // application looks, so the skin and its picture can come from nowhere else.
        const std::string folder = c.archive ? appFolder_ + "pack/" : appFolder_ + "skin/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "skin.xml") << kSkin;
        RunTool("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y " + folder + c.picture);
        if (c.archive)
            RunTool("cd " + folder + " && zip -q ../skin.zip skin.xml " + c.picture);
        ASSERT_EQ(Start(), 0);
        const std::u16string_view path = TextOf(app->skinPath());
        EXPECT_EQ(std::string(path.begin(), path.end()), appFolder_ + std::string(c.document.begin(), c.document.end()));
        ASSERT_TRUE(app->blankPicture()) << c.picture;
        EXPECT_EQ(app->blankPicture()->GetWidth(), 320);
        // Painted before the skin event is delivered, while the blank picture is still the one in
        // use. At 320x240 it could not reach all four corners of a 480x640 screen without being
        // stretched.
        app->PaintScreen(0, 0, 480, 640, 0, 0, nullptr);
        // testsrc's picture has no black at its edges: a stretched picture covers every corner.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{479, 0}, std::pair{0, 639}, std::pair{479, 639}}) {
            uint32_t pixel = 0;
            // The mask drops the top byte, so a pixel that is black in colour counts as uncovered
            // whatever that byte holds.
            EXPECT_NE(*canvas->GetPixel(&pixel, x, y) & 0xFFFFFF, 0u) << c.picture << " " << x << "," << y;
        }
        DeliverSkinLoaded();
        EXPECT_FALSE(app->blankPicture()) << "the skin replaces it";
        // Memory was compressed once the skin was there: the file system let go of the archive,
        // so the next start sees the folder as it is now.
        StopApp();
    }
}

// The decoder corrections' shared instance, keeping the window name it is given.
class RecordingCorrector final
    : public ObjectBase
    , public DShowDecoderTypeCorrectorInterface
    , public ClassInfoView<"DShowDecoderTypeCorrector", DShowDecoderTypeCorrectorInterface::kId, 1> {
public:
    // Both interface bases get the same reference block, so a reference taken through either one
    // keeps the whole object alive.
    RecordingCorrector()
        : DShowDecoderTypeCorrectorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The general id gets the same pointer as the corrector's own id; other ids go on to the
        // class information base.
        if (id == DShowDecoderTypeCorrectorInterface::kId || id == kAnyInterfaceId)
            return static_cast<DShowDecoderTypeCorrectorInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode GetCorrections(QuellarPtr<QuellarSmartArray>&, MediaFormatInterface*) override { return 0; }
    ResultCode SetWindowName(QuellarUString* name) override
    {
        // Kept as an own copy, so the test can read the name long after the call that brought it.
        windowName = TextOf(name);
        return 0;
    }
    std::u16string windowName;
};

// Runs the application with the recording corrector in place of the registered one. The fixture's
// own set-up runs first and the replacement follows, before the application is initialized.
class StartUpTest : public AppFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        AppFixture::BeforeInitialize(registry);
        registry.Replace(DShowDecoderTypeCorrectorInterface::kId, 0, &MakeObject<RecordingCorrector>);
    }
};

TEST_F(StartUpTest, TheDecodersLearnTheTitleAndTheIdleHandlerPostsItsTick)
{
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(), 0);
    const auto corrector = Create<DShowDecoderTypeCorrectorInterface>();
    // The cast holds only because the fixture registered RecordingCorrector for this interface.
    // The name is there because Create hands back the shared instance that start-up already used.
    EXPECT_EQ(static_cast<RecordingCorrector*>(corrector.get())->windowName, u"Quellar TV");
    ASSERT_TRUE(host->delegate->WaitForCommand(769));
    // The clock is fake, so housekeeping sees 4,001 ms pass at once and the idle handler posts
    // exactly one tick.
    clock.Advance(4'001);
    services().RunHousekeeping();
    // Ticks are recognised by answering interface 447; null entries in the event list are skipped.
    const auto ticks = [this] {
        const std::vector<QuellarPtr<>> events = host->delegate->Events();
        return std::count_if(events.begin(), events.end(),
            [](const QuellarPtr<>& event) { return event && event->QueryInterface(447); });
    };
    EXPECT_EQ(ticks(), 1);
    app->Uninitialize();
    // The same advance that gave a tick before is repeated, so an idle handler left registered
    // would raise the count to 2.
    clock.Advance(4'001);
    services().RunHousekeeping();
    EXPECT_EQ(ticks(), 1) << "shutdown takes the idle handler away";
}

// A settings file that does not parse is kept beside the one the next save writes, and a save
// that fails says why in the log and, once, in the status line; the run keeps its session.
TEST_F(QuellarTVTest, DamagedSettingsAreKeptAndAFailedSaveIsReportedOnce)
{
    const std::string folder = folder_ + "QuellarTV/";
    std::filesystem::create_directories(folder);
    const std::string damaged = "<properties><property name=\"sessionid\"";
    std::ofstream(folder + "QuellarTV.xml", std::ios::binary) << damaged;
    // Set before Start, because the damaged file is renamed while start-up reads the settings. The
    // name takes the wall time in whole seconds: 1,800,000,000,000 ms becomes 1800000000.
    clock.SetWall(1'800'000'000'000);
    WriteAppFile("skin/skin.xml", kSkin);
    ASSERT_EQ(Start(480, 640, U(std::u16string(folder.begin(), folder.end()) + u"QuellarTV.xml").get()), 0);
    DeliverSkinLoaded();
    const std::string kept = folder + "QuellarTV.xml.damaged-1800000000";
    EXPECT_EQ(ReadHostFile(kept), damaged);
    // The damaged file is moved, not copied: its old name stays free until the next save creates a
    // fresh file there.
    EXPECT_FALSE(std::filesystem::exists(folder + "QuellarTV.xml"));
    bool logged = false;
    for (const std::u16string& line : Logged())
        logged |= line.starts_with(u"Settings: ") && line.ends_with(u"; kept as " + std::u16string(kept.begin(), kept.end()));
    EXPECT_TRUE(logged);
    ASSERT_GE(app->SaveSettings(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder + "QuellarTV.xml"));

    // The temporary file's place is taken: no save can be made.
    std::filesystem::create_directories(folder + "QuellarTV.xml.new");
    app->SetPropertyString(nullptr, u"sessionid", U(u"S2").get(), 1);
    EXPECT_LT(app->SaveSettings(), 0);
    EXPECT_EQ(Property(u"connection-error.text"), TextOf(Translated("SettingsNotSaved").get()));
    // Clearing the text is what makes a repeat visible: if the second failure reported again, the
    // property would no longer be empty.
    app->SetPropertyString(nullptr, u"connection-error.text", U(u"").get(), 1);
    EXPECT_LT(app->SaveSettings(), 0);
    EXPECT_EQ(Property(u"connection-error.text"), u"");
    // The new session id survives both failed saves, since the value in memory doesn't depend on
    // the file.
    EXPECT_EQ(Property(u"sessionid"), u"S2");
    size_t reasons = 0;
    // Unlike the status line, the log gets the reason for each failure, so two failed saves give
    // two lines.
    for (const std::u16string& line : Logged())
        reasons += line.starts_with(u"Settings: cannot save ") && line.find(u"cannot be created") != std::u16string::npos;
    EXPECT_EQ(reasons, 2u);
}

// A skin document that does not parse: the user is told, the window is closed and the run ends
// as failed (the program's exit status is tested with the program).
TEST_F(QuellarTVTest, ASkinThatDoesNotParseEndsTheRunAsFailed)
{
    WriteAppFile("skin/skin.xml", "<skin><body name=\"main\"");
    // Start succeeds because the document exists; that it doesn't parse comes out only when the
    // worker's command is handled.
    ASSERT_EQ(Start(), 0);
    const QuellarPtr<> loaded = host->delegate->WaitForCommand(769);
    ASSERT_TRUE(loaded);
    // Handled by hand here, so the closing of the window can be tied to this one event.
    app->HandleEvent(loaded.get());
    EXPECT_EQ(host->Count("CloseWindow"), 1);
    bool told = false;
    for (const std::u16string& line : Logged())
        told |= line.starts_with(u"Message box \"SkinLoadError\": ");
    EXPECT_TRUE(told);
    UStringPtr reason;
    // The reason must still be readable after the window was told to close, as the status text of
    // the failed run.
    app->GetStatusText(reason);
    EXPECT_GT(TextOf(reason.get()).size(), 0u);
}

} // namespace
