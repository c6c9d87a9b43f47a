/*
 * Runs the television service's catalogue download against small HTTP servers on the local machine
 * and checks what it returns, logs, stores and asks for. Sublocations lets the service find its
 * hosts itself, while Download hands it a list of addresses; both end in a catalogue that is read,
 * judged and kept as a settings record. The checks then compare up to four traces: returned
 * channels, "Playlist:" log lines, requests the server saw, and freshness of the record. Log lines
 * add up over a test, whereas a server's request list starts anew after each reading. Where pauses
 * or expiry matter, a ManualClock is stepped instead of waiting.
 */
#include "kernel/text/StringFunctions.h"
#include "os/testing/ManualClock.h"
#include "tests/support/CheckoutPath.h"
#include "tests/tvclient/CatalogueFixture.h"
#include "tests/tvclient/CatalogueServer.h"
#include "tvclient/service/Login.h"
#include "tvclient/service/RetryBackoff.h"
#include "tvclient/service/ServiceHostHealth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The two raw strings join without a line break between them, and the bounded-reply test compares
// the received size with this exact length.
constexpr const char* kThreeChannels = R"(<channels id="c"><channel id="1"><name>A</name></channel>)"
                                       R"(<channel id="2"><name>B</name></channel><channel id="3"><name>C</name></channel></channels>)";

// Turns each UTF-16 unit into one char, which keeps ASCII text intact and nothing beyond it. That
// is enough for the addresses and log lines compared here.
std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

