/*
 * Settles the datagram size and parity group of a connection, and appends bytes to message buffers
 * in whole blocks.
 */
#include "net/rudp/RudpTypes.h"

#include <algorithm>
#include <cstring>

namespace quellar {

void RudpSessionParameters::Clamp(uint32_t ceiling)
{
    // The ceiling is brought into range first, so that the clamp below never gets an upper bound
    // under its lower one.
    const uint32_t upper = std::clamp(ceiling, kMinDatagramSize, kMaxDatagramSize);
    (*this)[DatagramSize] = std::clamp((*this)[DatagramSize], kMinDatagramSize, upper);
    (*this)[ParityGroup] = std::min((*this)[ParityGroup], kMaxParityGroup);
}

void RudpSessionParameters::Negotiate(uint32_t peerDatagramSize, uint32_t peerParityGroup)
{
    // Read before the words change, because Clamp(own) still needs our size as its ceiling. With
    // own 1372 and peer 20, the minimum is 20 and Clamp raises it to 64.
    const uint32_t own = (*this)[DatagramSize];
    const uint32_t ownParity = (*this)[ParityGroup];
    (*this)[DatagramSize] = std::min(own, peerDatagramSize);
    if (ownParity > 0 && peerParityGroup > 0)
        (*this)[ParityGroup] = std::min(ownParity, peerParityGroup);
    else
        (*this)[ParityGroup] = ownParity > 0 ? ownParity : peerParityGroup;
    Clamp(own);
}

// `bytes` must not point into `buffer`, whose old block is freed when it grows.
void AppendBytes(RudpMessageBuffer& buffer, const void* bytes, size_t count)
{
    if (count == 0)
        return;
    const size_t end = buffer.size();
    if (buffer.capacity() - end < count) {
        // Growing in place would move the old bytes one by one; a fresh block takes them in one
        // copy. Doubling keeps appends in a loop linear.
        RudpMessageBuffer grown(buffer.get_allocator());
        grown.reserve(std::max(end + count, 2 * buffer.capacity()));
        grown.resize(end);
        if (end > 0)
            std::memcpy(grown.data(), buffer.data(), end);
        buffer.swap(grown);
    }
    buffer.resize(end + count);
    std::memcpy(buffer.data() + end, bytes, count);
}

} // namespace quellar
