/*
 * Tests how the file system picks a driver for a URL, creates folder paths, and moves files by
 * renaming or by copying. Scripted fake drivers are put into chosen driver slots, the file system
 * calls them there, and the test then reads back what they recorded. A DriverScript is the state
 * shared by a test and its fake driver, source and sink. Order matters: the script is assigned to
 * the fake's static pointer before the slot is overridden, and it must outlive the objects that
 * refer to it. Moves between native paths run on real files in a temporary folder.
 */
#include "kernel/fs/AlternateOpenInterface.h"
#include "kernel/fs/ApplicationPathExInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/fs/FolderProviderInterface.h"
#include "kernel/services/Create.h"
#include "services/fs/FileSystem.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The result owns the string, so S(...).get() passed as an argument stays valid until the end of
// the full expression and must not be kept beyond it.
UStringPtr S(std::u16string_view text)
{
    return MakeUString(text);
}

UStringPtr S(const std::string& text)
{
    // Widens char by char without decoding, which is right only for ASCII text such as the
    // temporary paths.
    return MakeUString(std::u16string(text.begin(), text.end()));
}

// What a fake driver does; each fake index has its own.
struct DriverScript {
    explicit DriverScript(bool (*accepting)(std::u16string_view url))
        : accepts(accepting)
    {
    }

    bool (*accepts)(std::u16string_view url);
    // Decides whether the driver's QueryInterface admits to FileManagementInterface.
    bool fileManagement = false;
    // The default makes a driver's own move fail, which pushes Move on to copying.
    ResultCode moveResult = Result::Failed;
    // Source reads: {result, count}; after the last, -4.
    std::vector<std::pair<ResultCode, int32_t>> reads;
    // Holds the size asked for in each Read, including the one that is answered with the end of
    // data.
    std::vector<int32_t> requested;
    bool opens = false;
    int32_t openCalls = 0;
    // The write (counted from 1) that fails with -6; 0: none.
    int32_t failingWrite = 0;
    // Text from successive sinks piles up here, so a test clears it before measuring another copy.
    std::string written;
    std::vector<std::u16string> createdFolders;
    std::vector<std::u16string> deleted;
};

// Replays the script's reads in order. The position belongs to the object, so each newly opened
// source starts again at the first entry.
class ScriptedSource final
    : public ObjectBase
    , public ReadStreamInterface {
public:
    explicit ScriptedSource(DriverScript& script)
        : ReadStreamInterface(ownRefBlock())
        , script_(script)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ReadStreamInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        // Recorded before the end check: a script of four reads that is drained to its end leaves
        // five requests.
        script_.requested.push_back(size);
        *count = 0;
        if (next_ >= script_.reads.size())
            return Result::EndOfData;
        const auto [result, n] = script_.reads[next_++];
        // The count is not compared with size, so a script must not promise more bytes than the
        // caller's block holds. The index has already advanced, so the first block is filled with
        // 'b', the second with 'c'.
        std::memset(buffer, 'a' + static_cast<int>(next_ % 26), static_cast<size_t>(n));
        *count = n;
        return result;
    }

private:
    DriverScript& script_;
    size_t next_ = 0;
};

// Collects the written bytes in the script and can refuse one chosen write, to break a copy in the
// middle.
class RecordingSink final
    : public ObjectBase
    , public WriteStreamInterface {
public:
    explicit RecordingSink(DriverScript& script)
        : WriteStreamInterface(ownRefBlock())
        , script_(script)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == WriteStreamInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode Write(const void* data, int32_t size) override
    {
        // Counting comes first, so the first write is number 1 and a failingWrite of 0 matches
        // none. A refused write adds nothing to the text.
        if (++writes_ == script_.failingWrite)
            return Result::Refused;
        script_.written.append(static_cast<const char*>(data), static_cast<size_t>(size));
        return Result::Ok;
    }

private:
    DriverScript& script_;
    int32_t writes_ = 0;
};

