#pragma once

// The decoder that the video decoder base is tested and measured with.

#include "media/codec/QuellarVideoDecoder.h"

#include <cstring>

namespace quellar::testing {

// Copies a contiguous I420 picture of the record's size into a frame laid out as the record says,
// `visible` being where its first visible luma sample lies.
inline void CopyI420(const uint8_t* data, const VideoPictureRecord& p, uint8_t* visible)
{
    const uint8_t* u = data + p.width * p.height;
    const uint8_t* v = u + p.width * p.height / 4;
    for (int32_t row = 0; row < p.height; ++row)
        std::memcpy(visible + row * p.yPitch, data + row * p.width, p.width);
    for (int32_t row = 0; row < p.height / 2; ++row) {
        std::memcpy(visible + p.uOffset + row * p.chromaPitch, u + row * p.width / 2, p.width / 2);
        std::memcpy(visible + p.vOffset + row * p.chromaPitch, v + row * p.width / 2, p.width / 2);
    }
}

// A decoder whose coded pictures are two bytes, the kind ('I', 'P' or 'B') and a marker that it
// writes over the whole target frame. In copying mode every sample is an I420 frame of the type's
// size, copied into the padded frame.
class TestDecoder final : public QuellarVideoDecoder {
public:
    TestDecoder()
        : QuellarVideoDecoder("TestDecoder")
    {
    }

    ResultCode OpenCodec(int32_t width, int32_t height, uint32_t) override
    {
        ++opens;
        openedWidth = width;
        openedHeight = height;
        SetReorder(openReorder);
        return openResult;
    }
    ResultCode CloseCodec() override
    {
        ++closes;
        return 0;
    }
    int32_t ClassifyPicture(const uint8_t* data, int32_t) override
    {
        if (copying)
            return PictureKind::Intra;
        switch (data[0]) {
        case 'I':
            return PictureKind::Intra;
        case 'P':
            return PictureKind::Predicted;
        case 'B':
            return PictureKind::Bidirectional;
        default:
            return 0;
        }
    }
    ResultCode DecodePicture(const uint8_t* data, int32_t size, uint8_t* target, const uint8_t*,
        const uint8_t*) override
    {
        ++decodes;
        if (copying) {
            const VideoPictureRecord& p = picture();
            if (size != p.width * p.height * 3 / 2)
                return -1;
            CopyI420(data, p, target + (p.yPitch + 1) * GetBorder());
        } else {
            std::memset(target, data[1], static_cast<size_t>(GetFrameSize()));
        }
        return 0;
    }
    int32_t GetBorder() override { return 16; }
    ResultCode ResizeCodec(int32_t, int32_t) override
    {
        ++resizes;
        return resizeResult;
    }

    uint8_t openReorder = 1;
    ResultCode openResult = 0;
    ResultCode resizeResult = 0;
    bool copying = false;
    int opens = 0;
    int closes = 0;
    int resizes = 0;
    int decodes = 0;
    int32_t openedWidth = 0;
    int32_t openedHeight = 0;

};

} // namespace quellar::testing
