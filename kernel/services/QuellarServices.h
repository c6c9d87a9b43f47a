#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/module/BuiltinModule.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/module/DllManagerInterfaces.h"
#include "kernel/module/ModuleFileSource.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/services/CreationTallies.h"
#include "kernel/services/ServicesInterfaces.h"
#include "kernel/thread/ThreadClient.h"
#include "kernel/memory/MemoryManager.h"
#include "os/CpuFeatures.h"

#include <array>
#include <atomic>
#include <optional>
#include <span>

namespace quellar {

class ReferenceClock;
class ReferenceClockInterface;
class ModuleHeapInterface;
class PlatformSignalInterface;
class GarbageCollector;
class QuellarThreadManager;
class QuellarSmartArray;

// The one process-wide services object. The program entry builds it in its own frame, publishes
// it with SetProcessServices, initialises it, runs the application and uninitialises it. Every
// object is created through it; it owns the memory manager, the kernel clock, the module chain
// and the singleton services.
class QuellarServices final
    : public QuellarServicesInterface
    , public SystemInterface
    , public ModuleInterface
    , public ThreadRegistryInterface
    , public CollectorInterface
    , public ClassInfoView<"QuellarServices", QuellarServicesInterface::kId>
    , private OutOfMemoryHandler
    , private ThreadClient {
public:
    // `poolBytes` overrides the pool-sizing rule (tests use it to skip the 3.6 MB pool).
    explicit QuellarServices(const void* startupRecord, std::optional<size_t> poolBytes = std::nullopt);
    ~QuellarServices();
    QuellarServices(const QuellarServices&) = delete;
    QuellarServices& operator=(const QuellarServices&) = delete;

    // Each is effective once; a second call does nothing. `extraModules` join the module chain
    // ahead of the built-in module, where plug-in modules go (tests add their fake classes so).
    void Initialize(intptr_t argument, std::span<ModuleInterface* const> extraModules = {});
    void Uninitialize(intptr_t argument);

    // Where libraries register their classes, before Initialize.
    ClassRegistry& classRegistry() { return registry_; }

    // The object lives in the program entry's frame: references never destroy it.
    void Destroy() override { }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view.
    int32_t GetAvailablePhysical() override;
    int32_t GetAvailableMemory() override;
    int32_t GetBankBytes() override;
    void AddSystemObject(int32_t bytes) override;
    void RemoveSystemObject(int32_t bytes) override;
    void* Alloc(size_t size) override { return memory_.Alloc(size); }
    int32_t Free(void* block) override { return memory_.Free(block); }
    void* Realloc(void* block, size_t size, int32_t keep) override { return memory_.Realloc(block, size, keep); }
    void OnShutdown(int32_t) override { }
    void GetMemoryStatus(MemoryStatusRecord& out, int32_t kind) override;
    ResultCode SetHost(InterfaceView* host) override;
    const void* GetStartupRecord() override { return startupRecord_; }
    QuellarPtr<>& CreateInstanceByName(QuellarPtr<>& out, InterfaceId id, const char* className) override;
    QuellarPtr<>& GetStatisticsText(QuellarPtr<>& out) override;
    void DumpStatistics(InterfaceView* text) override;
    void OutOfMemory(int32_t reallocFlag, int64_t size) override;
    int64_t GetTime() override;
    void Sleep(int32_t ms) override;
    void RegisterIdleHandler(IdleHandlerInterface* handler) override;
    void UnregisterIdleHandler(IdleHandlerInterface* handler) override;
    InterfaceView* CreateInstance(InterfaceId id) override;
    void RequestCollect() override;
    void DeletingDestructor(int32_t) override { }

    // System view.
    uint32_t GetCpuFeatures() override { return cpu_.Flags(); }
    int32_t MoveMemory(void* destination, const void* source, int64_t count) override;
    int32_t FillMemory(void* destination, int64_t count, uint32_t pattern) override;
    int32_t CompareMemory(const void* a, const void* b, int64_t count) override;
    int32_t IsBadWritePtr(const void* address, int64_t count) override;
    int32_t IsBadReadPtr(const void* address, int64_t count) override;

    // Module view: forwards to the current module manager.
    int32_t GetClassCount() override;
    InterfaceId GetClassId(int32_t position) override;
    int32_t GetImplementationCount(InterfaceId id) override;
    QuellarPtr<>& CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index) override;
    ResultCode Refresh() override { return NotImplementedStub(); }

    // Thread-registry view.
    ResultCode Register(void* key) override;
    ResultCode SetValue(void* key, const char* value) override;
    ResultCode Unregister(void* key) override;
    ResultCode WaitAll() override;
    ResultCode RunHousekeeping() override;

    // Collector view.
    ResultCode Reserved() override { return NotImplementedStub(); }
    ResultCode Register(InterfaceView* object) override;
    ResultCode Unregister(InterfaceView* object) override;

