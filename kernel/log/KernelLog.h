#pragma once

namespace quellar {

// Writes one stamped line to the process's log (MPLogger); nothing while logging is disabled or
// there is no logger.
void LogLine(const char16_t* text);

} // namespace quellar
