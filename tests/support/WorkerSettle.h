#pragma once

#include "kernel/thread/SimpleThreadOnThread.h"

#include <chrono>
#include <future>

namespace quellar::testing {

// Returns once the worker has completed two client calls that began after this call: by then it
// has served whatever was asked of it before. Join alone could wait for ever when the worker
// finished its last call and went back to waiting just before Join began, so the worker is woken
// until the joins return.
inline void SettleWorker(SimpleThreadOnThread& worker)
{
    for (int round = 0; round < 2; ++round) {
        std::future<void> joined = std::async(std::launch::async, [&worker] { worker.Join(); });
        do
            worker.Wake();
        while (joined.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready);
    }
}

} // namespace quellar::testing