// The factory given to a slot override takes no script, so the script is reached through a static
// member. The Index parameter makes a separate class per slot, and with it a separate static
// pointer, which lets two fakes run different scripts in one test.
template<int Index>
class FakeDriver final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public FileOpenInterface
    , public FileCreateInterface
    , public FileManagementInterface
    , public ClassInfoView<"FakeDriver", FileSystemDriverInterface::kId> {
public:
    // Does not own the script, which is a local of the running test. It must be set before a
    // driver is asked anything.
    static inline DriverScript* script = nullptr;

    FakeDriver()
        : FileSystemDriverInterface(ownRefBlock())
        , FileOpenInterface(ownRefBlock())
        , FileCreateInterface(ownRefBlock())
        , FileManagementInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The object has several interface bases, so each id needs the cast to its own base. The
        // general id gets the same view as the driver id.
        switch (id) {
        case FileSystemDriverInterface::kId:
        case kAnyInterfaceId:
            return static_cast<FileSystemDriverInterface*>(this);
        case FileOpenInterface::kId:
            return static_cast<FileOpenInterface*>(this);
        case FileCreateInterface::kId:
            return static_cast<FileCreateInterface*>(this);
        case FileManagementInterface::kId:
            // Answering null here is how a fake poses as a driver that can only open and create.
            return script->fileManagement ? static_cast<FileManagementInterface*>(this) : nullptr;
        default:
            // Class information is what DriverName reads to learn which driver was chosen.
            return AnswerClassInfo(id);
        }
    }
    ResultCode Accepts(const QuellarUString* url) override
    {
        // Null is refused before the text is read, so the accept functions need no check of their
        // own.
        return url && script->accepts(TextOf(url)) ? 0 : Result::NotThisDriver;
    }
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString*, int32_t) override
    {
        // Counts attempts, not successes, so a test can show that a driver was asked even though
        // it opened nothing.
        ++script->openCalls;
        out = script->opens ? QuellarPtr<ReadStreamInterface>(new ScriptedSource(*script)) : nullptr;
        return out;
    }
    QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString*,
        int32_t) override
    {
        // Creation succeeds regardless of the script; failures on the destination side come from
        // the sink's writes.
        out = QuellarPtr<WriteStreamInterface>(new RecordingSink(*script));
        return out;
    }
    ResultCode CreateDirectory(const QuellarUString* url) override
    {
        script->createdFolders.emplace_back(TextOf(url));
        return 0;
    }
    ResultCode RemoveDirectory(const QuellarUString*) override { return Result::Failed; }
    QuellarPtr<ChangeWatcherInterface>& WatchChanges(QuellarPtr<ChangeWatcherInterface>& out, const QuellarUString*,
        int32_t) override
    {
        out = nullptr;
        return out;
    }
    ResultCode DeleteFile(const QuellarUString* url) override
    {
        // Records the request and then fails it, so a test sees which URL was to be deleted and
        // also that a failed delete does not change the result of a move.
        script->deleted.emplace_back(TextOf(url));
        return Result::Failed;
    }
    ResultCode MoveFile(const QuellarUString*, const QuellarUString*) override { return script->moveResult; }
};

// Looks at the last "::" and then at the last dot before it: "skin.csa::a" gives "skin.csa" and
// ".csa". Only the start of the extension is compared, so "a.zip/b::c" is accepted as well. The
// comparison is case-sensitive.
bool AcceptsArchiveMember(std::u16string_view url)
{
    const size_t member = url.rfind(u"::");
    if (member == std::u16string_view::npos)
        return false;
    const std::u16string_view archive = url.substr(0, member);
    const size_t dot = archive.rfind(u'.');
    return dot != std::u16string_view::npos
        && (archive.substr(dot).starts_with(u".zip") || archive.substr(dot).starts_with(u".csa"));
}

bool AcceptsHttp(std::u16string_view url)
{
    for (std::u16string_view prefix : {u"http://", u"httpo://", u"httpu://", u"httpudp://", u"httpt://"}) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

bool AcceptsFake(std::u16string_view url)
{
    return url.starts_with(u"fake://");
}

bool AcceptsAll(std::u16string_view)
{
    return true;
}

// Gives each test its own temporary folder on top of the services library.
class FileSystemTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quellar-fs-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        // The closing slash lets tests append a bare file name.
        folder_ += '/';
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder_);
        ServicesLibraryFixture::TearDown();
    }

    QuellarPtr<FileSystemInterface> Fs() { return Create<FileSystemInterface>(); }

    // An empty name means that no class information could be had, as for a null URL.
    std::string DriverName(const QuellarUString* url)
    {
        QuellarPtr<FileSystemDriverInterface> driver;
        Fs()->FindDriver(driver, url);
        const auto info = QueryAs<ClassInfoInterface>(driver);
        return info ? info->GetClassName() : "";
    }

    std::string folder_;
};

