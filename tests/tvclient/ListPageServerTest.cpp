/*
 * Runs the list page against a live HTTP server: ffmpeg draws three logos, python serves them with
 * a playlist from a loopback port, and the application downloads both. ShowServedList comes first
 * in each test, because the server's port must be known before QUELLAR_SERVICE_HOSTS can name it,
 * and the variable must be set before the application starts. DeliverUntil then passes the loader
 * threads' events to the application until the rows or logos are in. The server's request log,
 * read last, shows how often each path was fetched.
 */
#include "net/NetClasses.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/PageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The list page over the real catalogue location and thumbnail loader, against python's own HTTP
// server.
class ListPageServerTest : public PageFixture {
protected:
    // googletest constructs the fixture before it calls SetUp, so the flag is in place before any
    // set-up code runs.
    ListPageServerTest() { realLoader_ = true; }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        PageFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
    }

    // Shows the list page of a service that serves a playlist of three channels, each with a
    // 60 x 60 logo of ffmpeg's.
    void ShowServedList()
    {
        QUELLAR_REQUIRE_TOOL("python3", "python3");
        QUELLAR_REQUIRE_TOOL("ffmpeg", "ffmpeg");
        // A fatal assertion inside Serve leaves only Serve; this wrapper makes ShowServedList
        // return too, before an application starts against a server that is not there.
        ASSERT_NO_FATAL_FAILURE(Serve());
        hosts_ = std::make_unique<ScopedVariable>("QUELLAR_SERVICE_HOSTS", hostPort_.c_str());
        StartWithBrowser(u"browser-list");
        app->SwitchScreen(TVScreen::List, 0, 1);
    }

    void Serve()
    {
        // Joined without a separator, so folder_ has to end with one.
        const std::string www = folder_ + "www/";
        std::filesystem::create_directories(www + "tv");
        std::filesystem::create_directories(www + "logos");
        // Port 0 lets the system choose a free port, and -u prints the line that names it without
        // buffering. http.server logs its requests to stderr, so 2>&1 is what brings them into the
        // output the tests count in. With exec the shell becomes python, and the helper process is
        // the server itself. The quoting allows no single quote in the path.
        ASSERT_TRUE(server_.Start({"sh", "-c",
            "exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory '" + www + "' 2>&1"}));
        const int port = server_.WaitForPort();
        ASSERT_GT(port, 0);
        hostPort_ = "127.0.0.1:" + std::to_string(port);
        // Built after the server is up, since each logo address contains the port. The server
        // looks for files per request, so adding them now is early enough.
        std::string playlist = "<channels>";
        for (const char* colour : {"red", "green", "blue"}) {
            // The colour source has no end; -frames:v 1 stops it after one picture.
            RunTool(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour + ":s=60x60 -frames:v 1 " + www
                + "logos/" + colour + ".png");
            playlist += std::string("<channel id=\"") + colour + "\"><name>" + colour + "</name><logo>http://"
                + hostPort_ + "/logos/" + colour + ".png</logo></channel>";
        }
        // The temporary stream closes the file at the end of this statement, so the playlist is
        // complete before the application can ask for it.
        std::ofstream(www + "tv/playlist.xml") << playlist << "</channels>";
    }

    // Hands the application what the loader's threads post until `done` holds; false when nothing
    // more comes for a long while.
    bool DeliverUntil(const std::function<bool()>& done)
    {
        for (;;) {
            // Counted before pumping: an event posted while Pump or done() runs already exceeds
            // `known`, so the wait below does not sleep through it.
            const size_t known = host->delegate->Events().size();
            Pump(0);
            if (done())
                return true;
            if (!host->delegate->WaitForMore(known, std::chrono::seconds(30)))
                return false;
        }
    }

    // The sizes of the rows' logos, "<none>" for a row without one.
    std::vector<std::string> LogoSizes()
    {
        std::vector<std::string> sizes;
        for (int32_t i = 0; browser->items && i < browser->items->Count(); ++i) {
            QuellarPtr<> row;
            QuellarPtr<ImageSurfaceInterface> logo;
            if (const auto item = QueryAs<BrowserItemInterface>(browser->items->GetAt(row, i)))
                item->GetThumbnail(logo);
            sizes.push_back(logo ? std::to_string(logo->GetWidth()) + "x" + std::to_string(logo->GetHeight())
                                 : "<none>");
        }
        return sizes;
    }
    bool AllLogosIn()
    {
        const std::vector<std::string> sizes = LogoSizes();
        return sizes.size() == 3 && std::count(sizes.begin(), sizes.end(), "<none>") == 0;
    }

    // Counts GET request lines whose path begins with `path`; stepping on by one character after a
    // hit keeps the search from finding the same place again.
    size_t Requests(const std::string& log, const std::string& path)
    {
        size_t count = 0;
        for (size_t at = 0; (at = log.find("\"GET " + path, at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    HelperProcess server_;
    std::string hostPort_;
    std::unique_ptr<ScopedVariable> hosts_;
};

TEST_F(ListPageServerTest, ThreeChannelsShowTheirDecoratedLogosFetchedOnce)
{
    ASSERT_NO_FATAL_FAILURE(ShowServedList());

    ASSERT_TRUE(DeliverUntil([&] { return AllLogosIn(); })) << ::testing::PrintToString(LogoSizes());
    // The files are 60 x 60, so 76 x 76 means 16 pixels were added in each direction: these are
    // decorated pictures, not raw downloads.
    EXPECT_EQ(LogoSizes(), (std::vector<std::string>{"76x76", "76x76", "76x76"}));
    // The downloaded logos reach the rows on screen, not only the rows of the model.
    EXPECT_EQ(browser->shown, (std::map<int32_t, std::string>{{0, "76x76"}, {1, "76x76"}, {2, "76x76"}}));

    app->SwitchScreen(TVScreen::Main, 0, 1);
    EXPECT_EQ(browser->RowCount(), 0);
    app->SwitchScreen(TVScreen::List, 0, 1);
    ASSERT_TRUE(DeliverUntil([&] { return AllLogosIn(); })) << ::testing::PrintToString(LogoSizes());
    EXPECT_EQ(LogoSizes(), (std::vector<std::string>{"76x76", "76x76", "76x76"}));

    // Read after both showings, so a count of 1 proves that the second showing downloaded nothing
    // again.
    const std::string log = server_.ReadAll(500);
    for (const char* colour : {"red", "green", "blue"})
        EXPECT_EQ(Requests(log, std::string("/logos/") + colour + ".png"), 1u) << colour << "\n" << log;
    EXPECT_EQ(Requests(log, "/tv/playlist.xml"), 1u) << log;
}

TEST_F(ListPageServerTest, AContentRefreshDownloadsThePlaylistAgain)
{
    ASSERT_NO_FATAL_FAILURE(ShowServedList());
    ASSERT_TRUE(DeliverUntil([&] { return browser->RowCount() == 3; }));

    app->OnEvent(772, nullptr, 0);
    // Nothing is pumped in between, so the rows have to go within the event call itself.
    EXPECT_EQ(browser->RowCount(), 0) << "the stored rows are gone";
    EXPECT_EQ(Property(u"loading_list.state"), u"loading_on");
    ASSERT_TRUE(DeliverUntil([&] { return browser->RowCount() == 3; }));
    const std::string log = server_.ReadAll(500);
    // One download for the showing and one for the refresh; merely leaving the page and coming
    // back, as in the test above, adds none.
    EXPECT_EQ(Requests(log, "/tv/playlist.xml"), 2u) << log;
}

} // namespace
