/*
 * Reads an X-stream from an input that may still be filling and hands each sample to the stream it
 * belongs to. Open has to succeed first: it parses the header phase, builds the streams and
 * consumes the input up to the first data record. ReadNext then works on one record or compact
 * packet per call: peek, act, consume. One peek at most is held, tracked by peekHeld_, and
 * pointers into a record die with it. The lock is dropped while a stream receives a sample, so
 * Reset and SeekTo change generation_ to tell that delivery that the input has moved.
 */
#include "net/xstream/QuellarXSplitter.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/PictureGeometry.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace quellar {

namespace {

// Longer than any compact header can be.
constexpr int32_t kCompactPeek = 128;
// Flag a sample gets when its delta time has no absolute time to start from.
constexpr uint32_t kUnanchoredTime = 8;
// GetSenderTotals returns this until a first statistics record has been taken.
constexpr ResultCode kNotConfigured = -11;

// Times come from the stream: sums wrap instead of overflowing, and millisecond counts beyond
// what ticks can hold saturate.
Ticks WrappingAdd(Ticks a, Ticks b) { return Ticks(uint64_t(a) + uint64_t(b)); }

// kLimit is the quotient rounded down, so kLimit * kTicksPerMs cannot pass the 64-bit maximum, nor
// its negative the minimum. Clamping has to come before the multiplication, since signed overflow
// is undefined.
Ticks MsToTicks(int64_t ms)
{
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kTicksPerMs;
    return std::clamp(ms, -kLimit, kLimit) * kTicksPerMs;
}

} // namespace

// All the interface bases share one reference block, so a reference taken through one of them
// keeps the whole object alive. seeking_ may be null after a failed allocation; Open refuses to
// work then, which is why the reading and seeking code uses it without a check.
QuellarXSplitter::QuellarXSplitter()
    : XSplitterInterface(ownRefBlock())
    , ReceptionStatsInterface(ownRefBlock())
    , XSeekControlInterface(ownRefBlock())
    , StreamBitrateInterface(ownRefBlock())
    , MediaPositionInterface(ownRefBlock())
    , FastStreamInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassConstantInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , seeking_(new (std::nothrow) QuellarMediaXSeeking())
    , ops_(Create<MediaOpsInterface>())
{
}

// A peek still held goes back to the input here, before member destruction drops the reference to
// that input.
QuellarXSplitter::~QuellarXSplitter()
{
    if (peekHeld_ && input_)
        input_->ReleasePeek();
}

// Each interface is a separate base with its own address, so the casts pick the matching
// subobject; returning plain `this` for another id would hand out the wrong method table.
InterfaceView* QuellarXSplitter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case XSplitterInterface::kId:
    // Slot 2 of the stream source is Open.
    case StreamSourceInterface::kId:
    case kAnyInterfaceId:
        return static_cast<XSplitterInterface*>(this);
    case ReceptionStatsInterface::kId:
    case ReceptionStatsInterface::kAltId:
        return static_cast<ReceptionStatsInterface*>(this);
    case XSeekControlInterface::kId:
    case XSeekControlInterface::kAltId:
        return static_cast<XSeekControlInterface*>(this);
    case StreamBitrateInterface::kId:
        return static_cast<StreamBitrateInterface*>(this);
    case MediaPositionInterface::kId:
        return static_cast<MediaPositionInterface*>(this);
    case FastStreamInterface::kId:
        return static_cast<FastStreamInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case ClassConstantInterface::kId:
        return static_cast<ClassConstantInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Does nothing when no peek is held, so exit paths can call it freely. It also does nothing during
// a delivery, because the receiving stream is still reading the payload out of the peeked bytes;
// HandleSample clears delivering_ before it releases.
void QuellarXSplitter::ReleasePeek()
{
    if (peekHeld_ && !delivering_) {
        input_->ReleasePeek();
        peekHeld_ = false;
    }
}

// Decides what a shortage of bytes means: the input has ended, or the caller should try again
// later. Callers test for results below 0, so both codes must stay negative. input_ must be set.
ResultCode QuellarXSplitter::EndOrNotYet(int32_t count) { return input_->IsEnd(count) ? Result::EndOfData : kNotYet; }

