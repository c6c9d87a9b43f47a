#pragma once

// Waits for another thread to make `condition` true, polling within a generous ceiling: a busy
// machine may delay a thread by seconds, and a condition never met is a failure, not a hang. For
// threads only: time rules are driven by the manual clock.

#include <chrono>
#include <thread>

namespace quellar::testing {

template<class Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quellar::testing
