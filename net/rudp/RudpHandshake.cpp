/*
 * Writes and reads the fixed 88-byte handshake record, and turns one into a key that orders peers.
 * Encode and Decode share the offsets, so a layout change must reach both; RudpPeerKey patches and
 * compares the same bytes without decoding them.
 */
#include "net/rudp/RudpHandshake.h"

#include <cstring>

namespace quellar {

void RudpHandshakeRecord::Encode(uint8_t* out) const
{
    // Bytes 4 to 7 and 16 to 23 belong to no field; clearing first keeps the buffer's old contents
    // out of them.
    std::memset(out, 0, kSize);
    StoreLE32(out, type);
    StoreLE32(out + 8, static_cast<uint32_t>(kProtocolId));
    StoreLE32(out + 12, static_cast<uint32_t>(kProtocolId >> 32));
    StoreLE32(out + kSenderAddressOffset, senderAddress);
    StoreLE32(out + kReceiverAddressOffset, receiverAddress);
    StoreLE16(out + kSenderPortOffset, senderPort);
    StoreLE16(out + kReceiverPortOffset, receiverPort);
    for (int32_t i = 0; i < RudpSessionParameters::kWords; ++i)
        StoreLE32(out + kParametersOffset + 4 * i, parameters.words[static_cast<size_t>(i)]);
}

// Bytes past the record are ignored and the type is not judged; on false the fields keep their
// values.
bool RudpHandshakeRecord::Decode(const uint8_t* data, int32_t length)
{
    if (!data || length < kSize)
        return false;
    const uint64_t protocol = LoadLE32(data + 8) | static_cast<uint64_t>(LoadLE32(data + 12)) << 32;
    if (protocol != kProtocolId)
        return false;
    type = LoadLE32(data);
    senderAddress = LoadLE32(data + kSenderAddressOffset);
    receiverAddress = LoadLE32(data + kReceiverAddressOffset);
    senderPort = LoadLE16(data + kSenderPortOffset);
    receiverPort = LoadLE16(data + kReceiverPortOffset);
    for (int32_t i = 0; i < RudpSessionParameters::kWords; ++i)
        parameters.words[static_cast<size_t>(i)] = LoadLE32(data + kParametersOffset + 4 * i);
    return true;
}

RudpPeerKey::RudpPeerKey(const uint8_t* record, uint32_t peerAddress, int32_t peerPort, uint32_t localAddress,
    int32_t localPort)
{
    std::memcpy(record_.data(), record, record_.size());
    StoreLE32(record_.data() + RudpHandshakeRecord::kSenderAddressOffset, peerAddress);
    StoreLE32(record_.data() + RudpHandshakeRecord::kReceiverAddressOffset, localAddress);
    StoreLE16(record_.data() + RudpHandshakeRecord::kSenderPortOffset, static_cast<uint16_t>(peerPort));
    StoreLE16(record_.data() + RudpHandshakeRecord::kReceiverPortOffset, static_cast<uint16_t>(localPort));
}

bool RudpPeerKey::operator<(const RudpPeerKey& other) const
{
    // One load takes both ports, the local one in the high half, so it decides first: local 80
    // with peer 5000 gives 80 * 65536 + 5000 = 5247880. Keys that differ only in local address or
    // parameters count as equal.
    const uint32_t ports = LoadLE32(record_.data() + RudpHandshakeRecord::kSenderPortOffset);
    const uint32_t otherPorts = LoadLE32(other.record_.data() + RudpHandshakeRecord::kSenderPortOffset);
    if (ports != otherPorts)
        return ports < otherPorts;
    return LoadLE32(record_.data() + RudpHandshakeRecord::kSenderAddressOffset)
        < LoadLE32(other.record_.data() + RudpHandshakeRecord::kSenderAddressOffset);
}

} // namespace quellar
