#pragma once

#include "kernel/object/ObjectBase.h"
#include "services/PictureCodecInterfaces.h"

#include <cstdint>
#include <new>

namespace quellar {

// What the BMP, JPEG and PNG jobs share: the file bytes in a data buffer, the picture size (-1
// until a header was read) and the object's views. Each format supplies its header parse and its
// pixel decoding.
class PictureJobBase
    : public LockableObjectBase
    , public PictureJob {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetWidth() override;
    int32_t GetHeight() override;
    QuellarPtr<ImageSurfaceInterface>& Decode(QuellarPtr<ImageSurfaceInterface>& out) override;
    QuellarPtr<DataBufferInterface>& GetData(QuellarPtr<DataBufferInterface>& out) override;

    // Reads everything `stream` holds into a new data buffer and parses the header, under the
    // job's lock. On failure the size stays unknown.
    ResultCode Open(InterfaceView* stream);
    // Makes the job of an encoder: a new data buffer with `size` bytes from `bytes`.
    ResultCode SetEncoded(const uint8_t* bytes, int32_t size, int32_t width, int32_t height);
    // Makes the job of an encoder whose bytes are already in `data`.
    void SetEncoded(QuellarPtr<DataBufferInterface> data, int32_t width, int32_t height);

protected:
    static constexpr InterfaceId kPictureObjectId = 961;

    PictureJobBase()
        : PictureJob(ownRefBlock())
    {
    }

    // Sets width_ and height_ from the header of data_; negative when the data is not this
    // format. Called under the lock.
    virtual ResultCode ParseHeader(const uint8_t* data, int32_t size) = 0;
    // The decoded picture, or null. Called under the lock with a known size; the result is
    // dropped only after the lock is released.
    virtual QuellarPtr<ImageSurfaceInterface> DecodePixels(const uint8_t* data, int32_t size) = 0;

    int32_t width_ = -1;
    int32_t height_ = -1;

private:
    QuellarPtr<DataBufferInterface> data_;
};

// The shared Open of the three decoders: a new job of class Job, or null when it refuses the data.
template<class Job>
QuellarPtr<PictureJob>& OpenPictureJob(QuellarPtr<PictureJob>& out, InterfaceView* stream)
{
    out = nullptr;
    Job* job = new (std::nothrow) Job;
    QuellarPtr<PictureJob> held(job);
    if (job && job->Open(stream) >= 0)
        out = std::move(held);
    return out;
}

} // namespace quellar
