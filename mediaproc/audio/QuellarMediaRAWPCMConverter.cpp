/*
 * Turns PCM of several widths into 16-bit PCM of a chosen rate and channel count by linking up to
 * three converter stages. SetInputType must come first, then SetOutputType, which has BuildChain
 * make and connect the stages, then ConnectOutput, which hangs the receiver on the last one.
 * Receive, Flush and Disconnect go to whatever entry() returns: the first stage, or the receiver
 * itself when no conversion is needed. The lock guards the chain but is not held while data is
 * passed on.
 */
#include "mediaproc/audio/QuellarMediaRAWPCMConverter.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "mediaproc/convert/StatusText.h"

#include <utility>

namespace quellar {

QuellarMediaRAWPCMConverter::QuellarMediaRAWPCMConverter()
    : PcmConversionChainInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , formats_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* QuellarMediaRAWPCMConverter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case PcmConversionChainInterface::kId:
    case RawConverterInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaInterfaceIds::MediaFilter:
    case MediaInterfaceIds::MediaFilterObject:
    case kAnyInterfaceId:
        return static_cast<PcmConversionChainInterface*>(this);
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

// Returns null when the format factory is absent or delivers nothing, so callers test the result
// before using it.
QuellarPtr<MediaFormatInterface> QuellarMediaRAWPCMConverter::NewFormat(const AudioFormatRecord& record)
{
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->NewAudioFormat(format, &record);
    return QuellarPtr<MediaFormatInterface>(std::move(format));
}

ResultCode QuellarMediaRAWPCMConverter::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->GetAudioFormat(format, type);
    if (!format || !format->GetRecord())
        return Result::Failed;
    const AudioFormatRecord* read = format->GetRecord();
    // Only rate, width and channel count are taken over; the other two fields start at 0 and
    // NormalizeAudioFormat completes the record, so the checks below do not depend on what the
    // caller put there.
    AudioFormatRecord record {read->samplesPerSec, read->bitsPerSample, read->channels, 0, 0};
    NormalizeAudioFormat(&record);
    const uint32_t bits = record.bitsPerSample;
    // 32-bit samples have no width stage; a format whose frame is not a whole byte (mono 4-bit,
    // any 1-bit) would be read by the width stage as 8-bit noise.
    if ((bits != 24 && bits != 16 && bits != 8 && bits != 4) || !IsPcmChannelCount(record.channels)
        || record.blockAlign == 0)
        return Result::Failed;
    // Declared before the guard, so the old stages are released after the lock has been left.
    Stages dropped;
    ObjectLock guard(lock());
    input_ = record;
    inputSet_ = true;
    // A new input type makes the old chain useless, so SetOutputType must be called again before
    // entry() lets data through. A refused type returns earlier and leaves the running chain
    // alone.
    outputSet_ = false;
    dropped = std::exchange(stages_, {});
    stageCount_ = 0;
    return Result::Ok;
}

// Wraps a converter in an adapter and sets both of its types. A failure at any step returns null,
// and the smart pointers release what was made.
QuellarPtr<AudioConverterAdapterInterface> QuellarMediaRAWPCMConverter::MakeStage(InterfaceId converterId,
    const AudioFormatRecord& in, const AudioFormatRecord& out)
{
    QuellarPtr<AudioConverterAdapterInterface> stage = Create<AudioConverterAdapterInterface>();
    QuellarPtr<AudioConverterInterface> converter = Create<AudioConverterInterface>(IdFor<AudioConverterInterface>::Checked(converterId));
    auto types = QueryAs<MediaOutputTypeInterface>(stage.get());
    if (!stage || !converter || !types)
        return nullptr;
    stage->SetConverter(converter.get());
    QuellarPtr<MediaFormatInterface> inType = NewFormat(in);
    QuellarPtr<MediaFormatInterface> outType = NewFormat(out);
    // The input type goes first, because the mixer and the sample rate converter refuse an output
    // type while no input type is set.
    if (!inType || !outType || stage->SetInputType(inType.get()) < 0 || types->SetOutputType(outType.get()) < 0)
        return nullptr;
    return stage;
}

