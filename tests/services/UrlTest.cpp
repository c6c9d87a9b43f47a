/*
 * Checks how URL texts are taken apart, changed and written back. Most path and class checks go
 * through the manager, which picks a URL class for the text it parses and passes calls on to that
 * object. Query, setter and malformed-text checks use an InetURL made directly, so that its own
 * answers are seen before a manager could turn to another class. The helpers copy results into
 * standard strings for comparison. The last part covers the static log formatter, which masks
 * secrets.
 */
#include "kernel/services/Create.h"
#include "services/url/InetURL.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The string lives until the end of the full expression, so S(...).get() is good as an argument
// but must not be stored.
UStringPtr S(std::u16string_view text)
{
    return MakeUString(text);
}

// Copies the characters, since the tests reuse one out parameter for getter after getter.
std::u16string Text(const UStringPtr& string)
{
    return std::u16string(TextOf(string.get()));
}

// The path segments in order, without separators; an empty list when the URL hands out no array.
std::vector<std::u16string> Elements(URLInterface& url)
{
    std::vector<std::u16string> out;
    QuellarPtr<QuellarSmartArray> segments;
    url.GetSegments(segments);
    for (int32_t i = 0; segments && i < segments->Count(); ++i) {
        QuellarPtr<> element;
        out.emplace_back(TextOf(QueryAs<QuellarUString>(segments->GetAt(element, i)).get()));
    }
    return out;
}

// Offers the two ways to a URL: through the manager or straight to the InetURL class.
class UrlTest : public ServicesLibraryFixture {
protected:
    // Parses the text and checks the result code, but returns the manager even after a mismatch,
    // so the tests can look at a refused one too.
    QuellarPtr<URLManagerInterface> Manager(std::u16string_view text, ResultCode expected = 0)
    {
        auto manager = Create<URLManagerInterface>();
        EXPECT_EQ(manager->Parse(S(text).get()), expected) << std::string(text.begin(), text.end());
        return manager;
    }

    // Asks for class 0 of the URL interface, without a manager. A refusal is then visible as a
    // result code, where a manager would go on to a generic or local URL.
    QuellarPtr<InetURLInterface> Inet()
    {
        QuellarPtr<URLInterface> url;
        CreateInstance(url, URLInterface::kId, 0);
        return QueryAs<InetURLInterface>(url);
    }

    // Tells which class the manager chose; empty when the URL object offers no class information.
    // Widening the name one character at a time is enough for ASCII class names.
    std::u16string ClassOf(URLManagerInterface& manager)
    {
        QuellarPtr<URLInterface> url;
        manager.GetURLObject(url);
        const auto info = QueryAs<ClassInfoInterface>(url);
        const char* name = info ? info->GetClassName() : "";
        return std::u16string(name, name + std::char_traits<char>::length(name));
    }
};

// The raw query and the parsed parameters are separate views: the raw one keeps the escapes as
// written, the parameters are decoded.
TEST_F(UrlTest, HttpUrlSplitsIntoItsPartsAndFormatsBack)
{
    auto manager = Manager(u"http://u:p@h:8080/a/b.txt?x=1&y=two%20words");
    EXPECT_EQ(ClassOf(*manager), u"InetURL");
    QuellarPtr<URLInterface> object;
    const auto url = QueryAs<InetURLInterface>(manager->GetURLObject(object));
    ASSERT_TRUE(url);
    UStringPtr part;
    EXPECT_EQ(Text(url->GetHost(part)), u"h");
    EXPECT_EQ(url->GetPort(), 8080);
    EXPECT_EQ(Text(url->GetUser(part)), u"u");
    EXPECT_EQ(Text(url->GetPassword(part)), u"p");
    EXPECT_EQ(Elements(*url), (std::vector<std::u16string>{u"a", u"b.txt"}));
    EXPECT_EQ(url->IsDirectory(), 0);
    EXPECT_EQ(Text(url->GetRawQuery(part)), u"x=1&y=two%20words");
    EXPECT_EQ(Text(url->GetQueryParam(part, S(u"x").get())), u"1");
    EXPECT_EQ(Text(url->GetQueryParam(part, S(u"y").get())), u"two words");
    // Format writes the query anew from its parameters, so the space that came in as %20 goes out
    // as a plus sign.
    EXPECT_EQ(Text(manager->Format(part)), u"http://u:p@h:8080/a/b.txt?x=1&y=two+words");

    auto bare = Manager(u"http://h");
    // A host with no path counts as the root directory, and Format writes the slash that the input
    // lacked.
    EXPECT_EQ(Text(bare->GetPath(part)), u"/");
    EXPECT_EQ(bare->IsDirectory(), 1);
    EXPECT_EQ(Text(bare->Format(part)), u"http://h/");
}

