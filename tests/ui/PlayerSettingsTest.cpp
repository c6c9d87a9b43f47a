/*
 * Drives the player settings object through its public interface and checks what it keeps in
 * memory and on disk. The fixture gives each test its own temporary folder, registers the classes
 * and then creates a fresh settings object. Values go in through OnPropertyChanged, a host
 * property manager or an XML file, and come back by name through GetValue. Load and Save are
 * exercised on a QuellarTV.xml below that folder, and the version stored there decides whether the
 * session values survive a load.
 */
#include "codecs/CodecsClasses.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "platform/linux/PlatformClasses.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "services/settings/ModuleSettingsInterface.h"
#include "services/version/VersionInterface.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestControls.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"
#include "ui/interfaces/PropertyManagerInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace quellar::testing {
namespace {

// Anything that does not yield a string becomes "(none)", so a comparison with an empty string
// still tells a cleared setting from a missing one.
std::u16string TextOf(const QuellarPtr<>& value)
{
    const auto text = QueryAs<QuellarUString>(value);
    return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : u"(none)";
}

class PlayerSettingsTest : public UiFixture {
protected:
    // Members are initialised in declaration order: folderPath is built from folder, and
    // appFolder_ from folderPath, so the three must stay declared in that order. The trailing
    // slash lets tests append a file name directly.
    PlayerSettingsTest()
        : folderPath(folder.path().string() + "/")
        , appFolder_("QUELLAR_APP_DIR", folderPath.c_str())
    {
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterCodecsClasses(registry);
        RegisterPlatformClasses(registry);
        // Logged() casts the created logger to CapturingLogger without a check, so it depends on
        // this registration.
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
        // The factory yields null, which makes the service unavailable to the code under test. The
        // flag has to be set in a fixture constructor, since a test body runs only after
        // initialisation.
        if (withoutSystemInfo)
            registry.Replace(SystemInfoInterface::kId, 0, [] { return static_cast<ClassInfoInterface*>(nullptr); });
    }
    void SetUp() override
    {
        UiFixture::SetUp();
        settings = Create<MobilePlayerSettingsInterface>();
        ASSERT_TRUE(settings);
    }
    void TearDown() override
    {
        // Released before the base fixture tears down what the object was created from.
        settings = nullptr;
        UiFixture::TearDown();
    }

    // An undeclared name leaves the result null, which is how the tests ask whether a setting
    // exists.
    QuellarPtr<> Value(std::u16string_view name)
    {
        QuellarPtr<> value;
        settings->GetValue(value, UText(name).get());
        return value;
    }
    int32_t Number(std::u16string_view name)
    {
        const auto number = QueryAs<QuellarInt>(Value(name));
        // INT32_MIN is expected by no test, so a missing or non-integer setting fails the
        // comparison instead of dereferencing null.
        return number ? number->Get() : INT32_MIN;
    }
    // Writes take the same route as a change reported by a host. The result code is dropped, so a
    // test about refusal calls OnPropertyChanged itself.
    void Set(std::u16string_view name, InterfaceView* value) { settings->OnPropertyChanged(UText(name).get(), value); }
    void SetNumber(std::u16string_view name, int32_t value)
    {
        const auto number = Create<QuellarInt>();
        number->Set(value);
        Set(name, number.get());
    }
    // Each byte of the path becomes one UTF-16 unit, which presumes an ASCII path.
    UStringPtr SettingsURL() { return UText(std::u16string(folderPath.begin(), folderPath.end()) + u"QuellarTV.xml"); }
    void WriteSettings(const std::string& text)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before Load opens the file. An existing file is replaced.
        std::ofstream(folderPath + "QuellarTV.xml", std::ios::binary) << text;
    }
    // Asked for at run time, so the version cases hold for whatever build number is current.
    static int32_t CurrentVersion() { return Create<VersionInterface>()->GetBuild(); }
    static std::vector<std::u16string> Logged()
    {
        const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
        return static_cast<CapturingLogger*>(logger.get())->loggedLines();
    }

    TempFolder folder;
    std::string folderPath;
    ScopedVariable appFolder_;
    bool withoutSystemInfo = false;
    QuellarPtr<MobilePlayerSettingsInterface> settings;
};

