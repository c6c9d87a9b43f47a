#pragma once

// The media-processing tests' services object (the media tests' one with the media-processing
// classes registered), builders of picture types and buffers, and the committed fixtures.

#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/QuellarString.h"
#include "mediaproc/MediaprocClasses.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "tests/media/MediaTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quellar::testing {

class MediaprocFixture : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        RegisterMediaprocClasses(registry);
    }

    // A planar 4:2:0 picture record laid out as the decoders lay it out (V before U: YV12).
    VideoPictureRecord Picture(int32_t width, int32_t height, int32_t orientation = 0)
    {
        VideoPictureRecord picture {};
        ops->FillPictureSimple(&picture, width, height, 0, 0, orientation, 0);
        return picture;
    }

    // The "vids" media type of a planar picture record.
    QuellarPtr<MediaTypeInterface> PlanarType(const VideoPictureRecord& picture)
    {
        QuellarPtr<VideoFormatInterface> format;
        formats->NewVideoFormat(format, &picture);
        QuellarPtr<MediaTypeInterface> type;
        types->ToMediaType(type, format.get());
        return type;
    }

    // An RGB bitmap type; bit count 13 is RGB565, 16 RGB555. A FOURCC format code gives the type
    // that FOURCC's subtype.
    QuellarPtr<MediaTypeInterface> BitmapType(int32_t bitCount, int32_t width, int32_t height, int32_t orientation = 0,
        uint32_t compression = Compression::Rgb)
    {
        uint8_t header[Bih::kSize];
        ops->BuildBitmapHeader(header, compression, bitCount, width, height, orientation);
        QuellarPtr<MediaTypeInterface> type;
        types->NewVideoTypeFromHeader(type, LE::U32(header + Bih::SizeImage), header, 0, 0);
        return type;
    }

    VideoFormatRecord Describe(MediaFormatInterface* type)
    {
        VideoFormatRecord description {};
        ops->VideoFormatRecordOf(type, &description);
        return description;
    }

    QuellarPtr<VideoConverterInterface> Converter(int32_t subId)
    {
        return Create<VideoConverterInterface>(VideoConverterInterface::kId, subId);
    }

    static ResultCode SetInput(VideoConverterInterface* converter, MediaFormatInterface* type)
    {
        auto node = QueryAs<MediaNodeInterface>(converter);
        return node ? node->SetInputType(type) : Result::Failed;
    }

};

// A planar picture buffer with its record, from tightly packed Y, U and V planes.
struct PlanarPicture {
    VideoPictureRecord record {};
    std::vector<uint8_t> bytes;

    uint8_t& Y(int32_t x, int32_t y) { return bytes[size_t(y) * record.yPitch + x]; }
    uint8_t& U(int32_t x, int32_t y) { return bytes[record.uOffset + size_t(y) * record.chromaPitch + x]; }
    uint8_t& V(int32_t x, int32_t y) { return bytes[record.vOffset + size_t(y) * record.chromaPitch + x]; }

    // `planes` holds W x H luma, then W/2 x H/2 U, then V (ffmpeg's yuv420p).
    void Fill(const std::vector<uint8_t>& planes)
    {
        const int32_t w = record.width, h = std::abs(record.height);
        const uint8_t* at = planes.data();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                Y(x, y) = *at++;
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                U(x, y) = *at++;
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x)
                V(x, y) = *at++;
    }

    void Randomise(uint32_t seed)
    {
        std::mt19937 random(seed);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
    }
};

inline PlanarPicture MakePlanarPicture(const VideoPictureRecord& record)
{
    PlanarPicture picture;
    picture.record = record;
    picture.bytes.assign(size_t(record.frameSize), 0);
    return picture;
}

// The object's status text (interface 314); empty without one.
inline std::u16string StatusOf(InterfaceView* object)
{
    QuellarPtr<QuellarUString> text;
    if (auto status = QueryAs<StatusTextInterface>(object))
        status->GetStatusText(text);
    return text ? std::u16string(text->text(), size_t(text->length())) : std::u16string();
}

inline std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(QUELLAR_MEDIAPROC_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Largest and mean absolute difference of the compared bytes.
struct Difference {
    int32_t largest = 0;
    double total = 0;
    int64_t count = 0;

    void Add(int32_t a, int32_t b)
    {
        const int32_t d = std::abs(a - b);
        largest = std::max(largest, d);
        total += d;
        ++count;
    }
    double Mean() const { return count ? total / double(count) : 0; }
};

// Compares a 5-6-5 pixel with an RGB32 (B, G, R, A) one cut to 5-6-5, field by field.
inline void AddRgb565(Difference& difference, uint16_t pixel, const uint8_t* bgra)
{
    difference.Add(pixel >> 11, bgra[2] >> 3);
    difference.Add((pixel >> 5) & 0x3F, bgra[1] >> 2);
    difference.Add(pixel & 0x1F, bgra[0] >> 3);
}

inline uint32_t Word32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline uint16_t Word16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

} // namespace quellar::testing