// Texts that InetURL does not take land in the generic class or the local one; these cases fix
// which, and how folder names and paths are derived there.
TEST_F(UrlTest, OtherKindsGoToGenericAndLocalUrls)
{
    UStringPtr part;
    auto registry = Manager(u"registry://HKEY_CURRENT_USER\\Software\\");
    EXPECT_EQ(ClassOf(*registry), u"GenericURL");
    EXPECT_EQ(Text(registry->GetScheme(part)), u"registry");
    // Backslashes part segments just as slashes do, and GetPath below joins them again with
    // slashes.
    EXPECT_EQ(Elements(*registry), (std::vector<std::u16string>{u"HKEY_CURRENT_USER", u"Software"}));
    EXPECT_EQ(registry->IsDirectory(), 1);
    EXPECT_EQ(Text(registry->GetPath(part)), u"HKEY_CURRENT_USER/Software/"); // not absolute

    auto resource = Manager(u"resource://skin.zip::skin.xml");
    // The double colon ends a segment and stays part of it, so Format can write the text back
    // without adding a slash after the archive.
    EXPECT_EQ(Elements(*resource), (std::vector<std::u16string>{u"skin.zip::", u"skin.xml"}));
    EXPECT_EQ(Text(resource->Format(part)), u"resource://skin.zip::skin.xml");

    auto file = Manager(u"a/b/c");
    EXPECT_EQ(ClassOf(*file), u"QuellarURLW32");
    // For a/b/c the last segment is a file, so the folder is b and its path a/b/. With the
    // trailing slash below, b is still the folder name, but no folder path is given.
    EXPECT_EQ(Text(file->GetFolderName(part)), u"b");
    EXPECT_EQ(Text(file->GetFolderPath(part)), u"a/b/");
    auto folder = Manager(u"a/b/");
    EXPECT_EQ(Text(folder->GetFolderName(part)), u"b");
    EXPECT_FALSE(folder->GetFolderPath(part));
    EXPECT_FALSE(Manager(u"c")->GetFolderName(part));

    // After the refused empty text, the separator is 0 and appending fails with -1.
    auto empty = Create<URLManagerInterface>();
    EXPECT_EQ(empty->Parse(S(u"").get()), -1);
    EXPECT_EQ(empty->GetSeparator(), 0);
    EXPECT_EQ(empty->AppendFile(S(u"x").get()), -1);
    EXPECT_EQ(ClassOf(*Manager(u"ftp:///x")), u"QuellarURLW32");
}

// Tells two refusals apart: NotOfThisKind for a text that some other class might take,
// InvalidArgument for null or empty input.
TEST_F(UrlTest, InetUrlRefusesMalformedTextWithMinusEight)
{
    const auto url = Inet();
    // The causes include a missing host, an empty user before the at sign, a port that is no
    // number, a scheme of another class, a password without a user and an empty scheme.
    for (std::u16string_view text : {u"http://", u"http://@h", u"http://h:x", u"file://x", u"http:///x", u"registry://k",
             u"no scheme", u"http://:p@h", u"://h"})
        EXPECT_EQ(url->Parse(S(text).get()), Result::NotOfThisKind) << std::string(text.begin(), text.end());
    EXPECT_EQ(url->Parse(nullptr), Result::InvalidArgument);
    EXPECT_EQ(url->Parse(S(u"").get()), Result::InvalidArgument);
}

