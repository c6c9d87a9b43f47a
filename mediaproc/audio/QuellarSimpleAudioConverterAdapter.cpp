/*
 * Cuts an incoming PCM byte stream into blocks the wrapped converter can take, converts them and
 * sends the result downstream with matching start times. ComputeBlock fixes the block from the
 * converter's granularity and the input type, and Receive converts nothing until that has given a
 * size. Bytes short of a block wait in pending_ until a later sample completes them, the end of
 * the stream sends them through PassTail, or Flush drops them. The object lock guards this state,
 * while samples are handed on and the converter's types are set outside it, through copied
 * references.
 */
#include "mediaproc/audio/QuellarSimpleAudioConverterAdapter.h"

#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/types/MediaTypeInterfaces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace quellar {

namespace {

bool FitsInt32(int64_t value)
{
    return value >= 0 && value <= std::numeric_limits<int32_t>::max();
}

} // namespace

QuellarSimpleAudioConverterAdapter::QuellarSimpleAudioConverterAdapter()
    : AudioConverterAdapterInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , formats_(Create<MediaTypeConstructorInterface>())
    , firstTime_(NoMediaTime)
    , lastTime_(NoMediaTime)
{
    // The carried-over bytes must survive the block growing to a new size.
    pending_.Init(0, QuellarMemBlock::kNoShrinkUpTo2MB);
}

InterfaceView* QuellarSimpleAudioConverterAdapter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case AudioConverterAdapterInterface::kId:
    case RawConverterInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaInterfaceIds::MediaFilter:
    case MediaInterfaceIds::MediaFilterObject:
    case MediaInterfaceIds::AudioFilter:
    case kAnyInterfaceId:
        return static_cast<AudioConverterAdapterInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<AudioConverterInterface> QuellarSimpleAudioConverterAdapter::converter()
{
    ObjectLock guard(lock());
    return converter_;
}

ResultCode QuellarSimpleAudioConverterAdapter::SetConverter(AudioConverterInterface* converter)
{
    QuellarPtr<AudioConverterInterface> incoming(converter);
    ObjectLock guard(lock());
    std::swap(incoming, converter_);
    return Result::Ok;
}

int32_t QuellarSimpleAudioConverterAdapter::BlocksIn(int32_t size, int32_t blockBytes)
{
    if (blockBytes <= 0 || size <= 0)
        return 0;
    // Both ways give the same count, as negative sizes have already returned: 200 bytes in blocks
    // of 64 are 200 >> 6 = 3.
    if (blockBytes <= 64 && std::has_single_bit(uint32_t(blockBytes)))
        return size >> std::countr_zero(uint32_t(blockBytes));
    return size / blockBytes;
}

// Called with the lock held, since it rewrites the block fields and pending_ that Receive works
// from.
void QuellarSimpleAudioConverterAdapter::ComputeBlock()
{
    if (!inputType_ || !converter_)
        return;
    const int64_t granularity = converter_->GetFrameGranularity();
    // The smallest multiple of the granularity with at least 16 frames: 1 gives 16, 10 gives 10 *
    // (25 / 10) = 20, and 100 stays 100. No granularity gives 0 frames, which Receive answers with
    // NotConfigured.
    int64_t frames = granularity > 0 ? std::max(granularity, granularity * ((granularity + 15) / granularity)) : 0;
    AudioFormatRecord input {};
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->GetAudioFormat(format, inputType_.get());
    if (format && format->GetRecord())
        input = *format->GetRecord();
    // Sixteen frames of 16-bit stereo make 2 * 16 * 16 / 8 = 64 bytes. The 64-bit product lets
    // FitsInt32 reject a size that would not survive the narrowing below.
    int64_t bytes = int64_t(input.channels) * input.bitsPerSample * frames / 8;
    if (!FitsInt32(frames) || !FitsInt32(bytes))
        frames = bytes = 0;
    blockFrames_ = static_cast<int32_t>(frames);
    blockBytes_ = static_cast<int32_t>(bytes);
    const int64_t perSecond = int64_t(input.samplesPerSec) * bytes;
    // The fraction bits keep rounding small: with 100-ns ticks, 48000 Hz 16-bit stereo gives 16 *
    // 10000000 * 16 / (48000 * 64) = 833, about 52.06 ticks a byte instead of a flat 52.
    byteTime_ = perSecond != 0 ? 16 * kTicksPerSecond * frames / perSecond : 0;
    outBlockBytes_ = converter_->GetOutputSize(blockFrames_, &outBlockFrames_);
    // Carried-over bytes that no longer make less than a block cannot be completed. The block
    // holds a whole input block from now on, so that appending never reallocates.
    const int32_t carried = pending_.size() < blockBytes_ ? pending_.size() : 0;
    if (!pending_.Resize(blockBytes_))
        blockFrames_ = blockBytes_ = 0;
    pending_.Resize(carried);
}

