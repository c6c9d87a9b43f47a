// Paths of the "registry://" file system: a script of operations on a fresh registry whose hives
// live in this process's own folder.
//
// Input: pieces separated by zero bytes. A piece's first byte picks the operation, the rest is its
// URL (UTF-8); a write takes the next piece as the value's bytes.
//   0 Accepts  1 Open  2 Create and write  3 CreateDirectory  4 RemoveDirectory  5 DeleteFile
//   6 Enumerate
// A value written must read back at once as written (a string value without the terminating zero
// the store adds). At the end a second registry reads the hive files again, and every URL of the
// script must open and list there as it does in the first: the files hold what was stored.

#include "fuzz/FuzzServices.h"
#include "fuzz/platform/FuzzDataFolder.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/RegistryFS.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quellar;
using Bytes = std::vector<uint8_t>;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A registry of its own, not the services object's shared one, so that every input starts from
// no hive files at all.
class FreshRegistry {
public:
    FreshRegistry()
        : held_(static_cast<FileSystemDriverInterface*>(new RegistryFS))
    {
    }
    RegistryFS& operator*() const { return *static_cast<RegistryFS*>(held_.get()); }
    RegistryFS* operator->() const { return static_cast<RegistryFS*>(held_.get()); }

private:
    QuellarPtr<FileSystemDriverInterface> held_;
};

std::optional<Bytes> Read(RegistryFS& registry, const QuellarUString* url)
{
    QuellarPtr<ReadStreamInterface> stream;
    registry.Open(stream, url, 0);
    if (!stream)
        return std::nullopt;
    Bytes bytes;
    uint8_t chunk[256];
    int32_t count = 0;
    while (stream->Read(chunk, sizeof chunk, &count) >= 0 && count > 0)
        bytes.insert(bytes.end(), chunk, chunk + count);
    return bytes;
}

std::optional<std::vector<std::pair<std::u16string, int32_t>>> List(RegistryFS& registry, const QuellarUString* url)
{
    QuellarPtr<EnumeratorInterface> walk;
    registry.Enumerate(walk, url, nullptr);
    if (!walk)
        return std::nullopt;
    std::vector<std::pair<std::u16string, int32_t>> entries;
    while (walk->MoveNext() == 1 && entries.size() < 10000) {
        InterfaceView* current = nullptr;
        const QuellarPtr<DirectoryEntryInterface> entry = QueryAs<DirectoryEntryInterface>(walk->Current(current));
        Check(static_cast<bool>(entry));
        UStringPtr text;
        entry->GetURL(text);
        Check(registry.Accepts(text.get()) == Result::Ok);
        entries.emplace_back(TextOf(text.get()), entry->IsFolder());
    }
    return entries;
}

// What a value written with `bytes` reads back as.
Bytes AsStored(const UStringPtr& url, Bytes bytes)
{
    const std::u16string_view text = TextOf(url.get());
    const size_t dot = text.rfind(u'.');
    const bool string = dot != std::u16string_view::npos
        && RegistryFS::TypeOfExtension(text.substr(dot)) == RegistryFS::kTypeString;
    if (string && bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
        bytes.resize(bytes.size() - 2);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string registryFolder = [] {
        setenv("QUELLAR_DATA_DIR", quellar::fuzzing::FuzzDataFolder().c_str(), 1);
        return quellar::fuzzing::FuzzDataFolder() + "QuellarTV/registry/";
    }();
    quellar::fuzzing::EnsureServices();
    std::filesystem::remove_all(registryFolder);

    std::vector<std::string_view> pieces;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    const FreshRegistry registry;
    std::vector<UStringPtr> urls;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty())
            continue;
        const UStringPtr url = MakeUString(DecodeUtf8(pieces[i].substr(1)));
        urls.push_back(url);
        switch (static_cast<uint8_t>(pieces[i][0]) % 7) {
        case 0:
            Check(registry->Accepts(url.get()) == Result::Ok || registry->Accepts(url.get()) == Result::NotThisDriver);
            break;
        case 1:
            Read(*registry, url.get());
            break;
        case 2: {
            const std::string_view value = i + 1 < pieces.size() ? pieces[++i] : std::string_view();
            const Bytes bytes(value.begin(), value.end());
            QuellarPtr<WriteStreamInterface> writer;
            registry->Create(writer, url.get(), 3);
            if (!writer)
                break;
            Check(writer->Write(bytes.data(), static_cast<int32_t>(bytes.size())) == Result::Ok);
            if (QueryAs<FlushInterface>(writer)->Flush() == Result::Ok)
                Check(Read(*registry, url.get()) == AsStored(url, bytes));
            break;
        }
        case 3:
            registry->CreateDirectory(url.get());
            break;
        case 4:
            registry->RemoveDirectory(url.get());
            break;
        case 5:
            registry->DeleteFile(url.get());
            break;
        default:
            List(*registry, url.get());
            break;
        }
    }

    const FreshRegistry reread;
    for (const UStringPtr& url : urls) {
        Check(Read(*registry, url.get()) == Read(*reread, url.get()));
        Check(List(*registry, url.get()) == List(*reread, url.get()));
    }
    return 0;
}