// One object is parsed twice; port and query of the first text must not shine through where the
// second has none.
TEST_F(UrlTest, ParsingAnotherUrlForgetsThePreviousParts)
{
    const auto url = Inet();
    ASSERT_EQ(url->Parse(S(u"http://h:8080/a?x=1").get()), 0);
    // Blanks around the text are ignored, as the formatted result below shows.
    ASSERT_EQ(url->Parse(S(u"  rtsp://other/b  ").get()), 0);
    UStringPtr part;
    // A port of -1 stands for none given.
    EXPECT_EQ(url->GetPort(), -1);
    EXPECT_FALSE(url->GetQueryParam(part, S(u"x").get()));
    EXPECT_EQ(Text(url->Format(part)), u"rtsp://other/b");
}

// Covers the form coding first, then parsing of odd queries, the port limits and the changes to a
// parameter list.
TEST_F(UrlTest, FormEncodingAndQueryParameters)
{
    const auto url = Inet();
    UStringPtr out;
    // A space becomes a plus sign, so a real plus has to become %2B; otherwise decoding could not
    // tell them apart.
    EXPECT_EQ(Text(url->Encode(out, S(u"a b+c").get())), u"a+b%2Bc");
    EXPECT_EQ(Text(url->Decode(out, S(u"a+b%2Bc").get())), u"a b+c");
    EXPECT_EQ(Text(url->Decode(out, S(u"%u0041").get())), u"A");
    // The bytes E2 82 AC are the euro sign in UTF-8. Hex digits may be in either case, and a
    // percent sign with nothing after it is kept as it stands.
    EXPECT_EQ(Text(url->Decode(out, S(u"%e2%82%AC%").get())), u"\u20ac%");
    EXPECT_EQ(Text(url->Encode(out, S(u"\u20ac").get())), u"%E2%82%AC");
    const UStringPtr plain = S(u"Safe-_.,!~*'()|");
    // Compares pointers: a text with nothing to encode comes back as the same string object, not
    // as a copy.
    EXPECT_EQ(url->Encode(out, plain.get()).get(), plain.get());

    // Parsing succeeds with 1 instead of 0. The nameless =c is dropped, while a and b both stay
    // with empty values and are written alike.
    EXPECT_EQ(url->Parse(S(u"http://h/?a&b=&=c").get()), 1);
    EXPECT_EQ(Text(url->GetQueryParam(out, S(u"a").get())), u"");
    EXPECT_EQ(Text(url->GetQueryParam(out, S(u"b").get())), u"");
    EXPECT_EQ(Text(url->FormatQuery(out)), u"?a=&b=");

    ASSERT_EQ(url->Parse(S(u"http://h:99999/").get()), 0);
    EXPECT_EQ(url->GetPort(), 99999);
    // Parse takes this port from a text, but the setter refuses it and leaves the old value alone.
    EXPECT_EQ(url->SetPort(99999), Result::InvalidArgument);
    EXPECT_EQ(url->GetPort(), 99999);
    // A negative port clears it, and it then reads as -1 whatever number was given.
    EXPECT_EQ(url->SetPort(-7), 0);
    EXPECT_EQ(url->GetPort(), -1);

    ASSERT_EQ(url->Parse(S(u"http://h/p?a=1&b=2&c=3").get()), 0);
    // Adding a name that exists replaces it and moves it to the end: a=1, b=2, c=3 becomes b=2,
    // c=3, a=9. Prepending does the same towards the front.
    EXPECT_EQ(url->AddQueryParam(S(u"a").get(), S(u"9").get()), 0);
    EXPECT_EQ(Text(url->FormatQuery(out)), u"?b=2&c=3&a=9");
    EXPECT_EQ(url->PrependQueryParam(S(u"c").get(), S(u"x y").get()), 0);
    EXPECT_EQ(Text(url->FormatQuery(out)), u"?c=x+y&b=2&a=9");
    EXPECT_EQ(url->RemoveQueryParam(S(u"b").get()), 0);
    EXPECT_EQ(Text(url->GetPathAndQuery(out)), u"/p?c=x+y&a=9");
    EXPECT_EQ(url->AddQueryParam(nullptr, nullptr), Result::InvalidArgument);
    // An empty name is passed over with 1, while a null name is an error.
    EXPECT_EQ(url->AddQueryParam(S(u"").get(), nullptr), 1);
    EXPECT_EQ(url->PrependQueryParam(S(u"n").get(), nullptr), Result::Failed);
}

