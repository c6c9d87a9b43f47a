#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "media/codec/QuellarVideoDecoder.h"

#include <memory>

namespace quellar {

// The decoder stage for MPEG-4 part 2, H.263 and FLV1 video: the video decoder base keeps the
// buffers and the display order, this class opens and drives one MPEG-4 core per stream.
class Mpeg4DEC final : public QuellarVideoDecoder {
public:
    static constexpr const char* kClassName = "Mpeg4DEC";

    Mpeg4DEC();

    void Destroy() override { DestroyObject(this); }

    // A sample may hold several pictures packed one after another; each gets the sample's time.
    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;

    ResultCode OpenCodec(int32_t width, int32_t height, uint32_t fourcc) override;
    ResultCode CloseCodec() override;
    int32_t ClassifyPicture(const uint8_t* data, int32_t size) override;
    ResultCode DecodePicture(const uint8_t* data, int32_t size, uint8_t* target, const uint8_t* ref1,
        const uint8_t* ref2) override;
    int32_t GetBorder() override { return 16; }
    // The core writes Y, Cb, Cr; its frames carry slack for reads one row past the border.
    ResultCode SetupPaddedFrame(VideoPictureRecord* record, int32_t width, int32_t height) override;
    // Not supported: the base closes and reopens the codec instead.
    ResultCode ResizeCodec(int32_t, int32_t) override { return Result::Failed; }

    // 1 when the FOURCC's streams may hold B pictures, so reference pictures are held back.
    static int32_t ReorderFor(uint32_t fourcc);

private:
    ~Mpeg4DEC() override;

    struct CoreDeleter {
        void operator()(Mpeg4DecoderCore* core) const;
    };

    std::unique_ptr<Mpeg4DecoderCore, CoreDeleter> core_;
    uint32_t fourcc_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t consumed_ = 0;
    bool firstFrame_ = true;
};

} // namespace quellar
