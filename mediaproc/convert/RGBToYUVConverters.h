#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/thread/HyperThreadingEmulation.h"
#include "mediaproc/convert/VideoConverterBase.h"

#include <vector>

namespace quellar {

// RGB bitmaps back into YV12 pictures of their size or smaller, with full-range luma and each
// 2x2 block's chroma averaged.

// Entry p of the RGB565 table: the YUV of RGB565 pixel p, Y in bits 0-7, V in 8-15, U in 16-23.
constexpr int32_t kRGB565ToYUVEntries = 65536;
void BuildRGB565ToYUVTable(uint32_t* table);

// Converts `rows` rows of `width` RGB32 pixels: a negative row count starts at the last memory
// row and steps backward, an odd one skips the first source row, an odd last column is left out.
void RGB32ToYV12Rows(const uint8_t* source, int32_t width, int32_t rows, int64_t sourceStride, uint8_t* luma,
    uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch);

// The shared negotiation of the two members: an RGB input of one subtype and bit count, a YV12
// output no larger than it with its orientation.
class RGBToYUVConverter : public VideoConverterBase {
public:
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;

protected:
    RGBToYUVConverter(const Guid& subtype, int32_t bitCount);

    // Converts the configured pictures, under the lock.
    virtual ResultCode ConvertLocked(const uint8_t* source, uint8_t* destination) = 0;
    bool ConfiguredLocked() const { return input_ && output_; }

    const int32_t bytesPerPixel_;
    VideoFormatRecord inputDescription_ {};
    const VideoPictureRecord* outputPicture_ = nullptr;

private:
    const Guid subtype_;
    const int32_t bitCount_;
    QuellarPtr<MediaTypeInterface> input_;
    QuellarPtr<VideoFormatInterface> output_;
    QuellarPtr<VideoFormatInterface> proposal_;
};

// Sub-id 6: RGB32, whole pictures or one rectangle at a time.
class QuellarVideoFConverterRGB32_YUV final
    : public RGBToYUVConverter
    , public RegionConverterInterface
    , public ClassInfoView<"QuellarVideoFConverterRGB32_YUV", VideoConverterInterface::kId> {
public:
    QuellarVideoFConverterRGB32_YUV();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // The rectangle is clipped to both pictures, its left and top rounded down to even.
    ResultCode ConvertRegion(const uint8_t* source, uint8_t* destination, int32_t left, int32_t top, int32_t right,
        int32_t bottom) override;
    ResultCode IsRegionSupported() override { return Result::Ok; }

private:
    ResultCode ConvertLocked(const uint8_t* source, uint8_t* destination) override;
};

// Sub-id 7: RGB565 through a table of all pixel values, in two slices.
class QuellarVideoConverterRGB16_YUV final
    : public RGBToYUVConverter
    , public SliceJob
    , public ClassInfoView<"QuellarVideoConverterRGB16_YUV", VideoConverterInterface::kId> {
public:
    QuellarVideoConverterRGB16_YUV();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode RunSlice(int32_t index, void* argument) override;

private:
    struct SliceArguments {
        const uint8_t* source;
        int32_t sourceHeight;
        int64_t sourceStride;
        uint8_t* destination;
        const VideoPictureRecord* picture;
    };

    ResultCode ConvertLocked(const uint8_t* source, uint8_t* destination) override;

    QuellarPtr<HyperThreadingEmulation> slices_;
    std::vector<uint32_t> table_;
};

} // namespace quellar
