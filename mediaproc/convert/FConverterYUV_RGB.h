#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/convert/YUVColour.h"
#include "mediaproc/convert/YUVToRGBConverter.h"

namespace quellar {

// Row routines of one pixel format, straight and turned.
struct YUVRowRoutines {
    YUVRowPairRoutine straight;
    YUVRowPairRoutine turned;
};

// The row routines a processor runs: the Wireless MMX set, else the DSP-multiply set, else the
// plain set, chosen from the processor feature flags.
const YUVRowRoutines& ChooseRowRoutines(uint32_t cpuFeatures, const YUVRowRoutines& wmmx, const YUVRowRoutines& dsp,
    const YUVRowRoutines& plain);

// The table-driven YUV-to-RGB members (sub-ids 3, 4, 5): a planar 4:2:0 picture into an RGB
// bitmap of the same size, straight or turned by a quarter turn either way.
class FConverterYUV_RGB : public YUVToRGBConverter {
public:
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;

protected:
    struct Format {
        int32_t proposedBitCount;
        int32_t acceptedBitCount;
        int32_t bytesPerPixel;
        // The clip table, spread into channel ramps.
        const void* ramps;
        YUVRowRoutines routines;
    };
    explicit FConverterYUV_RGB(const Format& format);

private:
    int32_t ModeFor(const VideoFormatRecord& output, const VideoPictureRecord& input) override;

    const Format format_;
};

class QuellarVideoFConverterYUV_RGB15 final
    : public FConverterYUV_RGB
    , public ClassInfoView<"QuellarVideoFConverterYUV_RGB15", VideoConverterInterface::kId> {
public:
    QuellarVideoFConverterYUV_RGB15();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

class QuellarVideoFConverterYUV_RGB16 final
    : public FConverterYUV_RGB
    , public ClassInfoView<"QuellarVideoFConverterYUV_RGB16", VideoConverterInterface::kId> {
public:
    QuellarVideoFConverterYUV_RGB16();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

class QuellarVideoFConverterYUV_RGB32 final
    : public FConverterYUV_RGB
    , public ClassInfoView<"QuellarVideoFConverterYUV_RGB32", VideoConverterInterface::kId> {
public:
    QuellarVideoFConverterYUV_RGB32();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;
};

} // namespace quellar
