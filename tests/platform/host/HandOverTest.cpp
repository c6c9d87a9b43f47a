/*
 * Checks how one running instance hands a text to another: first the receiver that rebuilds a text
 * from tagged UTF-16 units, then the socket that carries it. The socket tests share a fixture that
 * makes a temporary folder, listens in it and collects what the listener's callback passes on. A
 * test sends, waits on the condition variable until the wanted number of closing zeros has come,
 * then compares the delivered units. The lock covers that shared list while the listener lives.
 */
#include "platform/linux/host/HandOver.h"
#include "platform/linux/host/HandOverSocket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quellar::host {
namespace {

// Feeds the units of `text` under `tag`, then the ending 0; what the receiver handed out.
std::vector<std::u16string> Feed(HandOverReceiver& receiver, uint32_t tag, std::u16string_view text, bool end = true)
{
    std::vector<std::u16string> texts;
    for (const char16_t unit : text) {
        if (auto done = receiver.Take(tag, unit))
            texts.push_back(*done);
    }
    if (end) {
        if (auto done = receiver.Take(tag, 0))
            texts.push_back(*done);
    }
    return texts;
}

TEST(HandOverTest, TagsAreNeverZero)
{
    struct Case {
        int64_t wallClockMs;
        uint32_t tag;
    };
    // The expected tags are the low byte of 123 times the clock, with 1 in place of 0: 3 gives 369
    // - 256 = 113, -1 gives 256 - 123 = 133, and 256 gives 0 and so 1.
    for (const Case c : {Case {1, 123}, Case {2, 246}, Case {256, 1}, Case {0, 1}, Case {3, 113},
             Case {(int64_t(1) << 32) + 1, 123}, Case {-1, 133}})
        EXPECT_EQ(HandOverTag(c.wallClockMs), c.tag) << c.wallClockMs;
}

TEST(HandOverTest, ATextEndsAtItsZeroOnce)
{
    HandOverReceiver receiver;
    EXPECT_EQ(Feed(receiver, 123, u"abc"), std::vector<std::u16string> {u"abc"});
    EXPECT_EQ(Feed(receiver, 7, u"\u00e9\U0001F4FA"), std::vector<std::u16string> {u"\u00e9\U0001F4FA"});
}

TEST(HandOverTest, InterleavedTagsKeepTheFirstAndAnyZeroEndsIt)
{
    HandOverReceiver receiver;
    EXPECT_TRUE(receiver.Take(5, u'a') == std::nullopt);
    // The open text belongs to tag 5, so this unit is dropped, and the 0 under tag 9 still closes
    // "ab".
    EXPECT_TRUE(receiver.Take(9, u'x') == std::nullopt);
    EXPECT_TRUE(receiver.Take(5, u'b') == std::nullopt);
    EXPECT_EQ(receiver.Take(9, 0), u"ab");
    // The next hand-over starts afresh with its own tag.
    EXPECT_EQ(Feed(receiver, 9, u"yz"), std::vector<std::u16string> {u"yz"});
}

TEST(HandOverTest, ALongTextIsCutTo32768Units)
{
    HandOverReceiver receiver;
    // The 7232 units past the limit are dropped and the text still comes out once, at its 0.
    const std::vector<std::u16string> texts = Feed(receiver, 1, std::u16string(40000, u'q'));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::u16string(HandOverReceiver::kLongestText, u'q'));
}

// ---- The socket between two instances ----------------------------------------------------------

struct Delivered {
    uint32_t tag;
    char16_t unit;
    bool operator==(const Delivered&) const = default;
};

class HandOverSocketTest : public ::testing::Test {
protected:
    HandOverSocketTest()
    {
        char pattern[] = "/tmp/quellar-handover-XXXXXX";
        root_ = mkdtemp(pattern);
        folder = root_ + "/run";
        path = folder + "/QuellarTV.sock";
    }
    ~HandOverSocketTest() override
    {
        // The listener goes first because its callback locks the mutex and fills the list; both
        // are declared after it, so by default they would be destroyed before it.
        listener.reset();
        std::filesystem::remove_all(root_);
    }

    void Listen(uid_t peerUid = getuid())
    {
        HandOverListener::Outcome outcome;
        listener = HandOverListener::Listen(
            path,
            [this](uint32_t tag, char16_t unit) {
                std::lock_guard guard(lock);
                delivered.push_back({tag, unit});
                if (unit == 0)
                    ++ends;
                changed.notify_all();
            },
            outcome, peerUid);
        ASSERT_EQ(outcome, HandOverListener::Outcome::Listening);
        ASSERT_TRUE(listener);
    }
    // Waits until `count` hand-overs have ended; what was delivered.
    std::vector<Delivered> WaitForEnds(int count)
    {
        std::unique_lock guard(lock);
        // The predicate is tested before sleeping, so hand-overs that ended earlier count too.
        changed.wait(guard, [&] { return ends >= count; });
        return delivered;
    }
    static std::vector<Delivered> Units(uint32_t tag, std::u16string_view text)
    {
        std::vector<Delivered> units;
        for (const char16_t unit : text)
            units.push_back({tag, unit});
        units.push_back({tag, 0});
        return units;
    }
    // Connects without HandOverSend so that a test can send a broken record or watch the hang-up;
    // the caller closes the descriptor.
    int ConnectRaw() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    std::string root_;
    std::string folder;
    std::string path;
    std::unique_ptr<HandOverListener> listener;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Delivered> delivered;
    int ends = 0;
};

