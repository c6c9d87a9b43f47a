/*
 * Checks that the methods of the seek stream's interfaces keep their virtual table slots, so that
 * reordering a declaration fails here.
 */
#include "net/interfaces/HttpSeekStreamInterface.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

TEST(HttpSeekStreamSlotsTest, MainView)
{
    using S = HttpSeekStreamInterface;
    ExpectSlots({
        Slot("Read", &S::Read, 2), Slot("Open", &S::Open, 3), Slot("WaitReadable", &S::WaitReadable, 4),
        Slot("BytesReady", &S::BytesReady, 5), Slot("SetRateLimit", &S::SetRateLimit, 6),
        Slot("GetResponse", &S::GetResponse, 7), Slot("GetSocketStream", &S::GetSocketStream, 8),
    });
}

TEST(HttpSeekStreamSlotsTest, OtherViews)
{
    // Slots are counted per interface, which is why 2 appears three times across these unrelated
    // views.
    ExpectSlots({
        Slot("Cancel", &DeferredOpenInterface::Cancel, 2),
        Slot("OpenDeferred", &DeferredOpenInterface::OpenDeferred, 3),
        Slot("SeekTo", &RangeSeekInterface::SeekTo, 2),
        Slot("ReportError", &StreamErrorInterface::ReportError, 2),
    });
}

} // namespace
} // namespace quellar::testing
