// Hive files of the registry store: parsed, every key and value looked up again by its path and
// name, then formatted back. The formatted text must parse without a skipped line to the same text.
//
// Input: the bytes of a hive file.

#include "platform/linux/registry/RegistryHive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quellar::host;

void Visit(const RegistryHive& hive, const RegistryKey& key, const std::u16string& path)
{
    if (hive.FindKey(path) == nullptr)
        std::abort();
    for (const RegistryKey::Value& value : key.values) {
        if (key.FindValue(value.name) == nullptr)
            std::abort();
    }
    for (const auto& subkey : key.subkeys)
        Visit(hive, *subkey, path.empty() ? subkey->name : path + u'\\' + subkey->name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t skipped = 0;
    RegistryHive hive = RegistryHive::Parse(std::string_view(reinterpret_cast<const char*>(data), size), skipped);
    const std::string text = hive.Format();
    RegistryHive again = RegistryHive::Parse(text, skipped);
    if (skipped != 0 || again.Format() != text)
        std::abort();
    Visit(again, again.root(), std::u16string());
    return 0;
}
