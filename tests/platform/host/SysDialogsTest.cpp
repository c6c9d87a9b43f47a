/*
 * Drives message boxes, the opening of web addresses and the keeping of a menu host through the
 * factories that Create returns. A test sets the answer or the presenter on the fixture's
 * PlatformContext, then calls a factory, and the result shows which of the two decided. A scripted
 * answer comes before the presenter, and the presenter before the default answer. The log and a
 * recording presenter show what was asked. Button sets, icons and line wrapping are checked on
 * their own, with no context at all.
 */
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/SysDialogs.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/support/FakeObject.h"
#include "tests/support/VirtualSlot.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace quellar {
namespace {

using host::MessageBoxAnswer;

// The context is a member, so each test starts with a new one and an answer or presenter set in
// one test does not reach the next.
class SysDialogsTest : public testing::DataFolderFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        // Done before the services are initialized, so that the dialogs the tests create work with
        // this context and follow the answers set on it.
        SetStartupInstance(&context);
    }

    PlatformContext context;
};

TEST_F(SysDialogsTest, SlotsIdsAndSharing)
{
    // Pins the position of each method in its virtual table. A virtual method added, removed or
    // moved ahead of one of these shifts the numbers and fails here.
    EXPECT_EQ(testing::VirtualSlot(&SysDialogFactoryInterface::NewMessageBox), 5);
    EXPECT_EQ(testing::VirtualSlot(&SysDialogFactoryInterface::OpenDocument), 6);
    EXPECT_EQ(testing::VirtualSlot(&SysDialogFactoryInterface::ShowMessageBox), 7);
    EXPECT_EQ(testing::VirtualSlot(&SysDialogFactoryInterface::SetMenuHost), 9);
    EXPECT_EQ(testing::VirtualSlot(&MessageBoxInterface::SetCaption), 2);
    EXPECT_EQ(testing::VirtualSlot(&MessageBoxInterface::Show), 6);
    EXPECT_EQ(testing::VirtualSlot(&QuellarTVDialogFactoryInterface::SetMenuHost), 2);

    const auto factory = Create<SysDialogFactoryInterface>();
    ASSERT_TRUE(factory);
    // Asking again gives the same object, so whatever is set on a factory is seen by everyone who
    // creates it.
    EXPECT_EQ(Create<SysDialogFactoryInterface>().get(), factory.get());
    QuellarPtr<> empty;
    EXPECT_FALSE(factory->Reserved2(empty));
    EXPECT_EQ(factory->Reserved8(), -2);
    QuellarPtr<MessageBoxInterface> box;
    ASSERT_TRUE(factory->NewMessageBox(box));
    EXPECT_EQ(box->QueryInterface(1), box.get());
    const auto tvFactory = Create<QuellarTVDialogFactoryInterface>();
    ASSERT_TRUE(tvFactory);
    EXPECT_EQ(Create<QuellarTVDialogFactoryInterface>().get(), tvFactory.get());
}

TEST_F(SysDialogsTest, MessageBoxesTakeTheScriptedAnswerTheirButtonsAllow)
{
    struct Case {
        MessageBoxAnswer answer;
        int32_t buttonSet;
        int32_t code;
    };
    // The codes are 1 Ok, 2 Cancel, 3 Yes, 4 No and 5 Retry. An answer that is not among the box's
    // buttons counts as Default, and Default is the last button: Ok on set 2 (Yes, No) gives 4,
    // and Yes on set 3 (Retry, Cancel) gives 2. The unlisted set 7 behaves like the lone Ok of set
    // 0.
    const Case cases[] = {
        {MessageBoxAnswer::No, 2, 4},
        {MessageBoxAnswer::Yes, 2, 3},
        {MessageBoxAnswer::Default, 2, 4},
        {MessageBoxAnswer::Ok, 2, 4},
        {MessageBoxAnswer::Default, 0, 1},
        {MessageBoxAnswer::Cancel, 0, 1},
        {MessageBoxAnswer::Ok, 1, 1},
        {MessageBoxAnswer::Default, 1, 2},
        {MessageBoxAnswer::Retry, 3, 5},
        {MessageBoxAnswer::Default, 3, 2},
        {MessageBoxAnswer::Yes, 3, 2},
        {MessageBoxAnswer::Default, 7, 1},
    };
    const auto factory = Create<SysDialogFactoryInterface>();
    for (const Case& c : cases) {
        context.SetMessageBoxAnswer(c.answer);
        EXPECT_EQ(factory->ShowMessageBox(U(u"Error").get(), U(u"Try again?").get(), c.buttonSet, 2), c.code)
            << static_cast<int>(c.answer) << " " << c.buttonSet;
    }
}