// Gives a pointer to the next `count` bytes without moving the input. It drops the previous peek
// first, so earlier pointers into the input are dead after this call, and the new one lasts until
// the next PeekBytes, ReleasePeek or Consume.
ResultCode QuellarXSplitter::PeekBytes(int32_t count, const uint8_t** out)
{
    // Another thread can get here while HandleSample has the lock released; the single peek then
    // belongs to that delivery.
    if (delivering_)
        return Result::Failed;
    ReleasePeek();
    if (input_->GetAvailable() < count)
        return EndOrNotYet(count);
    uint8_t* pointer = nullptr;
    int32_t got = 0;
    const ResultCode result = input_->Peek(count, &got, &pointer, 3);
    // A peek outstanding elsewhere is not a shortage of bytes, so it is reported as a failure and
    // not as a reason to wait.
    if (result < 0)
        return result == Result::PeekOutstanding ? Result::Failed : EndOrNotYet(count);
    // Set before the length check, since ReleasePeek gives back a short peek only when this flag
    // is set.
    peekHeld_ = true;
    if (got < count || !pointer) {
        ReleasePeek();
        return EndOrNotYet(count);
    }
    *out = pointer;
    return Result::Ok;
}

// Ends the peek and moves the input forward. Whatever is needed from the record has to be read
// beforehand. A partial skip is a failure, because the input would then stand in the middle of a
// record.
ResultCode QuellarXSplitter::Consume(int32_t count)
{
    ReleasePeek();
    int32_t skipped = 0;
    const ResultCode result = input_->Skip(count, &skipped);
    return result < 0 || skipped != count ? Result::Failed : Result::Ok;
}

// Peeks a full record lying `offset` bytes ahead, in two steps: the header to learn the size, then
// the whole record. Peeks start at the input position, so a record at offset 200 needs 200 plus
// its padded size in view. `size` leaves out the padding and serves bounds checks; `consume`
// includes it.
ResultCode QuellarXSplitter::PeekRecord(int32_t offset, Item& item)
{
    const uint8_t* bytes = nullptr;
    if (const ResultCode result = PeekBytes(offset + XStreamLayout::HeaderSize, &bytes); result < 0)
        return result;
    const int32_t size = CheckRecordHeader(bytes + offset, XStreamLayout::DefaultRecordLimit);
    if (size < 0)
        return Result::Failed;
    // The sum is formed in 64 bits and checked before it is narrowed to the 32-bit count that
    // PeekBytes takes.
    const int64_t padded = PaddedRecordSize(size);
    if (offset + padded > 0x7FFFFFFF)
        return Result::Failed;
    // This second peek invalidates the first, so the record pointer is taken from the new bytes.
    if (const ResultCode result = PeekBytes(int32_t(offset + padded), &bytes); result < 0)
        return result;
    item.record = bytes + offset;
    item.size = size;
    item.consume = int32_t(padded);
    item.compact = false;
    return Result::Ok;
}

// Finds the next unit in the data phase. In a compressed stream compact packets and full records
// may alternate, so the compact form is tried first and anything that is not compact is read as a
// full record.
ResultCode QuellarXSplitter::PeekItem(Item& item)
{
    if (flags_ & XStreamFlags::Compressed) {
        const int32_t available = input_->GetAvailable();
        if (available <= 0)
            return EndOrNotYet(1);
        // The length of a compact header is unknown before it is decoded, so this looks at
        // whatever has arrived, up to the peek limit.
        const int32_t count = std::min(available, kCompactPeek);
        const uint8_t* bytes = nullptr;
        if (const ResultCode result = PeekBytes(count, &bytes); result < 0)
            return result;
        switch (DecodeCompactHeader(bytes, count, flags_, item.header)) {
        case CompactParse::Complete: {
            // Checked while still unsigned, so that a huge length cannot turn negative in the sum
            // below.
            if (item.header.length > uint32_t(XStreamLayout::DefaultRecordLimit))
                return Result::Failed;
            const int32_t total = item.header.headerBytes + int32_t(item.header.length);
            if (const ResultCode result = PeekBytes(total, &bytes); result < 0)
                return result;
            item.record = bytes;
            item.size = total;
            item.consume = total;
            item.compact = true;
            return Result::Ok;
        }
        case CompactParse::Incomplete:
            // With fewer than 128 bytes in view the header may just be cut short. With all 128 it
            // cannot be a valid one, and waiting would not help.
            return count < kCompactPeek ? EndOrNotYet(count) : Result::Failed;
        case CompactParse::NotCompact:
            break;
        }
    }
    return PeekRecord(0, item);
}

