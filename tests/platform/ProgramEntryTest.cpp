/*
 * Checks the program's start from the outside in: option parsing, the command line handed to the
 * application host, library loading, the menu and accelerator texts, and finally whole runs. The
 * early tests call the host functions directly and compare values. The middle ones put FakeHost
 * into the class registry and call RunApplicationHost, with results passing through FakeHost's
 * static fields, which the fixture must reset before each test. ProgramTest instead starts the
 * built program through a shell in a temporary folder and judges it by exit code, captured output,
 * log and files left behind.
 */
#include "kernel/object/ClassInfo.h"
#include "kernel/text/CodePage.h"
#include "os/Clocks.h"
#include "platform/linux/system/DynamicLibrary.h"
#include "platform/linux/host/HostMainInterface.h"
#include "platform/linux/HostOptions.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/ProgramEntry.h"
#include "platform/linux/fs/ResourceTable.h"
#include "platform/linux/host/MenuResources.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace quellar {
namespace {

using host::HostBackend;
using host::HostOptions;
using host::MessageBoxAnswer;

// Drops the error text, so a refusal shows up only as an empty optional. Tests that need the
// message call ParseHostOptions themselves.
std::optional<HostOptions> Parse(std::vector<const char*> arguments, bool haveDisplay = false)
{
    return host::ParseHostOptions(arguments, haveDisplay).options;
}

TEST(HostOptionsTest, DefaultsFollowTheDisplay)
{
    const auto headless = Parse({});
    ASSERT_TRUE(headless);
    EXPECT_EQ(headless->backend, HostBackend::Headless);
    EXPECT_EQ(headless->size.width, 480);
    EXPECT_EQ(headless->size.height, 640);
    EXPECT_EQ(headless->messageBoxAnswer, MessageBoxAnswer::Default);
    EXPECT_FALSE(headless->exitAfterMs);
    EXPECT_FALSE(headless->help);
    // The display only picks the default. The next two lines show that an explicit --host wins in
    // both directions: headless with a display, SDL without one.
    EXPECT_EQ(Parse({}, true)->backend, HostBackend::Sdl);
    EXPECT_EQ(Parse({"--host=headless"}, true)->backend, HostBackend::Headless);
    EXPECT_EQ(Parse({"--host=sdl"})->backend, HostBackend::Sdl);
}

TEST(HostOptionsTest, TakesItsOwnOptionsAndPassesTheRestOnInOrder)
{
    // The host options are mixed with foreign words on purpose. "--service=" is not one of the
    // parser's own options, so it stays in `arguments` between "abc" and "x y", and "x y" remains
    // one element because no shell has split it.
    const auto options = Parse({"abc", "--host-size=320x240", "--service=http://127.0.0.1/", "--host-script=/tmp/s",
        "--host-shots=/tmp/shots", "--host-exit-after=250", "--host-audio=null", "--host-msgbox=retry", "x y"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->size.width, 320);
    EXPECT_EQ(options->size.height, 240);
    EXPECT_EQ(options->script, "/tmp/s");
    EXPECT_EQ(options->shots, "/tmp/shots");
    EXPECT_EQ(options->exitAfterMs, 250);
    EXPECT_EQ(options->audio, "null");
    EXPECT_EQ(options->messageBoxAnswer, MessageBoxAnswer::Retry);
    EXPECT_EQ(options->arguments, (std::vector<std::string> {"abc", "--service=http://127.0.0.1/", "x y"}));
    EXPECT_TRUE(Parse({"-h"})->help);
    EXPECT_TRUE(Parse({"--help"})->help);
    EXPECT_TRUE(Parse({"--version"})->version);
    EXPECT_TRUE(Parse({"--quiet"})->quiet);
    EXPECT_TRUE(Parse({"-q"})->quiet);
    EXPECT_FALSE(Parse({})->quiet);
}

TEST(HostOptionsTest, RefusesBadValuesAndUnknownHostOptions)
{
    // Several of these begin with a readable number, such as 1 in "1e3" or 48 in "48 0x640", so a
    // parser that stops at the first odd character would wrongly accept them. 99999999999 is also
    // beyond a 32-bit integer, whose maximum is 2147483647. "--host" and "--host-script" lack the
    // "=" and a value.
    const char* refused[] = {
        "--host=x11", "--host=", "--host", "--host-size=480", "--host-size=0x640", "--host-size=480x",
        "--host-size=-1x5", "--host-size=99999x640", "--host-size=48 0x640", "--host-exit-after=-5",
        "--host-exit-after=1e3", "--host-exit-after=99999999999", "--host-msgbox=maybe", "--host-colour=red",
        "--host-script",
    };
    for (const char* argument : refused) {
        const auto result = host::ParseHostOptions(std::vector<const char*> {argument}, false);
        EXPECT_FALSE(result.options) << argument;
        // The message has to quote the argument whole, value included, so that the user can see
        // which word was refused.
        EXPECT_NE(result.error.find(argument), std::string::npos) << argument;
    }
}

TEST(HostOptionsTest, UsageListsEveryOption)
{
    const std::string usage = host::HostOptionsUsage("quellartv");
    // Options that take a value are searched for with their "=", so the usage must show them in
    // that form and not merely mention the name.
    for (const char* option : {"--help", "--host=", "--host-size=", "--host-script=", "--host-shots=",
             "--host-exit-after=", "--host-audio=", "--host-msgbox="})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(HostCommandLineTest, QuotesTheModuleAndArgumentsHoldingBlanks)
{
    struct Case {
        std::vector<std::string> arguments;
        std::u16string expected;
    };
    // The quoted module is followed by a blank even when there are no arguments. A blank, tab or
    // newline inside an argument brings quotes around it, while an empty argument adds nothing but
    // its separator, hence the trailing blank in the third case. The last case turns UTF-8 into
    // UTF-16: two bytes become one unit, and four bytes become a surrogate pair.
    const Case cases[] = {
        {{}, u"\"/opt/q/quellartv\" "},
        {{"abc"}, u"\"/opt/q/quellartv\" abc"},
        {{"a", "b c", "d\te", "f\ng", ""}, u"\"/opt/q/quellartv\" a \"b c\" \"d\te\" \"f\ng\" "},
        {{"caf\xC3\xA9", "\xF0\x9F\x93\xBA"}, u"\"/opt/q/quellartv\" caf\u00e9 \U0001F4FA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::BuildHostCommandLine(u"/opt/q/quellartv", c.arguments), c.expected);
}

TEST(HostCommandLineTest, CutsAt1023Units)
{
    // A short module keeps the sum simple: the quoted path takes 4 units and the blank 1, which
    // leaves 1023 - 5 = 1018 units for the argument.
    const std::u16string module = u"/q";
    const std::u16string line = host::BuildHostCommandLine(module, std::vector<std::string> {std::string(2000, 'a')});
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(line, u"\"/q\" " + std::u16string(1018, u'a'));
    // A pair that the cut would split goes as a whole.
    std::string split(1017, 'a');
    // The prefix of 5 and the 1017 letters fill 1022 units, so the pair would take units 1023 and
    // 1024. Its first half alone would fit, but half a pair is not valid text, so the line ends at
    // 1022.
    split += "\xF0\x9F\x93\xBA";
    const std::u16string cut = host::BuildHostCommandLine(module, std::vector<std::string> {split});
    EXPECT_EQ(cut, u"\"/q\" " + std::u16string(1017, u'a'));
}

TEST(DynamicLibraryTest, LoadsAbsolutePathsOnly)
{
    // Both would load by the loader's search rules.
    EXPECT_FALSE(host::DynamicLibrary::Load("libc.so.6").IsLoaded());
    EXPECT_FALSE(host::DynamicLibrary::Load("./libc.so.6").IsLoaded());
    EXPECT_FALSE(host::DynamicLibrary::Load(nullptr).IsLoaded());
    EXPECT_FALSE(host::DynamicLibrary::Load("/nonexistent/mdpl.dll").IsLoaded());

    host::DynamicLibrary library = host::DynamicLibrary::Load(QUELLAR_TEST_PLUGIN);
    ASSERT_TRUE(library.IsLoaded());
    // One name the plug-in exports and one it does not: a missing symbol, like a null name, gives
    // a null pointer.
    EXPECT_NE(library.GetProc("CreateQuellarDLL"), nullptr);
    EXPECT_EQ(library.GetProc("HTCDPOLInitialize"), nullptr);
    EXPECT_EQ(library.GetProc(nullptr), nullptr);

    // Moving hands the loaded library over. The source must then report itself as not loaded, or
    // two objects would both claim the same handle; that is why `library` is read again after the
    // move.
    host::DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(moved.GetProc("CreateQuellarDLL"), nullptr);
    // After Free the object stays usable but empty: a lookup gives null instead of an address
    // inside an unmapped library.
    moved.Free();
    EXPECT_FALSE(moved.IsLoaded());
    EXPECT_EQ(moved.GetProc("CreateQuellarDLL"), nullptr);
}

TEST(DynamicLibraryTest, LoadsADependencyBySoname)
{
    // Unlike Load, this entry accepts a bare soname and leaves the search to the loader. Absent
    // and null names give an object that is not loaded.
    const host::DynamicLibrary zlib = host::DynamicLibrary::LoadDependency("libz.so.1");
    ASSERT_TRUE(zlib.IsLoaded());
    EXPECT_NE(zlib.GetProc("zlibVersion"), nullptr);
    EXPECT_FALSE(host::DynamicLibrary::LoadDependency("libquellar-absent.so.0").IsLoaded());
    EXPECT_FALSE(host::DynamicLibrary::LoadDependency(nullptr).IsLoaded());
}

// Returns a view of the resource's own bytes, without a copy. A missing resource gives an empty
// view, and since empty text is a valid menu with no popups, a lost menu is caught by the
// comparison of contents and not by the check that parsing succeeded.
std::string_view BuiltIn(std::u16string_view path)
{
    const host::ResourceFile* file = host::FindResource(host::BuiltInResources(), host::ResourceKeyOf(path));
    if (!file)
        return {};
    return {reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()};
}

TEST(ProgramResourcesTest, ThePlaceholderMenuAndTheAcceleratorsAreBuiltIn)
{
    const auto menu = host::ParseMenuResource(BuiltIn(u"i107.menu"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(*menu, (std::vector<host::MenuPopup> {{u"1", {{u"11", 105}}}, {u"2", {{u"22", 106}}}}));
    const auto accelerators = host::ParseAcceleratorResource(BuiltIn(u"i101.accelerators"));
    ASSERT_TRUE(accelerators);
    EXPECT_EQ(*accelerators, (std::vector<host::Accelerator> {{'Q', true, false, false, 40001}}));
}

TEST(ProgramResourcesTest, MenuTextsParseOrAreRefusedWhole)
{
    struct Case {
        std::string_view text;
        std::optional<std::vector<host::MenuPopup>> expected;
    };
    // Blank lines and CRLF endings are accepted, the last line needs no newline, and item numbers
    // run from 0 to 65535. An item must follow a popup. One bad line refuses the whole text: 65536
    // on the second line gives nullopt, not a popup "A" without items.
    const Case cases[] = {
        {"", std::vector<host::MenuPopup> {}},
        {"popup \"A b\"\r\n\n  \nitem \"x\" 0\nitem \"\" 65535", std::vector<host::MenuPopup> {{u"A b", {{u"x", 0}, {u"", 65535}}}}},
        {"popup \"caf\xC3\xA9\"", std::vector<host::MenuPopup> {{u"caf\u00e9", {}}}},
        {"item \"x\" 1", std::nullopt},
        {"popup \"A\"\nitem \"x\" 65536", std::nullopt},
        {"popup \"A\"\nitem \"x\"", std::nullopt},
        {"popup \"A\"\nitem \"x\" -1", std::nullopt},
        {"popup \"A\" extra", std::nullopt},
        {"popup \"A", std::nullopt},
        {"popup A", std::nullopt},
        {"menu \"A\"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::ParseMenuResource(c.text), c.expected) << c.text;
}

TEST(ProgramResourcesTest, AcceleratorTextsParseOrAreRefusedWhole)
{
    using Table = std::vector<host::Accelerator>;
    struct Case {
        std::string_view text;
        std::optional<Table> expected;
    };
    // A lower-case key is stored in upper case, and the line holds one key from letters or digits
    // with a number after it. Modifiers have a fixed order: "Ctrl+Shift+Alt+7" parses, but
    // "Alt+Ctrl+Q" is refused even though both names are known.
    const Case cases[] = {
        {"q 1\nCtrl+Shift+Alt+7 2\n", Table {{'Q', false, false, false, 1}, {'7', true, true, true, 2}}},
        {"Shift+Z 65535", Table {{'Z', false, true, false, 65535}}},
        {"Ctrl+ 1", std::nullopt},
        {"Ctrl+QQ 1", std::nullopt},
        {"Ctrl+Q", std::nullopt},
        {"Ctrl+Q x", std::nullopt},
        {"Ctrl+! 1", std::nullopt},
        {"Alt+Ctrl+Q 1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::ParseAcceleratorResource(c.text), c.expected) << c.text;
}

TEST(PlatformContextTest, TheDisplayTakesTheOptionsSize)
{
    HostOptions options;
    // Differs from the 480 by 640 default, so the test cannot pass on a display that ignores the
    // options.
    options.size = {320, 240};
    options.script = "/tmp/s";
    PlatformContext context(options);
    EXPECT_EQ(context.display().width(), 320);
    EXPECT_EQ(context.display().height(), 240);
    EXPECT_EQ(context.hostOptions().script, "/tmp/s");
}

// A host that keeps the line it was run with and answers what the test sets.
class FakeHost final
    : public ObjectBase
    , public HostMainInterface
    , public ClassInfoView<"MobileOrvid", 36> {
public:
    // Both interface views receive the same reference block, so references taken through either
    // one count towards the same object.
    FakeHost()
        : HostMainInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The general id is answered with the same base as the host interface. With several bases
        // the pointers differ, so the cast has to name one of them; a plain `this` would not
        // settle which view the caller gets.
        if (id == HostMainInterface::kId || id == kAnyInterfaceId)
            return static_cast<HostMainInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode Run(QuellarUString* commandLine) override
    {
        ++runs;
        // A null command line is recorded as "(null)", which keeps it apart from an empty one. The
        // text is copied, so the test can read it after the run.
        line = commandLine ? std::u16string(commandLine->text(), commandLine->length()) : u"(null)";
        return answer;
    }

    // These are static because the registry makes the object through a factory and the test never
    // holds it. They outlive every instance, so values from one test would leak into the next
    // without a reset.
    static inline int runs = 0;
    static inline std::u16string line;
    static inline ResultCode answer = 0;
};

class ApplicationHostRunTest : public testing::DataFolderFixture {
protected:
    // Resets the shared fields before any host can run, then offers FakeHost through a test
    // module. With `withHost` off, the fields are still cleared but no host is added.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        FakeHost::runs = 0;
        FakeHost::line.clear();
        FakeHost::answer = 0;
        if (!withHost)
            return;
        auto module = QuellarPtr<testing::TestModule>(new testing::TestModule);
        // What is registered is the factory's address, not an object; a FakeHost comes into being
        // when the host interface is asked for.
        module->Add(HostMainInterface::kId, &MakeObject<FakeHost>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    bool withHost = true;
};

TEST_F(ApplicationHostRunTest, RunsTheHostWithTheModulePathAndTheArguments)
{
    const std::string arguments[] = {"abc", "two words"};
    EXPECT_EQ(host::RunApplicationHost(arguments), host::kExitNormal);
    EXPECT_EQ(FakeHost::runs, 1);
    // An assertion that stops the test, because front() on an empty string is undefined.
    ASSERT_GE(FakeHost::line.size(), 2u);
    EXPECT_EQ(FakeHost::line.front(), u'"');
    EXPECT_TRUE(FakeHost::line.ends_with(u"\" abc \"two words\"")) << EncodeUtf8(FakeHost::line);
    // The quoted part is the running program's own path.
    EXPECT_NE(FakeHost::line.find(u"/platform_tests\""), std::u16string::npos) << EncodeUtf8(FakeHost::line);
}

TEST_F(ApplicationHostRunTest, TheHostsAnswerGivesTheExitCode)
{
    struct Case {
        ResultCode answer;
        int exitCode;
    };
    // Zero and positive answers pass through as the exit code, while each negative one becomes 1:
    // -2 gives 1, and 3 gives 3.
    for (const Case c : {Case {0, 0}, Case {-1, 1}, Case {-2, 1}, Case {3, 3}}) {
        FakeHost::answer = c.answer;
        EXPECT_EQ(host::RunApplicationHost({}), c.exitCode) << c.answer;
    }
}

class NoApplicationHostTest : public ApplicationHostRunTest {
protected:
    NoApplicationHostTest() { withHost = false; }

    // The platform's classes, the host among them, are left out.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // This override does not call the inherited versions, so whatever the run needs has to be
        // registered here. The capturing logger is included because the test reads the failure
        // from the log.
        RegisterServicesClasses(registry);
        registry.Register<testing::CapturingLogger>(LoggerInterface::kId, 0);
    }
};

TEST_F(NoApplicationHostTest, WithoutAHostTheRunFails)
{
    EXPECT_EQ(host::RunApplicationHost({}), host::kExitFailed);
    const auto logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"No application host"), logged.end());
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are, which the UTF-16 settings file needs. A file that
    // cannot be opened reads as an empty string, so a missing log or output shows up as a failed
    // search and not as an exception.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The program itself, in a folder of its own so that it finds no plug-ins and keeps its files there.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest()
    {
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a pointer to a literal. On failure it returns null, `folder_` stays empty, and the
        // destructor then removes nothing.
        char pattern[] = "/tmp/quellar-program-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder_ = made ? made : "";
    }
    ~ProgramTest() override
    {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // Runs the program with `arguments` (shell words), its output in `output`; the exit code.
    int Run(const std::string& arguments, const std::string& environment = {})
    {
        // Display and service variables of the calling shell are removed first so that they cannot
        // change the result. `environment` comes after the removals, so a test can still set
        // QUELLAR_SERVICE_HOSTS again. Both output streams go to one file, which is why tests find
        // error messages in `output`.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QUELLAR_SERVICE_HOSTS "
              "-u QUELLAR_SERVICE_USER QUELLAR_APP_DIR=" + folder_
            + "/ QUELLAR_DATA_DIR=" + folder_ + "/data/ " + environment + " " + QUELLAR_PROGRAM + " " + arguments
            + " >" + folder_ + "/output 2>&1";
        // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512, and WEXITSTATUS turns it back into 2. The value -1 is none of the codes the tests
        // expect.
        const int status = std::system(command.c_str());
        output = ReadFile(folder_ + "/output");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_;
    std::string output;
};

TEST_F(ProgramTest, HelpListsTheOptionsAndBadOptionsAreRefused)
{
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(output.find("--host-exit-after=MS"), std::string::npos) << output;
    // Status 2 stands for a refused command line. The tests further down expect 1 where the
    // options are readable but the start fails.
    EXPECT_EQ(Run("--host-size=big"), 2);
    EXPECT_NE(output.find("bad option \"--host-size=big\""), std::string::npos) << output;
    EXPECT_EQ(Run("--host-audio=oss"), 2);
    EXPECT_NE(output.find("unknown sound device \"oss\""), std::string::npos) << output;
}

// An option the program does not know is a mistake: it is named, the usage follows, and nothing
// starts or is written, neither the data folder nor a log.
TEST_F(ProgramTest, UnknownOptionsAreRefusedBeforeAnythingIsWritten)
{
    const std::string log = folder_ + "/run.log";
    // Near misses of real options: "--service-users" only begins with a known name, "-Q" differs
    // from "-q" in case, and "-hq" joins two short options that are each valid alone. A prefix
    // match or a lenient reading would let them through.
    for (const char* argument : {"--bogus-option", "--hots=headless", "--service-users=qtv", "--quite", "-x", "-Q", "-hq"}) {
        EXPECT_EQ(Run(std::string("--host=headless ") + argument, "QUELLAR_LOG=" + log), 2) << argument;
        const std::string named = std::string("unknown option \"") + argument + "\"";
        // The complaint must be the first line and end with the named option; the program name
        // before the colon is left open. If the output has no newline, substr takes all of it.
        const std::string first = output.substr(0, output.find('\n'));
        EXPECT_TRUE(first.ends_with(": " + named)) << output;
        EXPECT_NE(output.find("Usage: "), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/data")) << argument;
        EXPECT_FALSE(std::filesystem::exists(log)) << argument;
    }
    // Arguments that are no options still reach the application, as a second start hands them over.
    EXPECT_EQ(host::UnknownOption(std::vector<std::string> {"abc", "-", "--", "http://example.net/a--b"}), std::nullopt);
}

// Two checks of the build's packages started together (./test.sh beside ./run.sh on a fresh
// machine) must take turns at the package manager, whose lock refuses a second user at once, and
// the second must find the packages the first installed. The stand-ins for dpkg and apt-get keep
// a package list of one marker file; the install holds apt's lock until both checks have started.
TEST_F(ProgramTest, DependencyChecksStartedTogetherTakeTurns)
{
    const std::string bin = folder_ + "/bin";
    std::filesystem::create_directories(bin);
    const auto script = [&](const std::string& name, const std::string& body) {
        std::ofstream(bin + "/" + name) << "#!/bin/sh\nD=" << folder_ << "\n" << body;
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    };
    // $PPID is the process that called dpkg, so each check leaves its own number in the list. The
    // exit status is that of the last test: success once the marker file exists, failure before
    // that.
    script("dpkg", "echo $PPID >>$D/checks\n[ -e $D/installed ]\n");
    // Runs the given command directly, so the test needs no special rights.
    script("sudo", "exec \"$@\"\n");
    // The lock is tried without waiting, so a second user at the same moment fails with 100. An
    // install then waits until two different callers are listed, at most 300 rounds of 0.1 s or
    // about 30 s, and holds the lock 2 s longer to give the other check time to collide with it.
    // The marker is created last, so no check sees the packages as installed before the work is
    // done.
    script("apt-get",
        "exec 9>$D/apt.lock\n"
        "flock -n 9 || { echo 'Could not get lock' >&2; exit 100; }\n"
        "case \"$*\" in *install*) ;; *) exit 0 ;; esac\n"
        "echo install >>$D/installs\n"
        "i=0; while [ $(sort -u $D/checks | wc -l) -lt 2 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
        "sleep 2; touch $D/installed\n");
    const std::string check = "PATH=" + bin + ":$PATH TMPDIR=" + folder_ + " " + QUELLAR_SOURCE_DIR
        + "/tools/ensure-deps.sh";
    // Both checks run in the background. A bare `wait` returns 0 whatever they returned, so each
    // writes its status to a file of its own, and the assertion below only shows that the shell
    // itself worked.
    const std::string command = "(" + check + " >" + folder_ + "/first 2>&1; echo $? >" + folder_ + "/first.rc) & ("
        + check + " >" + folder_ + "/second 2>&1; echo $? >" + folder_ + "/second.rc) & wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(folder_ + "/first.rc"), "0\n") << ReadFile(folder_ + "/first");
    EXPECT_EQ(ReadFile(folder_ + "/second.rc"), "0\n") << ReadFile(folder_ + "/second");
    // Exactly one line: the check that came second found the packages present and did not install
    // them again.
    EXPECT_EQ(ReadFile(folder_ + "/installs"), "install\n");
}

TEST_F(ProgramTest, HelpAndVersionAnswerAtOnce)
{
    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(output, "quellartv 3.1.380\n");
    // Help wins over an unknown option that would give status 2 by itself.
    EXPECT_EQ(Run("--help --bogus-option"), 0);
    EXPECT_NE(output.find("--quiet"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/data"));
}

// The hosts come from the option, else the variable, else the built-in loopback ports; the option
// is the program's own and never reaches the application.
TEST_F(ProgramTest, ServiceHostsComeFromTheOptionThenTheVariable)
{
    // Four lines are printed whatever the length of the list, and a short list is repeated in
    // order: two entries give first, second, first, second, and one entry fills all four lines. In
    // the last case the option beats the variable, so "x:1" never appears.
    struct Case {
        const char* arguments;
        const char* environment;
        const char* printed;
    } cases[] = {
        {"--print-service-hosts", "", "127.0.0.1:18081\n127.0.0.1:18082\n127.0.0.1:18083\n127.0.0.1:18084\n"},
        {"--print-service-hosts --service=tv.example.net:8080,b", "",
            "tv.example.net:8080\nb\ntv.example.net:8080\nb\n"},
        {"--print-service-hosts", "QUELLAR_SERVICE_HOSTS=10.0.0.1:81", "10.0.0.1:81\n10.0.0.1:81\n10.0.0.1:81\n10.0.0.1:81\n"},
        {"--service=h1,h2,h3,h4 --print-service-hosts --service-user=abc", "QUELLAR_SERVICE_HOSTS=x:1", "h1\nh2\nh3\nh4\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments, c.environment), 0) << c.arguments << "\n" << output;
        // Compares the whole output, so a stray warning or log line on either stream fails the
        // case too.
        EXPECT_EQ(output, c.printed) << c.arguments;
    }
}

TEST_F(ProgramTest, AMalformedServiceListFailsTheStartNamingTheEntry)
{
    // Ports must lie between 1 and 65535, so 0 and 65536 are the nearest values outside. An empty
    // entry is named as a pair of quotes, and with more than four hosts the fifth is the one
    // named. The single quotes around 'a b' are consumed by the shell in Run, which is why the
    // message shows the value without them.
    struct Case {
        const char* argument;
        const char* named;
    } cases[] = {
        {"--service=bad:port:x", "\"bad:port:x\""},
        {"--service=", "\"\""},
        {"--service=a,,b", "\"\""},
        {"--service=a:0", "\"a:0\""},
        {"--service=a:65536", "\"a:65536\""},
        {"--service=http://a/", "\"http://a/\""},
        {"--service=h1,h2,h3,h4,h5", "\"h5\""},
        {"--service-user=", "--service-user="},
        {"--service-user='a b'", "--service-user=a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(std::string("--print-service-hosts ") + c.argument), 1) << c.argument;
        EXPECT_NE(output.find(c.named), std::string::npos) << c.argument << ": " << output;
        // A bad list must not fall back to the built-in loopback hosts, which would hide the
        // mistake.
        EXPECT_EQ(output.find("127.0.0.1"), std::string::npos) << c.argument << ": " << output;
    }
}

// The application folder is empty: the application finds no skin, says so and the program ends.
TEST_F(ProgramTest, WithoutASkinTheProgramSaysSoAndFails)
{
    const std::string log = folder_ + "/run.log";
    // Taken just before and after the run, so the reading the program logs has to fall between the
    // two.
    const uint32_t before = os::TickCountMs();
    EXPECT_EQ(Run("--host=headless --host-audio=null abc", "QUELLAR_LOG=" + log), 1) << output;
    const uint32_t after = os::TickCountMs();
    EXPECT_NE(output.find("the application did not start"), std::string::npos) << output;
    const std::string logged = ReadFile(log);
    // A launcher times the client's steps from this reading: the clock the launcher reads too.
    const std::string anchor = "Monotonic clock: ";
    const size_t clock = logged.find(anchor);
    ASSERT_NE(clock, std::string::npos) << logged;
    // stoul stops at the first character that is not a digit, so the rest of the log after the
    // number does no harm. The assertion above has to come first, since the position is used in
    // the sum.
    const uint32_t monotonic = static_cast<uint32_t>(std::stoul(logged.substr(clock + anchor.size())));
    // Unsigned differences stay right when the 32-bit counter wraps. With before = 4294967290, a
    // reading of 4 and after = 10, the test is 10 <= 16. A reading from before the start wraps to
    // a huge difference and fails.
    EXPECT_LE(monotonic - before, after - before) << logged;
    EXPECT_NE(logged.find("No skin document found"), std::string::npos) << logged;
    EXPECT_NE(logged.find("The application did not start"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("No application to host"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Preloading DLLs..."), std::string::npos) << logged;
    const size_t memory = logged.find("Free memory:");
    ASSERT_NE(memory, std::string::npos) << logged;
    // The search starts at the memory entry, so a " KB" earlier in the log does not count.
    EXPECT_NE(logged.find(" KB", memory), std::string::npos) << logged;
}

// A skin document that does not parse: after its message box the program ends by itself with
// status 1 and says why on stderr (the exit timer would end a client left waiting with 0).
TEST_F(ProgramTest, ASkinThatDoesNotParseEndsTheProgramWithStatusOne)
{
    std::filesystem::create_directories(folder_ + "/skin");
    // The text breaks off inside the body tag, so it is not well-formed XML whatever the skin
    // reader expects of its contents.
    std::ofstream(folder_ + "/skin/skin.xml") << R"S(<skin><body name="main" store="true")S";
    const std::string log = folder_ + "/run.log";
    EXPECT_EQ(Run("--host=headless --host-audio=null --host-exit-after=30000", "QUELLAR_LOG=" + log), 1) << output;
    EXPECT_NE(output.find("quellartv: the application ended on an error: "), std::string::npos) << output;
    const std::string logged = ReadFile(log);
    EXPECT_NE(logged.find("Skin not loaded: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("Message box \"SkinLoadError\": "), std::string::npos) << logged;
}

// Without a window, and with its sound going elsewhere than to SDL, a run never maps SDL and the
// fifty libraries it pulls in: loading them was most of the start's time.
TEST_F(ProgramTest, AHeadlessRunLoadsNoSdlLibrary)
{
    std::filesystem::create_directories(folder_ + "/skin");
    std::ofstream(folder_ + "/skin/skin.xml") << R"S(<skin><body name="main" topleft="TL(0,0)" bottomright="BR(0,0)"/></skin>)S";
    // The script quits only after the skin is reported as loaded, so the run gets through loading
    // before it ends, and it ends with status 0.
    std::ofstream(folder_ + "/script") << "wait-log \"ESkinLoaded\" 30000\nquit\n";
    const std::string log = folder_ + "/run.log";
    // Covers both kinds of sound that bypass SDL: none at all, and a file.
    for (const std::string& audio : {std::string("null"), "wav:" + folder_ + "/sound.wav"}) {
        SCOPED_TRACE(audio);
        // The loader names each library it maps, whether the program was linked with it or opened it.
        EXPECT_EQ(Run("--host=headless --host-audio=" + audio + " --host-script=" + folder_ + "/script",
                      "LD_DEBUG=files QUELLAR_LOG=" + log),
            0)
            << output << ReadFile(log);
        // Proves that the loader's trace was really captured. Without this line, the missing
        // libSDL2 below would also pass on an empty output.
        EXPECT_NE(output.find("file=libpng16.so"), std::string::npos) << output;
        EXPECT_EQ(output.find("libSDL2"), std::string::npos) << output;
    }
}

// With a skin the application shows its page; closing the window saves the settings, readable
// by the user alone, with the page shown last.
TEST_F(ProgramTest, WithASkinTheProgramRunsAndSavesItsSettingsPrivately)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    std::filesystem::create_directories(folder_ + "/skin");
    std::ofstream(folder_ + "/skin/skin.xml")
        << R"S(<skin><body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)"/></skin>)S";
    std::ofstream(folder_ + "/script") << "wait-log \"ESkinLoaded\" 30000\nquit\n";
    const std::string log = folder_ + "/run.log";
    EXPECT_EQ(Run("--host=headless --host-audio=null --host-script=" + folder_ + "/script", "QUELLAR_LOG=" + log), 0)
        << output << ReadFile(log);
    const std::string settings = folder_ + "/data/QuellarTV/QuellarTV.xml";
    // xmllint gives 0 only if the file can be read and is well-formed, so this also proves that
    // the settings were written.
    EXPECT_EQ(std::system(("xmllint --noout " + settings).c_str()), 0);
    // The word `struct` is needed here because the function stat has the same name and hides the
    // type.
    struct stat info {};
    ASSERT_EQ(stat(settings.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The document is UTF-16: its ASCII text is every other byte.
    const std::string bytes = ReadFile(settings);
    std::string text;
    // Starting at 2 skips the byte order mark, and each step takes the low byte of a little-endian
    // unit: FF FE 6E 00 61 00 gives "na". Characters beyond ASCII come out wrong, which does not
    // matter because the text searched for is ASCII.
    for (size_t i = 2; i < bytes.size(); i += 2)
        text += bytes[i];
    EXPECT_NE(text.find(R"(name="currentPageSaved" type="string" value="main")"), std::string::npos) << text;
}

} // namespace
} // namespace quellar
