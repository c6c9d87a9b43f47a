#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/convert/VideoConverterBase.h"
#include "mediaproc/convert/YUVColour.h"

#include <optional>
#include <vector>

namespace quellar {

// The main view of the scale-and-convert members: the converter operations, then the steps of a
// conversion in their slot order.
class FResizerInterface : public VideoConverterInterface {
public:
    // Builds the column sequence and block flags for (source width, output columns); 0.
    virtual ResultCode GenerateCode(int32_t sourceWidth, int32_t columns, int32_t stride) = 0;
    // One byte per whole 16-column block of the source: 1 when the block yields an extra column.
    virtual const uint8_t* GetBlockFlags() = 0;
    // Rebuilds the column sequence, the row map and the scratch rows for the current types.
    virtual ResultCode Prepare() = 0;
    virtual ResultCode MarkDirty() = 0;
    virtual ResultCode ConvertStraight(const uint8_t* source, uint8_t* destination) = 0;
    virtual ResultCode ConvertRotated(const uint8_t* source, uint8_t* destination) = 0;
    // 1: every planar input is taken.
    virtual int32_t CheckInput(const VideoPictureRecord* picture) = 0;
    // 1 when the member writes bitmaps of this subtype.
    virtual int32_t CheckOutputSubtype(const Guid* subtype) = 0;

protected:
    using VideoConverterInterface::VideoConverterInterface;
    ~FResizerInterface() = default;
};

// Crops a planar 4:2:0 picture, scales it by nearest samples in both directions, optionally
// turns it by a quarter turn and converts it to RGB in one pass. The per-column decisions are
// resolved once per configuration into a column sequence that the row loops follow.
class FResizerYUV_RGB
    : public VideoConverterBase
    , public FResizerInterface
    , public ConverterRectInterface {
public:
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetSourceRect(const Rect* rect) override;
    ResultCode SetTargetRect(const Rect* rect) override;

    ResultCode GenerateCode(int32_t sourceWidth, int32_t columns, int32_t stride) override;
    const uint8_t* GetBlockFlags() override;
    ResultCode Prepare() override;
    ResultCode MarkDirty() override;
    ResultCode ConvertStraight(const uint8_t* source, uint8_t* destination) override;
    ResultCode ConvertRotated(const uint8_t* source, uint8_t* destination) override;
    int32_t CheckInput(const VideoPictureRecord* picture) override;
    int32_t CheckOutputSubtype(const Guid* subtype) override;

    // The source column of every output column, in output order (valid after a Convert).
    std::vector<int32_t> ColumnSequence();
    // The turning mode of the accepted output: 0 straight, 1 and -1 the quarter turns.
    int32_t TurningMode();

protected:
    struct Format {
        int32_t proposedBitCount;
        int32_t bitCount;
        int32_t bytesPerPixel;
        YUVLineRoutine line;
        Guid subtypes[2];
    };
    explicit FResizerYUV_RGB(const Format& format);
    InterfaceView* AnswerResizerViews(InterfaceId id);

private:
    // The source window for this conversion: the crop inside the picture.
    bool SourceWindowLocked(Rect& window) const;
    // The address of picture row y of the output.
    uint8_t* OutputRowLocked(uint8_t* destination, int32_t y) const;
    void ConvertRowLocked(const uint8_t* source, const Rect& window, int32_t row, uint8_t* out, int64_t step);

    const Format format_;
    QuellarPtr<VideoFormatInterface> input_;
    VideoPictureRecord inputPicture_ {};
    QuellarPtr<MediaTypeInterface> output_;
    VideoFormatRecord outputDescription_ {};
    QuellarPtr<MediaTypeInterface> proposal_;
    std::optional<Rect> crop_;
    int32_t mode_ = 0;
    bool dirty_ = true;
    int32_t preparedWidth_ = 0;
    int32_t preparedHeight_ = 0;
    std::vector<int32_t> rowMap_;
    std::vector<int32_t> columns_;
    std::vector<uint8_t> blockFlags_;
    // One converted source row of the window.
    std::vector<uint8_t> scratch_;
    // The output columns are the source columns, in order.
    bool identityColumns_ = false;
};

class QuellarVideoFResizerYUV_RGB16 final
    : public FResizerYUV_RGB
    , public RenderFlagsCheckInterface
    , public ClassInfoView<"QuellarVideoFResizerYUV_RGB16", VideoConverterInterface::kId> {
public:
    QuellarVideoFResizerYUV_RGB16();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
    // -1 when the member turns the picture and the flags ask for 0x80000.
    ResultCode CheckRenderFlags(uint32_t flags) override;
};

class QuellarVideoFResizerYUV_RGB32 final
    : public FResizerYUV_RGB
    , public ClassInfoView<"QuellarVideoFResizerYUV_RGB32", VideoConverterInterface::kId> {
public:
    QuellarVideoFResizerYUV_RGB32();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

} // namespace quellar
