/*
 * Checks the platform side of the services: resource lookup, the choice of file system driver, the
 * application folders, command line splitting, the default player settings and the slot order of
 * several interfaces. Most tests create an object through the running services and compare its
 * answers with a table of cases. Resource lookup is the exception, as it is handed a small table
 * defined here, so its results do not depend on the resources built into the program. Failures
 * show up as null results or negative codes, and the tests pin both.
 */
#include "kernel/fs/ApplicationFoldersInterface.h"
#include "platform/linux/fs/ApplicationFolders.h"
#include "platform/linux/fs/HostFolders.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/ResourceFS.h"
#include "services/PictureCodecInterfaces.h"
#include "services/fs/FileOpsInterface.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "services/platform/CommandLineInterface.h"
#include "services/platform/PlayerSettingsInterface.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/VirtualSlot.h"

#include <array>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Bytes = std::vector<uint8_t>;

class PlatformServicesTest : public DataFolderFixture { };

// ---- Resources -------------------------------------------------------------------------------

constexpr std::array<uint8_t, 3> kMenu = {1, 2, 3};
constexpr std::array<uint8_t, 2> kAccelerators = {4, 5};
constexpr std::array<uint8_t, 4> kLogo = {0x89, 'P', 'N', 'G'};
constexpr std::array<uint8_t, 1> kBitmap = {6};
constexpr std::array<uint8_t, 1> kNumberedBitmap = {7};

// The three kinds of name matter to the lookup: "i" with digits is a number, "ixyz" starts the
// same way but is a plain name, and "logo" is a name with no such prefix.
constexpr host::ResourceFile kTable[] = {
    {"i107.menu", kMenu},
    {"i101.accelerators", kAccelerators},
    {"logo.png", kLogo},
    {"ixyz.bmp", kBitmap},
    {"i12.bmp", kNumberedBitmap},
};

// Digits are compared as a number, so i012.bmp finds i12.bmp, while a number too large to match
// finds nothing. Names are case-sensitive, so LOGO.png fails, and a query such as ?size=2 is
// dropped before the search. The type has to match as well: i107 exists as a menu, yet i107.bin is
// not found.
TEST_F(PlatformServicesTest, ResourcesAreFoundByNumberOrNameAndType)
{
    // An expected nullopt means the stream stays null, which is different from an empty resource.
    struct Case {
        std::u16string_view url;
        std::optional<Bytes> expected;
    };
    const Case cases[] = {
        {u"resource://i107.menu", Bytes(kMenu.begin(), kMenu.end())},
        {u"resource://i107.bin", std::nullopt},
        {u"resource://i101.bin", std::nullopt},
        {u"resource://logo.png", Bytes(kLogo.begin(), kLogo.end())},
        {u"resource://logo.png?size=2", Bytes(kLogo.begin(), kLogo.end())},
        {u"resource://LOGO.png", std::nullopt},
        {u"resource://ixyz.bmp", Bytes(kBitmap.begin(), kBitmap.end())},
        {u"resource://i012.bmp", Bytes(kNumberedBitmap.begin(), kNumberedBitmap.end())},
        {u"resource://i99999999999.bmp", std::nullopt},
        {u"resource://", std::nullopt},
        {u"file://i107.menu", std::nullopt},
    };
    for (const Case& c : cases) {
        QuellarPtr<ReadStreamInterface> stream;
        ResourceFS::OpenIn(stream, kTable, U(c.url).get());
        EXPECT_EQ(ReadAll(stream), c.expected) << std::string(c.url.begin(), c.url.end());
    }
}