// Builds a stream from a stream record. There are three outcomes: a stream, a negative failure, or
// kUnplayable with `out` left null. Callers test for results below 0 and then for a null stream,
// so kUnplayable must not be negative. The bit rate is stored before the picture check and is
// known even for a refused stream.
ResultCode QuellarXSplitter::MakeStream(const uint8_t* record, int32_t size, QuellarPtr<XSplitterStreamInterface>& out,
    int32_t* bitrate)
{
    MediaTypeRecord type {};
    if (!DecodeMediaType(record, size, type))
        return Result::Failed;
    const uint32_t extraOffset = LoadLE32(record + 36);
    const uint32_t extraSize = LoadLE32(record + 40);
    // Subtracting avoids a wrapping sum. With size 100, offset 90 and extraSize 0xFFFFFFFF, the
    // 32-bit sum would be 89 and pass, whereas 0xFFFFFFFF > 10 is refused.
    if (extraOffset > uint32_t(size) || extraSize > uint32_t(size) - extraOffset)
        return Result::Failed;
    QuellarPtr<MediaTypeInterface> mediaType;
    if (auto constructor = Create<DSTypeConstructorInterface>())
        constructor->CopyMediaType(mediaType, &type);
    if (!mediaType)
        return Result::Failed;
    *bitrate = int32_t(LoadLE32(record + 44));
    // The sender gives a video stream's picture size: one that no stage could hold could only be
    // refused downstream, so the stream plays no part, and the streams beside it play on.
    if (!CheckPictureType(static_cast<XSplitterInterface*>(this), mediaType.get()))
        return kUnplayable;
    out = XSplitterStream::Make(LoadLE32(record + 32), std::move(mediaType), *bitrate, record + extraOffset,
        int32_t(extraSize), ops_.get());
    return out ? Result::Ok : Result::Failed;
}

// Walks the records from the input position by growing `offset`, so each peek covers everything
// read so far. It ends at the data start record and returns the total in `length` for Open to
// consume in one go. Record types it does not know are passed over.
ResultCode QuellarXSplitter::ReadHeaderPhase(uint32_t& flags, StreamList& streams,
    int32_t& length, int32_t& bitrate)
{
    // Nothing is consumed before the data start record has arrived, so that a source still
    // filling can be opened again from the start.
    Item item;
    if (const ResultCode result = PeekRecord(0, item); result < 0)
        return result;
    if (!IsRecordType(item.record, XStreamGuid::Header))
        return Result::Failed;
    // A header record too short to hold the flags field counts as having no flags.
    flags = item.size >= 36 ? LoadLE32(item.record + 32) : 0;
    int32_t offset = item.consume;
    int64_t total = 0;
    bool unknownRate = false;
    for (;;) {
        if (const ResultCode result = PeekRecord(offset, item); result < 0)
            return result;
        offset += item.consume;
        if (IsRecordType(item.record, XStreamGuid::Info) || IsRecordType(item.record, XStreamGuid::InfoType2)) {
            QuellarPtr<XSplitterStreamInterface> stream;
            int32_t rate = 0;
            if (const ResultCode result = MakeStream(item.record, item.size, stream, &rate); result < 0)
                return result;
            // One stream without a positive rate makes the whole sum meaningless: 64000 and 300000
            // give 364000, but 64000 and 0 give 0 for unknown. Streams that cannot be played still
            // count, since their data takes up the input too.
            unknownRate = unknownRate || rate <= 0;
            total += rate > 0 ? rate : 0;
            if (stream)
                streams.push_back(std::move(stream));
        } else if (IsRecordType(item.record, XStreamGuid::Index)) {
            // The index serves to find input positions, so it is of use only with an input that
            // can tell its own.
            if (InputTellsPosition())
                seeking_->SetIndexTable(item.record, item.size);
        } else if (IsRecordType(item.record, XStreamGuid::DataStart)) {
            break;
        }
    }
    length = offset;
    // The sum is 64 bits wide and capped: two rates of 1500000000 give 3000000000, which becomes
    // 0x7FFFFFFF.
    bitrate = unknownRate ? 0 : int32_t(std::min<int64_t>(total, 0x7FFFFFFF));
    return Result::Ok;
}

