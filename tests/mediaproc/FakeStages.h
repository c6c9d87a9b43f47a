/*
 * Stands at the end of an output path and keeps each sample it is given, so a test can compare the
 * bytes, times and flags afterwards. Built as a lender, it also hands out buffers through Request4
 * and keeps them in lent; comparing a sample's data pointer with DataOf of a lent buffer shows
 * whether the sender really wrote into it.
 */
#pragma once

// A downstream stage for the output-path tests: records what reaches it and, when asked to,
// lends buffers of its own.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaStageInterfaces.h"

#include <vector>

namespace quellar::testing {

class FakeReceiver final
    : public ObjectBase
    , public MediaReceiverExInterface {
public:
    // The bytes are a copy and stay valid. The data pointer is kept only to be compared, since the
    // sender's memory may be gone by the time a test looks.
    struct Sample {
        std::vector<uint8_t> bytes;
        bool null;
        int32_t size;
        Ticks start;
        uint32_t flags;
        const uint8_t* data;
    };

    // `lends`: answers 270 and lends buffers of its own.
    explicit FakeReceiver(bool lends = false)
        : MediaReceiverExInterface(ownRefBlock())
        , lends_(lends)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The extended interface is offered only by a lender, so a sender that asks for it learns
        // here whether loans are possible.
        if (id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == kAnyInterfaceId
            || (lends_ && id == MediaReceiverExInterface::kId))
            return static_cast<MediaReceiverExInterface*>(this);
        return nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        // The type is stored and counted even when typeResult makes the call answer with a
        // failure.
        inputType.Assign(type);
        ++typesSet;
        return typeResult;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        Sample sample {{}, data == nullptr, size, start, flags, data};
        // Null data and a size of 0 both leave bytes empty; the null field tells them apart.
        if (data && size > 0)
            sample.bytes.assign(data, data + size);
        received.push_back(std::move(sample));
        return Result::Ok;
    }
    ResultCode Flush() override
    {
        ++flushes;
        return Result::Ok;
    }
    ResultCode Disconnect() override
    {
        ++disconnects;
        return Result::Ok;
    }
    ResultCode Request4(QuellarPtr<>& out, int32_t size, Ticks*, uint32_t* flags) override
    {
        // Cleared first, so a refusal never leaves the caller holding an older buffer.
        out = nullptr;
        if (!lends_ || refuseLoans)
            return NotImplementedStub();
        AlignedSampleBuffer* buffer = AlignedSampleBuffer::Make(size, 0);
        if (!buffer)
            return Result::Failed;
        // Keeping a reference here means a buffer outlives the sender's use of it, and its address
        // is not given to a later loan.
        lent.emplace_back(static_cast<MediaSampleInterface*>(buffer));
        out = lent.back();
        // The flag is added to those already set, and a caller may pass null if it does not want
        // them.
        if (flags)
            *flags |= SampleFlags::LentBuffer;
        return Result::Ok;
    }
    ResultCode Request2(int32_t* first, int32_t* second) override
    {
        *first = 5;
        *second = 6;
        return lends_ ? Result::Ok : NotImplementedStub();
    }

    QuellarPtr<MediaFormatInterface> inputType;
    ResultCode typeResult = Result::Ok;
    // A lender that has no buffer free for now.
    bool refuseLoans = false;
    int32_t typesSet = 0;
    int32_t flushes = 0;
    int32_t disconnects = 0;
    std::vector<Sample> received;
    std::vector<QuellarPtr<MediaSampleInterface>> lent;

private:
    bool lends_;
};

// Casts without asking the object, so it fits only buffers stored through their sample view, as
// Request4 does. An empty pointer gives null.
inline uint8_t* DataOf(const QuellarPtr<>& buffer)
{
    return buffer ? static_cast<MediaSampleInterface*>(buffer.get())->GetData() : nullptr;
}

} // namespace quellar::testing
