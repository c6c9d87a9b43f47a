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

// Vorbis fields, lowest bit first, as the setup and audio packets pack them.
class VorbisBitWriter {
public:
    VorbisBitWriter& Put(uint32_t value, int32_t bits)
    {
        for (int32_t i = 0; i < bits; ++i, ++bit_) {
            if ((bit_ & 7) == 0)
                bytes_.push_back(0);
            bytes_.back() |= uint8_t(((value >> i) & 1) << (bit_ & 7));
        }
        return *this;
    }
    VorbisBitWriter& PutText(const char* text)
    {
        for (; *text; ++text)
            Put(uint8_t(*text), 8);
        return *this;
    }
    std::vector<uint8_t> Take(size_t padding = 0)
    {
        bytes_.resize(bytes_.size() + padding, 0);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    int64_t bit_ = 0;
};

// The values of a small setup header for a stream of `channels`: book 0 (one dimension, two
// entries, no lookup) classifies, book 1 (two entries, the lookup and dimensions given) is the one
// residue stage and floor 0's book; one floor of the type given, one residue of type 0 over 64
// values in partitions of 16, one mapping and one mode.
struct CraftedSetup {
    uint32_t channels = 2;
    uint32_t stageLookup = 1;
    uint32_t stageDimensions = 1;
    uint32_t floorType = 1;
    uint32_t floor0Rate = 44100;
    // More than two entries of length 1 overfill book 0's code tree: the library takes the
    // header but cannot start synthesis on it.
    uint32_t classEntries = 2;
};

inline std::vector<uint8_t> SetupHeader(const CraftedSetup& setup)
{
    VorbisBitWriter bits;
    bits.Put(5, 8).PutText("vorbis");
    bits.Put(1, 8); // two books
    bits.Put(0x564342, 24).Put(1, 16).Put(setup.classEntries, 24).Put(0, 1).Put(0, 1);
    for (uint32_t i = 0; i < setup.classEntries; ++i)
        bits.Put(0, 5);
    bits.Put(0, 4);
    bits.Put(0x564342, 24).Put(setup.stageDimensions, 16).Put(2, 24).Put(0, 1).Put(0, 1).Put(0, 5).Put(0, 5);
    bits.Put(setup.stageLookup, 4);
    if (setup.stageLookup) {
        bits.Put(0x60000000, 32).Put(0x60000000, 32).Put(0, 4).Put(0, 1);
        // Type 1 holds the largest v with v^dimensions <= 2 values, type 2 one per entry and dimension.
        const uint32_t values = setup.stageLookup == 2 ? 2 * setup.stageDimensions
            : setup.stageDimensions == 0 ? 0
            : setup.stageDimensions == 1 ? 2
                                          : 1;
        for (uint32_t i = 0; i < values; ++i)
            bits.Put(1, 1);
    }
    bits.Put(0, 6).Put(0, 16); // one time placeholder
    bits.Put(0, 6).Put(setup.floorType, 16);
    if (setup.floorType == 0)
        bits.Put(1, 8).Put(setup.floor0Rate, 16).Put(10, 16).Put(6, 6).Put(10, 8).Put(0, 4).Put(1, 8);
    else
        bits.Put(0, 5).Put(0, 2).Put(4, 4);
    bits.Put(0, 6).Put(0, 16).Put(0, 24).Put(64, 24).Put(15, 24).Put(0, 6).Put(0, 8).Put(1, 3).Put(0, 1).Put(1, 8);
    bits.Put(0, 6).Put(0, 16).Put(0, 1).Put(0, 1).Put(0, 2).Put(0, 8).Put(0, 8).Put(0, 8);
    bits.Put(0, 6).Put(0, 1).Put(0, 16).Put(0, 16).Put(0, 8);
    bits.Put(1, 1);
    return bits.Take();
}

// An audio packet for a crafted floor 1 setup that reaches the residue stage of every channel:
// each floor is used, each partition word picks the one classification.
inline std::vector<uint8_t> CraftedAudioPacket(uint32_t channels)
{
    VorbisBitWriter bits;
    bits.Put(0, 1);
    for (uint32_t c = 0; c < channels; ++c)
        bits.Put(1, 1).Put(100, 8).Put(100, 8);
    return bits.Take(64);
}

} // namespace quellar::testing