// Moves the input and the streams, stopped ones included, into the caller's variables instead of
// releasing them here, so that the last references can go after the lock. The peek is returned
// first, while input_ still points to its owner. The caller should pass an empty list, as its old
// contents are cleared.
void QuellarXSplitter::DropInputLocked(QuellarPtr<StreamInfoInterface>& input,
    StreamList& streams)
{
    ReleasePeek();
    input = std::move(input_);
    input_ = nullptr;
    seekable_ = nullptr;
    streams.swap(streams_);
    streams_.clear();
    std::ranges::move(stopped_, std::back_inserter(streams));
    stopped_.clear();
    opened_ = false;
}

// Replaces the input. The old one is dropped before the new one is examined, so a failed Open
// leaves the splitter closed, and a null source simply closes it. The locals that take over
// references stand before the guard: destruction runs in reverse order, so they let go once the
// lock is free.
ResultCode QuellarXSplitter::Open(InterfaceView* source)
{
    QuellarPtr<StreamInfoInterface> oldInput;
    StreamList oldStreams;
    QuellarPtr<StreamInfoInterface> input = QueryAs<StreamInfoInterface>(source, StreamInfoInterface::kDataId);
    QuellarPtr<SeekableStreamInterface> seekable = QueryAs<SeekableStreamInterface>(source);
    StreamList streams;
    ObjectLock guard(lock());
    // The running delivery still reads from a peek of the current input, which therefore cannot be
    // exchanged now.
    if (delivering_)
        return Result::Failed;
    ++generation_;
    DropInputLocked(oldInput, oldStreams);
    if (!source)
        return Result::Ok;
    if (!input || !seeking_)
        return Result::Failed;
    input_ = std::move(input);
    seekable_ = std::move(seekable);
    uint32_t flags = 0;
    int32_t length = 0;
    int32_t bitrate = 0;
    ResultCode result = ReadHeaderPhase(flags, streams, length, bitrate);
    // Consumed only when the whole header phase was in view. After kNotYet the input has not
    // moved, and the same source can be opened again.
    if (result >= 0)
        result = Consume(length);
    if (result < 0) {
        QuellarPtr<StreamInfoInterface> failed;
        StreamList none;
        DropInputLocked(failed, none);
        // The references go with the locals, after the lock.
        oldStreams.insert(oldStreams.end(), streams.begin(), streams.end());
        input = std::move(failed);
        return result;
    }
    flags_ = flags;
    streams_ = std::move(streams);
    bitrate_ = bitrate;
    opened_ = true;
    // Must come before the assignment below, because it sets lastAbsoluteMs_ to NoMediaTime.
    ResetLocked(false);
    // A writer's compact deltas start from 0 at the data start; only after a reset or a seek
    // is the base unknown.
    lastAbsoluteMs_ = 0;
    return Result::Ok;
}

// Lists the streams still playing; stopped ones are left out. The result is null when the array
// could not be created.
QuellarPtr<QuellarSmartArray>& QuellarXSplitter::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out)
        for (const auto& stream : streams_)
            out->Add(stream.get());
    return out;
}

// Returns null for an unknown number, which also covers streams refused at Open or stopped later.
// The caller holds the lock, and needs its own reference to use the stream beyond it.
XSplitterStream* QuellarXSplitter::FindStream(uint32_t number) const
{
    for (const auto& stream : streams_)
        if (XSplitterStream::From(stream.get())->number() == number)
            return XSplitterStream::From(stream.get());
    return nullptr;
}

