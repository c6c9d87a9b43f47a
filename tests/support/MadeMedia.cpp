/*
 * Turns a list of scripts into a cached folder of media below the build directory. A hash of the
 * scripts picks the folder's name; if that folder exists nothing runs, otherwise the scripts run
 * in order into one shared work folder, which is then renamed into place.
 */
#include "tests/support/MadeMedia.h"

#include "tests/support/CheckoutPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quellar::testing {

namespace {

// FNV-1a over the scripts' names and contents.
std::string ScriptsKey(std::initializer_list<std::string_view> scripts)
{
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&](std::string_view bytes) {
        for (const char byte : bytes)
            hash = (hash ^ static_cast<uint8_t>(byte)) * 1099511628211ull;
    };
    for (const std::string_view script : scripts) {
        std::ifstream file(CheckoutPath(script), std::ios::binary);
        // The path is hashed along with the contents, and in list order, so the same scripts
        // listed in another order get a folder of their own.
        add(script);
        add(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return key;
}

} // namespace

std::filesystem::path MadeMedia(std::initializer_list<std::string_view> scripts)
{
    const std::filesystem::path cache = std::filesystem::path(QUELLAR_BUILD_DIR) / "test-media";
    const std::filesystem::path made = cache / ScriptsKey(scripts);
    if (std::filesystem::is_directory(made))
        return made;
    std::filesystem::create_directories(cache);
    // Made inside the cache so that the rename stays within one folder; mkdtemp replaces the X's
    // in `work` itself.
    std::string work = (cache / ".work-XXXXXX").string();
    if (!mkdtemp(work.data())) {
        ADD_FAILURE() << "cannot make a folder in " << cache;
        return {};
    }
    bool madeAll = true;
    for (const std::string_view script : scripts) {
        const std::string command = "sh '" + CheckoutPath(script).string() + "' '" + work + "' 2>&1";
        if (madeAll && std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "failed: " << command;
            madeAll = false;
        }
    }
    // After a successful rename `work` is gone and the removal finds nothing; it clears up after a
    // failed script or a lost race.
    std::error_code error;
    if (madeAll)
        std::filesystem::rename(work, made, error);
    // Another process may have made the same folder first; its media are the same.
    std::filesystem::remove_all(work, error);
    return madeAll ? made : std::filesystem::path();
}

} // namespace quellar::testing
