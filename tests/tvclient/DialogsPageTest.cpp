// The dialogs page logging in to the TV service: against nginx as the service's login server and
// against python handlers for the failures, with the real application, catalogue and HTTP client.

#include "tests/support/HelperProcess.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/AppFixture.h"
#include "tests/tvclient/CatalogueServer.h"
#include "tests/tvclient/NginxLoginServer.h"
#include "tests/tvclient/PageFixture.h"

#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "net/NetClasses.h"
#include "services/fs/FileOpsInterface.h"
#include "tvclient/service/Login.h"
#include "ui/interfaces/MenuInterfaces.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// A login service on the python server: the replies the tests need, as its files.
struct LoginService {
    explicit LoginService(const std::string& folder, const char* delay = nullptr)
        : server(folder, delay)
    {
        server.Put("code/0", R"(<login code="0"/>)");
        server.Put("code/-7", R"(<login code="-7"/>)");
        server.Put("code/406", R"(<login code="406"/>)");
        server.Put("code/seven", R"(<login code="seven"/>)");
        server.Put("empty", "");
    }
    std::string Url(std::string_view path) const { return server.Url(path); }
    // The request lines, "GET <port> <path and query>", printed since the last call.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> lines;
        for (const std::string& line : server.Requests()) {
            if (line.starts_with("GET "))
                lines.push_back(line.substr(line.find(' ', 4) + 1));
        }
        return lines;
    }

    CatalogueServer server;
};

