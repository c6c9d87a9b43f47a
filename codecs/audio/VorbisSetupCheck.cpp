/*
 * Walks a Vorbis setup header bit by bit and answers whether it holds a value the library cannot
 * run. One reader passes through the codebooks, the time placeholders and then the floors, so a
 * section starts exactly where the one before it ended and a miscounted field would misread what
 * follows. The first result other than Walk::Safe ends the walk, and what comes after the floors
 * is not read.
 */
#include "codecs/audio/VorbisSetupCheck.h"

#include <algorithm>
#include <optional>

namespace quellar {

namespace {

// Vorbis packs fields lowest bit first; a read past the end gives nothing.
class VorbisBitReader {
public:
    VorbisBitReader(const uint8_t* data, int32_t size)
        : data_(data)
        , bits_(int64_t(size) * 8)
    {
    }

    std::optional<uint32_t> Read(int32_t count)
    {
        // A failed read leaves the position where it was. A count of zero succeeds with the value
        // 0.
        if (count < 0 || count > 32 || position_ + count > bits_)
            return std::nullopt;
        uint32_t value = 0;
        // The first bit read becomes bit 0 of the value: from the bytes 0x34 0x12, Read(12) gives
        // 0x234.
        for (int32_t i = 0; i < count; ++i, ++position_)
            value |= uint32_t((data_[position_ >> 3] >> (position_ & 7)) & 1) << i;
        return value;
    }