// Widens byte by byte and does not decode UTF-8, so the argument has to be ASCII, as the addresses
// and ports passed here are.
std::u16string U8(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

class CatalogueDownloadTest : public CatalogueFixture {
protected:
    void TearDown() override
    {
        // The reference goes before the base class tears down; left to the member's destructor,
        // the service would be held until after TearDown had finished.
        service = nullptr;
        CatalogueFixture::TearDown();
    }

    // With allowCache 1 a fresh stored catalogue is enough and no request is made, but an absent
    // one is still downloaded. With 0 the server is asked even though a stored copy exists.
    std::vector<std::u16string> Sublocations(uint8_t allowCache)
    {
        QuellarPtr<EnumeratorInterface> children;
        service->GetSublocations(children, nullptr, allowCache, host.get());
        return Names(children.get());
    }

    // Bypasses the service's own choice of hosts: the given addresses become the candidates, in
    // the order listed. A null result means that no catalogue was accepted.
    QuellarPtr<QuellarSmartArray> Download(std::initializer_list<std::string> urls, bool allowCache = false)
    {
        auto candidates = Create<QuellarSmartArray>();
        for (const std::string& url : urls)
            candidates->Add(MakeUString(std::u16string(url.begin(), url.end())).get());
        return service->DownloadPlaylist(candidates.get(), host.get(), allowCache);
    }

    // The setting's key is the service's caption followed by ".port", so the service must exist
    // before this is called.
    void SetPort(const std::string& port)
    {
        UStringPtr caption;
        service->GetCaption(caption);
        host->SetTextValue(MakeUString(std::u16string(TextOf(caption.get())) + u".port").get(),
            MakeUString(std::u16string(port.begin(), port.end())).get());
    }

    // Cuts each line at the '?', which drops the query but keeps the network mode, since that
    // stands before the address. The list covers the whole log of the test so far, so a second
    // download appends to the tries of the first.
    std::vector<std::string> Tries()
    {
        std::vector<std::string> tries;
        for (const std::u16string& line : LoggedWith({ u"Playlist: Try " }))
            tries.push_back(Narrow(line.substr(0, line.find(u'?'))));
        return tries;
    }

    // A port nobody listens on any more.
    static int DeadPort(const std::string& folder)
    {
        CatalogueServer closed(folder);
        const int port = closed.port();
        closed.Stop();
        return port;
    }

    // Asks through a newly made settings object, so the answer comes from the stored record and
    // not from anything the service object remembers.
    static bool IsFresh(const char16_t* key)
    {
        return Create<ModuleSettingsInterface>()->IsValid(key, 0) != 0;
    }

    // Each test makes it with Service(0) or Service(1); their records are checked under the keys
    // "tv2" and "tv3" respectively.
    QuellarPtr<ContentLocationTVBase> service;
};

// Follows one catalogue through three calls: the first finds nothing stored and downloads, the
// second is served from the cache, and the third forbids the cache and so replaces the stored
// copy.
TEST_F(CatalogueDownloadTest, ThePlaylistComesFromAnOutsideServerThenFromTheCache)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    std::filesystem::create_directories(folder_ + "www/tv");
    std::ofstream(folder_ + "www/tv/playlist.xml") << kThreeChannels;
    HelperProcess server;
    // Port 0 lets the system choose a free port, which the server then prints; -u keeps that line
    // from waiting in a buffer. Python's server logs requests to stderr, hence 2>&1, and exec puts
    // Python in the shell's place so that no shell is left between it and the helper.
    ASSERT_TRUE(server.Start({ "sh", "-c",
        "exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory '" + folder_ + "www' 2>&1" }));
    const int port = server.WaitForPort();
    ASSERT_GT(port, 0);
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);
    // Set before the service is made, so that the service finds this host from the start.
    ScopedVariable hosts("QUELLAR_SERVICE_HOSTS", hostPort.c_str());
    service = Service(0);

    EXPECT_EQ(Sublocations(1), (std::vector<std::u16string> { u"A", u"B", u"C" }));
    const std::string served = server.ReadAll(500);
    // Counts the logged request lines, stepping one character past each match. Exactly one is
    // expected: the download must not ask twice for the same document.
    size_t requests = 0;
    for (size_t at = 0; (at = served.find("\"GET /tv/playlist.xml?", at)) != std::string::npos; ++at)
        ++requests;
    EXPECT_EQ(requests, 1u) << served;
    EXPECT_NE(served.find("netmode=httponly"), std::string::npos) << served;
    const auto lines = LoggedWith({ u"Playlist: ", u"HTTP-Download: ", u"XMLLoaded: " });
    ASSERT_EQ(lines.size(), 5u);
    const std::string url = "http://" + hostPort + "/tv/playlist.xml?";
    EXPECT_EQ(Narrow(lines[0]), "Playlist: Downloading..");
    EXPECT_EQ(Narrow(lines[1]).rfind("Playlist: Try (httponly): " + url, 0), 0u) << Narrow(lines[1]);
    EXPECT_EQ(Narrow(lines[2]).rfind("HTTP-Download: " + url, 0), 0u) << Narrow(lines[2]);
    EXPECT_EQ(Narrow(lines[3]), "Playlist: Downloaded");
    EXPECT_EQ(Narrow(lines[4]), "XMLLoaded: 3 (0) views: 0");

    EXPECT_EQ(Sublocations(1).size(), 3u);
    // The earlier ReadAll already took the first request out of the output, so a GET found here
    // would be a new one.
    EXPECT_EQ(server.ReadAll(300).find("GET /tv"), std::string::npos);
    EXPECT_EQ(Narrow(LoggedWith({ u"Playlist: " }).back()), "Playlist: Got from cache");

    // The file changes from three channels to one. Seeing Z shows that the new document was read,
    // and the count of 1 in record "tv2" shows that it replaced the stored three.
    std::ofstream(folder_ + "www/tv/playlist.xml") << R"(<channels><channel id="9"><name>Z</name></channel></channels>)";
    EXPECT_EQ(Sublocations(0), std::vector<std::u16string> { u"Z" });
    EXPECT_NE(server.ReadAll(500).find("GET /tv/playlist.xml?"), std::string::npos);
    QuellarPtr<XMLTagInterface> record;
    Create<ModuleSettingsInterface>()->GetRecord(record, u"tv2", 0, nullptr);
    ASSERT_TRUE(record);
    QuellarPtr<XMLTagInterface> channels;
    ASSERT_TRUE(record->FindChild(channels, MakeUString(u"channels").get()));
    EXPECT_EQ(channels->Count(), 1);
}

