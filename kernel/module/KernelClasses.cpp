/*
 * Fills a class registry with the kernel's built-in classes, pairing each concrete class with the
 * interface id that callers ask for. The registration function keeps no state of its own;
 * everything it sets up lives in the registry it is handed. Other code then names an interface
 * instead of a class, as ModuleCache does with Create<BankInterface>(), so an implementation can
 * be exchanged here without touching its users.
 */
#include "kernel/module/KernelClasses.h"

#include "kernel/compiler/QuellarDynamicCompilerObject.h"
#include "kernel/container/Comparators.h"
#include "kernel/container/SmartArrayObject.h"
#include "kernel/container/SmartBankObject.h"
#include "kernel/container/SmartCacheObject.h"
#include "kernel/container/SmartHashObject.h"
#include "kernel/container/SmartHeapObject.h"
#include "kernel/container/SmartListObject.h"
#include "kernel/container/SortedListObject.h"
#include "kernel/event/EventChecker.h"
#include "kernel/event/EventManager.h"
#include "kernel/event/EventQueue.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/module/PELoader.h"
#include "kernel/string/QuellarStringConstructor.h"
#include "kernel/text/StringNumber.h"
#include "kernel/text/ToStringConverter.h"
#include "kernel/thread/HyperThreadingEmulation.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/value/BoxedValueObjects.h"
#include "kernel/value/QuellarRandom.h"

namespace quellar {

// Each class takes index 0 because that is the implementation a caller gets by default for an id.
void RegisterKernelClasses(ClassRegistry& registry)
{
    registry.Register<QuellarStringConstructor>(StringConstructorInterface::kId, 0);
    registry.Register<StringNumber>(StringNumberInterface::kId, 0);
    registry.Register<QuellarToStringConverter>(ToStringConverterInterface::kId, 0);

    registry.Register<QuellarSmartArrayObject>(QuellarSmartArray::kId, 0);
    registry.Register<QuellarSmartListObject>(QuellarSmartList::kId, 0);
    registry.Register<QuellarSmartSortedListObject>(QuellarSmartSortedList::kId, 0);
    // Filed under the id of BankInterface, the type that ModuleCache requests for its path table.
    registry.Register<QuellarSmartBankObject>(BankInterface::kId, 0);
    registry.Register<QuellarSmartSimpleBankObject>(QuellarSmartSimpleBank::kId, 0);
    registry.Register<QuellarSmartCacheObject>(QuellarSmartCache::kId, 0);
    registry.Register<SmartHashObject>(SmartHash::kId, 0);
    registry.Register<QuellarSmartHeapObject>(QuellarSmartHeap::kId, 0);
    // The comparators go in under their own kPrimaryId, since a request for ComparatorInterface
    // alone could not say which ordering is wanted. ModuleCache passes
    // QuellarUStringComparator::kPrimaryId to pick the one for its path keys.
    registry.Register<QuellarPointerComparator>(QuellarPointerComparator::kPrimaryId, 0);
    registry.Register<QuellarStringComparator>(QuellarStringComparator::kPrimaryId, 0);
    registry.Register<QuellarUStringComparator>(QuellarUStringComparator::kPrimaryId, 0);
    registry.Register<QuellarUStringNoCaseComparator>(QuellarUStringNoCaseComparator::kPrimaryId, 0);
    registry.Register<QuellarGUIDComparator>(QuellarGUIDComparator::kPrimaryId, 0);
    registry.Register<QuellarIntComparator>(QuellarIntComparator::kPrimaryId, 0);
    registry.Register<QuellarInt64Comparator>(QuellarInt64Comparator::kPrimaryId, 0);
    registry.Register<QuellarIntObject>(QuellarInt::kId, 0);
    registry.Register<QuellarInt64Object>(QuellarInt64::kId, 0);
    registry.Register<QuellarGUIDObject>(QuellarGUID::kId, 0);
    registry.Register<QuellarPointerObject>(QuellarPointer::kId, 0);
    registry.Register<QuellarRandomObject>(QuellarRandom::kId, 0);

    registry.Register<SimpleThreadOnThreadObject>(SimpleThreadOnThread::kId, 0);
    registry.Register<HyperThreadingEmulationObject>(HyperThreadingEmulation::kId, 0);
    registry.Register<EventQueueObject>(EventQueue::kId, 0);
    registry.Register<EventManagerObject>(EventManager::kId, 0);
    registry.Register<EventCheckerObject>(EventChecker::kId, 0);

    registry.Register<QuellarDynamicCompilerObject>(QuellarDynamicCompiler::kId, 0);
    // Puts PELoader behind id 52, so code that loads libraries, such as ModuleFileSource, depends
    // on DllManagerInterface only.
    registry.Register<PELoader>(DllManagerInterface::kId, 0);
}

} // namespace quellar
