/*
 * Runs the file system calls on registry URLs, where keys act as folders and values as files,
 * backed by one text file per root key in the data folder. The fixture supplies short helpers for
 * creating keys and for writing, reading and listing values. Tests call Restart to drop the
 * services and create the file system object anew, which forces the data to come from the hive
 * file. The last test leaves the services out and checks the text format of the hive alone.
 */
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/log/FlushInterface.h"
#include "platform/linux/fs/RegistryFS.h"
#include "platform/linux/registry/RegistryHive.h"
#include "tests/platform/DataFolderFixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// Has to be created with MakeKey before values are written, since a write to a missing key is
// refused.
constexpr std::u16string_view kKey = u"registry://HKEY_CURRENT_USER/Software/Vornhaven/QuellarTV";

class RegistryFSTest : public DataFolderFixture {
protected:
    void SetUp() override
    {
        DataFolderFixture::SetUp();
        files_ = Create<FileSystemInterface>();
        ASSERT_TRUE(files_);
    }
    void TearDown() override
    {
        // Released before the base fixture takes down the services it was created from.
        files_ = nullptr;
        DataFolderFixture::TearDown();
    }

    std::u16string In(std::u16string_view name) const { return std::u16string(kKey) + u"/" + std::u16string(name); }

    ResultCode MakeKey(std::u16string_view url)
    {
        return QueryAs<FileManagementInterface>(files_)->CreateDirectory(U(url).get());
    }

