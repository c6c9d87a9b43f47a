// The socket's datagram side beyond single sends and receives: multicast membership, gathered sends and the
// batched sends and receives, with the kernel's segmentation and coalescing where it offers them.

#include "platform/linux/net/InetSocketInternal.h"

#include "platform/linux/net/SegmentedSend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace quellar {

using namespace inetsocket;

namespace {

// Room for the control message that tells a coalesced receive's segment size.
struct SegmentSizeControl {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(int))];
};

// The size of each datagram but the last in a coalesced receive of `length` bytes, or 0 when it
// holds one datagram.
int32_t SegmentSize(msghdr& message, int32_t length)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_UDP || header->cmsg_type != UDP_GRO || header->cmsg_len < CMSG_LEN(sizeof(int)))
            continue;
        int size = 0;
        std::memcpy(&size, CMSG_DATA(header), sizeof size);
        return size > 0 && size < length ? size : 0;
    }
    return 0;
}
} // namespace

int32_t InetSocket::ChangeMembership(uint32_t group, uint32_t source, bool join)
{
    const uint32_t host = ntohl(group);
    if (host < 0xE0000100u || host > 0xEFFFFFFFu)
        return 1;
    ObjectLock guard(lock());
    int result;
    if (source == 0) {
        ip_mreq request {};
        request.imr_multiaddr.s_addr = group;
        request.imr_interface.s_addr = INADDR_ANY;
        result = setsockopt(fd_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof request);
        if (result != 0 && join)
            LogLine(u"setsockopt(IP_ADD_MEMBERSHIP) error: ", errno);
    } else {
        ip_mreq_source request {};
        request.imr_multiaddr.s_addr = group;
        request.imr_sourceaddr.s_addr = source;
        request.imr_interface.s_addr = INADDR_ANY;
        result = setsockopt(fd_, IPPROTO_IP, join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP, &request,
            sizeof request);
        if (result != 0 && join)
            LogLine(u"setsockopt(IP_ADD_SOURCE_MEMBERSHIP) error: ", errno);
    }
    return result == 0 ? 1 : 0;
}

int32_t InetSocket::JoinMulticast(uint32_t group, uint32_t source)
{
    return ChangeMembership(group, source, true);
}

int32_t InetSocket::LeaveMulticast(uint32_t group, uint32_t source)
{
    return ChangeMembership(group, source, false);
}
ResultCode InetSocket::SendGather(const void* const* buffers, const int32_t* lengths, int32_t count)
{
    {
        ObjectLock guard(lock());
        if (kind_ == kTcp)
            return Result::NotImplemented;
    }
    if (count < 0 || (count > 0 && (!buffers || !lengths)))
        return Result::InvalidArgument;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] < 0 || (lengths[i] > 0 && !buffers[i]))
            return Result::InvalidArgument;
        total += lengths[i];
        if (total > kMaxDatagram)
            return NetResult::DatagramTooLarge;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total > 0 ? total : 1]);
    if (!block)
        return Result::Failed;
    int64_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] > 0)
            std::memcpy(block.get() + offset, buffers[i], static_cast<size_t>(lengths[i]));
        offset += lengths[i];
    }
    int32_t sent = 0;
    return Send(block.get(), static_cast<int32_t>(total), &sent);
}

ResultCode InetSocket::BatchReadyLocked() const
{
    // A cancelled socket answers so even after its descriptor is gone.
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (LiveFd() < 0)
        return Result::NotConfigured;
    return kind_ == kUdp ? Result::Ok : Result::NotImplemented;
}

