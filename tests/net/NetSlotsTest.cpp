/*
 * Pins virtual methods of the network interfaces to their slot numbers. Each entry pairs a label
 * with a pointer to a member function and the slot it must occupy, and ExpectSlots checks the
 * whole list. No object is created, so the tests need no fixture. A failure means that a
 * declaration was added, removed or moved in an interface.
 */
#include "kernel/thread/IdleHandler.h"
#include "net/interfaces/BanEventSinkInterface.h"
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/ConnectionKeeperInterface.h"
#include "net/interfaces/DeadHostsCacheInterface.h"
#include "net/interfaces/InetConnectorInterface.h"
#include "net/interfaces/SocketInterface.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

// Other subsystems and plug-ins call these operations by slot number.
TEST(NetSlots, SocketOperationsSitInTheirSlots)
{
    using S = SocketInterface;
    // A method inserted between Send (4) and Poll (5) would push Poll to 6 and all that follow up
    // by one, SendGather to 23. A new operation therefore belongs behind the last one. Cancel is
    // at 2 because it is in another interface, with its own numbering.
    ExpectSlots({
        Slot("SetTimeout", &S::SetTimeout, 2),
        Slot("Receive", &S::Receive, 3),
        Slot("Send", &S::Send, 4),
        Slot("Poll", &S::Poll, 5),
        Slot("WaitData", &S::WaitData, 6),
        Slot("WaitWritable", &S::WaitWritable, 7),
        Slot("Close", &S::Close, 8),
        Slot("Connect", &S::Connect, 9),
        Slot("ConnectHost", &S::ConnectHost, 10),
        Slot("Listen", &S::Listen, 11),
        Slot("Accept", &S::Accept, 12),
        Slot("Option", &S::Option, 13),
        Slot("IsConnected", &S::IsConnected, 14),
        Slot("GetAddress", &S::GetAddress, 15),
        Slot("JoinMulticast", &S::JoinMulticast, 16),
        Slot("LeaveMulticast", &S::LeaveMulticast, 17),
        Slot("SetBlocking", &S::SetBlocking, 18),
        Slot("ResolveHost", &S::ResolveHost, 19),
        Slot("ResolveToText", &S::ResolveToText, 20),
        Slot("GetHostName", &S::GetHostName, 21),
        Slot("SendGather", &S::SendGather, 22),
        Slot("Cancel", &CancelInterface::Cancel, 2),
    });
}

TEST(NetSlots, CacheKeeperAndConnectorOperationsSitInTheirSlots)
{
    using C = DeadHostsCacheInterface;
    // The prefixes tell apart operations of the same name: Connect is slot 3 of the hold but slot
    // 2 of the connector. PostEvent is the sole entry for its interface, yet a method added in
    // front of it would still show, as it would move from 7 to 8.
    ExpectSlots({
        Slot("ReportFailure", &C::ReportFailure, 2),
        Slot("Forgive", &C::Forgive, 3),
        Slot("IsAllowed", &C::IsAllowed, 4),
        Slot("SetDefaultBan", &C::SetDefaultBan, 5),
        Slot("AddWhite", &C::AddWhite, 6),
        Slot("RemoveWhite", &C::RemoveWhite, 7),
        Slot("SetLimits", &C::SetLimits, 8),
        Slot("RegisterConnection", &C::RegisterConnection, 9),
        Slot("ReleaseConnection", &C::ReleaseConnection, 10),
        Slot("AddGarbage", &C::AddGarbage, 11),
        Slot("WriteStatistics", &C::WriteStatistics, 12),
        Slot("OnIdle", &IdleHandlerInterface::OnIdle, 2),
        Slot("PostEvent", &BanEventSinkInterface::PostEvent, 7),
        Slot("Acquire", &ConnectionKeeperInterface::Acquire, 2),
        Slot("Hold::Status", &ConnectionHoldInterface::Status, 2),
        Slot("Hold::Connect", &ConnectionHoldInterface::Connect, 3),
        Slot("Hold::Release", &ConnectionHoldInterface::Release, 4),
        Slot("Connector::Connect", &InetConnectorInterface::Connect, 2),
        Slot("Connector::Check", &InetConnectorInterface::Check, 3),
        Slot("Connector::Release", &InetConnectorInterface::Release, 4),
    });
}

} // namespace
} // namespace quellar::testing
