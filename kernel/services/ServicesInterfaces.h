#pragma once

#include "kernel/module/ModuleInterface.h"
#include "kernel/object/QuellarPtr.h"

#include <cstddef>

namespace quellar {

struct MemoryStatusRecord;
class IdleHandlerInterface;

// Interface 17 (also answered as 46): the services object's main view. The operation order is
// the contract with plug-in modules.
class QuellarServicesInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 17;
    static constexpr InterfaceId kAlternateId = 46;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAlternateId; }

    virtual int32_t GetAvailablePhysical() = 0;
    virtual int32_t GetAvailableMemory() = 0;
    virtual int32_t GetBankBytes() = 0;
    virtual void AddSystemObject(int32_t bytes) = 0;
    virtual void RemoveSystemObject(int32_t bytes) = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual int32_t Free(void* block) = 0;
    virtual void* Realloc(void* block, size_t size, int32_t keep) = 0;
    virtual void OnShutdown(int32_t flag) = 0;
    virtual void GetMemoryStatus(MemoryStatusRecord& out, int32_t kind) = 0;
    virtual ResultCode SetHost(InterfaceView* host) = 0;
    virtual const void* GetStartupRecord() = 0;
    virtual QuellarPtr<>& CreateInstanceByName(QuellarPtr<>& out, InterfaceId id, const char* className) = 0;
    virtual QuellarPtr<>& GetStatisticsText(QuellarPtr<>& out) = 0;
    virtual void DumpStatistics(InterfaceView* text) = 0;
    virtual void OutOfMemory(int32_t reallocFlag, int64_t size) = 0;
    virtual int64_t GetTime() = 0;
    virtual void Sleep(int32_t ms) = 0;
    // Registered handlers are called by identity of this view (IdleHandler.h).
    virtual void RegisterIdleHandler(IdleHandlerInterface* handler) = 0;
    virtual void UnregisterIdleHandler(IdleHandlerInterface* handler) = 0;
    // A view for `id` that already carries one reference, or null.
    virtual InterfaceView* CreateInstance(InterfaceId id) = 0;
    virtual void RequestCollect() = 0;
    // Kept for the slot order only: the program entry owns the object's lifetime.
    virtual void DeletingDestructor(int32_t flags) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~QuellarServicesInterface() = default;
};

// Interface 24: processor features and the memory primitives.
class SystemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 24;

    virtual uint32_t GetCpuFeatures() = 0;
    virtual int32_t MoveMemory(void* destination, const void* source, int64_t count) = 0;
    virtual int32_t FillMemory(void* destination, int64_t count, uint32_t pattern) = 0;
    virtual int32_t CompareMemory(const void* a, const void* b, int64_t count) = 0;
    virtual int32_t IsBadWritePtr(const void* address, int64_t count) = 0;
    virtual int32_t IsBadReadPtr(const void* address, int64_t count) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SystemInterface() = default;
};

// Interface 41 on the services object: the thread registry, forwarded to the thread manager, and
// the housekeeping entry.
class ThreadRegistryInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 41;

    virtual ResultCode Register(void* key) = 0;
    virtual ResultCode SetValue(void* key, const char* value) = 0;
    virtual ResultCode Unregister(void* key) = 0;
    virtual ResultCode WaitAll() = 0;
    virtual ResultCode RunHousekeeping() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ThreadRegistryInterface() = default;
};

// Interface 40 on the services object: deferred release, forwarded to the garbage collector, and
// the housekeeping entry. Its first operation is not built: collection cannot be switched off
// through this view (only the collector's own view does that, at shutdown).
class CollectorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 40;

    // Answers -2.
    virtual ResultCode Reserved() = 0;
    virtual ResultCode Register(InterfaceView* object) = 0;
    virtual ResultCode Unregister(InterfaceView* object) = 0;
    virtual ResultCode RunHousekeeping() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CollectorInterface() = default;
};

// Interface 47: the application host's reaction to memory running out.
class ProcessExitInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 47;

    virtual void OnOutOfMemory(int64_t size, int32_t reallocFlag) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ProcessExitInterface() = default;
};

} // namespace quellar
