/*
 * Checks how a query turns its URL and fields into an HTTP request: the Host field, method,
 * target, content type and body. A test sets the URL, adds fields, calls BuildBody and then reads
 * the request back. The order counts, because building the body can rewrite the method, the target
 * and the content fields, so the helpers fetch the request anew on each call. The boundary tests
 * swap the random service for a script held in static state, which makes the multipart boundary
 * predictable and lets it collide with field data on purpose.
 */
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/value/QuellarRandom.h"
#include "net/http/HttpClientQuery.h"
#include "tests/net/HttpTestSupport.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace quellar::testing {
namespace {

// The random service replaced by a script: each string drawn is the next of `Draws()`, or
// the last one again.
class ScriptedRandom final
    : public ObjectBase
    , public QuellarRandom
    , public ClassInfoView<"ScriptedRandom", QuellarRandom::kId> {
public:
    ScriptedRandom()
        : QuellarRandom(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    // The script, shared by all instances because the tests never see the object that the registry
    // makes. It must hold at least one string when RandomString runs.
    static std::vector<std::u16string>& Draws()
    {
        static std::vector<std::u16string> draws;
        return draws;
    }
    // Counts the draws, including those that repeat the last string, so a test can tell how often
    // a boundary was asked for.
    static size_t& Drawn()
    {
        static size_t drawn = 0;
        return drawn;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == QuellarRandom::kId || id == kAnyInterfaceId ? static_cast<QuellarRandom*>(this) : AnswerClassInfo(id);
    }
    ResultCode Seed() override { return Result::Ok; }
    int32_t Next() override { return 0; }
    int32_t NextBelow(int32_t) override { return 0; }
    // Ignores the requested length and the last argument; the script has to supply strings of the
    // right length itself.
    QuellarPtr<QuellarUString>& RandomString(QuellarPtr<QuellarUString>& out, int32_t, const char16_t*) override
    {
        const auto& draws = Draws();
        // With two strings in the script, successive draws use index 0, 1, 1 and so on. An empty
        // script would make `size() - 1` wrap round, which is why it must not be empty.
        const std::u16string& text = draws[std::min(Drawn()++, draws.size() - 1)];
        return UString::Create(out, text.data(), static_cast<int32_t>(text.size()));
    }
};

class HttpClientQueryTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        query_ = Create<HttpClientQueryInterface>();
        // A fatal failure in SetUp keeps the test body from running, so the tests use `query_`
        // without checking it.
        ASSERT_TRUE(query_);
    }

    void TearDown() override
    {
        // The query is released while everything the base fixture has set up still stands.
        query_ = nullptr;
        HttpFixture::TearDown();
    }

    // A field the request does not have reads as "<null>", which differs from a field with an
    // empty value.
    std::string RequestField(const char16_t* name)
    {
        QuellarPtr<HttpRequestInterface> request;
        query_->GetRequest(request);
        return Value(HeaderOf(request.get()).get(), name);
    }

    // Takes the getter as a member pointer, so the method and the target are read through one
    // helper.
    std::string RequestText(QuellarPtr<QuellarUString>& (HttpRequestInterface::*getter)(QuellarPtr<QuellarUString>&))
    {
        QuellarPtr<HttpRequestInterface> request;
        query_->GetRequest(request);
        QuellarPtr<QuellarUString> text;
        ((*request).*getter)(text);
        return Utf8(text);
    }

    // The assertion leaves only this helper, not the calling test, which carries on with the field
    // missing.
    void SetBytesField(const char* name, std::string_view bytes)
    {
        StringPtr key;
        CString::FromText(key, name);
        const auto value = Buffer(bytes);
        ASSERT_EQ(query_->SetField(key.get(), value.get()), Result::Ok);
    }

    std::string Body(ResultCode expected = Result::Ok)
    {
        QuellarPtr<DataBufferInterface> body;
        EXPECT_EQ(query_->BuildBody(body), expected);
        return body ? BytesOf(body.get()) : "<none>";
    }

    QuellarPtr<HttpClientQueryInterface> query_;
};

TEST_F(HttpClientQueryTest, HostFieldCarriesThePortUnlessItIs80)
{
    struct Case {
        const char16_t* url;
        const char* host;
        const char* target;
    };
    // One query object goes through all the cases, so each SetURL must fully replace the one
    // before. An explicit port 80 is dropped from the Host field and the host key but stays in the
    // URL text, and a URL without a path gets the target "/".
    for (const Case& c : {Case {u"http://h/x", "h", "/x"}, Case {u"http://h:8080/x?a=1", "h:8080", "/x?a=1"},
             Case {u"http://h:80/", "h", "/"}, Case {u"http://h", "h", "/"}}) {
        ASSERT_EQ(query_->SetURL(c.url), Result::Ok) << EncodeUtf8(c.url);
        EXPECT_EQ(RequestField(u"Host"), c.host);
        EXPECT_EQ(RequestText(&HttpRequestInterface::GetTarget), c.target);
        QuellarPtr<QuellarUString> key;
        EXPECT_EQ(Utf8(query_->GetHostKey(key)), c.host);
        EXPECT_EQ(Utf8(query_->GetURLText(key)), EncodeUtf8(c.url));
        // Setting a URL is not an exchange, so the result still has its initial value.
        EXPECT_EQ(query_->GetResult(), Result::NotConfigured);
    }
}

