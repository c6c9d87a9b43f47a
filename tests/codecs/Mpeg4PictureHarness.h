/*
 * Turns a compressed stream into display-order pictures and loads the expected ones to set beside
 * them. Decode opens the core on its first call, probes each frame's type, picks the reference
 * buffers from the two held pictures and decodes into a fresh buffer, while the core reports
 * macroblocks through a callback into the current picture. Finish must follow the last frame, or
 * the held reference never reaches the output. The loaders inflate or parse the expected data, and
 * Compare reduces two pictures to a PSNR and a peak difference.
 */
#pragma once

// Decodes the committed MPEG-4 family fixtures picture by picture into buffers of the core's frame
// layout (with the slack the half-sample prediction needs), and loads ffmpeg's pictures and macroblock
// maps of the same streams.

#include "Mpeg4TestSupport.h"

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quellar::test {

// One frame buffer on the heap, of exactly the size the core may touch.
class FrameBuffer {
public:
    FrameBuffer(int32_t width, int32_t height)
        : width_(width)
        , height_(height)
        , bytes_(Mpeg4FrameBufferSize(width, height), 0x80)
    {
    }

    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    // The pitch rounds the width up to whole macroblocks and adds one macroblock of border on each
    // side: width 176 gives (11 + 2) * 16 = 208, width 328 gives (21 + 2) * 16 = 368.
    int32_t LumaPitch() const { return ((width_ + 15) / 16 + 2) * 16; }
    int32_t ChromaPitch() const { return LumaPitch() / 2; }
    const uint8_t* Origin(int plane) const
    {
        const int32_t mbh = (height_ + 15) / 16;
        // The planes lie one after another, each with its own border rows. At 176x144 luma takes
        // 208 * 11 * 16 = 36608 bytes, so plane 1 starts there and plane 2 another 104 * 11 * 8 =
        // 9152 bytes later. The origin then skips the top and left border, 16 samples for luma and
        // 8 for chroma.
        const uint8_t* cb = bytes_.data() + size_t(LumaPitch()) * size_t(mbh + 2) * 16;
        if (plane == 0)
            return bytes_.data() + 16 * LumaPitch() + 16;
        const uint8_t* base = plane == 1 ? cb : cb + size_t(ChromaPitch()) * size_t(mbh + 2) * 8;
        return base + 8 * ChromaPitch() + 8;
    }
    // The picture cut out as planar 4:2:0.
    std::vector<uint8_t> Picture() const
    {
        std::vector<uint8_t> yuv;
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t w = plane == 0 ? width_ : width_ / 2;
            const int32_t h = plane == 0 ? height_ : height_ / 2;
            const int32_t pitch = plane == 0 ? LumaPitch() : ChromaPitch();
            // Rows are copied one by one because the pitch is wider than the picture. The result
            // holds the unrounded size, so the padding up to whole macroblocks and the borders
            // stay out of a comparison.
            for (int32_t r = 0; r < h; ++r)
                yuv.insert(yuv.end(), Origin(plane) + size_t(r) * size_t(pitch), Origin(plane) + size_t(r) * size_t(pitch) + w);
        }
        return yuv;
    }

private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> bytes_;
};

inline char ClassLetter(Mpeg4MacroblockClass kind)
{
    switch (kind) {
    case Mpeg4MacroblockClass::Intra:
        return 'i';
    case Mpeg4MacroblockClass::IntraAcPredicted:
        return 'A';
    case Mpeg4MacroblockClass::Skipped:
        return 'S';
    case Mpeg4MacroblockClass::Forward:
        return '>';
    case Mpeg4MacroblockClass::Backward:
        return '<';
    case Mpeg4MacroblockClass::Interpolated:
        return 'X';
    case Mpeg4MacroblockClass::Direct:
        return 'D';
    case Mpeg4MacroblockClass::DirectWithoutDelta:
        return 'd';
    }
    // Reached only by a value outside the enumerators above; it then shows up as a mismatch in the
    // macroblock map.
    return '?';
}

