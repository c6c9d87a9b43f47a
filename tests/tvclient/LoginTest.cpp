// The login's pieces: its messages, the account it sends, the cookie domain and the reading of a
// reply.

#include "tests/tvclient/CatalogueFixture.h"
#include "tests/tvclient/FakeSessionClient.h"

#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "net/interfaces/HttpInterfaces.h"
#include "services/fs/FileOpsInterface.h"
#include "services/url/URLManagerInterface.h"
#include "tvclient/service/Login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Turns results into plain strings to compare. A null string becomes "<null>", which keeps it
// apart from an empty one.
class LoginTest : public CatalogueFixture {
protected:
    static std::u16string Text(const UStringPtr& text) { return text ? std::u16string(TextOf(text.get())) : u"<null>"; }
    // Goes through the translation lookup, so the expected messages do not depend on the wording
    // of any language.
    static std::u16string Translation(const char* key) { return Text(Translated(key)); }

    // Gives null when the text does not parse; callers have to check before they dereference it.
    static QuellarPtr<InetURLInterface> Url(std::u16string_view text)
    {
        const auto manager = Create<URLManagerInterface>();
        QuellarPtr<URLInterface> parsed;
        if (manager && manager->Parse(U(text).get()) >= 0)
            manager->GetURLObject(parsed);
        return QueryAs<InetURLInterface>(parsed);
    }

    static dialogs::LoginReply Read(std::string_view body, HttpClientInterface* client)
    {
        auto buffer = Create<DataBufferInterface>();
        buffer->CopyIn(body.data(), static_cast<int32_t>(body.size()));
        return dialogs::ReadLoginReply(buffer.get(), client, u"127.0.0.1:8080");
    }

    // Keeps an account set in the developer's environment out of the tests; otherwise the default
    // account checked below would depend on the machine.
    ScopedVariable noUser { "QUELLAR_SERVICE_USER", nullptr };
};