ResultCode QuellarSimpleAudioConverterAdapter::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<AudioConverterInterface> current;
    QuellarPtr<MediaReceiverInterface> next;
    {
        // Own references keep the converter and the downstream alive while they are called without
        // the lock.
        ObjectLock guard(lock());
        current = converter_;
        next = downstream_;
    }
    if (!type || !current)
        return Result::Failed;
    auto node = QueryAs<MediaNodeInterface>(current.get());
    const ResultCode result = node ? node->SetInputType(type) : Result::Failed;
    // A refusal leaves the former type, block and connection in force.
    if (result < 0)
        return result;
    {
        QuellarPtr<MediaFormatInterface> previous(type);
        ObjectLock guard(lock());
        std::swap(previous, inputType_);
        ComputeBlock();
    }
    // The output type may have changed with the input, so the connection is rebuilt around a new
    // path that is given the current one.
    return next ? ConnectOutput(next.get()) : result;
}

ResultCode QuellarSimpleAudioConverterAdapter::ConnectOutput(MediaReceiverInterface* downstream)
{
    QuellarPtr<MediaReceiverInterface> incoming(downstream);
    // The old connection goes first, whatever becomes of the new one, so a null downstream leaves
    // the adapter unconnected. These locals outlive the guard, which releases the old references
    // outside the lock.
    QuellarPtr<MediaReceiverInterface> oldDownstream;
    QuellarPtr<MediaReceiverExInterface> oldPath;
    QuellarPtr<MediaReceiverExInterface> path;
    {
        ObjectLock guard(lock());
        oldDownstream = std::move(downstream_);
        oldPath = std::move(outputPath_);
    }
    if (!downstream)
        return Result::Failed;
    path = Create<MediaReceiverExInterface>(MediaInterfaceIds::DestMediaAllocator);
    auto connect = QueryAs<MediaOutputConnectInterface>(path.get());
    if (!connect)
        return Result::Failed;
    connect->ConnectOutput(downstream);
    {
        ObjectLock guard(lock());
        downstream_ = incoming;
        outputPath_ = path;
    }
    // GetOutputType takes the lock itself, hence the call after the guarded scope. Without an
    // output type the path stays untyped until a later SetInputType reconnects.
    QuellarPtr<MediaFormatInterface> output;
    GetOutputType(output);
    if (output)
        path->SetInputType(output.get());
    return Result::Ok;
}

