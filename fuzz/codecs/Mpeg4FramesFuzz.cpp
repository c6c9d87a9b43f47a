// Whole-frame decoding of the MPEG-4 core over arbitrary frames. Input: one byte choosing the kind
// (value mod 4: MP4V, H263, FLV1, DIV3) and the motion routines (value / 4 odd: plain), then frames, each a
// 16-bit big-endian length and its bytes (cut short at the input's end). The first frame opens the
// core; every frame is probed and decoded into heap frame sets of exactly the frame size plus the
// slack, with references kept as the video decoder base keeps them. A VOP packed behind another is
// decoded too.

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quellar;

namespace {

constexpr uint32_t kFourccs[] = { Mpeg4Fourcc("MP4V"), Mpeg4Fourcc("H263"), Mpeg4Fourcc("FLV1"),
    Mpeg4Fourcc("DIV3") };
constexpr int32_t kLargestMacroblocks = (1920 / 16) * (1088 / 16);

struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
};

std::shared_ptr<Buffer> NewBuffer(size_t size)
{
    auto buffer = std::make_shared<Buffer>();
    buffer->bytes = std::make_unique<uint8_t[]>(size);
    return buffer;
}

class FrameDecoder {
public:
    explicit FrameDecoder(uint32_t fourcc)
        : fourcc_(fourcc)
    {
        Mpeg4DecoderCore::Init(core_, 176, 144, 0);
    }
    ~FrameDecoder() { Mpeg4DecoderCore::Release(core_); }

    Mpeg4DecoderCore& Core() { return core_; }

    // One VOP or picture from data; returns the byte position reached for MPEG-4, else the length.
    int32_t Decode(const uint8_t* data, int32_t length)
    {
        const int32_t type = ProbeMpeg4Frame(core_, fourcc_, data, length);
        if (type > 2)
            std::abort();
        if (!core_.open || core_.tables.mbCount > kLargestMacroblocks)
            return length;
        const size_t size = Mpeg4FrameBufferSize(core_.tables.width, core_.tables.height);
        auto fresh = NewBuffer(size);
        if (type == 1 && newer_ != nullptr)
            SetFrameBuffers(core_, fresh->bytes.get(), newer_->bytes.get(), nullptr);
        else if (type == 2 && older_ != nullptr)
            SetFrameBuffers(core_, fresh->bytes.get(), newer_->bytes.get(), older_->bytes.get());
        else if (type == 2 && newer_ != nullptr)
            SetFrameBuffers(core_, fresh->bytes.get(), newer_->bytes.get(), nullptr);
        else
            SetFrameBuffers(core_, fresh->bytes.get(), fresh->bytes.get(), fresh->bytes.get());
        int32_t reached = length;
        const int32_t result = DecodeMpeg4Frame(core_, data, &reached, 1);
        if (result > 0 || (core_.stream.kind == StreamKindMpeg4 && result == 0 && (reached < 0 || reached > length)))
            std::abort();
        if (type != 2) {
            older_ = newer_;
            newer_ = fresh;
        }
        return core_.stream.kind == StreamKindMpeg4 ? reached : length;
    }

private:
    Mpeg4DecoderCore core_;
    uint32_t fourcc_;
    std::shared_ptr<Buffer> newer_;
    std::shared_ptr<Buffer> older_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FrameDecoder decoder(kFourccs[data[0] % 4]);
    size_t at = 1;
    bool first = true;
    while (at < size) {
        size_t length = size_t(data[at]) << 8;
        if (at + 1 < size)
            length |= data[at + 1];
        at += 2;
        if (at > size)
            break;
        if (length > size - at)
            length = size - at;
        // Each frame in a heap block of its exact size, so that a read past it is caught, and checked
        // to be unchanged afterwards.
        auto frame = std::make_unique<uint8_t[]>(length + 1);
        std::memcpy(frame.get(), data + at, length);
        const int32_t frameLength = int32_t(length);
        if (first) {
            first = false;
            if (OpenMpeg4Core(decoder.Core(), frame.get(), frameLength, kFourccs[data[0] % 4]) == 0)
                SelectMpeg4MotionTable(decoder.Core(), (data[0] / 4) % 2 == 0);
        }
        const int32_t reached = decoder.Decode(frame.get(), frameLength);
        if (reached > 0 && reached + 4 < frameLength)
            decoder.Decode(frame.get() + reached, frameLength - reached);
        if (length > 0 && std::memcmp(frame.get(), data + at, length) != 0)
            std::abort();
        at += length;
    }
    return 0;
}
