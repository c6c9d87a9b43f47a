#pragma once

#include "platform/linux/host/MessageQueue.h"

#include <array>
#include <mutex>
#include <string>

namespace quellar::host {

// What a window does with its messages.
class WindowProcedure {
public:
    virtual intptr_t OnMessage(const Message& message) = 0;

protected:
    ~WindowProcedure() = default;
};

// The windows of the process. Every window belongs to the message queue of the thread that made
// it; only that thread sends to it and destroys it, any thread may post to it. A handle of a
// destroyed window finds nothing, also once its slot serves a new window.
class WindowTable {
public:
    static constexpr size_t kSlots = 64;

    // Sends WM_CREATE; 0 when every slot is taken. Procedure and queue outlive the window.
    WindowHandle Create(WindowProcedure& procedure, MessageQueue& queue);
    // Sends WM_DESTROY, then drops the window, its timers and its waiting messages; false for a
    // handle that finds nothing.
    bool Destroy(WindowHandle window);
    bool IsWindow(WindowHandle window) const;

    // From any thread; false when the window is gone.
    bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The window's procedure answers, on the owner's thread; 0 for a window that is gone.
    intptr_t Send(const Message& message);
    // What a procedure does with a message it leaves: WM_CLOSE destroys the window.
    intptr_t DefaultProcedure(const Message& message);

    // False when the window is gone.
    bool SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs);
    bool KillTimer(WindowHandle window, uintptr_t id);
    bool SetTitle(WindowHandle window, std::u16string title);
    // Empty for a window that is gone.
    std::u16string Title(WindowHandle window) const;

private:
    struct Slot {
        uint16_t uses = 0;
        WindowProcedure* procedure = nullptr;
        MessageQueue* queue = nullptr;
        std::u16string title;
    };

    // Under the lock: the live slot of `window`, or null.
    Slot* Find(WindowHandle window);
    const Slot* Find(WindowHandle window) const;

    mutable std::mutex lock_;
    std::array<Slot, kSlots> slots_ {};
};

} // namespace quellar::host
