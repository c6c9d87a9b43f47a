/*
 * Works out the program's folders from environment variables, with fixed or /proc-based defaults
 * behind them. Nothing is cached, so each call reads the environment again.
 */
#include "platform/linux/fs/HostFolders.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace quellar::host {

namespace {

// Unset and empty variables both give empty text, so callers need a single test for their default.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string WithTrailingSlash(std::string path)
{
    // Empty text becomes "/", which HomeFolder relies on when HOME is unset.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::vector<std::string> FontFolders()
{
    const std::string configured = Environment("QUELLAR_FONT_DIRS");
    if (configured.empty())
        return {"/usr/share/fonts/truetype/dejavu/"};
    std::vector<std::string> folders;
    size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives "/a/" and "/b/". The last part ends at the text's
    // size, so start moves past it and the loop stops.
    while (start <= configured.size()) {
        const size_t end = std::min(configured.find(':', start), configured.size());
        if (end > start)
            folders.push_back(WithTrailingSlash(configured.substr(start, end - start)));
        start = end + 1;
    }
    return folders;
}

std::string ModulePath()
{
    std::vector<char> buffer(1024);
    while (true) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink neither ends the text with a null nor reports a cut, so a completely filled
        // buffer counts as cut and is doubled, up to 65536 bytes.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        if (buffer.size() >= 65536)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string HomeFolder()
{
    const std::string home = Environment("HOME");
    return WithTrailingSlash(home);
}

std::string ApplicationFolder()
{
    const std::string configured = Environment("QUELLAR_APP_DIR");
    if (!configured.empty())
        return WithTrailingSlash(configured);
    const std::string module = ModulePath();
    const size_t slash = module.rfind('/');
    // "/opt/app/run" gives "/opt/app/"; an unreadable module path gives "./".
    return slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1);
}

std::string ApplicationDataFolder()
{
    const std::string configured = Environment("QUELLAR_DATA_DIR");
    if (!configured.empty())
        return WithTrailingSlash(configured);
    const std::string xdg = Environment("XDG_DATA_HOME");
    if (!xdg.empty())
        return WithTrailingSlash(xdg);
    return HomeFolder() + ".local/share/";
}

} // namespace quellar::host
