// Frames from a producer thread through a buffer stage, whose worker hands them to a downstream
// that does nothing. The peer hands the same frames through a std::deque of std::vector buffers
// under a std::mutex, with a condition variable waking a second thread and the same bound on the
// queued bytes (512 KB, exceeded by at most one frame). Each path copies the frame once.

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/buffer/BufferInterfaces.h"
#include "services/ServicesClasses.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace quellar;

namespace {

// Frames sent per iteration before the producer waits, which spreads the cost of that wait over 64
// frames.
constexpr int kBatch = 64;
constexpr size_t kMaxQueuedBytes = 524'288;

// The function-local static runs the setup on the first call only, since the library may enter a
// benchmark function several times. The services object is never deleted, so it outlasts each run.
void InstallServicesOnce()
{
    static QuellarServices* const services = [] {
        // Static because its address goes to the services object, which outlives this lambda.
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

// One and a half bytes per pixel: 176 by 144 gives 38,016 bytes, 1920 by 1080 gives 3,110,400.
std::vector<uint8_t> Frame(const benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) * state.range(1) * 3 / 2;
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    return frame;
}

// Counts what arrives and lets the producer wait for the whole batch.
class CountingSink final
    : public ObjectBase
    , public MediaReceiverInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransNodeInterface {
public:
    // ObjectBase must stay the first base: bases are built in declaration order, and the four
    // interfaces take its reference block.
    CountingSink()
        : MediaReceiverInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , MediaTransNodeInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Id 1 yields the same view as the receiver id. The casts matter because each interface
        // base has its own address within the object.
        if (id == 1 || id == MediaReceiverInterface::kId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        if (id == MediaTransNodeInterface::kId)
            return static_cast<MediaTransNodeInterface*>(this);
        return nullptr;
    }

    // As the receiver downstream of the stage.
    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t) override
    {
        // Reads the last byte, so size must be at least 1.
        benchmark::DoNotOptimize(data[size - 1]);
        std::lock_guard guard(mutex_);
        ++received_;
        arrived_.notify_one();
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    // As the producer stream: the stage's receiver view.
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        // Keeps the stage's receiver view, through which the benchmark loop pushes frames.
        input.Assign(receiver);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override { return out; }
    ResultCode SetOutputType(MediaFormatInterface*) override { return -1; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override { return out; }
    // As the next node: the stage's output goes here.
    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        // Connects this sink as the stream's receiver, which routes the stage's output to Receive.
        return stream->ConnectOutput(this);
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return 0; }

    // The count is never reset, so callers pass a running total: the second batch of 64 waits for
    // 128.
    void WaitFor(int64_t count)
    {
        std::unique_lock guard(mutex_);
        arrived_.wait(guard, [&] { return received_ >= count; });
    }

    QuellarPtr<MediaReceiverInterface> input;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int64_t received_ = 0;
};

void BM_BufferStage(benchmark::State& state)
{
    InstallServicesOnce();
    const std::vector<uint8_t> frame = Frame(state);
    const auto size = static_cast<int32_t>(frame.size());
    // Declared outside the inner scope so that the sink outlives the stage; counting is a plain
    // pointer into it.
    QuellarPtr<MediaReceiverInterface> sink(new CountingSink);
    auto* counting = static_cast<CountingSink*>(sink.get());
    {
        auto stage = Create<BufferStageInterface>();
        QueryAs<MediaTransConnectInterface>(stage)->Connect(static_cast<MediaTransNodeInterface*>(counting));
        // Opening must lead to ConnectOutput on the sink before the loop starts, because the loop
        // calls through input.
        stage->Open(static_cast<MediaOutputConnectInterface*>(counting));
        int64_t sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i)
                counting->input->Receive(frame.data(), size, ++sent * 400'000, 0);
            counting->WaitFor(sent);
        }
        // Lets go of the stage's receiver view before the stage disconnects.
        counting->input = nullptr;
        stage->Disconnect();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Wall time is used because part of the work runs on another thread, which the producer's CPU time
// would leave out.
BENCHMARK(BM_BufferStage)->Args({176, 144})->Args({1920, 1080})->UseRealTime();

void BM_PeerQueueThread(benchmark::State& state)
{
    const std::vector<uint8_t> frame = Frame(state);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;
    size_t queuedBytes = 0;
    int64_t received = 0;
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock guard(mutex);
        for (;;) {
            changed.wait(guard, [&] { return stop || !queue.empty(); });
            // An empty queue here means stop is set, so frames still queued are taken before the
            // thread ends.
            if (queue.empty())
                return;
            std::vector<uint8_t> popped = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= popped.size();
            ++received;
            // One condition variable serves the consumer's wait and both producer waits; each
            // waiter rechecks its own condition.
            changed.notify_all();
            guard.unlock();
            benchmark::DoNotOptimize(popped.back());
            popped = {};
            guard.lock();
        }
    });
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // Copied before locking, so the consumer is not held up by the copy.
            std::vector<uint8_t> copy(frame);
            std::unique_lock guard(mutex);
            // The bound is tested before adding. With 38,016-byte frames, 13 queued make 494,208
            // and a 14th is admitted, reaching 532,224; the next waits. A 3,110,400-byte frame
            // enters only when the queue is empty.
            changed.wait(guard, [&] { return queuedBytes <= kMaxQueuedBytes; });
            // The size must be read before the move below empties the copy.
            queuedBytes += copy.size();
            queue.push_back(std::move(copy));
            ++sent;
            changed.notify_all();
        }
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return received >= sent; });
    }
    {
        // This scope releases the mutex before join; the consumer needs it to wake and return.
        std::lock_guard guard(mutex);
        stop = true;
        changed.notify_all();
    }
    consumer.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PeerQueueThread)->Args({176, 144})->Args({1920, 1080})->UseRealTime();

} // namespace
