#pragma once

// Decodes whole H.264 streams into heap buffers and checksums each output picture as ffmpeg's
// framecrc muxer does: Adler-32 of the visible Y, U and V planes packed one after another.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264DspX86.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quellar::testing {

// The last field of every framecrc line.
inline std::vector<uint32_t> ReadFrameCrc(const std::filesystem::path& path)
{
    std::vector<uint32_t> sums;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos)
            continue;
        sums.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + comma + 1, nullptr, 16)));
    }
    return sums;
}

// The frame layout of the decoder's lent buffers: a 32-sample border around the luma plane and
// a 16-sample one around each chroma plane.
inline void LayOutH264Buffer(H264PictureBuffer& buffer, uint8_t* base)
{
    const int border = buffer.borderX;
    const int lumaStride = buffer.width + 2 * border;
    const int rows = buffer.height + 2 * border;
    buffer.base = base;
    buffer.lumaStride = lumaStride;
    buffer.chromaStride = lumaStride / 2;
    buffer.yOffset = (lumaStride + 1) * border;
    buffer.uOffset = lumaStride * rows + (lumaStride / 2 + 1) * border / 2;
    buffer.vOffset = buffer.uOffset + lumaStride / 2 * rows / 2;
    buffer.size = lumaStride * rows * 3 / 2;
}

class FrameCrcRecorder {
public:
    void Attach(H264DecoderCore* core) { H264SetPictureCallback(core, this, &FrameCrcRecorder::Callback); }

    static int32_t Callback(void* owner, int32_t operation, H264PictureBuffer* buffer)
    {
        auto* self = static_cast<FrameCrcRecorder*>(owner);
        if (operation == kH264PictureAllocate) {
            const size_t size = size_t(buffer->width + 2 * buffer->borderX) * (buffer->height + 2 * buffer->borderX) * 3 / 2;
            self->buffers.emplace_back(std::make_unique<uint8_t[]>(size));
            LayOutH264Buffer(*buffer, self->buffers.back().get());
            return 0;
        }
        if (operation == kH264PictureOutput) {
            self->checksums.push_back(Checksum(*buffer));
            if (self->pictures)
                self->pictures->push_back(Pack(*buffer));
        }
        return 0;
    }

    // The visible planes, packed.
    static std::vector<uint8_t> Pack(const H264PictureBuffer& buffer)
    {
        std::vector<uint8_t> packed;
        auto plane = [&](int offset, int stride, int width, int height) {
            for (int y = 0; y < height; ++y)
                packed.insert(packed.end(), buffer.base + offset + y * stride, buffer.base + offset + y * stride + width);
        };
        plane(buffer.yOffset, buffer.lumaStride, buffer.width, buffer.height);
        plane(buffer.uOffset, buffer.chromaStride, buffer.width / 2, buffer.height / 2);
        plane(buffer.vOffset, buffer.chromaStride, buffer.width / 2, buffer.height / 2);
        return packed;
    }

    static uint32_t Checksum(const H264PictureBuffer& buffer)
    {
        const std::vector<uint8_t> packed = Pack(buffer);
        return static_cast<uint32_t>(adler32(0, packed.data(), static_cast<uInt>(packed.size())));
    }

    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<uint32_t> checksums;
    std::vector<std::vector<uint8_t>>* pictures = nullptr; // also keeps the pictures when set
};

struct DecodeSettings {
    int32_t deblockingMode = 0;
    bool withX86 = true;
    bool beyondSse2 = true; // with the x86 routines: those of a processor with SSE2 alone when false
};

// Feeds an Annex B stream in one block, finishes it and flushes every picture out.
inline std::vector<uint32_t> DecodeChecksums(const std::vector<uint8_t>& stream, const DecodeSettings& settings = {},
    std::vector<std::vector<uint8_t>>* pictures = nullptr)
{
    H264DecoderCore* core = H264CreateDecoder(0);
    if (!settings.withX86)
        InitH264DspTable(core->dsp, 0, false);
    else if (!settings.beyondSse2)
        H264FillX86Dsp(core->dsp = H264GenericDsp(), false);
    H264SetOptions(core, settings.deblockingMode, 0);
    FrameCrcRecorder recorder;
    recorder.pictures = pictures;
    recorder.Attach(core);
    H264SetInput(core, stream.data(), static_cast<uint32_t>(stream.size()));
    for (int guard = 0; guard < 1000000; ++guard) {
        const int32_t step = H264DecodeNal(core, true, false);
        if (step == kH264StepNeedData)
            break;
    }
    H264FinishInput(core);
    H264Flush(core, true);
    H264DestroyDecoder(core);
    return recorder.checksums;
}

} // namespace quellar::testing
