/*
 * Feeds XML replies to a catalogue service and checks what it posts to its host: a login request
 * or one of three kinds of update notice. Reply parses the text and hands it over with a fixed
 * address, and the fake host keeps the posted events. A reply also leaves state in the service,
 * which a later ParseCatalog obeys.
 */
#include "tests/tvclient/CatalogueFixture.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

class ServiceReplyTest : public CatalogueFixture {
protected:
    void SetUp() override
    {
        CatalogueFixture::SetUp();
        service = Service(0);
        token = Create<QuellarSmartArray>();
        Create<TVClassInterface>()->SetToken(token.get());
    }
    void TearDown() override
    {
        service = nullptr;
        token = nullptr;
        CatalogueFixture::TearDown();
    }

    ResultCode Reply(std::string_view xml)
    {
        const auto root = Document(xml);
        EXPECT_TRUE(root);
        return service->OnServiceReply(MakeUString(u"http://127.0.0.1:8123/tv/playlist.xml?a=1").get(), root.get(),
            host.get());
    }

    QuellarPtr<ContentLocationTVBase> service;
    QuellarPtr<QuellarSmartArray> token;
};

TEST_F(ServiceReplyTest, ALoginRequestFailsTheReply)
{
    // Code 406 makes the reply fail with -1 and posts event 778. The path is joined to the scheme,
    // host and port of the reply's address, without that address's own path and query. In http:x
    // there is no host to join to, so p is passed on as it stands.
    EXPECT_EQ(Reply(R"(<channels code="406" path="login"/>)"), -1);
    const auto posted = host->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, 778);
    EXPECT_EQ(posted[0].payload, u"http://127.0.0.1:8123/login");
    EXPECT_EQ(posted[0].token.get(), static_cast<InterfaceView*>(token.get()));
    EXPECT_EQ(service->OnServiceReply(MakeUString(u"http:x").get(), Document(R"(<channels code="406" path="p"/>)").get(),
                  host.get()),
        -1);
    EXPECT_EQ(host->posted().back().payload, u"p");
}

TEST_F(ServiceReplyTest, VersionsAskForUpdates)
{
    // The running version is 380. A higher required one posts 776, or 805 when manual, and the
    // first unmet requirement decides, so 999 is passed over. A newer player alone posts 777.
    // Elements are read in order: a version before the player has no address yet, hence the null
    // payload.
    struct Case {
        const char* xml;
        int32_t code;
        const char16_t* payload;
    } cases[] = {
        { R"(<channels><player version="390" url="u1"/><version required="381"/><version required="999" manual="true"/></channels>)",
            776, u"u1" },
        { R"(<channels><player version="390" url="u1"/><version required="381" manual="true"/></channels>)", 805, u"u1" },
        { R"(<channels><player version="390" url="u2"/><version required="380"/></channels>)", 777, u"u2" },
        { R"(<channels><version required="381"/><player version="390" url="u1"/></channels>)", 776, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // A new service and host for each case, so that no earlier event or requirement counts.
        service = Service(0);
        host = QuellarPtr<FakeLocationHost>(new FakeLocationHost);
        EXPECT_EQ(Reply(c.xml), 0);
        const auto posted = host->posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].code, c.code);
        EXPECT_EQ(posted[0].nullPayload, c.payload == nullptr);
        if (c.payload) {
            EXPECT_EQ(posted[0].payload, c.payload);
        }
    }
    host = QuellarPtr<FakeLocationHost>(new FakeLocationHost);
    EXPECT_EQ(Reply(R"(<channels><player version="380" url="u"/><version required="380"/></channels>)"), 0);
    EXPECT_TRUE(host->posted().empty());
}

TEST_F(ServiceReplyTest, AnUpdateRequirementListsNoChildren)
{
    const auto root = Document(R"(<channels><channel id="1"><name>A</name></channel></channels>)");
    QuellarPtr<QuellarSmartArray> children;
    // The same document is listed before and after the reply, so the drop from one child to none
    // comes from the requirement alone.
    service->ParseCatalog(children, root.get(), nullptr, false, host.get(), false);
    EXPECT_EQ(children->Count(), 1);
    Reply(R"(<channels><version required="381"/></channels>)");
    service->ParseCatalog(children, root.get(), nullptr, false, host.get(), false);
    EXPECT_EQ(children->Count(), 0);
}

} // namespace
