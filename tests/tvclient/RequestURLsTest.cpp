/*
 * Checks how requests to the service are put together and which hosts they go to. The first half
 * builds a device query from faked device facts, appends it to playlist and catalogue addresses
 * for four candidate hosts, and puts the candidates in order. The second half reads the hosts
 * themselves from the environment variable, the registry values or the defaults, and checks the
 * rule for a well-formed entry.
 */
#include "kernel/module/ClassRegistry.h"
#include "media/MediaClasses.h"
#include "kernel/fs/FileManagementInterface.h"
#include "services/fs/FileOpsInterface.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/catalogue/RequestURLs.h"
#include "tvclient/catalogue/ServiceHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Cuts each UTF-16 unit to one char, so it is right only for ASCII text such as the queries and
// hosts compared here.
std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

// The device class is forced to 7 by the override file; the device facts come from the fakes.
class RequestURLsTest : public DataFolderFixture {
protected:
    RequestURLsTest()
    {
        Facts() = DeviceFacts {};
        std::filesystem::create_directories(folder_ + "QuellarTV");
        std::ofstream(folder_ + "QuellarTV/QuellarTV_DeviceClass") << "7";
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterTvclientClasses(registry);
        // The fakes go in after the product classes are registered, so that they take the places
        // of the real ones.
        registry.Replace(SystemInfoInterface::kId, 0, &MakeObject<FakeSystemInfo>);
        registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<FakeMonitor>);
    }

    std::string Query(const char16_t* deviceInfo = nullptr)
    {
        const UStringPtr info = deviceInfo ? U(deviceInfo) : nullptr;
        const UStringPtr query = BuildDeviceQuery(info.get(), nullptr);
        // Without a query the expectation fails and an empty string goes back, so nothing is read
        // through null.
        EXPECT_TRUE(query);
        return query ? Narrow(TextOf(query.get())) : std::string();
    }

    static CandidateURLs Hosts()
    {
        return { U(u"h1:81"), U(u"h2"), U(u"h3"), U(u"h4") };
    }

    static std::vector<std::string> Texts(const CandidateURLs& urls)
    {
        std::vector<std::string> texts;
        for (const UStringPtr& url : urls)
            texts.push_back(url ? Narrow(TextOf(url.get())) : "<null>");
        return texts;
    }
};

TEST_F(RequestURLsTest, TheDeviceQueryListsTheKeysInTheServicesOrder)
{
    EXPECT_EQ(Query(u"dev"), "?deviceclass=7&platformclass=7&brand=QuellarWM&system=Linux&sysVersion=&version=380"
                             "&deviceuid=PPC-0102&deviceinfo=dev");
    UStringPtr uid;
    BuildDeviceQuery(nullptr, &uid);
    ASSERT_TRUE(uid);
    EXPECT_EQ(TextOf(uid.get()), u"PPC-0102");
}

TEST_F(RequestURLsTest, SeveralProcessorsAskForFastVideoFirst)
{
    Facts().processors = 2;
    EXPECT_EQ(Query().rfind("?fastVideo=true&deviceclass=7&platformclass=7&", 0), 0u) << Query();
}

TEST_F(RequestURLsTest, OnlyKnownNetworkStatesAreSent)
{
    // States 0, 1 and 2 add a netstatus; -1 and 3 leave the key out, so the query ends with
    // deviceuid.
    struct Case {
        int32_t state;
        const char* tail;
    } cases[] = { { -1, "&version=380&deviceuid=PPC-0102" }, { 0, "&deviceuid=PPC-0102&netstatus=nonetwork" },
        { 1, "&deviceuid=PPC-0102&netstatus=wifi" }, { 2, "&deviceuid=PPC-0102&netstatus=cellular" },
        { 3, "&version=380&deviceuid=PPC-0102" } };
    for (const Case& c : cases) {
        Facts().networkState = c.state;
        const std::string query = Query();
        EXPECT_TRUE(query.ends_with(c.tail)) << c.state << ": " << query;
    }
    // An empty device id drops its key, unlike the empty sysVersion, so the query now ends at
    // version.
    Facts().deviceId.clear();
    Facts().networkState = -1;
    EXPECT_TRUE(Query().ends_with("&sysVersion=&version=380")) << Query();
}

TEST_F(RequestURLsTest, PlaylistURLsCarryTheGuideWindow)
{
    // The window reaches 1,800,000 ms to either side of the clock: 1773144000000 gives
    // 1773142200000 and 1773145800000.
    clock.SetWall(1'773'144'000'000);
    const auto urls = Texts(PlaylistURLs(Hosts(), U(u"?q=1").get()));
    EXPECT_EQ(urls[0], "http://h1:81/tv/playlist.xml?q=1&tvprogramTime1=1773142200000&tvprogramTime2=1773145800000");
    EXPECT_EQ(urls[3], "http://h4/tv/playlist.xml?q=1&tvprogramTime1=1773142200000&tvprogramTime2=1773145800000");
}

TEST_F(RequestURLsTest, CatalogURLsEncodeTheIdentifier)
{
    // A null identifier leaves an empty value after id=. The & and # in the third one are escaped,
    // as they would otherwise end the value or begin a fragment.
    struct Case {
        const char16_t* id;
        const char* tail;
    } cases[] = { { u"12", "?q=1&id=12" }, { nullptr, "?q=1&id=" }, { u"a&b#c", "?q=1&id=a%26b%23c" } };
    for (const Case& c : cases) {
        const auto urls = Texts(CatalogURLs(Hosts(), U(u"?q=1").get(), c.id ? U(c.id).get() : nullptr));
        EXPECT_EQ(urls[1], std::string("http://h2/catalog/index") + c.tail);
    }
}

