#pragma once

#include "kernel/log/KernelLog.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellar {

// One line of the application's log, built from pieces.
inline void AppLog(std::u16string_view text)
{
    const std::u16string line(text);
    LogLine(line.c_str());
}

} // namespace quellar