// Brings the three sample forms, compact packet, SampleMs record and Sample record, into one
// shape. The payload points into the current peek. Decoding a compact packet can change
// lastAbsoluteMs_, so the packets have to pass through here in stream order.
ResultCode QuellarXSplitter::SampleOf(const Item& item, Sample& sample)
{
    if (item.compact) {
        const CompactHeader& header = item.header;
        sample.stream = header.stream;
        sample.flags = header.flags;
        sample.payload = item.record + header.headerBytes;
        sample.length = int32_t(header.length);
        // Deltas count from the last absolute time, not from the previous sample: after an
        // absolute 1000, deltas of 40 and 80 give 1040 and 1080. Without a base the sample keeps
        // its payload but is marked as having no time.
        if (!(header.flags & SampleFlags::NoTime)) {
            if (header.absolute)
                lastAbsoluteMs_ = header.ms;
            if (lastAbsoluteMs_ == NoMediaTime)
                sample.flags |= SampleFlags::NoTime | kUnanchoredTime;
            else
                sample.time = MsToTicks(header.absolute ? header.ms : WrappingAdd(lastAbsoluteMs_, header.ms));
        }
        return Result::Ok;
    }
    if (item.size < XStreamLayout::SampleHeadSize)
        return Result::Failed;
    const uint8_t* record = item.record;
    const uint32_t offset = LoadLE32(record + 36);
    const uint32_t length = LoadLE32(record + 40);
    if (offset > uint32_t(item.size) || length > uint32_t(item.size) - offset)
        return Result::Failed;
    sample.stream = LoadLE32(record + 32);
    sample.payload = record + offset;
    sample.length = int32_t(length);
    // The two full forms order their fields differently: SampleMs has a signed 32-bit millisecond
    // time at 44 and flags at 48, the other has flags at 44 and 64-bit ticks at 48.
    if (IsRecordType(record, XStreamGuid::SampleMs)) {
        sample.time = Ticks(int32_t(LoadLE32(record + 44))) * kTicksPerMs;
        sample.flags = LoadLE32(record + 48);
    } else {
        sample.flags = LoadLE32(record + 44);
        sample.time = Ticks(LoadLE64(record + 48));
    }
    return Result::Ok;
}

// Delivers one sample and consumes it. If the delivery fails the record stays in the input, so the
// next ReadNext offers it again. `result` is set only after a successful delivery.
ResultCode QuellarXSplitter::HandleSample(const Item& item, QuellarPtr<XSplitterStreamInterface>* result)
{
    Sample sample;
    if (SampleOf(item, sample) < 0)
        return Result::Failed;
    // After Reset with skip, samples are dropped until a time record arrives. They were decoded
    // all the same, so an absolute time among them still serves later deltas.
    if (skip_) {
        skipped_ += sample.length;
        return Consume(item.consume);
    }
    XSplitterStream* stream = FindStream(sample.stream);
    if (!stream)
        return Consume(item.consume);
    Ticks time = sample.time;
    if (!(sample.flags & SampleFlags::NoTime)) {
        time = WrappingAdd(time, timeOffset_);
        // Ties the first timed sample after a skip to the time record. With start_ 5000 and a
        // first sample at 200, base_ becomes 4800, so that sample plays at 5000 and one at 240
        // plays at 5040.
        if (base_ == NoMediaTime && start_ != NoMediaTime)
            base_ = WrappingAdd(start_, Ticks(0 - uint64_t(time)));
        if (base_ != NoMediaTime)
            time = WrappingAdd(time, base_);
        // Moves only forward, so a sample with an earlier time than the one before it does not
        // pull the position back.
        position_ = std::max(position_, time);
    }
    // A negative end time means that none is set, and the duration takes its place; a limit of 0
    // or less stops nothing. With a limit of 10000, position 10000 is still delivered and 10001
    // ends the data, leaving its record unconsumed.
    Ticks limit = seeking_->GetEndTime();
    if (limit < 0)
        limit = seeking_->GetDuration();
    if (limit > 0 && limit < position_) {
        ReleasePeek();
        return Result::EndOfData;
    }
    // A slow receiver must not hold seeks and queries; the peek stays ours meanwhile.
    const QuellarPtr<XSplitterStreamInterface> held(stream);
    const uint32_t generation = generation_;
    // While this is set, ReleasePeek does nothing and PeekBytes and Open refuse, which keeps the
    // payload valid without the lock.
    delivering_ = true;
    lock().Unlock();
    const ResultCode delivered = stream->Deliver(sample.payload, sample.length, time, sample.flags);
    lock().Lock();
    delivering_ = false;
    if (generation != generation_) {
        // The input was moved or replaced meanwhile: this record is not where the input is.
        ReleasePeek();
        return delivered < 0 ? delivered : Result::Ok;
    }
    // Slot 0 counts payload bytes, slot 1 video samples and slot 2 other samples, the order in
    // which TakeStatistics reads the sender's counters.
    receiver_[stream->isVideo() ? 1 : 2] += 1;
    receiver_[0] += sample.length;
    if (delivered < 0) {
        ReleasePeek();
        return delivered;
    }
    if (result)
        *result = QuellarPtr<XSplitterStreamInterface>(stream);
    const ResultCode consumed = Consume(item.consume);
    return consumed < 0 ? consumed : delivered;
}

