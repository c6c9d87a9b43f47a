// The slot of every operation that plug-in modules and other subsystems call by number: the
// services' own views and the interfaces the kernel declares for later layers.

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/services/ServicesInterfaces.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/InternationalizerInterface.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using quellar::testing::ExpectSlots;
using quellar::testing::Slot;

// The numbers run without a gap from 2 to 24. Callers use the number and not the name, so a
// virtual function inserted or moved in the middle sends each call behind it to the wrong
// operation. A new one belongs after the last.
TEST(InterfaceSlots, ServicesMainView)
{
    using S = QuellarServicesInterface;
    // The text is only a label; the slot is worked out from the member pointer, so a rename in the
    // kernel breaks the build here while a reordering breaks the test.
    ExpectSlots({Slot("GetAvailablePhysical", &S::GetAvailablePhysical, 2),
        Slot("GetAvailableMemory", &S::GetAvailableMemory, 3), Slot("GetBankBytes", &S::GetBankBytes, 4),
        Slot("AddSystemObject", &S::AddSystemObject, 5), Slot("RemoveSystemObject", &S::RemoveSystemObject, 6),
        Slot("Alloc", &S::Alloc, 7), Slot("Free", &S::Free, 8), Slot("Realloc", &S::Realloc, 9),
        Slot("OnShutdown", &S::OnShutdown, 10), Slot("GetMemoryStatus", &S::GetMemoryStatus, 11),
        Slot("SetHost", &S::SetHost, 12), Slot("GetStartupRecord", &S::GetStartupRecord, 13),
        Slot("CreateInstanceByName", &S::CreateInstanceByName, 14),
        Slot("GetStatisticsText", &S::GetStatisticsText, 15), Slot("DumpStatistics", &S::DumpStatistics, 16),
        Slot("OutOfMemory", &S::OutOfMemory, 17), Slot("GetTime", &S::GetTime, 18), Slot("Sleep", &S::Sleep, 19),
        Slot("RegisterIdleHandler", &S::RegisterIdleHandler, 20),
        Slot("UnregisterIdleHandler", &S::UnregisterIdleHandler, 21),
        Slot("CreateInstance", &S::CreateInstance, 22), Slot("RequestCollect", &S::RequestCollect, 23),
        Slot("DeletingDestructor", &S::DeletingDestructor, 24)});
}

// Numbering starts again at 2 in each of the four views, so a number means something only together
// with its view: 5 is CompareMemory, CreateInstance, WaitAll or RunHousekeeping.
TEST(InterfaceSlots, ServicesSystemModuleThreadAndCollectorViews)
{
    using Y = SystemInterface;
    using M = ModuleInterface;
    using T = ThreadRegistryInterface;
    using C = CollectorInterface;
    // Labels carry an extra word where a name occurs in more than one view, such as Register for
    // threads and for objects. Reserved takes up slot 2 of the collector view; without it
    // Register, Unregister and RunHousekeeping would each move down by one.
    ExpectSlots({Slot("GetCpuFeatures", &Y::GetCpuFeatures, 2), Slot("MoveMemory", &Y::MoveMemory, 3),
        Slot("FillMemory", &Y::FillMemory, 4), Slot("CompareMemory", &Y::CompareMemory, 5),
        Slot("IsBadWritePtr", &Y::IsBadWritePtr, 6), Slot("IsBadReadPtr", &Y::IsBadReadPtr, 7),

        Slot("GetClassCount", &M::GetClassCount, 2), Slot("GetClassId", &M::GetClassId, 3),
        Slot("GetImplementationCount", &M::GetImplementationCount, 4),
        Slot("Module CreateInstance", &M::CreateInstance, 5), Slot("Refresh", &M::Refresh, 6),

        Slot("Register thread", &T::Register, 2), Slot("SetValue", &T::SetValue, 3),
        Slot("Unregister thread", &T::Unregister, 4), Slot("WaitAll", &T::WaitAll, 5),
        Slot("RunHousekeeping (41)", &T::RunHousekeeping, 6),

        Slot("Reserved", &C::Reserved, 2), Slot("Register object", &C::Register, 3),
        Slot("Unregister object", &C::Unregister, 4), Slot("RunHousekeeping (40)", &C::RunHousekeeping, 5)});
}

// The thread's own operations begin at 4, right behind the priority pair at 2 and 3, so an
// operation added to that pair would have to be weighed against these five numbers as well. Lock
// and signal start at 2 on their own.
TEST(InterfaceSlots, LockThreadsAndSignal)
{
    using P = PlatformThreadInterface;
    ExpectSlots({Slot("Lock", &LockInterface::Lock, 2), Slot("Unlock", &LockInterface::Unlock, 3),
        Slot("SetPriority", &ThreadPriorityInterface::SetPriority, 2),
        Slot("GetPriority", &ThreadPriorityInterface::GetPriority, 3), Slot("Start", &P::Start, 4),
        Slot("State", &P::State, 5), Slot("Wait", &P::Wait, 6), Slot("SetFinished", &P::SetFinished, 7),
        Slot("Terminate", &P::Terminate, 8), Slot("Signal Sleep", &PlatformSignalInterface::Sleep, 2),
        Slot("Signal Wait", &PlatformSignalInterface::Wait, 3), Slot("Signal Set", &PlatformSignalInterface::Set, 4)});
}

