// Frames through the sample queue, which every sample passes on its way from the source to the
// renderers: pushed into lent buffers or copied, popped and released. The peer moves the same
// frames through a std::deque of std::vector buffers under a std::mutex. Each path copies the
// frame once (the producer writing into the lent buffer, the queue's copy, the vector's copy).

#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/sample/QuellarMediaBufferPull.h"
#include "services/ServicesClasses.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

using namespace quellar;

namespace {

// The function-local static runs its initialiser on the first call, so later benchmarks in the
// process share the same services object. It is not deleted and lasts until the process exits.
// Both class sets are registered before Initialize runs, and each queue benchmark calls this
// before its first Create.
void InstallServicesOnce()
{
    static QuellarServices* const services = [] {
        static const int startupRecord = 0;
        auto* made = new QuellarServices(&startupRecord, 0);
        SetProcessServices(made);
        RegisterServicesClasses(made->classRegistry());
        RegisterMediaClasses(made->classRegistry());
        made->Initialize(0);
        return made;
    }();
    (void)services;
}

std::vector<uint8_t> Frame(const benchmark::State& state)
{
    // An I420 frame takes one and a half bytes per pixel: 176 x 144 gives 38,016 bytes and 1920 x
    // 1080 gives 3,110,400.
    const size_t size = static_cast<size_t>(state.range(0)) * state.range(1) * 3 / 2;
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    return frame;
}

// Needs at least one queued sample, which the Receive just before each call provides. The sample
// is fetched before PopFront so the local pointer still reaches its data afterwards; reading the
// last byte makes the delivered frame observable to the optimiser.
void PopAndRelease(SampleQueueInterface& queue)
{
    QuellarPtr<MediaSampleInterface> sample;
    queue.GetSampleAt(0, &sample, nullptr, nullptr, nullptr);
    queue.PopFront();
    benchmark::DoNotOptimize(sample->GetData()[sample->GetLength() - 1]);
}

void BM_QueueLentBuffers(benchmark::State& state)
{
    InstallServicesOnce();
    const std::vector<uint8_t> frame = Frame(state);
    const auto size = static_cast<int32_t>(frame.size());
    auto queue = Create<SampleQueueInterface>(QuellarMediaBufferPull::kPrimaryId);
    Ticks start = 0;
    for (auto _ : state) {
        QuellarPtr<> lent;
        queue->Request4(lent, size, nullptr, nullptr);
        uint8_t* buffer = static_cast<MediaSampleInterface*>(lent.get())->GetBufferStart();
        std::memcpy(buffer, frame.data(), frame.size());
        // Passes the lent buffer's own address back to the queue, so the memcpy above is the
        // producer's write. The start time grows by 400,000 per frame, the first frame getting
        // 400,000 itself.
        queue->Receive(buffer, size, start += 400'000, 0);
        // Drops the producer's pointer before the pop, so that only the queue and PopAndRelease
        // still deal with the sample.
        lent = nullptr;
        PopAndRelease(*queue);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueLentBuffers)->Args({176, 144})->Args({1920, 1080});

void BM_QueueCopies(benchmark::State& state)
{
    InstallServicesOnce();
    const std::vector<uint8_t> frame = Frame(state);
    const auto size = static_cast<int32_t>(frame.size());
    auto queue = Create<SampleQueueInterface>(QuellarMediaBufferPull::kPrimaryId);
    Ticks start = 0;
    for (auto _ : state) {
        queue->Receive(frame.data(), size, start += 400'000, 0);
        PopAndRelease(*queue);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueCopies)->Args({176, 144})->Args({1920, 1080});

void BM_PeerDequeOfVectors(benchmark::State& state)
{
    const std::vector<uint8_t> frame = Frame(state);
    std::mutex mutex;
    std::deque<std::vector<uint8_t>> queue;
    for (auto _ : state) {
        {
            std::lock_guard guard(mutex);
            // Copy-constructs a new vector in the deque, so both the allocation and the frame copy
            // happen while the lock is held.
            queue.emplace_back(frame);
        }
        std::vector<uint8_t> popped;
        {
            std::lock_guard guard(mutex);
            // Moving hands over the buffer without a second copy. It is freed when popped goes out
            // of scope, after the lock has been released.
            popped = std::move(queue.front());
            queue.pop_front();
        }
        benchmark::DoNotOptimize(popped.back());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerDequeOfVectors)->Args({176, 144})->Args({1920, 1080});

} // namespace
