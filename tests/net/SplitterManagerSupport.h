#pragma once

// Fakes for the splitter managers: the next graph node with one recording stage per stream, the
// event target and the buffering listener. The managers call them on their worker thread, so
// each keeps its records under a mutex and lets a test wait for a record to appear.

#include "kernel/log/StatusRequestInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "tests/net/XStreamTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::testing {

// A status request for `path` that keeps the content type it is given.
class PathRequest final : public StatusRequest {
public:
    explicit PathRequest(std::u16string path)
        : path_(std::move(path))
    {
    }
    UStringPtr& GetPath(UStringPtr& out) override { return UString::FromText(out, path_.data(), int32_t(path_.size())); }
    void SetContentType(QuellarUString* type) override
    {
        contentType = type ? std::u16string(type->text(), size_t(type->length())) : u"(null)";
    }

    std::u16string contentType = u"(unset)";

private:
    const std::u16string path_;
};

// Lines in the order they happened, from any thread. Waits end on a new line; the limit only
// keeps a broken build from hanging.
class Journal {
public:
    void Add(std::string line)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }

    // True once `line` has been added `times` times.
    bool WaitFor(const std::string& line, size_t times = 1, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit,
            [&] { return size_t(std::count(lines_.begin(), lines_.end(), line)) >= times; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The stage a node makes for one stream: a receiver that the node removes by its output view.
// Writes "<name>:sample:<first byte>:<size>", "<name>:end:<flags>", "<name>:flush",
// "<name>:disconnect".
class StageReceiver final
    : public ObjectBase
    , public MediaReceiverInterface
    , public MediaOutputConnectInterface {
public:
    StageReceiver(Journal& journal, std::string name)
        : MediaReceiverInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , journal_(journal)
        , name_(std::move(name))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == kAnyInterfaceId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == MediaOutputConnectInterface::kId)
            return static_cast<MediaOutputConnectInterface*>(this);
        return nullptr;
    }

    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags) override
    {
        if (flags & SampleFlags::EndOfStream) {
            journal_.Add(name_ + ":end:" + std::to_string(flags) + ":" + std::to_string(size) + (data ? ":data" : ""));
            if (onEnd)
                onEnd();
            return 0;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            payloads_.emplace_back(data, data + size);
        }
        journal_.Add(name_ + ":sample:" + std::to_string(size > 0 ? data[0] : -1) + ":" + std::to_string(size));
        if (onSample)
            onSample();
        return 0;
    }
    ResultCode Flush() override
    {
        journal_.Add(name_ + ":flush");
        return 0;
    }
    ResultCode Disconnect() override
    {
        journal_.Add(name_ + ":disconnect");
        return 0;
    }
    ResultCode ConnectOutput(MediaReceiverInterface*) override { return 0; }

    const std::string& Stage() const { return name_; }

    std::vector<std::vector<uint8_t>> Payloads()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return payloads_;
    }

    // Run on the delivering thread after each sample, and after the end; set before the manager runs.
    std::function<void()> onSample;
    std::function<void()> onEnd;

private:
    Journal& journal_;
    const std::string name_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> payloads_;
};

// The next graph node: AddStream makes a stage "s<n>" per stream (n counts from 0) and connects
// the stream to it, unless `refuse` is set. Writes "node:add", "node:remove", "node:flush".
class FakeNode final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    explicit FakeNode(Journal& journal, ResultCode refuse = 0)
        : MediaTransNodeInterface(ownRefBlock())
        , journal_(journal)
        , refuse_(refuse)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaTransNodeInterface::kId || id == kAnyInterfaceId ? static_cast<MediaTransNodeInterface*>(this)
                                                                           : nullptr;
    }

    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        journal_.Add("node:add");
        if (refuse_ < 0)
            return refuse_;
        StageReceiver* stage;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stage = new StageReceiver(journal_, "s" + std::to_string(stages_.size()));
            stages_.emplace_back(static_cast<MediaReceiverInterface*>(stage));
            if (prepareStage)
                prepareStage(*stage);
        }
        return stream->ConnectOutput(stage);
    }
    ResultCode RemoveStream(MediaOutputConnectInterface*) override
    {
        journal_.Add("node:remove");
        return 0;
    }
    ResultCode Flush() override
    {
        journal_.Add("node:flush");
        return 0;
    }

    // Held by the node.
    StageReceiver* Stage(size_t index)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return index < stages_.size() ? static_cast<StageReceiver*>(stages_[index].get()) : nullptr;
    }

    // The payloads the stage has received so far, joined; empty without the stage.
    std::vector<uint8_t> StageBytes(size_t index)
    {
        std::vector<uint8_t> bytes;
        if (StageReceiver* receiver = Stage(index))
            for (const std::vector<uint8_t>& payload : receiver->Payloads())
                bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // Called for each new stage before the stream is connected to it.
    std::function<void(StageReceiver&)> prepareStage;

private:
    Journal& journal_;
    const ResultCode refuse_;
    std::mutex mutex_;
    std::vector<QuellarPtr<MediaReceiverInterface>> stages_;
};

