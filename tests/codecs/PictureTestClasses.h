#pragma once

// Stand-ins for the data buffer (class id 32) and the image (class id 243) that the picture codecs
// create through the class factory, for the picture tests, fuzz entry points and benchmarks.
// Both allocate their bytes exactly, so the address sanitizer sees any access past them.

#include "codecs/CodecsClasses.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/geometry/PixelBuffer.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/DataBufferInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quellar::testing {

// A data buffer with the contract the codecs rely on: Read and ReadAll as streams, and SetSize
// that, with the initial growth flags (contents disposable), does not keep the old bytes when it
// grows, like the real buffer's storage may not.
class FakeDataBuffer final
    : public LockableObjectBase
    , public DataBufferInterface
    , public ClassInfoView<"QuellarDataBuffer", DataBufferInterface::kId> {
public:
    FakeDataBuffer()
        : DataBufferInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DataBufferInterface::kId || id == ReadStreamInterface::kId || id == RewindableStreamInterface::kId
            || id == RandomReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<DataBufferInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        if (count)
            *count = 0;
        if (size < 0)
            return Result::Failed;
        const int32_t n = std::min(size, size_ - position_);
        if (n <= 0)
            return Result::EndOfData;
        if (buffer)
            std::memcpy(buffer, bytes_.get() + position_, static_cast<size_t>(n));
        position_ += n;
        if (count)
            *count = n;
        return Result::Ok;
    }
    int32_t GetPosition() override { return position_; }
    int32_t GetRewindLimit() override { return 0x7FFFFFFF; }
    ResultCode SeekBack(int32_t count) override
    {
        if (count < 0 || count > position_)
            return Result::Failed;
        position_ -= count;
        return Result::Ok;
    }
    ResultCode SavePosition() override { return Result::Ok; }
    int32_t BytesSinceSaved() override { return position_; }
    ResultCode ReadAt(void* buffer, int32_t size, int64_t position) override
    {
        if (size < 0 || position < 0 || position + size > size_)
            return Result::Failed;
        if (buffer && size > 0)
            std::memcpy(buffer, bytes_.get() + position, static_cast<size_t>(size));
        return Result::Ok;
    }

    ResultCode SetSize(int32_t size) override
    {
        if (size < 0)
            return Result::Failed;
        if (size != size_) {
            std::unique_ptr<uint8_t[]> grown(size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr);
            const bool keep = size < size_ || !(flags_ & QuellarMemBlock::kContentsDisposable);
            if (size > 0)
                std::memset(grown.get(), 0xCD, static_cast<size_t>(size));
            if (keep && size_ > 0 && size > 0)
                std::memcpy(grown.get(), bytes_.get(), static_cast<size_t>(std::min(size, size_)));
            bytes_ = std::move(grown);
            size_ = size;
        }
        position_ = std::min(position_, size_);
        ++setSizeCalls;
        return Result::Ok;
    }
    ResultCode CopyIn(const void* bytes, int32_t size) override
    {
        const ResultCode result = SetSize(size);
        if (result >= 0 && size > 0)
            std::memcpy(bytes_.get(), bytes, static_cast<size_t>(size));
        return result;
    }
    ResultCode SetSourceObject(InterfaceView*) override { return NotImplementedStub(); }
    ResultCode ReadAll(InterfaceView* stream) override
    {
        ReadStreamInterface* source
            = stream ? static_cast<ReadStreamInterface*>(stream->QueryInterface(ReadStreamInterface::kId)) : nullptr;
        if (!source)
            return Result::Failed;
        std::vector<uint8_t> all;
        uint8_t piece[4096];
        for (;;) {
            int32_t count = 0;
            const ResultCode result = source->Read(piece, sizeof piece, &count);
            if (result < 0 && result != Result::EndOfData)
                return result;
            if (count <= 0)
                break;
            all.insert(all.end(), piece, piece + count);
        }
        return CopyIn(all.data(), static_cast<int32_t>(all.size()));
    }
    int32_t GetDataSize() override { return size_; }
    uint8_t* GetData() override { return bytes_.get(); }
    void SetGrowthFlags(uint32_t flags) override { flags_ = flags; }

    int setSizeCalls = 0;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    int32_t size_ = 0;
    int32_t position_ = 0;
    uint32_t flags_ = QuellarMemBlock::kContentsDisposable;
};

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

// Registers both stand-ins under index 0 of their ids.
inline void RegisterPictureTestClasses(ClassRegistry& registry)
{
    registry.Register<FakeDataBuffer>(DataBufferInterface::kId, 0);
    registry.Register<TestImage>(ImageSurfaceInterface::kId, 0);
}

// For processes without a test fixture (fuzz entry points, benchmarks): one services object with
// the stand-ins and the codecs registered, made at the first call and kept for the process.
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
    QuellarPtr<DataBufferInterface> stream(new FakeDataBuffer);
    stream->CopyIn(bytes, static_cast<int32_t>(size));
    return stream;
}

} // namespace quellar::testing
