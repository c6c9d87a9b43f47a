#pragma once

// A stand-in for the image (class id 243) that the picture codecs create through the class
// factory, for the picture tests, fuzz entry points and benchmarks, beside the real data buffer
// (32). It allocates its pixels exactly, so the address sanitizer sees any access past them.

#include "codecs/CodecsClasses.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/geometry/PixelBuffer.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/ServicesClasses.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quellar::testing {

// The pixel value of a new image: pixels that decoding does not reach keep it.
constexpr uint32_t kUntouchedPixel = 0x5A5A5A5A;

// "QuellarDIB" with the image contract the codecs rely on, top-down or bottom-up.
class TestImage final
    : public LockableObjectBase
    , public ImageSurfaceInterface
    , public ClassInfoView<"QuellarDIB", ImageSurfaceInterface::kId> {
public:
    static constexpr InterfaceId kPictureObjectId = 961;

    TestImage()
        : ImageSurfaceInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ImageSurfaceInterface::kId || id == kPictureObjectId || id == kAnyInterfaceId)
            return static_cast<ImageSurfaceInterface*>(this);
        return AnswerClassInfo(id);
    }

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    uint32_t* GetScanline(int32_t y) override
    {
        if (y < 0 || y >= height_ || !bits_)
            return nullptr;
        return reinterpret_cast<uint32_t*>(bits_ + RowOffset(stride_, y, height_));
    }
    void* GetBits() override { return bits_; }
    int32_t GetStride() override { return stride_ < 0 ? -stride_ : stride_; }
    int32_t IsTopDown() override { return stride_ > 0 ? 1 : 0; }
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* externalBits, int32_t stride) override
    {
        if (width < 0 || height < 0)
            return Result::EndOfEnumeration;
        const int32_t rowBytes = stride >= 1 ? stride : width * 4;
        if (externalBits) {
            owned_.reset();
            bits_ = static_cast<uint8_t*>(externalBits);
        } else {
            const size_t words = static_cast<size_t>(rowBytes) / 4 * static_cast<size_t>(height);
            owned_.reset(new uint32_t[words]);
            std::fill_n(owned_.get(), words, kUntouchedPixel);
            bits_ = words ? reinterpret_cast<uint8_t*>(owned_.get()) : nullptr;
        }
        width_ = width;
        height_ = height;
        stride_ = orientation < 0 ? -rowBytes : rowBytes;
        return Result::Ok;
    }

private:
    std::unique_ptr<uint32_t[]> owned_;
    uint8_t* bits_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
};

// The real data buffer, and the image stand-in under index 0 of its id.
inline void RegisterPictureTestClasses(ClassRegistry& registry)
{
    RegisterServicesClasses(registry);
    registry.Register<TestImage>(ImageSurfaceInterface::kId, 0);
}

// For processes without a test fixture (fuzz entry points, benchmarks): one services object with
// the data buffer, the image stand-in and the codecs registered, made at the first call and kept for the process.
inline void InstallPictureServicesOnce()
{
    static QuellarServices* const services = [] {
        static const int startupRecord = 0;
        auto* made = new QuellarServices(&startupRecord, 0);
        SetProcessServices(made);
        RegisterPictureTestClasses(made->classRegistry());
        RegisterCodecsClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    (void)services;
}

// A data buffer holding `size` bytes, usable as the read stream a decoder opens.
inline QuellarPtr<DataBufferInterface> MakeByteStream(const void* bytes, size_t size)
{
    QuellarPtr<DataBufferInterface> stream = Create<DataBufferInterface>();
    if (stream)
        stream->CopyIn(bytes, static_cast<int32_t>(size));
    return stream;
}

} // namespace quellar::testing