    // The writer's Flush result, or -100 when no writer was made.
    ResultCode Write(std::u16string_view url, const Bytes& bytes)
    {
        QuellarPtr<WriteStreamInterface> writer;
        // Create leaves `writer` empty for a URL it refuses, which the helper turns into -100, a
        // number apart from the results of Flush.
        QueryAs<FileCreateInterface>(files_)->Create(writer, U(url).get(), 3);
        if (!writer)
            return -100;
        EXPECT_EQ(writer->Write(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        return QueryAs<FlushInterface>(writer)->Flush();
    }

    std::optional<Bytes> Read(std::u16string_view url)
    {
        QuellarPtr<ReadStreamInterface> stream;
        files_->Open(stream, U(url).get(), 0);
        return ReadAll(stream);
    }

    struct Listed {
        std::u16string url;
        int32_t folder;
    };
    // No value means the enumerator was refused, as for a missing key or when a pattern is given;
    // an empty vector means a key without entries.
    std::optional<std::vector<Listed>> List(std::u16string_view url, const QuellarUString* pattern = nullptr)
    {
        QuellarPtr<EnumeratorInterface> walk;
        QueryAs<DirectoryEnumInterface>(files_)->Enumerate(walk, U(url).get(), pattern);
        if (!walk)
            return std::nullopt;
        std::vector<Listed> entries;
        while (walk->MoveNext() == 1) {
            InterfaceView* current = nullptr;
            const QuellarPtr<DirectoryEntryInterface> entry = QueryAs<DirectoryEntryInterface>(walk->Current(current));
            UStringPtr text;
            entry->GetURL(text);
            entries.push_back({std::u16string(TextOf(text.get())), entry->IsFolder()});
        }
        return entries;
    }

    std::string HivePath() const { return folder_ + "QuellarTV/registry/HKEY_CURRENT_USER.reg"; }

    QuellarPtr<FileSystemInterface> files_;
};

TEST_F(RegistryFSTest, ADwordRoundTripsThroughTheHiveFile)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    const Bytes one = {1, 0, 0, 0};
    ASSERT_EQ(Write(In(u"x.dword"), one), 0);
    // Same value, reached with backslashes and a capital X.
    EXPECT_EQ(Read(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\X.dword"), one)
        << "names ignore case and either separator works";
    EXPECT_EQ(Read(In(u"x.DWORD")), std::nullopt) << "extensions match exactly";

    const auto listed = List(kKey);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().url.ends_with(u"x.dword"));
    // URLs are listed with backslashes and the stored spelling, whatever form was used to create
    // them.
    EXPECT_EQ(listed->front().url, u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\x.dword");

    EXPECT_EQ(ModeOf(HivePath()), 0600u);
    EXPECT_EQ(ModeOf(folder_ + "QuellarTV"), 0700u);
    EXPECT_EQ(ModeOf(folder_ + "QuellarTV/registry"), 0700u);

    Restart();
    // The old object belonged to the services that Restart replaced, so a new one is needed before
    // any further call.
    files_ = Create<FileSystemInterface>();
    EXPECT_EQ(Read(In(u"x.dword")), one) << "a new services object reads the file";
}

TEST_F(RegistryFSTest, NamesWithLineBreaksAndBracketsRoundTripOnOneLine)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    // Quote, bracket, line break and percent sign all have a meaning in the hive text, so each
    // must be escaped to survive.
    const std::u16string name = u"a\"b]\nc%[d";
    ASSERT_EQ(Write(In(name + u".bin"), Bytes {7}), 0);
    ASSERT_EQ(Write(In(u"plain.bin"), Bytes {8}), 0);
    Restart();
    files_ = Create<FileSystemInterface>();
    EXPECT_EQ(Read(In(name + u".bin")), Bytes {7});
    const std::string hive = ReadHostFile(HivePath());
    // Three lines for the keys Software, Vornhaven and QuellarTV, and two for the values. An
    // unescaped line break in the name would make it six.
    EXPECT_EQ(std::count(hive.begin(), hive.end(), '\n'), 5) << "one line per key and per value:\n" << hive;
}

TEST_F(RegistryFSTest, ADamagedHiveKeepsItsGoodLinesAndIsCopiedAsideBeforeTheRewrite)
{
    std::filesystem::create_directories(folder_ + "QuellarTV/registry");
    // The third of the four lines is broken. The value after it must still load, so the parser has
    // to resume within the same key.
    const std::string original = "[Software]\n\"good\"=4:01000000\nthis is garbage\n\"other\"=3:0a0b\n";
    std::ofstream(HivePath(), std::ios::binary) << original;

    EXPECT_EQ(Read(u"registry://HKEY_CURRENT_USER/Software/good.dword"), (Bytes {1, 0, 0, 0}));
    EXPECT_EQ(Read(u"registry://HKEY_CURRENT_USER/Software/other.bin"), (Bytes {10, 11}));
    const auto lines = Logged();
    // Two reads from the damaged file, but one message about it in the log.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::u16string& line) { return line.find(u"HKEY_CURRENT_USER") != std::u16string::npos; }),
        1);

    // The first write replaces the file and loses the broken line, so the original bytes are first
    // saved beside it under ".damaged".
    ASSERT_EQ(Write(u"registry://HKEY_CURRENT_USER/Software/new.bin", Bytes {1}), 0);
    EXPECT_EQ(ReadHostFile(HivePath() + ".damaged"), original);
    EXPECT_EQ(ModeOf(HivePath() + ".damaged"), 0600u);
    EXPECT_EQ(ReadHostFile(HivePath()).find("garbage"), std::string::npos);
}

TEST_F(RegistryFSTest, ValueTypesComeFromTheExtension)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    // The letters "ab" in UTF-16, low byte first, without a final zero.
    ASSERT_EQ(Write(In(u"y.string"), Bytes {'a', 0, 'b', 0}), 0);
    EXPECT_EQ(Read(In(u"y.string")), (Bytes {'a', 0, 'b', 0}));
    EXPECT_EQ(Read(In(u"y.bin")), (Bytes {'a', 0, 'b', 0})) << "any known extension reads the stored value";
    // Six bytes are stored for the four written: the string type gains a two-byte zero, and
    // reading takes it off again, even through the .bin extension.
    EXPECT_NE(ReadHostFile(HivePath()).find("\"y\"=1:610062000000\n"), std::string::npos)
        << "stored with its terminating zero";