// A configured port adds a try of its own: the same address on that port in full mode, before the
// given address in httponly mode. With port 80 configured, the given address is tried at once in
// full mode.
TEST_F(CatalogueDownloadTest, NetworkModesFollowTheConfiguredPort)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    server.Put("tv.xml", kThreeChannels);
    const std::string dead = std::to_string(DeadPort(folder_ + "dead/"));
    service = Service(0);

    SetPort(dead);
    ASSERT_TRUE(Download({ server.Url("/tv.xml") }));
    EXPECT_EQ(Tries(), (std::vector<std::string> { "Playlist: Try (full): http://127.0.0.1:" + dead + "/tv.xml",
                           "Playlist: Try (httponly): " + server.Url("/tv.xml") }));
    // Two tries but one request: the one to the dead port reached nobody.
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("netmode=httponly"), std::string::npos) << requests[0];

    SetPort("80");
    ASSERT_TRUE(Download({ server.Url("/tv.xml") }));
    EXPECT_EQ(Tries().back(), "Playlist: Try (full): " + server.Url("/tv.xml"));
    // Two tries from the first download and one from the second, as the log is not emptied in
    // between. The request list below was, so it holds one entry.
    EXPECT_EQ(Tries().size(), 3u);
    requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("netmode=full"), std::string::npos) << requests[0];
}

// The first document names the second server's port in its balancer element, and the download goes
// on there. The second names port 1, which must not be followed: the result is B, from the second
// server, and each server was asked once.
TEST_F(CatalogueDownloadTest, ABalancerIsFollowedOnce)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer first(folder_ + "a/");
    CatalogueServer second(folder_ + "b/");
    ASSERT_GT(first.port(), 0);
    ASSERT_GT(second.port(), 0);
    first.Put("tv.xml", R"(<channels><balancer port=")" + std::to_string(second.port()) + R"("/>)"
        + R"(<channel id="1"><name>A</name></channel></channels>)");
    second.Put("tv.xml", R"(<channels><balancer port="1"/><channel id="2"><name>B</name></channel></channels>)");
    service = Service(0);

    const auto children = Download({ first.Url("/tv.xml") });
    ASSERT_TRUE(children);
    QuellarPtr<EnumeratorInterface> names;
    EXPECT_EQ(Names(children->GetEnumerator(names, 0).get()), std::vector<std::u16string> { u"B" });
    const auto firstRequests = first.Requests();
    const auto secondRequests = second.Requests();
    ASSERT_EQ(firstRequests.size(), 1u);
    ASSERT_EQ(secondRequests.size(), 1u);
    // The mode changes on the way: httponly for the address as given, full for the port the
    // balancer named.
    EXPECT_NE(firstRequests[0].find("netmode=httponly"), std::string::npos);
    EXPECT_NE(secondRequests[0].find("netmode=full"), std::string::npos);
}

TEST_F(CatalogueDownloadTest, TheLastGoodHostIsTriedFirst)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    CatalogueServer other(folder_ + "b/");
    ASSERT_GT(server.port(), 0);
    ASSERT_GT(other.port(), 0);
    server.Put("d", kThreeChannels);
    other.Put("d", kThreeChannels);
    // Both live servers go by the name localhost and differ in port alone, so a comparison by name
    // would take one for the other.
    const std::string good = "http://localhost:" + std::to_string(server.port());
    const std::string sameName = "http://localhost:" + std::to_string(other.port());
    const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort(folder_ + "dead/"));
    const std::string deadLocal = "http://localhost:" + std::to_string(DeadPort(folder_ + "dead2/"));
    service = Service(0);
    ASSERT_TRUE(Download({ good + "/d" }));
    EXPECT_EQ(Narrow(TextOf(service->lastGoodUrl().get())).rfind(good + "/d?netmode=httponly", 0), 0u);

    // Hosts that share the name but not the port are other hosts (with sessions of their own):
    // only the one that answered moves to the front, the others keep their order around it.
    ASSERT_TRUE(Download({ dead + "/a", deadLocal + "/b", sameName + "/d", good + "/missing" }));
    const auto tries = Tries();
    // One try comes from the first download and three from the second. The good host moves from
    // last to first although its address is now a missing document; deadLocal fails next, and
    // sameName serves "d" and ends the download. The address listed first, on the dead port, does
    // not appear.
    ASSERT_EQ(tries.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(tries.begin() + 1, tries.end()),
        (std::vector<std::string> { "Playlist: Try (httponly): " + good + "/missing",
            "Playlist: Try (httponly): " + deadLocal + "/b", "Playlist: Try (httponly): " + sameName + "/d" }));
}

