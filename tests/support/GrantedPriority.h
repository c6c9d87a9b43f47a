#pragma once

#include "os/Primitives.h"

#include <cstdint>
#include <thread>

namespace quellar::testing {

// What a fresh thread of this process is granted when it asks for `level`. A raise needs
// CAP_SYS_NICE or room under RLIMIT_NICE, so a test that raises expects what the system grants
// the user running it rather than what root gets.
struct GrantedPriority {
    int32_t answer = -1;
    int32_t level = -1;
};

inline GrantedPriority PriorityGrantedFor(int32_t level)
{
    GrantedPriority granted;
    std::thread([&] {
        granted.answer = os::SetCurrentThreadPriority(level);
        granted.level = os::GetCurrentThreadPriority();
    }).join();
    return granted;
}

} // namespace quellar::testing
