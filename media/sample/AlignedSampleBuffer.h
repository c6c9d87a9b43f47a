#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 475: a block of sample data that outlives the call that delivered it.
class MediaSampleInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 475;

    // The 32-byte aligned start of the usable bytes.
    virtual uint8_t* GetBufferStart() = 0;
    // Where the sample's data begins; somewhere inside the buffer.
    virtual uint8_t* GetData() = 0;
    virtual int32_t GetLength() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaSampleInterface() = default;
};

// A reference-counted buffer whose data starts on a 32-byte boundary and which knows how many of
// its references belong to its owner, so that the owner can tell when nobody else uses it and
// recycle it. It has no class id: owners make it with Make.
class AlignedSampleBuffer
    : public ObjectBase
    , public MediaSampleInterface {
public:
    static constexpr int32_t kAlignment = 32;
    // Storage reserved beyond the requested size: room for the alignment and for readers that
    // overrun a little.
    static constexpr int32_t kSlack = 64;

    // A buffer of `size` usable bytes with no reference taken yet; null for a negative size, a
    // size whose storage would not fit 32 bits, or no memory.
    static AlignedSampleBuffer* Make(int32_t size, int32_t baseline);
    // Whether a buffer of `size` usable bytes can be made at all.
    static bool SizeFits(int32_t size);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uint8_t* GetBufferStart() override { return bufferStart_; }
    uint8_t* GetData() override { return data_; }
    int32_t GetLength() override { return length_; }

    // 1 when bufferStart <= address < bufferStart + capacity.
    int32_t Contains(const void* address) const;
    void SetLength(int32_t length) { length_ = length; }
    void SetData(uint8_t* data) { data_ = data; }
    int32_t capacity() const { return capacity_; }
    // 1 while somebody besides the owner holds a reference. The count is read with acquire order,
    // so whatever a consumer did with the data before it released the buffer is visible to an
    // owner that finds it free.
    int32_t IsInUse() const { return referenceCount() > baseline_ ? 1 : 0; }
    // Makes the buffer hold `size` bytes from a new aligned start, keeping no contents. 0 and no
    // change while the buffer is in use, for a size Make would refuse, or without memory; else 1.
    int32_t Reallocate(int32_t size);

protected:
    explicit AlignedSampleBuffer(int32_t baseline);
    ~AlignedSampleBuffer() override = default;

    // Sizes the storage for `size` usable bytes and points the buffer at it; false without memory.
    bool Place(int32_t size, bool fresh);

private:
    QuellarMemBlock storage_;
    uint8_t* bufferStart_ = nullptr;
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    const int32_t baseline_;
    int32_t capacity_ = 0;
    int32_t alignOffset_ = 0;
};

// A buffer of the sample queue: the queue's own reference is its baseline, and it carries the
// media type, start time and flags it was queued with.
class PooledMediaSample final : public AlignedSampleBuffer {
public:
    static PooledMediaSample* Make(int32_t size, MediaFormatInterface* type);

    MediaFormatInterface* mediaType() const { return mediaType_.get(); }
    void SetMediaType(MediaFormatInterface* type) { mediaType_.Assign(type); }

    Ticks start = NoMediaTime;
    // Sample flags; SampleFlags::NoTime means `start` is not valid.
    uint32_t flags = 0;

    bool HasTime() const;

private:
    PooledMediaSample()
        : AlignedSampleBuffer(1)
    {
    }
    ~PooledMediaSample() override = default;

    QuellarPtr<MediaFormatInterface> mediaType_;
};

} // namespace quellar