// Completes the carried-over block first, converts it and the sample's whole blocks into one
// buffer, then stores the rest. With 64-byte blocks, 16 carried bytes and a 200-byte sample, 48
// bytes complete the carry, 152 give two blocks and 24 are kept; that rest starts 64 + 2 * 64 =
// 192 bytes after the moved-back start.
ResultCode QuellarSimpleAudioConverterAdapter::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    QuellarPtr<MediaReceiverExInterface> path;
    QuellarPtr<AudioConverterInterface> current;
    {
        ObjectLock guard(lock());
        path = outputPath_;
        current = converter_;
    }
    if (!path || !current)
        return Result::Failed;
    if (!data || size <= 0) {
        // No sample follows the end to complete the carried-over bytes: they go out as they are.
        if (flags & SampleFlags::EndOfStream)
            PassTail(path.get(), current.get());
        // Forwarded after the tail, so the end mark reaches the downstream last. Without that flag
        // the carried-over bytes stay for the next sample.
        return path->Receive(nullptr, size, start, flags);
    }
    // While the converter is inactive samples pass through unconverted, and the cleared counters
    // keep GetStatusText from showing a rate.
    if (current->IsActive() == 0) {
        {
            ObjectLock guard(lock());
            firstTime_ = lastTime_ = NoMediaTime;
            sentCount_ = 0;
        }
        return path->Receive(data, size, start, flags);
    }

    ResultCode result = Result::Ok;
    // Declared outside the guarded scope, because path->Receive still reads the buffer's memory at
    // the end.
    QuellarPtr<> buffer;
    uint8_t* produced = nullptr;
    int64_t producedBytes = 0;
    {
        ObjectLock guard(lock());
        if (blockBytes_ <= 0) {
            // A converter without granularity (not configured) gives no block to fill.
            pending_.Resize(0);
            return Result::NotConfigured;
        }
        const int32_t carried = pending_.size();
        if (carried > 0) {
            // The output begins with the carried-over bytes, so its time must too: 16 bytes at a
            // byteTime_ of 833 move it back by 16 * 833 / 16 = 833 ticks.
            if (start != NoMediaTime)
                start -= carried * byteTime_ / 16;
            // Takes no more than the block lacks, so pending_ cannot outgrow blockBytes_ and
            // `full` can test for equality.
            const int32_t taken = std::min(size, blockBytes_ - carried);
            if (!pending_.Append(data, taken))
                return Result::Failed;
            data += taken;
            size -= taken;
        }
        const bool full = pending_.size() == blockBytes_;
        const int32_t blocks = BlocksIn(size, blockBytes_);
        // Where the bytes left over after the whole blocks start, before the path may move `start`.
        const int64_t restOffset = (full ? int64_t(blockBytes_) : 0) + int64_t(blocks) * blockBytes_;
        const Ticks restStart = start == NoMediaTime ? NoMediaTime : start + restOffset * byteTime_ / 16;
        const int64_t total = (int64_t(blocks) + (full ? 1 : 0)) * outBlockBytes_;
        // Both products are checked in 64 bits because Request4 and Convert are given int32_t
        // counts. A total of 0 sends nothing.
        if (!FitsInt32(total) || !FitsInt32(int64_t(blocks) * blockFrames_)) {
            result = Result::InvalidArgument;
        } else if (total > 0) {
            result = path->Request4(buffer, static_cast<int32_t>(total), &start, &flags);
            uint8_t* destination = buffer ? static_cast<MediaSampleInterface*>(buffer.get())->GetData() : nullptr;
            if (result >= 0 && !destination)
                result = Result::Failed;
            uint8_t* at = destination;
            // The completed carry is older than the bytes still in `data`, so it has to come first
            // in the buffer.
            if (result >= 0 && full) {
                result = current->Convert(pending_.data(), blockFrames_, at);
                at += outBlockBytes_;
            }
            if (result >= 0 && blocks > 0) {
                result = current->Convert(data, blocks * blockFrames_, at);
                at += int64_t(blocks) * outBlockBytes_;
            }
            if (result >= 0) {
                lastTime_ = start;
                if (firstTime_ == NoMediaTime)
                    firstTime_ = start;
                producedBytes = at - destination;
                if (producedBytes > 0) {
                    ++sentCount_;
                    produced = destination;
                }
            }
        }
        // Whole blocks are consumed, converted or lost; the rest waits for the next sample.
        if (full)
            pending_.Resize(0);
        data += int64_t(blocks) * blockBytes_;
        size -= blocks * blockBytes_;
        // A carry either completed its block above or took the whole sample: a rest starts a new one.
        if (size > 0) {
            pendingStart_ = restStart;
            if (!pending_.Assign(data, size))
                result = Result::Failed;
        }
    }
    // The lock is not held while the downstream runs.
    if (produced)
        result = path->Receive(produced, static_cast<int32_t>(producedBytes), start, flags);
    return result;
}