// Fills `stages` in the order the data takes: width, then channels before rate if the count grows,
// otherwise rate before channels. Mono 8-bit at 22050 Hz to stereo at 44100 Hz becomes To16, Mixer
// at 22050 Hz, SampleRate with two channels. Equal formats give a count of 0 and still succeed. It
// reads input_ and output_, so the caller holds the lock and sets output_ beforehand.
bool QuellarMediaRAWPCMConverter::BuildChain(Stages& stages, int32_t* count)
{
    *count = 0;
    const bool needWidth = input_.bitsPerSample != 16;
    const bool needChannels = output_.channels != input_.channels;
    const bool channelsFirst = output_.channels > input_.channels;
    const bool needRate = output_.samplesPerSec != input_.samplesPerSec;
    if (needWidth) {
        stages[(*count)++] = MakeStage(PcmConverterIds::To16, input_, Pcm16Format(input_.samplesPerSec, input_.channels));
        if (!stages[0])
            return false;
    }
    QuellarPtr<AudioConverterAdapterInterface> rate;
    if (needRate) {
        // The rate stage works on the larger of the two channel counts, since the mixer runs
        // before it only when the count grows.
        const uint32_t channels = channelsFirst ? output_.channels : input_.channels;
        rate = MakeStage(PcmConverterIds::SampleRate, Pcm16Format(input_.samplesPerSec, channels),
            Pcm16Format(output_.samplesPerSec, channels));
        if (!rate)
            return false;
    }
    QuellarPtr<AudioConverterAdapterInterface> mixer;
    if (needChannels) {
        const uint32_t at = channelsFirst ? input_.samplesPerSec : output_.samplesPerSec;
        mixer = MakeStage(PcmConverterIds::Mixer, Pcm16Format(at, input_.channels), Pcm16Format(at, output_.channels));
        if (!mixer)
            return false;
    }
    // From here on the two names only stand for first and second: after the swap `rate` holds the
    // mixer stage.
    if (channelsFirst)
        std::swap(rate, mixer);
    for (QuellarPtr<AudioConverterAdapterInterface>* stage : {&rate, &mixer}) {
        if (*stage)
            stages[(*count)++] = std::move(*stage);
    }
    // Each stage is connected to its successor; the last one stays open until the receiver is
    // attached.
    for (int32_t index = 1; index < *count; ++index) {
        auto connect = QueryAs<MediaOutputConnectInterface>(stages[index - 1].get());
        if (!connect || connect->ConnectOutput(stages[index].get()) < 0)
            return false;
    }
    return true;
}

ResultCode QuellarMediaRAWPCMConverter::SetOutputType(MediaFormatInterface* type)
{
    QuellarPtr<AudioFormatInterface> format;
    if (formats_)
        formats_->GetAudioFormat(format, type);
    Stages built;
    ObjectLock guard(lock());
    // Every stage delivers 16-bit samples, so no other output width can be honoured.
    if (!inputSet_ || !format || !format->GetRecord() || format->GetRecord()->bitsPerSample != 16
        || !IsPcmChannelCount(format->GetRecord()->channels))
        return Result::Failed;
    // BuildChain reads output_, so the new format is stored before the build and put back if it
    // fails; the previous chain then stays in use.
    const AudioFormatRecord previous = output_;
    output_ = Pcm16Format(format->GetRecord()->samplesPerSec, format->GetRecord()->channels);
    int32_t count = 0;
    if (!BuildChain(built, &count)) {
        output_ = previous;
        return Result::Failed;
    }
    // The old stages are released with `built` once the lock is left.
    std::swap(built, stages_);
    stageCount_ = count;
    outputSet_ = true;
    // A receiver connected earlier is moved to the end of the new chain and then told the new
    // format, even when there are no stages.
    if (downstream_) {
        if (count > 0) {
            if (auto connect = QueryAs<MediaOutputConnectInterface>(stages_[count - 1].get()))
                connect->ConnectOutput(downstream_.get());
        }
        if (QuellarPtr<MediaFormatInterface> output = NewFormat(output_))
            downstream_->SetInputType(output.get());
    }
    return Result::Ok;
}

