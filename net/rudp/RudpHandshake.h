#pragma once

#include "net/rudp/RudpTypes.h"

#include <array>
#include <cstdint>

namespace quellar {

// The 88-byte records that open, answer and close a reliable-UDP connection, little-endian.
struct RudpHandshakeRecord {
    static constexpr int32_t kSize = 88;
    static constexpr uint32_t kConnect = 0x80000001u;
    static constexpr uint32_t kConnectReply = 0xC0000001u;
    static constexpr uint32_t kClose = 0x80000002u;
    // Marks a record as this protocol's; a listener ignores connect records with another value.
    static constexpr uint64_t kProtocolId = 0x51554C5255445031ull;
    static constexpr int32_t kSenderAddressOffset = 24;
    static constexpr int32_t kReceiverAddressOffset = 28;
    static constexpr int32_t kSenderPortOffset = 32;
    static constexpr int32_t kReceiverPortOffset = 34;
    static constexpr int32_t kParametersOffset = 36;

    uint32_t type = kConnect;
    uint32_t senderAddress = 0;
    uint32_t receiverAddress = 0;
    uint16_t senderPort = 0;
    uint16_t receiverPort = 0;
    RudpSessionParameters parameters;

    void Encode(uint8_t* out) const;
    // False for anything shorter than a record or without this protocol's identifier.
    bool Decode(const uint8_t* data, int32_t length);
};

// A listener's name for one peer: the peer's connect record with the addresses and ports the
// listener saw. Keys order by the two ports, then by the peer's address.
class RudpPeerKey {
public:
    RudpPeerKey() = default;
    RudpPeerKey(const uint8_t* record, uint32_t peerAddress, int32_t peerPort, uint32_t localAddress, int32_t localPort);

    const uint8_t* record() const { return record_.data(); }
    bool operator<(const RudpPeerKey& other) const;

private:
    std::array<uint8_t, RudpHandshakeRecord::kSize> record_ {};
};

} // namespace quellar
