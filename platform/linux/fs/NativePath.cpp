/*
 * Turns path texts into byte paths for the host's file calls and finds existing entries whose
 * names differ just in letter case. PlainPathOf does the encoding, and DevicePathOf builds on it
 * to unify separators and move device paths under the device root. FindIgnoringCase works on a
 * path that is already converted, and falls back to a folder scan through MatchInFolder for a
 * component that has no exact match. No state is kept between calls.
 */
#include "platform/linux/fs/NativePath.h"

#include "kernel/text/CodePage.h"
#include "platform/linux/fs/HostFolders.h"

#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace quellar::host {

namespace {

constexpr std::string_view kDevicePrefix = "QuellarTV_";

bool Exists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The entry of `folder` named like `name` without regard to case, lowest in byte order.
std::optional<std::string> MatchInFolder(const std::string& folder, std::string_view name)
{
    // An empty folder means a relative path with no component joined yet, so the search starts in
    // the current directory.
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view candidate(entry->d_name);
        // readdir promises no order; keeping the lowest name makes the choice repeatable. For
        // "readme", "README" wins over "Readme".
        if (EqualIgnoringAsciiCase(candidate, name) && (!best || candidate < *best))
            best = std::string(candidate);
    }
    closedir(directory);
    return best;
}

} // namespace

std::string DeviceRoot()
{
    return ApplicationDataFolder() + "QuellarTV/";
}

std::optional<std::string> PlainPathOf(const QuellarUString* text)
{
    if (!text)
        return std::nullopt;
    const std::u16string_view units(text->text(), static_cast<size_t>(text->length()));
    if (units.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    return EncodeCodePage0(units);
}

std::optional<DevicePath> DevicePathOf(const QuellarUString* url)
{
    std::optional<std::string> plain = PlainPathOf(url);
    if (!plain)
        return std::nullopt;
    DevicePath result;
    result.path = std::move(*plain);
    for (char& byte : result.path) {
        if (byte == '\\')
            byte = '/';
    }
    // Needs the slashes unified above: "\QuellarTV_a\b" is "/QuellarTV_a/b" by now and becomes
    // DeviceRoot() + "QuellarTV_a/b".
    if (result.path.size() > 1 && result.path[0] == '/'
        && std::string_view(result.path).substr(1).starts_with(kDevicePrefix)) {
        result.path = DeviceRoot() + result.path.substr(1);
        result.inDeviceRoot = true;
    }
    return result;
}

std::optional<std::string> FindIgnoringCase(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    if (Exists(path))
        return path;
    std::string found = path[0] == '/' ? "/" : "";
    size_t start = path[0] == '/' ? 1 : 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view component(path.data() + start, end - start);
        // Doubled slashes give empty components, which are dropped.
        if (!component.empty()) {
            std::string exact = found + std::string(component);
            if (Exists(exact)) {
                found = std::move(exact);
            } else {
                const std::optional<std::string> match = MatchInFolder(found, component);
                if (!match)
                    return std::nullopt;
                found += *match;
            }
            if (end < path.size())
                found += '/';
        }
        // Past the last component this is size + 1, which ends the loop: "a/b" gives starts 0, 2
        // and 4.
        start = end + 1;
    }
    return found;
}

} // namespace quellar::host
