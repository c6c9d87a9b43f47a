/*
 * Keeps a 32-bit pixel surface whose rows lie either in a block it owns or in memory supplied by
 * the caller. Create chooses between the two and sets size and stride together; the accessors
 * report what it left. The sign of stride_ carries the row order, positive for top-down, and
 * ownedBlock_ is set only while bits_ points into it.
 */
#include "ui/canvas/QuellarDIB.h"

#include "kernel/geometry/PixelBuffer.h"
#include "kernel/services/QuellarServices.h"

#include <cstdlib>
#include <limits>

namespace quellar {

QuellarDIB::QuellarDIB()
    : ImageSurfaceInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

QuellarDIB::~QuellarDIB()
{
    FreeOwnedBlock();
}

InterfaceView* QuellarDIB::QueryInterface(InterfaceId id)
{
    if (id == ImageSurfaceInterface::kId || id == kDrawingSurfaceId || id == kAnyInterfaceId)
        return static_cast<ImageSurfaceInterface*>(this);
    return AnswerClassInfo(id);
}

void QuellarDIB::FreeOwnedBlock()
{
    // Only the owned block is released; pixels supplied by a caller are left alone.
    if (ownedBlock_)
        services()->Free(ownedBlock_);
    ownedBlock_ = nullptr;
}

int32_t QuellarDIB::GetWidth()
{
    ObjectLock hold(lock());
    return width_;
}

int32_t QuellarDIB::GetHeight()
{
    ObjectLock hold(lock());
    return height_;
}

uint32_t* QuellarDIB::GetScanline(int32_t y)
{
    if (y < 0 || y >= height_ || !bits_)
        return nullptr;
    // The pointer goes stale once a later Create frees or reallocates the block.
    return reinterpret_cast<uint32_t*>(bits_ + RowOffset(stride_, y, height_));
}

void* QuellarDIB::GetBits()
{
    ObjectLock hold(lock());
    return bits_;
}

int32_t QuellarDIB::GetStride()
{
    ObjectLock hold(lock());
    return std::abs(stride_);
}

int32_t QuellarDIB::IsTopDown()
{
    ObjectLock hold(lock());
    return stride_ > 0 ? 1 : 0;
}

ResultCode QuellarDIB::Create(int32_t width, int32_t height, int32_t orientation, void* externalBits, int32_t stride)
{
    ObjectLock hold(lock());
    if (width < 0 || height < 0)
        return Result::EndOfEnumeration;
    // Sizes come from picture headers: work them out in 64 bits and refuse any block a 32-bit
    // byte count cannot address, before anything changes.
    const int64_t rowBytes = stride >= 1 ? stride : int64_t {width} * 4;
    // A stride below 1 means packed rows of four bytes per pixel. 30000 by 30000 needs
    // 3,600,000,000 bytes, over the limit of 2,147,483,647, and is refused.
    const int64_t blockBytes = rowBytes * height;
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    if (rowBytes > kLimit || blockBytes > kLimit)
        return Result::EndOfEnumeration;

    // The same size over the same pixels keeps them, unless the new rows would run past them.
    const bool samePixels = !externalBits || externalBits == bits_;
    // A 10 by 5 surface with stride 40 asked for stride 64 needs 320 bytes instead of 200, so it
    // gets a new block.
    const bool rowsFit = rowBytes <= std::abs(stride_) || height == 0;
    if (!(width == width_ && height == height_ && samePixels && rowsFit)) {
        if (externalBits) {
            FreeOwnedBlock();
            bits_ = static_cast<uint8_t*>(externalBits);
        } else if (blockBytes == 0) {
            FreeOwnedBlock();
            bits_ = nullptr;
        } else {
            void* block = services()->Realloc(ownedBlock_, static_cast<size_t>(blockBytes), 0);
            // No field has been assigned yet, so a failure leaves size, stride and pointers as
            // they were.
            if (!block)
                return Result::EndOfEnumeration;
            ownedBlock_ = block;
            bits_ = static_cast<uint8_t*>(block);
        }
        width_ = width;
        height_ = height;
    }
    // Set even when the pixels are kept, so a repeated call can change just the row order. The
    // limit check above makes the cast exact for both signs.
    stride_ = static_cast<int32_t>(orientation < 0 ? -rowBytes : rowBytes);
    return Result::Ok;
}

} // namespace quellar
