// Blocks per second of the MPEG-4 core's texture routines, on blocks taken from the intra pictures of
// the committed fixtures.

#include "codecs/mpeg4/Mpeg4Idct.h"
#include "tests/codecs/Mpeg4IntraPictures.h"
#include "tests/codecs/Mpeg4TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace quellar {
namespace {

// The three parts belong together: the bit positions in the blocks refer to this picture, and the
// stream state is what the core held after decoding it. No blocks means the fixture could not be
// loaded or decoded.
struct FixtureBlocks {
    std::vector<uint8_t> picture;
    std::vector<test::RecordedBlock> blocks;
    Mpeg4StreamState stream;
};

// Decodes only the first packet of the fixture and records its intra blocks. Each failure returns
// early with an empty block list, which the benchmarks test for.
FixtureBlocks Collect(const char* name, const char* fourcc)
{
    FixtureBlocks result;
    const auto fixture = test::LoadMpeg4Fixture(name);
    if (fixture.packets.empty())
        return result;
    result.picture = fixture.packets[0];
    test::ScopedMpeg4Core scoped(0, 0);
    Mpeg4DecoderCore& core = scoped.core;
    if (OpenMpeg4Core(core, result.picture.data(), int32_t(result.picture.size()), test::FourccOf(fourcc)) != 0)
        return result;
    int32_t length = int32_t(result.picture.size());
    if (DecodeMpeg4Frame(core, result.picture.data(), &length, 0) != 0)
        return result;
    result.blocks = test::CollectIntraBlocks(core);
    // Copied before the scoped core goes away, so that RunBlockDecoder can decode the blocks again
    // under the same stream settings.
    result.stream = core.stream;
    return result;
}

// Decoded once, on first use, and shared; the two functions below do the same for their fixtures.
// This keeps fixture decoding out of the timed loops.
const FixtureBlocks& Mpeg4Blocks()
{
    static const FixtureBlocks blocks = Collect("m4v_g1", "MP4V");
    return blocks;
}

const FixtureBlocks& MpegQuantBlocks()
{
    static const FixtureBlocks blocks = Collect("m4v_mpegquant", "MP4V");
    return blocks;
}

const FixtureBlocks& ShortHeaderBlocks()
{
    static const FixtureBlocks blocks = Collect("h263_ps300", "H263");
    return blocks;
}

// The fixture blocks reshaped: as decoded, with only column 0 (every row a DC row after the column
// pass), or with columns 4-7 cleared (the four-column form).
enum class Shape { AsDecoded, DcRows, Left4 };

// Joins the MPEG-4 and short-header blocks in a copy, so the shared fixtures stay as they were.
// The remainder i % 8 is the column: coefficient 13 is in column 5 and is cleared in both reduced
// shapes, while coefficient 8 is in column 0 and is kept in both.
std::vector<test::RecordedBlock> Shaped(Shape shape)
{
    std::vector<test::RecordedBlock> blocks = Mpeg4Blocks().blocks;
    const auto& more = ShortHeaderBlocks().blocks;
    blocks.insert(blocks.end(), more.begin(), more.end());
    for (auto& block : blocks) {
        for (int i = 0; i < 64; ++i) {
            if ((shape == Shape::DcRows && i % 8 != 0) || (shape == Shape::Left4 && i % 8 >= 4))
                block.coefficients[i] = 0;
        }
    }
    return blocks;
}

// Both choices are made at compile time, so the loop carries no branch for them. Left4 belongs
// with Shape::Left4, because the four-column form relies on columns 4-7 being zero.
template <Shape S, bool Left4>
void BM_Mpeg4Idct(benchmark::State& state)
{
    const auto blocks = Shaped(S);
    if (blocks.empty()) {
        state.SkipWithError("no fixture blocks");
        return;
    }
    alignas(16) int16_t work[64];
    alignas(16) uint8_t prediction[64];
    std::memset(prediction, 128, sizeof(prediction));
    // Eight rows at a stride of 32 bytes, matching the stride passed to both transforms.
    uint8_t destination[8 * 32];
    for (auto _ : state) {
        for (const auto& block : blocks) {
            // The transform gets a working copy, so the recorded block is the same in every
            // iteration. This copy is part of the measured time in all three variants.
            std::memcpy(work, block.coefficients, sizeof(work));
            if constexpr (Left4)
                InverseDct8x8Left4(work, destination, 32, prediction);
            else
                InverseDct8x8(work, destination, 32, prediction);
            benchmark::DoNotOptimize(destination);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
}
BENCHMARK(BM_Mpeg4Idct<Shape::AsDecoded, false>)->Name("Mpeg4InverseDct8x8/full");
BENCHMARK(BM_Mpeg4Idct<Shape::DcRows, false>)->Name("Mpeg4InverseDct8x8/dc_rows");
BENCHMARK(BM_Mpeg4Idct<Shape::Left4, true>)->Name("Mpeg4InverseDct8x8Left4");

// Decodes every recorded block again straight from the picture's bits, jumping to each position
// instead of parsing the picture. The source has to come from a fixture whose blocks suit the
// given decoder.
void RunBlockDecoder(benchmark::State& state, const FixtureBlocks& source, Mpeg4BlockDecoder decoder)
{
    if (source.blocks.empty()) {
        state.SkipWithError("no fixture blocks");
        return;
    }
    Mpeg4DecoderCore core;
    Mpeg4DecoderCore::Init(core, 0, 0, 0);
    // The decoder runs outside a picture here, so the settings it would find from the headers are
    // put in place from the fixture.
    core.stream = source.stream;
    const uint8_t* data = source.picture.data();
    const int32_t length = int32_t(source.picture.size());
    alignas(16) int16_t block[64];
    for (auto _ : state) {
        for (const auto& recorded : source.blocks) {
            // Splits the position into whole bytes and leftover bits: bit 1,003 starts the reader
            // at byte 125 and skips 3 bits. The length shrinks by the same 125 bytes, so the
            // reader's end stays the picture's end.
            const int32_t byte = int32_t(recorded.bitPosition / 8);
            core.reader.Init(data + byte, length - byte);
            core.reader.Skip(int(recorded.bitPosition % 8));
            // Decoding starts at firstIndex, which can lie past the first coefficient, so that one
            // is supplied from the recording.
            block[0] = recorded.coefficients[0];
            benchmark::DoNotOptimize(decoder(core, recorded.intraTable ? kIntraTcoefTable : kInterTcoefTable,
                kScanTables[ScanZigzag], recorded.firstIndex, block, recorded.quantiser));
            benchmark::DoNotOptimize(block);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(source.blocks.size()));
}

void BM_Mpeg4DecodeH263QuantBlock(benchmark::State& state)
{
    RunBlockDecoder(state, Mpeg4Blocks(), DecodeH263QuantBlock);
}
BENCHMARK(BM_Mpeg4DecodeH263QuantBlock);

// Uses its own fixture, since this decoder needs blocks coded with the MPEG quantiser.
void BM_Mpeg4DecodeMpegQuantBlock(benchmark::State& state)
{
    RunBlockDecoder(state, MpegQuantBlocks(), DecodeMpegQuantBlock);
}
BENCHMARK(BM_Mpeg4DecodeMpegQuantBlock);

void BM_Mpeg4DecodeShortHeaderBlock(benchmark::State& state)
{
    RunBlockDecoder(state, ShortHeaderBlocks(), DecodeShortHeaderBlock);
}
BENCHMARK(BM_Mpeg4DecodeShortHeaderBlock);

} // namespace
} // namespace quellar
