/*
 * Pins the slot numbers of the interfaces around playback: converter stages, stream handlers and
 * the two nodes. Each test hands ExpectSlots a list of member pointers with the numbers that
 * outside callers use, so a change in the order of declarations fails here before it reaches a
 * caller. Some lists begin above 2; the slots below their first entry are not checked by them.
 */
#include "media/convert/ConverterInterfaces.h"
#include "media/playback/MediaAudioRendererManager.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// The controller, the decoder node and plug-in handlers call these operations by slot number.

TEST(PlaybackSlots, ConverterStageAndNode)
{
    using S = ConverterStageInterface;
    // Slots 2 to 5 are the same four operations, in the same order, as those of the sample queue,
    // so a caller can feed either by number. The stage's own operations start at 6.
    ExpectSlots({Slot("SetInputType", &S::SetInputType, 2), Slot("Receive", &S::Receive, 3), Slot("Flush", &S::Flush, 4),
        Slot("Disconnect", &S::Disconnect, 5), Slot("BuildConverter", &S::BuildConverter, 6),
        Slot("GetConverter", &S::GetConverter, 7), Slot("SetConversionFlags", &S::SetConversionFlags, 8)});
    using N = ConverterNodeInterface;
    ExpectSlots({Slot("AddStream", &N::AddStream, 2), Slot("RemoveStream", &N::RemoveStream, 3),
        Slot("Flush", &N::Flush, 4), Slot("GetStages", &N::GetStages, 5),
        Slot("SetConversionMode", &N::SetConversionMode, 6)});
}

TEST(PlaybackSlots, StreamHandlers)
{
    using A = AudioHandlerInterface;
    // Begins at 6, so four operations from slot 2 on lie outside this list. An operation added
    // among those would move every entry here.
    ExpectSlots({Slot("Open", &A::Open, 6), Slot("SetClock", &A::SetClock, 7),
        Slot("GetClockSource", &A::GetClockSource, 8), Slot("HasStarted", &A::HasStarted, 9),
        Slot("CanProvideClock", &A::CanProvideClock, 10), Slot("IsBehindClock", &A::IsBehindClock, 11),
        Slot("SetClockProvider", &A::SetClockProvider, 12), Slot("SetClockUser", &A::SetClockUser, 13),
        Slot("SetMode", &A::SetMode, 14), Slot("GetNothing", &A::GetNothing, 15),
        Slot("SetStartTime", &A::SetStartTime, 16), Slot("IsAudioFlowing", &A::IsAudioFlowing, 17),
        Slot("SetHold", &A::SetHold, 18), Slot("SetStallTimeout", &A::SetStallTimeout, 19),
        Slot("IsFed", &A::IsFed, 20)});
    using V = VideoHandlerInterface;
    // The video list begins at 16, where the audio handler has SetStartTime. SetHold is in slot 21
    // here but in 18 there, so a number that is right for one handler calls something else on the
    // other.
    ExpectSlots({Slot("SetPeerRenderer", &V::SetPeerRenderer, 16), Slot("SetSecondary", &V::SetSecondary, 17),
        Slot("SetOSD", &V::SetOSD, 18), Slot("RequestRefresh", &V::RequestRefresh, 19),
        Slot("RequestRefreshAndDrop", &V::RequestRefreshAndDrop, 20), Slot("SetHold", &V::SetHold, 21),
        Slot("SetObserver", &V::SetObserver, 22), Slot("CheckStall", &V::CheckStall, 23),
        Slot("ShowColour", &V::ShowColour, 24), Slot("SetStallWindows", &V::SetStallWindows, 25),
        Slot("SetThreadless", &V::SetThreadless, 26)});
    ExpectSlots({Slot("RendererCommand", &AudioRendererInterface::RendererCommand, 6)});
    using I = VideoSnapshotInterface;
    ExpectSlots({Slot("GetPictureSize", &I::GetPictureSize, 2), Slot("GetPictureAspect", &I::GetPictureAspect, 3),
        Slot("GetSnapshot", &I::GetSnapshot, 4)});
}

TEST(PlaybackSlots, PlaybackNode)
{
    using P = PlaybackNodeInterface;
    // Slots 2 to 4 match the converter node's AddStream, RemoveStream and Flush. From 5 on the two
    // nodes part, so code that works by number has to know which one it holds.
    ExpectSlots({Slot("AddStream", &P::AddStream, 2), Slot("RemoveStream", &P::RemoveStream, 3),
        Slot("Flush", &P::Flush, 4), Slot("GetStreamHandlers", &P::GetStreamHandlers, 5),
        Slot("SyncAudioToVideo", &P::SyncAudioToVideo, 6), Slot("HasVideoStarted", &P::HasVideoStarted, 7),
        Slot("GetVideoHandler", &P::GetVideoHandler, 8), Slot("SetHandlerMode", &P::SetHandlerMode, 9),
        Slot("GetClock", &P::GetClock, 10), Slot("SetVideoHandlerOption", &P::SetVideoHandlerOption, 11),
        Slot("IsBehindClock", &P::IsBehindClock, 12), Slot("HoldAudio", &P::HoldAudio, 13),
        Slot("SetVideoTarget", &P::SetVideoTarget, 14), Slot("SetStateObject", &P::SetStateObject, 15),
        Slot("SetSecondVideoTarget", &P::SetSecondVideoTarget, 16), Slot("SetVideoSource", &P::SetVideoSource, 17),
        Slot("IsFed", &P::IsFed, 18), Slot("SetVideoColor", &P::SetVideoColor, 19),
        Slot("SetStallTimeouts", &P::SetStallTimeouts, 20), Slot("SetVideoFlag", &P::SetVideoFlag, 21)});
    // A separate interface with its own slot 2, so the switch takes no number from the playback
    // node.
    ExpectSlots({Slot("EnableSecondVideo", &SecondVideoInterface::EnableSecondVideo, 2)});
}
