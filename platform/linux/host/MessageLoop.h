#pragma once

#include "platform/linux/host/MenuResources.h"
#include "platform/linux/host/WindowTable.h"

#include <functional>
#include <optional>
#include <span>

namespace quellar::host {

// The WM_COMMAND an accelerator table makes of a key going down (wParam: 1 in the high word, the
// command in the low word), or nothing. Shift and Alt are never reported held.
std::optional<Message> TranslateAccelerator(std::span<const Accelerator> accelerators, const Message& message);

// The user-interface thread's loop: takes each message of `queue`, turns accelerator keys into
// commands and hands it to its window, until the quit message; answers the quit's exit code. It
// waits in the queue, or, given `waitElsewhere`, there (SDL's event wait, woken by the queue's
// wake hook) for at most the milliseconds it is handed, -1 for as long as nothing wakes it; it
// goes there after each pass of what was posted before the pass and one timer, even with more due
// (0 then).
int32_t RunMessageLoop(MessageQueue& queue, WindowTable& windows, std::span<const Accelerator> accelerators,
    const std::function<void(int32_t timeoutMs)>& waitElsewhere = {});

// The loop of a modal box inside a message's handling, until `done` holds. It dispatches what
// RunMessageLoop would, but the windows' keys and pointer, which a box shuts out; a window's
// close, the quit and the accelerator command `closeCommand` end it early and stay for the outer
// loop (the close and the command posted again), so that an unanswered box never keeps the
// program from ending.
void RunModalLoop(MessageQueue& queue, WindowTable& windows, std::span<const Accelerator> accelerators,
    uint32_t closeCommand, const std::function<void(int32_t timeoutMs)>& waitElsewhere,
    const std::function<bool()>& done);

} // namespace quellar::host
