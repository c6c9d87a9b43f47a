#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// The scoped log of the stream stages: a line when an operation starts and one with its result
// when it ends, both only while the log is enabled. A plain record on the caller's stack.
struct LogScope {
    QuellarPtr<QuellarUString> exitText;
    const int32_t* result = nullptr;
};

// Writes `entryText` (UTF-8, may be null) and keeps `exitText` and the result pointer for
// LogScopeEnd.
void LogScopeBegin(LogScope* scope, const char* entryText, const char* exitText, const int32_t* result);
// Writes the exit text followed by the decimal result (when a result pointer was given).
void LogScopeEnd(LogScope* scope);

} // namespace quellar
