/*
 * Runs the process's central object: it starts and stops the kernel in a fixed order, creates
 * objects by interface id and keeps periodic upkeep going. A creation tries the object's own
 * views, the singleton table, a few classes made on the spot and then the current module manager.
 * stateLock_ guards the owning pointers; currentManager_ and currentClock_ are raw copies for
 * paths that take no lock, which is why shutdown keeps their targets alive until the threads have
 * ended. Creations drive the upkeep until a kernel thread takes over.
 */
#include "kernel/services/QuellarServices.h"

#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/log/FlushInterface.h"
#include "kernel/log/ReportLine.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/module/KernelClasses.h"
#include "kernel/module/ModuleManagerHeap.h"
#include "kernel/module/ModuleManagerJoin.h"
#include "kernel/services/CurrentThreadObject.h"
#include "kernel/services/HousekeepingWindow.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/IdleHandler.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "os/Clocks.h"
#include "os/PlatformMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quellar {

namespace {

// A housekeeping pass works only when the kernel clock has moved this far (4 s) in either
// direction since the last one.
constexpr int64_t kHousekeepingPeriod = 40'000'000;


constexpr const char* kKernelThreadName = "Q2Kernel";
// The kernel thread's pause between housekeeping passes.
constexpr int32_t kKernelPassWaitMs = 100;

// The distance counts in either direction, so setting the clock back far enough also makes a pass
// due. Exactly 40,000,000 units is not yet enough; 40,000,001 is.
bool MovedMoreThanPeriod(int64_t now, int64_t then)
{
    return std::llabs(now - then) > kHousekeepingPeriod;
}

// The singleton ids as a bit set, so that every other id passes by with one test.
class SingletonIdSet {
public:
    constexpr SingletonIdSet()
    {
        for (InterfaceId id : QuellarServices::kSingletonIds) {
            const auto bit = static_cast<uint32_t>(id);
            words_[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
    constexpr bool Contains(InterfaceId id) const
    {
        // The cast turns a negative id into a huge number, so one range test rejects both ends: -1
        // lands in word 67,108,863 and 1024 in word 16, past the last word, 15.
        const auto bit = static_cast<uint32_t>(id);
        return bit / 64 < kWords && (words_[bit / 64] >> (bit % 64) & 1) != 0;
    }

private:
    static constexpr uint32_t kWords = 1024 / 64;
    std::array<uint64_t, kWords> words_{};
};

constexpr SingletonIdSet kSingletonIdSet;
static_assert(std::all_of(QuellarServices::kSingletonIds.begin(), QuellarServices::kSingletonIds.end(),
    [](InterfaceId id) { return id >= 0 && id < 1024 && kSingletonIdSet.Contains(id); }));
static_assert(!kSingletonIdSet.Contains(1) && !kSingletonIdSet.Contains(1024) && !kSingletonIdSet.Contains(-1));

} // namespace

// One physical reading feeds both figures, so they describe the same moment. The delegating
// constructor calls this before any member exists, so the pool that memory_ is about to take is
// not yet missing from the starting values that DumpStatistics measures against.
QuellarServices::StartMemory QuellarServices::ReadStartMemory()
{
    const int32_t physical = os::PlatformMemory::AvailablePhysical();
    return { os::PlatformMemory::AvailableMemoryWith(physical), physical };
}

QuellarServices::QuellarServices(const void* startupRecord, std::optional<size_t> poolBytes)
    : QuellarServices(startupRecord, poolBytes, ReadStartMemory())
{
}

// The bases receive the address of refBlock_ before that member is built, so they may store it but
// must not use it yet.
QuellarServices::QuellarServices(const void* startupRecord, std::optional<size_t> poolBytes, StartMemory start)
    : QuellarServicesInterface(&refBlock_)
    , SystemInterface(&refBlock_)
    , ModuleInterface(&refBlock_)
    , ThreadRegistryInterface(&refBlock_)
    , CollectorInterface(&refBlock_)
    , ClassInfoView(&refBlock_)
    , cpu_(startupRecord)
    , memory_(poolBytes.value_or(MemoryManager::PoolBytesFor(start.available)), this)
    , startupRecord_(startupRecord)
    , availableMemoryAtStart_(start.available)
    , availablePhysicalAtStart_(start.physical)
{
    RegisterKernelClasses(registry_);
}

QuellarServices::~QuellarServices()
{
    // The raw copies go first, so that a destructor running below which asks for the time gets 0,
    // and one which asks the modules for an object gets null, instead of reaching something half
    // destroyed.
    currentManager_.store(nullptr, std::memory_order_release);
    currentClock_.store(nullptr, std::memory_order_release);
    EndHousekeepingWindows();
    kernelThread_ = nullptr;
    idleHandlers_ = nullptr;
    collector_ = nullptr;
    threadManager_ = nullptr;
    for (auto& singleton : singletons_)
        singleton = nullptr;
    currentThread_ = nullptr;
    kernelSignal_ = nullptr;
    referenceClock_ = nullptr;
    dllManager_ = nullptr;
    moduleFileSource_ = nullptr;
    moduleManager_ = nullptr;
    builtinModule_ = nullptr;
    host_ = nullptr;
}

InterfaceView* QuellarServices::QueryInterface(InterfaceId id)
{
    // The services object answers neither 1 nor 19: its class-information view is not handed out.
    return OwnView(id);
}

// Each view is a separate base subobject, so the cast matters: callers cast the result straight
// back to the interface of the id they asked for. No reference is added; QueryAs and
// CreateInstance take their own.
inline InterfaceView* QuellarServices::OwnView(InterfaceId id)
{
    switch (id) {
    case QuellarServicesInterface::kId:
    case QuellarServicesInterface::kAlternateId:
        return mainView();
    case SystemInterface::kId:
        return static_cast<SystemInterface*>(this);
    case ModuleInterface::kId:
        return static_cast<ModuleInterface*>(this);
    case ThreadRegistryInterface::kId:
        return static_cast<ThreadRegistryInterface*>(this);
    case CollectorInterface::kId:
        return static_cast<CollectorInterface*>(this);
    default:
        return nullptr;
    }
}

// Starts the kernel in order of dependence: the built-in module becomes the manager, a few objects
// are made through it, then the join and the heap take its place, and the singletons and the clock
// follow. The stage check lets this run once; a second call, or one after Uninitialize, changes
// nothing.
void QuellarServices::Initialize(intptr_t argument, std::span<ModuleInterface* const> extraModules)
{
    if (stage_ != Stage::Constructed)
        return;
    stage_ = Stage::Initialized;
    kernelThreadStarted_.store(false, std::memory_order_relaxed);

    builtinModule_ = QuellarPtr<ModuleInterface>(new BuiltinModule(registry_));
    SetModuleManager(builtinModule_);

    {
        // CreateInstance returns a view that already carries a reference, hence Adopt; the
        // QuellarPtr constructor would add a second one that nobody drops.
        auto idleHandlers = QuellarPtr<QuellarSmartArray>::Adopt(
            static_cast<QuellarSmartArray*>(CreateInstance(QuellarSmartArray::kId)));
        QuellarPtr<GarbageCollector> collector(new GarbageCollectorObject);
        QuellarPtr<QuellarThreadManager> threadManager(new QuellarThreadManagerObject);
        ObjectLock guard(stateLock_);
        idleHandlers_ = std::move(idleHandlers);
        collector_ = std::move(collector);
        threadManager_ = std::move(threadManager);
    }

    auto dllManager = QuellarPtr<DllManagerInterface>::Adopt(
        static_cast<DllManagerInterface*>(CreateInstance(DllManagerInterface::kId)));
    {
        ObjectLock guard(stateLock_);
        dllManager_ = dllManager;
    }

    // Modules added ahead of the built-in one own the low implementation indexes of their ids:
    // the test modules first, then the plug-in modules.
    QuellarPtr<ModuleJoinInterface> join(new QuellarModuleManagerJoin);
    for (ModuleInterface* module : extraModules)
        join->AddModule(module);
    // The argument is 0, or a QuellarUString naming the plug-in folder.
    LoadPlugInModules(reinterpret_cast<const QuellarUString*>(argument), *join, dllManager.get());
    join->AddModule(builtinModule_.get());
    SetModuleManager(join);

    // The heap in front of the join keeps one instance of every shared class.
    QuellarPtr<ModuleHeapInterface> heap(new QuellarModuleManagerHeap);
    heap->SetInner(join.get());
    {
        ObjectLock guard(stateLock_);
        moduleHeap_ = heap;
    }
    SetModuleManager(heap);

    // Every id is listed before any is made, so a singleton's constructor that asks for another
    // singleton reaches the module chain instead of a half-filled table.
    for (size_t i = 0; i < kSingletonIds.size(); ++i) {
        // The pointer keeps the object alive while it is asked for the view. If it cannot be made
        // or does not answer the id, the slot stays null and later requests for that id go on past
        // the table.
        QuellarPtr<> made;
        CurrentModuleManager()->CreateInstance(made, kSingletonIds[i], 0);
        QuellarPtr<> singleton(made ? made->QueryInterface(kSingletonIds[i]) : nullptr);
        ObjectLock guard(stateLock_);
        singletons_[i] = singleton;
    }

    ObjectLock guard(stateLock_);
    currentThread_ = QuellarPtr<>(static_cast<ThreadPriorityInterface*>(new CurrentThreadObject));
    auto* clock = new ReferenceClock;
    // Owned before it is published: readers of currentClock_ take no reference, so the field must
    // not name a clock that referenceClock_ does not hold yet.
    referenceClock_ = QuellarPtr<ReferenceClockInterface>(clock);
    currentClock_.store(clock, std::memory_order_release);
    // Raised after the store, so a window worked out without this clock cannot match a later key.
    EndHousekeepingWindows();
    kernelSignal_ = QuellarPtr<PlatformSignalInterface>(new PlatformSignal);
}

void QuellarServices::LoadPlugInModules(const QuellarUString* folder, ModuleJoinInterface& join,
    DllManagerInterface* dllManager)
{
    QuellarPtr<ModuleFileSourceInterface> source(new (std::nothrow) ModuleFileSource(*this));
    if (!source)
        return;
    QuellarPtr<FileSystemInterface> fileSystem;
    // Through the built-in classes: the join is not the current module manager yet.
    fileSystem = QueryAs<FileSystemInterface>(
        QuellarPtr<>::Adopt(CreateInstance(FileSystemInterface::kId)));
    source->LoadModules(folder, &join, dllManager, fileSystem.get());
    // Dropped before the lock is taken, so that no destructor of the file system runs under it.
    fileSystem = nullptr;
    ObjectLock guard(stateLock_);
    moduleFileSource_ = std::move(source);
}

// Undoes Initialize in stages. The idle handlers and the kernel thread go first, then the shared
// objects while the built-in module can still create, then the thread manager waits for the
// remaining threads, and the retired manager and the plug-in source go last. It acts once, and
// only after Initialize.
void QuellarServices::Uninitialize(intptr_t)
{
    if (stage_ != Stage::Initialized)
        return;
    stage_ = Stage::Uninitialized;
    OnShutdown(1);
    // Every member is moved out under the state lock and released after it: a destructor may
    // call back into the services (GetTime, Sleep, CreateInstance) or wait for a thread that does.
    QuellarPtr<QuellarSmartArray> idleHandlers;
    {
        ObjectLock guard(stateLock_);
        idleHandlers = std::move(idleHandlers_);
    }
    idleHandlers = nullptr;
    if (QuellarPtr<GarbageCollector> collector = Collector())
        collector->SetEnabled(0);
    QuellarPtr<SimpleThreadOnThread> kernelThread;
    {
        ObjectLock guard(stateLock_);
        kernelThread = std::move(kernelThread_);
    }
    // Joins "Q2Kernel", whose last pass may still take the state lock.
    kernelThread = nullptr;

    QuellarPtr<ModuleInterface> retired;
    QuellarPtr<ModuleHeapInterface> moduleHeap;
    QuellarPtr<ReferenceClockInterface> referenceClock;
    QuellarPtr<PlatformSignalInterface> kernelSignal;
    {
        ObjectLock guard(stateLock_);
        moduleHeap = std::move(moduleHeap_);
        referenceClock = std::move(referenceClock_);
        // GetTime answers 0 from here on, while a thread that loaded the raw pointer earlier can
        // go on using it, since the local referenceClock holds the clock until the threads have
        // ended.
        currentClock_.store(nullptr, std::memory_order_release);
        EndHousekeepingWindows();
        kernelSignal = std::move(kernelSignal_);
        // The outgoing manager is kept in the same way for callers inside CreateFromModules, which
        // hold no reference on it. The built-in module takes over in both fields, so creation goes
        // on with the kernel's own classes.
        retired = std::move(moduleManager_);
        moduleManager_ = builtinModule_;
        currentManager_.store(moduleManager_.get(), std::memory_order_release);
    }
    // The heap's cache would keep the shared instances (the logger among them) alive until the
    // retired manager goes, when no module is current any more; emptied here, they die with the
    // singletons below, and their destructors can still make objects through the built-in module.
    if (moduleHeap)
        moduleHeap->Refresh();
    moduleHeap = nullptr;
    kernelSignal = nullptr;

    std::array<QuellarPtr<>, kSingletonIds.size()> singletons;
    QuellarPtr<> currentThread;
    {
        ObjectLock guard(stateLock_);
        // Moving each slot leaves it null. LookUpSingleton skips null slots, so a request made
        // during the releases below goes on to the built-in classes instead of getting a singleton
        // that is being destroyed.
        singletons = std::move(singletons_);
        currentThread = std::move(currentThread_);
    }
    for (auto& singleton : singletons)
        singleton = nullptr;
    currentThread = nullptr;
    QuellarPtr<DllManagerInterface> dllManager;
    {
        ObjectLock guard(stateLock_);
        dllManager = std::move(dllManager_);
    }
    dllManager = nullptr;

    // Waits until every platform thread object is gone, whoever held it.
    if (QuellarPtr<QuellarThreadManager> threadManager = ThreadManager())
        threadManager->WaitAll();
    QuellarPtr<QuellarThreadManager> threadManager;
    QuellarPtr<GarbageCollector> collector;
    QuellarPtr<ModuleInterface> builtinModule;
    QuellarPtr<ModuleInterface> moduleManager;
    {
        ObjectLock guard(stateLock_);
        threadManager = std::move(threadManager_);
        collector = std::move(collector_);
        builtinModule = std::move(builtinModule_);
        moduleManager = std::move(moduleManager_);
        currentManager_.store(nullptr, std::memory_order_release);
    }
    QuellarPtr<ModuleFileSourceInterface> moduleFileSource;
    {
        ObjectLock guard(stateLock_);
        moduleFileSource = std::move(moduleFileSource_);
    }
    threadManager = nullptr;
    collector = nullptr;
    moduleManager = nullptr;
    builtinModule = nullptr;
    // Read without a lock until the threads ended.
    referenceClock = nullptr;
    // The retired manager goes after every thread has ended, and the plug-in libraries after it:
    // the objects and factories they made must be gone before their code is unmapped.
    retired = nullptr;
    moduleFileSource = nullptr;
}

// Returns a pointer with its own reference, copied under the lock. The caller can then work
// without the lock even if Uninitialize moves the member away meanwhile, and null tells it that
// the object is not there. The three accessors below do the same.
QuellarPtr<GarbageCollector> QuellarServices::Collector()
{
    ObjectLock guard(stateLock_);
    return collector_;
}

QuellarPtr<QuellarThreadManager> QuellarServices::ThreadManager()
{
    ObjectLock guard(stateLock_);
    return threadManager_;
}

QuellarPtr<ReferenceClockInterface> QuellarServices::KernelClock()
{
    ObjectLock guard(stateLock_);
    return referenceClock_;
}

QuellarPtr<ModuleInterface> QuellarServices::CurrentModuleManager()
{
    ObjectLock guard(stateLock_);
    return moduleManager_;
}

void QuellarServices::SetModuleManager(QuellarPtr<ModuleInterface> manager)
{
    // Only Initialize sets one, and the one it replaces lives on: the built-in module in its
    // own field, the join inside the heap.
    ObjectLock guard(stateLock_);
    moduleManager_ = std::move(manager);
    // The raw copy must follow each change of the owning field, or CreateFromModules would go on
    // using the old manager.
    currentManager_.store(moduleManager_.get(), std::memory_order_release);
}

int32_t QuellarServices::GetAvailablePhysical()
{
    ObjectLock guard(stateLock_);
    return os::PlatformMemory::AvailablePhysical();
}

int32_t QuellarServices::GetAvailableMemory()
{
    return os::PlatformMemory::AvailableMemory();
}

int32_t QuellarServices::GetBankBytes()
{
    return memory_.GetBankBytes();
}

void QuellarServices::AddSystemObject(int32_t bytes)
{
    systemObjectBytes_.fetch_add(bytes, std::memory_order_relaxed);
    systemObjectCount_.fetch_add(1, std::memory_order_relaxed);
}

void QuellarServices::RemoveSystemObject(int32_t bytes)
{
    systemObjectBytes_.fetch_sub(bytes, std::memory_order_relaxed);
    systemObjectCount_.fetch_sub(1, std::memory_order_relaxed);
}

void QuellarServices::GetMemoryStatus(MemoryStatusRecord& out, int32_t kind)
{
    ObjectLock guard(stateLock_);
    memory_.GetMemoryStatus(out, kind);
}

// A null host, or one that does not answer ProcessExitInterface, clears the stored host; the
// result is Ok in these cases too.
ResultCode QuellarServices::SetHost(InterfaceView* host)
{
    // Read by OutOfMemory on whichever thread runs out; the old host is released after unlocking.
    QuellarPtr<ProcessExitInterface> replaced = QueryAs<ProcessExitInterface>(host);
    {
        ObjectLock guard(stateLock_);
        std::swap(host_, replaced);
    }
    return Result::Ok;
}

// Builds one object for each implementation of the id until a class name matches, and drops the
// others, so their constructors and destructors really run. It asks the module manager directly:
// own views and the singleton table play no part. Without a match the result stays null.
QuellarPtr<>& QuellarServices::CreateInstanceByName(QuellarPtr<>& out, InterfaceId id, const char* className)
{
    out = nullptr;
    QuellarPtr<ModuleInterface> manager = CurrentModuleManager();
    if (!manager || !className)
        return out;
    const int32_t count = manager->GetImplementationCount(id);
    for (int32_t index = 0; index < count; ++index) {
        QuellarPtr<> candidate;
        manager->CreateInstance(candidate, id, index);
        auto info = QueryAs<ClassInfoInterface>(candidate);
        if (info && std::strcmp(info->GetClassName(), className) == 0) {
            // What is stored is the class-information view; a caller that wants the view for the
            // id has to query for it.
            out = info;
            return out;
        }
    }
    return out;
}

QuellarPtr<>& QuellarServices::GetStatisticsText(QuellarPtr<>& out)
{
    out = nullptr;
    const std::string text = memory_.StatisticsText();
    // The text is ASCII: each byte is its own unit.
    const std::u16string units(text.begin(), text.end());
    auto factory = QuellarPtr<StringConstructorInterface>::Adopt(
        static_cast<StringConstructorInterface*>(ObtainService(StringConstructorInterface::kId)));
    if (!factory)
        return out;
    UStringPtr made;
    factory->FromText16(made, units.data(), static_cast<int32_t>(units.size()));
    out = std::move(made);
    return out;
}

namespace {

constexpr int32_t kRuleLength = 77;

// The figures of the release statistics, read together under the state lock.
struct ReleaseFigures {
    int64_t poolBlocks = 0;
    int64_t poolInUse = 0;
    int64_t poolMinFree = 0;
    int64_t poolBytes = 0;
    MemoryStatusRecord banks;
    int64_t systemObjectBytes = 0;
    int64_t systemObjectCount = 0;
    int64_t availablePhysical = 0;
    int64_t availableMemory = 0;
    int64_t creationCalls = 0;
    int64_t uncachedCreations = 0;
    int64_t bankAllocations = 0;
    int64_t allocationCalls = 0;
    int64_t bytesMoved = 0;
    int64_t reentrantCreations = 0;
};

void WriteLine(LoggerInterface& logger, const ReportLine& line)
{
    logger.WriteRaw(line.text(), line.length(), 1);
}

void WriteRule(LoggerInterface& logger)
{
    WriteLine(logger, ReportLine().Repeat(u'#', kRuleLength));
}

void WriteText(LoggerInterface& logger, const QuellarUString* text)
{
    if (text)
        logger.WriteRaw(text->text(), text->length(), 1);
}

void FlushLog(LoggerInterface& logger)
{
    if (auto flush = QueryAs<FlushInterface>(&logger))
        flush->Flush();
}

} // namespace

// Collects the figures under the state lock and writes them after releasing it, so the logger is
// free to call back into the services. The creation, copy and reentrance counts are set to 0 as
// they are read, so each report covers the time since the one before; the system object totals are
// not reset.
void QuellarServices::DumpStatistics(InterfaceView* text)
{
    auto logger = QuellarPtr<LoggerInterface>::Adopt(
        static_cast<LoggerInterface*>(ObtainService(LoggerInterface::kId)));
    if (!logger || logger->IsDisabled() != 0)
        return;

    ReleaseFigures f;
    {
        ObjectLock guard(stateLock_);
        {
            const MemoryBlockPool::Figures pool = memory_.PoolFigures();
            f.poolBlocks = memory_.poolBlockCount();
            f.poolInUse = f.poolBlocks - pool.freeCount;
            f.poolMinFree = pool.minFreeCount;
            f.poolBytes = static_cast<int64_t>(memory_.poolBytes());
        }
        memory_.GetMemoryStatus(f.banks, 0);
        f.systemObjectBytes = systemObjectBytes_.load(std::memory_order_relaxed);
        f.systemObjectCount = systemObjectCount_.load(std::memory_order_relaxed);
        f.availablePhysical = os::PlatformMemory::AvailablePhysical();
        f.availableMemory = os::PlatformMemory::AvailableMemory();
        // Take locks the tallies while the state lock is held. Code that holds the tallies' lock
        // must therefore not ask for the state lock, or two threads could wait for each other.
        f.creationCalls = tallies_.Take(CreationTallies::Counter::Calls);
        f.uncachedCreations = tallies_.Take(CreationTallies::Counter::Uncached);
        f.bankAllocations = memory_.bankAllocations();
        f.allocationCalls = memory_.allocationCalls();
        memory_.ResetCounters();
        f.bytesMoved = bytesMoved_.exchange(0, std::memory_order_relaxed);
        f.reentrantCreations = reentrantCreations_.exchange(0, std::memory_order_relaxed);
    }

    // The pool's percentages in 1/65536: F is 6,553,600 / T rounded up.
    const int64_t scale = f.poolBlocks > 0 ? (6'553'600 + f.poolBlocks - 1) / f.poolBlocks : 0;
    // Rounding the factor up keeps whole percentages whole. With 300 blocks it is 21,846, and 150
    // in use give 3,276,900 / 65,536, which is 50; with 21,845 the result would be 49.
    const int64_t usedPercent = (f.poolInUse * scale) >> 16;
    // The smallest number of free blocks seen marks the highest use. An empty pool gives 0, which
    // avoids a division by zero.
    const int64_t peakPercent = f.poolBlocks > 0 ? ((f.poolBlocks - f.poolMinFree) * scale) >> 16 : 0;
    const int64_t blockBytes = static_cast<int64_t>(MemoryBlockPool::kBlockSize);
    // The division drops the remainder towards zero. Differences from the start values can be
    // negative when more memory is available now: -1,535 bytes print as -1 KB.
    const auto kb = [](int64_t bytes) { return bytes / 1024; };
    const auto bankKb = [&](uint64_t bytes) { return kb(static_cast<int64_t>(bytes)); };

    WriteRule(*logger);
    WriteLine(*logger, ReportLine() << "Release statistics: ");
    WriteLine(*logger, ReportLine() << "Memory Pool status = " << f.poolInUse << "/" << f.poolBlocks << " ("
                                    << usedPercent << "%, max " << peakPercent << "%), "
                                    << f.poolInUse * blockBytes / 1024 << "/" << f.poolBlocks * blockBytes / 1024
                                    << " K");
    WriteLine(*logger, ReportLine() << "Memory Manager status = " << static_cast<int64_t>(f.banks.objects())
                                    << " objects, " << bankKb(f.banks.totalBytes()) << " KB, max: " << 0
                                    << " KB, flow: " << bankKb(f.banks.flowBytes()) << " KB, fragmentation:"
                                    << static_cast<int64_t>(f.banks.fragmentation()) << ", leak:"
                                    << bankKb(f.banks.leakBytes()) << " KB, unused:"
                                    << bankKb(f.banks.spareBytes()) << " KB");
    WriteLine(*logger, ReportLine() << "Virtual Memory status = " << 0 << " objects, " << 0 << " KB, max: " << 0
                                    << " KB");
    WriteLine(*logger, ReportLine() << "System Objects: " << kb(f.systemObjectBytes) << " KB, "
                                    << f.systemObjectCount << " objects");
    WriteLine(*logger, ReportLine() << "System Memory status = "
                                    << kb(f.systemObjectBytes + f.poolBytes
                                           + static_cast<int64_t>(f.banks.totalBytes()))
                                    << " KB clean-allocated, " << kb(availablePhysicalAtStart_ - f.availablePhysical)
                                    << " KB dirty-allocated, " << kb(availableMemoryAtStart_ - f.availableMemory)
                                    << " KB virtual-allocated, " << kb(f.availablePhysical) << " KB phys free, "
                                    << kb(f.availableMemory) << " KB virtual free");
    WriteLine(*logger, ReportLine() << "CQuellarServices::CreateInstance cached requests = " << f.creationCalls);
    WriteLine(*logger, ReportLine() << "CQuellarServices::CreateInstance requests = " << f.uncachedCreations);
    WriteLine(*logger, ReportLine() << "Memory Manager requests = " << f.bankAllocations);
    WriteLine(*logger, ReportLine() << "Memory Pool requests = " << f.allocationCalls);
    WriteLine(*logger, ReportLine() << "Memory Copied = " << kb(f.bytesMoved) << " KB");
    WriteLine(*logger, ReportLine() << "CQuellarServices::CObjects Creation reentrances + locks = "
                                    << f.reentrantCreations);
    WriteRule(*logger);

    if (text) {
        // A view that is not a string writes nothing but the rule. The temporary from QueryAs
        // lives until the end of the statement, which covers the raw pointer handed on here.
        WriteText(*logger, QueryAs<QuellarUString>(text).get());
        WriteRule(*logger);
    }
    auto reports = QuellarPtr<SystemInfoUtilsInterface>::Adopt(
        static_cast<SystemInfoUtilsInterface*>(ObtainService(SystemInfoUtilsInterface::kId)));
    if (reports) {
        UStringPtr system;
        UStringPtr application;
        WriteText(*logger, reports->GetSystemDynamicText(system).get());
        WriteText(*logger, reports->GetApplicationDynamicText(application).get());
        WriteRule(*logger);
    }
}

// Reports the failure before doing anything larger. Each line is flushed at once, because the
// statistics and the host call that follow may need memory themselves or may not return.
void QuellarServices::OutOfMemory(int32_t reallocFlag, int64_t size)
{
    // Written even while logging is otherwise quiet.
    auto logger = QuellarPtr<LoggerInterface>::Adopt(
        static_cast<LoggerInterface*>(ObtainService(LoggerInterface::kId)));
    if (logger) {
        WriteLine(*logger, ReportLine() << (reallocFlag ? "Out of memory (realloc)!" : "Out of memory (alloc)!"));
        FlushLog(*logger);
        // Rounded up so that a small request does not read as 0 KB: 1 byte shows as 1 KB and 1,025
        // bytes as 2 KB.
        WriteLine(*logger, ReportLine() << "Out of memory: " << (size + 1023) / 1024 << " KB"
                                        << (reallocFlag ? " Realloc" : ""));
        FlushLog(*logger);
    }
    DumpStatistics(nullptr);
    QuellarPtr<ProcessExitInterface> host;
    {
        ObjectLock guard(stateLock_);
        // Copied so that the call is made without the lock and the host outlives it even if
        // SetHost replaces it meanwhile.
        host = host_;
    }
    if (host)
        host->OnOutOfMemory(size, reallocFlag);
}

// A shorter way to an object, used by the services' own reporting: it takes a singleton if there
// is one and otherwise asks the modules, without itself counting a request or starting a
// housekeeping pass. The result carries a reference, or is null when no source has the id.
InterfaceView* QuellarServices::ObtainService(InterfaceId id)
{
    if (InterfaceView* singleton = FindSingleton(id))
        return singleton;
    return CreateFromModules(id);
}

// Takes neither lock nor reference; the clock behind the raw pointer is held by referenceClock_,
// and during shutdown by Uninitialize. Answers 0 while there is no kernel clock, before Initialize
// has made it and after Uninitialize has cleared it.
int64_t QuellarServices::GetTime()
{
    ReferenceClock* clock = currentClock_.load(std::memory_order_acquire);
    return clock ? clock->GetTime() : 0;
}

void QuellarServices::Sleep(int32_t ms)
{
    QuellarPtr<PlatformSignalInterface> signal;
    {
        ObjectLock guard(stateLock_);
        // The wait runs on this copy after the lock is released; sleeping with the lock held would
        // stall other threads for the whole time.
        signal = kernelSignal_;
    }
    if (signal)
        signal->Sleep(ms);
}

// Adding the same handler twice leaves one entry. A null handler is ignored, and so is a call made
// while there is no list, before Initialize or once Uninitialize has taken it.
void QuellarServices::RegisterIdleHandler(IdleHandlerInterface* handler)
{
    ObjectLock guard(stateLock_);
    if (idleHandlers_ && handler && idleHandlers_->IndexOf(handler, nullptr) < 0)
        idleHandlers_->Add(handler);
}

void QuellarServices::UnregisterIdleHandler(IdleHandlerInterface* handler)
{
    ObjectLock guard(stateLock_);
    if (idleHandlers_)
        idleHandlers_->RemoveAll(handler, nullptr);
}

// Runs nothing itself. A stamp of 0 lies more than the period behind a clock reading above
// 40,000,000, so the next pass collects; ending the windows makes creating threads check the clock
// again instead of relying on the old stamp.
void QuellarServices::RequestCollect()
{
    ObjectLock guard(stateLock_);
    lastCollection_.store(0, std::memory_order_relaxed);
    EndHousekeepingWindows();
}

inline void QuellarServices::HousekeepBeforeCreation(CreationTally* tally)
{
    // A precise clock reading at every creation would cost more than the rest of it. Inside the
    // thread's window nothing can be due: the window ends a coarse clock's lag before the earliest
    // moment the kernel clock could pass a stamp by the period, and any setting of the clock, new
    // stamps or a switch of the tick source ends it at once.
    // The services' count first: a new clock or new stamps seen after it show in a later key.
    HousekeepingKey key;
    key.services = housekeepingChanges_.load(std::memory_order_acquire);
    ReferenceClock* clock = currentClock_.load(std::memory_order_acquire);
    key.clock = clock ? clock->changes() : 0;
    const os::CoarseTicks coarse = os::ReadCoarseTicks();
    key.source = coarse.sourceChanges;
    if (tally && clock && coarse.ms >= 0 && coarse.ms <= tally->quietUntilMs && tally->quietKey == key)
        return;
    HousekeepPrecisely(tally, clock, key, coarse.ms);
}

// Reads the clock itself, and either runs the pass that is due or gives the thread a new window.
// After a pass no window is set, because the stamps have moved; the next creation works one out.
void QuellarServices::HousekeepPrecisely(CreationTally* tally, ReferenceClock* clock, const HousekeepingKey& key,
    int64_t coarse)
{
    const int64_t now = clock ? clock->GetTime() : 0;
    const int64_t lastHousekeeping = lastHousekeeping_.load(std::memory_order_relaxed);
    const int64_t lastCollection = lastCollection_.load(std::memory_order_relaxed);
    if (MovedMoreThanPeriod(now, lastHousekeeping) || MovedMoreThanPeriod(now, lastCollection)) {
        RunHousekeepingAt(now);
        return;
    }
    if (tally && clock && coarse >= 0) {
        // With both stamps 20,000,000 units old and a rate of 256, the slack is 20,000,000 units
        // and 1,999 ms are granted. The coarse counter can run behind by its lag, so that is taken
        // off the end.
        tally->quietUntilMs = coarse
            + HousekeepingQuietMs(now, lastHousekeeping, lastCollection, clock->rate(), kHousekeepingPeriod)
            - os::CoarseTickLagMs();
        // The key was read before the clock, so a change made in between leaves a stale key and
        // the window fails at its first use.
        tally->quietKey = key;
    }
}

// Returns a view that carries one reference for the caller, or null when no source has the id. The
// order of the sources is also their precedence: the services' own views and the singletons win
// over a class of the same id in a module.
InterfaceView* QuellarServices::CreateInstance(InterfaceId id)
{
    CreationTally* tally = tallies_.ForThisThread();
    tallies_.Count(tally, CreationTallies::Counter::Calls);
    if (!kernelThreadStarted_.load(std::memory_order_acquire))
        HousekeepBeforeCreation(tally);

    if (InterfaceView* own = OwnView(id)) {
        TakeReference(own);
        return own;
    }
    if (InterfaceView* singleton = FindSingleton(id))
        return singleton;

    // Own views and singletons have returned by now, so this counts the requests those two could
    // not meet. Ten requests of which seven found a singleton add 10 to Calls and 3 to Uncached.
    tallies_.Count(tally, CreationTallies::Counter::Uncached);
    if (InterfaceView* builtin = CreateBuiltin(id))
        return builtin;
    return CreateFromModules(id);
}

inline InterfaceView* QuellarServices::FindSingleton(InterfaceId id)
{
    return kSingletonIdSet.Contains(id) ? LookUpSingleton(id) : nullptr;
}

InterfaceView* QuellarServices::LookUpSingleton(InterfaceId id)
{
    // Looked up under the state lock: Uninitialize empties the table while other threads may
    // still be running.
    ObjectLock guard(stateLock_);
    for (size_t i = 0; i < kSingletonIds.size(); ++i) {
        // A listed id whose slot is null counts as not found, and the request goes on to the other
        // sources. The reference is taken while the lock still keeps the object in the table.
        if (kSingletonIds[i] == id && singletons_[i]) {
            InterfaceView* view = singletons_[i].get();
            TakeReference(view);
            return view;
        }
    }
    return nullptr;
}

// A null result means that the id is not made here and sends CreateInstance on to the module
// chain.
InterfaceView* QuellarServices::CreateBuiltin(InterfaceId id)
{
    InterfaceView* made = nullptr;
    switch (id) {
    case LockInterface::kId:
        made = static_cast<LockInterface*>(new ServicesLock);
        break;
    case PlatformThreadInterface::kId:
        made = static_cast<PlatformThreadInterface*>(new PlatformThread);
        break;
    case ThreadPriorityInterface::kId: {
        // Referenced under the lock: Uninitialize may be dropping the object meanwhile.
        ObjectLock guard(stateLock_);
        if (InterfaceView* current = currentThread_.get())
            TakeReference(current);
        return currentThread_.get();
    }
    case ReferenceClockInterface::kId:
        made = static_cast<ReferenceClockInterface*>(new ReferenceClock);
        break;
    case PlatformSignalInterface::kId:
        made = static_cast<PlatformSignalInterface*>(new PlatformSignal);
        break;
    case SimpleThreadOnThread::kId:
        // The caller still gets a thread of its own from the module chain.
        StartKernelThread();
        return nullptr;
    default:
        return nullptr;
    }
    if (made)
        TakeReference(made);
    return made;
}

InterfaceView* QuellarServices::CreateFromModules(InterfaceId id)
{
    // Loaded raw to spare the lock. The manager stays alive because Initialize only replaces
    // managers that live on elsewhere, and Uninitialize holds the retired one until the threads
    // have ended.
    ModuleInterface* manager = currentManager_.load(std::memory_order_acquire);
    if (!manager)
        return nullptr;
    // The depth is shared by the threads, so the count covers both a constructor that creates
    // further objects and two threads creating at the same time.
    if (creationDepth_.fetch_add(1, std::memory_order_relaxed) > 0)
        reentrantCreations_.fetch_add(1, std::memory_order_relaxed);
    QuellarPtr<> made;
    manager->CreateInstance(made, id, 0);
    InterfaceView* view = made ? made->QueryInterface(id) : nullptr;
    // If the view shares the reference block, leak hands the existing reference to the caller and
    // the count does not change. If it belongs to another object, the caller needs a reference of
    // its own before the temporary drops the first one.
    if (view) {
        // A view of the same object carries the reference the temporary held.
        if (view->refBlock() == made->refBlock())
            (void)made.leak();
        else
            TakeReference(view);
    }
    creationDepth_.fetch_sub(1, std::memory_order_relaxed);
    return view;
}

int32_t QuellarServices::MoveMemory(void* destination, const void* source, int64_t count)
{
    if (count > 0)
        bytesMoved_.fetch_add(count, std::memory_order_relaxed);
    return os::PlatformMemory::Move(destination, source, count);
}

int32_t QuellarServices::FillMemory(void* destination, int64_t count, uint32_t pattern)
{
    return os::PlatformMemory::Fill(destination, count, pattern);
}

int32_t QuellarServices::CompareMemory(const void* a, const void* b, int64_t count)
{
    return os::PlatformMemory::Compare(a, b, count);
}

int32_t QuellarServices::IsBadWritePtr(const void* address, int64_t count)
{
    return os::PlatformMemory::IsBadWrite(address, count);
}

int32_t QuellarServices::IsBadReadPtr(const void* address, int64_t count)
{
    return os::PlatformMemory::IsBadRead(address, count);
}

int32_t QuellarServices::GetClassCount()
{
    QuellarPtr<ModuleInterface> manager = CurrentModuleManager();
    return manager ? manager->GetClassCount() : 0;
}

InterfaceId QuellarServices::GetClassId(int32_t position)
{
    QuellarPtr<ModuleInterface> manager = CurrentModuleManager();
    return manager ? manager->GetClassId(position) : 0;
}

int32_t QuellarServices::GetImplementationCount(InterfaceId id)
{
    QuellarPtr<ModuleInterface> manager = CurrentModuleManager();
    return manager ? manager->GetImplementationCount(id) : 0;
}

// Asks the module manager for one chosen implementation. Unlike the form with an id alone, it
// looks at no own views, singletons or built-in cases, counts nothing and runs no housekeeping.
// Without a manager the result stays null.
QuellarPtr<>& QuellarServices::CreateInstance(QuellarPtr<>& out, InterfaceId id, int32_t index)
{
    out = nullptr;
    if (QuellarPtr<ModuleInterface> manager = CurrentModuleManager())
        manager->CreateInstance(out, id, index);
    return out;
}

// Triggered by the first request for a simple thread. The exchange lets one caller through;
// setting the flag before creating keeps the request below, which passes through CreateBuiltin
// again, from calling this without end.
void QuellarServices::StartKernelThread()
{
    if (kernelThreadStarted_.exchange(true, std::memory_order_acq_rel))
        return;
    // With the flag set, this request for 31 reaches the module chain.
    auto thread = QuellarPtr<SimpleThreadOnThread>::Adopt(
        static_cast<SimpleThreadOnThread*>(CreateInstance(SimpleThreadOnThread::kId)));
    if (!thread)
        return;
    {
        ObjectLock guard(stateLock_);
        kernelThread_ = thread;
    }
    thread->Start(static_cast<ThreadClient*>(this), kKernelThreadName);
}

// The kernel thread's body, one pass per call. Waiting on the wake signal rather than sleeping
// lets a signal cut the 100 ms pause short. Without a signal there is nothing to pace the loop, so
// it answers kSleep.
int32_t QuellarServices::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    QuellarPtr<PlatformSignalInterface> wake;
    thread->GetWakeSignal(wake);
    if (phase != kPhaseRunning)
        return kAgain;
    RunHousekeeping();
    if (!wake)
        return kSleep;
    wake->Wait(kKernelPassWaitMs);
    return kAgain;
}

// The forwarded operations answer 0 whatever their target answers, and without a target.

ResultCode QuellarServices::Register(void* key)
{
    if (QuellarPtr<QuellarThreadManager> manager = ThreadManager())
        manager->Register(key);
    return Result::Ok;
}

ResultCode QuellarServices::SetValue(void* key, const char* value)
{
    if (QuellarPtr<QuellarThreadManager> manager = ThreadManager())
        manager->SetValue(key, value);
    return Result::Ok;
}

ResultCode QuellarServices::Unregister(void* key)
{
    if (QuellarPtr<QuellarThreadManager> manager = ThreadManager())
        manager->Unregister(key);
    return Result::Ok;
}

ResultCode QuellarServices::WaitAll()
{
    if (QuellarPtr<QuellarThreadManager> manager = ThreadManager())
        manager->WaitAll();
    return Result::Ok;
}

// The argument's type picks the target: an InterfaceView pointer goes to the collector, while
// other object pointers convert to void* and go to the thread manager above.
ResultCode QuellarServices::Register(InterfaceView* object)
{
    if (QuellarPtr<GarbageCollector> collector = Collector())
        collector->Register(object);
    return Result::Ok;
}

ResultCode QuellarServices::Unregister(InterfaceView* object)
{
    if (QuellarPtr<GarbageCollector> collector = Collector())
        collector->Unregister(object);
    return Result::Ok;
}

ResultCode QuellarServices::RunHousekeeping()
{
    RunHousekeepingAt(GetTime());
    return Result::Ok;
}

// Housekeeping and collection have separate stamps, so one can be due without the other. With now
// at 90,000,000, housekeeping stamped 60,000,000 and collection set to 0 by RequestCollect, only
// the collector runs. The stamps are tested again under the lock, which leaves the work to one of
// several threads that arrive together.
void QuellarServices::RunHousekeepingAt(int64_t now)
{
    // Mostly nothing is due, and that needs no lock.
    if (!MovedMoreThanPeriod(now, lastHousekeeping_.load(std::memory_order_relaxed))
        && !MovedMoreThanPeriod(now, lastCollection_.load(std::memory_order_relaxed)))
        return;
    bool due;
    {
        ObjectLock guard(stateLock_);
        due = MovedMoreThanPeriod(now, lastHousekeeping_.load(std::memory_order_relaxed));
        if (due) {
            // Stamped before the work, so that idle handlers which create objects do not start the
            // same pass again from inside it.
            lastHousekeeping_.store(now, std::memory_order_relaxed);
            EndHousekeepingWindows();
        }
    }
    if (due) {
        RunIdleHandlers();
        memory_.Compact();
        // Nothing below is called under the state lock: each may call back into the services.
        QuellarPtr<QuellarThreadManager> manager = ThreadManager();
        QuellarPtr<ModuleHeapInterface> heap;
        QuellarPtr<DllManagerInterface> dllManager;
        {
            ObjectLock guard(stateLock_);
            heap = moduleHeap_;
            dllManager = dllManager_;
        }
        if (manager)
            manager->Sync();
        if (heap)
            heap->Flush();
        if (dllManager)
            dllManager->SweepIdle();
    }

    QuellarPtr<GarbageCollector> collector;
    {
        ObjectLock guard(stateLock_);
        if (MovedMoreThanPeriod(now, lastCollection_.load(std::memory_order_relaxed))) {
            lastCollection_.store(now, std::memory_order_relaxed);
            EndHousekeepingWindows();
            // The local pointer stays null unless this thread moved the stamp, so one thread
            // collects, and it does so after the lock is released.
            collector = collector_;
        }
    }
    if (collector)
        collector->Collect();
}

void QuellarServices::RunIdleHandlers()
{
    // By position, reading the count again at every step: a handler may register or unregister
    // handlers meanwhile, and one that removes itself makes its follower wait for the next pass.
    for (int32_t position = 0;; ++position) {
        QuellarPtr<> handler;
        {
            ObjectLock guard(stateLock_);
            if (!idleHandlers_ || position >= idleHandlers_->Count())
                return;
            // The local pointer keeps the handler alive through OnIdle, which runs without the
            // lock, even if it is unregistered meanwhile. Of handlers A, B and C, if A removes
            // itself, B moves to position 0 and the loop goes on with C at position 1.
            idleHandlers_->GetAt(handler, position);
        }
        if (handler)
            static_cast<IdleHandlerInterface*>(handler.get())->OnIdle();
    }
}

} // namespace quellar