    // Figures for diagnostics and tests.
    int32_t creationCalls() const { return tallies_.Read(CreationTallies::Counter::Calls); }
    int64_t systemObjectBytes() const { return systemObjectBytes_.load(std::memory_order_relaxed); }
    int32_t uncachedCreations() const { return tallies_.Read(CreationTallies::Counter::Uncached); }
    MemoryManager& memory() { return memory_; }
    QuellarPtr<ModuleInterface> CurrentModuleManager();
    // The kernel's own collector and thread registry (null before Initialize and after
    // Uninitialize), for the kernel classes that hand work to them directly.
    QuellarPtr<GarbageCollector> Collector();
    QuellarPtr<QuellarThreadManager> ThreadManager();
    // The kernel clock behind GetTime and the housekeeping period (null outside Initialize ..
    // Uninitialize).
    QuellarPtr<ReferenceClockInterface> KernelClock();

    static constexpr std::array<InterfaceId, 13> kSingletonIds = {
        120, 121, 123, 43, 306, 296, 295, 247, 241, 236, 34, 235, 935};

private:
    enum class Stage { Constructed, Initialized, Uninitialized };

    InterfaceView* mainView() { return static_cast<QuellarServicesInterface*>(this); }
    InterfaceView* OwnView(InterfaceId id);
    InterfaceView* FindSingleton(InterfaceId id);
    // The singleton table's entry for a singleton id, with a reference, or null.
    InterfaceView* LookUpSingleton(InterfaceId id);
    InterfaceView* CreateBuiltin(InterfaceId id);
    InterfaceView* CreateFromModules(InterfaceId id);
    // A service for the services' own reports: a singleton, else the module chain, without
    // counting as a creation request.
    InterfaceView* ObtainService(InterfaceId id);
    void StartKernelThread();
    // The inline housekeeping of a creation before the kernel thread runs; `tally` (null: none)
    // keeps the calling thread's window in which nothing can be due.
    void HousekeepBeforeCreation(CreationTally* tally);
    void HousekeepPrecisely(CreationTally* tally, ReferenceClock* clock, const HousekeepingKey& key, int64_t coarse);
    // The housekeeping step for a kernel clock reading `now`.
    void RunHousekeepingAt(int64_t now);
    // Ends every thread's housekeeping window after a stamp or the kernel clock changed.
    void EndHousekeepingWindows() { housekeepingChanges_.fetch_add(1, std::memory_order_release); }
    void RunIdleHandlers();
    // Joins the module factories of the plug-in libraries found in `folder` (null: the
    // application folder) and keeps the libraries loaded.
    void LoadPlugInModules(const QuellarUString* folder, ModuleJoinInterface& join, DllManagerInterface* dllManager);
    // The kernel thread's body: one housekeeping pass about every 100 ms.
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    void SetModuleManager(QuellarPtr<ModuleInterface> manager);

    // First: the views above were handed its address before any member was built.
    // The system's memory figures at start, read once for the pool size and the status texts.
    struct StartMemory {
        int32_t available;
        int32_t physical;
    };
    static StartMemory ReadStartMemory();
    QuellarServices(const void* startupRecord, std::optional<size_t> poolBytes, StartMemory start);

    RefBlock refBlock_;
    ClassRegistry registry_;
    QuellarPtr<ProcessExitInterface> host_;
    std::array<QuellarPtr<>, kSingletonIds.size()> singletons_;
    QuellarPtr<> currentThread_;
    QuellarLock stateLock_;
    os::CpuFeatures cpu_;
    MemoryManager memory_;
    std::atomic<bool> kernelThreadStarted_{false};
    QuellarPtr<SimpleThreadOnThread> kernelThread_;
    QuellarPtr<PlatformSignalInterface> kernelSignal_;
    QuellarPtr<ModuleInterface> moduleManager_;
    QuellarPtr<ModuleInterface> builtinModule_;
    QuellarPtr<ModuleHeapInterface> moduleHeap_;
    QuellarPtr<ReferenceClockInterface> referenceClock_;
    // The current module manager and the kernel clock for the creation path and GetTime, read
    // without the state lock. Whatever they point at stays alive until every thread has ended:
    // Uninitialize keeps the managers and the clock it retires until then.
    std::atomic<ModuleInterface*> currentManager_{nullptr};
    std::atomic<ReferenceClock*> currentClock_{nullptr};
    // Changed under the state lock; read without it to tell that nothing is due yet.
    std::atomic<int64_t> lastHousekeeping_{0};
    std::atomic<int64_t> lastCollection_{0};
    // Counts changes of the stamps and of the kernel clock; each ends the threads' windows.
    std::atomic<uint64_t> housekeepingChanges_{0};
    QuellarPtr<QuellarSmartArray> idleHandlers_;
    QuellarPtr<QuellarThreadManager> threadManager_;
    QuellarPtr<GarbageCollector> collector_;
    QuellarPtr<DllManagerInterface> dllManager_;
    QuellarPtr<ModuleFileSourceInterface> moduleFileSource_;
    const void* startupRecord_;
    Stage stage_ = Stage::Constructed;

    std::atomic<int32_t> creationDepth_{0};
    CreationTallies tallies_;
    std::atomic<int64_t> bytesMoved_{0};
    std::atomic<int32_t> reentrantCreations_{0};
    int32_t availableMemoryAtStart_;
    int32_t availablePhysicalAtStart_;
    std::atomic<int32_t> systemObjectBytes_{0};
    std::atomic<int32_t> systemObjectCount_{0};
};

} // namespace quellar
