#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/convert/VideoConverterBase.h"
#include "mediaproc/scale/HighQualityScaler.h"
#include "mediaproc/scale/YV12RowPattern.h"

namespace quellar {

// Interface 578: the converter view of a YV12 scaler with its two settings.
class YV12ResizerInterface : public VideoConverterInterface {
public:
    static constexpr InterfaceId kId = 578;

    // Non-zero: the high-quality method, else nearest. Takes effect with the next output type.
    virtual ResultCode SetHighQuality(int32_t on) = 0;
    // The size the next SetInputType proposes; width 0 proposes the input's own layout.
    virtual ResultCode SetDefaultOutputSize(int32_t width, int32_t height) = 0;

protected:
    using VideoConverterInterface::VideoConverterInterface;
    ~YV12ResizerInterface() = default;
};

namespace ScalerMethod {
constexpr int32_t Nearest = 0;
constexpr int32_t Linear = 1;
constexpr int32_t HighQuality = 2;
} // namespace ScalerMethod

// Scales (and crops) a planar 4:2:0 picture into another of the same layout. The row plans are
// built by the first scaling Convert after an output type and kept until the next one.
class YV12Scaler
    : public VideoConverterBase
    , public YV12ResizerInterface
    , public ConverterRectInterface
    , public ConverterIdentityInterface {
public:
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetHighQuality(int32_t on) override;
    ResultCode SetDefaultOutputSize(int32_t width, int32_t height) override;
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetSourceRect(const Rect* rect) override;
    ResultCode SetTargetRect(const Rect* rect) override;
    int32_t IsIdentity() override;

protected:
    explicit YV12Scaler(int32_t method);
    InterfaceView* AnswerScalerViews(InterfaceId id);

private:
    ResultCode SetOutputTypeLocked(MediaFormatInterface* type, QuellarPtr<VideoFormatInterface>& dropped);
    bool SizesMatchLocked(const Rect& source) const;
    void CopyPlanesLocked(const uint8_t* source, uint8_t* destination, const Rect& rect) const;
    void CopyRowsLocked(const uint8_t* source, uint8_t* destination, const Rect& rect) const;
    void ScaleLocked(const uint8_t* source, uint8_t* destination, const Rect& rect);
    void BuildLocked(const Rect& rect, int32_t outputWidth);
    void FillRemainderLocked(uint8_t* destination, int32_t scaledWidth) const;

    QuellarPtr<VideoFormatInterface> input_;
    VideoPictureRecord inputPicture_ {};
    QuellarPtr<VideoFormatInterface> output_;
    QuellarPtr<VideoFormatInterface> defaultOutput_;
    VideoPictureRecord outputPicture_ {};
    int32_t method_;
    Rect sourceRect_ {};
    Rect targetRect_ {};
    // -1 until the first scaling Convert after an output type; then the method the plan is for.
    int32_t builtMethod_ = -1;
    YV12RowPlan plan_;
    HighQualityScaler highQuality_;
    int32_t defaultOutputWidth_ = 0;
    int32_t defaultOutputHeight_ = 0;
};

class QuellarVideoResizerYV12_YV12_Nearest final
    : public YV12Scaler
    , public ClassInfoView<"QuellarVideoResizerYV12_YV12_Nearest", VideoConverterInterface::kId> {
public:
    QuellarVideoResizerYV12_YV12_Nearest();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

class QuellarVideoResizerYV12_YV12_Linear final
    : public YV12Scaler
    , public ClassInfoView<"QuellarVideoResizerYV12_YV12_Linear", VideoConverterInterface::kId> {
public:
    QuellarVideoResizerYV12_YV12_Linear();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

class QuellarVideoResizerYV12_YV12_Cubic final
    : public YV12Scaler
    , public ClassInfoView<"QuellarVideoResizerYV12_YV12_Cubic", VideoConverterInterface::kId> {
public:
    QuellarVideoResizerYV12_YV12_Cubic();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

// The high-quality scaler created by its own id (578).
class QuellarVideoResizerYV12_YV12_Resizer final
    : public YV12Scaler
    , public ClassInfoView<"QuellarVideoResizerYV12_YV12_Resizer", YV12ResizerInterface::kId> {
public:
    QuellarVideoResizerYV12_YV12_Resizer();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

} // namespace quellar
