/*
 * Pins virtual functions of two interfaces to fixed slot numbers, so that a change in their
 * declaration order fails here. Each test pairs a member function pointer with the number expected
 * for it and hands the whole list to ExpectSlots. The numbers are a contract with callers that use
 * no names: they change only together with those callers.
 */
#include "kernel/thread/WorkerPoolInterface.h"
#include "net/interfaces/ReliableUdpSocketInterface.h"
#include "tests/support/VirtualSlot.h"

namespace quellar::testing {
namespace {

// The HTTP code and plug-ins reach the reliable-UDP socket and the worker pool by slot number.
TEST(RudpSlots, ReliableUdpSocketOperationsSitInTheirSlots)
{
    using R = ReliableUdpSocketInterface;
    // The list runs from 2 to 35 without a gap. A virtual function inserted before Send would move
    // Send from 4 to 5 and shift all that follow, so a caller using slot 4 would reach the new
    // function instead.
    ExpectSlots({
        Slot("SetTimeout", &R::SetTimeout, 2),
        Slot("Receive", &R::Receive, 3),
        Slot("Send", &R::Send, 4),
        Slot("Poll", &R::Poll, 5),
        Slot("WaitData", &R::WaitData, 6),
        Slot("WaitWritable", &R::WaitWritable, 7),
        Slot("Close", &R::Close, 8),
        Slot("Connect", &R::Connect, 9),
        Slot("ConnectHost", &R::ConnectHost, 10),
        Slot("Listen", &R::Listen, 11),
        Slot("Accept", &R::Accept, 12),
        Slot("Option", &R::Option, 13),
        Slot("IsConnected", &R::IsConnected, 14),
        Slot("GetAddress", &R::GetAddress, 15),
        Slot("JoinMulticast", &R::JoinMulticast, 16),
        Slot("LeaveMulticast", &R::LeaveMulticast, 17),
        Slot("SetBlocking", &R::SetBlocking, 18),
        Slot("ResolveHost", &R::ResolveHost, 19),
        Slot("ResolveToText", &R::ResolveToText, 20),
        Slot("GetHostName", &R::GetHostName, 21),
        Slot("SendGather", &R::SendGather, 22),
        Slot("GetParameters", &R::GetParameters, 23),
        Slot("SetParameters", &R::SetParameters, 24),
        Slot("MaxMessagePayload", &R::MaxMessagePayload, 25),
        Slot("SetLocalAddress", &R::SetLocalAddress, 26),
        Slot("SetWindowAndRoundTrip", &R::SetWindowAndRoundTrip, 27),
        Slot("SendMessage", &R::SendMessage, 28),
        Slot("PeekMessage", &R::PeekMessage, 29),
        Slot("ReadMessage", &R::ReadMessage, 30),
        Slot("GetPeer", &R::GetPeer, 31),
        Slot("SetHostKey", &R::SetHostKey, 32),
        Slot("OnDatagram", &R::OnDatagram, 33),
        Slot("InitAccepted", &R::InitAccepted, 34),
        Slot("IsHeldOnlyByOwner", &R::IsHeldOnlyByOwner, 35),
    });
}

TEST(RudpSlots, WorkerPoolOperationsSitInTheirSlots)
{
    using W = WorkerPoolInterface;
    // Slots 5, 6 and 8 are not listed but still count: removing the function in slot 5 would move
    // StopClient from 7 to 6 and GetCounts from 9 to 8.
    ExpectSlots({
        Slot("AddClient", &W::AddClient, 2),
        Slot("RemoveClient", &W::RemoveClient, 3),
        Slot("Init", &W::Init, 4),
        Slot("StopClient", &W::StopClient, 7),
        Slot("GetCounts", &W::GetCounts, 9),
    });
}

} // namespace
} // namespace quellar::testing
