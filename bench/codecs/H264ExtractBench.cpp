// NAL extraction with emulation-prevention removal, in MB/s of stream, against memcpy of the same
// bytes. The input is a 640x480, 500-frame baseline stream that tools/make-codec-fixtures.sh makes
// into the build folder on first use.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264StreamUtils.h"
#include "tests/support/CheckoutPath.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quellar;
using Bytes = std::vector<uint8_t>;

// Read on the first call and kept for the whole process. A failure is kept too: the stream stays
// empty and the script is not tried again.
const Bytes& AnnexBStream()
{
    static const Bytes stream = [] {
        // Two levels up from the running program is taken as the build folder, so the program has
        // to lie one folder below it.
        const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
        const std::filesystem::path file = build / "codecs-bench" / "h264-640x480.h264";
        if (!std::filesystem::exists(file)) {
            const std::string command =
                testing::CheckoutPath("tools/make-codec-fixtures.sh").string() + " bench '" + build.string() + "'";
            if (std::system(command.c_str()) != 0)
                return Bytes();
        }
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return stream;
}

// The same units behind 4-byte lengths, as one "AVC1" block.
const Bytes& LengthPrefixedStream()
{
    static const Bytes stream = [] {
        const Bytes& annexB = AnnexBStream();
        Bytes out;
        const uint8_t* data = annexB.data();
        uint32_t left = static_cast<uint32_t>(annexB.size());
        uint32_t at = H264StartCodeScan(data, left);
        // The scan gives the distance to the next start code, and the rest of the data when there
        // is none, so the last unit runs to the end. An empty stream never enters the loop.
        while (at < left) {
            // Skipping zeros up to the 01 handles start codes of three and four bytes alike.
            while (data[at] == 0)
                ++at;
            ++at; // the 01 of the start code
            const uint32_t length = H264StartCodeScan(data + at, left - at);
            // The length is written with its highest byte first: 300 becomes 00 00 01 2C.
            out.insert(out.end(), { uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length) });
            out.insert(out.end(), data + at, data + at + length);
            at += length;
        }
        return out;
    }();
    return stream;
}

// Lets a unique_ptr own the core, so that it is destroyed on every way out of Extract.
struct CoreDeleter {
    void operator()(H264DecoderCore* core) const { H264DestroyDecoder(core); }
};

// Pushes the whole stream through one core in each iteration, using the extractor that fits the
// stream's framing. The core is created before timing and reused.
void Extract(benchmark::State& state, const Bytes& stream, bool annexB)
{
    if (stream.empty()) {
        state.SkipWithError("no input stream");
        return;
    }
    std::unique_ptr<H264DecoderCore, CoreDeleter> core(H264CreateDecoder(0));
    int64_t units = 0;
    for (auto _ : state) {
        H264SetInput(core.get(), stream.data(), static_cast<uint32_t>(stream.size()));
        for (;;) {
            const H264UnitStatus status = annexB ? H264ExtractNalAnnexB(core.get()) : H264ExtractNalLengthPrefixed(core.get());
            if (status == H264UnitStatus::None || status == H264UnitStatus::Forbidden)
                break;
            // The extractor leaves the input position alone, so the caller moves past the unit it
            // was given. Without this step the next call would start at the same place.
            core->inputPos += core->unitBytes;
            ++units;
        }
        benchmark::DoNotOptimize(core->rbsp[0]);
        // An empty block drops the last unit, which waits for a closing start code.
        H264SetInput(core.get(), stream.data(), 0);
        H264ExtractNalAnnexB(core.get());
    }
    // Counts the stream as stored, including start codes or length fields, so the rate is per
    // input byte and not per extracted byte.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    // Units for each pass: 1,500 units over 3 iterations show as 500. The two framings can be
    // checked against each other with it.
    state.counters["units"] = benchmark::Counter(static_cast<double>(units) / static_cast<double>(state.iterations()));
}

void BM_H264ExtractAnnexB(benchmark::State& state)
{
    Extract(state, AnnexBStream(), true);
}

// The converted stream is built while the argument is evaluated, before the timed loop starts.
void BM_H264ExtractAvc1(benchmark::State& state)
{
    Extract(state, LengthPrefixedStream(), false);
}

// The target is allocated before timing, so only the copy is measured. The two barriers keep the
// compiler from dropping copies whose result is not read.
void BM_H264ExtractPeerMemcpy(benchmark::State& state)
{
    const Bytes& stream = AnnexBStream();
    Bytes copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

BENCHMARK(BM_H264ExtractAnnexB);
BENCHMARK(BM_H264ExtractAvc1);
BENCHMARK(BM_H264ExtractPeerMemcpy);

} // namespace
