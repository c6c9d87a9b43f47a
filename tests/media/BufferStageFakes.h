/*
 * Lets a test run a buffer stage between a scripted producer and recording consumers, then read
 * what came out. The stage's worker calls in on its own thread, so the receiver and the playback
 * node keep their records under a mutex and signal a condition variable when they grow. A test can
 * therefore block until a given number of calls has arrived instead of sleeping. These waits have
 * no timeout: a count that is never reached hangs the test. For a blocked delivery the order is
 * Hold, WaitEntered, the checks, Release, WaitSamples and then Events.
 */
#pragma once

// Stand-ins around a buffer stage: a producer stream with optional buffering advice and stream
// description, a downstream that records (and can hold up) what the worker delivers, a data-lack
// counter and a playback node that records its audio holds.

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "media/stage/MediaStageInterfaces.h"
#include "services/filesettings/FileSettingsInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quellar::testing {

class AdvisedStream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public BufferingAdviceInterface {
public:
    // The defaults describe a plain stream: a negative advice hides the advice interface, and a
    // null streamInfo hides the stream description.
    AdvisedStream(QuellarPtr<MediaFormatInterface> offered, int32_t advice = -1,
        QuellarPtr<UserStreamInfoInterface> streamInfo = {})
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , BufferingAdviceInterface(ownRefBlock())
        , type(std::move(offered))
        , advice_(advice)
        , info_(std::move(streamInfo))
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Each of the three bases is a view of its own, so id 1 must always be answered through the
    // same one, here the connect interface. Otherwise two queries for the basic view could compare
    // unequal.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaOutputConnectInterface::kId || id == MediaOutputConnectInterface::kAltId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        // Zero counts as advice and is offered; just negative values make the stream look as if it
        // had no such interface.
        if (id == BufferingAdviceInterface::kId && advice_ >= 0)
            return static_cast<BufferingAdviceInterface*>(this);
        // This view belongs to the separate description object, not to the stream.
        if (id == UserStreamInfoInterface::kId && info_)
            return info_.get();
        return nullptr;
    }

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        // Kept public so that a test can see which receiver the stage attached and feed it
        // directly.
        connected.Assign(receiver);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = type;
        return out;
    }
    // Success is reported but the offered type stays as it was, so GetOutputType keeps returning
    // the constructor's type unless a test changes the field.
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        // A new array is built on each call, so a caller that alters it does not affect later
        // calls.
        out = Create<QuellarSmartArray>();
        out->Add(type.get());
        return out;
    }
    int32_t GetBufferingAdvice() override { return advice_; }
    int32_t Reserved3() override { return 1; }

    QuellarPtr<MediaFormatInterface> type;
    QuellarPtr<MediaReceiverInterface> connected;

private:
    int32_t advice_;
    QuellarPtr<UserStreamInfoInterface> info_;
};

// One thing the downstream was told: a type (data null, type set) or a sample.
struct StageEvent {
    QuellarPtr<MediaFormatInterface> type;
    std::vector<uint8_t> data;
    // Start and flags are meaningful for samples; a type event leaves both at zero.
    Ticks start = 0;
    uint32_t flags = 0;
};

// Records under a mutex; while `held`, a delivery waits until Release.
class GatedReceiver final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    GatedReceiver()
        : MediaReceiverInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId
            ? static_cast<MediaReceiverInterface*>(this)
            : nullptr;
    }

    // Does not look at `held_` and touches neither counter. While a sample is blocked, a type sent
    // from another thread is thus recorded ahead of it.
    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({QuellarPtr<MediaFormatInterface>(type), {}, 0, 0});
        return 0;
    }
    // Counts the delivery on entry and again once it is recorded. With the gate held, one call
    // gives entered_ 1 and samples_ 0; after Release both are 1.
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        std::unique_lock<std::mutex> guard(mutex_);
        ++entered_;
        changed_.notify_all();
        // Waiting gives up the mutex, so Release, Events and the other waits can run while the
        // delivery is stuck here.
        changed_.wait(guard, [&] { return !held_; });
        // The bytes are copied because the caller's buffer need not outlive the call. A negative
        // size is recorded as an empty sample.
        events_.push_back({{}, std::vector<uint8_t>(data, data + (size > 0 ? size : 0)), start, flags});
        ++samples_;
        changed_.notify_all();
        // Returned after recording, so a sample that gets a failure code still appears in the
        // events.
        return result;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }

    // Stops deliveries that have not yet passed the wait in Receive; one already recorded is
    // unaffected.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until `count` deliveries have begun.
    void WaitEntered(int count)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return entered_ >= count; });
    }
    // Waits until `count` samples were recorded.
    void WaitSamples(int count)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return samples_ >= count; });
    }
    // Returns a copy, so the test can walk it without the lock while the worker goes on recording.
    std::vector<StageEvent> Events()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

    // Set this before deliveries begin, since Receive reads it on the delivering thread.
    ResultCode result = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StageEvent> events_;
    bool held_ = false;
    // samples_ never exceeds entered_; the difference is the number of deliveries still inside the
    // gate.
    int entered_ = 0;
    int samples_ = 0;
};

