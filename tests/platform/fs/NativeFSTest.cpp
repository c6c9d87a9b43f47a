/*
 * Runs the Linux file system object and its reader, writer, information and lock objects against
 * real files in a temporary folder. The fixture points the data folder variable into that folder
 * before the services start, then creates one file system object whose other interfaces the tests
 * query. Results are checked twice where possible: through the library and directly through the
 * host's own file calls. Time comes from the fixture's clock, so cache expiry is tested without
 * waiting. The second half covers the streams, the file information record and locks.
 */
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/NativeFS.h"
#include "platform/linux/fs/QuellarFileInfo.h"
#include "platform/linux/fs/QuellarFileReader.h"
#include "platform/linux/fs/QuellarFileWriter.h"
#include "services/fs/FileStreamInterfaces.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Sets an environment variable for a scope and restores the previous value.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : name_(name)
    {
        // The old value is copied before `setenv`, because the pointer from `getenv` may stop
        // being valid once the variable changes.
        if (const char* old = std::getenv(name))
            previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    // An empty `previous_` means the variable did not exist, which differs from an existing
    // variable with an empty value; only the first case is unset.
    ~ScopedEnvironment()
    {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after another scope had set it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// Returns the folder with a trailing slash, so tests append names directly. On failure the result
// is empty, without the slash, and SetUp stops there instead of working from the root folder.
std::string MakeTempFolder()
{
    char pattern[] = "/tmp/quellar-native-XXXXXX";
    // `mkdtemp` replaces the X characters in place, so the pattern has to be a writable array and
    // not a literal.
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string();
}

// Turns bytes into the library's string through code page 0, and `Bytes` goes the other way. The
// enumeration test needs the pair to carry even the byte 0xFF there and back unchanged.
UStringPtr S(const std::string& bytes)
{
    return MakeUString(DecodeCodePage0(bytes));
}

std::string Bytes(const QuellarUString* text)
{
    return EncodeCodePage0(TextOf(text));
}

// Collects pieces of up to 256 bytes until Read returns something other than 0. Any nonzero result
// ends the loop, so the text alone does not tell the end of the data from an error.
std::string ReadAll(ReadStreamInterface& stream)
{
    std::string data;
    char buffer[256];
    int32_t count = 0;
    while (stream.Read(buffer, sizeof buffer, &count) == 0)
        data.append(buffer, static_cast<size_t>(count));
    return data;
}

// Keeps just the nine permission bits, so the file type does not disturb a comparison with 0600 or
// 0700. A path that cannot be examined gives 0.
uint32_t ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class NativeFSTest : public ServicesLibraryFixture {
protected:
    // The order matters: the folders exist first, then the variable names one of them, and only
    // then does the base fixture start the services, which may read it.
    void SetUp() override
    {
        root_ = MakeTempFolder();
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "data");
        std::filesystem::create_directories(root_ + "app");
        std::filesystem::create_directories(root_ + "tmp");
        dataDir_.emplace("QUELLAR_DATA_DIR", root_ + "data");
        ServicesLibraryFixture::SetUp();
        fs_ = Create<FileSystemInterface>();
        ASSERT_TRUE(fs_);
    }
    void TearDown() override
    {
        // Teardown mirrors SetUp: the file system object goes before the services it came from,
        // the variable is restored after them, and the files are removed last.
        fs_ = nullptr;
        ServicesLibraryFixture::TearDown();
        dataDir_.reset();
        std::filesystem::remove_all(root_);
    }

    // Queries another interface of the one object in `fs_`; a test that needs several calls on it
    // can keep the returned pointer.
    template<class View>
    QuellarPtr<View> Fs()
    {
        return QueryAs<View>(fs_);
    }

    // Returns the writer still open, or null when the file could not be created. A caller that
    // ignores the result drops the writer at the end of the statement. In the modes used below, 0
    // appends, 1 empties or creates, 2 needs an existing file and 8 asks for synchronous data
    // writes.
    QuellarPtr<WriteStreamInterface> CreateFile(const std::string& path, const std::string& data, int32_t mode = 1)
    {
        QuellarPtr<WriteStreamInterface> writer;
        Fs<FileCreateInterface>()->Create(writer, S(path).get(), mode);
        if (writer && !data.empty()) {
            EXPECT_EQ(writer->Write(data.data(), static_cast<int32_t>(data.size())), 0);
        }
        return writer;
    }

    // No value means the file did not open; an empty string means it opened and held nothing.
    std::optional<std::string> Contents(const std::string& path)
    {
        QuellarPtr<ReadStreamInterface> reader;
        fs_->Open(reader, S(path).get(), 0);
        if (!reader)
            return std::nullopt;
        return ReadAll(*reader);
    }

    std::string root_;
    std::optional<ScopedEnvironment> dataDir_;
    QuellarPtr<FileSystemInterface> fs_;
};

TEST_F(NativeFSTest, ApplicationFolderAndModuleName)
{
    // The split falls after the last slash, which stays with the folder. Without a slash the
    // folder is empty and the whole text is the name.
    EXPECT_EQ(NativeFS::ModuleFolderOf(u"/opt/q/quellartv"), u"/opt/q/");
    EXPECT_EQ(NativeFS::ModuleNameOf(u"/opt/q/quellartv"), u"quellartv");
    EXPECT_EQ(NativeFS::ModuleFolderOf(u"quellartv"), u"");
    EXPECT_EQ(NativeFS::ModuleNameOf(u"quellartv"), u"quellartv");

    const auto path = Fs<ApplicationPathInterface>();
    UStringPtr text;
    EXPECT_EQ(Bytes(path->GetModuleFileName(text).get()), "platform_tests");
    {
        // The folder is given without a final slash and comes back with one. The program files
        // folder is its parent, so "/tmp/x" leads to "/tmp/".
        ScopedEnvironment app("QUELLAR_APP_DIR", "/tmp/x");
        EXPECT_EQ(Bytes(path->GetApplicationFolder(text).get()), "/tmp/x/");
        EXPECT_EQ(Bytes(Fs<SystemFoldersInterface>()->GetProgramFilesFolder(text).get()), "/tmp/");
    }
    // Leaving the scope above may have restored a value from outside, so the variable is removed
    // outright to reach the fallback: the folder of the running executable.
    unsetenv("QUELLAR_APP_DIR");
    EXPECT_EQ(Bytes(path->GetApplicationFolder(text).get()),
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/");
    {
        ScopedEnvironment temp("TMPDIR", root_ + "tmp");
        EXPECT_EQ(Bytes(Fs<SpecialFoldersInterface>()->GetTempFolder(text).get()), root_ + "tmp/");
    }
    EXPECT_EQ(Bytes(Fs<SystemFoldersInterface>()->GetWindowsFolder(text).get()), "/etc/");
}

TEST_F(NativeFSTest, TemporaryNamesAreNewEmptyPrivateFiles)
{
    ScopedEnvironment temp("TMPDIR", root_ + "tmp");
    const auto path = Fs<ApplicationPathInterface>();
    UStringPtr first;
    UStringPtr second;
    // The call creates the file as well as choosing its name, which is why two calls in a row
    // cannot return the same one.
    ASSERT_TRUE(path->CreateTempFileName(first, 0));
    ASSERT_TRUE(path->CreateTempFileName(second, 0));
    EXPECT_NE(Bytes(first.get()), Bytes(second.get()));
    for (const UStringPtr& name : {first, second}) {
        const std::filesystem::path file(Bytes(name.get()));
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(std::filesystem::file_size(file), 0u);
        EXPECT_TRUE(file.filename().string().starts_with("cre_"));
        EXPECT_EQ(file.parent_path().string() + "/", root_ + "tmp/");
        // Owner access alone, since the shared temporary folder may be readable by other users.
        EXPECT_EQ(ModeOf(file.string()), 0600u);
    }
    UStringPtr folder;
    ASSERT_TRUE(path->CreateTempFolder(folder, 0));
    EXPECT_TRUE(std::filesystem::is_directory(Bytes(folder.get())));
}

TEST_F(NativeFSTest, ManagesFilesAndFolders)
{
    const auto management = Fs<FileManagementInterface>();
    const std::string file = root_ + "a.txt";
    std::ofstream(file) << "a";
    QuellarPtr<EnumeratorInterface> listing;
    // A regular file is not a folder to list, and a missing folder fails in the same way.
    EXPECT_FALSE(Fs<DirectoryEnumInterface>()->Enumerate(listing, S(file).get(), nullptr));
    EXPECT_FALSE(Fs<DirectoryEnumInterface>()->Enumerate(listing, S(root_ + "missing/").get(), nullptr));
    EXPECT_EQ(management->MoveFile(S(file).get(), nullptr), Result::InvalidArgument);

    const std::string other = root_ + "b.txt";
    std::ofstream(other) << "bb";
    // Taken before the move. Finding the same inode under the new name shows that the file was
    // renamed over the existing b.txt and not copied into it.
    const ino_t moved = InodeOf(file);
    EXPECT_EQ(management->MoveFile(S(file).get(), S(other).get()), 0);
    EXPECT_EQ(InodeOf(other), moved);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Only the last part of a path is created: "missing" does not exist, so "child" fails.
    EXPECT_EQ(management->CreateDirectory(S(root_ + "missing/child/").get()), Result::Failed);
    EXPECT_EQ(management->CreateDirectory(S(root_ + "made").get()), 0);
    EXPECT_EQ(ModeOf(root_ + "made"), 0700u);
    // A folder that already exists counts as success, with or without the final slash, but a
    // regular file of that name does not.
    EXPECT_EQ(management->CreateDirectory(S(root_ + "made/").get()), 0);
    EXPECT_EQ(management->CreateDirectory(S(other).get()), Result::Failed);
    EXPECT_EQ(management->RemoveDirectory(S(root_ + "made").get()), 0);
    EXPECT_EQ(management->DeleteFile(S(other).get()), 0);
    // Deleting is not repeatable: the second call finds nothing and reports failure.
    EXPECT_EQ(management->DeleteFile(S(other).get()), Result::Failed);
    EXPECT_EQ(management->CreateDirectory(nullptr), Result::Failed);
    // A 0 unit would cut the name short: refused.
    EXPECT_EQ(management->DeleteFile(MakeUString(std::u16string(u"/tmp/x\0y", 8)).get()), Result::Failed);
}

TEST_F(NativeFSTest, NewFilesArePrivateAndWriteThroughUsesDataSync)
{
    const std::string file = root_ + "secret.xml";
    auto writer = CreateFile(file, "cookie");
    ASSERT_TRUE(writer);
    EXPECT_EQ(ModeOf(file), 0600u);

    QuellarPtr<WriteStreamInterface> synced;
    Fs<FileCreateInterface>()->Create(synced, S(root_ + "synced").get(), 8);
    ASSERT_TRUE(synced);
    // The cast to the concrete class is needed to reach the raw descriptor, which the next lines
    // look up in the process's own table.
    const int fd = static_cast<QuellarFileWriter*>(QueryAs<QuellarFileWriterInterface>(synced).get())->descriptor();
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    unsigned flags = 0;
    while (std::getline(info, line)) {
        // The kernel prints the open flags in octal, hence base 8; the 6 skips the characters of
        // "flags:", and `stoul` passes over the blank that follows.
        if (line.starts_with("flags:"))
            flags = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    EXPECT_NE(flags & O_DSYNC, 0u);
}

TEST_F(NativeFSTest, DeviceRootFilesLandInTheDataFolder)
{
    const std::string data = root_ + "data/";
    // A single name directly below the root, written with either separator, is redirected to the
    // QuellarTV folder under the data folder. The real root must stay untouched, which the check
    // on "/QuellarTV_DeviceClass" confirms.
    auto writer = CreateFile("\\QuellarTV_DeviceClass", "class 3");
    ASSERT_TRUE(writer);
    // Dropping the writer closes the file before its contents are checked.
    writer = nullptr;
    EXPECT_TRUE(std::filesystem::exists(data + "QuellarTV/QuellarTV_DeviceClass"));
    // The test did not create this folder; the writer did, and with owner access only.
    EXPECT_EQ(ModeOf(data + "QuellarTV"), 0700u);
    EXPECT_FALSE(std::filesystem::exists("/QuellarTV_DeviceClass"));
    EXPECT_EQ(Contents("\\QuellarTV_DeviceClass"), "class 3");
    EXPECT_EQ(Contents("/QuellarTV_DeviceClass"), "class 3");
}

TEST_F(NativeFSTest, OpensFilesWithoutRegardToCase)
{
    std::filesystem::create_directories(root_ + "skin");
    std::ofstream(root_ + "skin/a.txt") << "lower";
    // Both the folder and the file name differ in case from what is on disk, so each part of the
    // path has to be matched, not just the last.
    EXPECT_EQ(Contents(root_ + "Skin/A.TXT"), "lower");
    EXPECT_EQ(Contents(root_ + "Skin\\a.txt"), "lower");
    // Now "a.txt" and "A.txt" both exist and the name asked for equals neither. 'A' is 0x41 and
    // 'a' is 0x61, so "A.txt" wins.
    std::ofstream(root_ + "skin/A.txt") << "upper";
    // Several match: the lowest name in byte order.
    EXPECT_EQ(Contents(root_ + "SKIN/a.TXT"), "upper");
    EXPECT_EQ(Contents(root_ + "skin/b.txt"), std::nullopt);
    // A folder matches by name but does not open as a stream.
    EXPECT_EQ(Contents(root_ + "skin"), std::nullopt);
}

TEST_F(NativeFSTest, EnumerationListsAnyFileNameThatOpensAgain)
{
    // The literal is split because a hexadecimal escape takes every hex digit after it: joined,
    // the 'e' would become part of the number. The byte 0xFF never occurs in valid UTF-8, so this
    // name cannot be treated as such.
    const std::string odd = root_ + "list/n\xff" "e.bin";
    std::filesystem::create_directories(root_ + "list/sub");
    std::ofstream(odd) << "odd";
    std::ofstream(root_ + "list/.hidden") << "h";
    std::ofstream(root_ + "list/plain") << "p";
    QuellarPtr<EnumeratorInterface> listing;
    ASSERT_TRUE(Fs<DirectoryEnumInterface>()->Enumerate(listing, S(root_ + "list").get(), nullptr));
    struct Seen {
        bool folder;
        int32_t attributes;
        int64_t size;
    };
    std::vector<std::pair<std::string, Seen>> seen;
    // The second pass uses the same enumerator without a reset and must find the same four
    // entries: sub, .hidden, plain and the odd name. The folder's own "." and ".." are not among
    // them.
    for (int pass = 0; pass < 2; ++pass) {
        seen.clear();
        while (listing->MoveNext()) {
            InterfaceView* current = nullptr;
            const auto entry = QueryAs<DirectoryEntryInterface>(listing->Current(current));
            ASSERT_TRUE(entry);
            UStringPtr url;
            entry->GetURL(url);
            seen.emplace_back(Bytes(url.get()), Seen { entry->IsFolder() != 0, entry->GetAttributes(), entry->GetSize() });
        }
        // After the end the next MoveNext starts over.
        ASSERT_EQ(seen.size(), 4u);
    }
    std::optional<std::string> oddUrl;
    for (const auto& [url, entry] : seen) {
        if (url == root_ + "list/sub") {
            EXPECT_TRUE(entry.folder);
        } else if (url == root_ + "list/.hidden") {
            // The leading dot is reported as attribute 2.
            EXPECT_EQ(entry.attributes, 2);
        } else if (url == root_ + "list/plain") {
            EXPECT_EQ(entry.size, 1);
        }
        // An odd name that was changed on the way would match nothing here and leave `oddUrl`
        // empty, so the assertion after the loop would stop the test.
        if (url == odd)
            oddUrl = url;
    }
    ASSERT_TRUE(oddUrl);
    EXPECT_EQ(Contents(*oddUrl), "odd");

    // The folder is accepted with a final slash too. The pattern leaves one match, the odd name,
    // since neither plain, .hidden nor sub ends in ".bin".
    ASSERT_TRUE(Fs<DirectoryEnumInterface>()->Enumerate(listing, S(root_ + "list/").get(), S(std::string("*.bin")).get()));
    int count = 0;
    while (listing->MoveNext())
        ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(NativeFSTest, EnumeratedLinksAreWhatTheyPointTo)
{
    std::filesystem::create_directories(root_ + "links/sub");
    std::ofstream(root_ + "links/plain") << "p";
    // Relative targets are resolved from the folder that holds the link, so "sub" means links/sub.
    std::filesystem::create_directory_symlink("sub", root_ + "links/to-sub");
    std::filesystem::create_symlink("plain", root_ + "links/to-plain");
    // A link without a target must still be listed, as something that is not a folder.
    std::filesystem::create_symlink("missing", root_ + "links/dangling");
    QuellarPtr<EnumeratorInterface> listing;
    ASSERT_TRUE(Fs<DirectoryEnumInterface>()->Enumerate(listing, S(root_ + "links").get(), nullptr));
    std::map<std::string, bool> folders;
    while (listing->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto entry = QueryAs<DirectoryEntryInterface>(listing->Current(current));
        ASSERT_TRUE(entry);
        UStringPtr url;
        entry->GetURL(url);
        // `root_` ends with a slash, so cutting its length leaves "links/..." in the key. The map
        // also sorts the names, which makes the comparison independent of the order of listing.
        folders[Bytes(url.get()).substr(root_.size())] = entry->IsFolder() != 0;
    }
    EXPECT_EQ(folders, (std::map<std::string, bool> { { "links/dangling", false }, { "links/plain", false },
                           { "links/sub", true }, { "links/to-plain", false }, { "links/to-sub", true } }));
}

TEST_F(NativeFSTest, WatcherReportsAChangeOnce)
{
    QuellarPtr<ChangeWatcherInterface> watcher;
    Fs<FileManagementInterface>()->WatchChanges(watcher, S(root_).get(), 1 | 8);
    ASSERT_TRUE(watcher);
    QuellarPtr<QuellarSmartArray> token;
    // A new watcher starts from the present state, so files made earlier do not count as changes.
    EXPECT_FALSE(watcher->CheckChanged(token));
    std::ofstream(root_ + "new.txt") << "x";
    EXPECT_TRUE(watcher->CheckChanged(token));
    // The check above used up the change, and nothing has happened since.
    EXPECT_FALSE(watcher->CheckChanged(token));
    EXPECT_FALSE(Fs<FileManagementInterface>()->WatchChanges(watcher, S(root_ + "missing").get(), 1));
}

// Adds nothing to the fixture; the separate name just groups the stream tests.
class FileStreamsTest : public NativeFSTest {
};

TEST_F(FileStreamsTest, ReaderAtTheEndAndSeekingAroundTheSize)
{
    const std::string file = root_ + "r.bin";
    std::ofstream(file) << "0123456789";
    QuellarPtr<ReadStreamInterface> stream;
    fs_->Open(stream, S(file).get(), 0);
    const auto reader = QueryAs<QuellarFileReaderInterface>(stream);
    const auto seekable = QueryAs<SeekableStreamInterface>(stream);
    ASSERT_TRUE(reader && seekable);
    char buffer[16];
    int32_t count = -1;
    // Asking for 16 bytes of a 10-byte file succeeds with a count of 10. Only the next read, which
    // starts at the end, returns EndOfData with a count of 0.
    EXPECT_EQ(reader->Read(buffer, 16, &count), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(reader->Read(buffer, 16, &count), Result::EndOfData);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader->GetPosition(), 10);
    // The position just behind the last byte is valid; one further is not.
    EXPECT_EQ(seekable->Seek(10), 0);
    EXPECT_EQ(seekable->Seek(11), Result::Failed);
    // Six seconds exceed the five for which the size is kept, so the second refusal cannot rest on
    // an old size.
    clock.Advance(6000);
    EXPECT_EQ(seekable->Seek(11), Result::Failed);
    // Four bytes from offset 2. This leaves the position at 10, as the steps below depend on it.
    EXPECT_EQ(reader->ReadAt(buffer, 4, 2), 0);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    // Bytes 8 to 11 would pass the end at 10, and ReadAt refuses instead of returning the two that
    // exist.
    EXPECT_EQ(reader->ReadAt(buffer, 4, 8), Result::Failed);
    // From 10, going back 20 would land before the start and is refused without moving. Going back
    // 4 gives 6, and the skip of 3 below gives 9.
    EXPECT_EQ(reader->SeekBack(20), Result::Failed);
    EXPECT_EQ(reader->SeekBack(4), 0);
    EXPECT_EQ(reader->Read(nullptr, 3, &count), 0); // skips
    EXPECT_EQ(seekable->GetPosition(), 9);

    // The origin is an object of no fixed type; for a file it can be queried as the string of the
    // path it was opened with.
    QuellarPtr<> origin;
    QueryAs<StreamOriginInterface>(stream)->GetOrigin(origin);
    EXPECT_EQ(Bytes(QueryAs<QuellarUString>(origin).get()), file);
}

TEST_F(FileStreamsTest, ReaderReopensWhenItsDescriptorGoesBad)
{
    const std::string file = root_ + "card.bin";
    std::ofstream(file) << "abcdef";
    QuellarPtr<ReadStreamInterface> stream;
    fs_->Open(stream, S(file).get(), 0);
    auto* reader = static_cast<QuellarFileReader*>(QueryAs<QuellarFileReaderInterface>(stream).get());
    ASSERT_TRUE(reader);
    char buffer[3];
    int32_t count = 0;
    ASSERT_EQ(reader->Read(buffer, 3, &count), 0);
    // The card was pulled: the descriptor no longer names the file.
    close(reader->descriptor());
    // The reader opens the file again by name and continues at its own position 3, so the caller
    // receives "def" and never learns of the failure.
    EXPECT_EQ(reader->Read(buffer, 3, &count), 0);
    EXPECT_EQ(std::string(buffer, 3), "def");
    EXPECT_EQ(reader->GetPosition(), 6);
}

TEST_F(FileStreamsTest, ReaderKeepsTheSizeForFiveSecondsUnlessASeekNeedsMore)
{
    const std::string file = root_ + "grow.bin";
    std::ofstream(file) << "12345";
    QuellarPtr<ReadStreamInterface> stream;
    fs_->Open(stream, S(file).get(), 0);
    const auto seekable = QueryAs<SeekableStreamInterface>(stream);
    ASSERT_TRUE(seekable);
    EXPECT_EQ(seekable->GetSize(), 5);
    std::ofstream(file, std::ios::app) << "67890";
    // The clock counts milliseconds. At 4000 the kept size of 5 still holds although the file has
    // 10 bytes; the next 1000 complete the five seconds and the size is read again.
    clock.Advance(4000);
    EXPECT_EQ(seekable->GetSize(), 5);
    clock.Advance(1000);
    EXPECT_EQ(seekable->GetSize(), 10);

    std::ofstream(file, std::ios::app) << "abc";
    EXPECT_EQ(seekable->GetSize(), 10);
    EXPECT_EQ(seekable->Seek(12), 0); // beyond the cached size: read afresh at once
    // The seek to 12 renewed the kept size to 10 + 3, with no time having passed.
    EXPECT_EQ(seekable->GetSize(), 13);
}

TEST_F(FileStreamsTest, WriterAppendsUnlessToldToEmpty)
{
    const std::string file = root_ + "w.txt";
    std::ofstream(file) << "old";
    // The returned writer is a temporary, so it is gone before the next line reads the file.
    CreateFile(file, "+new", 0);
    EXPECT_EQ(Contents(file), "old+new");
    CreateFile(file, "fresh", 1);
    EXPECT_EQ(Contents(file), "fresh");
    EXPECT_FALSE(CreateFile(root_ + "none.txt", "", 2)); // truncating needs an existing file
    EXPECT_FALSE(std::filesystem::exists(root_ + "none.txt"));

    auto writer = QueryAs<QuellarFileWriterInterface>(CreateFile(file, "", 0));
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Write(nullptr, 3), Result::Failed);
    // Two bytes at offset 1 turn "fresh" into "fXYsh". Cutting to 4 then gives "fXYs", which the
    // last check reads back.
    EXPECT_EQ(writer->WriteAt("XY", 2, 1), 0);
    EXPECT_EQ(writer->SetLength(4), 0);
    EXPECT_EQ(writer->SetLength(-1), Result::Refused);
    EXPECT_EQ(QueryAs<SeekableStreamInterface>(writer)->GetSize(), 4);
    writer = nullptr;
    EXPECT_EQ(Contents(file), "fXYs");
}

TEST_F(FileStreamsTest, FileInformationAndLocks)
{
    const std::string file = root_ + "info.bin";
    std::ofstream(file) << "1234567";
    auto info = Create<QuellarFileInfoInterface>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Load(S(file).get()), 0);
    // 1 says that information is already present, against 0 for a load that has just been done.
    EXPECT_EQ(info->Load(S(file).get()), 1);
    auto* object = static_cast<QuellarFileInfo*>(info.get());
    EXPECT_EQ(object->size(), 7);
    // FILETIME of a file written now lies after 2020-01-01 (132,223,104,000,000,000).
    EXPECT_GT(object->lastWriteTime(), 132'223'104'000'000'000ull);
    EXPECT_GE(object->lastWriteTime(), object->creationTime());
    EXPECT_EQ(info->Load(S(root_ + "missing").get()), QuellarFileInfo::kUnreadable);
    EXPECT_EQ(info->Load(S(file).get()), 0); // the failed load cleared the record
    EXPECT_EQ(QueryAs<FileInfoRecordInterface>(info)->Exchange(nullptr, nullptr), 0);

    auto utils = Create<QuellarFileUtilsInterface>();
    QuellarPtr<FileLockInterface> held;
    // The result tells whether the lock was opened; a missing file and a null name both give a
    // false result.
    EXPECT_TRUE(utils->OpenLock(held, S(file).get()));
    EXPECT_FALSE(utils->OpenLock(held, S(root_ + "missing").get()));
    EXPECT_FALSE(utils->OpenLock(held, nullptr));
}

// One keyed value of a per-file information record.
class FileInfoValue final
    : public ObjectBase
    , public FileInfoValueInterface {
public:
    FileInfoValue(int32_t key, uint32_t value)
        : FileInfoValueInterface(ownRefBlock())
        , key_(key)
        , value_(value)
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Answers to its own interface and to the general one; any other request gets null.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FileInfoValueInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    int32_t GetKey() override { return key_; }
    uint32_t GetValue() override { return value_; }

private:
    int32_t key_;
    uint32_t value_;
};

// Offers one record and asks for none in return. The local pointer holds the record until the call
// is over.
ResultCode Exchange(QuellarFileInfoInterface& info, int32_t key, uint32_t value)
{
    const QuellarPtr<FileInfoValueInterface> record(new FileInfoValue(key, value));
    return QueryAs<FileInfoRecordInterface>(&info)->Exchange(record.get(), nullptr);
}

TEST_F(FileStreamsTest, ExchangeStoresARecordsValueInTheFieldItsKeyNames)
{
    // The three values expected after one more record, with the given key, has replaced a half of
    // one of them.
    struct Case {
        int32_t key;
        uint64_t size;
        uint64_t creation;
        uint64_t lastWrite;
    };
    constexpr uint32_t kValue = 0xA1B2C3D4;
    // Even keys name the upper 32 bits and odd keys the lower: 0 and 1 for the size, 2 and 3 for
    // the creation time, 4 and 5 for the last write. For key 3 the creation time goes from
    // 0x3'00000004 to 0x3'A1B2C3D4. Keys 6 and -1 change nothing.
    const Case cases[] = {
        { 0, 0xA1B2C3D4'00000002, 0x00000003'00000004, 0x00000005'00000006 },
        { 1, 0x00000001'A1B2C3D4, 0x00000003'00000004, 0x00000005'00000006 },
        { 2, 0x00000001'00000002, 0xA1B2C3D4'00000004, 0x00000005'00000006 },
        { 3, 0x00000001'00000002, 0x00000003'A1B2C3D4, 0x00000005'00000006 },
        { 4, 0x00000001'00000002, 0x00000003'00000004, 0xA1B2C3D4'00000006 },
        { 5, 0x00000001'00000002, 0x00000003'00000004, 0x00000005'A1B2C3D4 },
        { 6, 0x00000001'00000002, 0x00000003'00000004, 0x00000005'00000006 },
        { -1, 0x00000001'00000002, 0x00000003'00000004, 0x00000005'00000006 },
    };
    const std::string file = root_ + "exchanged.bin";
    std::ofstream(file) << "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto info = Create<QuellarFileInfoInterface>();
        ASSERT_TRUE(info);
        // Key k gets k + 1: the size 0x1'00000002, the creation time 0x3'00000004 and so on.
        for (int32_t key = 0; key < 6; ++key)
            ASSERT_EQ(Exchange(*info, key, static_cast<uint32_t>(key + 1)), 0);
        // Unknown keys also return 0, so only the fields below show that the value was ignored.
        EXPECT_EQ(Exchange(*info, c.key, kValue), 0);
        auto* object = static_cast<QuellarFileInfo*>(info.get());
        EXPECT_EQ(static_cast<uint64_t>(object->size()), c.size);
        EXPECT_EQ(object->creationTime(), c.creation);
        EXPECT_EQ(object->lastWriteTime(), c.lastWrite);
    }
    // A record of any key counts as loaded information; something that is no keyed value is refused.
    auto fresh = Create<QuellarFileInfoInterface>();
    EXPECT_EQ(Exchange(*fresh, 6, 0), 0);
    EXPECT_EQ(fresh->Load(S(file).get()), 1);
    // The information object itself is passed as the record; it cannot be queried as a keyed
    // value.
    EXPECT_EQ(QueryAs<FileInfoRecordInterface>(fresh)->Exchange(fresh.get(), nullptr), Result::InvalidArgument);
}

} // namespace
