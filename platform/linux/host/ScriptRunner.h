#pragma once

#include "platform/linux/sound/WaveStreamThread.h"
#include "platform/linux/host/HostScript.h"
#include "platform/linux/host/WindowMessages.h"

#include <string>
#include <vector>

namespace quellar::host {

// Exit code of a run whose script failed.
constexpr int kExitScriptFailed = 3;

// The messages of a key going down or up, as the window system hands them to the host: Escape,
// F1 and F2 come as WM_HOTKEY (the shell's overrides), every other key as WM_KEYDOWN/WM_KEYUP.
Message KeyMessage(uint32_t key, bool control, bool pressed, bool repeat);

// What a headless run's script acts on. Called on the script's thread.
class ScriptTarget {
public:
    // Input for the host window (the window word is left 0).
    virtual void PostInput(const Message& message) = 0;
    // False when the screen could not be written.
    virtual bool WriteShot(const std::string& path) = 0;
    virtual void SetMessageBoxAnswer(MessageBoxAnswer answer) = 0;
    // Whatever the log keeps back reaches its file.
    virtual void FlushLog() = 0;
    // The script has ended the run: 0 after "quit", kExitScriptFailed when a step failed.
    virtual void Finish(int exitCode, const std::string& reason) = 0;

protected:
    ~ScriptTarget() = default;
};

// Runs a script on a thread of its own, waiting in real time; stopped and joined by its owner.
class ScriptRunner {
public:
    // Shots go to `shotsFolder`; "wait-log" reads the file at `logPath`.
    ScriptRunner(std::vector<ScriptCommand> commands, ScriptTarget& target, std::string shotsFolder,
        std::string logPath);
    ~ScriptRunner() { Stop(); }

    void Start();
    void Stop() { thread_.Stop(); }

    // The shot a timed-out "wait-log" leaves.
    static constexpr const char* kLastShot = "last.png";

private:
    void Run();
    // Runs one step; false when the run ends with it.
    bool Step(const ScriptCommand& command);
    // False when stopped before `ms` passed.
    bool Wait(uint32_t ms);
    bool LogHolds(const std::string& text);
    std::string ShotPath(const std::string& name) const;

    const std::vector<ScriptCommand> commands_;
    ScriptTarget& target_;
    const std::string shotsFolder_;
    const std::string logPath_;
    bool buttonDown_ = false;
    WaveStreamThread thread_;
};

} // namespace quellar::host