// Applies a new stream record found among the data. A temporary stream is built only to parse the
// type, which is then passed to the existing stream, so receivers keep the object they know.
ResultCode QuellarXSplitter::HandleTypeChange(const Item& item, QuellarPtr<XSplitterStreamInterface>* result)
{
    QuellarPtr<XSplitterStreamInterface> changed;
    int32_t bitrate = 0;
    if (MakeStream(item.record, item.size, changed, &bitrate) < 0)
        return Result::Failed;
    // Read before Consume, which ends the peek that the record lies in.
    const uint32_t number = LoadLE32(item.record + 32);
    if (const ResultCode consumed = Consume(item.consume); consumed < 0)
        return consumed;
    XSplitterStream* stream = FindStream(number);
    if (!stream)
        return Result::Ok;
    if (!changed) {
        StopStreamLocked(stream);
        return Result::Ok;
    }
    QuellarPtr<MediaFormatInterface> type;
    changed->GetOutputType(type);
    const QuellarPtr<XSplitterStreamInterface> held(stream);
    // The record is already consumed, so unlike in HandleSample no peek has to survive the
    // unlocked call and no generation has to be compared.
    lock().Unlock();
    stream->ChangeInputType(type.get(), 0);
    lock().Lock();
    if (result)
        *result = QuellarPtr<XSplitterStreamInterface>(stream);
    return Result::Ok;
}

// The stream must be in streams_, as the search result is used unchecked. Its reference moves to
// stopped_ so that it is not released under the lock; DropInputLocked hands it out later.
void QuellarXSplitter::StopStreamLocked(XSplitterStream* stream)
{
    const auto at = std::ranges::find(streams_, stream,
        [](const QuellarPtr<XSplitterStreamInterface>& listed) { return XSplitterStream::From(listed.get()); });
    stopped_.push_back(std::move(*at));
    streams_.erase(at);
}

// The first record only sets the baseline and zeroes the receiver's counters, so both sides count
// from the same point. If the sender's bytes go from 1000 to 5000 while 3500 arrive here, the
// intervals are 4000 and 3500. ReadNext has already checked the record size.
void QuellarXSplitter::TakeStatistics(const uint8_t* record)
{
    const Counts sender {int64_t(LoadLE64(record + 32)), int64_t(LoadLE64(record + 40)), int64_t(LoadLE64(record + 48))};
    if (!haveFirst_) {
        haveFirst_ = true;
        first_ = sender;
        receiver_ = {};
    } else {
        for (size_t i = 0; i < 3; ++i) {
            senderInterval_[i] = sender[i] - latest_[i];
            receiverInterval_[i] = receiver_[i] - snapshot_[i];
        }
    }
    for (size_t i = 0; i < 3; ++i)
        sinceFirst_[i] = sender[i] - first_[i];
    // Replaced last, because the intervals above need the previous values.
    latest_ = sender;
    snapshot_ = receiver_;
}

