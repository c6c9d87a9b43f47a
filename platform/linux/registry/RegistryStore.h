#pragma once

#include "platform/linux/registry/RegistryHive.h"

#include <array>
#include <optional>
#include <string>

namespace quellar::host {

// The hives of the three roots, each kept in "<folder>/<root name>.reg" (mode 0600; the folder
// and its parent are made 0700). A hive is read on first use and rewritten whole after every
// change: a temporary file in the same folder, flushed to disk, renamed over the old one. A hive
// file with lines that do not parse is copied to "<root name>.reg.damaged" before its first
// rewrite. Not locked: its owner serialises the calls.
class RegistryStore {
public:
    static constexpr std::array<const char16_t*, 3> kRootNames = {
        u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE"};
    // A larger hive file is taken for damaged rather than read into memory.
    static constexpr size_t kLargestHiveBytes = 16 << 20;

    // `folder` ends in "/"; the hives live right in it.
    explicit RegistryStore(std::string folder);

    // The root's hive, read when first asked for.
    RegistryHive& Hive(size_t root);
    // Writes the root's hive back; false when the file could not be written.
    bool Save(size_t root);

    // "<application-data folder>QuellarTV/registry/".
    static std::string DefaultFolder();

private:
    struct Root {
        std::optional<RegistryHive> hive;
        // The bytes of a damaged hive file, kept until they are copied aside.
        std::optional<std::string> damaged;
    };

    std::string PathOf(size_t root) const;
    void Load(size_t root);
    bool EnsureFolders() const;

    const std::string folder_;
    std::array<Root, kRootNames.size()> roots_;
};

} // namespace quellar::host