TEST_F(HttpClientQueryTest, EveryRequestCarriesTheClientFieldsAndNoAuthorizationWithoutAnEncoder)
{
    ASSERT_EQ(query_->SetURL(u"http://u:p@h/x"), Result::Ok);
    EXPECT_EQ(RequestField(u"User-Agent"), "VH2 380");
    EXPECT_EQ(RequestField(u"UA-OS"), "Windows CE");
    EXPECT_EQ(RequestField(u"Authorization"), "<null>");
    // The user and password in the URL must not end up in the Host field: "h", not "u:p@h".
    EXPECT_EQ(RequestField(u"Host"), "h");
}

TEST_F(HttpClientQueryTest, UnparsableUrlsAndInjectedHostsAreRefused)
{
    // One URL lacks a scheme, one lacks a host, and in the third the line break would let "X: 1/"
    // begin a header line of its own. After a refusal the URL text reads as empty.
    for (const char16_t* url : {u"no scheme", u"http://", u"http://h\r\nX: 1/"}) {
        EXPECT_EQ(query_->SetURL(url), Result::Failed) << EncodeUtf8(url);
        QuellarPtr<QuellarUString> text;
        EXPECT_EQ(Utf8(query_->GetURLText(text)), "");
    }
}

TEST_F(HttpClientQueryTest, RedirectBudgetAllowsTenRedirects)
{
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(query_->UseRedirect(), 1) << i;
    // Asked twice, to show that a spent budget stays spent.
    EXPECT_EQ(query_->UseRedirect(), 0);
    EXPECT_EQ(query_->UseRedirect(), 0);
}

TEST_F(HttpClientQueryTest, FieldTextIsStoredAsUtf8AndReadBackAsACopy)
{
    ASSERT_EQ(query_->SetFieldText(u"t", u"\u00E9"), Result::Ok);
    QuellarPtr<DataBufferInterface> field;
    ASSERT_TRUE(query_->GetField(field, u"t"));
    EXPECT_EQ(BytesOf(field.get()), "\xC3\xA9");
    // The pointer passed in still refers to the field found above; the lookup must report a miss
    // all the same.
    EXPECT_FALSE(query_->GetField(field, u"absent"));
}

TEST_F(HttpClientQueryTest, LongFieldlessGetBecomesAFormPost)
{
    const std::string path = "/p";
    // The filler makes the target exactly 531 characters: 2 for "/p", 1 for "?", 2 for "k=" and
    // 526 times "q". That is the shortest length turned into a POST here, with the 528 characters
    // after the "?" as its body.
    const std::string query = "k=" + std::string(531 - path.size() - 3, 'q');
    ASSERT_EQ(query_->SetURL(Utf16("http://h" + path + "?" + query).c_str()), Result::Ok);
    EXPECT_EQ(Body(), query);
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetMethod), "POST");
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetTarget), path);
    EXPECT_EQ(RequestField(u"Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(RequestField(u"Content-Length"), std::to_string(query.size()));

    // One character less gives a target of 530, which stays a GET. The same query object is used,
    // so this also shows that SetURL undoes the change to POST.
    const std::string shorter = "k=" + std::string(530 - path.size() - 3, 'q');
    ASSERT_EQ(query_->SetURL(Utf16("http://h" + path + "?" + shorter).c_str()), Result::Ok);
    EXPECT_EQ(Body(), "<none>");
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetMethod), "GET");
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetTarget), path + "?" + shorter);
}

TEST_F(HttpClientQueryTest, OneFieldNamedLikeAContentTypeIsPostedRaw)
{
    ASSERT_EQ(query_->SetURL(u"http://h/doc"), Result::Ok);
    // The field's name serves as the content type and its value as the whole body, with no form
    // encoding. The line break is kept: 3 + 2 + 4 bytes make the length of 9.
    SetBytesField("text/xml", "<a>\r\n</a>");
    EXPECT_EQ(Body(), "<a>\r\n</a>");
    EXPECT_EQ(RequestField(u"Content-Type"), "text/xml");
    EXPECT_EQ(RequestField(u"Content-Length"), "9");
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetMethod), "POST");
}

