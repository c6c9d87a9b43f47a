#pragma once

#include "kernel/lock/QuellarLock.h"

#include <cstdint>

namespace quellar {

class ThreadBlock;
class ThreadBlockOwner;

// Where a thread finds its block of the owner it used last, without a lock. Each kind of owner
// keeps one `thread_local constinit` slot; serials tell owners apart even when a new one reuses
// the address of one that is gone.
struct ThreadBlockSlot {
    uint64_t serial = 0;
    ThreadBlock* block = nullptr;
};

// State an owner keeps for one thread that uses it: written by that thread without a lock, read
// and settled by the owner under its lock. The thread's end hands the block back to its owner; an
// owner that goes first cuts its blocks loose and their threads free them.
class ThreadBlock {
public:
    ThreadBlock() = default;
    virtual ~ThreadBlock() = default;
    ThreadBlock(const ThreadBlock&) = delete;
    ThreadBlock& operator=(const ThreadBlock&) = delete;

    // The next block of the same owner (owner's lock held).
    ThreadBlock* nextOfOwner() const { return nextOfOwner_; }

private:
    friend class ThreadBlockOwner;
    friend class ThreadBlockList;

    ThreadBlock* nextOfOwner_ = nullptr;
    ThreadBlock* nextOfThread_ = nullptr;
    // Null once the owner is gone (guarded by the registry mutex).
    ThreadBlockOwner* owner_ = nullptr;
    // The thread's slot that names the block, cleared when the thread ends.
    ThreadBlockSlot* slot_ = nullptr;
};

// The owner side. The registry mutex behind it is taken before the owner's lock, never while
// holding one; the owner's lock is held while its list of blocks changes.
class ThreadBlockOwner {
public:
    ThreadBlockOwner(const ThreadBlockOwner&) = delete;
    ThreadBlockOwner& operator=(const ThreadBlockOwner&) = delete;

    // Owner's lock held: the first of the live blocks.
    ThreadBlock* firstBlock() const { return blocks_; }

protected:
    explicit ThreadBlockOwner(QuellarLock& lock);
    // A derived owner calls CutLoose first thing in its destructor: a thread that ends meanwhile
    // would otherwise retire its block into a half-destroyed owner.
    ~ThreadBlockOwner() = default;

    // The calling thread's block from `slot` if it names this owner's.
    ThreadBlock* Find(const ThreadBlockSlot& slot) const { return slot.serial == serial_ ? slot.block : nullptr; }
    // Finds or makes the calling thread's block and points `slot` at it; null while the thread is
    // ending or when no block could be made.
    ThreadBlock* Attach(ThreadBlockSlot& slot);
    void CutLoose();

    // A new block for the calling thread (null when none could be made).
    virtual ThreadBlock* MakeBlock() = 0;
    // Owner's lock held: the block's thread ends; fold in what it holds. The block is unlinked
    // afterwards.
    virtual void Retire(ThreadBlock& block) = 0;

private:
    friend class ThreadBlockList;
    // Registry mutex held.
    void RetireAndUnlink(ThreadBlock& block);

    QuellarLock& lock_;
    const uint64_t serial_;
    ThreadBlock* blocks_ = nullptr;
};

} // namespace quellar
