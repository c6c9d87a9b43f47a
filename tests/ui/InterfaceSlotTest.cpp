/*
 * Pins the virtual table positions of the user-interface interfaces, one test for each group of
 * related ones. Each entry pairs a method pointer with its expected slot, and ExpectSlots receives
 * the whole list. Not every slot is listed, but a method inserted or removed ahead of a listed one
 * moves it and shows up here.
 */
#include "tests/support/VirtualSlot.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/control/AnimationInterface.h"
#include "kernel/control/ControlInterfaces.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/PropertyManagerInterface.h"
#include "ui/interfaces/SkinParserInterface.h"

using namespace quellar;
using quellar::testing::ExpectSlots;
using quellar::testing::Slot;

// Other subsystems and control classes call these operations by number.
TEST(UiInterfaceSlots, ControlInterfaceKeepsItsNumbers)
{
    using C = ControlInterface;
    // CalcRect at 8 and GetPrefSize at 12 leave three unlisted slots between them; a method added
    // there would push GetPrefSize to 13 and every later entry along with it. SetLocalProperty at
    // 44 is the highest position checked.
    ExpectSlots({Slot("Input", &C::Input, 2), Slot("SetRect", &C::SetRect, 7), Slot("CalcRect", &C::CalcRect, 8),
        Slot("GetPrefSize", &C::GetPrefSize, 12), Slot("FindByName", &C::FindByName, 13),
        Slot("CollectOsdPanels", &C::CollectOsdPanels, 15), Slot("GetName", &C::GetName, 18),
        Slot("SetLayoutFlag", &C::SetLayoutFlag, 20), Slot("AttachHost", &C::AttachHost, 21),
        Slot("Paint", &C::Paint, 23), Slot("IsTransparentIn", &C::IsTransparentIn, 24),
        Slot("Clone", &C::Clone, 29), Slot("UpdateVisibleRect", &C::UpdateVisibleRect, 43),
        Slot("SetLocalProperty", &C::SetLocalProperty, 44)});
}

TEST(UiInterfaceSlots, HostsManagerAndServicesKeepTheirNumbers)
{
    using H = ControlHostInterface;
    using M = PropertyManagerInterface;
    using S = ControlServicesInterface;
    // Each interface counts for itself, so the same number recurs: SetProperty of the host and
    // RemoveChild of the child list are both 5.
    ExpectSlots({Slot("Subscribe", &H::Subscribe, 2), Slot("Unsubscribe", &H::Unsubscribe, 3),
        Slot("GetProperty", &H::GetProperty, 4), Slot("SetProperty", &H::SetProperty, 5),
        Slot("PostProperty", &H::PostProperty, 6), Slot("InvalidateRect", &H::InvalidateRect, 7),
        Slot("ScrollPixels", &H::ScrollPixels, 11), Slot("FlushTo", &M::FlushTo, 9),
        Slot("NotifyAll", &M::NotifyAll, 11), Slot("Clear", &M::Clear, 14), Slot("Clone", &M::Clone, 16),
        Slot("HandleEvent", &S::HandleEvent, 2), Slot("SetNotifier", &S::SetNotifier, 3),
        Slot("UnsubscribeAll", &S::UnsubscribeAll, 7), Slot("Notify", &S::Notify, 8),
        Slot("SetHandler", &S::SetHandler, 9), Slot("CopySubscriptionsFrom", &S::CopySubscriptionsFrom, 10),
        Slot("OnNoListener", &ControlNotifierInterface::OnNoListener, 3),
        Slot("RemoveChild", &ChildListInterface::RemoveChild, 5),
        Slot("DropChild", &DragRelayInterface::DropChild, 3)});
}

TEST(UiInterfaceSlots, CanvasAndSkinParserKeepTheirNumbers)
{
    using C = CanvasInterface;
    using P = SkinParserInterface;
    // The text and lock interfaces have their own tables, so DrawTextEx at 5 says nothing about
    // slot 5 of the canvas.
    ExpectSlots({Slot("GetWidth", &C::GetWidth, 2), Slot("Create", &C::Create, 8),
        Slot("AttachSurface", &C::AttachSurface, 9), Slot("FillRect", &C::FillRect, 26),
        Slot("ComposeImages", &C::ComposeImages, 39), Slot("GetClip", &C::GetClip, 53),
        Slot("DrawTextEx", &CanvasTextInterface::DrawTextEx, 5), Slot("Unlock", &SurfaceLockInterface::Unlock, 3),
        Slot("ReadParameter", &P::ReadParameter, 2), Slot("ParsePosition", &P::ParsePosition, 7),
        Slot("SetError", &P::SetError, 10), Slot("GetChildList", &P::GetChildList, 16)});
}

TEST(UiInterfaceSlots, AnimationsAndTransitionsKeepTheirNumbers)
{
    using T = TransitionInterface;
    // Run is slot 2 through either interface. The transition's own operations begin at 4, after
    // Finish at 3, and are listed without a gap up to 11.
    ExpectSlots({Slot("Run", &AnimationInterface::Run, 2), Slot("Finish", &AnimationInterface::Finish, 3),
        Slot("Run", &T::Run, 2), Slot("BeginTransition", &T::BeginTransition, 4),
        Slot("StopTransition", &T::StopTransition, 5), Slot("DrawFrame", &T::DrawFrame, 6),
        Slot("AddDirtyRect", &T::AddDirtyRect, 7), Slot("TakeDirtyRect", &T::TakeDirtyRect, 8),
        Slot("QueryScroll", &T::QueryScroll, 9), Slot("GetTargetPicture", &T::GetTargetPicture, 10),
        Slot("IsRunning", &T::IsRunning, 11)});
}
