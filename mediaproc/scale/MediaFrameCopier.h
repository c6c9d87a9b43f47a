#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/types/MediaOpsInterface.h"

#include <memory>

namespace quellar {

// Interface 488: copies frames into destination surfaces plane by plane, following row orders,
// turning by quarter turns and, with a shadow of the last frame, writing only changed words.
class MediaFrameCopierInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 488;

    // One plane (offsets 0) replaces every plane set up before.
    virtual ResultCode SetupPlane(int32_t sourceStride, int32_t destinationStride, int32_t width, int32_t rows,
        int32_t wantShadow, uint32_t mask, int32_t turn) = 0;
    // 0 when copiers were made for the two types, else -1.
    virtual ResultCode SetupFromTypes(MediaFormatInterface* source, MediaFormatInterface* destination,
        int32_t wantShadow, uint32_t mask) = 0;
    // The next copy writes everything; -1 without planes.
    virtual ResultCode ResetShadows() = 0;
    virtual ResultCode CopyFrame(const uint8_t* source, uint8_t* destination) = 0;
    // Writes only the words that differ from `previous` (straight planes); the others copy.
    virtual ResultCode CopyFrameAgainst(const uint8_t* source, const uint8_t* previous, uint8_t* destination) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~MediaFrameCopierInterface() = default;
};

// One plane of a frame copy.
class FramePlaneCopier {
public:
    struct Layout {
        int32_t sourceStride;
        int32_t destinationStride;
        int32_t width; // bytes per row
        int32_t rows;  // negative: the destination receives the rows bottom-up
        int32_t sourceOffset;
        int32_t destinationOffset;
        uint32_t mask;
        int32_t turn; // quarter turns clockwise; the two low bits count
    };

    FramePlaneCopier(const Layout& layout, QuellarPtr<DataBufferInterface> shadow);

    ResultCode Copy(const uint8_t* source, uint8_t* destination);
    ResultCode CopyAgainst(const uint8_t* source, const uint8_t* previous, uint8_t* destination);
    void ResetShadow();

private:
    int32_t Turn() const { return layout_.turn & 3; }
    const uint8_t* SourceRow(const uint8_t* frame, int32_t row) const;
    uint8_t* DestinationRow(uint8_t* frame, int32_t row, int32_t rows) const;

    QuellarLock lock_;
    QuellarPtr<DataBufferInterface> shadow_;
    bool shadowFilled_ = false;
    Layout layout_;
};

class MediaFrameCopier final
    : public LockableObjectBase
    , public MediaFrameCopierInterface
    , public ClassInfoView<"MediaFrameCopier", MediaFrameCopierInterface::kId> {
public:
    MediaFrameCopier();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetupPlane(int32_t sourceStride, int32_t destinationStride, int32_t width, int32_t rows,
        int32_t wantShadow, uint32_t mask, int32_t turn) override;
    ResultCode SetupFromTypes(MediaFormatInterface* source, MediaFormatInterface* destination, int32_t wantShadow,
        uint32_t mask) override;
    ResultCode ResetShadows() override;
    ResultCode CopyFrame(const uint8_t* source, uint8_t* destination) override;
    ResultCode CopyFrameAgainst(const uint8_t* source, const uint8_t* previous, uint8_t* destination) override;

private:
    bool AddPlaneLocked(const FramePlaneCopier::Layout& layout, bool wantShadow);

    std::unique_ptr<FramePlaneCopier> planes_[3];
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
};

} // namespace quellar
