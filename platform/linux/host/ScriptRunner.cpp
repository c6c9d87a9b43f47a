/*
 * Plays a list of script commands against a target on a separate thread, turning each into posted
 * input, a screenshot, a log check or the end of the run. Start launches Run, which feeds the
 * commands in order to Step until one returns false. Pauses go through Wait, which a stop request
 * cuts short. The pressed state of the button carries over from step to step and is touched on the
 * script's thread alone, so it needs no lock.
 */
#include "platform/linux/host/ScriptRunner.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace quellar::host {

namespace {

using Kind = ScriptCommand::Kind;

// How often "wait-log" reads the log again.
constexpr uint32_t kLogPollMs = 20;

} // namespace

Message KeyMessage(uint32_t key, bool control, bool pressed, bool repeat)
{
    if (key == kVkBack || key == kVkF1 || key == kVkF1 + 1) {
        const intptr_t modifiers = pressed ? 0 : kModKeyUp;
        // The key goes in the high word and the modifiers in the low one; control and repeat are
        // not carried on this path.
        return Message {0, kWmHotKey, 0, static_cast<intptr_t>(key) << 16 | modifiers};
    }
    intptr_t flags = 0;
    if (control)
        flags |= kKeyControl;
    if (repeat)
        flags |= kKeyWasDown;
    return Message {0, pressed ? kWmKeyDown : kWmKeyUp, key, flags};
}

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, ScriptTarget& target, std::string shotsFolder,
    std::string logPath)
    : commands_(std::move(commands))
    , target_(target)
    , shotsFolder_(std::move(shotsFolder))
    , logPath_(std::move(logPath))
{
}

void ScriptRunner::Start()
{
    thread_.Start("Host script", [this] { Run(); });
}

void ScriptRunner::Run()
{
    // Running out of commands ends the thread without calling Finish; a Quit step does call it.
    for (const ScriptCommand& command : commands_) {
        if (!Step(command))
            return;
    }
}

bool ScriptRunner::Wait(uint32_t ms)
{
    std::unique_lock lock(thread_.mutex);
    // The predicate sees a stop requested before the wait began and ignores spurious wakeups.
    return !thread_.changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return thread_.stopping; });
}

bool ScriptRunner::LogHolds(const std::string& text)
{
    // The whole file is read again each time, so text logged before this step counts too.
    target_.FlushLog();
    std::ifstream file(logPath_, std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    return log.find(text) != std::string::npos;
}

std::string ScriptRunner::ShotPath(const std::string& name) const
{
    if (shotsFolder_.empty())
        return name;
    return shotsFolder_.ends_with('/') ? shotsFolder_ + name : shotsFolder_ + "/" + name;
}

bool ScriptRunner::Step(const ScriptCommand& command)
{
    const intptr_t point = PointParam(command.x, command.y);
    const std::string where = "line " + std::to_string(command.line) + ": ";
    switch (command.kind) {
    case Kind::Wait:
        return Wait(command.ms);
    case Kind::Tap:
        target_.PostInput(Message {0, kWmLButtonDown, kMkLButton, point});
        target_.PostInput(Message {0, kWmLButtonUp, 0, point});
        // A Move after a Tap carries no button, even if a Down came earlier.
        buttonDown_ = false;
        return true;
    case Kind::Down:
        target_.PostInput(Message {0, kWmLButtonDown, kMkLButton, point});
        buttonDown_ = true;
        return true;
    case Kind::Move:
        target_.PostInput(Message {0, kWmMouseMove, buttonDown_ ? kMkLButton : 0, point});
        return true;
    case Kind::Up:
        target_.PostInput(Message {0, kWmLButtonUp, 0, point});
        buttonDown_ = false;
        return true;
    case Kind::Key:
        target_.PostInput(KeyMessage(command.key, command.control, true, false));
        target_.PostInput(KeyMessage(command.key, command.control, false, false));
        return true;
    case Kind::Press:
    case Kind::Release:
        target_.PostInput(KeyMessage(command.key, command.control, command.kind == Kind::Press, false));
        return true;
    case Kind::Shot:
        if (target_.WriteShot(ShotPath(command.text)))
            return true;
        target_.Finish(kExitScriptFailed, where + "cannot write the shot \"" + command.text + "\"");
        return false;
    case Kind::WaitLog: {
        // The log is checked before the time is, so a limit of 0 still reads it once. With 50 ms
        // the waits are 20, 20 and 10, and a fourth read follows the last.
        for (uint32_t waited = 0;; waited += kLogPollMs) {
            if (LogHolds(command.text))
                return true;
            if (waited >= command.ms)
                break;
            // A stop ends the step without reporting a failure.
            if (!Wait(std::min(kLogPollMs, command.ms - waited)))
                return false;
        }
        // Taken before Finish; the timeout is reported whether or not the shot could be written.
        target_.WriteShot(ShotPath(kLastShot));
        target_.Finish(kExitScriptFailed, where + "the log did not show \"" + command.text + "\"");
        return false;
    }
    case Kind::Answer:
        target_.SetMessageBoxAnswer(command.answer);
        return true;
    case Kind::Quit:
        target_.Finish(0, {});
        return false;
    }
    return true;
}

} // namespace quellar::host
