/*
 * Pins the virtual slot number of operations in the compression, version, notification, storage,
 * delegate, memory, logging and updater interfaces. Each entry pairs a pointer to a member
 * function with the number it is expected to have, and the whole list goes to ExpectSlots in one
 * call. Nothing is created or invoked, so the test needs no services fixture. It guards the
 * declaration order in the headers, which the compiler would let anyone change without a
 * complaint.
 */
#include "kernel/services/LoggerInterface.h"
#include "services/scheduler/SmartUpdaterInterface.h"
#include "services/small/SmallServiceInterfaces.h"
#include "services/version/VersionInterface.h"
#include "services/zlib/ZLibInterface.h"
#include "tests/support/VirtualSlot.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// Other subsystems and plug-in modules call these operations by number.
TEST(FrameworkServiceSlots, OperationsKeepTheirNumbers)
{
    using L = LoggerInterface;
    using U = SmartUpdaterInterface;
    // Slot numbers follow the order in which virtual functions are declared, so inserting one
    // moves those after it: a new function between GetMajor and GetBuild would turn GetBuild's 5
    // into 6. VersionInterface is listed with gaps, yet a shift in a gap still shows at the next
    // listed entry. Add new operations behind the existing ones and give them their own line here.
    // Numbers are counted per interface, and DelegateTarget::Call sits at 0 where the other
    // interfaces' first listed operation is 2. The quoted names are only labels; the member
    // pointer decides what is checked.
    ExpectSlots({
        Slot("InflateStream", &ZLibInterface::InflateStream, 2),
        Slot("Uncompress", &ZLibInterface::Uncompress, 3),
        Slot("CompressStream", &ZLibInterface::CompressStream, 4),
        Slot("Compress", &ZLibInterface::Compress, 5),
        Slot("Crc32", &ZLibInterface::Crc32, 6),
        Slot("GetStream", &ZLibInterface::GetStream, 7),
        Slot("InflateInit", &ZLibInterface::InflateInit, 8),
        Slot("InflateInitRaw", &ZLibInterface::InflateInitRaw, 9),
        Slot("Inflate", &ZLibInterface::Inflate, 10),
        Slot("InflateReset", &ZLibInterface::InflateReset, 11),
        Slot("InflateEnd", &ZLibInterface::InflateEnd, 12),
        Slot("DeflateInitRaw", &ZLibInterface::DeflateInitRaw, 13),
        Slot("DeflateInit2", &ZLibInterface::DeflateInit2, 14),
        Slot("Deflate", &ZLibInterface::Deflate, 15),
        Slot("DeflateEnd", &ZLibInterface::DeflateEnd, 16),
        Slot("SetInflateLimit", &ZLibInterface::SetInflateLimit, 17),
        Slot("GetMajor", &VersionInterface::GetMajor, 2),
        Slot("GetBuild", &VersionInterface::GetBuild, 5),
        Slot("GetVersionText", &VersionInterface::GetVersionText, 7),
        Slot("GetBuildTime", &VersionInterface::GetBuildTime, 8),
        Slot("GetEditionText", &VersionInterface::GetEditionText, 11),
        Slot("Notify", &NotificatorInterface::Notify, 2),
        Slot("Subscribe", &NotificatorInterface::Subscribe, 3),
        Slot("Unsubscribe", &NotificatorInterface::Unsubscribe, 4),
        Slot("OnNotification", &NotificationListener::OnNotification, 2),
        Slot("Storage::Get", &ObjectStorageInterface::Get, 2),
        Slot("Storage::Put", &ObjectStorageInterface::Put, 3),
        Slot("Storage::Remove", &ObjectStorageInterface::Remove, 4),
        Slot("Storage::NewKey", &ObjectStorageInterface::NewKey, 5),
        Slot("SetTarget", &SimpleDelegateInterface::SetTarget, 2),
        Slot("Invoke", &SimpleDelegateInterface::Invoke, 3),
        Slot("DelegateTarget::Call", &DelegateTarget::Call, 0),
        Slot("CheckGuid", &TaskMemoryInterface::CheckGuid, 2),
        Slot("Alloc", &TaskMemoryInterface::Alloc, 3),
        Slot("Free", &TaskMemoryInterface::Free, 4),
        Slot("Write", &L::Write, 2),
        Slot("StartCapture", &L::StartCapture, 3),
        Slot("Open", &L::Open, 4),
        Slot("Log", &L::Log, 5),
        Slot("WriteRaw", &L::WriteRaw, 6),
        Slot("AddSummaryLine", &L::AddSummaryLine, 7),
        Slot("SetLastErrorText", &L::SetLastErrorText, 8),
        Slot("GetLastErrorText", &L::GetLastErrorText, 9),
        Slot("SetBackupURL", &L::SetBackupURL, 10),
        Slot("GetTime", &L::GetTime, 11),
        Slot("IsDisabled", &L::IsDisabled, 12),
        Slot("AttachWriter", &L::AttachWriter, 13),
        Slot("SetThreadName", &U::SetThreadName, 2),
        Slot("AddRequest", &U::AddRequest, 3),
        Slot("Cancel", &U::Cancel, 4),
        Slot("AddRequestNow", &U::AddRequestNow, 5),
        Slot("Restart", &U::Restart, 6),
        Slot("StopWorkers", &U::StopWorkers, 7),
        Slot("Start", &U::Start, 8),
        Slot("CancelAll", &U::CancelAll, 9),
        Slot("Run", &UpdaterJobInterface::Run, 2),
    });
}

} // namespace
