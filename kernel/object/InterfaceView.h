#pragma once

#include "kernel/object/ResultCode.h"

#include <atomic>
#include <cstdint>

namespace quellar {

// The one reference count of an object, shared by all of its views. `spin` stays 0: counts change
// by one atomic read-modify-write, but the word keeps the block's layout.
struct RefBlock {
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> spin{0};
};
static_assert(sizeof(RefBlock) == 8);

// The two-word target of every interface pointer: {vtable, RefBlock*}. Every interface derives
// from it; its own operations follow these two, so operation n of an interface is vtable slot n.
// Declaration order is part of the contract with other modules.
class InterfaceView {
public:
    // Destroys the whole object, whichever view it is called on.
    virtual void Destroy() = 0;
    // The object's view for `id`, or null. Takes no reference.
    virtual InterfaceView* QueryInterface(InterfaceId id) = 0;

    RefBlock* refBlock() const { return refBlock_; }

protected:
    explicit InterfaceView(RefBlock* block)
        : refBlock_(block)
    {
    }
    // Not virtual: a virtual destructor would take slots 0 and 1. Objects die through Destroy.
    ~InterfaceView() = default;
    InterfaceView(const InterfaceView&) = delete;
    InterfaceView& operator=(const InterfaceView&) = delete;

private:
    RefBlock* refBlock_;
};
static_assert(sizeof(InterfaceView) == 2 * sizeof(void*));

// Reference protocol, inline so that holders need no virtual call.
inline void TakeReference(InterfaceView* view)
{
    view->refBlock()->count.fetch_add(1, std::memory_order_relaxed);
}

inline void DropReference(InterfaceView* view)
{
    if (view->refBlock()->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        view->Destroy();
}

} // namespace quellar