// The document asks for a catalogue lifetime of 10 s but an update interval of 60 s. The service
// raises the lifetime to 90 s, so the stored copy outlives the interval: it is still fresh 89 s
// after the download and stale after 91 s.
TEST_F(CatalogueDownloadTest, TimeOutsKeepTheCatalogueFresh)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    server.Put("tv.xml", R"(<channels timeout_catalog2="10" timeout_catalog_update="60"><channel id="1"><name>A</name></channel></channels>)");
    service = Service(0);
    os::testing::ManualClock clock;
    // The wall time, in milliseconds, is fixed before the download so that the record's age can be
    // counted from a known start.
    clock.SetWall(1'800'000'000'000);
    ASSERT_TRUE(Download({ server.Url("/tv.xml") }));
    EXPECT_EQ(service->timeouts().catalog, 90);
    EXPECT_EQ(service->timeouts().catalogUpdate, 60);
    clock.SetWall(1'800'000'089'000);
    EXPECT_TRUE(IsFresh(u"tv2"));
    clock.SetWall(1'800'000'091'000);
    EXPECT_FALSE(IsFresh(u"tv2"));
}

// Collects what an element writes; once the text reaches `pauseAt`, it runs `pause` on the
// writing thread.
class PausingSink final
    : public ObjectBase
    , public TextSinkInterface {
public:
    PausingSink(std::u16string pauseAt, std::function<void()> pause)
        : TextSinkInterface(ownRefBlock())
        , pauseAt_(std::move(pauseAt))
        , pause_(std::move(pause))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers for the general interface id alone; a request for any other interface gets null.
        return id == kAnyInterfaceId ? static_cast<TextSinkInterface*>(this) : nullptr;
    }
    ResultCode WriteText(const char16_t* text, int32_t length) override
    {
        // A negative length means that the text ends at its null character.
        written_.append(text, length < 0 ? std::char_traits<char16_t>::length(text) : size_t(length));
        // The search covers all text so far, because the marker may be split over two writes. The
        // exchange empties pause_ before the function runs, so it runs once at most, and later
        // writes skip the search.
        if (pause_ && written_.find(pauseAt_) != std::u16string::npos)
            std::exchange(pause_, nullptr)();
        return Result::Ok;
    }

    const std::u16string& written() const { return written_; }

private:
    const std::u16string pauseAt_;
    std::function<void()> pause_;
    std::u16string written_;
};

