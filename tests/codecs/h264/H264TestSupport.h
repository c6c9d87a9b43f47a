/*
 * Builds H.264 input from single bits upwards and plays the owner of picture memory for a decoder
 * core under test. A field struct goes through its Make function into a BitWriter, whose RBSP
 * MakeNal wraps as a unit; AnnexB or LengthPrefixed then joins units into a stream. The writers
 * check nothing, so the fields of an SPS, a PPS and a slice have to be kept in agreement by the
 * test. A PictureRecorder is attached before Steps feeds units that need a picture, and has to
 * stay at its address while the core can call back.
 */
#pragma once

// Hand-made H.264 units and a picture owner for the core's tests.

#include "codecs/h264/H264DecoderCore.h"
#include "tests/support/CheckoutPath.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quellar::testing {

using Bytes = std::vector<uint8_t>;

// Writes syntax elements most significant bit first.
class BitWriter {
public:
    // Bits of the value above count are dropped. A count of 0 writes nothing, which Ue(0) relies
    // on, and 64 is the most the shift allows.
    BitWriter& Bits(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            Bit((value >> i) & 1);
        return *this;
    }
    BitWriter& Bit(uint64_t bit)
    {
        // A fresh zero byte is added at each byte boundary, so back() below exists and only set
        // bits need writing. With used_ at 10 the mask is 0x80 >> 2 = 0x20.
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        ++used_;
        return *this;
    }
    // Exp-Golomb code: value + 1 in binary behind one zero fewer than it has digits. Ue(79) writes
    // 80, which is 1010000, behind six zeros, 13 bits in all; Ue(0) is the single bit 1.
    BitWriter& Ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        Bits(0, length);
        return Bits(code, length + 1);
    }
    // Maps signed values to 0, 1, -1, 2, -2 and so on before coding: 2 becomes 3 and -2 becomes 4.
    BitWriter& Se(int64_t value) { return Ue(value > 0 ? 2 * value - 1 : -2 * value); }
    // Padded with zero bits to a whole byte.
    Bytes Aligned() const
    {
        BitWriter copy = *this;
        while (copy.used_ % 8)
            copy.Bit(0);
        return copy.bytes_;
    }
    // The RBSP with its stop bit and alignment.
    Bytes Rbsp() const
    {
        // Works on a copy, so the writer can be extended afterwards. When the bits already fill
        // whole bytes, the stop bit opens another one, 0x80; the last byte is therefore never
        // zero.
        BitWriter copy = *this;
        copy.Bit(1);
        while (copy.used_ % 8)
            copy.Bit(0);
        return copy.bytes_;
    }

private:
    Bytes bytes_;
    int used_ = 0;
};

