#pragma once

#include "platform/linux/host/ScriptRunner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quellar {

class PlatformContext;

namespace host {

class WindowPicture;

// Posted by a script before a shot: the window answers it once it has handled every message
// posted before it (wParam: the shot's number).
constexpr uint32_t kWmScriptBarrier = kWmUser + 2;

// What a headless run's script acts on: the host window's queue, the window's picture (shots),
// the platform's message-box answer, and the process's log. Finishing logs why and asks the
// window to close.
class HeadlessTarget final : public ScriptTarget {
public:
    HeadlessTarget(PlatformContext& context, WindowHandle window, const WindowPicture& picture);

    void PostInput(const Message& message) override;
    // Shows what the input posted before it made: taken once the window has handled it, or
    // after kBarrierWaitMs when the window is busy (a modal box).
    bool WriteShot(const std::string& path) override;
    // On the window's thread, for kWmScriptBarrier.
    void BarrierReached(uintptr_t number);
    void SetMessageBoxAnswer(MessageBoxAnswer answer) override;
    void FlushLog() override;
    void Finish(int exitCode, const std::string& reason) override;

    static constexpr uint32_t kBarrierWaitMs = 5000;

    // What the script ended the run with: -1 while it has not.
    int exitCode() const { return exitCode_.load(std::memory_order_acquire); }

private:
    PlatformContext& context_;
    const WindowHandle window_;
    const WindowPicture& picture_;
    std::atomic<int> exitCode_ {-1};
    std::mutex barrierMutex_;
    std::condition_variable barrierReached_;
    uintptr_t barriersPosted_ = 0;
    uintptr_t barriersReached_ = 0;
};

// The script in the file at `path`; a file that cannot be read is the script's error.
HostScript ReadHostScript(const std::string& path);

} // namespace host

} // namespace quellar
