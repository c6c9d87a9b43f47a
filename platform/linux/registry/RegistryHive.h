#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::host {

// One registry key in memory: subkeys and values in insertion order. Names compare ASCII
// case-insensitively and keep their case.
struct RegistryKey {
    struct Value {
        std::u16string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };

    std::u16string name;
    std::vector<std::unique_ptr<RegistryKey>> subkeys;
    std::vector<Value> values;

    RegistryKey* FindSubkey(std::u16string_view subkeyName) const;
    const Value* FindValue(std::u16string_view valueName) const;
    void SetValue(std::u16string_view valueName, uint32_t type, std::vector<uint8_t> data);
    bool RemoveValue(std::u16string_view valueName);
};

// The keys of one root. Key paths are relative to the root, elements separated by "\"; empty
// elements are passed over, so "" is the root itself.
//
// Its text form is UTF-8, one line per key ("[a\b]") followed by one line per value of that key
// ("\"name\"=TYPE:hexbytes", TYPE the decimal registry type). Every key has its line, so empty
// keys survive. In names, '"', '\', '[', ']', '%' and control characters are written as %XX, so no
// name can break a line or a path.
class RegistryHive {
public:
    RegistryHive();

    RegistryKey& root() { return *root_; }
    RegistryKey* FindKey(std::u16string_view path) const;
    // Makes the missing keys of the path; null only for the root's own path.
    RegistryKey* CreateKey(std::u16string_view path);
    // Removes the key and everything below it; false when it does not exist or is the root.
    bool RemoveKey(std::u16string_view path);

    // Lines that do not parse are passed over and counted in `skipped`.
    static RegistryHive Parse(std::string_view text, size_t& skipped);
    std::string Format() const;

private:
    std::unique_ptr<RegistryKey> root_;
};

bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b);
// The key path's elements, empty ones left out.
std::vector<std::u16string_view> SplitRegistryPath(std::u16string_view path);

} // namespace quellar::host