// The refused characters are those that would end the part when the URL is read back: a colon in
// the scheme or password, an at sign in the user.
TEST_F(UrlTest, SettersRefuseInvalidPartsAndChangeNothing)
{
    const auto url = Inet();
    ASSERT_EQ(url->Parse(S(u"http://u:p@h/").get()), 0);
    UStringPtr out;
    EXPECT_EQ(url->SetScheme(S(u"ht:tp").get()), Result::InvalidArgument);
    EXPECT_EQ(url->SetUser(S(u"a@b").get()), Result::InvalidArgument);
    EXPECT_EQ(url->SetUser(S(u"").get()), Result::InvalidArgument);
    EXPECT_EQ(url->SetPassword(S(u"x:y").get()), Result::InvalidArgument);
    // An empty password is a password, so its colon is still written; an empty user was refused
    // above.
    EXPECT_EQ(url->SetPassword(S(u"").get()), 0);
    EXPECT_EQ(Text(url->Format(out)), u"http://u:@h/");
    EXPECT_EQ(url->SetScheme(S(u"rtsp").get()), 0);
    // Null removes the user, and the password goes from the output with it.
    EXPECT_EQ(url->SetUser(nullptr), 0);
    EXPECT_EQ(Text(url->Format(out)), u"rtsp://h/");
}

// Whether the path ends as a directory decides what may follow: GoUp needs a directory, and
// ToDirectory needs a path that is not one yet.
TEST_F(UrlTest, PathsGrowAndShrink)
{
    const auto url = Inet();
    ASSERT_EQ(url->Parse(S(u"http://h/a/").get()), 0);
    // Without a trailing slash the last piece, y, counts as a file, so GoUp fails until
    // ToDirectory has dropped it.
    EXPECT_EQ(url->AppendDirectory(S(u"x/y").get()), 0);
    EXPECT_EQ(Elements(*url), (std::vector<std::u16string>{u"a", u"x", u"y"}));
    EXPECT_EQ(url->IsDirectory(), 0);
    EXPECT_EQ(url->GoUp(), Result::Failed);
    EXPECT_EQ(url->ToDirectory(), 0);
    EXPECT_EQ(url->AppendDirectory(S(u"z/").get()), 0);
    UStringPtr out;
    EXPECT_EQ(Text(url->GetPath(out)), u"/a/x/z/");
    EXPECT_EQ(url->ToDirectory(), Result::Failed);
    EXPECT_EQ(url->AppendFile(S(u"").get()), Result::InvalidArgument);

    QuellarPtr<> copy;
    // The clone is taken before the step up and must keep the longer path.
    QueryAs<CloneableInterface>(url)->Clone(copy, 0);
    const auto cloned = QueryAs<InetURLInterface>(copy);
    ASSERT_TRUE(cloned);
    EXPECT_EQ(url->GoUp(), 0);
    EXPECT_EQ(Text(cloned->Format(out)), u"http://h/a/x/z/");
}

