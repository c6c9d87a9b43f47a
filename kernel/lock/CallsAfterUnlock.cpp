#include "kernel/lock/CallsAfterUnlock.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace quellar {

namespace {

struct ThreadCalls {
    int32_t depth = 0;
    std::vector<std::function<void()>> waiting;
};

ThreadCalls& Calls()
{
    // Each thread's own: a scope never waits for another thread, so no lock is taken here.
    thread_local ThreadCalls calls;
    return calls;
}

} // namespace

CallsAfterUnlock::CallsAfterUnlock() { ++Calls().depth; }

CallsAfterUnlock::~CallsAfterUnlock()
{
    ThreadCalls& calls = Calls();
    if (--calls.depth > 0)
        return;
    while (!calls.waiting.empty()) {
        const std::vector<std::function<void()>> batch = std::exchange(calls.waiting, {});
        for (const std::function<void()>& call : batch)
            call();
    }
}

bool CallsAfterUnlock::Run(std::function<void()> call)
{
    ThreadCalls& calls = Calls();
    if (calls.depth == 0) {
        call();
        return true;
    }
    calls.waiting.push_back(std::move(call));
    return false;
}

} // namespace quellar