// A NAL unit: header byte, then the RBSP with emulation prevention inserted.
inline Bytes MakeNal(int refIdc, int type, const Bytes& rbsp)
{
    // The shift binds before the or: 3 << 5 | 7 is 0x67. Values of refIdc up to 3 and type up to
    // 31 keep the top bit clear.
    Bytes unit { static_cast<uint8_t>(refIdc << 5 | type) };
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        // After two zeros a byte of 0 to 3 could look like a start code or an inserted 3, so a 3
        // goes in between. The count restarts there: 0 0 0 0 1 becomes 0 0 3 0 0 3 1.
        if (zeros >= 2 && byte <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// Units behind four-byte start codes.
inline Bytes AnnexB(const std::vector<Bytes>& units)
{
    Bytes stream;
    for (const Bytes& unit : units) {
        stream.insert(stream.end(), { 0, 0, 0, 1 });
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

// Units behind four-byte big-endian lengths.
inline Bytes LengthPrefixed(const std::vector<Bytes>& units)
{
    Bytes stream;
    for (const Bytes& unit : units) {
        const uint32_t length = static_cast<uint32_t>(unit.size());
        // The length counts the unit alone, without its own four bytes: a 9-byte unit gets 0 0 0
        // 9.
        stream.insert(stream.end(), { uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length) });
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

// The defaults give 11 * 16 = 176 by 9 * 16 = 144 pixels. The timingInfo and picStructPresent
// fields are written only with vui set, pocCycle only with pocType 1. MakeSps writes no chroma
// format fields, so profiles that require them, such as 100, do not fit.
struct SpsFields {
    int profileIdc = 66;
    int constraints = 0xC0;
    int levelIdc = 30;
    int id = 0;
    int log2MaxFrameNumMinus4 = 0;
    int pocType = 2;
    int log2MaxPocLsbMinus4 = 0;
    int pocCycle = 0;
    int numRefFrames = 1;
    int widthMbsMinus1 = 10;
    int heightMapUnitsMinus1 = 8;
    int frameMbsOnly = 1;
    bool vui = false;
    bool timingInfo = false;
    bool picStructPresent = false;
};

inline Bytes MakeSps(const SpsFields& f)
{
    BitWriter w;
    w.Bits(f.profileIdc, 8).Bits(f.constraints, 8).Bits(f.levelIdc, 8).Ue(f.id);
    w.Ue(f.log2MaxFrameNumMinus4).Ue(f.pocType);
    if (f.pocType == 0)
        w.Ue(f.log2MaxPocLsbMinus4);
    if (f.pocType == 1) {
        w.Bit(0).Se(0).Se(0).Ue(f.pocCycle);
        // The cycle length just written tells a parser how many offsets follow, so the loop must
        // write exactly that many.
        for (int i = 0; i < f.pocCycle; ++i)
            w.Se(2);
    }
    w.Ue(f.numRefFrames).Bit(0).Ue(f.widthMbsMinus1).Ue(f.heightMapUnitsMinus1).Bit(f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.Bit(0);
    w.Bit(1).Bit(0).Bit(f.vui);
    if (f.vui) {
        w.Bit(0).Bit(0).Bit(0).Bit(0); // aspect ratio, overscan, video signal, chroma location
        w.Bit(f.timingInfo);
        // One unit per tick at a time scale of 50 is 25 frames a second, as a frame lasts two
        // ticks.
        if (f.timingInfo)
            w.Bits(1, 32).Bits(50, 32).Bit(0);
        // The low delay flag exists only when an HRD is present, so none stands between the two
        // HRD bits and pic_struct.
        w.Bit(0).Bit(0).Bit(f.picStructPresent).Bit(0); // no HRDs, pic_struct, no restrictions
    }
    return MakeNal(3, 7, w.Rbsp());
}

// MakeSlice writes the deblocking fields in every header, so its slices need deblockingControl
// left at 1. MakePps writes no slice group map after sliceGroupsMinus1.
struct PpsFields {
    int id = 0;
    int spsId = 0;
    int entropy = 0;
    int sliceGroupsMinus1 = 0;
    int l0ActiveMinus1 = 0;
    int l1ActiveMinus1 = 0;
    int weightedPred = 0;
    int weightedBipred = 0;
    int picInitQpMinus26 = 0;
    int chromaQpIndexOffset = 0;
    int deblockingControl = 1;
    int extraBits = 0; // High-profile fields after the last one read
};

inline Bytes MakePps(const PpsFields& f)
{
    BitWriter w;
    w.Ue(f.id).Ue(f.spsId).Bit(f.entropy).Bit(0).Ue(f.sliceGroupsMinus1);
    w.Ue(f.l0ActiveMinus1).Ue(f.l1ActiveMinus1).Bit(f.weightedPred).Bits(f.weightedBipred, 2);
    w.Se(f.picInitQpMinus26).Se(0).Se(f.chromaQpIndexOffset).Bit(f.deblockingControl).Bit(0).Bit(0);
    for (int i = 0; i < f.extraBits; ++i)
        w.Bit(1);
    return MakeNal(3, 8, w.Rbsp());
}

// A slice header for the SpsFields defaults (4-bit frame_num, POC type 2) unless said otherwise.
struct SliceFields {
    int firstMb = 0;
    int sliceType = 7; // I, all slices of the picture
    int ppsId = 0;
    int frameNum = 0;
    int frameNumBits = 4;
    int pocLsbBits = 0; // POC type 0 when not 0
    int pocLsb = 0;
    int directSpatial = 1;
    int qpDelta = 0;
    int disableDeblocking = 0;
    int alphaDiv2 = 0;
    int betaDiv2 = 0;
};

// Writes a header without macroblock data. It has no field flag, weight table or CABAC field, so
// the parameter sets must not call for them. The widths frameNumBits and pocLsbBits must equal the
// SPS's log2 values plus 4.
inline Bytes MakeSlice(int refIdc, int type, const SliceFields& f)
{
    BitWriter w;
    w.Ue(f.firstMb).Ue(f.sliceType).Ue(f.ppsId).Bits(f.frameNum, f.frameNumBits);
    if (type == 5)
        w.Ue(0);
    if (f.pocLsbBits)
        w.Bits(f.pocLsb, f.pocLsbBits);
    // Types 5 to 9 repeat 0 to 4 for pictures whose slices are all alike, so 7 counts as 2 (I), 5
    // as 0 (P) and 6 as 1 (B).
    const int kind = f.sliceType % 5;
    if (kind == 1)
        w.Bit(f.directSpatial);
    if (kind == 0 || kind == 1)
        w.Bit(0); // no override
    if (kind == 0 || kind == 1)
        w.Bit(0); // no reordering of list 0
    if (kind == 1)
        w.Bit(0);
    // Reference marking is present only in units with a nonzero refIdc: two flags for an IDR unit,
    // one for others, where 0 selects the sliding window.
    if (refIdc) {
        if (type == 5)
            w.Bit(0).Bit(0);
        else
            w.Bit(0);
    }
    w.Se(f.qpDelta).Ue(f.disableDeblocking);
    if (f.disableDeblocking != 1)
        w.Se(f.alphaDiv2).Se(f.betaDiv2);
    return MakeNal(refIdc, type, w.Rbsp());
}

struct CoreDeleter {
    void operator()(H264DecoderCore* core) const { H264DestroyDecoder(core); }
};
using CorePtr = std::unique_ptr<H264DecoderCore, CoreDeleter>;

// Lends heap buffers and records what the core does with them. Pictures are told apart by the
// number of their allocation.
class PictureRecorder {
public:
    struct Event {
        int operation;
        int picture;
        bool operator==(const Event&) const = default;
    };

    void Attach(H264DecoderCore* core) { H264SetPictureCallback(core, this, &PictureRecorder::Callback); }

    // Serves allocation by filling in the buffer, and logs any other operation as an event.
    // Allocations are not logged; their number is the size of buffers.
    static int32_t Callback(void* owner, int32_t operation, H264PictureBuffer* buffer)
    {
        auto* self = static_cast<PictureRecorder*>(owner);
        if (operation == kH264PictureAllocate) {
            if (self->refuse)
                return -1;
            // The border surrounds the luma plane, half of it each chroma plane. For 176x144 with
            // a border of 32: stride 240, 208 rows, yOffset 241 * 32 = 7712, uOffset 49920 + 1936
            // = 51856, vOffset 12480 further on, size 74880.
            const int border = buffer->borderX;
            const int lumaStride = buffer->width + 2 * border;
            const int rows = buffer->height + 2 * border;
            const int number = static_cast<int>(self->buffers.size());
            self->buffers.emplace_back(std::make_unique<uint8_t[]>(size_t(lumaStride) * rows * 3 / 2));
            buffer->base = self->buffers.back().get();
            // The number travels in the sample pointer and is never dereferenced here; the event
            // code below casts it back.
            buffer->sample = reinterpret_cast<void*>(intptr_t(number));
            buffer->lumaStride = lumaStride;
            buffer->chromaStride = lumaStride / 2;
            buffer->yOffset = (lumaStride + 1) * border;
            buffer->uOffset = lumaStride * rows + (lumaStride / 2 + 1) * border / 2;
            buffer->vOffset = buffer->uOffset + lumaStride / 2 * rows / 2;
            buffer->size = lumaStride * rows * 3 / 2;
            return 0;
        }
        self->events.push_back({ operation, static_cast<int>(reinterpret_cast<intptr_t>(buffer->sample)) });
        if (operation == kH264PictureRelease)
            ++self->released;
        return 0;
    }

    // Keeps each lent buffer until the recorder dies, even after its release, so numbers are not
    // reused. Growth of the vector moves only the pointers, not the pixels.
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<Event> events;
    int released = 0;
    bool refuse = false;
};

// Feeds units one by one as length-prefixed samples and collects the step results.
inline std::vector<int32_t> Steps(H264DecoderCore* core, const std::vector<Bytes>& units)
{
    std::vector<int32_t> results;
    for (const Bytes& unit : units) {
        const Bytes sample = LengthPrefixed({ unit });
        // The sample lives for one pass of the loop, so each unit is set and decoded before the
        // next is built. A failing step does not end the loop; results has one entry per unit.
        H264SetInput(core, sample.data(), static_cast<uint32_t>(sample.size()));
        results.push_back(H264DecodeNal(core, false, false));
    }
    return results;
}

// The committed fixtures.
inline std::filesystem::path FixturePath(const std::string& name)
{
    return CheckoutPath("tests/codecs/fixtures/h264/" + name);
}

// A file that cannot be opened gives an empty result, not an error, so callers have to check for
// emptiness.
inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace quellar::testing