// Handles one item. `stream` is null on return unless a sample was delivered or a type changed.
// Time and end records are reported by their own result codes, and unknown records are consumed
// with Ok.
ResultCode QuellarXSplitter::ReadNext(QuellarPtr<XSplitterStreamInterface>* stream)
{
    if (stream)
        *stream = nullptr;
    ObjectLock guard(lock());
    if (!input_ || !opened_)
        return Result::Failed;
    Item item;
    if (const ResultCode result = PeekItem(item); result < 0) {
        ReleasePeek();
        return result;
    }
    const uint8_t* record = item.record;
    ResultCode result = Result::Ok;
    // The compact test must come first: a compact packet has no record type to compare.
    if (item.compact || IsRecordType(record, XStreamGuid::Sample) || IsRecordType(record, XStreamGuid::SampleMs))
        return HandleSample(item, stream);
    if (IsRecordType(record, XStreamGuid::Info) || IsRecordType(record, XStreamGuid::InfoType2)) {
        result = HandleTypeChange(item, stream);
        if (result < 0)
            ReleasePeek();
        return result;
    }
    if (IsRecordType(record, XStreamGuid::IndexChunk)) {
        if (InputTellsPosition())
            seeking_->AddIndexChunk(record, item.size);
    } else if (IsRecordType(record, XStreamGuid::TimeOffset)) {
        if (item.size >= XStreamLayout::TimeOffsetRecordMinSize)
            timeOffset_ = Ticks(LoadLE64(record + 32));
    } else if (IsRecordType(record, XStreamGuid::Statistics)) {
        if (item.size >= XStreamLayout::StatisticsRecordSize)
            TakeStatistics(record);
    } else if (IsRecordType(record, XStreamGuid::Time)) {
        if (item.size >= XStreamLayout::TimeRecordSize) {
            const Ticks time = Ticks(LoadLE64(record + 32));
            // Only a time record that ends a skip sets start_. Otherwise base_ stays unset and
            // samples keep the times they carry.
            if (skip_) {
                start_ = time;
                skip_ = false;
            }
            position_ = time;
        }
        result = kTimeRecord;
    } else if (IsRecordType(record, XStreamGuid::End)) {
        result = kEndRecord;
    }
    const ResultCode consumed = Consume(item.consume);
    return consumed < 0 ? consumed : result;
}

// Fills 12 values, four groups of three, so the sender's video count for the last interval is
// out[2 * 3 + 1]. It returns 0 only when both sender byte counts are nonzero, so that a caller can
// divide by them. snapshot_ is used since it was taken together with the sender's figures.
ResultCode QuellarXSplitter::GetReceptionStats(int64_t* out)
{
    ObjectLock guard(lock());
    const Counts* parts[] = {&sinceFirst_, &snapshot_, &senderInterval_, &receiverInterval_};
    for (size_t part = 0; part < 4; ++part)
        for (size_t i = 0; i < 3; ++i)
            out[part * 3 + i] = haveFirst_ ? (*parts[part])[i] : 0;
    return haveFirst_ && senderInterval_[0] != 0 && sinceFirst_[0] != 0 ? 0 : 1;
}

// Fills 6 values, the low half of each counter first: 0x100000002 becomes 2, then 1.
ResultCode QuellarXSplitter::GetSenderTotals(uint32_t* out)
{
    ObjectLock guard(lock());
    if (!haveFirst_)
        return kNotConfigured;
    for (size_t i = 0; i < 3; ++i) {
        out[2 * i] = uint32_t(uint64_t(latest_[i]));
        out[2 * i + 1] = uint32_t(uint64_t(latest_[i]) >> 32);
    }
    return Result::Ok;
}

QuellarPtr<XSeekingInterface>& QuellarXSplitter::GetSeeking(QuellarPtr<XSeekingInterface>& out)
{
    out = seeking_;
    return out;
}

Ticks QuellarXSplitter::GetPosition()
{
    ObjectLock guard(lock());
    return position_;
}

