#include "net/rudp/RudpTypes.h"

#include <algorithm>

namespace quellar {

void RudpSessionParameters::Clamp(uint32_t ceiling)
{
    const uint32_t upper = std::clamp(ceiling, kMinDatagramSize, kMaxDatagramSize);
    (*this)[DatagramSize] = std::clamp((*this)[DatagramSize], kMinDatagramSize, upper);
    (*this)[ParityGroup] = std::min((*this)[ParityGroup], kMaxParityGroup);
}

void RudpSessionParameters::Negotiate(uint32_t peerDatagramSize, uint32_t peerParityGroup)
{
    const uint32_t own = (*this)[DatagramSize];
    const uint32_t ownParity = (*this)[ParityGroup];
    (*this)[DatagramSize] = std::min(own, peerDatagramSize);
    if (ownParity > 0 && peerParityGroup > 0)
        (*this)[ParityGroup] = std::min(ownParity, peerParityGroup);
    else
        (*this)[ParityGroup] = ownParity > 0 ? ownParity : peerParityGroup;
    Clamp(own);
}

} // namespace quellar