    bool Skip(int64_t count)
    {
        // Comparing with the bits left, rather than adding to the position, keeps a huge count
        // from overflowing.
        if (count < 0 || count > bits_ - position_)
            return false;
        position_ += count;
        return true;
    }

private:
    // Borrowed, so the packet must outlive the reader.
    const uint8_t* data_;
    int64_t bits_;
    int64_t position_ = 0;
};

// The bits needed to write the value: 8 gives 4, 7 gives 3, 0 gives 0.
int32_t BitsFor(uint32_t value)
{
    int32_t bits = 0;
    for (; value; value >>= 1)
        ++bits;
    return bits;
}

// The largest v with v^dimensions <= entries: the value count of a type 1 lookup.
int64_t LookupType1Values(uint32_t entries, uint32_t dimensions)
{
    int64_t values = 0;
    for (;;) {
        int64_t power = 1;
        // Stopping once the power passes the entries keeps it within 64 bits. With 81 entries and
        // 4 dimensions, 3^4 = 81 still fits and 4^4 = 256 does not, so the result is 3.
        for (uint32_t d = 0; d < dimensions && power <= entries; ++d)
            power *= values + 1;
        if (power > entries)
            return values;
        ++values;
    }
}

// How far a walk got: on, or stopped at a value the library cannot run, or at one it cannot read
// (and refuses itself).
enum class Walk { Safe, Unsafe, Unreadable };

Walk CheckCodebook(VorbisBitReader& bits)
{
    const auto sync = bits.Read(24);
    const auto dimensions = bits.Read(16);
    const auto entries = bits.Read(24);
    const auto ordered = bits.Read(1);
    // The reads above run even after one has failed; a single missing field is enough to give up
    // here.
    if (!sync || *sync != 0x564342 || !dimensions || !entries || !ordered)
        return Walk::Unreadable;
    if (*ordered) {
        if (!bits.Read(5))
            return Walk::Unreadable;
        for (uint32_t entry = 0; entry < *entries;) {
            // The field narrows as entries are used up: 8 left take 4 bits, 7 take 3. A count of
            // zero still consumes bits, so the loop ends with the packet at the latest.
            const auto count = bits.Read(BitsFor(*entries - entry));
            if (!count || *count > *entries - entry)
                return Walk::Unreadable;
            entry += *count;
        }
    } else {
        const auto sparse = bits.Read(1);
        if (!sparse)
            return Walk::Unreadable;
        for (uint32_t entry = 0; entry < *entries; ++entry) {
            const auto used = *sparse ? bits.Read(1) : std::optional<uint32_t>(1);
            if (!used || (*used && !bits.Read(5)))
                return Walk::Unreadable;
        }
    }
    const auto lookup = bits.Read(4);
    if (!lookup)
        return Walk::Unreadable;
    if (*lookup == 0)
        return Walk::Safe;
    if (*lookup > 2)
        return Walk::Unreadable;
    // Must come before LookupType1Values, which would never return for zero dimensions and a
    // nonzero entry count, as its power stays 1.
    if (*dimensions == 0 || (*lookup == 1 && *dimensions > 62))
        return Walk::Unsafe;
    if (!bits.Skip(64))
        return Walk::Unreadable;
    const auto valueBits = bits.Read(4);
    if (!valueBits || !bits.Read(1))
        return Walk::Unreadable;
    // The value width is stored less one. For 81 entries, 4 dimensions and a stored width of 3,
    // type 1 skips 3 * 4 = 12 bits and type 2 skips 324 * 4 = 1296.
    const int64_t values = *lookup == 1 ? LookupType1Values(*entries, *dimensions) : int64_t(*entries) * *dimensions;
    return bits.Skip(values * (*valueBits + 1)) ? Walk::Safe : Walk::Unreadable;
}

Walk CheckFloor(VorbisBitReader& bits)
{
    const auto type = bits.Read(16);
    if (!type)
        return Walk::Unreadable;
    if (*type == 0) {
        const auto order = bits.Read(8);
        const auto rate = bits.Read(16);
        if (!order || !rate)
            return Walk::Unreadable;
        // Half of 1 is 0 in integer division.
        if (*rate == 1)
            return Walk::Unsafe;
        if (!bits.Skip(16 + 6 + 8))
            return Walk::Unreadable;
        const auto books = bits.Read(4);
        return books && bits.Skip(8 * int64_t(*books + 1)) ? Walk::Safe : Walk::Unreadable;
    }
    if (*type != 1)
        return Walk::Unreadable;
    const auto partitions = bits.Read(5);
    if (!partitions)
        return Walk::Unreadable;
    // A 5-bit count gives at most 31 partitions, and a 4-bit class number at most 16 classes, so
    // both arrays hold any input.
    uint32_t classes[32];
    int32_t classCount = 0;
    for (uint32_t p = 0; p < *partitions; ++p) {
        const auto partitionClass = bits.Read(4);
        if (!partitionClass)
            return Walk::Unreadable;
        classes[p] = *partitionClass;
        // Descriptions run up to the highest class number used, including classes no partition
        // names.
        classCount = std::max<int32_t>(classCount, int32_t(*partitionClass) + 1);
    }
    uint32_t classDimensions[16];
    for (int32_t c = 0; c < classCount; ++c) {
        const auto dimensions = bits.Read(3);
        const auto subclasses = bits.Read(2);
        // The first 8 bits are there only for a nonzero subclass field, then 8 for each of
        // 2^subclasses books: a field of 2 skips 8 + 32 = 40 bits.
        if (!dimensions || !subclasses || (*subclasses && !bits.Skip(8)) || !bits.Skip(8 * (1 << *subclasses)))
            return Walk::Unreadable;
        classDimensions[c] = *dimensions + 1;
    }
    if (!bits.Skip(2))
        return Walk::Unreadable;
    const auto rangeBits = bits.Read(4);
    if (!rangeBits)
        return Walk::Unreadable;
    for (uint32_t p = 0; p < *partitions; ++p) {
        if (!bits.Skip(int64_t(classDimensions[classes[p]]) * *rangeBits))
            return Walk::Unreadable;
    }
    return Walk::Safe;
}

// Reads a count field (stored less one) and checks as many items.
template<class Check>
Walk CheckEach(VorbisBitReader& bits, int32_t countBits, Check check)
{
    const auto count = bits.Read(countBits);
    if (!count)
        return Walk::Unreadable;
    // The bound is inclusive because of the stored form: a field of 0 still checks one item.
    for (uint32_t i = 0; i <= *count; ++i) {
        const Walk walk = check(bits);
        if (walk != Walk::Safe)
            return walk;
    }
    return Walk::Safe;
}

} // namespace

bool VorbisSetupIsSafe(const uint8_t* packet, int32_t size)
{
    // The packet type and "vorbis" come first; the library checks them.
    constexpr int32_t kPreamble = 7;
    if (!packet || size <= kPreamble)
        return true;
    VorbisBitReader bits(packet + kPreamble, size - kPreamble);
    Walk walk = CheckEach(bits, 8, CheckCodebook);
    if (walk == Walk::Safe) {
        // Vorbis I has no time backends: 16-bit placeholders.
        walk = CheckEach(bits, 6, [](VorbisBitReader& reader) { return reader.Skip(16) ? Walk::Safe : Walk::Unreadable; });
    }
    if (walk == Walk::Safe)
        walk = CheckEach(bits, 6, CheckFloor);
    // An unreadable header also gives true, as does one too short to walk.
    return walk != Walk::Unsafe;
}

} // namespace quellar