TEST_F(HttpClientQueryTest, TwoFieldsMakeAMultipartBodyThatPythonSplitsBack)
{
    QUELLAR_REQUIRE_TOOL("python3", "python3");
    ASSERT_EQ(query_->SetURL(u"http://h/form"), Result::Ok);
    // The length is passed explicitly because the value contains a zero byte, where a plain
    // literal would end. The line break and the double hyphen resemble multipart syntax and must
    // come through as data.
    const std::string binary("x\r\ny\0z\xFF--", 9);
    SetBytesField("b", binary);
    ASSERT_EQ(query_->SetFieldText(u"a", u"\u00E9t\u00E9"), Result::Ok);
    const std::string body = Body();
    const std::string type = RequestField(u"Content-Type");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/form-data; boundary=(.*)"))) << type;
    const std::string boundary = match[1];
    EXPECT_TRUE(std::regex_match(boundary, std::regex("^-------Quellar[0-9A-Za-z]{16}$"))) << boundary;
    // The closing delimiter differs from the others by two extra hyphens after the boundary.
    EXPECT_TRUE(body.ends_with("\r\n--" + boundary + "--\r\n"));
    EXPECT_EQ(RequestField(u"Content-Length"), std::to_string(body.size()));

    // The process id in the folder name keeps test runs going on at the same time apart.
    const auto folder = std::filesystem::temp_directory_path() / ("quellar-multipart-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file. The Content-Type line goes in front because the parser takes the
    // boundary from it.
    std::ofstream(folder / "body", std::ios::binary) << "Content-Type: " << type << "\r\n\r\n" << body;
    HelperProcess python;
    ASSERT_TRUE(python.Start({"python3", "-c",
        "import email, sys\n"
        "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
        "for p in m.get_payload():\n"
        "    print(p.get_param('name', header='content-disposition') + '=' + p.get_payload(decode=True).hex())\n",
        (folder / "body").string()}));
    const std::string parsed = python.ReadAll(20'000);
    std::filesystem::remove_all(folder);
    // The values are compared as hex, so zero and non-text bytes stay visible. Field "b" was set
    // first, yet "a" comes first in the body.
    EXPECT_EQ(parsed, "a=c3a974c3a9\nb=780d0a79007aff2d2d\n");
}

class HttpClientQueryBoundaryTest : public HttpClientQueryTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        HttpClientQueryTest::BeforeInitialize(registry);
        registry.Replace(QuellarRandom::kId, 0, &MakeObject<ScriptedRandom>);
        // Both strings have 16 characters, because the scripted service does not apply the
        // requested length. The counter is static and has to start again at 0 for each test.
        ScriptedRandom::Draws() = {u"AAAAAAAAAAAAAAAA", u"BBBBBBBBBBBBBBBB"};
        ScriptedRandom::Drawn() = 0;
    }
};

TEST_F(HttpClientQueryBoundaryTest, ABoundaryFoundInAFieldIsDrawnAgain)
{
    ASSERT_EQ(query_->SetURL(u"http://h/form"), Result::Ok);
    SetBytesField("a", "before -------QuellarAAAAAAAAAAAAAAAA after");
    SetBytesField("b", "plain");
    const std::string body = Body();
    // The first draw gives a boundary that occurs inside field "a", so it is thrown away and the
    // second one is used: two draws in all.
    EXPECT_EQ(ScriptedRandom::Drawn(), 2u);
    EXPECT_EQ(RequestField(u"Content-Type"), "multipart/form-data; boundary=-------QuellarBBBBBBBBBBBBBBBB");
    // A delimiter line is two hyphens followed by the boundary, which itself starts with seven,
    // hence nine in a row.
    EXPECT_EQ(body,
        "---------QuellarBBBBBBBBBBBBBBBB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
        "before -------QuellarAAAAAAAAAAAAAAAA after\r\n"
        "---------QuellarBBBBBBBBBBBBBBBB\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nplain\r\n"
        "---------QuellarBBBBBBBBBBBBBBBB--\r\n");
}

TEST_F(HttpClientQueryBoundaryTest, ARandomServiceThatKeepsCollidingFailsTheBuild)
{
    // With a single string in the script every draw collides again, so the build has to give up
    // instead of looping forever. It then returns no body and leaves the method at GET.
    ScriptedRandom::Draws() = {u"AAAAAAAAAAAAAAAA"};
    ASSERT_EQ(query_->SetURL(u"http://h/form"), Result::Ok);
    SetBytesField("a", "-------QuellarAAAAAAAAAAAAAAAA");
    EXPECT_EQ(Body(Result::Failed), "<none>");
    EXPECT_EQ(RequestText(&HttpRequestInterface::GetMethod), "GET");
}

} // namespace
} // namespace quellar::testing
