/*
 * Compares text decoding and buffer growth with their usual library counterparts. The first pair
 * turns the same UTF-8 document into UTF-16, once with a StreamToString reader over a data buffer
 * and once with iconv. The second pair appends 16 MB in small pieces to a data buffer and to a
 * std::vector. Document() builds its text once, before the timed loops, and both decoders share
 * it.
 */
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/text/TextStreamInterfaces.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>
#include <vector>

using namespace quellar;

namespace {

// About 4 MB of mixed text: mostly ASCII, with two- and three-byte characters.
const std::string& Document()
{
    static const std::string document = [] {
        std::string text;
        // Whole lines are appended until the text reaches 4,194,304 bytes, so it ends slightly
        // above that and never in the middle of a multi-byte character.
        while (text.size() < (4u << 20))
            text += "<item name=\"caf\xC3\xA9\">Programme \xE2\x82\xAC 12, \xC3\xBC\xC3\xB6 and more text</item>\n";
        return text;
    }();
    return document;
}

} // namespace

// ReadText(-1, -1) of the whole document from a data buffer.
static void BM_StreamToStringReadUtf8(benchmark::State& state)
{
    EnsureBenchServices();
    const std::string& document = Document();
    auto buffer = Create<DataBufferInterface>();
    buffer->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    auto seeker = QueryAs<SeekableStreamInterface>(buffer);
    for (auto _ : state) {
        // The buffer is filled once and serves all iterations, so its position has to go back to
        // the start before each read.
        seeker->Seek(0);
        auto reader = Create<StreamToStringInterface>();
        QueryAs<StreamSourceInterface>(reader)->SetSource(buffer.get());
        // 65001 is the Windows code page number of UTF-8.
        reader->SetCodePage(65001);
        UStringPtr text;
        reader->ReadText(text, -1, -1);
        benchmark::DoNotOptimize(text.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}
BENCHMARK(BM_StreamToStringReadUtf8)->Unit(benchmark::kMillisecond);

// The peer: glibc iconv converting the same bytes to UTF-16LE.
static void BM_IconvUtf8ToUtf16(benchmark::State& state)
{
    const std::string& document = Document();
    // UTF-16 needs at most two bytes for each byte of UTF-8: ASCII grows from 1 to 2, while the
    // three-byte euro sign shrinks to 2. The output therefore cannot run out of room.
    std::vector<char> output(document.size() * 2 + 16);
    for (auto _ : state) {
        // Opened inside the loop because the other side also creates its reader in every
        // iteration.
        iconv_t conversion = iconv_open("UTF-16LE", "UTF-8");
        // iconv takes a non-const pointer but does not write to the input. It advances both
        // pointers and both counts, so they are set afresh for each run.
        char* in = const_cast<char*>(document.data());
        size_t inLeft = document.size();
        char* out = output.data();
        size_t outLeft = output.size();
        iconv(conversion, &in, &inLeft, &out, &outLeft);
        iconv_close(conversion);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.size()));
}
BENCHMARK(BM_IconvUtf8ToUtf16)->Unit(benchmark::kMillisecond);

constexpr int32_t kPiece = 4'096;
constexpr int32_t kTotal = 16 << 20;

// Write in 4 KB pieces up to 16 MB into a new data buffer.
static void BM_DataBufferWrite(benchmark::State& state)
{
    EnsureBenchServices();
    const std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        // A new buffer in each iteration makes its growth part of the measurement; 4096 writes of
        // 4 KB fill it to 16 MB.
        auto buffer = Create<DataBufferInterface>();
        auto writer = QueryAs<WriteStreamInterface>(buffer);
        for (int32_t written = 0; written < kTotal; written += kPiece)
            writer->Write(piece.data(), kPiece);
        benchmark::DoNotOptimize(buffer->GetData());
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kTotal });
}
BENCHMARK(BM_DataBufferWrite)->Unit(benchmark::kMillisecond);

// The peer: std::vector<uint8_t>::insert at the end.
static void BM_VectorInsert(benchmark::State& state)
{
    const std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        // Nothing is reserved, so the vector pays for its reallocations just as the buffer pays
        // for its own growth.
        std::vector<uint8_t> bytes;
        for (int32_t written = 0; written < kTotal; written += kPiece)
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t { kTotal });
}
BENCHMARK(BM_VectorInsert)->Unit(benchmark::kMillisecond);
