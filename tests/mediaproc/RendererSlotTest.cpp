/*
 * Checks that the operations of the rendering managers, the resolver and a few small interfaces
 * sit at fixed positions in their method tables. Only method pointers are compared, so no renderer
 * is made. Adding, removing or reordering a virtual method shifts those after it and fails here.
 */
#include "mediaproc/output/QuellarRenderingResolver.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// The playback graph, the user interface and plug-ins call these operations by slot number.

TEST(RendererSlots, ManagersAndWindowOutput)
{
    using W = WindowVideoOutputInterface;
    ExpectSlots({Slot("Disconnect", &W::Disconnect, 5), Slot("GetVideoRect", &W::GetVideoRect, 6),
        Slot("GetRotation", &W::GetRotation, 7)});
    using R = RendererManagerInterface;
    ExpectSlots({Slot("GetInnerRenderer", &R::GetInnerRenderer, 6), Slot("SetPresetRenderer", &R::SetPresetRenderer, 7)});
    using M = RenderingManagerInterface;
    // SetPresetRenderer is at 5 here but at 7 in RendererManagerInterface, so the numbers of one
    // interface must not be used on the other.
    ExpectSlots({Slot("AddStream", &M::AddStream, 2), Slot("Flush", &M::Flush, 4),
        Slot("SetPresetRenderer", &M::SetPresetRenderer, 5), Slot("GetRendererManagers", &M::GetRendererManagers, 6),
        Slot("CanAcceptVideo", &M::CanAcceptVideo, 7)});
    ExpectSlots({Slot("SetSecondWindowParams", &SecondVideoWindowInterface::SetSecondWindowParams, 2),
        Slot("GetRateText", &RateTextInterface::GetRateText, 2), Slot("GetValue", &RendererConstantInterface::GetValue, 2)});
}

TEST(RendererSlots, ResolverAndMonitors)
{
    using R = RenderingResolverInterface;
    // Slots 2 to 9 have no gap, so a new method can only go after LoadCodecList.
    ExpectSlots({Slot("Resolve", &R::Resolve, 2), Slot("Reset", &R::Reset, 3),
        Slot("SetKnownSubtypes", &R::SetKnownSubtypes, 4), Slot("GetResult", &R::GetResult, 5),
        Slot("GetUnknownSubtypes", &R::GetUnknownSubtypes, 6), Slot("DescribeCodec", &R::DescribeCodec, 7),
        Slot("GetCodecEntry", &R::GetCodecEntry, 8), Slot("LoadCodecList", &R::LoadCodecList, 9)});
    ExpectSlots({Slot("SetResult", &ResolverResultInterface::SetResult, 2)});
}
