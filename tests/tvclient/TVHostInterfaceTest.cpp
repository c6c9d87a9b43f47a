#include "tests/support/VirtualSlot.h"
#include "tvclient/service/QuellarTVHost.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The application's main interface is called by slot from the host window and the pages; the
// host's part is the application interface every application on the framework answers.
TEST(TVHostInterfaceTest, OperationsSitInTheirSlots)
{
    using H = QuellarTVHost;
    static_assert(H::kId == MobileApplicationInterface::kId);
    ExpectSlots({ Slot("Input", &H::Input, 2), Slot("Initialize", &H::Initialize, 3), Slot("OnEvent", &H::OnEvent, 7),
        Slot("SetScreenSize", &H::SetScreenSize, 11), Slot("PaintScreen", &H::PaintScreen, 13),
        Slot("SetHost", &H::SetHost, 16), Slot("Reserved17", &H::Reserved17, 17),
        Slot("GetPropertyInt", &H::GetPropertyInt, 18), Slot("SetPropertyString", &H::SetPropertyString, 23),
        Slot("FindLocationIndex", &H::FindLocationIndex, 24), Slot("PostDelayed", &H::PostDelayed, 32),
        Slot("GetSavedLocationObject", &H::GetSavedLocationObject, 35), Slot("CompressMemory", &H::CompressMemory, 43),
        Slot("GetStartFlag", &H::GetStartFlag, 45), Slot("NewRequestToken", &H::NewRequestToken, 48),
        Slot("ShowMessage", &H::ShowMessage, 52), Slot("PlayLocation", &H::PlayLocation, 53),
        Slot("BuildSkin", &H::BuildSkin, 55), Slot("Reserved57", &H::Reserved57, 57) });
    ExpectSlots({ Slot("PlayHandler", &PlayHandlerInterface::PlayHandler, 2) });
}

} // namespace