ResultCode InetSocket::SendBatch(const Outgoing* datagrams, int32_t count, uint32_t address, int32_t port, int32_t* sent)
{
    if (sent)
        *sent = 0;
    if (!datagrams || count < 0)
        return Result::InvalidArgument;
    for (int32_t i = 0; i < count; ++i) {
        if (datagrams[i].length < 0 || (!datagrams[i].data && datagrams[i].length > 0))
            return Result::InvalidArgument;
    }
    ObjectLock guard(lock());
    if (const ResultCode ready = BatchReadyLocked(); ready != Result::Ok)
        return ready;
    const sockaddr_in target = MakeAddress(address, port);
    const int fd = fd_;
    bool segment = segmentOffload_;
    bool refused = false;
    int32_t done = 0;
    {
        // As in Send: each datagram leaves whole, so receives and other sends need not wait.
        OutsideLock outside(*this);
        SegmentedSend call;
        while (done < count) {
            call.Fill(datagrams + done, count - done, target, segment);
            const int left = sendmmsg(fd, call.messages(), static_cast<unsigned>(call.messageCount()), MSG_NOSIGNAL);
            const int error = left < 0 ? errno : 0;
            if (left < 0 && error == EINTR)
                continue;
            // A kernel or route without segmentation refuses the first such message whole; its
            // datagrams then leave one by one, as do all this socket sends later.
            if (left < 0 && segment && call.Segmented(0) && (error == EIO || error == EINVAL || error == EMSGSIZE)) {
                segment = false;
                refused = true;
                continue;
            }
            // A datagram the socket did not take (no room, or any other refusal) leaves nothing,
            // as with Send; the caller tries it again later.
            if (left <= 0)
                break;
            done += call.DatagramsIn(left);
        }
    }
    if (refused)
        segmentOffload_ = false;
    for (int32_t i = 0; i < done; ++i) {
        if (datagrams[i].length > 0)
            outputMeter_.Add(datagrams[i].length, false, NoMediaTime);
    }
    if (localPort_ == 0 && LiveFd() >= 0)
        RememberLocalPortLocked();
    if (sent)
        *sent = done;
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    return done == count ? Result::Ok : Result::TimedOut;
}

ResultCode InetSocket::ReceiveBatch(Incoming* datagrams, int32_t count, int32_t* received)
{
    if (received)
        *received = 0;
    if (!datagrams || count < 1)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // A coalesced run longer than its slot would lose every datagram of it.
    const bool coalescing = coalescing_;
    const int32_t least = coalescing ? kCoalescedBytes : 1;
    for (int32_t i = 0; i < count; ++i) {
        if (!datagrams[i].buffer || datagrams[i].capacity < least)
            return Result::InvalidArgument;
    }
    if (const ResultCode ready = BatchReadyLocked(); ready != Result::Ok)
        return ready;
    const int32_t wanted = std::min(count, kBatchPerCall);
    mmsghdr messages[kBatchPerCall];
    iovec pieces[kBatchPerCall];
    sockaddr_in senders[kBatchPerCall];
    SegmentSizeControl controls[kBatchPerCall];
    for (int32_t i = 0; i < wanted; ++i) {
        pieces[i] = {datagrams[i].buffer, static_cast<size_t>(datagrams[i].capacity)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        if (coalescing) {
            messages[i].msg_hdr.msg_control = controls[i].bytes;
            messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
        }
    }
    const int fd = fd_;
    int taken;
    int error = 0;
    {
        // Datagrams are taken whole, so senders sharing the socket go on meanwhile. MSG_TRUNC
        // gives each datagram's real length, so that a longer one than its buffer is discarded
        // rather than handed over cut.
        OutsideLock outside(*this);
        do {
            taken = recvmmsg(fd, messages, static_cast<unsigned>(wanted), MSG_DONTWAIT | MSG_TRUNC, nullptr);
            error = taken < 0 ? errno : 0;
        } while (taken < 0 && error == EINTR);
    }
    if (cancelled_.load(std::memory_order_acquire))
        return NetResult::Reset;
    if (taken < 0)
        return error == EAGAIN || error == EWOULDBLOCK ? Result::NotReady : MapSocketError(error);
    if (taken == 0)
        return Result::NotReady;
    for (int32_t i = 0; i < taken; ++i) {
        Incoming& datagram = datagrams[i];
        const auto length = static_cast<int64_t>(messages[i].msg_len);
        const bool cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length > datagram.capacity;
        datagram.length = cut ? -1 : static_cast<int32_t>(length);
        const bool named = messages[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) && senders[i].sin_family == AF_INET;
        datagram.address = named ? senders[i].sin_addr.s_addr : 0;
        datagram.port = named ? ntohs(senders[i].sin_port) : 0;
        datagram.segment = coalescing ? SegmentSize(messages[i].msg_hdr, datagram.length) : 0;
        if (datagram.length > 0)
            inputMeter_.Add(datagram.length, false, NoMediaTime);
    }
    if (received)
        *received = taken;
    return Result::Ok;
}

ResultCode InetSocket::CoalesceReceived()
{
    ObjectLock guard(lock());
    if (const ResultCode ready = BatchReadyLocked(); ready != Result::Ok)
        return ready;
    const int on = 1;
    if (setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) != 0)
        return Result::NotImplemented;
    coalescing_ = true;
    return Result::Ok;
}

} // namespace quellar