TEST_F(PlatformServicesTest, DriversAcceptTheirSchemesAndTheFileSystemRoutesToThem)
{
    QuellarPtr<FileSystemDriverInterface> resources;
    // The last argument picks one of several classes registered under the same interface id, here
    // the driver for resources.
    CreateInstance(resources, FileSystemDriverInterface::kId, 1);
    ASSERT_TRUE(resources);
    // The codes are distinct: a null URL gives -13, a URL of another scheme gives -24, and 0 means
    // the driver takes it.
    EXPECT_EQ(resources->Accepts(nullptr), -13);
    EXPECT_EQ(resources->Accepts(U(u"resource://a").get()), 0);
    EXPECT_EQ(resources->Accepts(U(u"registry://a").get()), -24);

    QuellarPtr<FileSystemDriverInterface> folders;
    CreateInstance(folders, FileSystemDriverInterface::kId, 3);
    ASSERT_TRUE(folders);
    // This driver refuses each of these URLs, even a plain path and the empty one; the next test
    // uses it for the folder interface it also offers.
    for (const char16_t* url : {u"resource://a", u"registry://HKEY_CURRENT_USER/x", u"/tmp", u""})
        EXPECT_EQ(folders->Accepts(U(url).get()), -24);

    const QuellarPtr<FileSystemInterface> files = Create<FileSystemInterface>();
    struct Route {
        const char16_t* url;
        int32_t index;
    };
    for (const Route& route : {Route {u"registry://HKEY_CURRENT_USER/Software", 2}, Route {u"resource://a", 1},
             Route {u"/tmp/a", 5}}) {
        QuellarPtr<FileSystemDriverInterface> driver;
        files->FindDriver(driver, U(route.url).get());
        QuellarPtr<FileSystemDriverInterface> expected;
        CreateInstance(expected, FileSystemDriverInterface::kId, route.index);
        // Comparing pointers works because creating the same index again has to yield the very
        // object the file system routes to, not an equal copy.
        EXPECT_EQ(driver.get(), expected.get()) << route.index;
    }
}

TEST_F(PlatformServicesTest, ApplicationFoldersComeFromTheHostFolders)
{
    // The file system object itself answers for the folder interface, so callers need not know
    // which driver supplies the folders.
    const QuellarPtr<ApplicationFoldersInterface> provided = QueryAs<ApplicationFoldersInterface>(Create<FileSystemInterface>());
    ASSERT_TRUE(provided);
    UStringPtr text;
    // The host path is bytes and the result is UTF-16, so the expected text goes through the same
    // code page decoding. Both data folders resolve to the fixture's folder.
    EXPECT_EQ(TextOf(provided->GetAppDataFolder(text).get()), DecodeCodePage0(folder_));
    EXPECT_EQ(TextOf(provided->GetUserDataFolder(text).get()), DecodeCodePage0(folder_));
    EXPECT_EQ(TextOf(provided->GetApplicationFolder(text).get()),
        DecodeCodePage0(host::WithTrailingSlash(host::ApplicationFolder())));

    QuellarPtr<FileSystemDriverInterface> driver;
    CreateInstance(driver, FileSystemDriverInterface::kId, 3);
    const QuellarPtr<ApplicationFoldersInterface> direct = QueryAs<ApplicationFoldersInterface>(driver);
    ASSERT_TRUE(direct);
    // With this variable gone, the folder comes from XDG_DATA_HOME. The driver already exists at
    // this point, so the test also shows that the environment is read at the call. The fixture's
    // destructor puts QUELLAR_DATA_DIR back.
    unsetenv("QUELLAR_DATA_DIR");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. A
    // variable that was set but empty is treated as unset when it is restored.
    const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(TextOf(direct->GetAppDataFolder(text).get()), u"/x/data/") << "always ends in a separator";
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// ---- Command line ----------------------------------------------------------------------------

std::vector<std::u16string> Arguments(CommandLineInterface& line)
{
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < line.Count(); ++i) {
        UStringPtr text;
        out.emplace_back(TextOf(line.GetArgument(text, i).get()));
    }
    return out;
}

