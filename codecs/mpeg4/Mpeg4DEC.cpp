/*
 * Drives one MPEG-4 core on behalf of the video decoder base. Opening a codec only creates the
 * core; the core's own open waits for the first DecodePicture, because the configuration headers
 * come with that frame's data. Before that, ClassifyPicture probes the headers and may still
 * change the output size. DecodePicture leaves the bytes it used in consumed_, from which Decode
 * finds the next picture packed in the same sample.
 */
#include "codecs/mpeg4/Mpeg4DEC.h"

#include "codecs/mpeg4/Mpeg4Pictures.h"
#include "kernel/services/QuellarServices.h"

#include <new>

namespace quellar {

namespace {

// The FOURCCs this stage takes, upper case as the base hands them over.
constexpr struct {
    uint32_t fourcc;
    uint8_t reorder;
} kFourccs[] = {
    { Mpeg4Fourcc("DIV3"), 0 }, { Mpeg4Fourcc("MP43"), 1 }, { Mpeg4Fourcc("DX50"), 1 },
    { Mpeg4Fourcc("H263"), 0 }, { Mpeg4Fourcc("FLV1"), 0 }, { Mpeg4Fourcc("3IVX"), 1 },
    { Mpeg4Fourcc("XVID"), 1 }, { Mpeg4Fourcc("DIVX"), 1 }, { Mpeg4Fourcc("MP4V"), 0 },
};

} // namespace

void Mpeg4DEC::CoreDeleter::operator()(Mpeg4DecoderCore* core) const
{
    // Close frees the macroblock tables; the second close inside Release then finds none allocated
    // and changes nothing.
    Mpeg4DecoderCore::Close(*core);
    Mpeg4DecoderCore::Release(*core);
    delete core;
}

Mpeg4DEC::Mpeg4DEC()
    : QuellarVideoDecoder(kClassName)
{
}

Mpeg4DEC::~Mpeg4DEC()
{
    CloseCodec();
}

int32_t Mpeg4DEC::ReorderFor(uint32_t fourcc)
{
    for (const auto& known : kFourccs) {
        if (known.fourcc == fourcc)
            return known.reorder;
    }
    return -1;
}

ResultCode Mpeg4DEC::OpenCodec(int32_t width, int32_t height, uint32_t fourcc)
{
    // An unknown FOURCC is refused before CloseCodec runs, so a codec that is already open stays
    // as it is.
    const int32_t reorder = ReorderFor(fourcc);
    if (reorder < 0)
        return Result::Failed;
    SetReorder(static_cast<uint8_t>(reorder));
    CloseCodec();
    QuellarServices* services = ProcessServices();
    const uint32_t features = services ? services->GetCpuFeatures() : 0;
    // Without memory the open still succeeds; every frame then fails.
    core_.reset(new (std::nothrow) Mpeg4DecoderCore);
    if (core_)
        Mpeg4DecoderCore::Init(*core_, width, height, features);
    fourcc_ = fourcc;
    width_ = width;
    height_ = height;
    firstFrame_ = true;
    return Result::Ok;
}

ResultCode Mpeg4DEC::CloseCodec()
{
    core_.reset();
    fourcc_ = 0;
    return Result::Ok;
}

int32_t Mpeg4DEC::ClassifyPicture(const uint8_t* data, int32_t size)
{
    if (!core_ || !CarriesMpeg4Picture(size))
        return -1;
    int32_t kind = -1;
    switch (ProbeMpeg4Frame(*core_, fourcc_, data, size)) {
    case PictureTypeI:
        kind = PictureKind::Intra;
        break;
    case PictureTypeP:
        kind = PictureKind::Predicted;
        break;
    case PictureTypeB:
        kind = PictureKind::Bidirectional;
        break;
    default:
        return -1;
    }
    // The size may change only before the first decode, since DecodePicture then has the core
    // allocate its tables for the stream's size.
    if (firstFrame_ && (core_->probedWidth != width_ || core_->probedHeight != height_)) {
        if (IsMpeg4PictureSizeRefused(core_->probedWidth, core_->probedHeight))
            return -1;
        width_ = core_->probedWidth;
        height_ = core_->probedHeight;
        const ResultCode result = RelayOut(width_, height_);
        if (result < 0)
            return result;
    }
    return kind;
}

ResultCode Mpeg4DEC::DecodePicture(const uint8_t* data, int32_t size, uint8_t* target, const uint8_t* ref1,
    const uint8_t* ref2)
{
    if (!core_)
        return Result::Failed;
    if (firstFrame_) {
        // Cleared before the open is tried, so a failed open is not repeated: DecodeMpeg4Frame
        // answers -8 for later frames until OpenCodec sets the flag again.
        firstFrame_ = false;
        if (OpenMpeg4Core(*core_, data, size, fourcc_) != 0)
            return Result::Failed;
    }
    SetFrameBuffers(*core_, target, const_cast<uint8_t*>(ref1), const_cast<uint8_t*>(ref2));
    int32_t length = size;
    const int32_t result = DecodeMpeg4Frame(*core_, data, &length, 1);
    // Only MPEG-4 streams move length to the position reached. For the other kinds it remains the
    // whole size, which ends the loop in Decode after one picture.
    consumed_ = length;
    return result == 0 ? Result::Ok : Result::Failed;
}

ResultCode Mpeg4DEC::SetupPaddedFrame(VideoPictureRecord* record, int32_t width, int32_t height)
{
    const ResultCode result = QuellarVideoDecoder::SetupPaddedFrame(record, width, height);
    if (result < 0)
        return result;
    std::swap(record->uOffset, record->vOffset);
    record->frameSize += static_cast<int32_t>(Mpeg4FrameSlack(width));
    return result;
}

ResultCode Mpeg4DEC::Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ResultCode result = Result::Ok;
    do {
        // A call that decodes nothing uses the whole rest.
        consumed_ = size;
        result = ProcessPicture(data, size, start, flags);
        // Without progress the same bytes would be decoded forever, and a count above size would
        // move data past the sample's end.
        if (result < 0 || consumed_ <= 0 || consumed_ > size)
            break;
        // With 1000 bytes and 600 consumed, the remaining 400 are decoded as another picture; a
        // rest of 8 bytes or fewer ends the loop.
        data += consumed_;
        size -= consumed_;
    } while (CarriesMpeg4Picture(size));
    return result;
}

} // namespace quellar
