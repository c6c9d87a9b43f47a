/*
 * Turns a stored H.264 stream into access units and decodes them with nothing but the core around
 * them. LoadUnits reads the file, making it first if needed, and H264CoreDecoder feeds the units
 * one by one to a new core, draining each before the next. The core asks for, outputs and releases
 * picture buffers through a single callback into BufferPool, whose counter supplies the result of
 * a run. The pool must be filled before decoding starts, and the units must outlive the decoder
 * that refers to them.
 */
#pragma once

// The H.264 benchmark streams and the bare core loop that decodes them: every picture buffer is
// lent from a pool filled before timing. The streams are made by
// "tools/make-codec-fixtures.sh bench <build>" into <build>/codecs-bench; libavcodec's parser cuts
// the access units.

#include "bench/codecs/PeerDecoding.h"
#include "codecs/h264/H264DecoderCore.h"
#include "tests/support/CheckoutPath.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quellar::bench {

using Units = Packets;

// Goes two levels up from the running program: /b/bench/prog gives /b/codecs-bench. The program
// must therefore sit exactly one folder below the build folder.
inline std::filesystem::path BenchFolder()
{
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return build / "codecs-bench";
}

// The access units of one stream, made on first use.
inline Units LoadUnits(const std::string& name)
{
    const std::filesystem::path file = BenchFolder() / (name + ".h264");
    if (!std::filesystem::exists(file)) {
        const std::string command = testing::CheckoutPath("tools/make-codec-fixtures.sh").string() + " bench '"
            + BenchFolder().parent_path().string() + "'";
        // A failed script yields an empty list, which the benchmarks report as a missing stream.
        if (std::system(command.c_str()) != 0)
            return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Units units;
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    const uint8_t* data = bytes.data();
    int left = int(bytes.size());
    // Once the input is used up, the parser is called with size 0 to hand out the unit it still
    // holds. The loop ends only when no input is left and nothing came out; stopping at the end of
    // input alone would lose the last unit.
    for (;;) {
        uint8_t* unit = nullptr;
        int unitSize = 0;
        const int used = av_parser_parse2(parser, context, &unit, &unitSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (unitSize > 0)
            units.emplace_back(unit, unit + unitSize);
        if (left == 0 && unitSize == 0)
            break;
    }
    avcodec_free_context(&context);
    av_parser_close(parser);
    return units;
}

// Lends buffers from a pool filled before timing.
class BufferPool {
public:
    // Room for a 4:2:0 picture with a border on all sides. With a border of 32, for example,
    // 320x240 takes 384 * 304 * 3 / 2 = 175,104 bytes.
    void Fill(int width, int height)
    {
        const size_t size = size_t(width + 2 * kH264BorderSize) * (height + 2 * kH264BorderSize) * 3 / 2;
        for (auto& buffer : buffers_)
            buffer.assign(size, 0);
    }

    // Output only counts the picture and leaves its buffer in use; release frees the slot; any
    // other operation lends the first free slot. The answer is -1 when all slots are in use or the
    // pool was not filled.
    static int32_t Callback(void* owner, int32_t operation, H264PictureBuffer* buffer)
    {
        auto* self = static_cast<BufferPool*>(owner);
        if (operation == kH264PictureOutput) {
            ++self->pictures;
            return 0;
        }
        if (operation == kH264PictureRelease) {
            self->used_[reinterpret_cast<intptr_t>(buffer->sample)] = false;
            return 0;
        }
        for (size_t i = 0; i < kBuffers; ++i) {
            if (self->used_[i] || self->buffers_[i].empty())
                continue;
            self->used_[i] = true;
            const int border = buffer->borderX;
            const int lumaStride = buffer->width + 2 * border;
            const int rows = buffer->height + 2 * border;
            buffer->base = self->buffers_[i].data();
            // Holds the slot number, not an address, so that release can find the slot again. Slot
            // 0 is therefore a null pointer and still valid.
            buffer->sample = reinterpret_cast<void*>(intptr_t(i));
            buffer->lumaStride = lumaStride;
            buffer->chromaStride = lumaStride / 2;
            // Skips the border rows and then the border columns: with stride 384 and border 32,
            // 385 * 32 = 12,320, which is 32 rows and 32 bytes.
            buffer->yOffset = (lumaStride + 1) * border;
            // Chroma has half the stride and half the border. For 320x240 with border 32, U starts
            // at 384 * 304 + 193 * 16 = 119,824, and V follows one chroma plane of 192 * 152 =
            // 29,184 bytes later.
            buffer->uOffset = lumaStride * rows + (lumaStride / 2 + 1) * border / 2;
            buffer->vOffset = buffer->uOffset + lumaStride / 2 * rows / 2;
            buffer->size = lumaStride * rows * 3 / 2;
            return 0;
        }
        return -1;
    }

    int64_t pictures = 0;

private:
    static constexpr size_t kBuffers = 24;
    std::vector<uint8_t> buffers_[kBuffers];
    bool used_[kBuffers] = {};
};

class H264CoreDecoder {
public:
    // deblockingMode as the decoder's option: 0 filters every picture (a player's setting at full
    // quality, and libavcodec's), 1 only the reference pictures.
    H264CoreDecoder(const Units& units, int width, int height, int32_t deblockingMode = 1)
        : units_(units)
        , deblockingMode_(deblockingMode)
    {
        pool_.Fill(width, height);
    }

    // Every run creates and destroys its own core, so no decoding state carries over and that cost
    // is part of the measured time. The pool's memory is reused.
    int64_t Run()
    {
        H264DecoderCore* core = H264CreateDecoder(0);
        H264SetPictureCallback(core, &pool_, &BufferPool::Callback);
        H264SetOptions(core, deblockingMode_, 0);
        pool_.pictures = 0;
        for (const auto& unit : units_) {
            H264SetInput(core, unit.data(), uint32_t(unit.size()));
            // One unit can hold several NALs, so the core is stepped until it asks for more data.
            // Any other result, whatever it is, just leads to the next step.
            while (H264DecodeNal(core, true, false) != kH264StepNeedData) {
            }
        }
        // The input is finished and both flushes are done before the core is destroyed. Pictures
        // output in these calls still count, as the counter is read last.
        H264FinishInput(core);
        H264Flush(core, true);
        H264Flush(core, false);
        H264DestroyDecoder(core);
        return pool_.pictures;
    }

private:
    const Units& units_;
    int32_t deblockingMode_;
    BufferPool pool_;
};

} // namespace quellar::bench