    // "(default)" stands for the value with an empty name, so the listing shows nothing between
    // the separator and ".string".
    ASSERT_EQ(Write(In(u"(default).string"), Bytes {'d', 0}), 0);
    const auto listed = List(kKey);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->back().url, std::u16string(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\.string"))
        << "the unnamed value";
    EXPECT_EQ(Read(In(u"(default).string")), (Bytes {'d', 0}));

    // An unknown extension, none at all, and an extension without a name before it.
    for (const std::u16string_view bad : {u"z.foo", u"noextension", u".dword"}) {
        EXPECT_EQ(Write(In(bad), Bytes {1}), -100) << std::string(bad.begin(), bad.end());
        EXPECT_EQ(Read(In(bad)), std::nullopt);
    }
    EXPECT_EQ(Write(u"registry://HKEY_CURRENT_USER/Missing/v.bin", Bytes {1}), -100) << "the key must exist";

    ASSERT_EQ(Write(In(u"q.qword_le"), Bytes {1, 2, 3, 4, 5, 6, 7, 8}), 0);
    const auto typed = List(kKey);
    EXPECT_TRUE(std::any_of(typed->begin(), typed->end(), [](const Listed& e) { return e.url.ends_with(u"\\q.qword"); }))
        << "a type lists with its first extension";
    // Deleting ignores which known extension is given: "q.bin" removes the value written as
    // "q.qword_le". The second attempt finds nothing and returns -1.
    EXPECT_EQ(QueryAs<FileManagementInterface>(files_)->DeleteFile(U(In(u"q.bin")).get()), 0);
    EXPECT_EQ(Read(In(u"q.qword")), std::nullopt);
    EXPECT_EQ(QueryAs<FileManagementInterface>(files_)->DeleteFile(U(In(u"q.bin")).get()), -1);
}

TEST_F(RegistryFSTest, KeysListSubkeysBeforeValuesAndRemoveWholeTrees)
{
    // The final separator is ignored, and the keys above are created along the way.
    EXPECT_EQ(MakeKey(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\"), 0);
    EXPECT_EQ(MakeKey(kKey), 0) << "an existing key";
    ASSERT_EQ(Write(In(u"v1.bin"), Bytes {1}), 0);
    for (const char16_t* sub : {u"s1", u"s2", u"s3"})
        ASSERT_EQ(MakeKey(In(sub)), 0);
    // Written after the subkeys, while v1 came before them, so the expected order cannot be mere
    // order of creation.
    ASSERT_EQ(Write(In(u"v2.dword"), Bytes {2, 0, 0, 0}), 0);
    // One call makes both levels. Neither shows up in the count of five below, because a listing
    // covers direct children only.
    ASSERT_EQ(MakeKey(In(u"s2/deep/deeper")), 0);

    const auto listed = List(kKey);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 5u);
    const std::u16string prefix = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\";
    const std::vector<std::pair<std::u16string, int32_t>> expected = {
        {u"s1", 1}, {u"s2", 1}, {u"s3", 1}, {u"v1.bin", 0}, {u"v2.dword", 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*listed)[i].url, prefix + expected[i].first);
        EXPECT_EQ((*listed)[i].folder, expected[i].second);
    }
    EXPECT_EQ(List(kKey, U(u"*").get()), std::nullopt) << "patterns are not supported";
    EXPECT_EQ(List(u"registry://HKEY_CURRENT_USER/NoSuchKey"), std::nullopt);

    const QuellarPtr<FileManagementInterface> manage = QueryAs<FileManagementInterface>(files_);
    EXPECT_EQ(manage->RemoveDirectory(U(In(u"s2")).get()), 0);
    // Removing s2 took its subkeys along; of the five entries four remain.
    EXPECT_EQ(List(In(u"s2/deep")), std::nullopt);
    EXPECT_EQ(List(kKey)->size(), 4u);
    EXPECT_EQ(manage->RemoveDirectory(U(In(u"s2")).get()), -1) << "already gone";
}

TEST_F(RegistryFSTest, BadURLsAreRefused)
{
    QuellarPtr<FileSystemDriverInterface> driver;
    // The driver is created directly, so the codes checked are its own and do not pass through the
    // general file system object.
    CreateInstance(driver, FileSystemDriverInterface::kId, 2);
    ASSERT_TRUE(driver);
    const QuellarPtr<FileManagementInterface> manage = QueryAs<FileManagementInterface>(driver);
    EXPECT_EQ(manage->CreateDirectory(U(u"registry://").get()), -13);
    EXPECT_EQ(manage->RemoveDirectory(U(u"registry://").get()), -13);
    // An unknown root fails to create but succeeds to remove, whereas an empty URL gets -13 from
    // both.
    EXPECT_EQ(manage->CreateDirectory(U(u"registry://HKEY_CURRENT_USER").get()), -1) << "no key path";
    EXPECT_EQ(manage->CreateDirectory(U(u"registry://HKEY_NOWHERE/x").get()), -1);
    EXPECT_EQ(manage->RemoveDirectory(U(u"registry://HKEY_NOWHERE/x").get()), 0) << "nothing to do";
    EXPECT_EQ(driver->Accepts(U(u"http://x").get()), -24);
    EXPECT_EQ(driver->Accepts(nullptr), -24);
    EXPECT_EQ(driver->Accepts(U(u"registry:\\\\HKEY_CURRENT_USER").get()), -24) << "the scheme is matched as written";
    EXPECT_EQ(driver->Accepts(U(u"registry://HKEY_CURRENT_USER").get()), 0);
    QuellarPtr<ChangeWatcherInterface> watcher;
    EXPECT_FALSE(manage->WatchChanges(watcher, U(kKey).get(), 1));
    EXPECT_EQ(manage->MoveFile(U(kKey).get(), U(kKey).get()), -2);
}

TEST_F(RegistryFSTest, NamesTheHiveFileCannotHoldAreRefusedAndOthersComeBackAfterARestart)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    // One character in two UTF-16 units, 0xD83D and 0xDE00. Placed straight after the root, the
    // first is skipped as a separator and 0xDE00 remains alone, which no valid UTF-8 text can
    // express.
    const std::u16string pair = u"\U0001F600";
    // A second half without its first, in the middle of an otherwise plain name.
    const std::u16string lone = u"a" + std::u16string(1, char16_t {0xDC00}) + u"b";
    // The character after the root is skipped as the separator, which may leave half a pair.
    EXPECT_EQ(MakeKey(u"registry://HKEY_CURRENT_USER" + pair), -1);
    EXPECT_EQ(MakeKey(In(lone)), -1);
    EXPECT_EQ(Write(In(lone + u".bin"), Bytes {1}), -100);