// The settings are written out on the user-interface thread while a worker downloads the
// catalogue again and stores it. The writing is held inside the stored catalogue until the
// download ended; the steps are ordered through relaxed atomics, which order nothing else, so a
// race checker sees whatever the two threads share.
TEST_F(CatalogueDownloadTest, SettingsWrittenDuringADownloadShareNothingWithIt)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    constexpr int kChannels = 200;
    // Gives all channels the same name, so that counting the name in the written text counts the
    // channels of one version.
    const auto catalogue = [](std::string_view name) {
        std::string text = "<channels>";
        for (int i = 0; i < kChannels; ++i)
            text += "<channel id=\"" + std::to_string(i) + "\"><name>" + std::string(name) + "</name></channel>";
        return text + "</channels>";
    };
    server.Put("tv.xml", catalogue("First"));
    service = Service(0);
    ASSERT_TRUE(Download({ server.Url("/tv.xml") }));
    // Replaced before the worker starts, so its download brings a document that can be told from
    // the stored one.
    server.Put("tv.xml", catalogue("Second"));

    std::atomic<bool> writing { false };
    std::atomic<bool> downloaded { false };
    // Bounds both waits: if one side never sets its flag, the other goes on after two minutes and
    // the test fails on its checks instead of hanging.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const auto waitFor = [&ceiling](std::atomic<bool>& flag) {
        while (!flag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < ceiling)
            std::this_thread::yield();
        return flag.load(std::memory_order_relaxed);
    };
    QuellarPtr<QuellarSmartArray> children;
    std::thread worker([&] {
        waitFor(writing);
        children = Download({ server.Url("/tv.xml") });
        downloaded.store(true, std::memory_order_relaxed);
    });
    // The space in the marker matters: "<channel " does not match the enclosing "<channels>", so
    // the writing stops at the first channel, with the stored catalogue partly written. It resumes
    // when the worker reports its download done.
    const QuellarPtr<PausingSink> sink(new PausingSink(u"<channel ", [&] {
        writing.store(true, std::memory_order_relaxed);
        waitFor(downloaded);
    }));
    QuellarPtr<XMLTagInterface> root;
    Create<ModuleSettingsInterface>()->Save(root);
    ASSERT_TRUE(root);
    const ResultCode wrote = root->Write(sink.get(), 0, 0);
    // Joining comes before children is read; the join is what orders the worker's assignment
    // before the checks, as the relaxed flags do not.
    worker.join();

    EXPECT_GE(wrote, 0);
    ASSERT_TRUE(children);
    EXPECT_EQ(children->Count(), kChannels);
    // What was written is the whole first catalogue.
    const std::u16string& text = sink->written();
    size_t first = 0;
    for (size_t at = 0; (at = text.find(u"<name>First</name>", at)) != std::u16string::npos; ++at)
        ++first;
    // All 200 names are from the first version and none from the second, although the download
    // finished in the middle of the writing.
    EXPECT_EQ(first, size_t(kChannels));
    EXPECT_EQ(text.find(u"Second"), std::u16string::npos);
}