TEST_F(LoginTest, EachFailureHasItsMessageAndAnUnknownOneShowsItsCode)
{
    // Known codes may share a message, as -1 and -2 do. The last three have none of their own,
    // although -4 lies between known ones, and show the general message with the code and its sign
    // in brackets: "(-4)".
    const struct {
        int32_t code;
        std::u16string message;
    } cases[] = {
        { -1, Translation("BadParams") },
        { -2, Translation("BadParams") },
        { -3, Translation("BadEmail") },
        { -5, Translation("LoginDeviceExists") },
        { -6, Translation("BadUser") },
        { -7, Translation("BadPassword") },
        { -62, Translation("ServerError") },
        { 500, Translation("CannotConnectToLoginServer") },
        { 501, Translation("CannotParse") },
        { 17, Translation("UnknownError") + u" (17)" },
        { -4, Translation("UnknownError") + u" (-4)" },
        { 406, Translation("UnknownError") + u" (406)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(dialogs::ResultCodeToMessageKey(c.code)), c.message) << c.code;
}

// The domain exists to find the client's cookie again, so it is exactly the client's host key.
TEST_F(LoginTest, TheCookieDomainIsTheHttpClientsHostKey)
{
    // The port belongs to the domain unless it is HTTP's default: 8080 and 81 stay, 80 is dropped.
    // Path and query play no part.
    const struct {
        std::u16string url;
        std::u16string domain;
    } cases[] = {
        { u"http://127.0.0.1:8080/login", u"127.0.0.1:8080" },
        { u"http://127.0.0.1/login", u"127.0.0.1" },
        { u"http://127.0.0.1:80/login", u"127.0.0.1" },
        { u"http://tv.example:81/a/login?x=1", u"tv.example:81" },
    };
    for (const auto& c : cases) {
        const auto url = Url(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(dialogs::CookieDomain(*url), c.domain);
        const auto query = Create<HttpClientQueryInterface>();
        ASSERT_GE(query->SetURL(c.url.c_str()), 0);
        UStringPtr hostKey;
        // Both sides are held to the same string, because a cookie kept under one spelling is not
        // found under another.
        EXPECT_EQ(Text(query->GetHostKey(hostKey)), c.domain);
    }
}

TEST_F(LoginTest, TheAccountIsTheVariableElseTheRegistryValueElseQtv)
{
    // Neither the variable nor the registry value exists yet, so this is the built-in default.
    EXPECT_EQ(Text(dialogs::ServiceLoginUser()), u"qtv");
    const std::u16string key = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV";
    // The key is created first, so that there is a place for the value saved below.
    QueryAs<FileManagementInterface>(Create<FileSystemInterface>())->CreateDirectory(U(key).get());
    const auto files = Create<FileOpsInterface>();
    // The explicit length of 4 keeps the terminating zero in the stored text; without it the
    // string would end after three characters and the removal would go untested.
    ASSERT_EQ(files->SaveText(U(key + u"\\ServiceLoginUser.string").get(), U(std::u16string(u"abc\0", 4)).get()), 0);
    EXPECT_EQ(Text(dialogs::ServiceLoginUser()), u"abc") << "read at each login, without its terminating zero";
    {
        ScopedVariable given("QUELLAR_SERVICE_USER", "xyz");
        EXPECT_EQ(Text(dialogs::ServiceLoginUser()), u"xyz");
    }
    {
        // An empty variable counts as none, so the registry value applies again and not an empty
        // account.
        ScopedVariable empty("QUELLAR_SERVICE_USER", "");
        EXPECT_EQ(Text(dialogs::ServiceLoginUser()), u"abc");
    }
}

TEST_F(LoginTest, AReplyGivesItsCodeAndTheSessionOnlyWhenItParses)
{
    const QuellarPtr<FakeSessionClient> client(new FakeSessionClient);
    // Two cookies of the same name: one under the host with its port, one under the bare host.
    // Getting S1 and not "other" proves that the port takes part in the lookup.
    client->SetCookie(u"127.0.0.1:8080", u"sessionid", u"S1");
    client->SetCookie(u"127.0.0.1", u"sessionid", u"other");
    // A readable code is passed on as it is, failures included, and spaces around it do not
    // matter. A missing or empty code gives 500 and keeps the session; a body or code that cannot
    // be parsed gives 501 and no session. 4294967296 is 2 to the power of 32: cut to 32 bits it
    // would be 0 and look like a successful login.
    const struct {
        std::string_view body;
        int32_t code;
        std::u16string session;
    } cases[] = {
        { R"(<login code="0"/>)", 0, u"S1" },
        { R"(<login code="-7"/>)", -7, u"S1" },
        { R"(<login code=" 406 "/>)", 406, u"S1" },
        // Without a code the reply is no answer; its cookie is still taken.
        { R"(<login/>)", 500, u"S1" },
        { R"(<login code=""/>)", 500, u"S1" },
        // A code that is no 32-bit number does not read as success.
        { R"(<login code="ok"/>)", 501, u"<null>" },
        { R"(<login code="4294967296"/>)", 501, u"<null>" },
        { "", 501, u"<null>" },
        { "<login code=", 501, u"<null>" },
        { "no document", 501, u"<null>" },
    };
    for (const auto& c : cases) {
        const dialogs::LoginReply reply = Read(c.body, client.get());
        EXPECT_EQ(reply.code, c.code) << c.body;
        EXPECT_EQ(Text(reply.sessionId), c.session) << c.body;
    }
    client->cookies.clear();
    EXPECT_FALSE(Read(R"(<login code="0"/>)", client.get()).sessionId) << "no cookie, no session";
    client->SetCookie(u"127.0.0.1:8080", u"sessionid", u"");
    EXPECT_FALSE(Read(R"(<login code="0"/>)", client.get()).sessionId) << "an empty cookie is no session";
    // The code can be read without a client; only the cookie needs one.
    EXPECT_EQ(Read(R"(<login code="0"/>)", nullptr).code, 0);
}

} // namespace
