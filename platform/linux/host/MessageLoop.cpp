#include "platform/linux/host/MessageLoop.h"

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

int32_t RunMessageLoop(MessageQueue& queue, WindowTable& windows, std::span<const Accelerator> accelerators)
{
    Message message;
    while (queue.Get(message)) {
        if (const auto command = TranslateAccelerator(accelerators, message))
            windows.Send(*command);
        else
            windows.Send(message);
    }
    return queue.exitCode();
}

} // namespace quellar::host
