#include "kernel/thread/ThreadBlocks.h"

#include <atomic>
#include <mutex>

namespace quellar {

namespace {

std::atomic<uint64_t> gNextSerial{1};

// Guards which blocks belong to which owner while threads end and owners go, the two events that
// can meet on a block. One process-wide mutex, taken only on those slow paths.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The blocks a thread holds, one per owner it used; its end gives them back.
class ThreadBlockList {
public:
    ThreadBlockList() = default;
    ~ThreadBlockList()
    {
        t_ending = true;
        std::lock_guard<std::mutex> guard(RegistryMutex());
        while (ThreadBlock* block = first) {
            first = block->nextOfThread_;
            *block->slot_ = {};
            if (block->owner_)
                block->owner_->RetireAndUnlink(*block);
            delete block;
        }
    }
    ThreadBlockList(const ThreadBlockList&) = delete;
    ThreadBlockList& operator=(const ThreadBlockList&) = delete;

    // Registry mutex held: frees the blocks of owners that are gone.
    void DropOrphans()
    {
        ThreadBlock** link = &first;
        while (ThreadBlock* block = *link) {
            if (block->owner_) {
                link = &block->nextOfThread_;
                continue;
            }
            *link = block->nextOfThread_;
            if (block->slot_->block == block)
                *block->slot_ = {};
            delete block;
        }
    }

    ThreadBlock* first = nullptr;
    // Set once the thread's blocks went back: a later request on this thread finds none.
    static thread_local constinit bool t_ending;
};

thread_local constinit bool ThreadBlockList::t_ending = false;

ThreadBlockOwner::ThreadBlockOwner(QuellarLock& lock)
    : lock_(lock)
    , serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed))
{
}

void ThreadBlockOwner::CutLoose()
{
    std::lock_guard<std::mutex> guard(RegistryMutex());
    for (ThreadBlock* block = blocks_; block; block = block->nextOfOwner_)
        block->owner_ = nullptr;
    blocks_ = nullptr;
}

ThreadBlock* ThreadBlockOwner::Attach(ThreadBlockSlot& slot)
{
    if (ThreadBlockList::t_ending)
        return nullptr;
    thread_local ThreadBlockList list;
    std::lock_guard<std::mutex> guard(RegistryMutex());
    list.DropOrphans();
    ThreadBlock* block = list.first;
    while (block && block->owner_ != this)
        block = block->nextOfThread_;
    if (!block) {
        block = MakeBlock();
        if (!block)
            return nullptr;
        block->owner_ = this;
        block->slot_ = &slot;
        block->nextOfThread_ = list.first;
        list.first = block;
        ScopedLock<QuellarLock> ownerGuard(lock_);
        block->nextOfOwner_ = blocks_;
        blocks_ = block;
    }
    slot = {serial_, block};
    return block;
}

void ThreadBlockOwner::RetireAndUnlink(ThreadBlock& block)
{
    ScopedLock<QuellarLock> ownerGuard(lock_);
    Retire(block);
    ThreadBlock** link = &blocks_;
    while (*link != &block)
        link = &(*link)->nextOfOwner_;
    *link = block.nextOfOwner_;
    block.owner_ = nullptr;
}

} // namespace quellar
