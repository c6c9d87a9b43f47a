// Reading a 100 MiB deflated member through ZipFS, in 4 KiB reads and in one whole-member read,
// against zlib's own raw inflate of the same compressed bytes in one call (the bound). The
// archive is made by Info-ZIP's zip.

#include "bench/support/BenchServices.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "services/url/UrlText.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// 104,857,600 bytes, which must stay within int32_t because the whole-member case passes it as its
// piece size.
constexpr size_t kMemberBytes = 100u << 20;

// What the cases need from the setup: the archive's path for ZipFS and the member's bare deflate
// bytes for zlib. Only when ok is true are both filled in.
struct BenchArchive {
    std::string path;
    std::string compressed;
    bool ok = false;
};

// Text-like data that deflates about 4 to 1, zipped into a temporary folder removed at exit.
const BenchArchive& Archive()
{
    // Built once for the process, so a failure is remembered too and every later case skips
    // without trying again.
    static const BenchArchive archive = [] {
        BenchArchive made;
        char pattern[] = "/tmp/quellar-zipbench-XXXXXX";
        if (!mkdtemp(pattern))
            return made;
        // Static because the exit handler below is a plain function and cannot capture it. It is
        // constructed before the handler is registered, so the handler runs before the string is
        // destroyed.
        static const std::string folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
        std::string data;
        data.reserve(kMemberBytes);
        uint32_t state = 12345;
        static const char* const words[] = { "channel ", "programme ", "stream ", "video ", "audio ", "menu ", "\n" };
        while (data.size() < kMemberBytes) {
            // Unsigned arithmetic wraps at 32 bits, so the fixed seed gives the same text on every
            // run. The word is chosen from the upper bits because the low bits of such a generator
            // repeat quickly.
            state = state * 1103515245u + 12345u;
            data += words[(state >> 16) % 7];
            if ((state >> 8) % 5 == 0)
                data += std::to_string(state % 100000);
        }
        // The last word or number can run past the end, so the text is cut to the exact size that
        // the read checks expect.
        data.resize(kMemberBytes);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // zip reads it.
        std::ofstream(folder + "/member.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        // Running zip inside the folder stores the member under its bare name, which is how the
        // url asks for it later.
        if (std::system(("cd '" + folder + "' && zip -q -X -6 bench.zip member.bin").c_str()) != 0)
            return made;
        made.path = folder + "/bench.zip";
        std::ifstream in(made.path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The casts to uint8_t keep bytes above 127 from turning negative. Bytes 10 27 in hex give
        // 0x2710, or 10000.
        const auto le16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
        const auto le32 = [&](size_t at) { return static_cast<uint32_t>(le16(at) | le16(at + 2) << 16); };
        // The data follows a local header of 30 fixed bytes, the name and the extra field, whose
        // lengths stand at offsets 26 and 28. For the ten letters of member.bin and no extra field
        // it starts at byte 40.
        const size_t start = 30 + le16(26) + le16(28);
        made.compressed = bytes.substr(start, le32(18));
        // substr stops at the end of the file, so a truncated archive yields fewer bytes than the
        // header's size at offset 18 and leaves ok false.
        made.ok = made.compressed.size() == le32(18);
        return made;
    }();
    return archive;
}

void ReadThroughZipFS(benchmark::State& state, int32_t piece)
{
    EnsureBenchServices();
    const BenchArchive& archive = Archive();
    if (!archive.ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    const auto files = Create<FileSystemInterface>();
    const UStringPtr url = MakeUString(DecodeCodePage0(archive.path + "::member.bin"));
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (auto _ : state) {
        // Declared inside the loop, so each pass opens the member afresh, reads from its start and
        // is timed with the opening and the release.
        QuellarPtr<ReadStreamInterface> member;
        files->Open(member, url.get(), 0);
        int64_t total = 0;
        int32_t count = 0;
        // A non-zero result ends the loop and that call's count is not added. In 4096-byte pieces
        // a full pass takes at least 25,600 reads; a member that did not open leaves the total at
        // 0 and is reported below.
        while (member && member->Read(buffer.data(), piece, &count) == 0)
            total += count;
        if (total != static_cast<int64_t>(kMemberBytes))
            state.SkipWithError("member not read whole");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMemberBytes));
}

void BM_ZipFSRead4KiB_Ours(benchmark::State& state)
{
    ReadThroughZipFS(state, 4096);
}
BENCHMARK(BM_ZipFSRead4KiB_Ours)->Unit(benchmark::kMillisecond);

void BM_ZipFSReadWhole_Ours(benchmark::State& state)
{
    ReadThroughZipFS(state, static_cast<int32_t>(kMemberBytes));
}
BENCHMARK(BM_ZipFSReadWhole_Ours)->Unit(benchmark::kMillisecond);

// The peer of both: zlib inflating the same compressed bytes in one call.
void ZlibRawInflate(benchmark::State& state)
{
    const BenchArchive& archive = Archive();
    if (!archive.ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    std::vector<Bytef> output(kMemberBytes);
    for (auto _ : state) {
        z_stream stream {};
        // Negative window bits select raw deflate, since a zip member carries no zlib or gzip
        // header.
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.compressed.data()));
        stream.avail_in = static_cast<uInt>(archive.compressed.size());
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        // With Z_FINISH and room for the whole member, one call has to reach the end of the
        // stream; the size check also catches a stream that ends early.
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END || stream.total_out != kMemberBytes)
            state.SkipWithError("zlib did not inflate the member");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMemberBytes));
}
// One function is registered under two names, so that each ZipFS case has a peer with a matching
// name.
BENCHMARK(ZlibRawInflate)->Name("BM_ZipFSRead4KiB_Peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibRawInflate)->Name("BM_ZipFSReadWhole_Peer")->Unit(benchmark::kMillisecond);

} // namespace