uint32_t ModeOf(const std::string& path)
{
    struct stat info {};
    // 0xFFFF has bits outside 0777, so a failed stat cannot pass for a mode.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0xFFFF;
}

TEST_F(HandOverSocketTest, ASecondInstanceHandsItsArgumentToTheFirst)
{
    EXPECT_FALSE(HandOverSend(path, 1, u"nobody"));
    Listen();
    EXPECT_EQ(ModeOf(folder), 0700u);
    HandOverListener::Outcome outcome;
    EXPECT_FALSE(HandOverListener::Listen(path, [](uint32_t, char16_t) { }, outcome, getuid()));
    EXPECT_EQ(outcome, HandOverListener::Outcome::OtherInstance);
    ASSERT_TRUE(HandOverSend(path, 123, u"abc"));
    EXPECT_EQ(WaitForEnds(1), Units(123, u"abc"));
}

TEST_F(HandOverSocketTest, AFolderBelowMissingParentsIsMadePrivate)
{
    folder = root_ + "/fresh/data/QuellarTV";
    path = folder + "/QuellarTV.sock";
    Listen();
    for (const std::string& made : {root_ + "/fresh", root_ + "/fresh/data", folder})
        EXPECT_EQ(ModeOf(made), 0700u) << made;
    ASSERT_TRUE(HandOverSend(path, 5, u"z"));
    EXPECT_EQ(WaitForEnds(1), Units(5, u"z"));
}

TEST_F(HandOverSocketTest, AnExistingFolderIsTightenedAndALeftOverSocketReplaced)
{
    std::filesystem::create_directory(folder);
    // The umask may narrow a new folder's mode but not chmod's, so the folder surely starts too
    // open.
    chmod(folder.c_str(), 0755);
    // A socket that nobody listens at any more.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Closing does not remove the socket's file, so the path stays taken with nobody behind
        // it.
        close(fd);
    }
    Listen();
    EXPECT_EQ(ModeOf(folder), 0700u);
    ASSERT_TRUE(HandOverSend(path, 9, u"x y"));
    EXPECT_EQ(WaitForEnds(1), Units(9, u"x y"));
    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(HandOverSocketTest, AnotherUsersConnectionIsRefused)
{
    // Expecting a user id other than the test's own makes the test's connection the foreign one,
    // without a second user.
    Listen(getuid() + 1);
    const int fd = ConnectRaw();
    const std::string record = HandOverRecord(5, u"evil");
    // The listener may hang up before the record is sent, so the send itself may fail; either way
    // it hangs up without reading.
    (void)send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    char byte;
    // 0 is an orderly hang-up, -1 a reset, which closing with unread bytes brings.
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    close(fd);
    // Once the listener is gone, the list is read without the lock.
    listener.reset();
    EXPECT_TRUE(delivered.empty());
}

TEST_F(HandOverSocketTest, ABrokenOffHandOverPassesNothingAndALongOneIsCut)
{
    Listen();
    const int fd = ConnectRaw();
    const std::string partial = HandOverRecord(5, u"half").substr(0, 9);
    ASSERT_EQ(send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    close(fd);
    const std::u16string longText(40000, u'q');
    ASSERT_TRUE(HandOverSend(path, 7, longText));
    // Any unit passed on from the broken-off record would stand ahead of these under tag 5, so one
    // comparison covers both.
    EXPECT_EQ(WaitForEnds(1), Units(7, std::u16string_view(longText).substr(0, HandOverReceiver::kLongestText)));
}

TEST_F(HandOverSocketTest, TheSocketLiesInTheRuntimeFolderElseInTheDataFolder)
{
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may change or free what getenv returned; later the pointer only tells
    // whether the variable was set.
    const std::string previous = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(HandOverSocketPath("/home/u/.local/share/"), "/run/user/1000/QuellarTV.sock");
    // A relative value counts like none at all; only the data folder gets a subfolder of its own.
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(HandOverSocketPath("/home/u/.local/share/"), "/home/u/.local/share/QuellarTV/QuellarTV.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(HandOverSocketPath("/home/u/.local/share/"), "/home/u/.local/share/QuellarTV/QuellarTV.sock");
    if (old)
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

} // namespace
} // namespace quellar::host
