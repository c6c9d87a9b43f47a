// Received datagrams of a reliable-UDP socket: the first byte picks a listener or a connected
// socket (bit 0), the parity group 0 or 4 (bit 1) and whether a second source sends too (bit 2).
// The rest is cut into datagrams by little-endian 16-bit lengths (bit 15 of a length picks the
// second source); each goes to OnDatagram, then every message is read until none is left. The
// UDP socket under it is a scripted socket with nothing to receive.

#include "fuzz/net/ScriptedSocket.h"
#include "net/rudp/QuellarRUDPSocket.h"

#include <new>
#include <vector>

using namespace quellar;

namespace {

constexpr uint32_t kPeerAddress = 0x0100007F;
constexpr int32_t kPeerPort = 4000;
constexpr int32_t kOtherPort = 4001;
// Messages read from one socket at most: a run always ends.
constexpr int32_t kMostReads = 4096;

ClassInfoInterface* MakeQuietSocket()
{
    return new (std::nothrow) fuzzing::ScriptedSocket(nullptr, 0);
}

void UseQuietSockets(ClassRegistry& registry)
{
    registry.Replace(SocketInterface::kId, 0, &MakeQuietSocket);
}

void ReadEverything(ReliableUdpSocketInterface& socket)
{
    std::vector<uint8_t> buffer;
    for (int32_t read = 0; read < kMostReads; ++read) {
        int32_t length = 0;
        if (socket.PeekMessage(&length, nullptr) != Result::Ok)
            return;
        buffer.resize(static_cast<size_t>(length) + 1);
        length = static_cast<int32_t>(buffer.size());
        if (socket.ReadMessage(buffer.data(), &length, nullptr) != Result::Ok)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzing::EnsureNetServices(&UseQuietSockets);
    const bool listener = (data[0] & 1) != 0;
    const uint32_t parity = (data[0] & 2) ? 4 : 0;
    const bool twoSources = (data[0] & 4) != 0;

    auto* made = new (std::nothrow) QuellarRUDPSocket;
    if (!made)
        return 0;
    const QuellarPtr<ReliableUdpSocketInterface> socket(made);
    uint32_t words[RudpSessionParameters::kWords];
    socket->GetParameters(words);
    words[RudpSessionParameters::ParityGroup] = parity;
    socket->SetParameters(words);
    if (listener) {
        if (socket->Listen(u"127.0.0.1", 0, -1) < 0)
            return 0;
    } else {
        const QuellarPtr<SocketInterface> udp(new (std::nothrow) fuzzing::ScriptedSocket(nullptr, 0));
        const QuellarPtr<RudpSender> sender(new (std::nothrow) RudpSender(udp));
        RudpHandshakeRecord peer;
        peer.senderAddress = kPeerAddress;
        peer.senderPort = kPeerPort;
        peer.parameters[RudpSessionParameters::ParityGroup] = parity;
        uint8_t record[RudpHandshakeRecord::kSize];
        peer.Encode(record);
        if (!udp || !sender || socket->InitAccepted(udp.get(), record, sender.get(), nullptr) != Result::Ok)
            return 0;
    }

    size_t at = 1;
    while (at + 2 <= size) {
        const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        const size_t length = std::min<size_t>(word & 0x7FFF, size - at);
        const int32_t port = twoSources && (word & 0x8000) ? kOtherPort : kPeerPort;
        int32_t loss = 0;
        socket->OnDatagram(data + at, static_cast<int32_t>(length), kPeerAddress, port, &loss);
        at += length;
    }

    if (listener) {
        QuellarPtr<SocketInterface> accepted;
        while (socket->Accept(accepted) == Result::Ok) {
            if (const auto connection = QueryAs<ReliableUdpSocketInterface>(accepted))
                ReadEverything(*connection);
        }
    } else {
        ReadEverything(*socket);
    }
    socket->Close();
    return 0;
}
