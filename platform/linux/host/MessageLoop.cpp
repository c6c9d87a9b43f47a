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
    for (;;) {
        // A pass takes what was posted before it began and at most one timer, then the window's
        // events are read. Messages posted faster than they are handled (the player's events on a
        // busy machine), or a timer whose work outlasts its period and so is due again at once,
        // would otherwise keep every tap and key unread for as long as they come.
        for (size_t left = queue.PostedCount() + 1; left > 0 && queue.Peek(message); --left) {
            if (message.message == kWmQuit)
                return queue.exitCode();
            Dispatch(windows, accelerators, message);
            if (message.message == kWmTimer)
                break;
        }
        const int64_t untilTimer = queue.MsUntilNextTimer();
        // Without a timer the wait lasts until a post wakes it (-1).
        waitElsewhere(static_cast<int32_t>(std::min<int64_t>(untilTimer, INT32_MAX)));
    }
}

} // namespace quellar::host
