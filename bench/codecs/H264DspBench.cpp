// The H.264 reconstruction routines, generic set against the x86 set (the peer): the inverse
// transform add, each luma quarter position on 8x8 units, the chroma 8x8 routines and the CAVLC
// block decoder (the same routine in both sets).

#include "codecs/h264/H264BitReader.h"
#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Dsp.h"
#include "codecs/h264/H264Residual.h"
#include "codecs/h264/H264Transform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace quellar;

// The x86 table is built once, on the first call, and then shared by all benchmarks. The flag
// comes from range(0): 0 gives the generic set, 1 the x86 set.
const H264DspTable& TableFor(bool x86)
{
    static const H264DspTable x86Table = [] {
        H264DspTable table {};
        InitH264DspTable(table, 0, true);
        return table;
    }();
    return x86 ? x86Table : H264GenericDsp();
}

// The same seed gives the same bytes, so both sets work on identical input and runs can be
// compared. Only the low 8 bits of each random number are kept.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

void BM_H264AddIdct4x4(benchmark::State& state)
{
    const H264DspTable& dsp = TableFor(state.range(0));
    std::mt19937 random(1);
    std::vector<int16_t> coefficients(16 * 64);
    for (auto& c : coefficients)
        c = static_cast<int16_t>(std::uniform_int_distribution<int>(-600, 600)(random));
    std::vector<uint8_t> work = RandomBytes(16 * kH264WorkPitch, 2);
    for (auto _ : state) {
        // The low four bits of the block number choose a 4x4 tile of a 16x16 area: block 6 goes to
        // row 1, column 2, at 4 * pitch + 8. The 64 blocks cover the area four times, and since
        // the routine adds to what is there, results build up over the iterations.
        for (int block = 0; block < 64; ++block)
            dsp.addIdct4x4(coefficients.data() + 16 * block, work.data() + 4 * kH264WorkPitch * ((block >> 2) & 3) + 4 * (block & 3));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// range(0): x86 set; range(1): quarter position xFrac + 4 yFrac.
void BM_H264LumaMotion8x8(benchmark::State& state)
{
    const H264DspTable& dsp = TableFor(state.range(0));
    // The entries for 8x8 units start at 32, one for each quarter position. Position 6 is x 2, y 1
    // and uses entry 38.
    const int index = 32 + static_cast<int>(state.range(1));
    constexpr int kPitch = 128;
    const std::vector<uint8_t> source = RandomBytes(kPitch * 64, 3);
    std::vector<uint8_t> work(16 * kH264WorkPitch);
    for (auto _ : state) {
        for (int unit = 0; unit < 16; ++unit) {
            // Each unit starts at another place, so alignment varies. The start at row 8, column 8
            // leaves room for the filter taps before the block; the last unit starts at row 38,
            // column 53, well inside the 64 rows of 128 bytes.
            const uint8_t* from = source.data() + (8 + 2 * unit) * kPitch + 8 + 3 * unit;
            // The two low bits of the unit pick one of four 8x8 quarters of the work area, so unit
            // 3 lands 8 right and 8 down, and each quarter is written four times.
            dsp.lumaMotion[index](work.data() + 8 * (unit & 1) + 8 * kH264WorkPitch * ((unit >> 1) & 1), from, kPitch);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

// range(1): 0 writing, 1 averaging.
void BM_H264ChromaMotion8x8(benchmark::State& state)
{
    const H264DspTable& dsp = TableFor(state.range(0));
    // Entry 4 writes and entry 5 averages with what the work area already holds.
    const int index = 4 + static_cast<int>(state.range(1));
    constexpr int kPitch = 64;
    const std::vector<uint8_t> source = RandomBytes(kPitch * 48, 4);
    std::vector<uint8_t> work(16 * kH264WorkPitch);
    for (auto _ : state) {
        // Goes through all 64 fraction pairs, moving the source and the target along with them.
        // Fraction 45 reads from row 13, column 11 and writes at column 8.
        for (uint32_t fraction = 0; fraction < 64; ++fraction)
            dsp.chromaMotion[index](work.data() + (fraction & 8), source.data() + (fraction & 15) * kPitch + (fraction >> 2), kPitch, fraction);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// One block pattern repeated: in the nC 0 column TotalCoeff 5 with TrailingOnes 3 ("0000100"),
// three sign bits, levels -1 ("01") and -3 ("0011", suffix length 1), total_zeros 5 ("101") and
// the runs 0, 1, 2 and 0.
void BM_H264CavlcBlock(benchmark::State& state)
{
    const H264DspTable& dsp = TableFor(state.range(0));
    const char* pattern = "0000100" "010" "01" "0011" "101" "11" "10" "01" "1";
    std::vector<uint8_t> rbsp(4096 + kH264RbspSlack, 0);
    size_t bit = 0;
    int blocks = 0;
    // The pattern is 26 bits long. The loop ends after 1,260 blocks at bit 32,760, inside the
    // 32,768 bits of the 4,096 bytes, so the slack behind them stays zero.
    while (bit + 32 < 4096 * 8) {
        // Bits are stored from the top of each byte down: bit 4 of the stream sets 0x08 in byte 0.
        for (const char* p = pattern; *p; ++p, ++bit)
            if (*p == '1')
                rbsp[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        ++blocks;
    }
    const int32_t* scaleRow = kH264DequantTable[2].data();
    // The zero counts around the block are what select the nC 0 column for which the pattern is
    // written. Other values here would make the decoder read the same bits with another table.
    uint8_t cache[25] = {};
    int16_t block[16];
    const uint32_t code = kH264LumaCacheStride | kH264BlockFull | 4u << kH264BlockQpShift;
    for (auto _ : state) {
        H264BitReader reader;
        H264InitBitReader(reader, rbsp.data(), static_cast<int32_t>(bit), static_cast<uint32_t>(rbsp.size()));
        for (int i = 0; i < blocks; ++i)
            benchmark::DoNotOptimize(dsp.decodeBlock(reader, code, &cache[H264CacheIndex(0, 0, kH264LumaCacheStride)], block, scaleRow));
        // The reader must stop exactly where writing stopped. A wrong code length would shift
        // every later block, and the timing would then be for other work than intended.
        if (H264BitPosition(reader) != static_cast<int32_t>(bit)) {
            state.SkipWithError("the block pattern did not decode as written");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}

void BothSets(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "x86" })->Arg(0)->Arg(1);
}

// Position is the outer loop, so the generic and x86 results for one position stand next to each
// other; 16 positions give 32 runs.
void BothSetsByPosition(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "x86", "position" });
    for (int position = 0; position < 16; ++position)
        for (int x86 = 0; x86 < 2; ++x86)
            b->Args({ x86, position });
}

// Gives four runs, with the generic and the x86 set paired first for writing and then for
// averaging.
void BothSetsByAverage(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "x86", "average" });
    for (int average = 0; average < 2; ++average)
        for (int x86 = 0; x86 < 2; ++x86)
            b->Args({ x86, average });
}

BENCHMARK(BM_H264AddIdct4x4)->Apply(BothSets);
BENCHMARK(BM_H264LumaMotion8x8)->Apply(BothSetsByPosition);
BENCHMARK(BM_H264ChromaMotion8x8)->Apply(BothSetsByAverage);
BENCHMARK(BM_H264CavlcBlock)->Apply(BothSets);

} // namespace
