// A script of operations on a StreamingBuffer, checked against a plain model of its bytes, its
// totals, its position, its listener's calls and its tee's copy. One thread plays writer and
// reader, so no operation is allowed to wait: writes stay within what GetWritableBytes grants,
// reads and peeks within what is stored unless the stream has ended.
//
// Input: a sequence of [operation] [argument] [argument] bytes; the operation is taken modulo 20.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "services/stream/StreamingBuffer.h"
#include "tests/services/StreamingBufferListener.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using namespace quellar;

// Aborts instead of using assert, so a broken expectation ends the process even in a build that
// defines NDEBUG.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// Runs each step on the buffer and on local variables that mirror it, then compares the two. The
// mirrors change only as far as the call's result allows, so a refused read or resize must leave
// the buffer as it was. One or two bytes left over at the end of the input are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    QuellarPtr<StreamingBufferInterface> buffer = Create<StreamingBufferInterface>();
    QuellarPtr<ReadStreamInterface> reader = QueryAs<ReadStreamInterface>(buffer);
    QuellarPtr<WriteStreamInterface> writer = QueryAs<WriteStreamInterface>(buffer);
    QuellarPtr<BufferLevelInterface> level = QueryAs<BufferLevelInterface>(buffer);
    QuellarPtr<StreamInfoInterface> info = QueryAs<StreamInfoInterface>(buffer);
    const QuellarPtr<testing::RecordingListener> listener(new testing::RecordingListener);
    if (!buffer || !reader || !writer || !level || !info)
        return 0;
    Check(info->GetKind() == StreamInfoInterface::kKindLive);
    bool listening = false;
    QuellarPtr<DataBufferInterface> tee;
    std::vector<uint8_t> teeModel;
    int64_t readTotal = 0;
    int64_t writtenTotal = 0;
    // A negative position means that none is tracked: reads then leave it alone.
    int64_t position = -1;
    std::deque<uint8_t> model;
    bool ended = false;
    bool discarding = false;
    bool peeking = false;
    // A running byte value, wrapping at 256, so that lost, repeated or reordered bytes show up as
    // a mismatch when read.
    uint8_t next = 0;
    // The largest argument is 255 * 16 + 15 = 4095, so every read or write fits in these 4096
    // bytes.
    std::vector<uint8_t> bytes(1 << 12);
    for (size_t at = 0; at + 3 <= size; at += 3) {
        const uint8_t operation = data[at] % 20;
        // Twelve bits: the bytes 0x01 0x2F give 16 + 2 = 18. The upper half of the third byte also
        // counts in `small`, so the two values are not independent.
        const int32_t argument = data[at + 1] * 16 + (data[at + 2] >> 4);
        const int32_t small = data[at + 2];
        int32_t capacity = 0;
        // Taken before the operation, because the checks below compare against the capacity and
        // fill it started from.
        buffer->GetState(&capacity, nullptr, nullptr);
        const auto stored = static_cast<int32_t>(model.size());
        int32_t count = 0;
        switch (operation) {
        case 0: {
            const int32_t n = std::min(argument, level->GetWritableBytes());
            // `next` moves on only when the bytes are stored, so a discarded write leaves no gap
            // in the sequence.
            for (int32_t i = 0; i < n; ++i)
                bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(next + i);
            const ResultCode result = writer->Write(bytes.data(), n);
            // The tee gets the bytes even when the buffer discards them or has no capacity.
            if (tee)
                teeModel.insert(teeModel.end(), bytes.begin(), bytes.begin() + n);
            // A discarded write succeeds but adds to neither the stored bytes nor the written
            // total.
            if (discarding) {
                Check(result == 0);
            } else if (capacity > 0) {
                Check(result == 0);
                for (int32_t i = 0; i < n; ++i)
                    model.push_back(next++);
                writtenTotal += n;
                // Writing at least one byte reopens an ended stream; an empty write does not. The
                // listener is told the fill after the write.
                if (n > 0) {
                    ended = false;
                    Check(!listening || listener->Calls().back().second == static_cast<int32_t>(model.size()));
                }
            }
            break;
        }
        case 1:
        case 2: {
            // With 5 bytes stored and an argument of 18, a live stream is asked for 5, an ended
            // one for 18; both must give 5.
            const int32_t n = ended || capacity == 0 ? argument : std::min(argument, stored);
            // A null destination consumes the bytes without copying them, so only the count can be
            // checked.
            const ResultCode result = reader->Read(operation == 1 ? bytes.data() : nullptr, n, &count);
            // An outstanding peek refuses the read, and nothing is consumed.
            if (peeking) {
                Check(result == Result::PeekOutstanding);
                break;
            }
            Check(result == 0 || result == Result::EndOfData);
            Check(count == std::min(n, stored));
            readTotal += count;
            if (position >= 0)
                position += count;
            for (int32_t i = 0; i < count; ++i) {
                Check(operation == 2 || bytes[static_cast<size_t>(i)] == model.front());
                model.pop_front();
            }
            break;
        }
        case 3: {
            const int32_t offset = small & 0x3F;
            // The top two bits give the masks 0, 1 and 3; with both set the mask is negative, from
            // -193 to -256.
            const int32_t alignMask = (small & 0xC0) == 0xC0 ? -1 - small : (1 << (small >> 6)) - 1;
            int32_t n = argument;
            // With 10 bytes stored and offset 4, at most 6 are asked for. A request beyond the
            // capacity goes through unreduced.
            if (!ended && capacity > 0 && int64_t{n} + offset <= capacity)
                n = std::min(n, std::max(0, stored - offset));
            uint8_t* pointer = nullptr;
            const ResultCode result = buffer->PeekAt(n, offset, &count, &pointer, alignMask);
            if (result >= 0) {
                Check(((reinterpret_cast<uintptr_t>(pointer)) & static_cast<uint32_t>(alignMask)) == 0);
                for (int32_t i = 0; i < count; ++i)
                    Check(pointer[i] == model[static_cast<size_t>(offset + i)]);
                // A peek that yields no bytes leaves nothing outstanding, so reads stay possible.
                peeking = count > 0;
            }
            break;
        }
        case 4:
            buffer->ReleasePeek();
            peeking = false;
            break;
        case 5:
            // Resize keeps the unread bytes and the totals.
            if (buffer->Resize(argument) == 0)
                Check(static_cast<int32_t>(model.size()) <= argument);
            break;
        case 6:
            // Success drops the unread bytes, the end mark, any peek and the totals; the position,
            // listener, tee and discard setting stay.
            if (buffer->SetCapacity(argument) == 0) {
                model.clear();
                ended = false;
                peeking = false;
                readTotal = writtenTotal = 0;
            }
            break;
        case 7:
            buffer->Reset();
            model.clear();
            ended = false;
            peeking = false;
            readTotal = writtenTotal = 0;
            break;
        case 8:
            buffer->SetEndOfStream();
            ended = true;
            Check(!listening || listener->Calls().back() == std::make_pair(0, 1));
            break;
        case 9:
            discarding = (small & 1) != 0;
            buffer->SetDiscard(discarding ? 1 : 0);
            break;
        case 10: {
            const int32_t rate = argument * 4;
            // Pacing must not alter stored bytes or totals, so no mirror changes.
            buffer->SetPacing(small * 16, &rate);
            buffer->SetPacingEnabled(small & 1);
            break;
        }
        case 11:
            buffer->AllowOneWrite();
            break;
        case 12:
            listening = (small & 1) != 0;
            buffer->SetListener(listening ? listener.get() : nullptr);
            break;
        case 13: {
            // The last call may already have been (0, 0), so the number of calls has to grow too.
            const size_t calls = listener->Calls().size();
            buffer->NotifyListener();
            Check(!listening || (listener->Calls().size() == calls + 1 && listener->Calls().back() == std::make_pair(0, 0)));
            break;
        }
        case 14:
            position = (small & 1) ? -1 : argument;
            buffer->SetPosition(position);
            break;
        case 15: {
            int32_t frames = 0;
            int32_t rate = 0;
            buffer->GetRates(&frames, &rate);
            QuellarPtr<QuellarUString> text;
            Check(buffer->FormatRates(text) && text);
            // The window runs from -8 to 4087, which covers zero and negative values.
            buffer->SetMeterWindow(argument - 8);
            break;
        }
        case 16: {
            // Starts at -1, which no total can be, so an output left unwritten fails the check.
            int64_t read = -1;
            int64_t written = -1;
            buffer->GetTotals(&read, &written);
            Check(read == readTotal && written == writtenTotal);
            if (small & 1) {
                buffer->ResetTotals();
                readTotal = writtenTotal = 0;
            }
            break;
        }
        case 17:
            tee = (small & 1) ? Create<DataBufferInterface>() : nullptr;
            buffer->SetTee(tee ? QueryAs<WriteStreamInterface>(tee).get() : nullptr);
            teeModel.clear();
            break;
        case 18:
            Check(buffer->GetFreeSpace() == (discarding ? 0x7FFFFFFF : capacity - stored));
            // An ended stream with 5 bytes stored is not at its end for 4, but is for 5; a live
            // one never is.
            Check(info->IsEnd(small) == (stored > small ? 0 : (ended ? 1 : 0)));
            break;
        default: {
            int32_t peeked = -1;
            int32_t held = -1;
            buffer->GetState(nullptr, &held, &peeked);
            Check(held == stored && (peeked > 0) == peeking);
            break;
        }
        }
        // Checked after every operation, including refused ones.
        Check(buffer->GetAvailable() == static_cast<int32_t>(model.size()));
        Check(info->GetPosition64() == position);
        Check(!tee || (tee->GetDataSize() == static_cast<int32_t>(teeModel.size())
                  && std::equal(teeModel.begin(), teeModel.end(), tee->GetData())));
    }
    return 0;
}