TEST_F(FileSystemTest, RoutesByTheDriversTable)
{
    // The fakes take their slots before any driver is made: ZipFS, a shared instance, would
    // stay cached in slot 0 once made.
    DriverScript zip { &AcceptsArchiveMember };
    DriverScript http { &AcceptsHttp };
    FakeDriver<0>::script = &zip;
    FakeDriver<4>::script = &http;
    // The override is declared after the scripts and therefore ends before they are destroyed.
    ScopedClassOverride zipSlot(FileSystemDriverInterface::kId, 0, &MakeObject<FakeDriver<0>>);
    ScopedClassOverride httpSlot(FileSystemDriverInterface::kId, 4, &MakeObject<FakeDriver<4>>);
    // Overriding replaces what a slot makes and adds no slot, so the count stays the same with two
    // fakes in place.
    EXPECT_EQ(services().GetImplementationCount(FileSystemDriverInterface::kId), 6);
    EXPECT_EQ(DriverName(S(u"http://x/").get()), "FakeDriver");
    EXPECT_EQ(DriverName(nullptr), "");
    EXPECT_EQ(DriverName(S(u"https://x/").get()), "NativeFS");
    EXPECT_EQ(DriverName(S(u"skin.csa::a").get()), "FakeDriver");

    // The archive driver accepts but cannot open: the URL falls through to NativeFS, which
    // finds no such file.
    QuellarPtr<ReadStreamInterface> stream;
    Fs()->Open(stream, S(u"skin.zip::skin.xml").get(), 0);
    EXPECT_FALSE(stream);
    EXPECT_EQ(zip.openCalls, 1);
    EXPECT_EQ(http.openCalls, 0);

    // "http://" goes to index 4, "https://" to no fake.
    Fs()->Open(stream, S(u"http://x/").get(), 0);
    Fs()->Open(stream, S(u"https://x/").get(), 0);
    EXPECT_EQ(http.openCalls, 1);
    EXPECT_EQ(zip.openCalls, 1);
}

// Uses the real drivers. The upper-case extension is not taken for an archive, so that URL ends up
// at NativeFS.
TEST_F(FileSystemTest, ArchiveMembersGoToTheZipDriver)
{
    EXPECT_EQ(DriverName(S(u"skin.zip::skin.xml").get()), "ZipFS");
    EXPECT_EQ(DriverName(S(u"skin.ZIP::skin.xml").get()), "NativeFS");
}

TEST_F(FileSystemTest, QuestionsWithoutUrlGoToTheProviders)
{
    const auto fs = Fs();
    const auto volume = QueryAs<StorageVolumeInterface>(fs);
    // Starts at a value other than -1, so the check below proves that the call wrote its answer.
    int64_t free = 0;
    EXPECT_EQ(volume->GetFreeSpace(S(u"/").get(), &free), -1);
    EXPECT_EQ(free, -1);
    EXPECT_EQ(volume->GetVolumeKind(S(u"/").get()), 3);
    EXPECT_EQ(volume->GetVolumeKind(nullptr), 0);
    QuellarPtr<QuellarSmartArray> cards;
    ASSERT_TRUE(volume->GetStorageCards(cards));
    EXPECT_EQ(cards->Count(), 0);

    QuellarPtr<ReadStreamInterface> stream;
    QueryAs<AlternateOpenInterface>(fs)->Open(stream, S(u"/etc/hostname").get(), 0);
    EXPECT_FALSE(stream);
    QuellarPtr<> object;
    EXPECT_FALSE(QueryAs<FolderProviderInterface>(fs)->GetFolder(object, 0));
    const auto extended = QueryAs<ApplicationPathExInterface>(fs);
    EXPECT_FALSE(extended->QueryPathEx(object, 0));
    EXPECT_EQ(extended->QueryValueEx(0, 0), -1);
    // The ApplicationFolders driver (90/3) provides the data folders.
    UStringPtr text;
    ASSERT_TRUE(QueryAs<ApplicationFoldersInterface>(fs)->GetAppDataFolder(text));
    EXPECT_EQ(TextOf(text.get()).back(), u'/');

    const auto path = QueryAs<ApplicationPathInterface>(fs);
    EXPECT_EQ(TextOf(path->GetCurrentFolder(text).get()), u".");
    ASSERT_TRUE(path->GetApplicationFolder(text));
    EXPECT_EQ(TextOf(text.get()).back(), u'/');
    EXPECT_EQ(QueryAs<CacheReleaseInterface>(fs)->ReleaseCaches(0), 0);
}

