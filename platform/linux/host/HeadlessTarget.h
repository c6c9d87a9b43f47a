#pragma once

#include "platform/linux/host/ScriptRunner.h"

#include <atomic>

namespace quellar {

class PlatformContext;

namespace host {

// What a headless run's script acts on: the host window's queue, the platform's display (shots),
// its message-box answer, and the process's log. Finishing logs why and asks the window to close.
class HeadlessTarget final : public ScriptTarget {
public:
    HeadlessTarget(PlatformContext& context, WindowHandle window);

    void PostInput(const Message& message) override;
    bool WriteShot(const std::string& path) override;
    void SetMessageBoxAnswer(MessageBoxAnswer answer) override;
    void FlushLog() override;
    void Finish(int exitCode, const std::string& reason) override;

    // What the script ended the run with: -1 while it has not.
    int exitCode() const { return exitCode_.load(std::memory_order_acquire); }

private:
    PlatformContext& context_;
    const WindowHandle window_;
    std::atomic<int> exitCode_ {-1};
};

// The script in the file at `path`; a file that cannot be read is the script's error.
HostScript ReadHostScript(const std::string& path);

} // namespace host

} // namespace quellar
