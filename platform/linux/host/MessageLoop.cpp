#include "platform/linux/host/MessageLoop.h"

#include <algorithm>

namespace quellar::host {

std::optional<Message> TranslateAccelerator(std::span<const Accelerator> accelerators, const Message& message)
{
    if (message.message != kWmKeyDown)
        return std::nullopt;
    const bool control = (message.lParam & kKeyControl) != 0;
    for (const Accelerator& accelerator : accelerators) {
        if (accelerator.key == message.wParam && accelerator.control == control && !accelerator.shift
            && !accelerator.alt)
            return Message {message.window, kWmCommand, uintptr_t(1) << 16 | accelerator.command, 0};
    }
    return std::nullopt;
}

namespace {

void Dispatch(WindowTable& windows, std::span<const Accelerator> accelerators, const Message& message)
{
    if (const auto command = TranslateAccelerator(accelerators, message))
        windows.Send(*command);
    else
        windows.Send(message);
}

// Passes over the queue, each taking what was posted before it began and at most one timer, then
// waits in the window's events; until `take` answers false for a message, or `finished` holds
// after a pass. Messages posted faster
// than they are handled (the player's events on a busy machine), or a timer whose work outlasts
// its period and so is due again at once, would otherwise keep every tap and key unread for as
// long as they come.
void RunPasses(MessageQueue& queue, const std::function<void(int32_t timeoutMs)>& waitElsewhere,
    const std::function<bool(const Message&)>& take, const std::function<bool()>& finished = {})
{
    Message message;
    for (;;) {
        for (size_t left = queue.PostedCount() + 1; left > 0 && queue.Peek(message); --left) {
            if (!take(message))
                return;
            if (message.message == kWmTimer)
                break;
        }
        if (finished && finished())
            return;
        const int64_t untilTimer = queue.MsUntilNextTimer();
        // Without a timer the wait lasts until a post wakes it (-1).
        waitElsewhere(static_cast<int32_t>(std::min<int64_t>(untilTimer, INT32_MAX)));
    }
}

bool IsInput(uint32_t message)
{
    switch (message) {
    case kWmKeyDown:
    case kWmKeyUp:
    case kWmMouseMove:
    case kWmLButtonDown:
    case kWmLButtonUp:
    case kWmRButtonDown:
    case kWmHotKey:
        return true;
    default:
        return false;
    }
}

} // namespace

int32_t RunMessageLoop(MessageQueue& queue, WindowTable& windows, std::span<const Accelerator> accelerators,
    const std::function<void(int32_t timeoutMs)>& waitElsewhere)
{
    Message message;
    if (!waitElsewhere) {
        while (queue.Get(message))
            Dispatch(windows, accelerators, message);
        return queue.exitCode();
    }
    RunPasses(queue, waitElsewhere, [&](const Message& taken) {
        if (taken.message == kWmQuit)
            return false;
        Dispatch(windows, accelerators, taken);
        return true;
    });
    return queue.exitCode();
}

void RunModalLoop(MessageQueue& queue, WindowTable& windows, std::span<const Accelerator> accelerators,
    uint32_t closeCommand, const std::function<void(int32_t timeoutMs)>& waitElsewhere,
    const std::function<bool()>& done)
{
    if (done())
        return;
    RunPasses(queue, waitElsewhere, [&](const Message& taken) {
        // The quit stays posted: the queue answers it until the outer loop ends.
        if (taken.message == kWmQuit)
            return false;
        if (taken.message == kWmClose) {
            queue.Post(taken);
            return false;
        }
        const auto command = TranslateAccelerator(accelerators, taken);
        if (command && (command->wParam & 0xFFFF) == closeCommand) {
            queue.Post(*command);
            return false;
        }
        if (!IsInput(taken.message))
            windows.Send(taken);
        return !done();
    }, done);
}

} // namespace quellar::host