struct DecodedPicture {
    int32_t type = -1;
    int32_t result = 0;
    std::vector<uint8_t> yuv;
    std::vector<std::string> macroblocks; // "4>+" as ffmpeg prints them, by macroblock index
    // Shared ownership keeps the samples alive for as long as a later picture may predict from
    // them.
    std::shared_ptr<FrameBuffer> buffer;
};

// Feeds frames in coding order and hands out the pictures in display order, holding I and P pictures
// back one place as the video decoder base does.
class Mpeg4TestDecoder {
public:
    explicit Mpeg4TestDecoder(uint32_t fourcc, bool simd = true, int32_t mediaWidth = 0, int32_t mediaHeight = 0)
        : scoped_(mediaWidth, mediaHeight)
        , fourcc_(fourcc)
        , simd_(simd)
    {
        // The core keeps a raw pointer to this object, so the decoder has to stay at the address
        // where it was constructed.
        scoped_.core.picture.observer = { &Mpeg4TestDecoder::Record, this };
    }

    Mpeg4DecoderCore& Core() { return scoped_.core; }

    // Opens the core on the first frame; -100 when the frame is skipped for lack of references.
    int32_t Decode(const uint8_t* data, int32_t length, int32_t* consumed = nullptr)
    {
        Mpeg4DecoderCore& core = scoped_.core;
        if (!opened_) {
            opened_ = true;
            const int32_t open = OpenMpeg4Core(core, data, length, fourcc_);
            if (open != 0)
                return open;
            SelectMpeg4MotionTable(core, simd_);
        }
        const int32_t type = ProbeMpeg4Frame(core, fourcc_, data, length);
        if (type < 0)
            return type;
        // A P picture needs one earlier reference and a B picture two. This runs before anything
        // is allocated or queued, so a skipped frame leaves the output and the references as they
        // were.
        if ((type == PictureTypeP && newer_ == nullptr) || (type == PictureTypeB && older_ == nullptr))
            return -100;
        // The size comes from the core's tables, which is why the core has to be opened first.
        auto buffer = std::make_shared<FrameBuffer>(core.tables.width, core.tables.height);
        if (type == PictureTypeI)
            SetFrameBuffers(core, buffer->Data(), buffer->Data(), buffer->Data());
        else if (type == PictureTypeP)
            SetFrameBuffers(core, buffer->Data(), newer_->buffer->Data(), nullptr);
        else
            SetFrameBuffers(core, buffer->Data(), newer_->buffer->Data(), older_->buffer->Data());
        // The current picture and its macroblock list must exist before the decode call, because
        // Record drops whatever it cannot place. A macroblock that is never reported keeps an
        // empty string.
        current_ = std::make_shared<DecodedPicture>();
        current_->type = type;
        current_->macroblocks.assign(size_t(core.tables.mbCount), std::string());
        int32_t reached = length;
        current_->result = DecodeMpeg4Frame(core, data, &reached, 1);
        if (consumed != nullptr)
            *consumed = reached;
        current_->buffer = buffer;
        // The samples are cut out whatever the result was, and a picture with an error is still
        // queued or kept as a reference; the caller learns of it from the return value.
        current_->yuv = buffer->Picture();
        if (type == PictureTypeB) {
            output_.push_back(current_);
        } else {
            // Coding order I0 P3 B1 B2 comes out as I0 when P3 arrives, then B1 and B2 at once,
            // and P3 with the next reference or in Finish. The older reference is replaced only
            // after the picture that used it has been decoded.
            if (newer_ != nullptr)
                output_.push_back(newer_);
            older_ = newer_;
            newer_ = current_;
        }
        last_ = current_;
        return current_->result;
    }

    // The held reference goes out at the end of the stream.
    void Finish()
    {
        if (newer_ != nullptr)
            output_.push_back(newer_);
        // Clearing the held picture keeps a second call from queueing it twice.
        newer_ = nullptr;
    }

