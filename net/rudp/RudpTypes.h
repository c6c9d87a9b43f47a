#pragma once

#include "kernel/memory/ServicesAllocator.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/thread/PlatformSignal.h"
#include "net/common/ByteOrder.h"
#include "net/interfaces/SocketInterface.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quellar {

class RudpSender;

// The 13 connection parameters both sides exchange in their handshake records, in wire order.
struct RudpSessionParameters {
    enum Word : int32_t {
        DatagramSize = 0,
        ParityGroup = 1,
        ReorderDepth = 3,
        ReorderWaitMs = 4,
        SendQueueLimit = 5,
        FlushDelayMs = 6,
        ConnectTimeoutMs = 7,
        ConnectRetryMs = 9,
        SocketBufferBytes = 10,
        AckDelayMs = 11,
        AckRepeatMs = 12,
    };
    static constexpr int32_t kWords = 13;
    // The smallest datagram a peer may ask for: room for a handshake record.
    static constexpr uint32_t kMinDatagramSize = 64;
    // Chunk lengths have 14 bits, so a larger datagram could not be filled by one chunk.
    static constexpr uint32_t kMaxDatagramSize = 16'384;
    // The parity index field has 7 bits and 0x7F marks the secondary channel.
    static constexpr uint32_t kMaxParityGroup = 126;

    std::array<uint32_t, kWords> words {1372, 0, 200, 10, 200, 300, 100, 6000, 10'000, 1000, 0x40000, 200, 1000};

    uint32_t operator[](Word word) const { return words[static_cast<size_t>(word)]; }
    uint32_t& operator[](Word word) { return words[static_cast<size_t>(word)]; }

    // The datagram size and parity group kept within what the engine can carry, at most `ceiling`.
    void Clamp(uint32_t ceiling);
    // Settles words 0 and 1 against the peer's offer: the smaller datagram size, and the smaller
    // parity group when both use parity, else the one that does; then Clamp to our own size.
    void Negotiate(uint32_t peerDatagramSize, uint32_t peerParityGroup);
};

// What one connection's link, channel and engine are built from.
struct RudpConfig {
    QuellarPtr<SocketInterface> socket;
    uint32_t peerAddress = 0;
    int32_t peerPort = 0;
    QuellarPtr<PlatformSignalInterface> signal;
    QuellarPtr<RudpSender> sender;
    RudpSessionParameters parameters;
    int32_t FixedWindow = 0;
    int32_t FixedRoundTripMs = 0;
    // A link whose reliable messages make no progress for this long fails (0: never).
    int32_t StallTimeoutMs = 15'000;
    // An accepted connection starts sending from its own thread only once accepted.
    bool StartWriter = true;
    // Whether this side writes and reads what plain chunks leave out: pieces of a long message
    // that name their place, and what a report's receiver lacks behind its terminating chunk
    // header. Off, it writes and reads plain chunks only, as a peer that knows nothing else.
    bool Extensions = true;
};

// A received or sent message's bytes: a link keeps a few spares, and takes further ones from the
// services' banks, so that a new link starts on pages the ones before it left mapped.
using RudpMessageBuffer = std::vector<uint8_t, ServicesAllocator<uint8_t>>;

// Appends `count` bytes with one block copy. The vector's own insert, assign and growth copy
// element by element through the allocator, a byte at a time, which cost more than the rest of
// sending or receiving a message.
void AppendBytes(RudpMessageBuffer& buffer, const void* bytes, size_t count);

// The first word of every datagram.
namespace RudpDatagramHeader {
constexpr uint32_t kControl = 0x80000000u;
constexpr uint32_t kParity = 0x00800000u;
constexpr uint32_t kSequenceMask = 0x007FFFFFu;
constexpr uint32_t kIndexShift = 24;
constexpr uint32_t kIndexMask = 0x7Fu;
constexpr uint32_t kSecondaryIndex = 0x7Fu;
constexpr uint32_t kSequenceModulus = 0x800000u;

inline uint32_t Sequence(uint32_t header) { return header & kSequenceMask; }
inline uint32_t Index(uint32_t header) { return (header >> kIndexShift) & kIndexMask; }
// Whether sequence a comes after b on the 23-bit circle.
inline bool IsAfter(uint32_t a, uint32_t b)
{
    const uint32_t distance = (a - b) & kSequenceMask;
    return distance >= 1 && distance < kSequenceModulus / 2;
}
} // namespace RudpDatagramHeader

// The 16-bit word in front of every chunk of a datagram's payload.
namespace RudpChunkHeader {
constexpr uint16_t kLengthMask = 0x3FFF;
constexpr uint16_t kFirst = 0x4000;
constexpr uint16_t kLast = 0x8000;
constexpr int32_t kSize = 2;
} // namespace RudpChunkHeader

// The two channels that share a connection's socket.
namespace RudpChannel {
constexpr int32_t kPrimary = 0;
constexpr int32_t kSecondary = 1;
constexpr int32_t kCount = 2;
} // namespace RudpChannel

// Results the engine gives for a received datagram.
namespace RudpReceived {
constexpr ResultCode Data = 0;
constexpr ResultCode Ignored = 1;
constexpr ResultCode Connect = 25;
constexpr ResultCode ConnectReply = 26;
constexpr ResultCode Close = 27;
} // namespace RudpReceived

} // namespace quellar
