/*
 * Finds a resource by parsing both the requested path and each table file name into the same kind
 * of key and comparing the two. Lookup is a linear scan that decodes the names anew each time and
 * keeps no state.
 */
#include "platform/linux/fs/ResourceTable.h"

#include "kernel/text/CodePage.h"

#include <string>

namespace quellar::host {

namespace {

struct TypeWord {
    std::u16string_view word;
    uint32_t type;
};

constexpr TypeWord kTypeWords[] = {
    {u"bmp", 2},
    {u"string", 6},
    {u"menu", 4},
    {u"icon", 3},
    {u"dialog", 5},
    {u"cursor", 1},
    {u"bin", kResourceRawData},
};

// Ten digits at most fit the 64-bit sum, so only the final range check is needed: "i4294967295" is
// a number, "i4294967296" stays a name. Leading zeros are allowed, so "i007" equals "i7".
std::optional<uint32_t> NumberOf(std::u16string_view name)
{
    if (name.size() < 2 || name.front() != u'i' || name.size() > 11)
        return std::nullopt;
    uint64_t value = 0;
    for (const char16_t unit : name.substr(1)) {
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(unit - u'0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

// The key's name is a view into path, so path must outlive the key.
ResourceKey ResourceKeyOf(std::u16string_view path)
{
    const size_t dot = path.rfind(u'.');
    if (dot != std::u16string_view::npos) {
        const std::u16string_view word = path.substr(dot + 1);
        for (const TypeWord& row : kTypeWords) {
            if (row.word == word) {
                const std::u16string_view name = path.substr(0, dot);
                return ResourceKey {row.type, NumberOf(name), name};
            }
        }
    }
    return ResourceKey {kResourceRawData, NumberOf(path), path};
}

const ResourceFile* FindResource(std::span<const ResourceFile> table, const ResourceKey& key)
{
    for (const ResourceFile& file : table) {
        // Kept in a local because entry.name points into it.
        const std::u16string fileName = DecodeUtf8(file.fileName);
        const ResourceKey entry = ResourceKeyOf(fileName);
        if (entry.type != key.type || entry.id != key.id)
            continue;
        // Equal numbers suffice, however they are spelled; names must match exactly.
        if (key.id || entry.name == key.name)
            return &file;
    }
    return nullptr;
}

} // namespace quellar::host