// Three independent views, each counted from 2: the logger to 13, the internationalizer to 4 and
// the reports to 7. The tables share one call, but a change in one of these interfaces cannot
// shift the others.
TEST(InterfaceSlots, LoggerInternationalizerAndReports)
{
    using L = LoggerInterface;
    using I = InternationalizerInterface;
    using R = SystemInfoUtilsInterface;
    // In the report view, fixed and dynamic texts alternate, system at 4 and 5, application at 6
    // and 7. All four return a text, so swapping two of them would still compile and only show
    // here.
    ExpectSlots({Slot("Write", &L::Write, 2), Slot("StartCapture", &L::StartCapture, 3), Slot("Open", &L::Open, 4),
        Slot("Log", &L::Log, 5), Slot("WriteRaw", &L::WriteRaw, 6), Slot("AddSummaryLine", &L::AddSummaryLine, 7),
        Slot("SetLastErrorText", &L::SetLastErrorText, 8), Slot("GetLastErrorText", &L::GetLastErrorText, 9),
        Slot("SetBackupURL", &L::SetBackupURL, 10), Slot("Logger GetTime", &L::GetTime, 11),
        Slot("IsDisabled", &L::IsDisabled, 12), Slot("AttachWriter", &L::AttachWriter, 13),

        Slot("Load", &I::Load, 2), Slot("Clear", &I::Clear, 3), Slot("Translate", &I::Translate, 4),

        Slot("HandleRequest", &R::HandleRequest, 2), Slot("GetRequestPaths", &R::GetRequestPaths, 3),
        Slot("GetSystemText", &R::GetSystemText, 4), Slot("GetSystemDynamicText", &R::GetSystemDynamicText, 5),
        Slot("GetApplicationText", &R::GetApplicationText, 6),
        Slot("GetApplicationDynamicText", &R::GetApplicationDynamicText, 7)});
}

// The numbers continue across interfaces: Read is 2, the rewind operations are 3 to 7, ReadAt is 8
// and the data buffer goes on from 9 to 15. An operation added to an earlier one would collide
// with the numbers of those behind it. The seekable stream stands apart and starts again at 2.
TEST(InterfaceSlots, StreamsAndDataBuffer)
{
    using D = DataBufferInterface;
    // GetPosition exists twice, at 3 in the rewindable stream and at 4 in the seekable one, so
    // each member pointer names its interface and the label carries a number to tell them apart.
    ExpectSlots({Slot("Read", &ReadStreamInterface::Read, 2),
        Slot("GetPosition (190)", &RewindableStreamInterface::GetPosition, 3),
        Slot("GetRewindLimit", &RewindableStreamInterface::GetRewindLimit, 4),
        Slot("SeekBack", &RewindableStreamInterface::SeekBack, 5),
        Slot("SavePosition", &RewindableStreamInterface::SavePosition, 6),
        Slot("BytesSinceSaved", &RewindableStreamInterface::BytesSinceSaved, 7),
        Slot("ReadAt", &RandomReadStreamInterface::ReadAt, 8), Slot("GetSize", &SeekableStreamInterface::GetSize, 2),
        Slot("Seek", &SeekableStreamInterface::Seek, 3),
        Slot("GetPosition (206)", &SeekableStreamInterface::GetPosition, 4), Slot("SetSize", &D::SetSize, 9),
        Slot("CopyIn", &D::CopyIn, 10), Slot("SetSourceObject", &D::SetSourceObject, 11),
        Slot("ReadAll", &D::ReadAll, 12), Slot("GetDataSize", &D::GetDataSize, 13), Slot("GetData", &D::GetData, 14),
        Slot("SetGrowthFlags", &D::SetGrowthFlags, 15)});
}

// Media position, sample position and progress counter follow one pattern: the total at 2, the
// setter at 3 and the current value at 4. A call through the wrong one of these views would still
// land on a matching operation, so the number alone cannot reveal the mistake.
TEST(InterfaceSlots, StatusAndDateTime)
{
    using Z = SystemDateTimeInterface;
    // The date and time view is counted separately, from 2 to 9. Its two conversions sit side by
    // side at 2 and 3, where an exchange would be easy to overlook.
    ExpectSlots({Slot("GetDuration", &MediaPositionInterface::GetDuration, 2),
        Slot("SetPosition", &MediaPositionInterface::SetPosition, 3), Slot("GetPosition (208)", &MediaPositionInterface::GetPosition, 4),
        Slot("GetSampleCount", &SamplePositionInterface::GetSampleCount, 2),
        Slot("SetSamplePosition", &SamplePositionInterface::SetSamplePosition, 3),
        Slot("GetSamplePosition", &SamplePositionInterface::GetSamplePosition, 4),
        Slot("GetTotal", &ProgressCounterInterface::GetTotal, 2), Slot("SetDone", &ProgressCounterInterface::SetDone, 3),
        Slot("GetDone", &ProgressCounterInterface::GetDone, 4),
        Slot("GetStatusText", &StatusTextInterface::GetStatusText, 2),

        Slot("ToWallClock", &Z::ToWallClock, 2), Slot("FromWallClock", &Z::FromWallClock, 3), Slot("Now", &Z::Now, 4),
        Slot("SetClock", &Z::SetClock, 5), Slot("TimeText", &Z::TimeText, 6), Slot("HttpDateText", &Z::HttpDateText, 7),
        Slot("ParseHttpDate", &Z::ParseHttpDate, 8), Slot("ConvertZone", &Z::ConvertZone, 9)});
}