    ASSERT_EQ(MakeKey(In(pair)), 0);
    ASSERT_EQ(Write(In(pair + u".bin"), Bytes {2}), 0);
    Restart();
    files_ = Create<FileSystemInterface>();
    EXPECT_EQ(Read(In(pair + u".bin")), Bytes {2});
    const auto listed = List(kKey);
    ASSERT_TRUE(listed);
    // The key and the value share a name yet are separate entries, with the key first.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_TRUE(listed->front().url.ends_with(pair) && listed->front().folder);
}

TEST_F(RegistryFSTest, AWriterStoresNothingUntilItIsFlushedAndNothingAfterwards)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    QuellarPtr<WriteStreamInterface> writer;
    QueryAs<FileCreateInterface>(files_)->Create(writer, U(In(u"w.bin")).get(), 3);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Write("ab", 2), 0);
    EXPECT_EQ(writer->Write("c", 1), 0);
    // Both writes succeeded, but they are held in the writer until a flush or its destruction.
    EXPECT_EQ(Read(In(u"w.bin")), std::nullopt);
    writer = nullptr;
    EXPECT_EQ(Read(In(u"w.bin")), (Bytes {'a', 'b', 'c'})) << "destruction commits";

    QueryAs<FileCreateInterface>(files_)->Create(writer, U(In(u"w.bin")).get(), 3);
    const QuellarPtr<FlushInterface> flush = QueryAs<FlushInterface>(writer);
    // Nothing was written to this second writer, so its flush replaces the three bytes with an
    // empty value, which still exists.
    EXPECT_EQ(flush->Flush(), 0);
    EXPECT_EQ(Read(In(u"w.bin")), Bytes {}) << "an empty value";
    // A flush finishes the writer: later writes and flushes are refused.
    EXPECT_EQ(writer->Write("x", 1), -1);
    EXPECT_EQ(flush->Flush(), -1);
}

