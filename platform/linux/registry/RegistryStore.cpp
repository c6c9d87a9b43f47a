/*
 * Loads a root's hive on first use and writes it back by replacing the file whole. Changes made
 * through the reference that Hive returns reach the disk only when the caller calls Save. Load
 * keeps the raw bytes of a file with lines that did not parse, and Save puts them aside before it
 * replaces that file.
 */
#include "platform/linux/registry/RegistryStore.h"

#include "kernel/log/KernelLog.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/FileDescriptor.h"
#include "platform/linux/fs/HostFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellar::host {

namespace {

// The whole file, or null when it cannot be read; `tooLarge` when it exceeds the limit.
std::optional<std::string> ReadFile(const std::string& path, size_t limit, bool& tooLarge)
{
    tooLarge = false;
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    std::string bytes;
    char buffer[8192];
    while (true) {
        const ssize_t count = read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return bytes;
        // Tested before the append, so `bytes` never grows past the limit.
        if (bytes.size() + static_cast<size_t>(count) > limit) {
            tooLarge = true;
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
}

// write may take fewer bytes than offered, so the rest is offered again until none is left.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

// Replaces `path` in one step with a file holding `bytes`, mode 0600.
bool ReplaceFile(const std::string& path, std::string_view bytes)
{
    // In the target's own folder, since rename cannot cross file systems; mkostemp fills in the
    // X's in place.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        return false;
    // Flushed before the rename, so the final name is not given to data still waiting to be
    // written.
    const bool written = WriteAll(file.get(), bytes) && fsync(file.get()) == 0;
    file.Reset();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

RegistryStore::RegistryStore(std::string folder)
    : folder_(std::move(folder))
{
}

std::string RegistryStore::DefaultFolder()
{
    return ApplicationDataFolder() + "QuellarTV/registry/";
}

std::string RegistryStore::PathOf(size_t root) const
{
    return folder_ + EncodeCodePage0(kRootNames[root]) + ".reg";
}

// Load fills the hive on every path, a missing file giving an empty one, so the dereference holds.
// `root` indexes kRootNames and must be below 3.
RegistryHive& RegistryStore::Hive(size_t root)
{
    if (!roots_[root].hive)
        Load(root);
    return *roots_[root].hive;
}

void RegistryStore::Load(size_t root)
{
    bool tooLarge = false;
    std::optional<std::string> bytes = ReadFile(PathOf(root), kLargestHiveBytes, tooLarge);
    size_t skipped = 0;
    roots_[root].hive = bytes && !tooLarge ? RegistryHive::Parse(*bytes, skipped) : RegistryHive();
    if (skipped == 0 && !tooLarge)
        return;
    const std::u16string line = u"Registry: " + std::u16string(kRootNames[root])
        + (tooLarge ? u".reg is too large and was not read" : u".reg has lines that do not parse; they were skipped");
    LogLine(line.c_str());
    roots_[root].damaged = std::move(bytes);
}

bool RegistryStore::EnsureFolders() const
{
    // The store's folder and its parent (QuellarTV/) are the ones this store may have to make.
    const std::string parent = folder_.substr(0, folder_.find_last_of('/', folder_.size() - 2) + 1);
    // Parent first, as mkdir makes one level. For "reg/" the parent is empty and passed over.
    for (const std::string& folder : {parent, folder_}) {
        if (folder.empty())
            continue;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool RegistryStore::Save(size_t root)
{
    Root& entry = roots_[root];
    if (!entry.hive || !EnsureFolders())
        return false;
    const std::string path = PathOf(root);
    // If the copy fails, the save ends with the hive file untouched and the bytes kept for the
    // next try; once it succeeds they are dropped, so later saves copy nothing.
    if (entry.damaged) {
        if (!ReplaceFile(path + ".damaged", *entry.damaged))
            return false;
        entry.damaged.reset();
    }
    return ReplaceFile(path, entry.hive->Format());
}

} // namespace quellar::host
