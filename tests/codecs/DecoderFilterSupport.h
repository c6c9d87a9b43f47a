#pragma once

// Drives the decoder filters through their public entry points: a recording downstream that
// serves as the output path and lends buffers, media types with the format blocks the network
// delivers, and the committed streams cut the way a splitter cuts them.

#include "tests/codecs/CodecMediaFixture.h"
#include "tests/support/CheckoutPath.h"
#include "tests/media/FakeStages.h"
#include "tests/media/MediaTestSupport.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quellar::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& checkoutPath)
{
    std::ifstream in(CheckoutPath(checkoutPath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The visible planes of a delivered picture, packed Y, U, V as ffmpeg's framecrc hashes them;
// `visible` is the delivered pointer.
inline Bytes VisiblePlanes(const uint8_t* visible, const VideoPictureRecord& p)
{
    Bytes packed;
    auto plane = [&](const uint8_t* origin, int32_t pitch, int32_t width, int32_t height) {
        for (int32_t row = 0; row < height; ++row)
            packed.insert(packed.end(), origin + row * pitch, origin + row * pitch + width);
    };
    plane(visible, p.yPitch, p.width, p.height);
    plane(visible + p.uOffset, p.chromaPitch, p.width / 2, p.height / 2);
    plane(visible + p.vOffset, p.chromaPitch, p.width / 2, p.height / 2);
    return packed;
}

// The FOURCC of four characters held at run time.
inline uint32_t FourCCOf(const char* text)
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16
        | uint32_t(uint8_t(text[3])) << 24;
}

inline uint32_t Adler(const Bytes& bytes)
{
    return static_cast<uint32_t>(adler32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

class DecoderFilterFixture : public CodecMediaTest {
protected:
    void SetUp() override
    {
        CodecMediaTest::SetUp();
        receiver = new RecordingReceiver;
        receiverView = QuellarPtr<MediaReceiverExInterface>(receiver);
    }

    void TearDown() override
    {
        receiverView = nullptr;
        CodecMediaTest::TearDown();
    }

    // A video type with a VIDEOINFOHEADER (FORMAT_VideoInfo) for the FOURCC.
    QuellarPtr<MediaFormatInterface> VideoInfoType(const char* fourcc, int32_t width, int32_t height)
    {
        Bytes block = VideoInfoBlock(BitmapHeader(width, height, 24, FourCCOf(fourcc)));
        return TypeWithBlock(fourcc, MediaGuids::FormatVideoInfo, block);
    }

    QuellarPtr<MediaFormatInterface> TypeWithBlock(const char* fourcc, const Guid& formatType, Bytes& block,
        const Guid& major = MediaGuids::MajorVideo)
    {
        const MediaTypeRecord record = RecordOver(major, FourCCGuid(FourCCOf(fourcc)), formatType, block);
        return QuellarPtr<MediaFormatInterface>(FromRecord(record));
    }

    RecordingReceiver* receiver = nullptr;
    QuellarPtr<MediaReceiverExInterface> receiverView;
};

} // namespace quellar::testing
