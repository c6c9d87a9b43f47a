#pragma once

// The media tests' services object: the services and media classes registered, a test data
// buffer under 32 while the framework registers none, and small builders of raw format blocks
// that do not go through the code under test.

#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "services/ServicesClasses.h"
#include "tests/media/TestDataBuffer.h"
#include "tests/support/ServicesFixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace quellar::testing {

class MediaFixture : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterMediaClasses(registry);
    }

    void SetUp() override
    {
        ServicesFixture::SetUp();
        ops = Create<MediaOpsInterface>();
        types = Create<DSTypeConstructorInterface>();
        formats = Create<MediaTypeConstructorInterface>();
        ASSERT_TRUE(ops && types && formats);
    }

    void TearDown() override
    {
        ops = nullptr;
        types = nullptr;
        formats = nullptr;
        ServicesFixture::TearDown();
    }

    QuellarPtr<MediaTypeInterface> FromRecord(const MediaTypeRecord& record)
    {
        QuellarPtr<MediaTypeInterface> type;
        types->CopyMediaType(type, &record);
        return type;
    }

    // A type object with only its major type and subtype set.
    QuellarPtr<MediaFormatInterface> TypeOf(const Guid& major, const Guid& subtype)
    {
        MediaTypeRecord record {};
        record.majortype = major;
        record.subtype = subtype;
        return QuellarPtr<MediaFormatInterface>(FromRecord(record));
    }

    // A video type of a bitmap header with 12 bits per pixel.
    QuellarPtr<MediaFormatInterface> VideoType(int32_t width, int32_t height, uint32_t fourcc);

    QuellarPtr<MediaOpsInterface> ops;
    QuellarPtr<DSTypeConstructorInterface> types;
    QuellarPtr<MediaTypeConstructorInterface> formats;
};

// A BITMAPINFOHEADER.
inline std::vector<uint8_t> BitmapHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
    uint32_t sizeImage = 0)
{
    std::vector<uint8_t> h(40, 0);
    LE::Put32(&h[0], 40);
    LE::Put32(&h[4], static_cast<uint32_t>(width));
    LE::Put32(&h[8], static_cast<uint32_t>(height));
    LE::Put16(&h[12], 1);
    LE::Put16(&h[14], bitCount);
    LE::Put32(&h[16], compression);
    LE::Put32(&h[20], sizeImage);
    return h;
}

inline QuellarPtr<MediaFormatInterface> MediaFixture::VideoType(int32_t width, int32_t height, uint32_t fourcc)
{
    const std::vector<uint8_t> header = BitmapHeader(width, height, 12, fourcc);
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, header.data(), 0, 0);
    return QuellarPtr<MediaFormatInterface>(std::move(type));
}

// A VIDEOINFOHEADER (or VIDEOINFOHEADER2 with an aspect) followed by `header`.
inline std::vector<uint8_t> VideoInfoBlock(const std::vector<uint8_t>& header, Rect source = {}, Rect target = {},
    int64_t avgTimePerFrame = 0, uint32_t bitRate = 0, bool second = false, int32_t aspectX = 0, int32_t aspectY = 0)
{
    std::vector<uint8_t> block(second ? 72 : 48, 0);
    const Rect* rects[] = {&source, &target};
    for (int i = 0; i < 2; ++i) {
        LE::Put32(&block[16 * i], static_cast<uint32_t>(rects[i]->left));
        LE::Put32(&block[16 * i + 4], static_cast<uint32_t>(rects[i]->top));
        LE::Put32(&block[16 * i + 8], static_cast<uint32_t>(rects[i]->right));
        LE::Put32(&block[16 * i + 12], static_cast<uint32_t>(rects[i]->bottom));
    }
    LE::Put32(&block[32], bitRate);
    LE::Put64(&block[40], avgTimePerFrame);
    if (second) {
        LE::Put32(&block[56], static_cast<uint32_t>(aspectX));
        LE::Put32(&block[60], static_cast<uint32_t>(aspectY));
    }
    block.insert(block.end(), header.begin(), header.end());
    return block;
}

// A WAVEFORMATEX with `extra` after it (cbSize = extra's size unless given).
inline std::vector<uint8_t> WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
    uint16_t blockAlign, uint32_t avgBytes, const std::vector<uint8_t>& extra = {}, int cbSize = -1)
{
    std::vector<uint8_t> w(18, 0);
    LE::Put16(&w[0], tag);
    LE::Put16(&w[2], channels);
    LE::Put32(&w[4], rate);
    LE::Put32(&w[8], avgBytes);
    LE::Put16(&w[12], blockAlign);
    LE::Put16(&w[14], bits);
    LE::Put16(&w[16], static_cast<uint16_t>(cbSize >= 0 ? cbSize : static_cast<int>(extra.size())));
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
}

// A WAVEFORMATEXTENSIBLE with the given SubFormat.
inline std::vector<uint8_t> ExtensibleWave(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
    const Guid& subFormat)
{
    std::vector<uint8_t> extra(22, 0);
    LE::Put16(&extra[0], bits);
    LE::Put32(&extra[2], mask);
    LE::PutGuid(&extra[6], subFormat);
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return WaveFormat(kWaveTagExtensible, channels, rate, bits, align, align * rate, extra);
}

// A record over a test-owned block (the block is not the record's: never free it).
inline MediaTypeRecord RecordOver(const Guid& major, const Guid& subtype, const Guid& formatType,
    std::vector<uint8_t>& block)
{
    MediaTypeRecord record {};
    record.majortype = major;
    record.subtype = subtype;
    record.formattype = formatType;
    record.cbFormat = static_cast<uint32_t>(block.size());
    record.pbFormat = block.empty() ? nullptr : block.data();
    return record;
}

inline std::u16string TextOf(const QuellarPtr<QuellarUString>& text)
{
    return text ? std::u16string(text->text(), text->length()) : std::u16string(u"(null)");
}

} // namespace quellar::testing
