/*
 * Builds MPEG-4 test input by hand and loads recorded streams from the checkout. BitWriter
 * collects single bits into bytes, and WriteVol and WriteVop use it to emit headers from option
 * structs whose defaults agree with each other. LoadMpeg4Fixture joins three text and binary files
 * into packets with picture types. ScopedMpeg4Core ties a decoder core's Init and Release to a
 * scope.
 */
#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "tests/support/CheckoutPath.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::test {

// Writes bits most significant first, for hand-made headers.
class BitWriter {
public:
    // Fields wider than 32 bits get leading zeros.
    void Put(uint32_t value, int bits)
    {
        // Shifting a 32-bit value by 32 or more is undefined, so those positions are written as 0
        // without shifting.
        for (int i = bits - 1; i >= 0; --i)
            PutBit(i < 32 ? (value >> i) & 1 : 0);
    }

    // '0' and '1'; anything else (spaces) is ignored.
    void PutPattern(std::string_view pattern)
    {
        for (const char c : pattern) {
            if (c == '0' || c == '1')
                PutBit(c == '1' ? 1 : 0);
        }
    }

    // A new zero byte is appended just when the count reaches a byte boundary, so bytes_ has no
    // spare byte and unused low bits stay 0. Bit number 10, for example, sets 0x80 >> 2 = 0x20 in
    // the second byte.
    void PutBit(uint32_t bit)
    {
        if (bitCount_ % 8 == 0)
            bytes_.push_back(0);
        if (bit != 0)
            bytes_.back() |= uint8_t(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }

    void AlignWithZeros()
    {
        while (bitCount_ % 8 != 0)
            PutBit(0);
    }

    // MPEG-4 stuffing: a 0, then ones up to the byte boundary (a whole 0x7F when aligned).
    void Stuff()
    {
        // The 0 is written before alignment is tested: three bits into a byte this adds 01111, and
        // one bit before the boundary it adds a lone 0.
        PutBit(0);
        while (bitCount_ % 8 != 0)
            PutBit(1);
    }

    void StartCode(uint8_t code)
    {
        // Start codes are byte aligned, so leftover bits of a header without stuffing are padded
        // first.
        AlignWithZeros();
        Put(0x000001, 24);
        Put(code, 8);
    }

    void PutBytes(std::string_view text)
    {
        for (const char c : text)
            Put(uint8_t(c), 8);
    }

    size_t BitCount() const { return bitCount_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

struct VolOptions {
    int32_t width = 176;
    int32_t height = 144;
    uint32_t resolution = 25;
    uint32_t verid = 0; // 0: no object layer identifier
    uint32_t chromaFormat = 1;
    uint32_t interlaced = 0;
    uint32_t obmcDisable = 1;
    uint32_t quantType = 0;
    // Written only when verid is above 1; otherwise setting it has no effect on the stream.
    uint32_t quarterSample = 0;
    uint32_t complexityEstimationDisable = 1;
    uint32_t resyncMarkerDisable = 0;
    uint32_t dataPartitioned = 0;
};

inline void WriteVol(BitWriter& w, const VolOptions& o)
{
    w.StartCode(0x20);
    w.Put(0, 1);  // random_accessible_vol
    w.Put(1, 8);  // simple object
    w.Put(o.verid != 0 ? 1 : 0, 1);
    if (o.verid != 0) {
        w.Put(o.verid, 4);
        w.Put(1, 3);
    }
    w.Put(1, 4);  // square pixels
    w.Put(1, 1);  // vol_control_parameters
    w.Put(o.chromaFormat, 2);
    w.Put(1, 1);  // low_delay
    w.Put(0, 1);  // no vbv parameters
    w.Put(0, 2);  // rectangular
    w.Put(1, 1);
    // The width of the VOP time increment follows from this value: with 25 ticks the increments 0
    // to 24 need 5 bits, which is the default of VopOptions::timeBits. Change both together.
    w.Put(o.resolution, 16);
    w.Put(1, 1);
    w.Put(0, 1);  // fixed_vop_rate
    w.Put(1, 1);
    w.Put(uint32_t(o.width), 13);
    w.Put(1, 1);
    w.Put(uint32_t(o.height), 13);
    w.Put(1, 1);
    w.Put(o.interlaced, 1);
    w.Put(o.obmcDisable, 1);
    // sprite_enable grows from one bit to two after the first object layer version, so a wrong
    // width here would shift the fields behind it.
    w.Put(0, o.verid > 1 ? 2 : 1); // sprite_enable
    w.Put(0, 1);  // not_8_bit
    w.Put(o.quantType, 1);
    if (o.quantType != 0) {
        w.Put(0, 1); // default matrices
        w.Put(0, 1);
    }
    if (o.verid > 1)
        w.Put(o.quarterSample, 1);
    w.Put(o.complexityEstimationDisable, 1);
    if (o.complexityEstimationDisable == 0) {
        w.Put(0, 2);     // estimation_method 0
        w.PutPattern("1 1 1 1 1 1"); // every estimate disabled, marker in the middle
        w.Put(1, 1);
    }
    w.Put(o.resyncMarkerDisable, 1);
    w.Put(o.dataPartitioned, 1);
    if (o.verid > 1)
        w.Put(0, 2); // newpred, reduced resolution
    w.Put(0, 1);     // scalability
    w.Stuff();
}

struct VopOptions {
    uint32_t codingType = 0;
    uint32_t timeBits = 5;
    uint32_t coded = 1;
    uint32_t quant = 4;
    uint32_t fcodeForward = 1;
    uint32_t fcodeBackward = 1;
};

// Ends without stuffing or alignment, so macroblock bits can be appended directly. An uncoded
// picture stops after its coded bit, and the fcode fields appear only for the picture types that
// use them: forward for P and B, backward for B.
inline void WriteVop(BitWriter& w, const VopOptions& o)
{
    w.StartCode(0xB6);
    w.Put(o.codingType, 2);
    w.Put(0, 1);   // modulo_time_base
    w.Put(1, 1);
    w.Put(3, int(o.timeBits));
    w.Put(1, 1);
    w.Put(o.coded, 1);
    if (o.coded == 0)
        return;
    if (o.codingType == 1)
        w.Put(0, 1); // rounding
    w.Put(0, 3);     // intra_dc_vlc_thr
    w.Put(o.quant, 5);
    if (o.codingType != 0)
        w.Put(o.fcodeForward, 3);
    if (o.codingType == 2)
        w.Put(o.fcodeBackward, 3);
}

// A stream of the committed fixtures: its bytes cut into packets, with ffprobe's picture type of each
// packet in decode order.
struct Mpeg4Fixture {
    std::vector<uint8_t> bytes;
    // Runs parallel to types: packets[i] has type types[i], which is -1 when its type is not
    // known.
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int32_t> types; // 0 I, 1 P, 2 B
};

inline std::string ReadText(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A committed fixture file: the name with its extension.
inline std::string Mpeg4FixturePath(const std::string& file)
{
    return quellar::testing::CheckoutPath("tests/codecs/fixtures/mpeg4/" + file).string();
}

// Reads name.bin (the stream), name.frames (lines of position,type) and name.packets (lines of
// size,position). The position is only the key that joins a packet to its type; the bytes are cut
// by adding up the sizes from the start of the stream.
inline Mpeg4Fixture LoadMpeg4Fixture(const std::string& name)
{
    const std::string base = Mpeg4FixturePath(name);
    Mpeg4Fixture fixture;
    const std::string bin = ReadText(base + ".bin");
    fixture.bytes.assign(bin.begin(), bin.end());

    std::map<long, int32_t> typeAtPosition;
    std::istringstream frames(ReadText(base + ".frames"));
    std::string line;
    while (std::getline(frames, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // If the comma ends the line, this reads the string's terminating null and the type
        // becomes -1.
        const char type = line[comma + 1];
        typeAtPosition[std::stol(line.substr(0, comma))] = type == 'I' ? 0 : type == 'P' ? 1 : type == 'B' ? 2 : -1;
    }
    std::istringstream packets(ReadText(base + ".packets"));
    size_t offset = 0;
    while (std::getline(packets, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const size_t size = std::stoul(line.substr(0, comma));
        const long position = std::stol(line.substr(comma + 1));
        // A size that reaches past the stream ends the list, keeping the packets cut so far.
        if (offset + size > fixture.bytes.size())
            break;
        fixture.packets.emplace_back(fixture.bytes.begin() + long(offset), fixture.bytes.begin() + long(offset + size));
        fixture.types.push_back(typeAtPosition.count(position) != 0 ? typeAtPosition[position] : -1);
        offset += size;
    }
    return fixture;
}

inline uint32_t FourccOf(std::string_view text)
{
    // The first character goes into the lowest byte: "XVID" gives 0x44495658. Casting to uint8_t
    // first stops a negative char from spreading its sign bits. The text needs at least four
    // characters.
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16
        | uint32_t(uint8_t(text[3])) << 24;
}

// A core that is released when the test ends.
struct ScopedMpeg4Core {
    Mpeg4DecoderCore core;
    ScopedMpeg4Core(int32_t width = 0, int32_t height = 0) { Mpeg4DecoderCore::Init(core, width, height, 0); }
    ~ScopedMpeg4Core() { Mpeg4DecoderCore::Release(core); }
    // Copying is ruled out so that one Init is matched by one Release.
    ScopedMpeg4Core(const ScopedMpeg4Core&) = delete;
    ScopedMpeg4Core& operator=(const ScopedMpeg4Core&) = delete;
};

} // namespace quellar::test