TEST_F(PlayerSettingsTest, DefaultsOfANewObject)
{
    const struct {
        std::u16string_view name;
        int32_t value;
    } numbers[] = {
        {u"window.top", 50}, {u"window.left", 50}, {u"window.bottom", 620}, {u"window.right", 420},
        {u"button-pan.seal", 1}, {u"manual-speed", -1}, {u"brc_brightness.position", 50},
        {u"eq_fq0.position", 50}, {u"eq_fq9.position", 50}, {u"volume.position", 100}, {u"version", 0},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(Number(n.name), n.value) << std::string(n.name.begin(), n.name.end());
    EXPECT_EQ(TextOf(Value(u"locationID")), u"\\");
    EXPECT_TRUE(QueryAs<BankInterface>(Value(u"set-bank")));
    // The working URL starts out null and is reached through its own getter and setter.
    EXPECT_FALSE(Value(u"workingURL"));
    QuellarPtr<QuellarUString> working;
    EXPECT_FALSE(settings->GetWorkingURL(working));
    settings->SetWorkingURL(UText(u"http://127.0.0.1/").get());
    EXPECT_EQ(TextOf(QuellarPtr<>(settings->GetWorkingURL(working).get())), u"http://127.0.0.1/");

    QuellarPtr<QuellarUString> platform;
    EXPECT_EQ(TextOf(QuellarPtr<>(settings->GetPlatformName(platform).get())), u"Q2M");
    EXPECT_EQ(settings->GetPlayerVersion(), 2200);
    uint32_t colour = 0;
    // This is the colour with the system information service registered; the next fixture shows
    // the one without it.
    EXPECT_EQ(*settings->GetSystemColor(&colour), 0xFF2993CCu);
}

class PlayerSettingsWithoutSystemInfoTest : public PlayerSettingsTest {
protected:
    // Set here because BeforeInitialize reads the flag before the test body starts.
    PlayerSettingsWithoutSystemInfoTest() { withoutSystemInfo = true; }
};

TEST_F(PlayerSettingsWithoutSystemInfoTest, TheSystemColourFallsBack)
{
    uint32_t colour = 0;
    EXPECT_EQ(*settings->GetSystemColor(&colour), 0xFF86E0F0u);
}

TEST_F(PlayerSettingsTest, ChangesReachOnlyDeclaredSettings)
{
    const auto number = Create<QuellarInt>();
    number->Set(70);
    EXPECT_EQ(settings->OnPropertyChanged(UText(u"window.top").get(), number.get()), 0);
    // An undeclared name is answered with 1, not a negative code, and line for line nothing is
    // stored under it, as the last check shows.
    EXPECT_EQ(settings->OnPropertyChanged(UText(u"not.a.setting").get(), number.get()), 1);
    number->Set(71); // the sender reuses its number object
    // Still 70 after the sender's object became 71: the setting holds its own copy of the number.
    EXPECT_EQ(Number(u"window.top"), 70);
    EXPECT_FALSE(Value(u"not.a.setting"));
}

TEST_F(PlayerSettingsTest, LoadKeepsDeclaredValuesAndResetsTheSessionOfAnotherVersion)
{
    const std::string session = R"(<property name="sessionid" type="string" value="cookie"/>)"
                                R"(<property name="locationID" type="string" value="x"/>)";
    // Only the last case keeps the session. A file with no version, one with the version as a
    // string, and one with an integer one above the current build all count as another version.
    const struct {
        std::string version;
        bool sessionKept;
    } cases[] = {
        {"", false},
        {R"(<property name="version" type="string" value="1"/>)", false},
        {R"(<property name="version" type="integer" value=")" + std::to_string(CurrentVersion() + 1) + R"("/>)", false},
        {R"(<property name="version" type="integer" value=")" + std::to_string(CurrentVersion()) + R"("/>)", true},
    };
    // One settings object serves all cases. The earlier ones leave sessionid empty, so the
    // "cookie" seen in the last case can only come from that load.
    for (const auto& c : cases) {
        WriteSettings(R"(<?xml version="1.0"?><properties>)"
                      R"(<property name="volume.position" type="integer" value="30"/>)"
                      R"(<property name="undeclared" type="integer" value="1"/>)"
            + session + c.version + "</properties>");
        // A version mismatch is no failure: the load still succeeds and volume.position is still
        // taken from the file.
        EXPECT_GE(settings->Load(SettingsURL().get()), 0) << c.version;
        EXPECT_EQ(Number(u"volume.position"), 30);
        EXPECT_FALSE(Value(u"undeclared"));
        EXPECT_EQ(TextOf(Value(u"sessionid")), c.sessionKept ? u"cookie" : u"") << c.version;
        // A reset puts locationID back to the single backslash of a new object, not to an empty
        // string.
        EXPECT_EQ(TextOf(Value(u"locationID")), c.sessionKept ? u"x" : u"\\") << c.version;
        // The stored version always ends up as the current build, even when the file named a
        // higher one or none.
        EXPECT_EQ(Number(u"version"), CurrentVersion()) << c.version;
    }
}

TEST_F(PlayerSettingsTest, AMissingOrBrokenFileResetsTheSession)
{
    // Filled in first so that the reset is visible; a new load failure further down needs it
    // filled again.
    Set(u"sessionid", UText(u"cookie").get());
    EXPECT_EQ(settings->Load(UText(u"/nonexistent/QuellarTV.xml").get()), -1);
    EXPECT_EQ(TextOf(Value(u"sessionid")), u"");
    EXPECT_EQ(Number(u"version"), CurrentVersion());

    Set(u"sessionid", UText(u"cookie").get());
    // Cut off inside a tag, so the file exists but cannot be parsed.
    WriteSettings("<properties><property");
    EXPECT_LT(settings->Load(SettingsURL().get()), 0);
    EXPECT_EQ(TextOf(Value(u"sessionid")), u"");
}

TEST_F(PlayerSettingsTest, AttachingAgainLeavesTheFirstHost)
{
    const auto first = Create<PropertyManagerInterface>();
    const auto second = Create<PropertyManagerInterface>();
    settings->AttachHost(first.get());
    settings->AttachHost(second.get());
    const auto number = Create<QuellarInt>();
    number->Set(11);
    first->SetProperty(nullptr, UText(u"window.left").get(), number.get());
    // 50 is the default: the 11 set on the first host no longer arrives, because attaching the
    // second host ended that subscription.
    EXPECT_EQ(Number(u"window.left"), 50);
    number->Set(12);
    second->SetProperty(nullptr, UText(u"window.left").get(), number.get());
    EXPECT_EQ(Number(u"window.left"), 12);
    // The settings object is released only in TearDown, after both local host pointers are gone,
    // so it is detached here first.
    settings->AttachHost(nullptr);
}

TEST_F(PlayerSettingsTest, CopyToAndCopyFromCarryEverySetting)
{
    const auto host = Create<PropertyManagerInterface>();
    // Differs from the default of 50, so finding 7 in the host and in the other object proves that
    // the value was carried over.
    SetNumber(u"window.top", 7);
    settings->CopyTo(host.get());
    QuellarPtr<> value;
    EXPECT_EQ(QueryAs<QuellarInt>(host->GetProperty(value, nullptr, UText(u"window.top").get()))->Get(), 7);
    const auto other = Create<MobilePlayerSettingsInterface>();
    other->CopyFrom(settings.get());
    other->GetValue(value, UText(u"window.top").get());
    EXPECT_EQ(QueryAs<QuellarInt>(value)->Get(), 7);
}

TEST_F(PlayerSettingsTest, SaveWritesAPrivateUtf16DocumentThatLoadsBack)
{
    const auto store = Create<ModuleSettingsInterface>();
    // With a store attached, Save adds that store's section to the document, which the final check
    // looks for.
    settings->SetModuleSettings(store.get());
    SetNumber(u"window.top", 70);
    Set(u"pswd", UText(u"secret").get());
    Set(u"sessionid", UText(u"cookie").get());
    // The file must carry the current build, or Load would treat it as another version's and clear
    // the sessionid compared below.
    SetNumber(u"version", CurrentVersion());
    ASSERT_GE(settings->Save(SettingsURL().get()), 0);

    const std::string path = folderPath + "QuellarTV.xml";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits alone: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4u);
    // FF FE is the little-endian UTF-16 byte order mark. Each ASCII character then takes two
    // bytes, low byte first, so "<?" has its characters at offsets 2 and 4.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
    EXPECT_EQ(bytes[2], '<');
    EXPECT_EQ(bytes[4], '?');
    RunTool("xmllint --noout " + path);

    const auto loaded = Create<MobilePlayerSettingsInterface>();
    ASSERT_GE(loaded->Load(SettingsURL().get()), 0);
    for (std::u16string_view name : {u"window.top", u"version"}) {
        QuellarPtr<> value;
        loaded->GetValue(value, UText(name).get());
        EXPECT_EQ(QueryAs<QuellarInt>(value)->Get(), Number(name));
    }
    QuellarPtr<> secret;
    loaded->GetValue(secret, UText(u"pswd").get());
    EXPECT_EQ(TextOf(secret), u"secret");
    loaded->GetValue(secret, UText(u"sessionid").get());
    EXPECT_EQ(TextOf(secret), u"cookie");
    // The last child is the module settings store's section.
    EXPECT_NE(RunTool("xmllint --xpath 'name(/properties/*[last()])' " + path).find("modulesettings"),
        std::string::npos);
}