// In "cat.zip::index.xml" the part before "::" is fetched and the part after it names the member
// to read. The query is put on the archive's address, and the member never appears in the request
// or in the last good address.
TEST_F(CatalogueDownloadTest, AnArchiveMemberIsTheCatalogue)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    QUELLAR_REQUIRE_TOOL("zip", "zip");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    server.Put("index.xml", kThreeChannels);
    HelperProcess zip;
    // The word "done" is printed only if zip succeeded, so finding it proves that the archive is
    // there before it is asked for.
    ASSERT_TRUE(zip.Start({ "sh", "-c", "cd '" + folder_ + "a' && zip -q cat.zip index.xml && echo done" }));
    ASSERT_NE(zip.ReadAll(20'000).find("done"), std::string::npos);
    service = Service(0);

    const auto children = Download({ server.Url("/cat.zip::index.xml") });
    ASSERT_TRUE(children);
    EXPECT_EQ(children->Count(), 3);
    EXPECT_EQ(Narrow(TextOf(service->lastGoodUrl().get())), server.Url("/cat.zip?netmode=httponly"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("GET " + std::to_string(server.port()) + " /cat.zip?netmode=httponly"), 0u) << requests[0];
    // The archive itself can be fetched, but without the named member there is no catalogue.
    EXPECT_FALSE(Download({ server.Url("/cat.zip::missing.xml") }));
}

// Covers a wrong root element, a list without channels and a reply with a login code. Each was
// transferred well and is refused for its content, so the log says "Downloaded" while no fresh
// record exists.
TEST_F(CatalogueDownloadTest, RefusedDocumentsLeaveNoRecord)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    server.Put("other.xml", R"(<other><channel id="1"><name>A</name></channel></other>)");
    server.Put("empty.xml", R"(<channels id="x"/>)");
    server.Put("broken.xml", R"(<channels><channel)");
    server.Put("login.xml", R"(<channels code="406" path="login"><channel id="1"><name>A</name></channel></channels>)");
    service = Service(0);
    // Each refusal pauses the host; the clock steps past the pause before the next request.
    os::testing::ManualClock clock;
    for (const char* name : { "/other.xml", "/empty.xml", "/login.xml" }) {
        SCOPED_TRACE(name);
        clock.Advance(RetryBackoff::kLongestPauseMs);
        EXPECT_FALSE(Download({ server.Url(name) }));
        // The prefix matches "Downloading..", "Downloaded" and "Download Failed" alike; the last
        // such line is the outcome.
        EXPECT_EQ(Narrow(LoggedWith({ u"Playlist: Download" }).back()), "Playlist: Downloaded");
        EXPECT_FALSE(IsFresh(u"tv2"));
    }
    // The login document comes last in the loop, so the last posted message is its own: its path
    // "login" made into a full address on the server that sent it.
    ASSERT_FALSE(host->posted().empty());
    EXPECT_EQ(Narrow(host->posted().back().payload), server.Url("/login"));
    EXPECT_EQ(server.Requests().size(), 3u);

    // A document that does not parse fails its candidate only.
    clock.Advance(RetryBackoff::kLongestPauseMs);
    EXPECT_FALSE(Download({ server.Url("/broken.xml"), server.Url("/empty.xml"), server.Url("/other.xml") }));
    // The broken document lets the next address be tried, even on the same host. The empty list is
    // refused and ends the download, so other.xml is never requested.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(CatalogueDownloadTest, WithoutAServerTheListIsEmpty)
{
    // Needed although no server answers here: DeadPort starts one to obtain its port.
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    const std::string dead = "127.0.0.1:" + std::to_string(DeadPort(folder_ + "dead/"));
    ScopedVariable hosts("QUELLAR_SERVICE_HOSTS", dead.c_str());
    service = Service(1);
    EXPECT_TRUE(Sublocations(1).empty());
    EXPECT_EQ(Narrow(LoggedWith({ u"Playlist: Download" }).back()), "Playlist: Download Failed");
    // A single configured host still gives four tries when none of them is answered.
    EXPECT_EQ(Tries().size(), 4u);
    EXPECT_FALSE(IsFresh(u"tv3"));
}

// Cancels from the test's thread while a loader thread waits for the reply.
TEST_F(CatalogueDownloadTest, CancellingEndsAWaitingDownload)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/", "3");
    ASSERT_GT(server.port(), 0);
    server.Put("tv/playlist.xml", kThreeChannels);
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    ScopedVariable hosts("QUELLAR_SERVICE_HOSTS", hostPort.c_str());
    service = Service(0);

    // The placeholder tells a call that returned an empty list from one that never stored a
    // result.
    std::vector<std::u16string> names { u"<not done>" };
    std::thread loader([&] { names = Sublocations(1); });
    // Waited for as printed, however the server's output is split into reads.
    const bool asked = server.WaitFor("GET ");
    const auto cancelled = std::chrono::steady_clock::now();
    service->CancelLoading();
    // Joined before the assertion below, which leaves the function when it fails; destroying a
    // thread that is still joinable would end the whole program.
    loader.join();
    ASSERT_TRUE(asked) << "the download never reached the server";
    // The server holds its answer back for 3 s: the download ended without it.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
    EXPECT_TRUE(names.empty());
    // Cancelling does not count as a failed address to be followed by the next one: an unreachable
    // host leads to four tries, this ends after one.
    EXPECT_EQ(Tries().size(), 1u);
}

TEST_F(CatalogueDownloadTest, OnlyBoundedHttpRepliesAreRead)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_ + "a/");
    ASSERT_GT(server.port(), 0);
    server.Put("small.xml", kThreeChannels);
    // One byte over the limit, so the size is the sole reason to turn it down.
    server.Put("big.xml", std::string(ContentLocationTVBase::kMaxDocumentBytes + 1, ' '));
    std::ofstream(folder_ + "local.xml") << kThreeChannels;
    service = Service(0);

    const auto small = service->FetchUrl(MakeUString(U8(server.Url("/small.xml"))).get(), false);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->GetDataSize(), static_cast<int32_t>(std::string_view(kThreeChannels).size()));
    EXPECT_FALSE(service->FetchUrl(MakeUString(U8(server.Url("/big.xml"))).get(), false));
    // A file address, a bare path, a registry address and an https address. The local file exists
    // and holds a valid catalogue, so its refusal is due to the kind of address. The log must show
    // a refusal for all four.
    for (const std::string& url : { "file://" + folder_ + "local.xml", folder_ + "local.xml",
             std::string("registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\ServiceHost1.string"),
             std::string("https://127.0.0.1:1/x") }) {
        EXPECT_FALSE(service->FetchUrl(MakeUString(U8(url)).get(), false)) << url;
    }
    EXPECT_EQ(LoggedWith({ u"HTTP-Download: refused: " }).size(), 4u);
}

