#pragma once

// The timing loop of the benchmarks that print their own ours/peer ratios.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quellar {

// Nanoseconds per call: the best of five runs of at least 20 ms each.
template<class F>
inline double NanosecondsPerCall(F&& call)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        int64_t calls = 0;
        const auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double, std::nano> elapsed {};
        do {
            call();
            ++calls;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 20e6);
        best = std::min(best, elapsed.count() / double(calls));
    }
    return best;
}

} // namespace quellar
