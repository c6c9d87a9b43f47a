/*
 * Produces reference data for the codec tests from two libraries: Tremor decodes a whole Ogg
 * Vorbis file held in memory, pulling its bytes through a read callback that moves a cursor over
 * the vector, and zlib expands compressed data into a buffer that grows until it fits. Trouble is
 * reported through non-fatal gtest expectations.
 */
#include "tests/codecs/VorbisTestSupport.h"

#include "media/types/FormatBlocks.h"

#include <gtest/gtest.h>
#include <tremor/ivorbisfile.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace quellar::testing {

namespace {

struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

size_t ReadMemory(void* destination, size_t size, size_t count, void* source)
{
    auto* file = static_cast<MemoryFile*>(source);
    // Clamped to the bytes left, so a read at the end copies nothing and returns 0, which the
    // library takes as end of file.
    const size_t bytes = std::min(size * count, file->bytes->size() - file->at);
    std::memcpy(destination, file->bytes->data() + file->at, bytes);
    file->at += bytes;
    return size ? bytes / size : 0;
}

} // namespace

std::vector<int16_t> TremorFileSamples(const std::vector<uint8_t>& file)
{
    MemoryFile source {&file, 0};
    OggVorbis_File vorbis;
    // Without a seek callback the library treats the source as a forward-only stream.
    const ov_callbacks callbacks {ReadMemory, nullptr, nullptr, nullptr};
    std::vector<int16_t> samples;
    EXPECT_EQ(ov_open_callbacks(&source, &vorbis, nullptr, 0, callbacks), 0);
    char buffer[4096];
    int section = 0;
    long read = 0;
    while ((read = ov_read(&vorbis, buffer, sizeof buffer, &section)) > 0) {
        const auto* first = reinterpret_cast<const int16_t*>(buffer);
        // ov_read returns bytes, so 4096 of them are 2048 samples.
        samples.insert(samples.end(), first, first + read / 2);
    }
    ov_clear(&vorbis);
    return samples;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& compressed)
{
    // The added 1024 keeps the buffer non-empty for empty input, so that doubling it makes
    // progress.
    std::vector<uint8_t> out(compressed.size() * 4 + 1024);
    for (;;) {
        uLongf size = static_cast<uLongf>(out.size());
        const int result = uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size()));
        if (result == Z_OK) {
            out.resize(size);
            return out;
        }
        EXPECT_EQ(result, Z_BUF_ERROR);
        if (result != Z_BUF_ERROR)
            return {};
        out.resize(out.size() * 2);
    }
}

} // namespace quellar::testing