class DialogsPageTest : public AppFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        AppFixture::BeforeInitialize(registry);
        RegisterNetClasses(registry);
    }
    void TearDown() override
    {
        StopApp();
        probe = nullptr;
        AppFixture::TearDown();
    }

    // nginx as the service's login server, in a folder of the test's own, for the whole test
    // (a restart of the client keeps it).
    void StartNginx()
    {
        ASSERT_FALSE(NginxLoginServer::Program().empty())
            << "nginx is missing: install the Debian package nginx-light (./test.sh does)";
        std::filesystem::create_directories(folder_ + "nginx/");
        nginx = std::make_unique<NginxLoginServer>(folder_ + "nginx/");
        ASSERT_GT(nginx->port(), 0);
    }

    std::string SettingsPath() const { return folder_ + "QuellarTV/QuellarTV.xml"; }

    // Starts the client as its host does, its settings in the user's own data folder, with a probe
    // standing for the main page, which is current.
    void StartClient()
    {
        std::filesystem::create_directories(folder_ + "QuellarTV");
        chmod((folder_ + "QuellarTV").c_str(), 0700);
        WriteAppFile("skin/skin.xml", kSkin);
        ASSERT_EQ(Start(480, 640, U(Wide(SettingsPath())).get()), 0);
        probe = QuellarPtr<MainControlProbe>(new MainControlProbe);
        app->SetPageView(TVScreen::Main, probe.get());
        DeliverSkinLoaded();
        ASSERT_EQ(app->currentScreen(), TVScreen::Main);
    }

    // One catalogue request of the playlist location for the application's content model, which
    // hands the location's events to the application's event delegate. True when it listed
    // channels.
    bool FetchCatalogue()
    {
        const auto location = Create<ContentLocationInterface>(ContentLocationInterface::kId, 0);
        const auto model = QueryAs<LocationHostInterface>(probe->model());
        EXPECT_TRUE(location && model);
        if (!location || !model)
            return false;
        QuellarPtr<EnumeratorInterface> children;
        location->GetSublocations(children, nullptr, 0, model.get());
        return children && children->MoveNext();
    }

    // The catalogue's request for a login at `url`, with the token the device class carries.
    void AskForLogin(const std::string& url)
    {
        QuellarPtr<> token;
        if (const auto device = Create<TVClassInterface>())
            device->GetToken(token);
        QuellarPtr<MediaEventInterface> event;
        app->eventFactory()->Command(event, 778, U(Wide(url)).get());
        QuellarPtr<MediaEventInterface> withToken;
        event->CloneWithParam(withToken, token.get());
        app->HandleEvent(withToken.get());
    }

    // The worker's nth report of a finished login.
    QuellarPtr<> LoginDone(size_t nth = 1)
    {
        QuellarPtr<> done = host->delegate->WaitForCommand(781, nth);
        EXPECT_TRUE(done) << "no report of login " << nth;
        return done;
    }
    size_t LoginReports()
    {
        const std::vector<int32_t> codes = host->delegate->Commands();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), 781));
    }

    // The message boxes shown: caption, "|" and text.
    std::vector<std::u16string> MessageBoxes()
    {
        std::vector<std::u16string> boxes;
        const std::u16string start = u"Message box \"";
        for (const std::u16string& line : Logged()) {
            if (!line.starts_with(start))
                continue;
            std::u16string box = line.substr(start.size());
            box.replace(box.find(u"\": "), 3, u"|");
            boxes.push_back(box.substr(0, box.rfind(u" (answered ")));
        }
        return boxes;
    }

    void SaveRegistryValue(std::u16string_view name, std::u16string_view value)
    {
        const std::u16string key = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV";
        QueryAs<FileManagementInterface>(Create<FileSystemInterface>())->CreateDirectory(U(key).get());
        ASSERT_EQ(Create<FileOpsInterface>()->SaveText(U(key + u"\\" + std::u16string(name)).get(), U(value).get()), 0);
    }

    // The left soft key's "Log in", offered while the user is not logged in.
    void LogInByHand()
    {
        EXPECT_EQ(app->currentScreen(), TVScreen::Main);
        EXPECT_EQ(Property(u"connection-error.text"), TextOf(Translated("NotLoggedIn").get()));
        app->OnEvent(QuellarTV::kLoginRetryCommand, nullptr, 0);
    }

    std::u16string SoftKeyLeft()
    {
        QuellarPtr<QuellarSmartArray> entries;
        QuellarPtr<> entry;
        const auto menu = QueryAs<MenuSubmenuInterface>(host->menuBar);
        const auto item = menu && menu->GetEntries(entries) && entries->Count() > 0
            ? QueryAs<MenuItemInterface>(entries->GetAt(entry, 0))
            : nullptr;
        UStringPtr text;
        if (item)
            item->GetMenuText(text);
        return std::u16string(TextOf(text.get()));
    }

    // Neither the session nor another cookie value reaches the log, in the run that logged in
    // nor in the one that started with the stored session.
    void ExpectNoSessionLogged()
    {
        for (const std::u16string& line : Logged())
            EXPECT_EQ(line.find(u"S1"), std::u16string::npos) << std::string(line.begin(), line.end());
    }

    QuellarPtr<MainControlProbe> probe;
    std::unique_ptr<NginxLoginServer> nginx;
    ScopedVariable noUser { "QUELLAR_SERVICE_USER", nullptr };
};