// The data folder deleted while the program runs: the save makes it again, with its parents,
// for the user alone; where it cannot be made, the log says so rather than blaming the folder.
TEST_F(PlayerSettingsTest, SaveMakesAFolderThatWasDeletedAgain)
{
    const std::string data = folderPath + "data/";
    const std::string file = data + "QuellarTV/QuellarTV.xml";
    const auto url = [](const std::string& path) { return UText(std::u16string(path.begin(), path.end())); };
    std::filesystem::create_directories(data + "QuellarTV");
    // The first save works in an existing folder; removing the tree afterwards leaves the second
    // save two folder levels to make.
    ASSERT_GE(settings->Save(url(file).get()), 0);
    std::filesystem::remove_all(data);

    // Changed between the saves, so the reload shows that the file comes from the second one.
    SetNumber(u"window.top", 70);
    ASSERT_GE(settings->Save(url(file).get()), 0);
    for (const auto& [path, mode] : {std::pair {data, 0700u}, {data + "QuellarTV", 0700u}, {file, 0600u}}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
    const auto loaded = Create<MobilePlayerSettingsInterface>();
    ASSERT_GE(loaded->Load(url(file).get()), 0);
    QuellarPtr<> top;
    loaded->GetValue(top, UText(u"window.top").get());
    EXPECT_EQ(QueryAs<QuellarInt>(top)->Get(), 70);

    // The data folder's place taken by a file.
    std::filesystem::remove_all(data);
    // A plain file now holds the name "data", so no folder can be made there and Save has to fail.
    std::ofstream(folderPath + "data", std::ios::binary) << "not a folder";
    EXPECT_LT(settings->Save(url(file).get()), 0);
    const std::vector<std::u16string> lines = Logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(u"its folder is missing and cannot be made"), std::u16string::npos);
}

