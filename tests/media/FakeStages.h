#pragma once

// Stand-ins for the stages around the media bases under test: a receiver that records what
// reaches it and can lend buffers (it answers the destination allocator's id 321 when asked to,
// so that it serves as an output path itself), and a frame-drop advisor with a scripted answer.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"

#include <functional>
#include <vector>

namespace quellar::testing {

struct Delivery {
    const uint8_t* data;
    int32_t size;
    Ticks start;
    uint32_t flags;
    // The first byte of the data (0 for an empty sample): the test decoders' picture marker.
    uint8_t marker;
    // Where the data starts in the buffer this receiver lent, -1 when it lent none of it.
    int64_t offset;
};

// Registered under 321 it stands for the destination allocator: `lastMade` is the newest one.
class RecordingReceiver final
    : public ObjectBase
    , public MediaReceiverExInterface
    , public MediaOutputConnectInterface
    , public ClassInfoView<"DestMediaAllocator", MediaInterfaceIds::DestMediaAllocator> {
public:
    explicit RecordingReceiver(bool answersAllocatorId = true)
        : MediaReceiverExInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
        , answersAllocatorId_(answersAllocatorId)
    {
        lastMade = this;
    }
    ~RecordingReceiver() override
    {
        if (lastMade == this)
            lastMade = nullptr;
    }

    static ClassInfoInterface* Make() { return new RecordingReceiver; }
    static inline RecordingReceiver* lastMade = nullptr;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaReceiverInterface::kId || id == MediaReceiverExInterface::kId
            || (id == MediaInterfaceIds::DestMediaAllocator && answersAllocatorId_))
            return static_cast<MediaReceiverExInterface*>(this);
        if (id == MediaOutputConnectInterface::kId || id == MediaOutputConnectInterface::kAltId)
            return static_cast<MediaOutputConnectInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        types.emplace_back(type);
        return downstream ? downstream->SetInputType(type) : typeResult;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        int64_t offset = -1;
        for (const QuellarPtr<MediaSampleInterface>& buffer : lent) {
            if (static_cast<AlignedSampleBuffer*>(buffer.get())->Contains(data))
                offset = data - buffer->GetBufferStart();
        }
        received.push_back({data, size, start, flags, data && size > 0 ? data[0] : uint8_t(0), offset});
        if (onReceive)
            onReceive(data, size);
        return downstream ? downstream->Receive(data, size, start, flags) : receiveResult;
    }
    ResultCode Flush() override
    {
        ++flushes;
        return downstream ? downstream->Flush() : 0;
    }
    ResultCode Disconnect() override
    {
        ++disconnects;
        return downstream ? downstream->Disconnect() : 0;
    }
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks*, uint32_t* flags) override
    {
        ++requests;
        if (!lends)
            return -2;
        if (flags)
            *flags = (*flags & ~0x700u) | lendFlags;
        AlignedSampleBuffer* buffer = AlignedSampleBuffer::Make(size, 0);
        if (!buffer)
            return -1;
        QuellarPtr<MediaSampleInterface> sample(buffer);
        lent.push_back(sample);
        outBuffer.Assign(sample.get());
        return 0;
    }
    ResultCode Request2(int32_t*, int32_t*) override { return -2; }
    ResultCode ConnectOutput(MediaReceiverInterface* next) override
    {
        downstream.Assign(next);
        return 0;
    }

    // Forgets the buffers it lent, so that their last reference can go.
    void ForgetLent() { lent.clear(); }

    std::vector<QuellarPtr<MediaFormatInterface>> types;
    std::vector<Delivery> received;
    std::vector<QuellarPtr<MediaSampleInterface>> lent;
    std::function<void(const uint8_t*, int32_t)> onReceive;
    QuellarPtr<MediaReceiverInterface> downstream;
    ResultCode typeResult = 0;
    ResultCode receiveResult = 0;
    bool lends = true;
    // Bits the lender sets in the caller's flags word.
    uint32_t lendFlags = 0;
    int flushes = 0;
    int disconnects = 0;
    int requests = 0;

private:
    bool answersAllocatorId_;
};

// A frame-drop advisor whose ShouldDrop answers `drop`.
class ScriptedAdvisor final
    : public ObjectBase
    , public FrameDropAdvisorInterface {
public:
    ScriptedAdvisor()
        : FrameDropAdvisorInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaPositionInterface::kId || id == FrameDropAdvisorInterface::kId
            ? static_cast<FrameDropAdvisorInterface*>(this)
            : nullptr;
    }

    Ticks GetDuration() override { return -1; }
    ResultCode SetPosition(Ticks, int32_t) override { return -2; }
    Ticks GetPosition() override { return 0; }
    ResultCode OnDropped() override
    {
        ++dropped;
        return 0;
    }
    int32_t TakeDropAlarm() override { return 0; }
    ResultCode ShouldDrop(DropAdvice* out) override
    {
        ++asked;
        out->drop = drop;
        out->lateness = lateness;
        return 0;
    }
    int32_t GetAdvisorWord() override { return 0; }

    int32_t drop = 0;
    int32_t lateness = 0;
    int asked = 0;
    int dropped = 0;
};

} // namespace quellar::testing