// A host that fails is asked again only after its pause (1, 2, 4 ... s), however often the
// catalogue is wanted meanwhile; a redirect that comes back to an address of its chain ends there.
// Over 60 s of downloads wanted every 250 ms, the host sees 6 or 7 of them.
TEST_F(CatalogueDownloadTest, AFailingHostIsAskedAgainOnlyAfterItsPause)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    const struct {
        // The second case redirects tv.xml to itself, so a download makes two requests: the first,
        // and the one that follows the redirect back to the same address.
        const char* status;
        size_t requestsPerDownload;
    } cases[] = { { "503", 1 }, { "302 /tv.xml", 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string folder = folder_ + "s" + std::to_string(c.requestsPerDownload) + "/";
        CatalogueServer server(folder);
        ASSERT_GT(server.port(), 0);
        server.Put("tv.xml", kThreeChannels);
        server.Put("tv.xml.status", c.status);
        service = Service(0);
        os::testing::ManualClock clock;
        // 240 steps of 250 ms make 60 s. With pauses of 1, 2, 4, 8 and 16 s the downloads that
        // reach the host fall at 0, 1, 3, 7, 15 and 31 s, which makes six; the next pause, if
        // doubled again, would end at 63 s.
        for (int step = 0; step < 240; ++step) {
            EXPECT_FALSE(Download({ server.Url("/tv.xml") }));
            clock.Advance(250);
        }
        size_t downloads = 0;
        size_t requests = 0;
        for (const std::string& line : server.Requests()) {
            requests += line.starts_with("GET ") ? 1 : 0;
            // The query with netmode is on a download's first request and not on the redirected
            // one, so it counts downloads while GET counts requests.
            downloads += line.find("netmode=") != std::string::npos ? 1 : 0;
        }
        EXPECT_GE(downloads, 6u);
        EXPECT_LE(downloads, 7u);
        EXPECT_EQ(requests, downloads * c.requestsPerDownload);
        EXPECT_FALSE(LoggedWith({ u"Playlist: Host pauses after failures: 127.0.0.1:" }).empty());

        // Once the host answers again, a success ends its pauses.
        std::filesystem::remove(folder + "tv.xml.status");
        clock.Advance(RetryBackoff::kLongestPauseMs);
        EXPECT_TRUE(Download({ server.Url("/tv.xml") }));
        // Made without moving the clock: had the success left a pause behind, this download would
        // fail and the server would see one request instead of two.
        EXPECT_TRUE(Download({ server.Url("/tv.xml") }));
        EXPECT_EQ(server.Requests().size(), 2u);
    }
}