// The password and the values of pswd and sessionid become three asterisks; everything else stays
// readable.
TEST_F(UrlTest, FormatForLogHidesSecrets)
{
    struct Case {
        std::u16string_view input;
        std::u16string_view logged;
    };
    // Names match in any case and keep their spelling, and an empty value is masked as well. A
    // local path passes through unchanged.
    const Case cases[] = {
        {u"http://u:p@h:8080/a?x=1", u"http://u:***@h:8080/a?x=1"},
        {u"http://h/login?user=a&pswd=secret&sessionid=S1&x=2", u"http://h/login?user=a&pswd=***&sessionid=***&x=2"},
        {u"http://h/a?PSWD=1", u"http://h/a?PSWD=***"},
        {u"http://h/a?SessionId=", u"http://h/a?SessionId=***"},
        {u"rtmp2://u:p@h/a", u"rtmp2://u:***@h/a"},
        {u"http://h/a?x=1", u"http://h/a?x=1"},
        {u"/tmp/a.txt", u"/tmp/a.txt"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        UStringPtr out;
        InetURL::FormatForLog(out, S(c.input).get());
        EXPECT_EQ(Text(out), c.logged) << std::string(c.input.begin(), c.input.end());
    }
    UStringPtr out;
    // The cast picks the string overload, since a bare null would fit both pointer overloads.
    EXPECT_EQ(Text(InetURL::FormatForLog(out, static_cast<const QuellarUString*>(nullptr))), u"");

    // A password that Format would write with a separator in it still never shows.
    const auto url = Inet();
    ASSERT_EQ(url->Parse(S(u"http://u@h/").get()), 0);
    ASSERT_EQ(url->SetPassword(S(u"se/cret?pswd").get()), 0);
    EXPECT_EQ(Text(InetURL::FormatForLog(out, static_cast<InterfaceView*>(url.get()))), u"http://u:***@h/");
    // A manager speaks for its URL.
    auto manager = Manager(u"http://h/a?sessionid=9");
    EXPECT_EQ(Text(InetURL::FormatForLog(out, static_cast<InterfaceView*>(manager.get()))),
        u"http://h/a?sessionid=***");
}

// Local paths have several spellings that Format must keep or settle: absolute, relative, archive,
// network and backslash paths.
TEST_F(UrlTest, LocalPathsKeepTheirShape)
{
    UStringPtr out;
    auto settings = Manager(u"/home/u/.local/share/");
    // Here the appended directory needs no trailing slash: the file name appended next still goes
    // below it.
    EXPECT_EQ(settings->AppendDirectory(S(u"QuellarTV").get()), 0);
    EXPECT_EQ(settings->AppendFile(S(u"QuellarTV.xml").get()), 0);
    EXPECT_EQ(Text(settings->Format(out)), u"/home/u/.local/share/QuellarTV/QuellarTV.xml");
    // The path already ends in a file name, so a second one is refused.
    EXPECT_EQ(settings->AppendFile(S(u"again").get()), Result::Failed);
    EXPECT_EQ(Text(settings->GetFileName(out)), u"QuellarTV.xml");

    // A doubled slash inside a path leaves no empty segment.
    auto relative = Manager(u"a//b/");
    EXPECT_EQ(Elements(*relative), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(relative->IsDirectory(), 1);
    EXPECT_EQ(Text(relative->Format(out)), u"a/b/");

    // Ending in a double colon makes the path a directory without a slash, and none is added.
    auto archive = Manager(u"/x/b.zip::");
    EXPECT_EQ(archive->IsDirectory(), 1);
    EXPECT_EQ(Text(archive->Format(out)), u"/x/b.zip::");

    // The doubled slash at the start is kept, though it adds no segment.
    auto network = Manager(u"//srv/share/f.txt");
    EXPECT_EQ(Elements(*network).size(), 3u);
    EXPECT_EQ(Text(network->Format(out)), u"//srv/share/f.txt");

    auto device = Manager(u"\\Windows\\");
    EXPECT_EQ(Elements(*device), (std::vector<std::u16string>{u"Windows"}));
    EXPECT_EQ(Text(device->Format(out)), u"/Windows/");
    EXPECT_EQ(device->GoUp(), 0);
    // Going up stops at the root, with a code of its own, and the root slash stays.
    EXPECT_EQ(device->GoUp(), Result::NothingToRemove);
    EXPECT_EQ(Text(device->Format(out)), u"/");
}

} // namespace
