/*
 * Times the unpacking of one gzip body in two ways: through ZLibInterface, which hands back a new
 * output buffer on each pass, and through a bare zlib loop. Both cases share a body built on first
 * use, so whichever runs first makes it, before its timed loop starts. Each reports throughput in
 * unpacked bytes, so the two figures compare directly.
 */
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "services/zlib/ZLibInterface.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace quellar;

namespace {

constexpr size_t kBodyBytes = 16u << 20;

// A 16 MB body of text-like bytes as gzip, compressed once for the whole run.
const std::vector<uint8_t>& GzipBody()
{
    static const std::vector<uint8_t> body = [] {
        std::mt19937 random(3);
        std::vector<uint8_t> plain(kBodyBytes);
        // Each 80-byte row is 50 copies of one letter, then 30 random characters with codes 32 to
        // 95. Index 165 is place 5 of row 2 and gets 'c'; index 215 is place 55 and gets a random
        // one.
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<uint8_t>(i % 80 < 50 ? 'a' + (i / 80) % 26 : ' ' + random() % 64);
        z_stream stream {};
        deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // Asked after deflateInit2, so the bound allows for the gzip wrapper and one Z_FINISH call
        // has room to complete.
        std::vector<uint8_t> packed(deflateBound(&stream, plain.size()));
        stream.next_in = plain.data();
        stream.avail_in = static_cast<uInt>(plain.size());
        stream.next_out = packed.data();
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        packed.resize(stream.total_out);
        deflateEnd(&stream);
        return packed;
    }();
    return body;
}

void BM_InflateStreamGzip_Ours(benchmark::State& state)
{
    EnsureBenchServices();
    const auto& body = GzipBody();
    const auto zlib = Create<ZLibInterface>();
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(body.data(), static_cast<int32_t>(body.size()));
    for (auto _ : state) {
        QuellarPtr<DataBufferInterface> out;
        zlib->InflateStream(out, source.get(), ZLibInterface::kModeGzip);
        benchmark::DoNotOptimize(out->GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_InflateStreamGzip_Ours)->Unit(benchmark::kMillisecond);

// The peer: zlib's own loop into one preallocated buffer.
void BM_InflateStreamGzip_Peer(benchmark::State& state)
{
    const auto& body = GzipBody();
    std::vector<uint8_t> out(kBodyBytes);
    for (auto _ : state) {
        z_stream stream {};
        inflateInit2(&stream, 31);
        stream.next_in = const_cast<Bytef*>(body.data());
        stream.avail_in = static_cast<uInt>(body.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        int code = Z_OK;
        // Z_OK means progress with more to come; Z_STREAM_END or any error ends the loop.
        while (code == Z_OK)
            code = inflate(&stream, Z_NO_FLUSH);
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_InflateStreamGzip_Peer)->Unit(benchmark::kMillisecond);

} // namespace
