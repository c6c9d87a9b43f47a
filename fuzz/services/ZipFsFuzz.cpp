// ZipFS on any bytes as an archive file: the bytes are written to an archive file in a folder of
// this process, the archive's entries are listed through the file system ("archive1.zip::"), and
// every member is opened by its "archive::member" URL and read to its end in pieces, again after
// a seek back to the start, and whole through a data buffer. The first member is opened once more
// by its name in capitals with "\" separators. Members named "*.zip" are opened as archives in
// turn, through the file system again ("archive1.zip::inner.zip::member"). The bank of opened
// archives is released after every input, so each one is loaded from its own bytes.

#include "fuzz/FuzzServices.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quellar;

// Inputs beyond this reach no new code: archives of the seeds' kind are a few KB.
constexpr size_t kLargestInput = 16 * 1024;
// Members and nesting an input may make the entry point walk.
constexpr int kMostMembers = 64;
constexpr int kDeepestArchive = 2;
// A member read is stopped here: a small archive may declare a member a thousand times its size.
constexpr int64_t kMostBytesRead = 4 << 20;

// The folder the archive file is written to, removed again when the process ends.
class ArchiveFolder {
public:
    ArchiveFolder()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("quellar-zipfs-fuzz-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ArchiveFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // A file name of its own for every input. Rewriting one file would cost a flush to disk on
    // file systems that guard replaced contents (ext4), slowing the run a hundredfold.
    std::filesystem::path NextFile() { return path_ / ("archive" + std::to_string(++files_) + ".zip"); }

private:
    std::filesystem::path path_;
    uint64_t files_ = 0;
};

void Drain(ReadStreamInterface& member, int32_t piece)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    int64_t total = 0;
    int32_t count = 0;
    while (total < kMostBytesRead && member.Read(buffer.data(), piece, &count) == 0)
        total += count;
}

void ReadMember(FileSystemInterface& files, const QuellarUString* url)
{
    QuellarPtr<ReadStreamInterface> member;
    if (!files.Open(member, url, 0))
        return;
    Drain(*member, 1000);
    const auto seekable = QueryAs<SeekableStreamInterface>(member);
    if (!seekable)
        return;
    seekable->Seek(0);
    Drain(*member, 65536);
    if (seekable->GetSize() > kMostBytesRead)
        return;
    QuellarPtr<ReadStreamInterface> again;
    const auto whole = Create<DataBufferInterface>();
    if (whole && files.Open(again, url, 0))
        whole->ReadAll(again.get());
}

void ReadArchive(FileSystemInterface& files, const std::u16string& archive, int depth, int& members)
{
    const auto folders = QueryAs<DirectoryEnumInterface>(&files);
    QuellarPtr<EnumeratorInterface> entries;
    if (!folders || !folders->Enumerate(entries, MakeUString(archive + u"::").get(), nullptr))
        return;
    while (entries->MoveNext() && members < kMostMembers) {
        InterfaceView* current = nullptr;
        const auto entry = QueryAs<DirectoryEntryInterface>(entries->Current(current));
        UStringPtr url;
        if (!entry || !entry->GetURL(url) || entry->IsFolder())
            continue;
        ++members;
        ReadMember(files, url.get());
        const std::u16string text(TextOf(url.get()));
        if (members == 1) {
            std::u16string other = text;
            for (size_t i = archive.size() + 2; i < other.size(); ++i) {
                if (other[i] == u'/')
                    other[i] = u'\\';
                else if (other[i] >= u'a' && other[i] <= u'z')
                    other[i] = static_cast<char16_t>(other[i] - u'a' + u'A');
            }
            ReadMember(files, MakeUString(other).get());
        }
        if (depth < kDeepestArchive && text.ends_with(u".zip"))
            ReadArchive(files, text, depth + 1, members);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLargestInput)
        return 0;
    quellar::fuzzing::EnsureServices();
    static ArchiveFolder folder;
    const std::filesystem::path file = folder.NextFile();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (const auto files = Create<FileSystemInterface>()) {
        const std::string path = file.string();
        int members = 0;
        ReadArchive(*files, std::u16string(path.begin(), path.end()), 0, members);
        if (const auto caches = QueryAs<CacheReleaseInterface>(files))
            caches->ReleaseCaches(0);
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return 0;
}