TEST_F(FileSystemTest, CreateFolderPathMakesEveryFolderFromTheRoot)
{
    DriverScript spy { &AcceptsAll };
    // Without file management the fake could not be asked to create directories.
    spy.fileManagement = true;
    FakeDriver<0>::script = &spy;
    ScopedClassOverride slot(FileSystemDriverInterface::kId, 0, &MakeObject<FakeDriver<0>>);
    // What follows the last separator is a file name and gets no folder, so both paths below give
    // the same list, parents first.
    const std::vector<std::u16string> expected { u"/", u"/T/", u"/T/a/", u"/T/a/b/" };
    for (std::u16string_view path : {u"/T/a/b/c.txt", u"/T/a/b/"}) {
        spy.createdFolders.clear();
        Fs()->CreateFolderPath(S(path).get());
        EXPECT_EQ(spy.createdFolders, expected);
    }
    spy.createdFolders.clear();
    Fs()->CreateFolderPath(S(u"/").get());
    EXPECT_EQ(spy.createdFolders, std::vector<std::u16string>{u"/"});
    // A URL's folders begin below its scheme: nothing named "registry:" reaches any driver.
    spy.createdFolders.clear();
    // Backslashes separate folders here too, and the first one made is the part right after the
    // scheme.
    Fs()->CreateFolderPath(S(u"registry://HKEY_CURRENT_USER\\Software\\Q\\").get());
    EXPECT_EQ(spy.createdFolders,
        (std::vector<std::u16string> {u"registry://HKEY_CURRENT_USER\\", u"registry://HKEY_CURRENT_USER\\Software\\",
            u"registry://HKEY_CURRENT_USER\\Software\\Q\\"}));
}

TEST_F(FileSystemTest, MoveBetweenNativePathsRenames)
{
    const std::string from = folder_ + "a.bin";
    const std::string to = folder_ + "b.bin";
    std::ofstream(from) << "moved";
    struct stat before {};
    // The inode has to be taken before the move, while the old name still exists. An equal inode
    // afterwards shows a rename; a copy would have made a new file.
    ASSERT_EQ(stat(from.c_str(), &before), 0);
    EXPECT_EQ(Fs()->Move(S(from).get(), S(to).get()), 0);
    struct stat after {};
    ASSERT_EQ(stat(to.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(std::filesystem::exists(from));
}

TEST_F(FileSystemTest, MoveCopiesFromADriverWithoutFileManagement)
{
    DriverScript source { &AcceptsFake };
    source.opens = true;
    // The two empty reads with other codes must not end the copy. The file gets 16384 + 0 + 0 +
    // 100 = 16484 bytes, and the fifth request meets the end of data.
    source.reads = { {0, 16384}, {Result::NotReady, 0}, {Result::PartialRead, 0}, {0, 100} };
    FakeDriver<0>::script = &source;
    ScopedClassOverride slot(FileSystemDriverInterface::kId, 0, &MakeObject<FakeDriver<0>>);
    const std::string to = folder_ + "copy.bin";
    std::ofstream(to) << std::string(50000, 'z'); // longer than the copy: must not survive
    EXPECT_EQ(Fs()->Move(S(u"fake://member").get(), S(to).get()), 0);
    EXPECT_EQ(std::filesystem::file_size(to), 16484u);
    for (int32_t size : source.requested)
        EXPECT_EQ(size, FileSystem::kMoveBlockBytes);
    EXPECT_EQ(source.requested.size(), 5u);

    // With file management whose move and delete fail, the copy still counts.
    source.fileManagement = true;
    source.reads = { {0, 10} };
    source.requested.clear();
    EXPECT_EQ(Fs()->Move(S(u"fake://member").get(), S(to).get()), 0);
    EXPECT_EQ(source.deleted, std::vector<std::u16string>{u"fake://member"});
    EXPECT_EQ(std::filesystem::file_size(to), 10u);
}

// Both URLs belong to the same fake, so the recorded deletions show whether the source or the
// destination was removed.
TEST_F(FileSystemTest, FailedCopyKeepsTheSourceAndRemovesThePartialDestination)
{
    DriverScript fake { &AcceptsFake };
    fake.opens = true;
    fake.fileManagement = true;
    fake.reads = { {0, 10}, {0, 10}, {0, 10} };
    fake.failingWrite = 2;
    FakeDriver<0>::script = &fake;
    ScopedClassOverride slot(FileSystemDriverInterface::kId, 0, &MakeObject<FakeDriver<0>>);
    EXPECT_EQ(Fs()->Move(S(u"fake://a").get(), S(u"fake://b").get()), Result::Refused);
    EXPECT_EQ(fake.deleted, std::vector<std::u16string>{u"fake://b"});

    // A source that answers 0 with nothing ends the copy instead of looping.
    fake.deleted.clear();
    fake.failingWrite = 0;
    fake.written.clear();
    // The empty successful read stops the copy after 7 bytes, so the last entry is not reached.
    // The copy counts as complete, and the source is deleted.
    fake.reads = { {0, 7}, {0, 0}, {0, 5} };
    EXPECT_EQ(Fs()->Move(S(u"fake://a").get(), S(u"fake://b").get()), 0);
    EXPECT_EQ(fake.written.size(), 7u);
    EXPECT_EQ(fake.deleted, std::vector<std::u16string>{u"fake://a"});

    // Nothing to open: the move's own failure.
    fake.opens = false;
    EXPECT_EQ(Fs()->Move(S(u"fake://a").get(), S(u"fake://b").get()), Result::Failed);
}

} // namespace
