// Resource paths ("resource://<name>.<type word>") looked up in a table of resource files.
//
// Input: lines of UTF-8. The first is the path after "resource://" (a query included); the others
// are the file names of the table, each file holding its own line number as its one byte.
//
// Every file of the table must be found by its own name, and a path must open exactly the first
// file whose name has the same key (type, number, or name when there is no number).

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/ResourceFS.h"
#include "platform/linux/fs/ResourceTable.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quellar;
using namespace quellar::host;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool SameKey(const ResourceKey& a, const ResourceKey& b)
{
    return a.type == b.type && a.id == b.id && (a.id || a.name == b.name);
}

// The model of a look-up: the line number of the first file whose name has the key, or 0.
uint8_t FirstWithKey(std::span<const ResourceFile> table, const ResourceKey& key)
{
    for (const ResourceFile& file : table) {
        const std::u16string name = DecodeUtf8(file.fileName);
        if (SameKey(ResourceKeyOf(name), key))
            return file.bytes[0];
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    static const std::vector<uint8_t> lineNumbers = [] {
        std::vector<uint8_t> made(256);
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<uint8_t>(i);
        return made;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<ResourceFile> table;
    for (size_t i = 1; i < lines.size() && i < lineNumbers.size(); ++i)
        table.push_back(ResourceFile {lines[i], std::span(lineNumbers).subspan(i, 1)});

    for (const ResourceFile& file : table) {
        const std::u16string name = DecodeUtf8(file.fileName);
        const ResourceKey key = ResourceKeyOf(name);
        Check(key.name.data() == name.data() && key.name.size() <= name.size());
        const ResourceFile* found = FindResource(table, key);
        Check(found && found->bytes[0] == FirstWithKey(table, key));
    }

    const std::u16string url = u"resource://" + DecodeUtf8(lines[0]);
    std::u16string_view path = std::u16string_view(url).substr(11);
    path = path.substr(0, path.find(u'?'));
    const uint8_t expected = FirstWithKey(table, ResourceKeyOf(path));
    QuellarPtr<ReadStreamInterface> stream;
    ResourceFS::OpenIn(stream, table, MakeUString(url).get());
    Check(static_cast<bool>(stream) == (expected != 0));
    if (stream) {
        uint8_t byte = 0;
        int32_t count = 0;
        Check(stream->Read(&byte, 1, &count) >= 0 && count == 1 && byte == expected);
    }
    return 0;
}
