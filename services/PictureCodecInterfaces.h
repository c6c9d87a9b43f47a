#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/stream/DataBufferInterface.h"

namespace quellar {

// Interface 248: one encoded picture (a whole BMP, JPEG or PNG file) and its size. The jobs of
// every format answer 248, 961 and 1 on this view.
class PictureJob : public InterfaceView {
public:
    static constexpr InterfaceId kId = 248;

    // -1 until a header was read.
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // A new 32-bit image decoded from the file bytes; null when the size is unknown or the data
    // cannot be decoded.
    virtual QuellarPtr<ImageSurfaceInterface>& Decode(QuellarPtr<ImageSurfaceInterface>& out) = 0;
    // The data buffer holding the file bytes.
    virtual QuellarPtr<DataBufferInterface>& GetData(QuellarPtr<DataBufferInterface>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PictureJob() = default;
};

// Interface 567: implementations 0 JPEG, 1 BMP, 2 PNG. A caller that does not know the format
// tries them in index order.
class PictureDecoder : public InterfaceView {
public:
    static constexpr InterfaceId kId = 567;

    // Reads everything `stream` (any read stream) still holds into a new job and parses its
    // header; null when the data is not this decoder's format or the header is bad.
    virtual QuellarPtr<PictureJob>& Open(QuellarPtr<PictureJob>& out, InterfaceView* stream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PictureDecoder() = default;
};

// Interface 571: implementations 0 JPEG, 1 BMP, 2 PNG.
class PictureEncoder : public InterfaceView {
public:
    static constexpr InterfaceId kId = 571;

    // Encodes `image`, any object answering ImageSurfaceInterface (243), into a new job; null on
    // failure.
    virtual QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, InterfaceView* image) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PictureEncoder() = default;
};

// Interface 251: the JPEG encoder's main view, which adds the quality setting.
class JPEGPictureEncoderInterface : public PictureEncoder {
public:
    static constexpr InterfaceId kId = 251;

    // A non-null pointer's value becomes the quality of later encodings. Always answers -1.
    virtual ResultCode SetQuality(const int32_t* quality) = 0;

protected:
    using PictureEncoder::PictureEncoder;
    ~JPEGPictureEncoderInterface() = default;
};

// Interface 570: fits a decoded picture to the thumbnail size and encodes it.
class ThumbEncoderInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 570;

    // The encoded thumbnail, or null. An aspect pair with a 0 takes the picture's own shape.
    virtual QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, ImageSurfaceInterface* picture,
        int32_t aspectWidth, int32_t aspectHeight)
        = 0;                                                                                  // 2
    virtual ResultCode SetEncoder(PictureEncoder* encoder) = 0;                              // 3
    // -1 when a side is below 1; otherwise also sets the quarter turns to flags & 3.
    virtual ResultCode SetSize(int32_t width, int32_t height, uint32_t flags) = 0;           // 4

protected:
    using InterfaceView::InterfaceView;
    ~ThumbEncoderInterface() = default;
};

} // namespace quellar
