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
        while (queue.Peek(message)) {
            if (message.message == kWmQuit)
                return queue.exitCode();
            Dispatch(windows, accelerators, message);
            // The host's events are read between any two timers: a timer whose work outlasts its
            // period (a slow page on a busy machine) is due again at once, and would keep every
            // tap and key unread for as long as it runs.
            if (message.message == kWmTimer)
                break;
        }
        const int64_t untilTimer = queue.MsUntilNextTimer();
        // Without a timer the wait lasts until a post wakes it (-1).
        waitElsewhere(static_cast<int32_t>(std::min<int64_t>(untilTimer, INT32_MAX)));
    }
}

} // namespace quellar::host
