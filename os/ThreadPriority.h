#pragma once

#include <cstdint>

namespace quellar::os {

// Thread priorities are nice values. Lowering a thread is always allowed; raising it needs
// CAP_SYS_NICE or room under RLIMIT_NICE. A raise the system refuses goes as far as the limit
// allows and never leaves the thread lower than it was, so the level a thread really runs at may
// differ from the one asked for: this reading tells which.

// The level of a thread of this process as the system has it; -1 when it cannot be read.
int32_t ThreadPriorityOf(int32_t threadId);

} // namespace quellar::os
