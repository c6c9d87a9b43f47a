/*
 * Reads one 64 MB temporary file from start to end, through the FileSystem service and through
 * plain pread, to show what the service's layers cost. The file is written when a benchmark first
 * asks for its path, outside the timed loop, and is then shared by both. Each iteration opens the
 * file anew, reads it in equal blocks and checks the total, so a failed open or an early end shows
 * up as an error instead of a fast result.
 */
#include "bench/support/BenchServices.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "services/url/UrlText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quellar;

namespace {

constexpr size_t kFileBytes = 64u << 20;
constexpr size_t kBlockBytes = 64u << 10;

// A 64 MB file in the temporary folder, removed at exit.
const std::string& BenchFile()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/quellar-bench-XXXXXX";
        // mkstemp replaces the X characters in place, so the pattern has to be a writable array,
        // and the name is copied from it only afterwards.
        const int fd = mkstemp(pattern);
        std::vector<char> block(kBlockBytes);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        // 1024 blocks of 64 KB make up the file. A failed write leaves it short, which the
        // benchmarks then report as a short read.
        for (size_t written = 0; fd >= 0 && written < kFileBytes; written += block.size()) {
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        if (fd >= 0)
            close(fd);
        std::string name(pattern);
        // The exit handler takes a plain function pointer, so its lambda cannot capture and needs
        // a static. As this string is built before the handler is registered, it is destroyed only
        // after the handler has run.
        static const std::string removed = name;
        std::atexit([] { unlink(removed.c_str()); });
        return name;
    }();
    return path;
}

} // namespace

// FileSystem::Open of the file, then Read in 64 KB blocks to the end.
static void BM_FileSystemReadWholeFile(benchmark::State& state)
{
    EnsureBenchServices();
    const UStringPtr url = MakeUString(DecodeCodePage0(BenchFile()));
    auto fs = Create<FileSystemInterface>();
    std::vector<char> buffer(kBlockBytes);
    for (auto _ : state) {
        QuellarPtr<ReadStreamInterface> stream;
        fs->Open(stream, url.get(), 0);
        int64_t total = 0;
        int32_t count = 0;
        // Any result other than 0 ends the loop, the end of the file included, and the count of
        // that last call is not added.
        while (stream && stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()), &count) == 0)
            total += count;
        if (total != static_cast<int64_t>(kFileBytes))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_FileSystemReadWholeFile)->Unit(benchmark::kMillisecond);

// The peer: open and pread in 64 KB blocks.
static void BM_PreadWholeFile(benchmark::State& state)
{
    const std::string& path = BenchFile();
    std::vector<char> buffer(kBlockBytes);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int64_t total = 0;
        ssize_t got = 0;
        // The running total doubles as the file offset, so a short read simply continues where it
        // stopped.
        while (fd >= 0 && (got = pread(fd, buffer.data(), buffer.size(), total)) > 0)
            total += got;
        if (fd >= 0)
            close(fd);
        if (total != static_cast<int64_t>(kFileBytes))
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_PreadWholeFile)->Unit(benchmark::kMillisecond);
