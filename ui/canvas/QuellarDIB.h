#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// The plain 32-bit image: a block of pixels in memory, its own or the caller's, with a size and a
// signed row stride (negative: rows stored bottom-up). It needs no lock bracket (it does not
// answer 245); GetScanline takes no lock because every drawing loop calls it once per row.
class QuellarDIB final
    : public LockableObjectBase
    , public ImageSurfaceInterface
    , public ClassInfoView<"QuellarDIB", ImageSurfaceInterface::kId> {
public:
    QuellarDIB();
    ~QuellarDIB() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetWidth() override;
    int32_t GetHeight() override;
    uint32_t* GetScanline(int32_t y) override;
    void* GetBits() override;
    int32_t GetStride() override;
    int32_t IsTopDown() override;
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* externalBits, int32_t stride) override;

private:
    void FreeOwnedBlock();

    // Allocated through the services; null when the pixels are the caller's or there are none.
    void* ownedBlock_ = nullptr;
    uint8_t* bits_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
};

} // namespace quellar