TEST(MessageBoxStyleTest, ButtonsAndIconsOfTheCodes)
{
    struct Case {
        int32_t buttonSet;
        int32_t icon;
        std::vector<int32_t> answers;
        host::MessageBoxIcon shown;
    };
    using host::MessageBoxIcon;
    // Unlisted button sets such as 4 and -1 fall back to a single button answering 1. Icons 3 and
    // 5 both show Error, while 0, 1 and 7 show none.
    const Case cases[] = {
        {0, 0, {1}, MessageBoxIcon::None},
        {1, 2, {1, 2}, MessageBoxIcon::Warning},
        {2, 3, {3, 4}, MessageBoxIcon::Error},
        {3, 5, {5, 2}, MessageBoxIcon::Error},
        {4, 4, {1}, MessageBoxIcon::Information},
        {-1, 6, {1}, MessageBoxIcon::Question},
        {2, 1, {3, 4}, MessageBoxIcon::None},
        {1, 7, {1, 2}, MessageBoxIcon::None},
    };
    for (const Case& c : cases) {
        const host::MessageBoxStyle style = host::MessageBoxStyleOf(c.buttonSet, c.icon);
        std::vector<int32_t> answers;
        for (const host::MessageBoxButton& button : style.buttons)
            answers.push_back(button.answer);
        EXPECT_EQ(answers, c.answers) << c.buttonSet;
        EXPECT_EQ(style.icon, c.shown) << c.icon;
        // The first button accepts and the last refuses. With a single button both are the same
        // answer.
        EXPECT_EQ(style.accepting(), c.answers.front());
        EXPECT_EQ(style.refusing(), c.answers.back());
    }
}

TEST(MessageBoxStyleTest, LongTextsAreBrokenAtBlanksIntoLinesThatFit)
{
    struct Case {
        const char16_t* text;
        size_t columns;
        const char16_t* wrapped;
    };
    // The limit is inclusive: "short enough" is 12 units and stays whole at 12. At 9, "one two"
    // fits but "one two three" would take 13, and "three four" takes 10, so both blanks become
    // breaks. A word longer than the limit gets its own line uncut, and breaks already in the text
    // start the count afresh.
    const Case cases[] = {
        {u"", 10, u""},
        {u"short enough", 12, u"short enough"},
        {u"one two three four", 9, u"one two\nthree\nfour"},
        {u"a b", 3, u"a b"},
        {u"kept\nbreaks stay here", 11, u"kept\nbreaks stay\nhere"},
        {u"an overlongword alone", 6, u"an\noverlongword\nalone"},
        {u"two  blanks", 20, u"two  blanks"},
        {u"ends with a break\n", 40, u"ends with a break\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeUtf8(host::WrapToColumns(c.text, c.columns)), EncodeUtf8(c.wrapped)) << EncodeUtf8(c.text);
}

// A window's box: keeps what it was asked and answers what the test sets.
class RecordingPresenter final : public host::MessageBoxPresenter {
public:
    std::optional<int32_t> ShowMessageBox(std::u16string_view caption, std::u16string_view text,
        const host::MessageBoxStyle& style) override
    {
        // One string per box, as caption|text|label,label, so that a single comparison covers the
        // wording and the order of the buttons.
        std::string asked = EncodeUtf8(caption) + "|" + EncodeUtf8(text) + "|";
        for (const host::MessageBoxButton& button : style.buttons)
            asked += std::string(button.label) + ",";
        shown.push_back(asked);
        return answer;
    }
    std::vector<std::string> shown;
    // Empty until a test sets it, which stands for a window that could not show the box. The
    // request is recorded in that case too.
    std::optional<int32_t> answer;
};

TEST_F(SysDialogsTest, WithoutAScriptedAnswerTheWindowsBoxAsksTheUser)
{
    RecordingPresenter window;
    context.SetMessageBoxPresenter(&window);
    const auto factory = Create<SysDialogFactoryInterface>();
    window.answer = 4;
    EXPECT_EQ(factory->ShowMessageBox(U(u"Update").get(), U(u"Install it?").get(), 2, 2), 4);
    QuellarPtr<MessageBoxInterface> untitled;
    factory->NewMessageBox(untitled);
    untitled->SetButtons(3);
    window.answer = 5;
    EXPECT_EQ(untitled->Show(), 5);
    // The second box has neither caption nor text, which leaves nothing before each bar.
    EXPECT_EQ(window.shown, (std::vector<std::string> {"Update|Install it?|Yes,No,", "||Retry,Cancel,"}));

    // A box the window could not show gets the default answer.
    window.answer = std::nullopt;
    // Set 3 is Retry and Cancel, so the default is Cancel, 2.
    EXPECT_EQ(factory->ShowMessageBox(U(u"Error").get(), U(u"Try again?").get(), 3, 3), 2);
    const auto logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"Message box \"Update\": Install it? (answered 4)"), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"The window cannot show message boxes"), logged.end());

    // A scripted answer keeps the box off the screen.
    context.SetMessageBoxAnswer(MessageBoxAnswer::Yes);
    EXPECT_EQ(factory->ShowMessageBox(U(u"Update").get(), U(u"Install it?").get(), 2, 2), 3);
    // Two answered boxes and the one that failed. The scripted one added nothing.
    EXPECT_EQ(window.shown.size(), 3u);
    // The context outlives the local presenter it points to, so it is detached first.
    context.SetMessageBoxPresenter(nullptr);
}