TEST_F(RequestURLsTest, CandidatesKeepTheirPairsInEveryOrder)
{
    // The pairs are the first two and the last two hosts. Bit 0 of the draw swaps the hosts inside
    // both pairs and bit 1 swaps the pairs: draw 6 is 2 modulo 4 and gives h3, h4, h1:81, h2.
    const std::vector<std::vector<std::string>> expected = {
        { "h1:81", "h2", "h3", "h4" }, { "h2", "h1:81", "h4", "h3" }, { "h3", "h4", "h1:81", "h2" },
        { "h4", "h3", "h2", "h1:81" } };
    for (int32_t draw = 0; draw < 8; ++draw) {
        CandidateURLs urls = Hosts();
        OrderCandidates(urls, draw);
        EXPECT_EQ(Texts(urls), expected[draw % 4]) << draw;
    }

    std::set<std::vector<std::string>> seen;
    for (int i = 0; i < 200; ++i) {
        clock.Advance(997 * (i + 1));
        CandidateURLs urls = Hosts();
        ShuffleCandidates(urls);
        seen.insert(Texts(urls));
    }
    // Equality of the sets says two things: each of the four orders came up in the 200 rounds, and
    // no order that splits a pair did.
    EXPECT_EQ(seen, std::set<std::vector<std::string>>(expected.begin(), expected.end()));
}

} // namespace

namespace {

class ServiceHostsTest : public DataFolderFixture {
protected:
    // Stores one host under its number; 2 becomes ServiceHost2.string. The number is written as
    // one character, so it has to be a single digit. A failed ASSERT leaves only this helper, and
    // the test goes on.
    void SaveHost(int n, std::u16string_view host)
    {
        const auto fileSystem = Create<FileSystemInterface>();
        ASSERT_TRUE(fileSystem);
        QueryAs<FileManagementInterface>(fileSystem)->CreateDirectory(
            U(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV").get());
        const auto files = Create<FileOpsInterface>();
        ASSERT_TRUE(files);
        const std::u16string url = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\ServiceHost"
            + std::u16string(1, static_cast<char16_t>(u'0' + n)) + u".string";
        ASSERT_EQ(files->SaveText(U(url).get(), U(host).get()), 0);
    }

    static std::vector<std::string> Hosts()
    {
        std::vector<std::string> texts;
        for (const UStringPtr& host : ServiceHosts())
            texts.push_back(host ? Narrow(TextOf(host.get())) : "<null>");
        return texts;
    }

    // Keeps the variable unset during a test, since a value from the surrounding environment would
    // win over the registry.
    ScopedVariable noVariable { "QUELLAR_SERVICE_HOSTS", nullptr };
};

TEST_F(ServiceHostsTest, RegistryValuesReplaceTheDemoServiceOneByOne)
{
    EXPECT_EQ(Hosts(), (std::vector<std::string> { "127.0.0.1:18081", "127.0.0.1:18082", "127.0.0.1:18083",
                           "127.0.0.1:18084" }));
    // Only this one is usable: a host may not hold a space, and 0 is not a port. The other two
    // places keep their defaults, and each refusal is logged.
    SaveHost(2, u"tv.example:8080");
    SaveHost(3, u"bad host");
    SaveHost(4, u"h4:0");
    EXPECT_EQ(Hosts(), (std::vector<std::string> { "127.0.0.1:18081", "tv.example:8080", "127.0.0.1:18083",
                           "127.0.0.1:18084" }));
    const auto lines = Logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::u16string& line) { return line.starts_with(u"Catalogue: skipping a service host"); }),
        2);
}

TEST_F(ServiceHostsTest, TheVariableReplacesAllFourRepeatingItsEntries)
{
    SaveHost(1, u"registry-host");
    // Usable entries are repeated until four places are filled, and a fifth is dropped. In the
    // third case the empty entry and port 70000 are skipped, leaving a and c. When no entry is
    // usable, the registry and the defaults apply as if the variable were unset.
    struct Case {
        const char* variable;
        std::vector<std::string> expected;
    } cases[] = {
        { "a:1,b", { "a:1", "b", "a:1", "b" } },
        { "a,b,c,d,e", { "a", "b", "c", "d" } },
        { "a,,b:70000,c", { "a", "c", "a", "c" } },
        { ",:5", { "registry-host", "127.0.0.1:18082", "127.0.0.1:18083", "127.0.0.1:18084" } },
    };
    for (const Case& c : cases) {
        ScopedVariable variable("QUELLAR_SERVICE_HOSTS", c.variable);
        EXPECT_EQ(Hosts(), c.expected) << c.variable;
    }
}

TEST(ServiceHostEntries, AreHostOrHostAndPort)
{
    // A port lies between 1 and 65535 and is written in plain digits, with no sign and a single
    // colon before it. A host may not be empty or hold a slash, a space or an @.
    const std::pair<std::u16string_view, bool> cases[] = { { u"h", true }, { u"127.0.0.1:18081", true },
        { u"a-b.c_d:65535", true }, { u"h:1", true }, { u"", false }, { u":80", false }, { u"h:", false },
        { u"h:0", false }, { u"h:65536", false }, { u"h:123456", false }, { u"h:8x", false }, { u"h:+80", false },
        { u"h/x", false }, { u"a b", false }, { u"h:80:81", false }, { u"user@h", false } };
    for (const auto& [entry, valid] : cases)
        EXPECT_EQ(IsServiceHost(entry), valid) << Narrow(entry);
}

} // namespace
