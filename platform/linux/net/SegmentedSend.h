#pragma once

#include "net/interfaces/DatagramBatchInterface.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace quellar {

// One sendmmsg call's worth of a datagram batch. With segmentation, each run of datagrams of one
// size (the run's last one may be shorter) goes as one message that the kernel cuts back into
// exactly those datagrams (UDP generic segmentation offload): the stack is crossed once per run
// instead of once per datagram, and what reaches the peer is the same datagrams. Without it,
// each datagram is a message of its own.
class SegmentedSend {
public:
    using Outgoing = DatagramBatchInterface::Outgoing;

    // Messages per call, and datagrams one call carries at most.
    static constexpr int32_t kMessages = 64;
    static constexpr int32_t kDatagrams = 256;
    // What the kernel cuts one message into at most (its limit before 6.10), and the most one
    // message may carry: an IPv4 packet's 65,535 bytes less the IP and UDP headers.
    static constexpr int32_t kSegmentsPerMessage = 64;
    static constexpr int32_t kBytesPerMessage = 65'535 - 20 - 8;

    SegmentedSend() = default;
    SegmentedSend(const SegmentedSend&) = delete;
    SegmentedSend& operator=(const SegmentedSend&) = delete;

    // Lays out the front of `datagrams` (`count` of them) for `target`,
    // which must outlive the call: as many as one call takes.
    void Fill(const Outgoing* datagrams, int32_t count, const sockaddr_in& target, bool segment);

    mmsghdr* messages() { return messages_; }
    int32_t messageCount() const { return messageCount_; }
    // The datagrams the first `messages` messages carry.
    int32_t DatagramsIn(int32_t messages) const;
    // Whether message `index` carries several datagrams for the kernel to cut.
    bool Segmented(int32_t index) const { return datagramsOf_[index] > 1; }

private:
    // Room for one UDP_SEGMENT control message.
    struct Control {
        alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
    };

    mmsghdr messages_[kMessages] {};
    iovec pieces_[kDatagrams] {};
    Control controls_[kMessages] {};
    int32_t datagramsOf_[kMessages] {};
    int32_t messageCount_ = 0;
};

} // namespace quellar
