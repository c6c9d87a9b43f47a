// The streaming buffer between two threads against a pipe of the same size and against a plain
// memcpy (the bound); sequential reads through the document cache against pread of the file.

#include "bench/support/BenchServices.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "services/stream/QuellarSourceDocumentCache.h"
#include "services/stream/StreamingBuffer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;

namespace {

// The sizes divide evenly, and the loops depend on it: a transfer is 16,384 chunks, the ring holds
// 4 chunks, and the file is 16,384 reads of 4 KB.
constexpr int64_t kTransferBytes = int64_t{256} << 20;
constexpr int32_t kRing = 64 * 1024;
constexpr int32_t kChunk = 16 * 1024;
constexpr int64_t kFileBytes = int64_t{64} << 20;
constexpr int32_t kReadSize = 4 * 1024;

// A file of kFileBytes, made once and removed at exit.
const std::string& FilePath()
{
    static const std::string path = [] {
        std::string made = "/tmp/quellar-bench-XXXXXX";
        const int fd = mkstemp(made.data());
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 13);
        // A short file would spoil the reads that expect full blocks, so a failed write stops the
        // program. A failed mkstemp ends here too, because writing to descriptor -1 fails.
        for (int64_t written = 0; written < kFileBytes; written += static_cast<int64_t>(block.size()))
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        close(fd);
        static const std::string removeAtExit = made;
        std::atexit([] { std::remove(removeAtExit.c_str()); });
        return made;
    }();
    return path;
}

// A seekable file stream over a descriptor, reading forward.
class FileSource final
    : public ObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface {
public:
    // fd_ is declared before size_, and members are initialised in that order, so the file is open
    // by the time lseek measures it. Swapping the two declarations would measure an unset
    // descriptor.
    explicit FileSource(const char* path)
        : ReadStreamInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , fd_(open(path, O_RDONLY | O_CLOEXEC))
        , size_(lseek(fd_, 0, SEEK_END))
    {
        // Measuring the size left the offset at the end of the file; reading has to begin at 0.
        lseek(fd_, 0, SEEK_SET);
    }
    ~FileSource() override { close(fd_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Each interface is a separate base with its own address, so the cast must name the one
        // asked for. A request for any interface gets the read stream, and an unknown id gets
        // null.
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        if (id == SeekableStreamInterface::kId)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        // A short read is still a success. With 60 bytes left, a request for 100 gives a count of
        // 60 and Ok, and the next call gives 0 and EndOfData. On an error the count is 0 and the
        // position stays as it was.
        const ssize_t got = read(fd_, buffer, static_cast<size_t>(size));
        *count = got > 0 ? static_cast<int32_t>(got) : 0;
        if (got < 0)
            return Result::Failed;
        position_ += *count;
        return got == 0 ? Result::EndOfData : Result::Ok;
    }
    int64_t GetSize() override { return size_; }
    ResultCode Seek(int64_t position) override
    {
        if (lseek(fd_, position, SEEK_SET) != position)
            return Result::Failed;
        // Changed only after lseek has succeeded, so position_ keeps matching the descriptor's
        // offset and GetPosition needs no system call.
        position_ = position;
        return Result::Ok;
    }
    int64_t GetPosition() override { return position_; }

private:
    int fd_;
    int64_t size_;
    int64_t position_ = 0;
};

} // namespace

// One thread writes while the benchmark's own thread reads, through a ring far smaller than the
// transfer, so the cost of handing over between threads is measured along with the copying.
static void BM_StreamingBufferTwoThreads(benchmark::State& state)
{
    EnsureBenchServices();
    auto buffer = Create<StreamingBufferInterface>();
    auto reader = QueryAs<ReadStreamInterface>(buffer);
    auto writer = QueryAs<WriteStreamInterface>(buffer);
    buffer->SetCapacity(kRing);
    std::vector<uint8_t> in(kChunk, 7);
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        std::thread writing([&] {
            for (int64_t sent = 0; sent < kTransferBytes; sent += kChunk)
                writer->Write(in.data(), kChunk);
        });
        int32_t count = 0;
        // Adds the count each read reports rather than a full chunk, so shorter reads still sum
        // correctly.
        for (int64_t got = 0; got < kTransferBytes; got += count)
            reader->Read(out.data(), kChunk, &count);
        // The thread has to be joined within the iteration: destroying a std::thread that is still
        // joinable terminates the program.
        writing.join();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
// Real time is used because the processor time of the main thread would leave out the writer's
// work and the waits between the two.
BENCHMARK(BM_StreamingBufferTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PipeTwoThreads(benchmark::State& state)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe2");
        return;
    }
    // Asks for the streaming buffer's capacity, so that both sides have the same room before the
    // writer must wait.
    fcntl(fds[1], F_SETPIPE_SZ, kRing);
    std::vector<uint8_t> in(kChunk, 7);
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        std::thread writing([&] {
            // write and read on a pipe may move fewer bytes than asked, so both loops add what was
            // really moved and try again after a failure.
            for (int64_t sent = 0; sent < kTransferBytes;) {
                const ssize_t n = write(fds[1], in.data(), kChunk);
                if (n > 0)
                    sent += n;
            }
        });
        for (int64_t got = 0; got < kTransferBytes;) {
            const ssize_t n = read(fds[0], out.data(), kChunk);
            if (n > 0)
                got += n;
        }
        writing.join();
        benchmark::DoNotOptimize(out.data());
    }
    close(fds[0]);
    close(fds[1]);
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_PipeTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes copied once into a ring and once out of it, on one thread.
static void BM_MemcpyBound(benchmark::State& state)
{
    std::vector<uint8_t> in(kChunk, 7);
    std::vector<uint8_t> ring(kRing);
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        int32_t at = 0;
        for (int64_t sent = 0; sent < kTransferBytes; sent += kChunk) {
            std::memcpy(ring.data() + at, in.data(), kChunk);
            std::memcpy(out.data(), ring.data() + at, kChunk);
            // The offset runs through 0, 16 K, 32 K and 48 K and then returns to 0. It stays
            // within the ring only because kRing is a multiple of kChunk.
            at = (at + kChunk) % kRing;
            // Makes the compiler treat memory as used, so it cannot drop copies whose result is
            // overwritten by the next round.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_MemcpyBound)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cache over one source serves all iterations, so whatever it keeps from one pass is there for
// the next. Reads go in order from 0 in 4 KB steps and cover the whole file.
static void BM_DocumentCacheSequential4K(benchmark::State& state)
{
    EnsureBenchServices();
    const std::string& path = FilePath();
    auto cache = Create<SourceDocumentCacheInterface>();
    QuellarPtr<ReadStreamInterface> source(new FileSource(path.c_str()));
    cache->SetSource(source.get());
    std::vector<uint8_t> out(kReadSize);
    for (auto _ : state) {
        for (int64_t at = 0; at < kFileBytes; at += kReadSize)
            cache->ReadAt(out.data(), kReadSize, at);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_DocumentCacheSequential4K)->Unit(benchmark::kMillisecond);

// The same 4 KB steps straight from the descriptor. As the file size is a multiple of the read
// size, every read should be full, and anything less is reported as an error.
static void BM_Pread4K(benchmark::State& state)
{
    const int fd = open(FilePath().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> out(kReadSize);
    for (auto _ : state) {
        for (int64_t at = 0; at < kFileBytes; at += kReadSize)
            if (pread(fd, out.data(), kReadSize, at) != kReadSize)
                state.SkipWithError("pread");
        benchmark::DoNotOptimize(out.data());
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_Pread4K)->Unit(benchmark::kMillisecond);
