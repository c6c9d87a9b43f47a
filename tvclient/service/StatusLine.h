#pragma once

#include "kernel/object/QuellarPtr.h"
#include "services/platform/ConsoleStatusInterface.h"
#include "services/url/UrlText.h"

#include <string_view>

namespace quellar {

// A status line for the user's terminal through the application (`QuellarTVHost`), which passes
// it to its window host; nothing where either has no terminal.
inline void ReportStatus(InterfaceView* application, std::u16string_view line)
{
    if (const auto console = QueryAs<ConsoleStatusInterface>(application))
        console->Report(MakeUString(line).get());
}

} // namespace quellar