TEST_F(RegistryFSTest, WritersOnSeveralThreadsAllReachTheHive)
{
    ASSERT_EQ(MakeKey(kKey), 0);
    constexpr int kThreads = 4;
    constexpr int kValues = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, because the loop changes it while earlier threads are running.
        threads.emplace_back([this, t] {
            for (int v = 0; v < kValues; ++v) {
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(v) + ".bin";
                Write(In(std::u16string(name.begin(), name.end())), Bytes {static_cast<uint8_t>(t), static_cast<uint8_t>(v)});
                // Listing between the writes makes threads read the key while others change it.
                List(kKey);
            }
        });
    }
    // Everything is joined before Restart, which would otherwise take the services away from
    // running threads.
    for (std::thread& thread : threads)
        thread.join();
    Restart();
    files_ = Create<FileSystemInterface>();
    const auto listed = List(kKey);
    ASSERT_TRUE(listed);
    // Four threads with ten values each give 40 entries; a write lost to another thread would
    // lower the count.
    EXPECT_EQ(listed->size(), static_cast<size_t>(kThreads * kValues));
    EXPECT_EQ(Read(In(u"t3v9.bin")), (Bytes {3, 9}));
}

TEST(RegistryHive, FormatAndParseAgree)
{
    host::RegistryHive hive;
    // The value name holds two control characters, so the format must escape those as well.
    hive.CreateKey(u"A\\b")->SetValue(u"v\x01\x7F", 4, {1, 2, 3, 4});
    hive.CreateKey(u"empty");
    hive.root().SetValue(u"", 1, {});
    // The lower-case "a" finds the key made as "A".
    hive.FindKey(u"a")->SetValue(u"\u0420\u00e9", 3, {0xFF});
    const std::string text = hive.Format();
    // A start value that Parse must overwrite; if it left the argument alone, the check for 0
    // would fail.
    size_t skipped = 99;
    host::RegistryHive again = host::RegistryHive::Parse(text, skipped);
    EXPECT_EQ(skipped, 0u);
    // Comparing the formatted text covers keys, order, types and bytes in one step.
    EXPECT_EQ(again.Format(), text);
    ASSERT_TRUE(again.FindKey(u"a\\B"));
    EXPECT_TRUE(again.FindKey(u"EMPTY"));
    ASSERT_TRUE(again.FindKey(u"a")->FindValue(u"\u0420\u00c9") == nullptr) << "only ASCII letters fold";
    EXPECT_TRUE(again.FindKey(u"a")->FindValue(u"\u0420\u00e9"));

    // Each text is a single bad line: half a byte, digits that are not hex, a missing equals sign,
    // a missing type, a type beyond 32 bits, broken escapes, an open bracket, a stray quote, plain
    // text, and a missing colon. Each must be skipped and counted once.
    for (const std::string_view bad : {"\"x\"=4:0", "\"x\"=4:zz", "\"x\"4:00", "\"x\"=:00", "\"x\"=99999999999:", "[a%G1]",
             "[a", "\"a\"b\"=1:", "\"%4\"=1:", "x", "\"x\"=4"}) {
        host::RegistryHive::Parse(bad, skipped);
        EXPECT_EQ(skipped, 1u) << bad;
    }
}

} // namespace