TEST_F(DialogsPageTest, ACatalogueAskingForALoginGetsASessionThatLaterRequestsAndStartsCarry)
{
    ASSERT_NO_FATAL_FAILURE(StartNginx());
    ScopedVariable hosts("QUELLAR_SERVICE_HOSTS", nginx->HostPort().c_str());
    StartClient();

    // The catalogue's login reply reaches the application as event 778, which shows the dialogs
    // page; the page runs the login and goes back once the worker reported its success.
    EXPECT_FALSE(FetchCatalogue());
    {
        const QuellarPtr<> wanted = host->delegate->WaitForCommand(778);
        ASSERT_TRUE(wanted);
        app->HandleEvent(wanted.get());
    }
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    app->HandleEvent(LoginDone().get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(app->historyDepth(), 0u);
    EXPECT_EQ(Property(u"sessionid"), u"S1");
    EXPECT_EQ(Property(u"sessionidDomain"), Wide(nginx->HostPort()));

    std::vector<std::string> logins;
    for (const std::string& line : nginx->Requests()) {
        if (line.starts_with("GET /login"))
            logins.push_back(line);
    }
    ASSERT_EQ(logins.size(), 1u);
    const std::string query = logins[0].substr(0, logins[0].find(' ', 4));
    EXPECT_TRUE(query.starts_with("GET /login?user=qtv&pswd=&deviceuid=PPC-0102&deviceinfo=")) << query;
    EXPECT_TRUE(query.ends_with("&brand=QuellarWM")) << query;
    EXPECT_EQ(query.find("&deviceinfo=&"), std::string::npos) << "the device information is sent";

    // The next catalogue request is made within the session.
    EXPECT_TRUE(FetchCatalogue());
    EXPECT_TRUE(nginx->Requests().back().ends_with("|sessionid=S1;")) << nginx->Requests().back();

    // The session is kept with the settings, readable by the user alone, and a new start of the
    // program gives it to the HTTP client before its first catalogue request.
    EXPECT_EQ(ModeOf(SettingsPath()) & 0077, 0u);
    EXPECT_EQ(ModeOf(folder_ + "QuellarTV") & 0077, 0u);
    ExpectNoSessionLogged();
    Restart();
    StartClient();
    const size_t before = nginx->Requests().size();
    EXPECT_TRUE(FetchCatalogue());
    const std::vector<std::string> after = nginx->Requests();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_TRUE(after.back().ends_with("|sessionid=S1;")) << after.back();
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);

    ExpectNoSessionLogged();
}

// The login's request runs on the worker while this thread, the user-interface thread, keeps
// refreshing the screen, which delivers the properties and flushes the controls: the session
// reaches the properties and the settings file only here, when the worker's report is handled.
// (A write from the worker is a data race the thread sanitizer build reports.)
TEST_F(DialogsPageTest, TheSessionIsStoredOnTheUserInterfaceThreadWhileTheScreenRefreshes)
{
    ASSERT_NO_FATAL_FAILURE(StartNginx());
    StartClient();
    // The settings file is UTF-16 text.
    const auto sessionSaved = [this] {
        std::ifstream file(SettingsPath(), std::ios::binary);
        const std::string saved(std::istreambuf_iterator<char>(file), {});
        return saved.find(std::string("S\0" "1\0", 4)) != std::string::npos;
    };

    AskForLogin("http://" + nginx->HostPort() + "/login");
    ASSERT_EQ(app->currentScreen(), TVScreen::Dialogs);
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t refreshes = 0;
    while (LoginReports() == 0 && std::chrono::steady_clock::now() < ceiling) {
        app->Refresh();
        ++refreshes;
    }
    ASSERT_EQ(LoginReports(), 1u);
    EXPECT_GT(refreshes, 0u);
    EXPECT_EQ(Property(u"sessionid"), u"") << "the worker stored the session itself";
    EXPECT_FALSE(sessionSaved()) << "the worker saved the settings itself";

    app->HandleEvent(LoginDone().get());
    app->Refresh();
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(Property(u"sessionid"), u"S1");
    EXPECT_EQ(Property(u"sessionidDomain"), Wide(nginx->HostPort()));
    EXPECT_TRUE(sessionSaved());
}

TEST_F(DialogsPageTest, TheAccountNameIsASettingAndThePasswordStaysOutOfTheLog)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    SaveRegistryValue(u"ServiceLoginUser.string", u"abc");
    AskForLogin(service.Url("/code/0"));
    app->HandleEvent(LoginDone().get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    const std::vector<std::string> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("/code/0?user=abc&pswd=&deviceuid=")) << requests[0];

    std::vector<std::u16string> logged;
    for (const std::u16string& line : Logged()) {
        if (line.starts_with(u"Login: http"))
            logged.push_back(line);
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(u"?user=abc&pswd=***&deviceuid="), std::u16string::npos)
        << std::string(logged[0].begin(), logged[0].end());
}