TEST_F(SysDialogsTest, ABoxAskedForOnAnotherThreadThanTheWindowsIsNotShown)
{
    RecordingPresenter window;
    window.answer = 3;
    // The thread that sets the presenter counts as the window's. The call below comes from the
    // test's thread, so it gets the default 4 (No) and not the presenter's 3.
    std::thread([&] { context.SetMessageBoxPresenter(&window); }).join();
    const auto factory = Create<SysDialogFactoryInterface>();
    EXPECT_EQ(factory->ShowMessageBox(U(u"Update").get(), U(u"Install it?").get(), 2, 2), 4);
    EXPECT_TRUE(window.shown.empty());
}

TEST_F(SysDialogsTest, CaptionAndTextAreLoggedAndEmptyWhenNotSet)
{
    const auto factory = Create<SysDialogFactoryInterface>();
    context.SetMessageBoxAnswer(MessageBoxAnswer::Yes);
    EXPECT_EQ(factory->ShowMessageBox(U(u"Update").get(), U(u"Install it?").get(), 2, 2), 3);
    QuellarPtr<MessageBoxInterface> box;
    factory->NewMessageBox(box);
    // The scripted Yes still holds, but a box whose buttons were never set has only Ok, so the
    // answer is 1.
    EXPECT_EQ(box->Show(), 1);
    const auto logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"Message box \"Update\": Install it? (answered 3)"), logged.end());
    // The two blanks stand on either side of the empty text.
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"Message box \"\":  (answered 1)"), logged.end());
}

TEST_F(SysDialogsTest, OnlyWebAddressesReachTheOpenerAsOneArgument)
{
    const std::string folder = folder_;
    const std::string opener = folder + "opener.sh";
    const std::string record = folder + "opened";
    {
        std::ofstream script(opener);
        // The script appends its argument count and then each argument, every one followed by a
        // bar. An address split into two arguments would show as a 2.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" << record << "'\n";
    }
    chmod(opener.c_str(), 0700);
    setenv("QUELLAR_URL_OPENER", opener.c_str(), 1);
    const auto factory = Create<SysDialogFactoryInterface>();
    // Refused are other schemes, a plain path, an address with no host, blanks and control
    // characters anywhere (U+0085 is one), and a scheme in capitals.
    for (const char16_t* refused : {u"file:///etc/passwd", u"/bin/sh", u"javascript:x", u"http://a b", u"http://",
             u"http:///x", u"https://a\tb", u"ftp://a/", u"http://a\u0085b", u" http://a/", u"HTTP://a/"}) {
        EXPECT_EQ(factory->OpenDocument(U(refused).get()), 0) << EncodeUtf8(refused);
    }
    EXPECT_EQ(factory->OpenDocument(nullptr), 0);
    // The script creates this file on its first run, so its absence shows that none of the refused
    // addresses started the opener.
    EXPECT_FALSE(std::filesystem::exists(record));
    // A shell would expand $(id) and cut the line at the ampersand. The record below holds both
    // unchanged.
    EXPECT_EQ(factory->OpenDocument(U(u"http://127.0.0.1:8080/x?a=1&b=$(id)").get()), 1);
    EXPECT_EQ(factory->OpenDocument(U(u"https://example.org/").get()), 1);
    EXPECT_EQ(ReadHostFile(record), "1|http://127.0.0.1:8080/x?a=1&b=$(id)|1|https://example.org/|");
    // An opener that cannot be started is reported as 0, even for an address that was accepted
    // before.
    setenv("QUELLAR_URL_OPENER", (folder + "missing").c_str(), 1);
    EXPECT_EQ(factory->OpenDocument(U(u"https://example.org/").get()), 0);
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("QUELLAR_URL_OPENER");
}

TEST_F(SysDialogsTest, TheTVFactoryKeepsOneMenuHost)
{
    std::atomic<int> destroyed = 0;
    const auto factory = Create<QuellarTVDialogFactoryInterface>();
    {
        QuellarPtr<> first((new testing::FakeObject("Host", 990, {}, &destroyed))->mainView());
        EXPECT_EQ(factory->SetMenuHost(first.get()), 0);
    }
    // The test's own pointer is gone, so the factory's reference alone keeps the first host alive.
    EXPECT_EQ(destroyed, 0);
    QuellarPtr<> second((new testing::FakeObject("Host", 990, {}, &destroyed))->mainView());
    factory->SetMenuHost(second.get());
    // Setting another host releases the one before.
    EXPECT_EQ(destroyed, 1);
    factory->SetMenuHost(nullptr);
    // Null made the factory let go of the second host. This drops the last reference, and the
    // count reaches 2 only if both were released.
    second = nullptr;
    EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace quellar
