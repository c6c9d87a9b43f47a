/*
 * Maps window handles to slots holding a procedure and a message queue. Each method looks its
 * handle up under the lock, but procedures are called with the lock released, because they may
 * call back into the table and the mutex is not recursive. Post and the timer methods hand their
 * work to the window's queue while still holding the lock.
 */
#include "platform/linux/host/WindowTable.h"

namespace quellar::host {

namespace {

// The low half holds the index plus 1: handle 0x00030005 is slot 4 in its third use. A low half of
// 0 wraps to a huge index, which Find rejects.
size_t IndexOf(WindowHandle window) { return (window & 0xFFFF) - 1; }
uint16_t UsesOf(WindowHandle window) { return static_cast<uint16_t>(window >> 16); }

} // namespace

WindowTable::Slot* WindowTable::Find(WindowHandle window)
{
    const size_t index = IndexOf(window);
    if (window == 0 || index >= kSlots)
        return nullptr;
    Slot& slot = slots_[index];
    // A free slot has no procedure; a slot that was given out again has another use count.
    return slot.procedure && slot.uses == UsesOf(window) ? &slot : nullptr;
}

const WindowTable::Slot* WindowTable::Find(WindowHandle window) const
{
    return const_cast<WindowTable*>(this)->Find(window);
}

WindowHandle WindowTable::Create(WindowProcedure& procedure, MessageQueue& queue)
{
    WindowHandle window = 0;
    {
        std::lock_guard guard(lock_);
        for (size_t index = 0; index < kSlots; ++index) {
            Slot& slot = slots_[index];
            if (slot.procedure)
                continue;
            // Uses start at 1, so no handle is 0 and no handle of an earlier window matches.
            if (++slot.uses == 0)
                slot.uses = 1;
            slot.procedure = &procedure;
            slot.queue = &queue;
            slot.title.clear();
            // The first window in slot 0 gets 0x00010001, and the next one there gets 0x00020001.
            // After 65535 uses the count returns to 1.
            window = (static_cast<WindowHandle>(slot.uses) << 16) | static_cast<WindowHandle>(index + 1);
            break;
        }
    }
    // The slot is filled before this call, so the procedure can already use its handle. Its answer
    // is ignored.
    if (window)
        procedure.OnMessage(Message {window, kWmCreate, 0, 0});
    return window;
}

bool WindowTable::Destroy(WindowHandle window)
{
    WindowProcedure* procedure = nullptr;
    {
        std::lock_guard guard(lock_);
        if (const Slot* slot = Find(window))
            procedure = slot->procedure;
    }
    if (!procedure)
        return false;
    // The window is still in the table here, so the procedure can still reach its title and
    // timers.
    procedure->OnMessage(Message {window, kWmDestroy, 0, 0});
    MessageQueue* queue = nullptr;
    {
        std::lock_guard guard(lock_);
        // Looked up again because the lock was released during the call, and the slot may have
        // changed since.
        Slot* slot = Find(window);
        if (!slot)
            return true; // the procedure destroyed it itself
        // Taken before the slot is cleared. The use count survives the clearing, so that the next
        // Create moves past it.
        queue = slot->queue;
        *slot = Slot {slot->uses, nullptr, nullptr, {}};
    }
    // Comes after the clearing: from then on Post and SetTimer find no window, so nothing can be
    // added behind this cleanup.
    queue->Forget(window);
    return true;
}

bool WindowTable::IsWindow(WindowHandle window) const
{
    std::lock_guard guard(lock_);
    return Find(window) != nullptr;
}

bool WindowTable::Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard guard(lock_);
    const Slot* slot = Find(window);
    if (!slot)
        return false;
    // Queued under the lock, so a message is either in the queue before Destroy empties it or
    // refused.
    slot->queue->Post(Message {window, message, wParam, lParam});
    return true;
}

intptr_t WindowTable::Send(const Message& message)
{
    WindowProcedure* procedure = nullptr;
    {
        std::lock_guard guard(lock_);
        if (const Slot* slot = Find(message.window))
            procedure = slot->procedure;
    }
    return procedure ? procedure->OnMessage(message) : 0;
}

intptr_t WindowTable::DefaultProcedure(const Message& message)
{
    if (message.message == kWmClose)
        Destroy(message.window);
    return 0;
}

bool WindowTable::SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs)
{
    std::lock_guard guard(lock_);
    const Slot* slot = Find(window);
    if (!slot)
        return false;
    slot->queue->SetTimer(window, id, periodMs);
    return true;
}

bool WindowTable::KillTimer(WindowHandle window, uintptr_t id)
{
    std::lock_guard guard(lock_);
    const Slot* slot = Find(window);
    // Also false when the queue's own KillTimer says so.
    return slot && slot->queue->KillTimer(window, id);
}

bool WindowTable::SetTitle(WindowHandle window, std::u16string title)
{
    std::lock_guard guard(lock_);
    Slot* slot = Find(window);
    if (!slot)
        return false;
    slot->title = std::move(title);
    return true;
}

std::u16string WindowTable::Title(WindowHandle window) const
{
    std::lock_guard guard(lock_);
    const Slot* slot = Find(window);
    // The copy is made while the lock is held, so a later SetTitle does not affect it.
    return slot ? slot->title : std::u16string();
}

} // namespace quellar::host