// The status line names what went wrong, with the HTTP status of an error reply (the reader that
// does not wait hands over an error reply's body like any other).
TEST_F(CatalogueDownloadTest, TheStatusLineNamesTheFaultAndTheStatusOfAnErrorReply)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer server(folder_);
    ASSERT_GT(server.port(), 0);
    server.Put("tv.xml", kThreeChannels);
    server.Put("error.xml", kThreeChannels);
    server.Put("error.xml.status", "503");
    server.Put("broken.xml", R"(<channels><channel)");
    service = Service(0);
    os::testing::ManualClock clock;
    // Looks the expected texts up by key, so the check holds whatever wording or language they
    // have.
    const auto text = [](const char* key) { return std::u16string(TextOf(Translated(key).get())); };
    const struct {
        // The body of error.xml is a valid catalogue, so only the HTTP status marks it as a fault.
        // The good document comes last, when its empty text must replace the fault posted before
        // it.
        const char* path;
        std::u16string status;
    } cases[] = { { "/error.xml", text("ServiceAnswerError") + u" (HTTP 503)" },
        { "/broken.xml", text("CatalogueUnreadable") }, { "/tv.xml", u"" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clock.Advance(RetryBackoff::kLongestPauseMs);
        Download({ server.Url(c.path) });
        ASSERT_FALSE(host->posted().empty());
        EXPECT_EQ(host->posted().back().code, kServiceStatusCommand);
        EXPECT_EQ(host->posted().back().payload, c.status);
    }
    // With the server gone there is no reply and so no HTTP status, and the text carries no
    // number.
    server.Stop();
    clock.Advance(RetryBackoff::kLongestPauseMs);
    Download({ server.Url("/tv.xml") });
    EXPECT_EQ(host->posted().back().payload, text("NoServiceHost"));
}

// While the host that holds the session answers, a host without it is not asked: there the
// service would only want a new login. Once the session's host gives no answer, the others are.
TEST_F(CatalogueDownloadTest, AHostWithoutTheSessionIsAskedOnlyWhenTheOneWithItIsDown)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    CatalogueServer withSession(folder_ + "a/");
    CatalogueServer without(folder_ + "b/");
    ASSERT_GT(withSession.port(), 0);
    ASSERT_GT(without.port(), 0);
    // This host answers, but with a document that cannot be parsed. The download fails without the
    // host counting as down, which is the case where the other one must stay unasked.
    withSession.Put("tv.xml", R"(<?xml version="1.0" encoding="x-unknown"?><channels><channel)");
    without.Put("tv.xml", kThreeChannels);
    // The session belongs to name and port together; the same key is used below to ask whether the
    // host is down.
    const std::u16string sessionHost = u"127.0.0.1:" + U8(std::to_string(withSession.port()));
    ASSERT_EQ(dialogs::GetSessionClient()->SetCookie(sessionHost.c_str(), u"sessionid", u"S1"), 0);
    service = Service(0);
    os::testing::ManualClock clock;

    EXPECT_FALSE(Download({ withSession.Url("/tv.xml"), without.Url("/tv.xml") }));
    EXPECT_EQ(withSession.Requests().size(), 1u);
    EXPECT_TRUE(without.Requests(100).empty());
    clock.Advance(RetryBackoff::kLongestPauseMs);
    // The order is reversed to show that being listed first does not help a host without the
    // session.
    EXPECT_FALSE(Download({ without.Url("/tv.xml"), withSession.Url("/tv.xml") }));
    EXPECT_TRUE(without.Requests(100).empty());
    EXPECT_FALSE(LoggedWith({ u"Playlist: Host without the session skipped: " }).empty());

    withSession.Stop();
    clock.Advance(RetryBackoff::kLongestPauseMs);
    // This download still fails: it is the one that finds the session's host silent and marks it
    // down. The next, after the pause, may turn to the other host and succeeds there with one
    // request.
    EXPECT_FALSE(Download({ withSession.Url("/tv.xml"), without.Url("/tv.xml") }));
    EXPECT_TRUE(without.Requests(100).empty());
    EXPECT_TRUE(ServiceHealth()->IsDown(sessionHost));
    clock.Advance(RetryBackoff::kLongestPauseMs);
    EXPECT_TRUE(Download({ withSession.Url("/tv.xml"), without.Url("/tv.xml") }));
    EXPECT_EQ(without.Requests().size(), 1u);
}

} // namespace