// Writes "event:<id>" for each event posted.
class FakeEventTarget final
    : public ObjectBase
    , public EventSinkInterface {
public:
    explicit FakeEventTarget(Journal& journal)
        : EventSinkInterface(ownRefBlock())
        , journal_(journal)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }

    ResultCode HandleEvent(InterfaceView* event) override
    {
        const auto media = QueryAs<MediaEventInterface>(event);
        journal_.Add("event:" + std::to_string(media ? media->GetType() : -1));
        return 0;
    }

private:
    Journal& journal_;
};

// Writes "lack:<value>" and "ended:<value>"; answers `state` to GetState and counts the asks.
class FakeBufferingListener final
    : public ObjectBase
    , public DataLackStateInterface {
public:
    explicit FakeBufferingListener(Journal& journal)
        : DataLackStateInterface(ownRefBlock())
        , journal_(journal)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DataLackStateInterface::kId || id == kAnyInterfaceId ? static_cast<DataLackStateInterface*>(this)
                                                                          : nullptr;
    }

    ResultCode SetState(int32_t) override { return 0; }
    int32_t GetState() override
    {
        ++asked;
        return state;
    }
    ResultCode AddLack1(int32_t value) override
    {
        journal_.Add("lack:" + std::to_string(value));
        return 0;
    }
    ResultCode AddLack2(int32_t) override { return 0; }
    ResultCode AddLack3(int32_t) override { return 0; }
    ResultCode SetEnded(int32_t value) override
    {
        journal_.Add("ended:" + std::to_string(value));
        return 0;
    }

    std::atomic<int32_t> state {0};
    std::atomic<int32_t> asked {0};

private:
    Journal& journal_;
};

// An X-stream written by the muxer: a video stream 1 and a PCM stream 2, each sample one byte
// that counts up from `first` (or `payload` bytes of it), 40 ms apart, every video sample a sync
// point. `flags` are the stream flags.
struct XStreamSample {
    uint32_t stream;
    uint8_t value;
    int32_t size = 1;
};

inline std::vector<uint8_t> MuxXStream(uint32_t flags, const std::vector<XStreamSample>& samples,
    QuellarPtr<MediaTypeInterface> video, QuellarPtr<MediaTypeInterface> audio, bool index = false)
{
    auto muxer = Create<XMuxerInterface>();
    auto file = Create<DataBufferInterface>();
    muxer->SetFlags(flags);
    muxer->SetOutput(file.get());
    EXPECT_EQ(muxer->Start(), 0);
    EXPECT_EQ(muxer->AddStream(1, video.get(), nullptr, 0, 0), 0);
    if (audio) {
        EXPECT_EQ(muxer->AddStream(2, audio.get(), nullptr, 0, 0), 0);
    }
    if (index) {
        EXPECT_EQ(muxer->WriteIndexTable(0), 0);
    }
    EXPECT_EQ(muxer->BeginData(), 0);
    Ticks time = 0;
    for (const XStreamSample& sample : samples) {
        std::vector<uint8_t> payload(size_t(sample.size), sample.value);
        EXPECT_EQ(muxer->WriteSample(sample.stream, payload.data(), sample.size, time,
                      sample.stream == 1 ? SampleFlags::SyncPoint : 0),
            0);
        time += 400'000;
    }
    EXPECT_EQ(muxer->Finish(), 0);
    return std::vector<uint8_t>(file->GetData(), file->GetData() + file->GetDataSize());
}

// A channel offered at two bit rates: the video streams 1 at 800 kb/s and 2 at 200 kb/s and the
// sound stream 3, `samples` of each, 40 ms apart; every byte of a sample is its stream's number.
inline std::vector<uint8_t> TwoRateChannel(QuellarPtr<MediaTypeInterface> video, QuellarPtr<MediaTypeInterface> audio,
    int32_t samples)
{
    auto muxer = Create<XMuxerInterface>();
    auto file = Create<DataBufferInterface>();
    muxer->SetOutput(file.get());
    EXPECT_EQ(muxer->Start(), 0);
    EXPECT_EQ(muxer->AddStream(1, video.get(), nullptr, 0, 800'000), 0);
    EXPECT_EQ(muxer->AddStream(2, video.get(), nullptr, 0, 200'000), 0);
    EXPECT_EQ(muxer->AddStream(3, audio.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(muxer->BeginData(), 0);
    for (int32_t i = 0; i < samples; ++i) {
        for (uint32_t stream : {1u, 2u, 3u}) {
            const std::vector<uint8_t> payload(16, uint8_t(stream));
            EXPECT_EQ(muxer->WriteSample(stream, payload.data(), int32_t(payload.size()), Ticks(i) * 400'000,
                          stream == 3 ? 0u : SampleFlags::SyncPoint),
                0);
        }
    }
    EXPECT_EQ(muxer->Finish(), 0);
    muxer->SetOutput(nullptr);
    return std::vector<uint8_t>(file->GetData(), file->GetData() + file->GetDataSize());
}

} // namespace quellar::testing