// Quotes group blanks and are removed. A closing quote also ends the argument, so "a"b gives a and
// b, and an empty pair gives no argument at all. An unclosed quote runs to the end of the text. A
// backslash escapes nothing: in the text a\b \" the second argument is the lone backslash, and the
// quote after it opens an empty argument that is dropped.
TEST_F(PlatformServicesTest, TheCommandLineSplitsAtBlanksWithQuotesGrouping)
{
    const QuellarPtr<CommandLineInterface> line = Create<CommandLineInterface>();
    ASSERT_TRUE(line);
    using Args = std::vector<std::u16string>;
    struct Case {
        const char16_t* text;
        Args expected;
    };
    const Case cases[] = {
        {u"\"/opt/q/quellartv\" abc", {u"/opt/q/quellartv", u"abc"}},
        {u"\"\"", {}},
        {u"a \"\" b", {u"a", u"b"}},
        {u"\"one two\"\tthree\nfour", {u"one two", u"three", u"four"}},
        {u"x \"rest of it", {u"x", u"rest of it"}},
        {u"\"a\"b", {u"a", u"b"}},
        {u"   \t\n ", {}},
        {u"a\\b \\\"", {u"a\\b", u"\\"}},
        {u"\u0420\u010A\u0409", {u"\u0420\u010A\u0409"}},
    };
    // One object parses all the cases in turn, so each Parse must replace the earlier arguments
    // instead of adding to them.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(line->Parse(cases[i].text), 0);
        EXPECT_EQ(Arguments(*line), cases[i].expected) << "case " << i;
    }
    // A null text is an error, yet it still empties the list left by the last case.
    EXPECT_EQ(line->Parse(nullptr), -13);
    EXPECT_EQ(line->Count(), 0);

    line->Parse(u"only");
    UStringPtr text;
    // With one argument, index 1 is just past the end; it and a negative index give null.
    EXPECT_FALSE(line->GetArgument(text, 1));
    EXPECT_FALSE(line->GetArgument(text, -1));
    QuellarPtr<QuellarSmartArray> list;
    EXPECT_EQ(line->GetArguments(list)->Count(), 1);

    // These arguments arrive already split, so the blank inside the second one does not divide it.
    const char16_t* wide[] = {u"p", u"with blank"};
    EXPECT_EQ(line->SetArguments(2, wide), 0);
    EXPECT_EQ(Arguments(*line), (Args {u"p", u"with blank"}));
    // The two bytes C3 A9 are one UTF-8 character and must come out as the single unit U+00E9.
    const char* narrow[] = {"prog", "caf\xC3\xA9"};
    EXPECT_EQ(line->SetArgumentsMultiByte(2, narrow), 0);
    EXPECT_EQ(Arguments(*line), (Args {u"prog", u"caf\u00e9"}));

    QuellarPtr<> none;
    EXPECT_FALSE(line->Reserved7(none));
    EXPECT_EQ(line->Reserved8(), -1);
    EXPECT_EQ(line->Reserved9(), -2);
}

// ---- Player settings -------------------------------------------------------------------------

