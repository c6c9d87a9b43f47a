/*
 * Pins methods of the streaming interfaces to fixed virtual slots, so that callers which go by
 * number keep reaching the right one. Each test hands ExpectSlots a list of rows, and a row pairs
 * a label and a member pointer with the slot number the method must have. No state passes between
 * the tests. Moving, adding or removing a virtual method in one of these interfaces can shift the
 * ones after it, and then the rows here fail.
 */
#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/MediaInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

// The decoder node, the source managers and the streaming client call these by slot number.
TEST(XStreamSlots, MuxerOperationsSitInTheirSlots)
{
    using M = XMuxerInterface;
    // The XMuxerInterface rows run from 2 to 14 without a gap, so a virtual method inserted
    // between Start and AddStream would push AddStream from 4 to 5 and shift the rows below it
    // too. SetStatistics belongs to another interface, which counts its own slots, so 2 appears
    // twice.
    ExpectSlots({
        Slot("SetOutput", &M::SetOutput, 2),
        Slot("Start", &M::Start, 3),
        Slot("AddStream", &M::AddStream, 4),
        Slot("WriteIndexTable", &M::WriteIndexTable, 5),
        Slot("BeginData", &M::BeginData, 6),
        Slot("WriteSample", &M::WriteSample, 7),
        Slot("Finish", &M::Finish, 8),
        Slot("GetFormatName", &M::GetFormatName, 9),
        Slot("ResetSampleCount", &M::ResetSampleCount, 10),
        Slot("GetSampleCount", &M::GetSampleCount, 11),
        Slot("GetFlags", &M::GetFlags, 12),
        Slot("SetFlags", &M::SetFlags, 13),
        Slot("SetTime", &M::SetTime, 14),
        Slot("SetStatistics", &XMuxerStatisticsInterface::SetStatistics, 2),
    });
}

TEST(XStreamSlots, SplitterAndSeekingOperationsSitInTheirSlots)
{
    // Slot numbers start over with each interface, which is why 2 keeps coming back. GetBitrate is
    // expected at 3, and this list has no row for slot 2 of its interface.
    ExpectSlots({
        Slot("Open", &XSplitterInterface::Open, 2),
        Slot("GetStreams", &XSplitterInterface::GetStreams, 3),
        Slot("ReadNext", &XSplitterInterface::ReadNext, 4),
        Slot("GetReceptionStats", &ReceptionStatsInterface::GetReceptionStats, 2),
        Slot("GetSenderTotals", &ReceptionStatsInterface::GetSenderTotals, 3),
        Slot("Prepare", &XSeekControlInterface::Prepare, 2),
        Slot("GetSeeking", &XSeekControlInterface::GetSeeking, 3),
        Slot("GetPosition", &XSeekControlInterface::GetPosition, 4),
        Slot("Reset", &XSeekControlInterface::Reset, 5),
        Slot("GetBitrate", &StreamBitrateInterface::GetBitrate, 3),
        Slot("IsFast", &FastStreamInterface::IsFast, 2),
        Slot("GetOutputType", &XSplitterStreamInterface::GetOutputType, 2),
        Slot("SetOutputType", &XSplitterStreamInterface::SetOutputType, 3),
        Slot("GetOutputTypes", &XSplitterStreamInterface::GetOutputTypes, 4),
        Slot("ChangeInputType", &XSplitterStreamInterface::ChangeInputType, 5),
        Slot("GetDuration", &XSeekingInterface::GetDuration, 2),
        Slot("SetEndTime", &XSeekingInterface::SetEndTime, 3),
        Slot("GetEndTime", &XSeekingInterface::GetEndTime, 4),
        Slot("SetIndexTable", &XSeekingInterface::SetIndexTable, 5),
        Slot("AddIndexChunk", &XSeekingInterface::AddIndexChunk, 6),
        Slot("Lookup", &XSeekingInterface::Lookup, 7),
    });
}

// The source managers, the streaming manager and plug-in graph nodes call these by slot number.
TEST(XStreamSlots, SplitterManagerOperationsSitInTheirSlots)
{
    using S = SplitterManagerInterface;
    using M = MediaSourceManagerInterface;
    // Both manager interfaces have a Connect at 2 and a SetEventTarget at 4, so the labels of the
    // second carry the word Source to tell the rows apart when one fails. Reserved3 is pinned too,
    // because a virtual method takes up its slot whatever its name.
    ExpectSlots({
        Slot("Connect", &S::Connect, 2),
        Slot("GetOutputs", &S::GetOutputs, 3),
        Slot("SetEventTarget", &S::SetEventTarget, 4),
        Slot("GetSplitter", &S::GetSplitter, 5),
        Slot("SetStreamFilter", &S::SetStreamFilter, 6),
        Slot("SetBufferingListener", &S::SetBufferingListener, 7),
        Slot("SetSplitter", &S::SetSplitter, 8),
        Slot("SetDropAdvisor", &S::SetDropAdvisor, 9),
        Slot("GetBufferingAdvice", &BufferingAdviceInterface::GetBufferingAdvice, 2),
        Slot("Reserved3", &BufferingAdviceInterface::Reserved3, 3),
        Slot("GetClassConstant", &ClassConstantInterface::GetClassConstant, 2),
        Slot("Source Connect", &M::Connect, 2),
        Slot("Source GetStreams", &M::GetStreams, 3),
        Slot("Source SetEventTarget", &M::SetEventTarget, 4),
        Slot("Source Open", &M::Open, 5),
        Slot("Source GetSplitterManager", &M::GetSplitterManager, 6),
        Slot("Source GetSource", &M::GetSource, 7),
        Slot("Source GetSources", &M::GetSources, 8),
    });
}

} // namespace
} // namespace quellar::testing
