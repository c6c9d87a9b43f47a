#include "platform/linux/net/SegmentedSend.h"

#include <netinet/udp.h>

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

// How many datagrams from `first` (of `left`) travel as one message: a run of one size, closed by
// a shorter one, within the kernel's limits.
int32_t RunLength(const SegmentedSend::Outgoing* first, int32_t left)
{
    const int32_t size = first[0].length;
    int32_t run = 1;
    int32_t bytes = size;
    // An empty datagram is a message of its own: the kernel would make nothing of it in a run.
    while (run < left && run < SegmentedSend::kSegmentsPerMessage && size > 0 && first[run].length > 0
        && bytes + first[run].length <= SegmentedSend::kBytesPerMessage && first[run].length <= size) {
        bytes += first[run].length;
        // A shorter datagram can only end the run: the kernel cuts every piece but the last at
        // the run's size.
        if (first[run++].length < size)
            break;
    }
    return run;
}

} // namespace

void SegmentedSend::Fill(const Outgoing* datagrams, int32_t count, const sockaddr_in& target, bool segment)
{
    messageCount_ = 0;
    int32_t placed = 0;
    while (placed < count && messageCount_ < kMessages && placed < kDatagrams) {
        const int32_t left = std::min(count, kDatagrams) - placed;
        const int32_t run = segment ? RunLength(datagrams + placed, left) : 1;
        for (int32_t i = 0; i < run; ++i) {
            const Outgoing& datagram = datagrams[placed + i];
            pieces_[placed + i] = {const_cast<void*>(datagram.data), static_cast<size_t>(datagram.length)};
        }
        mmsghdr& message = messages_[messageCount_];
        message = {};
        message.msg_hdr.msg_name = const_cast<sockaddr_in*>(&target);
        message.msg_hdr.msg_namelen = sizeof target;
        message.msg_hdr.msg_iov = &pieces_[placed];
        message.msg_hdr.msg_iovlen = static_cast<size_t>(run);
        if (run > 1) {
            Control& control = controls_[messageCount_];
            std::memset(control.bytes, 0, sizeof control.bytes);
            message.msg_hdr.msg_control = control.bytes;
            message.msg_hdr.msg_controllen = sizeof control.bytes;
            cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const auto size = static_cast<uint16_t>(datagrams[placed].length);
            std::memcpy(CMSG_DATA(header), &size, sizeof size);
        }
        datagramsOf_[messageCount_++] = run;
        placed += run;
    }
}

int32_t SegmentedSend::DatagramsIn(int32_t messages) const
{
    int32_t datagrams = 0;
    for (int32_t i = 0; i < messages; ++i)
        datagrams += datagramsOf_[i];
    return datagrams;
}

} // namespace quellar
