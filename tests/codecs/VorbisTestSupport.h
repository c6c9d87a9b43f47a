#pragma once

// Vorbis test streams: Tremor's own file-level decoding as
// the reference, and the format blocks of the three kinds.

#include "codecs/audio/QuellarVorbisDecoder.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"
#include "tests/codecs/OggPackets.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

// The file decoded by the library's own reader (ov_read), interleaved 16-bit samples.
std::vector<int16_t> TremorFileSamples(const std::vector<uint8_t>& file);
// zlib-compressed bytes expanded.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& compressed);

// The format block of a kind; kinds 1 and 3 carry the three headers behind it.
inline std::vector<uint8_t> VorbisFormatBlock(int32_t kind, uint32_t channels, uint32_t rate,
    const std::vector<Packet>& headers, uint16_t blockAlign = 1)
{
    std::vector<uint8_t> block(kind == 2 ? 22 : 24, 0);
    if (kind == 1) {
        LE::Put16(&block[0], 0x674F);
        LE::Put16(&block[2], static_cast<uint16_t>(channels));
        LE::Put32(&block[4], rate);
        LE::Put16(&block[12], blockAlign);
        LE::Put16(&block[16], 6);
        for (size_t i = 0; i < headers.size(); ++i)
            LE::Put16(&block[18 + 2 * i], static_cast<uint16_t>(headers[i].size()));
    } else if (kind == 2) {
        LE::Put16(&block[0], static_cast<uint16_t>(channels));
        LE::Put32(&block[2], rate);
        return block;
    } else {
        LE::Put32(&block[0], channels);
        LE::Put32(&block[4], rate);
        for (size_t i = 0; i < headers.size(); ++i)
            LE::Put32(&block[12 + 4 * i], static_cast<uint32_t>(headers[i].size()));
    }
    for (const Packet& header : headers)
        block.insert(block.end(), header.begin(), header.end());
    return block;
}

// A media type object of a kind's GUIDs over its format block.
inline QuellarPtr<MediaTypeInterface> VorbisTypeObject(int32_t kind, std::vector<uint8_t> block)
{
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorAudio;
    record.subtype = VorbisGuids::Subtypes[kind - 1];
    record.formattype = VorbisGuids::Formats[kind - 1];
    record.cbFormat = uint32_t(block.size());
    record.pbFormat = block.empty() ? nullptr : block.data();
    QuellarPtr<MediaTypeInterface> type;
    if (const auto types = Create<DSTypeConstructorInterface>())
        types->CopyMediaType(type, &record);
    return type;
}

} // namespace quellar::testing