TEST_F(DialogsPageTest, AFailedLoginShowsTheServicesMessageAndAsksToTryAgain)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    const auto unknown = [](std::u16string code) {
        return std::u16string(TextOf(Translated("UnknownError").get())) + u" (" + code + u")";
    };
    const struct {
        std::string url;
        std::u16string message;
    } cases[] = {
        { service.Url("/code/-7"), std::u16string(TextOf(Translated("BadPassword").get())) },
        { service.Url("/code/406"), unknown(u"406") },
        { service.Url("/code/seven"), std::u16string(TextOf(Translated("CannotParse").get())) },
        { service.Url("/empty"), std::u16string(TextOf(Translated("CannotParse").get())) },
        { "http://127.0.0.1:1/login", std::u16string(TextOf(Translated("CannotConnectToLoginServer").get())) },
    };
    const std::u16string tryAgain = u".\r\n" + std::u16string(TextOf(Translated("TryAgain").get())) + u"?";
    size_t reports = 0;
    for (const auto& c : cases) {
        const size_t boxes = MessageBoxes().size();
        AskForLogin(c.url);
        // After a No the service's asking alone logs in no more; the user's "Log in" does.
        if (reports > 0)
            LogInByHand();
        app->HandleEvent(LoginDone(++reports).get());
        const std::vector<std::u16string> shown = MessageBoxes();
        ASSERT_EQ(shown.size(), boxes + 1) << c.url << ": with no user setting only the question is shown";
        EXPECT_EQ(shown.back(), u"Error|" + c.message + tryAgain) << c.url;
        // No goes back, and no further request is made.
        EXPECT_EQ(app->currentScreen(), TVScreen::Main) << c.url;
        EXPECT_EQ(Property(u"sessionid"), u"") << c.url;
    }
    EXPECT_EQ(service.Requests().size(), 4u);
    EXPECT_EQ(LoginReports(), reports);
}

TEST_F(DialogsPageTest, WithAUserTheMessageComesFirstAndYesTriesOnceMore)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    app->SetPropertyString(nullptr, u"user", U(u"someone").get(), 1);
    const std::u16string message(TextOf(Translated("BadPassword").get()));

    context.SetMessageBoxAnswer(host::MessageBoxAnswer::Yes);
    AskForLogin(service.Url("/code/-7"));
    app->HandleEvent(LoginDone(1).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    const std::vector<std::u16string> shown = MessageBoxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::u16string(TextOf(Translated("Error").get())) + u"|" + message);
    EXPECT_TRUE(shown[1].starts_with(u"Error|" + message + u".\r\n")) << std::string(shown[1].begin(), shown[1].end());

    // Yes ran one more request, reported once more; No to its failure goes back.
    context.SetMessageBoxAnswer(host::MessageBoxAnswer::No);
    app->HandleEvent(LoginDone(2).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(Property(u"user"), u"someone");
    EXPECT_EQ(service.Requests().size(), 2u);
    EXPECT_EQ(LoginReports(), 2u);
}

TEST_F(DialogsPageTest, LeavingThePageCancelsTheRequestAndItsLateReportChangesNothing)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService held(folder_ + "held/", "3");
    ASSERT_GT(held.server.port(), 0);
    StartClient();
    QuellarPtr<> tokenBefore;
    Create<TVClassInterface>()->GetToken(tokenBefore);

    // Activation delivers no report: the page stays while the server holds its answer back.
    AskForLogin(held.Url("/code/0"));
    ASSERT_TRUE(held.server.WaitFor(" /code/0?"));
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    EXPECT_EQ(LoginReports(), 0u);

    // Leaving cancels the request: the server sees its connection close, and the worker reports
    // without the service's answer.
    app->GoBack();
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_TRUE(held.server.WaitFor("closed /code/0"));
    const size_t boxes = MessageBoxes().size();
    app->HandleEvent(LoginDone().get());
    EXPECT_TRUE(LoggedLine(u"Login: no answer"));
    EXPECT_FALSE(LoggedLine(u"Login: result 0"));
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(MessageBoxes().size(), boxes);

    // Leaving took a new catalogue token and gave it to the device class.
    QuellarPtr<> tokenAfter;
    Create<TVClassInterface>()->GetToken(tokenAfter);
    EXPECT_EQ(app->IsCurrentRequest(tokenAfter.get(), 0), 1);
    EXPECT_EQ(app->IsCurrentRequest(tokenBefore.get(), 0), 0);
}