// Adds up the values passed to AddLack2 and accepts the other notifications without keeping them.
class LackCounter final
    : public ObjectBase
    , public DataLackStateInterface {
public:
    LackCounter()
        : DataLackStateInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == DataLackStateInterface::kId || id == MediaStateInterface::kId
            ? static_cast<DataLackStateInterface*>(this)
            : nullptr;
    }

    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override { return 0; }
    ResultCode AddLack1(int32_t) override { return 0; }
    ResultCode AddLack2(int32_t value) override
    {
        // Sums amounts, not calls: two calls with 3 give 6. The counter is atomic so a test may
        // read it while the worker adds.
        lack2 += value;
        return 0;
    }
    ResultCode AddLack3(int32_t) override { return 0; }
    ResultCode SetEnded(int32_t) override { return 0; }

    std::atomic<int32_t> lack2 {0};
};

// Only HoldAudio does anything.
class HoldRecordingNode final
    : public ObjectBase
    , public PlaybackNodeInterface {
public:
    HoldRecordingNode()
        : PlaybackNodeInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == PlaybackNodeInterface::kId ? static_cast<PlaybackNodeInterface*>(this) : nullptr;
    }

    // Operations answer -2 and queries answer 0. The getters hand back `out` untouched, so a
    // caller sees whatever its pointer held before.
    ResultCode AddStream(MediaOutputConnectInterface*) override { return -2; }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override { return -2; }
    ResultCode Flush() override { return -2; }
    QuellarPtr<QuellarSmartArray>& GetStreamHandlers(QuellarPtr<QuellarSmartArray>& out) override { return out; }
    int32_t SyncAudioToVideo() override { return 0; }
    int32_t HasVideoStarted() override { return 0; }
    QuellarPtr<VideoHandlerInterface>& GetVideoHandler(QuellarPtr<VideoHandlerInterface>& out) override { return out; }
    ResultCode SetHandlerMode(int32_t) override { return -2; }
    QuellarPtr<MediaClockInterface>& GetClock(QuellarPtr<MediaClockInterface>& out) override { return out; }
    void SetVideoHandlerOption(bool) override {}
    int32_t IsBehindClock() override { return 0; }
    void HoldAudio(bool hold) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Holds and releases share one list in call order: a hold followed by a release reads as
        // {1, 0}, and both count towards WaitHolds.
        holds_.push_back(hold ? 1 : 0);
        changed_.notify_all();
    }
    ResultCode SetVideoTarget(InterfaceView*) override { return -2; }
    ResultCode SetStateObject(InterfaceView*) override { return -2; }
    ResultCode SetSecondVideoTarget(InterfaceView*) override { return -2; }
    ResultCode SetVideoSource(InterfaceView*) override { return -2; }
    int32_t IsFed(bool) override { return 0; }
    ResultCode SetVideoColor(const uint32_t*, bool) override { return -2; }
    ResultCode SetStallTimeouts(int32_t, int32_t) override { return -2; }
    ResultCode SetVideoFlag(bool) override { return -2; }

    // Waits until `count` holds were recorded.
    std::vector<uint8_t> WaitHolds(size_t count)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return holds_.size() >= count; });
        // Copied under the same lock as the wait; it can hold more than `count` entries if further
        // calls came in.
        return holds_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> holds_;
};

} // namespace quellar::testing