// Forgets what depended on the old input position. The caller holds the lock, and sets position_
// or the compact base afterwards if it knows them.
void QuellarXSplitter::ResetLocked(bool skip)
{
    for (const auto& stream : streams_)
        XSplitterStream::From(stream.get())->Restart();
    haveFirst_ = false;
    first_ = latest_ = sinceFirst_ = senderInterval_ = receiver_ = snapshot_ = receiverInterval_ = Counts {};
    position_ = base_ = start_ = NoMediaTime;
    lastAbsoluteMs_ = NoMediaTime;
    timeOffset_ = 0;
    skipped_ = 0;
    skip_ = skip;
}

ResultCode QuellarXSplitter::Reset(int32_t skip)
{
    ObjectLock guard(lock());
    // The streaming client resets after it has moved the input: a record being delivered meanwhile
    // lies before the new bytes, so the reader must drop it, not consume its length from them.
    ++generation_;
    ResetLocked(skip != 0);
    return Result::Ok;
}

int32_t QuellarXSplitter::GetBitrate()
{
    ObjectLock guard(lock());
    return bitrate_;
}

Ticks QuellarXSplitter::GetDuration() { return seeking_->GetDuration(); }

// Looks the time up in the index and moves the input there. A positive Lookup result means that
// the position is that of an index chunk: the chunk is loaded and the lookup repeated. Two rounds
// cover one such step and keep an unhelpful chunk from looping forever. On failure the input
// returns to where it was.
ResultCode QuellarXSplitter::SeekTo(Ticks time, int32_t direction)
{
    ObjectLock guard(lock());
    if (!input_ || !seekable_)
        return Result::Failed;
    // Changed before the input moves, so that a delivery in progress will not consume its record's
    // length at the new place.
    ++generation_;
    ReleasePeek();
    position_ = time;
    const int64_t back = seekable_->GetPosition();
    ResultCode result = Result::Failed;
    Ticks found = time;
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        int64_t position = 0;
        int32_t size = 0;
        result = seeking_->Lookup(time, direction, &position, &size, &found);
        if (result < 0)
            break;
        if (seekable_->Seek(position) < 0) {
            result = Result::Failed;
            break;
        }
        if (result == 0)
            break;
        Item chunk;
        if (const ResultCode read = PeekRecord(0, chunk); read < 0) {
            result = read;
            break;
        }
        seeking_->AddIndexChunk(chunk.record, chunk.size);
        ReleasePeek();
    }
    ReleasePeek();
    if (result < 0) {
        seekable_->Seek(back);
        return result;
    }
    ResetLocked(false);
    // Set after ResetLocked, which clears it. The index's own time is used when the lookup was
    // final, the requested time otherwise.
    position_ = result == 0 ? found : time;
    return result;
}

int32_t QuellarXSplitter::IsFast()
{
    ObjectLock guard(lock());
    return (flags_ & XStreamFlags::Fast) ? 1 : 0;
}

// Returns null without an input. Each word brings its own leading space, so a fast, compressed
// stream with 512 skipped bytes reads " fast compressed skipped: 512". The string object is
// created after the lock is released.
QuellarPtr<QuellarUString>& QuellarXSplitter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    {
        ObjectLock guard(lock());
        if (!input_)
            return out;
        const std::pair<uint32_t, const char16_t*> words[] = {
            {XStreamFlags::Fast, u" fast"},
            {XStreamFlags::Compressed, u" compressed"},
            {XStreamFlags::Extended2, u" extended2"},
            {XStreamFlags::Extended, u" extended"},
            {XStreamFlags::AbsTime, u" abs-time"},
            {XStreamFlags::ManualQuality, u" manual-quality"},
            {XStreamFlags::Type2, u" type2"},
        };
        for (const auto& [flag, word] : words)
            if (flags_ & flag)
                text += word;
        if (skipped_ > 0) {
            text += u" skipped: ";
            for (char c : std::to_string(skipped_))
                text += char16_t(c);
        }
    }
    return UString::FromText(out, text.c_str(), int32_t(text.size()));
}

} // namespace quellar
