/*
 * Pins the position of virtual operations in the media pipeline's interfaces. Each test pairs
 * member pointers with the slot numbers that callers rely on and hands the list to ExpectSlots.
 * Slots follow the order of declaration, so an operation inserted, removed or moved in an
 * interface shifts those after it and shows up here. The lists start at slot 2; the two slots
 * before it are not checked. The tests need no fixture and share no state.
 */
#include "media/clock/MediaTransPlaybackSync.h"
#include "media/playlist/TryPlaylist.h"
#include "media/quality/MediaHWDecodingInfo.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/sample/SampleQueueInterfaces.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// Stages, the playback node and plug-ins call these operations by slot number.

TEST(PipelineSlots, SampleBufferAndQueue)
{
    using S = MediaSampleInterface;
    ExpectSlots({Slot("GetBufferStart", &S::GetBufferStart, 2), Slot("GetData", &S::GetData, 3),
        Slot("GetLength", &S::GetLength, 4)});
    using Q = SampleQueueInterface;
    // For slots 6 and 7 the label and the member differ: GetBuffer is Request4 and GetRoom is
    // Request2. Look for the member's name when you change the interface.
    ExpectSlots({Slot("SetInputType", &Q::SetInputType, 2), Slot("Receive", &Q::Receive, 3), Slot("Flush", &Q::Flush, 4),
        Slot("Disconnect", &Q::Disconnect, 5), Slot("GetBuffer", &Q::Request4, 6), Slot("GetRoom", &Q::Request2, 7),
        Slot("SetLimits", &Q::SetLimits, 8), Slot("Clear", &Q::Clear, 9), Slot("GetLevel", &Q::GetLevel, 10),
        Slot("GetTimes", &Q::GetTimes, 11), Slot("GetSampleAt", &Q::GetSampleAt, 12),
        Slot("ReadBytes", &Q::ReadBytes, 13), Slot("PopFront", &Q::PopFront, 14),
        Slot("SetNoInterpolation", &Q::SetNoInterpolation, 15), Slot("HasRoom", &Q::HasRoom, 16)});
    ExpectSlots({Slot("GetMemoryLevel", &MemoryLevelInterface::GetMemoryLevel, 2)});
    using B = ByteLimitInterface;
    // Kept as an interface of its own, with its own numbering from 2, so adding to the queue
    // interface does not move these three.
    ExpectSlots({Slot("SetMaxBytes", &B::SetMaxBytes, 2), Slot("GetMaxBytes", &B::GetMaxBytes, 3),
        Slot("GetQueuedBytes", &B::GetQueuedBytes, 4)});
}

TEST(PipelineSlots, MediaClock)
{
    using C = MediaClockInterface;
    // The list runs from 2 to 15 without a gap, so an operation slipped in between two others
    // moves at least one listed slot. One added after the last moves none of them.
    ExpectSlots({Slot("SetState", &C::SetState, 2), Slot("GetState", &C::GetState, 3), Slot("ResetTime", &C::ResetTime, 4),
        Slot("SetTimeIfUnset", &C::SetTimeIfUnset, 5), Slot("GetSystemTime", &C::GetSystemTime, 6),
        Slot("GetTime", &C::GetTime, 7), Slot("SetTime", &C::SetTime, 8), Slot("SetClockSource", &C::SetClockSource, 9),
        Slot("GetClockSource", &C::GetClockSource, 10), Slot("SetAuxValue", &C::SetAuxValue, 11),
        Slot("GetAuxValue", &C::GetAuxValue, 12), Slot("GetTransitionElapsed", &C::GetTransitionElapsed, 13),
        Slot("StartTransition", &C::StartTransition, 14), Slot("GetTransitionTime", &C::GetTransitionTime, 15)});
}

TEST(PipelineSlots, Playlist)
{
    using P = TryPlaylistInterface;
    ExpectSlots({Slot("GetName", &P::GetName, 2), Slot("GetFirstItem", &P::GetFirstItem, 3),
        Slot("GetNextItem", &P::GetNextItem, 4), Slot("GetItems", &P::GetItems, 5), Slot("ReplaceItem", &P::ReplaceItem, 6),
        Slot("SetURLs", &P::SetURLs, 7), Slot("SetURL", &P::SetURL, 8), Slot("SetItems", &P::SetItems, 9)});
    using I = TryPlaylistItemInterface;
    // GetName sits in slot 2 of both the playlist and its item, but the slots after it differ, so
    // a call by number needs the right one of the two views.
    ExpectSlots({Slot("GetName", &I::GetName, 2), Slot("GetCurrent", &I::GetCurrent, 3),
        Slot("GetURLSets", &I::GetURLSets, 4), Slot("SetURL", &I::SetURL, 5), Slot("Set", &I::Set, 6)});
}

TEST(PipelineSlots, QualityAndHardware)
{
    using M = QualityManagerInterface;
    ExpectSlots({Slot("CollectResources", &M::CollectResources, 2), Slot("SetResources", &M::SetResources, 3),
        Slot("SetLoadSource", &M::SetLoadSource, 4), Slot("Update", &M::Update, 5),
        Slot("SetManualQuality", &M::SetManualQuality, 6)});
    ExpectSlots({Slot("SetQualityFlag", &QualityResourceInterface::SetQualityFlag, 2)});
    using D = FrameDropAdvisorInterface;
    // GetDuration, SetPosition and GetPosition come first, so the operations about dropped frames
    // begin at 5. Anything added to the position part would push them all down.
    ExpectSlots({Slot("GetDuration", &D::GetDuration, 2), Slot("SetPosition", &D::SetPosition, 3),
        Slot("GetPosition", &D::GetPosition, 4), Slot("OnDropped", &D::OnDropped, 5),
        Slot("TakeDropAlarm", &D::TakeDropAlarm, 6), Slot("ShouldDrop", &D::ShouldDrop, 7),
        Slot("GetAdvisorWord", &D::GetAdvisorWord, 8)});
    using H = HWDecodingInfoInterface;
    ExpectSlots({Slot("AddCapability", &H::AddCapability, 2), Slot("RemoveCapability", &H::RemoveCapability, 3),
        Slot("FindCapability", &H::FindCapability, 4)});
    ExpectSlots({Slot("CheckInputType", &HWCapabilityInterface::CheckInputType, 2)});
}
