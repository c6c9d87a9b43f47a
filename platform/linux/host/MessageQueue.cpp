/*
 * Holds posted messages, the quit request and periodic timers for one owner thread. Posting
 * threads change the state under `lock_`, release it, then call Woken; Get and Peek both take
 * through TakeLocked, which prefers posted messages, then the quit, then the timer due first. The
 * wake hook has its own lock and a count of running calls, so it runs with neither lock held.
 */
#include "platform/linux/host/MessageQueue.h"

#include "os/Clocks.h"

#include <algorithm>
#include <chrono>

namespace quellar::host {

namespace {

// Milliseconds from `now` to `due` on the wrapping 32-bit tick count; 0 when due.
int64_t MsUntil(uint32_t now, uint32_t due)
{
    // The unsigned difference survives the wrap: due 5 at now 0xFFFFFFFB gives 10. It orders
    // correctly only below 2^31 ms; a longer span reads as already due.
    const int32_t left = static_cast<int32_t>(due - now);
    return left > 0 ? left : 0;
}

} // namespace

void MessageQueue::SetWakeHook(std::function<void()> wake)
{
    auto replacement = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    std::unique_lock guard(wakeLock_);
    wake_ = std::move(replacement);
    // Waits for every running hook, the new one included, so a hook must not call this itself: its
    // own count would never reach 0.
    wakeEnded_.wait(guard, [this] { return wakesRunning_ == 0; });
}

void MessageQueue::Woken()
{
    posted_.notify_one();
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard guard(wakeLock_);
        if (!wake_)
            return;
        wake = wake_;
        // Counted under the same lock as the copy, so SetWakeHook cannot miss a call that is about
        // to start.
        ++wakesRunning_;
    }
    (*wake)();
    {
        std::lock_guard guard(wakeLock_);
        --wakesRunning_;
    }
    wakeEnded_.notify_all();
}

void MessageQueue::Post(const Message& message)
{
    {
        std::lock_guard guard(lock_);
        messages_.push_back(message);
    }
    Woken();
}

void MessageQueue::PostQuit(int32_t exitCode)
{
    {
        std::lock_guard guard(lock_);
        quitPosted_ = true;
        exitCode_ = exitCode;
    }
    Woken();
}

bool MessageQueue::TakeLocked(Message& out, bool& quit, int64_t& waitMs)
{
    quit = false;
    waitMs = -1;
    if (!messages_.empty()) {
        out = messages_.front();
        messages_.pop_front();
        return true;
    }
    // The flag stays set: once the posted messages are gone, each further take answers with the
    // quit again, and timers give nothing more.
    if (quitPosted_) {
        quit = true;
        out = Message {0, kWmQuit, static_cast<uintptr_t>(exitCode_), 0};
        return true;
    }
    const uint32_t now = os::TickCountMs();
    // The timer due first, so that a long-overdue one is not passed over.
    Timer* next = nullptr;
    for (Timer& timer : timers_) {
        if (!next || static_cast<int32_t>(timer.dueMs - next->dueMs) < 0)
            next = &timer;
    }
    if (!next)
        return false;
    waitMs = MsUntil(now, next->dueMs);
    if (waitMs > 0)
        return false;
    // Counts from now rather than from the missed time: a 100 ms timer taken 350 ms late gives one
    // message, not a burst.
    next->dueMs = now + next->periodMs;
    out = Message {next->window, kWmTimer, next->id, 0};
    return true;
}

bool MessageQueue::Get(Message& out)
{
    std::unique_lock guard(lock_);
    for (;;) {
        bool quit = false;
        int64_t waitMs = -1;
        if (TakeLocked(out, quit, waitMs))
            return !quit;
        // A wait may end early or because SetTimer changed the timers, so the loop asks TakeLocked
        // again and works out a new wait.
        if (waitMs < 0)
            posted_.wait(guard);
        else
            posted_.wait_for(guard, std::chrono::milliseconds(waitMs));
    }
}

bool MessageQueue::Peek(Message& out)
{
    std::lock_guard guard(lock_);
    bool quit = false;
    int64_t waitMs = -1;
    // Unlike Get, this answers true for the quit too; the caller knows it by kWmQuit in `out`.
    return TakeLocked(out, quit, waitMs);
}

void MessageQueue::SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs)
{
    {
        std::lock_guard guard(lock_);
        const uint32_t due = os::TickCountMs() + periodMs;
        const auto found = std::find_if(timers_.begin(), timers_.end(),
            [&](const Timer& timer) { return timer.window == window && timer.id == id; });
        if (found != timers_.end())
            *found = Timer {window, id, periodMs, due};
        else
            timers_.push_back(Timer {window, id, periodMs, due});
    }
    Woken();
}

int64_t MessageQueue::MsUntilNextTimer()
{
    std::lock_guard guard(lock_);
    const uint32_t now = os::TickCountMs();
    int64_t next = -1;
    for (const Timer& timer : timers_) {
        const int64_t left = MsUntil(now, timer.dueMs);
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

size_t MessageQueue::PostedCount()
{
    std::lock_guard guard(lock_);
    return messages_.size();
}

bool MessageQueue::KillTimer(WindowHandle window, uintptr_t id)
{
    std::lock_guard guard(lock_);
    return std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window && timer.id == id; }) > 0;
}

void MessageQueue::Forget(WindowHandle window)
{
    std::lock_guard guard(lock_);
    std::erase_if(timers_, [&](const Timer& timer) { return timer.window == window; });
    std::erase_if(messages_, [&](const Message& message) { return message.window == window; });
}

} // namespace quellar::host
