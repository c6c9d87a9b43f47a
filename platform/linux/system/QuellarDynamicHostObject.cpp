/*
 * Holds one anonymous private mapping for generated code. Allocate drops an earlier block and maps
 * a new one read-write, GetAddress tells where it lies so that it can be filled, and Protect then
 * changes the access rights of the whole block or of single sections. The pointer and the size
 * change together under the object's lock, and a null pointer means there is no block.
 */
#include "platform/linux/system/QuellarDynamicHostObject.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace quellar {

namespace {

// Executable is tested first, so a section with both flags gets read-execute and no combination
// yields write and execute together.
int ProtectionOf(uint32_t flags)
{
    if (flags & CodeSection::kExecutable)
        return PROT_READ | PROT_EXEC;
    if (flags & CodeSection::kWritable)
        return PROT_READ | PROT_WRITE;
    return PROT_READ;
}

} // namespace

QuellarDynamicHostObject::QuellarDynamicHostObject()
    : QuellarDynamicHost(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

QuellarDynamicHostObject::~QuellarDynamicHostObject()
{
    ObjectLock guard(lock());
    ReleaseBlock();
}

InterfaceView* QuellarDynamicHostObject::QueryInterface(InterfaceId id)
{
    if (id == QuellarDynamicHost::kId || id == CodeAddressInterface::kId || id == kAnyInterfaceId)
        return static_cast<QuellarDynamicHost*>(this);
    return AnswerClassInfo(id);
}

uintptr_t QuellarDynamicHostObject::GetAddress()
{
    ObjectLock guard(lock());
    return reinterpret_cast<uintptr_t>(block_);
}

void QuellarDynamicHostObject::ReleaseBlock()
{
    if (!block_)
        return;
    // The count is taken off before size_ is cleared, so it matches what Allocate added.
    if (QuellarServices* services = ProcessServices())
        services->RemoveSystemObject(static_cast<int32_t>(size_));
    munmap(block_, size_);
    block_ = nullptr;
    size_ = 0;
}

ResultCode QuellarDynamicHostObject::Allocate(int32_t size)
{
    ObjectLock guard(lock());
    // The old block goes first, so a refused or failed request leaves the object empty.
    ReleaseBlock();
    if (size <= 0)
        return Result::Failed;
    void* block = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return Result::Failed;
    block_ = block;
    size_ = static_cast<size_t>(size);
    if (QuellarServices* services = ProcessServices())
        services->AddSystemObject(size);
    return Result::Ok;
}

ResultCode QuellarDynamicHostObject::Protect(const CodeSection* sections, int32_t count)
{
    ObjectLock guard(lock());
    if (!block_)
        return Result::Failed;
    auto* base = static_cast<char*>(block_);
    if (count <= 0 || !sections) {
        if (mprotect(block_, size_, PROT_READ | PROT_EXEC) != 0)
            return Result::Failed;
    } else {
        // Sections apply in order: a failure leaves the earlier ones switched, and on a shared
        // page the later record decides.
        for (int32_t i = 0; i < count; ++i) {
            const CodeSection& section = sections[i];
            // A record outside the block is refused; mprotect works on whole pages, so a record
            // covers the pages it touches.
            if (section.offset > size_ || section.length > size_ - section.offset)
                return Result::Failed;
            // With 4096-byte pages, offset 5000 and length 100 give start 4096 and end 8192, or
            // size_ if the block ends sooner.
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t start = section.offset / page * page;
            const size_t end = std::min(size_, (section.offset + section.length + page - 1) / page * page);
            if (end > start && mprotect(base + start, end - start, ProtectionOf(section.flags)) != 0)
                return Result::Failed;
        }
    }
    // Some processors do not keep the instruction cache in step with data writes and could run
    // stale code without this.
    __builtin___clear_cache(base, base + size_);
    return Result::Ok;
}

} // namespace quellar