TEST_F(DialogsPageTest, ANewActivationTakesNoEarlierReportForItsResult)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    AskForLogin(service.Url("/code/-7"));
    const QuellarPtr<> failed = LoginDone(1);
    app->HandleEvent(failed.get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);

    // The earlier failure's report again, while the next login's request is held back: the page
    // neither goes back nor asks.
    LoginService held(folder_ + "held/", "1");
    ASSERT_GT(held.server.port(), 0);
    AskForLogin(held.Url("/code/0"));
    LogInByHand();
    ASSERT_TRUE(held.server.WaitFor(" /code/0?"));
    const size_t boxes = MessageBoxes().size();
    app->HandleEvent(failed.get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    EXPECT_EQ(MessageBoxes().size(), boxes);
    app->HandleEvent(LoginDone(2).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(MessageBoxes().size(), boxes);
}

// A refused login answered No is not tried again however often the service asks for it: the
// page says the user is not logged in, and the left soft key logs in once more.
TEST_F(DialogsPageTest, ALoginAnsweredNoIsTriedAgainOnlyWhenTheUserAsks)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    EXPECT_EQ(SoftKeyLeft(), u"Open");
    AskForLogin(service.Url("/code/-7"));
    app->HandleEvent(LoginDone(1).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(SoftKeyLeft(), TextOf(Translated("LogIn").get()));
    for (int i = 0; i < 20; ++i) {
        AskForLogin(service.Url("/code/-7"));
        EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    }
    Pump(30'000);
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(LoginReports(), 1u);

    LogInByHand();
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    EXPECT_EQ(SoftKeyLeft(), u"Open");
    EXPECT_EQ(Property(u"connection-error.text"), u"");
    app->HandleEvent(LoginDone(2).get());
    EXPECT_EQ(service.Requests().size(), 1u);
}

// A service that asks for a login again and again although each went through: three logins,
// then one message and pauses of about 1, 2, 4 ... s before each further login.
TEST_F(DialogsPageTest, AServiceThatKeepsAskingGetsThreeLoginsThenAMessageAndPauses)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    LoginService service(folder_ + "login/");
    ASSERT_GT(service.server.port(), 0);
    StartClient();
    const std::u16string keepsAsking(TextOf(Translated("LoginKeepsAsking").get()));
    size_t reports = 0;
    const auto loginRuns = [&] {
        ASSERT_EQ(app->currentScreen(), TVScreen::Dialogs);
        app->HandleEvent(LoginDone(++reports).get());
        EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    };
    for (int i = 0; i < 3; ++i) {
        AskForLogin(service.Url("/code/0"));
        loginRuns();
    }
    EXPECT_TRUE(MessageBoxes().empty());
    for (const int64_t pause : {1000, 2000, 4000}) {
        SCOPED_TRACE(pause);
        for (int i = 0; i < 5; ++i) {
            AskForLogin(service.Url("/code/0"));
            EXPECT_EQ(app->currentScreen(), TVScreen::Main);
        }
        SkipRecordedEvents();
        Pump(pause * 3 / 4 - 1);
        EXPECT_EQ(app->currentScreen(), TVScreen::Main);
        Pump(pause / 4 + 1);
        loginRuns();
    }
    EXPECT_EQ(MessageBoxes(),
        std::vector<std::u16string> { std::u16string(TextOf(Translated("Error").get())) + u"|" + keepsAsking });
    EXPECT_EQ(Property(u"connection-error.text"), u"");
    EXPECT_EQ(service.Requests().size(), 6u);
}

} // namespace