    const std::vector<std::shared_ptr<DecodedPicture>>& Output() const { return output_; }
    const std::shared_ptr<DecodedPicture>& Last() const { return last_; }

private:
    static void Record(void* context, int32_t index, Mpeg4MacroblockClass kind, bool fourVectors, int32_t quantiser)
    {
        auto* self = static_cast<Mpeg4TestDecoder*>(context);
        if (self->current_ == nullptr || index < 0 || size_t(index) >= self->current_->macroblocks.size())
            return;
        self->current_->macroblocks[size_t(index)] =
            std::to_string(quantiser) + ClassLetter(kind) + (fourVectors ? "+" : "");
    }

    ScopedMpeg4Core scoped_;
    uint32_t fourcc_;
    bool simd_;
    bool opened_ = false;
    std::shared_ptr<DecodedPicture> current_;
    std::shared_ptr<DecodedPicture> newer_;
    std::shared_ptr<DecodedPicture> older_;
    std::shared_ptr<DecodedPicture> last_;
    std::vector<std::shared_ptr<DecodedPicture>> output_;
};

inline std::string FixturePath(const std::string& name, const std::string& extension)
{
    return Mpeg4FixturePath(name + extension);
}

inline std::vector<uint8_t> Inflate(const std::string& packed)
{
    std::vector<uint8_t> out;
    z_stream stream {};
    if (packed.empty() || inflateInit(&stream) != Z_OK)
        return out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    uint8_t chunk[65536];
    int status = Z_OK;
    // Each round empties a full chunk. The loop ends at the end of the stream or on any error,
    // including input that runs out early, and what was inflated up to then is returned.
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
    }
    inflateEnd(&stream);
    return out;
}

// ffmpeg's pictures of a fixture, in display order: NAME.yuv.z, or else NAME.yuvd.z, which holds each
// picture (of pictureSize bytes) as its bytewise difference from the one before.
inline std::vector<uint8_t> LoadReferencePictures(const std::string& name, size_t pictureSize = 0)
{
    const std::string whole = ReadText(FixturePath(name, ".yuv.z"));
    if (!whole.empty() || pictureSize == 0)
        return Inflate(whole);
    std::vector<uint8_t> pictures = Inflate(ReadText(FixturePath(name, ".yuvd.z")));
    // The first picture is stored as it is. Going upwards in place means the byte one picture back
    // is already restored when it is added, and the sum wraps modulo 256: 250 after 10 gives 4.
    for (size_t i = pictureSize; i < pictures.size(); ++i)
        pictures[i] = uint8_t(pictures[i] + pictures[i - pictureSize]);
    return pictures;
}

struct MacroblockMapPicture {
    char type = '?';
    std::vector<std::string> macroblocks;
};

// ffmpeg's macroblock map of a fixture, in display order.
inline std::vector<MacroblockMapPicture> LoadMacroblockMap(const std::string& name)
{
    std::vector<MacroblockMapPicture> pictures;
    std::istringstream lines(ReadText(FixturePath(name, ".mbmap")));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        MacroblockMapPicture picture;
        std::string word;
        // Blank lines are passed over, so they do not shift the display positions of the pictures
        // after them.
        if (!(words >> word))
            continue;
        picture.type = word[0];
        while (words >> word)
            picture.macroblocks.push_back(word);
        pictures.push_back(picture);
    }
    return pictures;
}

struct PictureDifference {
    double psnr;
    int32_t peak;
};

inline PictureDifference Compare(const uint8_t* a, const uint8_t* b, size_t size)
{
    int64_t squares = 0;
    int32_t peak = 0;
    for (size_t i = 0; i < size; ++i) {
        const int32_t d = int32_t(a[i]) - int32_t(b[i]);
        squares += int64_t(d) * d;
        peak = d < 0 ? (-d > peak ? -d : peak) : (d > peak ? d : peak);
    }
    // The size must be above zero, as it divides here. A single byte off by 2 among 100 gives a
    // mean square of 0.04 and about 62.1 dB; equal input would divide by zero below and is
    // reported as 99 dB instead.
    const double mse = double(squares) / double(size);
    return { mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse), peak };
}

} // namespace quellar::test
