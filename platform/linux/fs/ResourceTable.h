#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quellar::host {

// One resource built into the program: a file of platform/linux/resources/ named
// "<name>.<type word>", as a "resource://" URL would name it.
struct ResourceFile {
    std::string_view fileName;
    std::span<const uint8_t> bytes;
};

// What a resource path asks for: a resource type and either a number ("i107") or a name.
struct ResourceKey {
    uint32_t type = 0;
    std::optional<uint32_t> id;
    std::u16string_view name;
};

// Resource types.
constexpr uint32_t kResourceRawData = 10;

// The type word after the last '.' picks the type; an unknown word (or none) gives raw data named
// by the whole path. A name of 'i' and decimal digits is a number.
ResourceKey ResourceKeyOf(std::u16string_view path);
// The first file of the table that the key names, or null.
const ResourceFile* FindResource(std::span<const ResourceFile> table, const ResourceKey& key);
// The table generated from platform/linux/resources/ when the program is built.
std::span<const ResourceFile> BuiltInResources();

} // namespace quellar::host
