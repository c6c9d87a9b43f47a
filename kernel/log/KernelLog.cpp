/*
 * Builds the string only after finding a logger that is not disabled, and drops the line silently
 * when building it fails.
 */
#include "kernel/log/KernelLog.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"

namespace quellar {

void LogLine(const char16_t* text)
{
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    UStringPtr line;
    if (UString::FromLiteral(line, text))
        logger->Log(line.get());
}

} // namespace quellar