// Sends the carried-over frames in a buffer of their own, timed by pendingStart_. A failed step
// only loses the tail: the caller gets no result, and pending_ is emptied regardless.
void QuellarSimpleAudioConverterAdapter::PassTail(MediaReceiverExInterface* path, AudioConverterInterface* current)
{
    QuellarPtr<> buffer;
    uint8_t* destination = nullptr;
    int32_t bytes = 0;
    Ticks start = NoMediaTime;
    uint32_t flags = 0;
    {
        ObjectLock guard(lock());
        // Block bytes over block frames is the size of one frame: at 64 / 16 = 4, 18 carried bytes
        // make 4 frames and the last 2 bytes are dropped.
        const int32_t frames = blockFrames_ > 0 ? pending_.size() / (blockBytes_ / blockFrames_) : 0;
        bytes = frames > 0 && current->IsActive() != 0 ? current->GetOutputSize(frames, nullptr) : 0;
        start = pendingStart_;
        flags = start == NoMediaTime ? SampleFlags::NoTime : 0;
        if (bytes > 0 && path->Request4(buffer, bytes, &start, &flags) >= 0 && buffer)
            destination = static_cast<MediaSampleInterface*>(buffer.get())->GetData();
        if (destination && current->Convert(pending_.data(), frames, destination) < 0)
            destination = nullptr;
        pending_.Resize(0);
    }
    if (destination)
        path->Receive(destination, bytes, start, flags);
}

ResultCode QuellarSimpleAudioConverterAdapter::Flush()
{
    QuellarPtr<MediaReceiverExInterface> path;
    {
        ObjectLock guard(lock());
        // Carried-over bytes belong to the stream before the flush and must not be joined to
        // samples that come after it.
        firstTime_ = lastTime_ = NoMediaTime;
        sentCount_ = 0;
        pending_.Resize(0);
        path = outputPath_;
    }
    return path ? path->Flush() : Result::Failed;
}

ResultCode QuellarSimpleAudioConverterAdapter::Disconnect()
{
    QuellarPtr<MediaReceiverExInterface> path;
    {
        ObjectLock guard(lock());
        path = outputPath_;
    }
    return path ? path->Disconnect() : Result::Failed;
}

QuellarPtr<MediaFormatInterface>& QuellarSimpleAudioConverterAdapter::GetOutputType(
    QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    if (auto current = converter())
        current->GetOutputType(out);
    return out;
}

ResultCode QuellarSimpleAudioConverterAdapter::SetOutputType(MediaFormatInterface* type)
{
    auto current = converter();
    if (!current)
        return Result::Failed;
    const ResultCode result = current->SetOutputType(type);
    ObjectLock guard(lock());
    // Worked out again even after a refusal, because the output size of a block is whatever the
    // converter now reports.
    ComputeBlock();
    return result;
}

QuellarPtr<QuellarSmartArray>& QuellarSimpleAudioConverterAdapter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (auto current = converter())
        current->GetOutputTypes(out);
    return out;
}

int32_t QuellarSimpleAudioConverterAdapter::BlockFrames()
{
    ObjectLock guard(lock());
    return blockFrames_;
}

int32_t QuellarSimpleAudioConverterAdapter::BlockBytes()
{
    ObjectLock guard(lock());
    return blockBytes_;
}

int32_t QuellarSimpleAudioConverterAdapter::PendingBytes()
{
    ObjectLock guard(lock());
    return pending_.size();
}

QuellarPtr<QuellarUString>& QuellarSimpleAudioConverterAdapter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarPtr<AudioConverterInterface> current;
    Ticks first = NoMediaTime;
    Ticks last = NoMediaTime;
    int32_t sent = 0;
    {
        ObjectLock guard(lock());
        current = converter_;
        first = firstTime_;
        last = lastTime_;
        sent = sentCount_;
    }
    QuellarUStringBuilder text;
    auto info = QueryAs<ClassInfoInterface>(current.get());
    const char* name = info ? info->GetClassName() : "";
    text.AppendMultiByte(name, -1);
    if (sent > 1 && last > first) {
        // Output samples per second in tenths; a span under a millisecond has no rate to show.
        const int64_t elapsedMs = static_cast<int64_t>((uint64_t(last) - uint64_t(first)) / kTicksPerMs);
        if (elapsedMs > 0) {
            // Between the first and the last start lie sent - 1 intervals: 51 buffers over 2000 ms
            // give 10000 * 50 / 2000 = 250, shown as 25.0.
            const int64_t tenths = 10000 * int64_t(sent - 1) / elapsedMs;
            if (*name)
                text.AppendMultiByte(" - ", -1);
            text.AppendMultiByte(" FPS:", -1);
            text.AppendInt64(tenths / 10);
            text.AppendChar(u'.');
            text.AppendInt64(tenths % 10);
        }
    }
    return text.ToUString(out);
}

} // namespace quellar