TEST_F(PlatformServicesTest, PlayerSettingsAreOneSharedRecordWithTheDeviceDefaults)
{
    const QuellarPtr<PlayerSettingsInterface> first = Create<PlayerSettingsInterface>();
    const QuellarPtr<PlayerSettingsInterface> second = Create<PlayerSettingsInterface>();
    ASSERT_TRUE(first);
    // Both requests must give the same object and the same tuning record, so a change made through
    // one is seen through the other.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->GetTuning(), second->GetTuning());
    const PlayerTuning& t = *first->GetTuning();
    EXPECT_EQ(t.pictureCacheLimit, 0);
    EXPECT_EQ(t.documentCacheBytes, 0x40000);
    EXPECT_EQ(t.documentBlockShift, 12);
    EXPECT_EQ(t.reserved7, 0);
    EXPECT_EQ(t.documentCacheFlag, 1);
    EXPECT_EQ(t.documentOpenMode, 0);
    EXPECT_EQ(t.sampleQueueBytes, 524'288);
    EXPECT_EQ(t.sampleQueueSpan, 5'000'000);
    EXPECT_EQ(t.sampleQueueCount, 4000);
    EXPECT_EQ(t.audioThreshold, 1'250'000);
    EXPECT_EQ(t.videoFrameTime, 400'000);
    EXPECT_EQ(t.videoMode, 4);
    EXPECT_EQ(t.reserved21, 4);
    // Checked when the file is compiled: sizeof does not evaluate its operand, so the runtime
    // reference t can be used here. It fixes the field widths, which the value checks above would
    // not notice.
    static_assert(sizeof(t.documentCacheFlag) == 1 && sizeof(t.sampleQueueSpan) == 8 && sizeof(t.reserved19) == 8);
}

// ---- Slot order ------------------------------------------------------------------------------

TEST(InterfaceSlots, OperationsSitInTheirNumberedSlots)
{
    // The last argument is the position expected in the interface's method table, and the rows for
    // each interface start at 2. Inserting or reordering virtual methods moves the later ones and
    // fails here. The digit in a reserved name is not always its slot: Reserved4 sits in 4, but
    // the command line's Reserved7 sits in 8.
    ExpectSlots({
        Slot("91 LoadText", &FileOpsInterface::LoadText, 2),
        Slot("91 SaveText", &FileOpsInterface::SaveText, 3),
        Slot("91 Reserved4", &FileOpsInterface::Reserved4, 4),
        Slot("91 Reserved11", &FileOpsInterface::Reserved11, 11),
        Slot("91 CopyStream", &FileOpsInterface::CopyStream, 12),
        Slot("91 CopyFile", &FileOpsInterface::CopyFile, 13),
        Slot("91 GetFolderPart", &FileOpsInterface::GetFolderPart, 14),
        Slot("91 GetFileNamePart", &FileOpsInterface::GetFileNamePart, 15),
        Slot("91 JoinPath", &FileOpsInterface::JoinPath, 16),
        Slot("247 GetCachedImage", &PictureDecoderManagerInterface::GetCachedImage, 2),
        Slot("247 GetImage", &PictureDecoderManagerInterface::GetImage, 3),
        Slot("247 OpenPicture", &PictureDecoderManagerInterface::OpenPicture, 4),
        Slot("247 ClearCache", &PictureDecoderManagerInterface::ClearCache, 5),
        Slot("247 ClearCache2", &PictureDecoderManagerInterface::ClearCache2, 6),
        Slot("567 Open", &PictureDecoder::Open, 2),
        Slot("248 GetWidth", &PictureJob::GetWidth, 2),
        Slot("248 GetHeight", &PictureJob::GetHeight, 3),
        Slot("248 Decode", &PictureJob::Decode, 4),
        Slot("248 GetData", &PictureJob::GetData, 5),
        Slot("582 GetTuning", &PlayerSettingsInterface::GetTuning, 2),
        Slot("740 Parse", &CommandLineInterface::Parse, 2),
        Slot("740 SetArguments", &CommandLineInterface::SetArguments, 3),
        Slot("740 SetArgumentsMultiByte", &CommandLineInterface::SetArgumentsMultiByte, 4),
        Slot("740 Count", &CommandLineInterface::Count, 5),
        Slot("740 GetArgument", &CommandLineInterface::GetArgument, 6),
        Slot("740 GetArguments", &CommandLineInterface::GetArguments, 7),
        Slot("740 Reserved7", &CommandLineInterface::Reserved7, 8),
        Slot("740 Reserved8", &CommandLineInterface::Reserved8, 9),
        Slot("740 Reserved9", &CommandLineInterface::Reserved9, 10),
        Slot("743 GetAppDataFolder", &ApplicationFoldersInterface::GetAppDataFolder, 2),
        Slot("743 GetUserDataFolder", &ApplicationFoldersInterface::GetUserDataFolder, 3),
        Slot("743 GetApplicationFolder", &ApplicationFoldersInterface::GetApplicationFolder, 4),
    });
}

} // namespace
