/*
 * Keeps the bytes of a picture file together with its size and produces pixels from them on
 * request. Open or SetEncoded fills the job, and Decode then passes the stored bytes to the
 * format's DecodePixels on each call, since this class keeps no decoded image. The object's lock
 * guards the buffer, width and height.
 */
#include "codecs/pictures/PictureJobBase.h"

#include "kernel/services/Create.h"

namespace quellar {

InterfaceView* PictureJobBase::QueryInterface(InterfaceId id)
{
    if (id == PictureJob::kId || id == kPictureObjectId || id == kAnyInterfaceId)
        return static_cast<PictureJob*>(this);
    return nullptr;
}

int32_t PictureJobBase::GetWidth()
{
    ObjectLock guard(lock());
    return width_;
}

int32_t PictureJobBase::GetHeight()
{
    ObjectLock guard(lock());
    return height_;
}

QuellarPtr<ImageSurfaceInterface>& PictureJobBase::Decode(QuellarPtr<ImageSurfaceInterface>& out)
{
    // Cleared first, so each early return below leaves the caller with null.
    out = nullptr;
    QuellarPtr<ImageSurfaceInterface> image;
    {
        ObjectLock guard(lock());
        if (width_ < 0 || height_ < 0 || !data_)
            return out;
        const uint8_t* bytes = data_->GetData();
        const int32_t size = data_->GetDataSize();
        if (!bytes || size <= 0)
            return out;
        image = DecodePixels(bytes, size);
    }
    out = std::move(image);
    return out;
}

QuellarPtr<DataBufferInterface>& PictureJobBase::GetData(QuellarPtr<DataBufferInterface>& out)
{
    QuellarPtr<DataBufferInterface> data;
    {
        ObjectLock guard(lock());
        data = data_;
    }
    out = std::move(data);
    return out;
}

ResultCode PictureJobBase::Open(InterfaceView* stream)
{
    QuellarPtr<DataBufferInterface> data = Create<DataBufferInterface>();
    if (!data || !stream || data->ReadAll(stream) < 0)
        return Result::Failed;
    ObjectLock guard(lock());
    data_ = std::move(data);
    const uint8_t* bytes = data_->GetData();
    const int32_t size = data_->GetDataSize();
    // After a failed parse the buffer stays: GetData still returns the bytes, while the negative
    // size makes Decode give null.
    if (!bytes || size <= 0 || ParseHeader(bytes, size) < 0) {
        width_ = -1;
        height_ = -1;
        return Result::Failed;
    }
    return Result::Ok;
}

ResultCode PictureJobBase::SetEncoded(const uint8_t* bytes, int32_t size, int32_t width, int32_t height)
{
    QuellarPtr<DataBufferInterface> data = Create<DataBufferInterface>();
    if (!data || data->CopyIn(bytes, size) < 0)
        return Result::Failed;
    SetEncoded(std::move(data), width, height);
    return Result::Ok;
}

void PictureJobBase::SetEncoded(QuellarPtr<DataBufferInterface> data, int32_t width, int32_t height)
{
    // Bytes and size change under one lock, so Decode cannot pair new bytes with an old size.
    ObjectLock guard(lock());
    data_ = std::move(data);
    width_ = width;
    height_ = height;
}

} // namespace quellar
