// A hive file as the registry store finds it on disk: read on first use, then written back. The
// rewritten file must hold the hive's text and read back to the same hive; a file with lines
// that do not parse must first be copied aside byte for byte, and only then.
//
// Input: the bytes of the HKEY_CURRENT_USER hive file.

#include "fuzz/platform/FuzzDataFolder.h"
#include "platform/linux/registry/RegistryStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace quellar::host;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = quellar::fuzzing::FuzzDataFolder() + "registry/";
    static const std::string hivePath = folder + "HKEY_CURRENT_USER.reg";
    static const std::string damagedPath = hivePath + ".damaged";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(damagedPath);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(hivePath, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    size_t skipped = 0;
    RegistryHive::Parse(bytes, skipped);

    RegistryStore store(folder);
    const std::string text = store.Hive(1).Format();
    Check(store.Save(1));
    Check(ReadWhole(hivePath) == text);
    Check(std::filesystem::exists(damagedPath) == (skipped != 0));
    if (skipped != 0)
        Check(ReadWhole(damagedPath) == bytes);

    RegistryStore again(folder);
    Check(again.Hive(1).Format() == text);
    Check(again.Save(1) && ReadWhole(hivePath) == text);
    Check(std::filesystem::exists(damagedPath) == (skipped != 0));
    return 0;
}
