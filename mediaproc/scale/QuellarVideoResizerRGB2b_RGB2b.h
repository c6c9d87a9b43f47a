#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/convert/VideoConverterBase.h"

#include <optional>
#include <vector>

namespace quellar {

// The horizontal plan of the 16-bit scaler for one pair of widths: every whole 16-pixel source
// block yields the same block-relative pixels (their mean positions over all blocks), the last
// of them only in the blocks an accumulator picks; pixels over the partial block at the end keep
// their exact positions.
struct RGB2bBlockPattern {
    int32_t step = 0;  // 16.16 source pixels per output pixel
    int32_t first = 0; // 16.16 position of output pixel 0
    // Output pixels each whole block yields.
    std::vector<int32_t> blockCounts;
    // The source pixel of every output pixel, in output order.
    std::vector<int32_t> columns;
};

// Built for source widths of 16 or more; narrower sources give every pixel its exact position.
RGB2bBlockPattern BuildBlockPattern(int32_t sourceWidth, int32_t outputWidth);

// Picks pixels for output pixel i at source pixel (i * step) >> 16: the row routine used when no
// plan can be had.
void ScaleRowPlain(const uint8_t* source, uint8_t* destination, int32_t width, int32_t step);

// Scales 2-byte RGB pictures (RGB565, RGB555 or the 12-bit R444 and RD4K) to another size of the
// same format by nearest pixels, optionally from a crop of the source.
class QuellarVideoResizerRGB2b_RGB2b final
    : public VideoConverterBase
    , public ConverterRectInterface
    , public ClassInfoView<"QuellarVideoResizerRGB2b_RGB2b", VideoConverterInterface::kId> {
public:
    QuellarVideoResizerRGB2b_RGB2b();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetSourceRect(const Rect* rect) override;
    ResultCode SetTargetRect(const Rect* rect) override;

    // Stands for a platform where no plan can be placed: while set, every Convert scales with
    // ScaleRowPlain and tries to build the plan again next time.
    void SetPlanUnavailable(bool unavailable);

private:
    QuellarPtr<MediaTypeInterface> input_;
    VideoFormatRecord inputDescription_ {};
    QuellarPtr<MediaTypeInterface> output_;
    VideoFormatRecord outputDescription_ {};
    QuellarPtr<MediaTypeInterface> defaultOutput_;
    std::optional<Rect> sourceRect_;
    std::optional<RGB2bBlockPattern> plan_;
    bool planUnavailable_ = false;
};

} // namespace quellar
