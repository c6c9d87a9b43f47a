#pragma once

#include "platform/linux/host/WindowMessages.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quellar::host {

// The messages of the thread that owns a set of windows: posted from any thread, taken by the
// owner, with that thread's periodic timers. A due timer gives one WM_TIMER (wParam its id) once
// no posted message waits, and comes due again a period after it was taken.
class MessageQueue {
public:
    // From any thread.
    void Post(const Message& message);
    // Ends the owner's loop: Get answers false once the messages posted before are taken.
    void PostQuit(int32_t exitCode);

    // Waits for a message or a due timer; false for the quit message.
    bool Get(Message& out);
    // Takes a message or a due timer without waiting; false when there is none.
    bool Peek(Message& out);

    // Arms or re-arms timer `id` of `window`: its first WM_TIMER comes `periodMs` from now.
    void SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
    // False when no such timer ran.
    bool KillTimer(WindowHandle window, uintptr_t id);
    // Drops the window's timers and the messages waiting for it.
    void Forget(WindowHandle window);

    // Runs on the posting thread after every Post, PostQuit and SetTimer, so that an owner waiting
    // elsewhere than in Get (in SDL's event wait) wakes. May be changed while other threads post:
    // once it returns, the hook it replaced runs no more, so that what the hook wakes may go.
    void SetWakeHook(std::function<void()> wake);
    // Milliseconds until the next timer comes due (0 when one is due); -1 without timers.
    int64_t MsUntilNextTimer();
    // How many posted messages wait now.
    size_t PostedCount();

    int32_t exitCode() const { return exitCode_; }

private:
    struct Timer {
        WindowHandle window;
        uintptr_t id;
        uint32_t periodMs;
        uint32_t dueMs;
    };

    void Woken();
    // Under the lock: the next message, else the due timer, else false; `waitMs` is set to the
    // time until the next timer comes due (-1 without timers).
    bool TakeLocked(Message& out, bool& quit, int64_t& waitMs);

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
    std::vector<Timer> timers_;
    // The hook, shared with the posting threads that run it; the last of them lets it go.
    std::mutex wakeLock_;
    std::condition_variable wakeEnded_;
    std::shared_ptr<const std::function<void()>> wake_;
    int32_t wakesRunning_ = 0;
    bool quitPosted_ = false;
    int32_t exitCode_ = 0;
};

} // namespace quellar::host
