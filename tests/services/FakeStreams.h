/*
 * Supplies stream tests with a scripted source, a handle that keeps it alive and helpers that turn
 * text into bytes and buffers and back. A test sets the source's fields through the handle, passes
 * its view to the code under test and afterwards reads the counters.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace quellar::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A source stream that serves `data` and answers as a test scripts it: first the scripted empty
// answers, then the data in pieces of at most `piece` bytes, then `endResult`. It answers 206 only
// when `seekable`, with `announcedSize` (or the data's size) as its size. Counts its reads.
class FakeSource final
    : public ObjectBase
    , public ReadStreamInterface
    , public SeekableStreamInterface {
public:
    // Both interface bases get the object's own reference block, so a pointer to either one keeps
    // the whole object alive.
    explicit FakeSource(Bytes data = {})
        : ReadStreamInterface(ownRefBlock())
        , SeekableStreamInterface(ownRefBlock())
        , data(std::move(data))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<ReadStreamInterface*>(this);
        // Looked up at each query, so seekable must be set before the code under test asks.
        if (id == SeekableStreamInterface::kId && seekable)
            return static_cast<SeekableStreamInterface*>(this);
        return nullptr;
    }

    // The order matters: scripted answers come before the failure point, and that before any data.
    // Calls that deliver nothing are counted in reads too.
    ResultCode Read(void* buffer, int32_t size, int32_t* count) override
    {
        reads.fetch_add(1);
        if (count)
            *count = 0;
        if (!emptyAnswers.empty()) {
            const ResultCode answer = emptyAnswers.front();
            if (!repeatEmptyAnswer)
                emptyAnswers.pop_front();
            return answer;
        }
        if (failAt >= 0 && static_cast<int64_t>(position) >= failAt)
            return failCode;
        // Read and Seek keep the position within the data, so the subtraction can't wrap.
        size_t n = std::min<size_t>(static_cast<size_t>(size), data.size() - position);
        if (piece > 0)
            n = std::min<size_t>(n, static_cast<size_t>(piece));
        // Shortens the read so that it stops exactly at failAt: with failAt 40 and piece 16, a
        // read at 32 gives 8 bytes and the next one fails.
        if (failAt >= 0)
            n = std::min<size_t>(n, static_cast<size_t>(failAt) - position);
        if (n == 0)
            return endResult;
        lastReadPosition = static_cast<int64_t>(position);
        lastReadSize = static_cast<int32_t>(n);
        if (buffer)
            std::memcpy(buffer, data.data() + position, n);
        else
            ++skips;
        position += n;
        if (count)
            *count = static_cast<int32_t>(n);
        return Result::Ok;
    }

    int64_t GetSize() override { return announcedSize >= 0 ? announcedSize : static_cast<int64_t>(data.size()); }
    // Measured against the real data, not announcedSize. The end is allowed, and a refused seek
    // leaves the position and the counter alone.
    ResultCode Seek(int64_t to) override
    {
        if (to < 0 || to > static_cast<int64_t>(data.size()))
            return Result::Failed;
        position = static_cast<size_t>(to);
        ++seeks;
        return Result::Ok;
    }
    int64_t GetPosition() override { return static_cast<int64_t>(position); }

    // Goes through one named base, because the class has more than one interface base to convert
    // from.
    InterfaceView* view() { return static_cast<ReadStreamInterface*>(this); }

    Bytes data;
    size_t position = 0;
    // 0 means no limit on the bytes of one read.
    int32_t piece = 0;
    std::deque<ResultCode> emptyAnswers;
    bool repeatEmptyAnswer = false;
    ResultCode endResult = Result::EndOfData;
    // A negative value means that reading never fails.
    int64_t failAt = -1;
    ResultCode failCode = Result::Failed;
    bool seekable = false;
    int64_t announcedSize = -1;
    // Atomic because a test may watch it from another thread while a read is under way.
    std::atomic<int32_t> reads{0};
    int32_t skips = 0;
    int32_t seeks = 0;
    int64_t lastReadPosition = -1;
    int32_t lastReadSize = 0;
};

// Holds a FakeSource by one reference and gives the test its fields.
class SourceHandle {
public:
    explicit SourceHandle(Bytes data = {})
        : source_(new FakeSource(std::move(data)))
        , reference_(static_cast<ReadStreamInterface*>(source_))
    {
    }
    FakeSource* operator->() const { return source_; }
    InterfaceView* view() const { return source_->view(); }

private:
    // Valid only as long as reference_ holds the object. It is declared first because reference_
    // is initialized from it.
    FakeSource* source_;
    QuellarPtr<ReadStreamInterface> reference_;
};

// A new data buffer holding `bytes`, positioned at 0.
inline QuellarPtr<DataBufferInterface> MakeBuffer(const Bytes& bytes = {})
{
    auto buffer = Create<DataBufferInterface>();
    // An empty vector may have a null data pointer, so CopyIn is left out for it.
    if (buffer && !bytes.empty())
        buffer->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

// Copies the whole data wherever the position stands, and does not move it.
inline Bytes ContentsOf(DataBufferInterface& buffer)
{
    const uint8_t* data = buffer.GetData();
    return Bytes(data, data + buffer.GetDataSize());
}

} // namespace quellar::testing
