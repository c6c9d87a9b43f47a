#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

namespace quellar {

// Presents whichever member of the converter family can do the job as one converter: it keeps
// the members that accept the input type, narrows them by the source and target rectangles, and
// chooses the first that accepts the output type. Its lock spans a conversion, so a rebuild from
// another thread waits for a running one.
class SVC_Manager final
    : public LockableObjectBase
    , public SVCManagerInterface
    , public MediaNodeInterface
    , public KeptFrameConverterInterface
    , public ConverterIdentityInterface
    , public RenderFlagsInterface
    , public RenderFlagsCheckInterface
    , public RegionConverterInterface
    , public ConverterRectInterface
    , public StatusTextInterface
    , public ClassInfoView<"SVC_Manager", SVCManagerInterface::kId> {
public:
    SVC_Manager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    QuellarPtr<VideoConverterInterface>& GetConverter(QuellarPtr<VideoConverterInterface>& out) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;

    ResultCode ConvertWithKeptFrame(const uint8_t* source, uint8_t* destination, const uint8_t* keptFrame) override;
    ResultCode IsKeptFrameReady() override;
    int32_t IsIdentity() override;
    ResultCode GetRenderFlags(uint32_t* flags) override;
    ResultCode CheckRenderFlags(uint32_t flags) override;
    ResultCode ConvertRegion(const uint8_t* source, uint8_t* destination, int32_t left, int32_t top, int32_t right,
        int32_t bottom) override;
    ResultCode IsRegionSupported() override;
    ResultCode SetSourceRect(const Rect* rect) override;
    ResultCode SetTargetRect(const Rect* rect) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // A rectangle that may be absent.
    struct OptionalRect {
        Rect rect {};
        bool set = false;
        const Rect* get() const { return set ? &rect : nullptr; }
        bool Equals(const Rect* other) const;
        void Assign(const Rect* other);
    };

    ResultCode RebuildLocked();
    bool RectsMatterLocked();
    ResultCode ApplyRects(VideoConverterInterface* converter);
    void ChooseLocked(VideoConverterInterface* converter);
    ResultCode SetRectLocked(OptionalRect& stored, const Rect* rect);

    OptionalRect source_;
    OptionalRect target_;
    QuellarPtr<KeptFrameConverterInterface> chosenKeptFrame_;
    QuellarPtr<VideoConverterInterface> chosen_;
    QuellarPtr<QuellarSmartArray> candidates_;
    QuellarPtr<QuellarSmartArray> accepting_;
    QuellarPtr<MediaOpsInterface> ops_;
    bool identity_ = false;
    QuellarPtr<MediaFormatInterface> inputType_;
};

} // namespace quellar
