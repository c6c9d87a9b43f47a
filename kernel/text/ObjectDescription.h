#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/StringConstructorInterface.h"

#include <cstdint>

namespace quellar {

// The diagnostic texts that the status reports and the player's diagnostics page build from any
// object, behind the string factory's description operations. They only ask the object for
// interfaces and read numbers from it; absent interfaces and null objects contribute nothing.

// `level` copies of two spaces; the shared empty string for a level of 0 or less.
UStringPtr& IndentText(StringConstructorInterface& factory, UStringPtr& out, int32_t level);
// The class name, followed by " [status]" when asked for details and the object has a status.
UStringPtr& DescribeObjectText(StringConstructorInterface& factory, UStringPtr& out, InterfaceView* object,
    int32_t withDetails);
// Up to four indented lines: time, sample, bytes (in KB) and percent, each ended by "\r\n".
UStringPtr& ProgressLines(StringConstructorInterface& factory, UStringPtr& out, QuellarPtr<> object,
    int32_t level);
// The object's status text; null when it has none.
UStringPtr& ObjectStatusText(UStringPtr& out, InterfaceView* object);

} // namespace quellar