ResultCode QuellarMediaRAWPCMConverter::ConnectOutput(MediaReceiverInterface* downstream)
{
    QuellarPtr<MediaReceiverInterface> incoming(downstream);
    QuellarPtr<MediaReceiverInterface> previous;
    ObjectLock guard(lock());
    // The old receiver is let go before the checks. With a type still unset or a null argument the
    // answer is Ok although nothing is connected, so both types have to be set before this call.
    // `previous` is released after the lock.
    previous = std::move(downstream_);
    if (!inputSet_ || !outputSet_ || !downstream)
        return Result::Ok;
    if (stageCount_ > 0) {
        if (auto connect = QueryAs<MediaOutputConnectInterface>(stages_[stageCount_ - 1].get()))
            connect->ConnectOutput(downstream);
    }
    downstream_ = std::move(incoming);
    if (QuellarPtr<MediaFormatInterface> output = NewFormat(output_))
        downstream_->SetInputType(output.get());
    return Result::Ok;
}

// Hands out a counted reference taken under the lock, so the caller can use the target without the
// lock even if SetOutputType replaces the chain meanwhile. Null means that a type or the receiver
// is missing.
QuellarPtr<MediaReceiverInterface> QuellarMediaRAWPCMConverter::entry()
{
    ObjectLock guard(lock());
    if (!inputSet_ || !outputSet_ || !downstream_)
        return nullptr;
    if (stageCount_ > 0)
        return QuellarPtr<MediaReceiverInterface>(stages_[0]);
    return downstream_;
}

ResultCode QuellarMediaRAWPCMConverter::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // With an empty chain the data reaches the receiver unchanged; without a complete setup the
    // call fails and the data is not kept.
    QuellarPtr<MediaReceiverInterface> next = entry();
    return next ? next->Receive(data, size, start, flags) : Result::Failed;
}

ResultCode QuellarMediaRAWPCMConverter::Flush()
{
    QuellarPtr<MediaReceiverInterface> next = entry();
    return next ? next->Flush() : Result::Failed;
}

ResultCode QuellarMediaRAWPCMConverter::Disconnect()
{
    QuellarPtr<MediaReceiverInterface> next = entry();
    return next ? next->Disconnect() : Result::Failed;
}

QuellarPtr<MediaFormatInterface>& QuellarMediaRAWPCMConverter::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (outputSet_)
        out = NewFormat(output_);
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaRAWPCMConverter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (!out || !inputSet_)
        return out;
    // The chosen output type comes first, ahead of the 20 fixed offers, and may appear among them
    // again. Before an input type is set the list stays empty.
    if (outputSet_) {
        if (QuellarPtr<MediaFormatInterface> current = NewFormat(output_))
            out->Add(current.get());
    }
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u}) {
        for (uint32_t channels : {1u, 2u, 4u, 6u}) {
            if (QuellarPtr<MediaFormatInterface> offer = NewFormat(Pcm16Format(rate, channels)))
                out->Add(offer.get());
        }
    }
    return out;
}

QuellarPtr<AudioConverterAdapterInterface> QuellarMediaRAWPCMConverter::GetStage(int32_t index)
{
    ObjectLock guard(lock());
    // The bound is the number of stages in use, so a negative index or an unused slot answers
    // null.
    return index >= 0 && index < stageCount_ ? stages_[index] : nullptr;
}

int32_t QuellarMediaRAWPCMConverter::StageCount()
{
    ObjectLock guard(lock());
    return stageCount_;
}

QuellarPtr<QuellarUString>& QuellarMediaRAWPCMConverter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    // The stages are copied under the lock and described after it is left, so their text is
    // gathered without blocking this object; the copies keep them alive meanwhile.
    Stages stages;
    int32_t count = 0;
    {
        ObjectLock guard(lock());
        stages = stages_;
        count = stageCount_;
    }
    QuellarUStringBuilder text;
    // An empty chain is reported by this word alone; three stages are joined by two separators.
    if (count == 0)
        text.AppendMultiByte("Hollow", -1);
    for (int32_t index = 0; index < count; ++index) {
        if (index > 0)
            text.AppendMultiByte(" - ", -1);
        AppendWrappedStage(text, stages[index].get());
    }
    return text.ToUString(out);
}

} // namespace quellar