TEST_F(PlayerSettingsTest, SkinCandidatesLieInTheApplicationFolder)
{
    QuellarPtr<QuellarSmartArray> candidates;
    settings->GetSkinCandidates(candidates);
    // Stops the test before GetAt is called on entries that may not exist. Order matters too: the
    // archive comes before the loose folder.
    ASSERT_EQ(candidates->Count(), 2);
    const std::u16string folderText(folderPath.begin(), folderPath.end());
    QuellarPtr<> first, second;
    EXPECT_EQ(TextOf(candidates->GetAt(first, 0)), folderText + u"skin.zip::skin.xml");
    EXPECT_EQ(TextOf(candidates->GetAt(second, 1)), folderText + u"skin\\skin.xml");
}

TEST_F(PlayerSettingsTest, OperationsSitInTheirSlots)
{
    // Each number is a position in the virtual table of the named interface, so
    // MobileSkinSettingsInterface starts again at 2. Inserting or moving a virtual method ahead of
    // a listed one shifts its slot and fails here.
    ExpectSlots({
        Slot("OnPropertyChanged", &MobilePlayerSettingsInterface::OnPropertyChanged, 2),
        Slot("CopyTo", &MobilePlayerSettingsInterface::CopyTo, 5),
        Slot("AttachHost", &MobilePlayerSettingsInterface::AttachHost, 6),
        Slot("CopyFrom", &MobilePlayerSettingsInterface::CopyFrom, 7),
        Slot("SetModuleSettings", &MobilePlayerSettingsInterface::SetModuleSettings, 8),
        Slot("Load", &MobilePlayerSettingsInterface::Load, 9),
        Slot("Save", &MobilePlayerSettingsInterface::Save, 10),
        Slot("GetSkinCandidates", &MobilePlayerSettingsInterface::GetSkinCandidates, 14),
        Slot("LoadSkin", &MobileSkinSettingsInterface::LoadSkin, 2),
        Slot("SetBaseColor", &MobileSkinSettingsInterface::SetBaseColor, 3),
        Slot("SetScale", &MobileSkinSettingsInterface::SetScale, 4),
        Slot("AddDefine", &MobileSkinSettingsInterface::AddDefine, 5),
    });
}

} // namespace
} // namespace quellar::testing
