#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quellar::testing {

// Waits, within a generous bound, for another thread to make `condition` true. For threads only:
// time rules are driven by the manual clock.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quellar::testing
