#pragma once

#include "kernel/string/QuellarString.h"
#include "kernel/string/StringConstructorInterface.h"
#include "platform/linux/system/HostReadings.h"
#include "tests/support/ExternalTool.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quellar::testing {

// The text's UTF-16 units cut to bytes (the readings are ASCII), or "<null>".
inline std::string Narrow(const UStringPtr& text)
{
    if (!text)
        return "<null>";
    std::string out;
    for (int32_t i = 0; i < text->length(); ++i)
        out += static_cast<char>(text->text()[i]);
    return out;
}

// Files of a host tree shaped like / (proc, sys), made under a temporary folder.
class HostTree {
public:
    void Put(const std::string& absolute, const std::string& text) const
    {
        const std::filesystem::path file = Folder() + absolute;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void Remove(const std::string& absolute) const { std::filesystem::remove_all(Folder() + absolute); }
    std::string Folder() const { return folder_.path().string(); }
    host::HostRoot Root() const { return host::HostRoot(Folder()); }

private:
    TempFolder folder_;
};

} // namespace quellar::testing
